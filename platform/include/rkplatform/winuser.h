// Windows, window classes, message queues, menus, icons and message boxes.
//
// The desktop here is a model kept by each process: windows, their classes and the threads'
// message queues are real (messages are posted, sent across threads and dispatched to window
// procedures as on the platform), but nothing is drawn. What a person must see and answer, a
// message box or a popup menu, goes to a presenter (the terminal, a desktop dialog, or a
// script; see desktop.h). Window handles are valid in the process that made them.
#pragma once

#include "wintypes.h"

typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef WORD ATOM;
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

// Resource names given by number.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

// Messages.
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_SETTINGCHANGE 0x001Au
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_COMMAND 0x0111u
#define WM_INITMENUPOPUP 0x0117u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_CONTEXTMENU 0x007Bu
#define WM_USER 0x0400u
#define WM_APP 0x8000u

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagMSG {
    HWND hwnd;     // window the message is for, or null for a thread message
    UINT message;  // WM_* number
    WPARAM wParam; // first parameter
    LPARAM lParam; // second parameter
    DWORD time;    // tick count when it was posted
    POINT pt;      // cursor position when it was posted
} MSG, *LPMSG;

typedef struct tagWNDCLASSEXW {
    UINT cbSize;            // size of this record
    UINT style;             // class style bits
    WNDPROC lpfnWndProc;    // window procedure of the class's windows
    int cbClsExtra;         // extra class bytes (none kept)
    int cbWndExtra;         // extra window bytes (none kept)
    HINSTANCE hInstance;    // module that registers the class
    HICON hIcon;            // large icon
    HCURSOR hCursor;        // cursor
    HBRUSH hbrBackground;   // background brush, or COLOR_* + 1
    LPCWSTR lpszMenuName;   // menu resource, or null
    LPCWSTR lpszClassName;  // the class's name
    HICON hIconSm;          // small icon
} WNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams; // the last argument of CreateWindowExW
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

#define COLOR_BTNFACE 15
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_CLASS_ALREADY_EXISTS
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif
#ifndef ERROR_CLASS_DOES_NOT_EXIST
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
#define ERROR_CLASS_HAS_WINDOWS 1412L
#endif
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_INVALID_MENU_HANDLE
#define ERROR_INVALID_MENU_HANDLE 1401L
#endif
#ifndef ERROR_INVALID_ICON_HANDLE
#define ERROR_INVALID_ICON_HANDLE 1402L
#endif
#ifndef ERROR_NO_SYSTEM_RESOURCES
#define ERROR_NO_SYSTEM_RESOURCES 1450L
#endif

RKAPI ATOM RegisterClassExW(const WNDCLASSEXW* window_class);
RKAPI BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
RKAPI HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
RKAPI BOOL DestroyWindow(HWND window);
RKAPI BOOL IsWindow(HWND window);
RKAPI LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// A top-level window of this process by class name and title (either may be null: any); the most
// recently made one when several match.
RKAPI HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
RKAPI int GetWindowTextW(HWND window, LPWSTR text, int max_count);
RKAPI BOOL SetForegroundWindow(HWND window);
RKAPI HWND GetForegroundWindow();
RKAPI HWND SetFocus(HWND window);
RKAPI BOOL GetCursorPos(LPPOINT point);

// Message queues: one per thread, made when the thread first needs one.
RKAPI BOOL GetMessageW(LPMSG message, HWND window, UINT filter_min, UINT filter_max);
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
RKAPI BOOL PeekMessageW(LPMSG message, HWND window, UINT filter_min, UINT filter_max, UINT remove);
RKAPI BOOL TranslateMessage(const MSG* message);
RKAPI LRESULT DispatchMessageW(const MSG* message);
RKAPI BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Runs the window's procedure on the window's thread and returns its result; a thread waiting
// here still handles the messages other threads send to it.
RKAPI LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
RKAPI void PostQuitMessage(int exit_code);

// Menus.
#define MF_STRING 0x00000000u
#define MF_BYCOMMAND 0x00000000u
#define MF_BYPOSITION 0x00000400u
#define MF_SEPARATOR 0x00000800u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u
RKAPI HMENU CreatePopupMenu();
RKAPI BOOL DestroyMenu(HMENU menu);
RKAPI BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
RKAPI BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
RKAPI BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position);
// Shows the menu and waits for a choice. With TPM_RETURNCMD the chosen command (0 for none) is
// returned; otherwise it is posted to `owner` as WM_COMMAND and the result says whether one was
// chosen. Messages for the thread's windows are handled while it waits.
RKAPI BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const void* rect);

// Icons and cursors: icon resources of a module (see RK_ICON_IMAGE) and the system's own.
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IMAGE_ICON 1u
#define LR_DEFAULTCOLOR 0x0000u
#define LR_SHARED 0x8000u
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50
RKAPI HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
RKAPI HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
RKAPI HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags);
RKAPI BOOL DestroyIcon(HICON icon);
RKAPI int GetSystemMetrics(int index);

// One image of an icon resource, as a library or program of the package holds it: the images of
// an icon group share the identifier. A module exports a table of them and its length with C
// linkage under the names below.
typedef struct _RK_ICON_IMAGE {
    UINT id;             // identifier of the icon group
    UINT width;          // pixels
    UINT height;         // pixels
    UINT colours;        // entries of the palette (256 for an 8-bit image)
    const BYTE* palette; // colours x (blue, green, red, 0)
    const BYTE* pixels;  // width x height palette indices, top row first
    const BYTE* mask;    // width x height bytes: 1 where the image is transparent
} RK_ICON_IMAGE;
#define RK_ICON_TABLE_SYMBOL "rk_icon_table"
#define RK_ICON_COUNT_SYMBOL "rk_icon_count"

// Message boxes.
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Shows a box and waits until it is answered, or closed with WM_CLOSE (which answers IDCANCEL,
// or IDOK for a box with an OK button only). Messages for the thread's windows are handled while
// it waits. 0 with the last error set when no presenter can show it.
RKAPI int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
