// Inside the desktop model: the process's windows, classes, menus, icons and notification-area
// icons, the threads' message queues, and the prompts (message boxes and popup menus) that wait
// for a person's answer. One lock guards all of it; window procedures, presenters and file work
// run without it.
#pragma once

#include "process_unix.h"

#include <rkplatform/desktop.h>
#include <rkplatform/shellapi.h>
#include <rkplatform/winuser.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rk::platform::desktop {

struct ThreadQueue;

// A message sent from one thread to a window of another, until that thread has handled it.
struct SentMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    LRESULT result = 0;                  // guarded by the desktop lock
    bool done = false;                   // guarded by the desktop lock
    std::shared_ptr<ThreadQueue> waiter; // the sending thread, woken when done
};

// A thread's message queue. Its fields other than the two constants are guarded by the desktop
// lock.
struct ThreadQueue {
    ThreadQueue(DWORD thread_id, unix_io::UniqueFd wake) : thread_id(thread_id), wake(std::move(wake)) {}

    const DWORD thread_id;
    const unix_io::UniqueFd wake; // eventfd rung when something arrives
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;  // PostQuitMessage was called
    int quit_code = 0;
    bool alive = true;  // the thread has not ended
};

struct MenuItem {
    UINT id = 0;
    std::u16string text;
    UINT flags = 0;
    bool is_default = false;
};

// What a person is asked and the answer, while the prompt is open. Fields set before the prompt
// is shown are read without the lock; `answer` is guarded by the desktop lock.
struct Prompt {
    enum class Kind { box, menu };
    Kind kind = Kind::box;
    unsigned serial = 0;                 // unique in the process
    std::shared_ptr<ThreadQueue> queue;  // the thread waiting for the answer
    HWND owner = nullptr;
    std::u16string owner_title;
    std::u16string caption;              // box caption; for menus the owner's title
    std::u16string text;                 // box text
    UINT flags = 0;                      // MB_* of a box
    std::vector<MenuItem> items;         // the menu's items
    std::optional<int> answer;           // the button or command chosen (0: menu dismissed)
};

struct Window {
    HWND handle = nullptr;
    std::u16string class_name;
    std::u16string title;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    HWND owner = nullptr;
    DWORD style = 0;
    std::shared_ptr<ThreadQueue> queue; // the thread that made it
    std::shared_ptr<Prompt> box;        // for the window of a message box
};

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    WNDCLASSEXW info{};
};

struct Menu {
    std::vector<MenuItem> items;
};

struct IconObject {
    UINT id = 0;
    UINT width = 0;
    UINT height = 0;
    UINT colours = 0;
    bool shared = false; // LoadIconW's and the system's: DestroyIcon leaves them
};

struct TrayEntry {
    unsigned serial = 0;
    HWND window = nullptr;
    UINT id = 0;
    UINT callback_message = 0;
    HICON icon = nullptr;
    std::u16string tip;
};

struct Desktop {
    std::mutex lock; // guards every field below and the guarded fields of queues and prompts
    std::map<uintptr_t, std::shared_ptr<Window>> windows; // by handle, in the order they were made
    uintptr_t next_window = 0x10010;
    std::vector<WindowClass> classes;
    ATOM next_atom = 0xC000;
    std::map<uintptr_t, Menu> menus;
    uintptr_t next_menu = 0x20010;
    std::map<uintptr_t, IconObject> icons;
    uintptr_t next_icon = 0x30010;
    std::map<unsigned, std::shared_ptr<Prompt>> prompts; // open prompts by serial
    std::vector<TrayEntry> tray;
    HWND foreground = nullptr;
    HWND focus = nullptr;
    POINT cursor{};
    unsigned next_serial = 1;
};

// The process's desktop.
Desktop& model();

// The calling thread's queue, made on first use; null when no wake descriptor can be made.
std::shared_ptr<ThreadQueue> current_queue();
void ring(const ThreadQueue& queue);

// The window behind a handle. Caller holds the lock.
std::shared_ptr<Window> find_window(Desktop& d, HWND handle);

