// Message boxes and the modal wait every prompt (box or popup menu) runs: the box's window, the
// choice of presenter, and the loop that handles the thread's messages until the answer comes.
#include "windows_model.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <cerrno>
#include <cstdlib>
#include <poll.h>

namespace rk::platform::desktop {

namespace {

// The presenter chosen through set_message_box_presenter; while it is set, message_box_presenter
// returns it without looking at the environment, and the mutex lets threads set and read it
// concurrently.
struct PresenterSetting {
    std::mutex lock;                 // guards chosen
    std::optional<Presenter> chosen; // set by set_message_box_presenter
};

PresenterSetting& presenter_setting()
{
    static PresenterSetting instance; // process-wide choice of presenter, guarded by instance.lock
    return instance;
}

// Maps an RK_MESSAGEBOX value to a presenter by exact, case-sensitive comparison; a null pointer
// or any other text (such as "Terminal") gives nullopt, so detection moves on to the display test.
std::optional<Presenter> presenter_named(const char* name)
{
    if (name == nullptr)
        return std::nullopt;
    std::string_view text(name);
    if (text == "terminal")
        return Presenter::terminal;
    if (text == "desktop")
        return Presenter::desktop;
    if (text == "scripted")
        return Presenter::scripted;
    return std::nullopt;
}

// The window procedure of message boxes: closing the window answers the box.
LRESULT CALLBACK box_procedure(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message != WM_CLOSE)
        return 0;
    // The prompt is copied out under d.lock and answered only after the guard ends, because
    // answer_prompt takes d.lock itself and the std::mutex is not recursive.
    std::shared_ptr<Prompt> box;
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        if (auto found = find_window(d, window))
            box = found->box;
    }
    if (box) {
        // A box with neither Cancel nor type MB_OK, such as MB_YESNO, has no close answer, so
        // closing its window leaves it waiting.
        if (std::optional<int> answer = close_answer(box->flags))
            answer_prompt(box, *answer);
    }
    return 0;
}

// Blocks the prompt's thread until its queue is rung or the presenter's descriptor has news. A
// negative fd() means the presenter has nothing to poll now, and only the wake descriptor is
// watched.
void wait_for_news(int wake_fd, PromptPresenter& presenter)
{
    int presenter_fd = presenter.fd();
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {presenter_fd, POLLIN, 0}};
    nfds_t count = presenter_fd >= 0 ? 2 : 1;
    // A timeout of -1 waits with no limit; an interrupted poll is retried, while any other error
    // falls through to the drain.
    while (::poll(fds, count, -1) < 0 && errno == EINTR) {
    }
    // Drained on every return, so a ring already seen does not wake the next poll at once.
    unix_io::drain(wake_fd);
    // revents also reports hang-up or error, so a presenter whose output was closed still gets
    // ready() to notice the end.
    if (count == 2 && fds[1].revents != 0)
        presenter.ready();
}

} // namespace

// The order is relied on: front is the first button and default index 0, back is the last button,
// which the desktop presenter puts on zenity's cancel label. Any type not listed, MB_OK included,
// gives a single OK.
std::vector<Button> buttons_of(UINT flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO: return {{IDYES, u"Yes"}, {IDNO, u"No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"Try Again"}, {IDCONTINUE, u"Continue"}};
    default: return {{IDOK, u"OK"}};
    }
}

bool has_button(UINT flags, int id)
{
    for (const Button& button : buttons_of(flags))
        if (button.id == id)
            return true;
    return false;
}

// The answer that closing a prompt stands for: IDCANCEL whenever Cancel is a button (MB_OKCANCEL,
// MB_YESNOCANCEL, MB_RETRYCANCEL, MB_CANCELTRYCONTINUE), IDOK for MB_OK, and nothing for MB_YESNO
// or MB_ABORTRETRYIGNORE.
std::optional<int> close_answer(UINT flags)
{
    if (has_button(flags, IDCANCEL))
        return IDCANCEL;
    if ((flags & MB_TYPEMASK) == MB_OK)
        return IDOK;
    return std::nullopt;
}

// The first answer wins and later ones are dropped; ringing the prompt's queue wakes run_prompt's
// wait so it sees the answer. The caller must not hold d.lock.
void answer_prompt(const std::shared_ptr<Prompt>& prompt, int answer)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    if (prompt->answer)
        return;
    prompt->answer = answer;
    if (prompt->queue)
        ring(*prompt->queue);
}

