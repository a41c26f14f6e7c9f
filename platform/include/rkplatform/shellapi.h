// The shell's notification-area icons. An icon belongs to a window; clicks on it reach the window
// as its callback message (wParam: the icon's identifier, lParam: the mouse message). Icons are
// listed for every process of the root, and clicks are made, through desktop.h.
#pragma once

#include "winuser.h"
#include "wintypes.h"

#include <cstddef>

#define NIM_ADD 0x00000000u
#define NIM_MODIFY 0x00000001u
#define NIM_DELETE 0x00000002u

#define NIF_MESSAGE 0x00000001u
#define NIF_ICON 0x00000002u
#define NIF_TIP 0x00000004u
#define NIF_STATE 0x00000008u
#define NIF_INFO 0x00000010u

typedef struct _NOTIFYICONDATAW {
    DWORD cbSize;              // size of this record: the full record, or an older shorter form
    HWND hWnd;                 // window that receives the icon's callback messages
    UINT uID;                  // the icon's identifier among the window's icons
    UINT uFlags;               // NIF_* bits: which of the fields below count
    UINT uCallbackMessage;     // message sent to hWnd for mouse events on the icon
    HICON hIcon;               // the icon shown
    WCHAR szTip[128];          // tooltip text
    DWORD dwState;             // state bits (NIF_STATE)
    DWORD dwStateMask;         // which state bits count
    WCHAR szInfo[256];         // balloon text (NIF_INFO)
    union {
        UINT uTimeout;         // balloon time-out
        UINT uVersion;         // interface version (NIM_SETVERSION)
    };
    WCHAR szInfoTitle[64];     // balloon title
    DWORD dwInfoFlags;         // balloon icon and flags
    GUID guidItem;             // the icon's identity across runs
    HICON hBalloonIcon;        // balloon icon
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

// The shortest record accepted: up to the 128-unit tooltip.
#define NOTIFYICONDATAW_V2_SIZE offsetof(NOTIFYICONDATAW, dwState)

RKAPI BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