// Handles one message sent to the calling thread, if one waits. Caller holds `lock` (of the
// desktop), which is released while the window procedure runs. True when one was handled.
bool handle_one_sent(ThreadQueue& queue, std::unique_lock<std::mutex>& lock);

// Calls a window's procedure; 0 for a window that is gone.
LRESULT call_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Shows a prompt and waits for its answer while handling the calling thread's messages.
class PromptPresenter {
public:
    virtual ~PromptPresenter() = default;
    // A descriptor to wait on for the presenter's news, or -1.
    virtual int fd() { return -1; }
    // The descriptor is ready: read it; may answer the prompt.
    virtual void ready() {}
    // The prompt has ended (answered or closed): take it off the screen.
    virtual void withdraw() {}
};

// The presenter for a prompt as configured; null when none can show it (last error set).
std::unique_ptr<PromptPresenter> open_presenter(const std::shared_ptr<Prompt>& prompt);
std::unique_ptr<PromptPresenter> open_terminal_presenter(const std::shared_ptr<Prompt>& prompt);
std::unique_ptr<PromptPresenter> open_desktop_presenter(const std::shared_ptr<Prompt>& prompt);
std::unique_ptr<PromptPresenter> open_scripted_presenter(const std::shared_ptr<Prompt>& prompt);

// Records the prompt's answer unless it has one; wakes its thread. Takes the lock.
void answer_prompt(const std::shared_ptr<Prompt>& prompt, int answer);

// A thread message that carries a script's answer (wParam: the prompt's serial, lParam: the
// answer) in the queue of the prompt's thread, so that it takes its turn after the messages that
// came before it, as a click on the platform's box does. A number of the registered-message range
// that nothing else uses.
inline constexpr UINT kPromptAnswerMessage = 0xC0DE;
void post_answer(const std::shared_ptr<Prompt>& prompt, int answer);
// Applies a posted answer to its prompt, if that is still open. Caller holds the lock.
void take_posted_answer(Desktop& d, const MSG& message);

// Runs the prompt: registers it, shows it, handles the thread's messages until it is answered
// (or the thread is asked to quit), takes it down. Returns the answer, or 0 with the last error
// set when nothing could show it.
int run_prompt(const std::shared_ptr<Prompt>& prompt);

// Buttons of a message box type, in the order the platform shows them.
struct Button {
    int id;
    const char16_t* label;
};
std::vector<Button> buttons_of(UINT flags);
bool has_button(UINT flags, int id);
// What closing the box answers: IDCANCEL when it has Cancel, IDOK when OK is its only button,
// nothing when it cannot be closed.
std::optional<int> close_answer(UINT flags);

// Publishing prompts and notification-area icons for the script (windows_publish.cpp).
void publish_prompt(const Prompt& prompt);
void withdraw_prompt(const Prompt& prompt);
void publish_tray(const TrayEntry& entry);
void withdraw_tray(const TrayEntry& entry);

// A published record as the script reads it: "<pid>-<serial>.<kind>" in the desktop folder.
struct Record {
    std::string id;       // "<pid>-<serial>"
    DWORD process_id = 0;
    unsigned serial = 0;
    long long created = 0; // wall-clock nanoseconds, for ordering across processes
    std::map<std::string, std::string> fields; // key -> escaped value
    std::vector<std::string> items;            // escaped values of repeated "item" lines
};
// Records of `kind` ("box", "menu", "tray") of live processes, oldest first; records of ended
// processes are removed on the way.
std::vector<Record> read_records(const std::string& kind);
// A field of a record as a number (0 when missing or not a number) or as text (empty when missing).
unsigned long long record_number(const Record& record, const char* key);
std::u16string record_text(const Record& record, const char* key);
// Sends one line to the desktop port of process `process_id`; false when nobody listens there.
bool send_to_process(DWORD process_id, const std::string& line);

// Records are lines "key=value" with '\\' and newlines escaped.
std::string escape_value(std::u16string_view text);
std::u16string unescape_value(std::string_view text);

} // namespace rk::platform::desktop