// Delivers an answer through the prompt's thread queue as a posted message carrying the serial in
// wParam and the answer in lParam with no window, which run_prompt consumes instead of
// dispatching. Nothing is posted once the queue is gone or no longer alive.
void post_answer(const std::shared_ptr<Prompt>& prompt, int answer)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    if (!prompt->queue || !prompt->queue->alive)
        return;
    MSG message{nullptr, kPromptAnswerMessage, prompt->serial, answer, GetTickCount(), d.cursor};
    prompt->queue->posted.push_back(message);
    ring(*prompt->queue);
}

// Caller holds d.lock. A serial no longer in d.prompts, or a prompt already answered, is ignored,
// so a late or repeated answer changes nothing.
void take_posted_answer(Desktop& d, const MSG& message)
{
    auto it = d.prompts.find(static_cast<unsigned>(message.wParam));
    if (it == d.prompts.end() || it->second->answer)
        return;
    it->second->answer = static_cast<int>(message.lParam);
}

// Desktop falls back to the terminal when zenity cannot be started; scripted has no fallback. The
// terminal presenter can still return null when there is no terminal.
std::unique_ptr<PromptPresenter> open_presenter(const std::shared_ptr<Prompt>& prompt)
{
    switch (message_box_presenter()) {
    case Presenter::scripted:
        return open_scripted_presenter(prompt);
    case Presenter::desktop:
        if (auto presenter = open_desktop_presenter(prompt))
            return presenter;
        return open_terminal_presenter(prompt);
    case Presenter::terminal:
    default:
        return open_terminal_presenter(prompt);
    }
}

// Runs a nested message loop on the calling thread until the prompt is answered, returning the
// answer, or 0 when no queue or presenter could be had. Sent messages are handled before posted
// ones, and the thread sleeps only when neither is pending.
int run_prompt(const std::shared_ptr<Prompt>& prompt)
{
    std::shared_ptr<ThreadQueue> queue = current_queue();
    if (!queue) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    Desktop& d = model();
    {
        std::lock_guard guard(d.lock);
        prompt->queue = queue;
        // The serial keys d.prompts and identifies the prompt in posted answer messages.
        prompt->serial = d.next_serial++;
        if (auto owner = find_window(d, prompt->owner))
            prompt->owner_title = owner->title;
        // Registered before the presenter opens, so an answer posted for this serial as soon as
        // the prompt appears is found by take_posted_answer.
        d.prompts[prompt->serial] = prompt;
    }
    std::unique_ptr<PromptPresenter> presenter = open_presenter(prompt);
    if (!presenter) {
        std::lock_guard guard(d.lock);
        d.prompts.erase(prompt->serial);
        return 0;
    }
    // The loop holds d.lock except while dispatching a message or waiting.
    std::unique_lock lock(d.lock);
    for (;;) {
        if (prompt->answer)
            break;
        // Each handled sent message restarts the loop, so an answer it sets is seen at once.
        if (handle_one_sent(*queue, lock))
            continue;
        if (!queue->posted.empty()) {
            MSG message = queue->posted.front();
            queue->posted.pop_front();
            // Answer messages end here and never reach DispatchMessageW.
            if (message.hwnd == nullptr && message.message == kPromptAnswerMessage) {
                take_posted_answer(d, message);
                continue;
            }
            // Released around the dispatch because window procedures, box_procedure among them,
            // take d.lock.
            lock.unlock();
            DispatchMessageW(&message);
            lock.lock();
            continue;
        }
        if (queue->quit) {
            // The thread is asked to quit: the prompt ends, and the quit stays for the thread's
            // own message loop.
            std::optional<int> closing = prompt->kind == Prompt::Kind::menu ? std::optional<int>(0)
                                                                            : close_answer(prompt->flags);
            // A menu ends with 0; a box gets its close answer, e.g. IDCANCEL for MB_OKCANCEL, or 0
            // when it has none, as for MB_YESNO.
            prompt->answer = closing.value_or(0);
            break;
        }
        // Released while waiting so presenters and other threads can answer and ring the queue.
        lock.unlock();
        wait_for_news(queue->wake.get(), *presenter);
        lock.lock();
    }
    int answer = *prompt->answer;
    // Once erased, answers posted later for this serial are ignored.
    d.prompts.erase(prompt->serial);
    lock.unlock();
    // Withdrawn after the lock is released; the presenter takes down its dialog, record or
    // terminal entry.
    presenter->withdraw();
    return answer;
}

} // namespace rk::platform::desktop

