// The desktop presenter: each box or menu is a zenity dialog on the user's desktop session. The
// texts go to zenity as arguments, never through a shell, and are shown as plain text (no markup),
// so no text a printer or a job supplies can change what is run or shown.
#include "windows_model.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <span>
#include <cerrno>

namespace rk::platform::desktop {

namespace {

// The same display test that message_box_presenter uses.
bool has_display()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

// One button makes a message dialog whose icon comes from the flags; more make a question dialog
// with the first label on OK, the last on Cancel and the rest as extra buttons. Example:
// MB_YESNOCANCEL gives --ok-label=Yes, --cancel-label=Cancel, --extra-button=No.
std::vector<std::string> box_arguments(const Prompt& box)
{
    std::vector<Button> buttons = buttons_of(box.flags);
    std::vector<std::string> args{"zenity"};
    if (buttons.size() == 1) {
        UINT icon = box.flags & MB_ICONMASK;
        args.push_back(icon == MB_ICONERROR ? "--error" : icon == MB_ICONWARNING ? "--warning" : "--info");
        args.push_back("--ok-label=" + to_utf8(buttons[0].label));
    } else {
        args.push_back("--question");
        args.push_back("--ok-label=" + to_utf8(buttons.front().label));
        args.push_back("--cancel-label=" + to_utf8(buttons.back().label));
        for (size_t i = 1; i + 1 < buttons.size(); ++i)
            args.push_back("--extra-button=" + to_utf8(buttons[i].label));
    }
    args.push_back("--no-markup");
    args.push_back("--title=" + to_utf8(box.caption));
    args.push_back("--text=" + to_utf8(box.text));
    return args;
}

std::vector<std::string> menu_arguments(const Prompt& menu)
{
    // "--" ends the options, so an item whose text begins with '-' is still a row. Separators get
    // no row.
    std::vector<std::string> args{"zenity", "--list", "--hide-header", "--column=Command", "--no-markup",
                                  "--title=" + to_utf8(menu.caption), "--text=Choose a command", "--"};
    for (const MenuItem& item : menu.items)
        if ((item.flags & MF_SEPARATOR) == 0)
            args.push_back(to_utf8(item.text));
    return args;
}

// Owns the zenity child and the read end of its standard output; run_prompt polls fd() and calls
// ready() when it has news.
class DesktopPresenter final : public PromptPresenter {
public:
    DesktopPresenter(std::shared_ptr<Prompt> prompt, pid_t pid, unix_io::UniqueFd output)
        : prompt_(std::move(prompt)), pid_(pid), output_(std::move(output))
    {
    }

    int fd() override { return output_.get(); }

    // Reads everything available from the non-blocking pipe: -1 (nothing more for now) returns to
    // wait again, 0 means zenity closed its output, and only then is the child reaped and the
    // prompt answered.
    void ready() override
    {
        char chunk[512];
        for (;;) {
            ssize_t got = unix_io::read_some(output_.get(), std::as_writable_bytes(std::span(chunk)));
            if (got == -1)
                return;
            if (got > 0) {
                text_.append(chunk, static_cast<size_t>(got));
                continue;
            }
            break; // the dialog has ended
        }
        // Closing the pipe makes fd() negative, so run_prompt stops polling it.
        output_.reset();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Reset so withdraw() never signals a process already reaped.
        pid_ = -1;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Strips the line end zenity prints after a chosen row or button label.
        while (!text_.empty() && (text_.back() == '\n' || text_.back() == '\r'))
            text_.pop_back();
        answer_prompt(prompt_, answer_of(code));
    }

    // Stops a dialog still showing, for instance when the prompt was answered another way or the
    // thread was asked to quit, and reaps it.
    void withdraw() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    // Menu: exit 0 with printed text equal to an item's text gives that item's id, anything else
    // 0. Box: exit 0 is the first button, a printed label is that extra button, exit 1 the last
    // button, and any other code, such as -1 for a killed child, the close answer or else the last
    // button.
    int answer_of(int code) const
    {
        if (prompt_->kind == Prompt::Kind::menu) {
            if (code != 0)
                return 0;
            for (const MenuItem& item : prompt_->items)
                if ((item.flags & MF_SEPARATOR) == 0 && to_utf8(item.text) == text_)
                    return static_cast<int>(item.id);
            return 0;
        }
        std::vector<Button> buttons = buttons_of(prompt_->flags);
        if (code == 0)
            return buttons.front().id;
        for (const Button& button : buttons)
            if (!text_.empty() && to_utf8(button.label) == text_)
                return button.id;
        if (code == 1)
            return buttons.back().id;
        return close_answer(prompt_->flags).value_or(buttons.back().id);
    }

    std::shared_ptr<Prompt> prompt_;
    pid_t pid_;
    unix_io::UniqueFd output_;
    std::string text_;
};

} // namespace

// Returns null when there is no display, zenity is not on PATH, or the pipe or spawn fails, and
// open_presenter then falls back to the terminal.
std::unique_ptr<PromptPresenter> open_desktop_presenter(const std::shared_ptr<Prompt>& prompt)
{
    std::optional<std::string> zenity = has_display() ? unix_io::find_in_path("zenity") : std::nullopt;
    if (!zenity)
        return nullptr;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    unix_io::UniqueFd read_end(ends[0]);
    unix_io::UniqueFd write_end(ends[1]);
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    unix_io::SpawnRequest request;
    request.program = *zenity;
    request.argv = prompt->kind == Prompt::Kind::box ? box_arguments(*prompt) : menu_arguments(*prompt);
    request.stdout_fd = write_end.get();
    unix_io::SpawnResult spawned = unix_io::spawn(request);
    if (spawned.pid < 0)
        return nullptr;
    // write_end closes when this returns, leaving zenity the only writer, so ready() sees end of
    // file once zenity exits.
    return std::make_unique<DesktopPresenter>(prompt, spawned.pid, std::move(read_end));
}

} // namespace rk::platform::desktop