namespace rk::platform {

// Precedence: the explicit choice, then a recognised RK_MESSAGEBOX, then desktop when a display
// variable is non-empty and zenity is on PATH, else terminal. The environment is read again on
// each call while nothing is set.
Presenter message_box_presenter()
{
    {
        auto& setting = desktop::presenter_setting();
        std::lock_guard guard(setting.lock);
        if (setting.chosen)
            return *setting.chosen;
    }
    if (auto named = desktop::presenter_named(std::getenv("RK_MESSAGEBOX")))
        return *named;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool has_display = (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
    // Desktop is only a preference here: open_presenter still falls back to the terminal if zenity
    // cannot be started.
    return has_display && unix_io::find_in_path("zenity") ? Presenter::desktop : Presenter::terminal;
}

void set_message_box_presenter(Presenter presenter)
{
    auto& setting = desktop::presenter_setting();
    std::lock_guard guard(setting.lock);
    setting.chosen = presenter;
    // The names match presenter_named, so a process reading RK_MESSAGEBOX gets back the same
    // presenter.
    const char* name = presenter == Presenter::scripted ? "scripted"
                       : presenter == Presenter::desktop ? "desktop"
                                                         : "terminal";
    // Processes started from here use the same presenter.
    setenv("RK_MESSAGEBOX", name, 1);
}

} // namespace rk::platform

using namespace rk::platform;
using namespace rk::platform::desktop;

// Builds a box prompt and a window of class "#32770" whose procedure answers it on WM_CLOSE, runs
// the prompt on the calling thread, then removes the window. Returns the button id, or 0 with the
// last error set.
RKAPI int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // Types above MB_CANCELTRYCONTINUE fail here, so buttons_of's default case reaches MessageBoxW
    // only for MB_OK.
    if ((type & MB_TYPEMASK) > MB_CANCELTRYCONTINUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<ThreadQueue> queue = current_queue();
    if (!queue) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto box = std::make_shared<Prompt>();
    box->kind = Prompt::Kind::box;
    box->owner = owner;
    // A null caption is shown as "Error".
    box->caption = caption != nullptr ? std::u16string(wide_view(caption)) : u"Error";
    box->text = std::u16string(wide_view(text));
    box->flags = type;

    auto window = std::make_shared<Window>();
    Desktop& d = model();
    {
        std::lock_guard guard(d.lock);
        // An unknown owner fails before any window is registered, so there is nothing to remove.
        if (owner != nullptr && !find_window(d, owner)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Each box window takes a fresh handle from d.next_window.
        window->handle = reinterpret_cast<HWND>(d.next_window);
        d.next_window += 2;
        window->class_name = u"#32770";
        window->title = box->caption;
        window->procedure = box_procedure;
        window->owner = owner;
        window->queue = queue;
        window->box = box;
        d.windows.emplace(reinterpret_cast<uintptr_t>(window->handle), window);
    }
    // Called without d.lock, which run_prompt takes itself.
    int answer = run_prompt(box);
    {
        std::lock_guard guard(d.lock);
        // Removed after the answer, so a later WM_CLOSE for this handle finds no box.
        d.windows.erase(reinterpret_cast<uintptr_t>(window->handle));
    }
    return answer;
}
