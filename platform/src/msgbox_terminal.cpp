// The terminal presenter: boxes and menus are asked on the process's controlling terminal, one at
// a time in the order they opened; a typed line answers the one asked now.
#include "windows_model.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <span>
#include <deque>
#include <cstdlib>

namespace rk::platform::desktop {

namespace {

// Shared by every terminal prompt of the process: one terminal, and a queue in which only the
// front prompt is being asked.
struct Console {
    std::mutex lock;                                // guards every field below
    unix_io::UniqueFd tty;                          // /dev/tty, opened on first use
    std::deque<std::shared_ptr<Prompt>> waiting;    // front: the prompt asked now
    // Bytes read after the last newline, kept for the next ready().
    std::string partial;                            // typed text not yet ended by a newline
};

Console& console()
{
    static Console instance; // process-wide terminal of the prompts, guarded by instance.lock
    return instance;
}

// Callers hold c.lock, so lines written by different prompts do not interleave.
void say(Console& c, const std::string& text)
{
    unix_io::send_all(c.tty.get(), std::as_bytes(std::span(text.data(), text.size())));
}

// Strips spaces, tabs and carriage returns at both ends; the newline was already cut by the
// caller.
std::string trimmed(std::string text)
{
    auto blank = [](unsigned char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(static_cast<unsigned char>(text[start])))
        ++start;
    return text.substr(start);
}

size_t default_button(const Prompt& box, const std::vector<Button>& buttons)
{
    // The default-button bits shifted down give a button index: MB_DEFBUTTON2 (0x100) gives 1. An
    // index past the last button falls back to 0.
    size_t index = (box.flags & MB_DEFMASK) >> 8;
    return index < buttons.size() ? index : 0;
}

std::string choices(const Prompt& prompt)
{
    if (prompt.kind == Prompt::Kind::menu)
        return "Choose a number, or press Enter for none > ";
    std::vector<Button> buttons = buttons_of(prompt.flags);
    std::string text = "Answer";
    for (size_t i = 0; i < buttons.size(); ++i)
        text += std::string(i == 0 ? ": " : " / ") + to_utf8(buttons[i].label);
    // Example: MB_YESNO with MB_DEFBUTTON2 gives "Answer: Yes / No (Enter: No) > ".
    return text + " (Enter: " + to_utf8(buttons[default_button(prompt, buttons)].label) + ") > ";
}

void ask(Console& c, const Prompt& prompt)
{
    std::string text = "\n[" + to_utf8(prompt.caption) + "]\n";
    if (prompt.kind == Prompt::Kind::box) {
        text += to_utf8(prompt.text) + "\n";
    } else {
        int number = 1;
        // Separators get no number, so the numbers match the ones answer_of counts.
        for (const MenuItem& item : prompt.items) {
            if ((item.flags & MF_SEPARATOR) != 0)
                continue;
            text += "  " + std::to_string(number++) + ") " + to_utf8(item.text) + (item.is_default ? " (default)" : "") +
                    "\n";
        }
    }
    say(c, text + choices(prompt));
}

// What a typed line answers, if anything.
std::optional<int> answer_of(const Prompt& prompt, const std::string& line)
{
    // Empty input chooses no command (0); otherwise the whole line must be a number from 1 to the
    // count of non-separator items, so "2x" or "0" asks again.
    if (prompt.kind == Prompt::Kind::menu) {
        if (line.empty())
            return 0;
        std::vector<const MenuItem*> items;
        for (const MenuItem& item : prompt.items)
            if ((item.flags & MF_SEPARATOR) == 0)
                items.push_back(&item);
        char* end = nullptr;
        long number = std::strtol(line.c_str(), &end, 10);
        if (*end != '\0' || number < 1 || static_cast<size_t>(number) > items.size())
            return std::nullopt;
        return static_cast<int>(items[static_cast<size_t>(number - 1)]->id);
    }
    // Empty input gives the default button; a whole label matches without regard to case; a single
    // letter counts only when exactly one label starts with it. With MB_CANCELTRYCONTINUE, "t"
    // gives IDTRYAGAIN but "c" matches Cancel and Continue and gives nothing.
    std::vector<Button> buttons = buttons_of(prompt.flags);
    if (line.empty())
        return buttons[default_button(prompt, buttons)].id;
    std::u16string typed = to_utf16(line);
    for (const Button& button : buttons)
        if (wide_iequals(typed, button.label))
            return button.id;
    const Button* by_letter = nullptr;
    int matches = 0;
    for (const Button& button : buttons) {
        if (typed.size() == 1 && wide_fold(typed[0]) == wide_fold(button.label[0])) {
            by_letter = &button;
            ++matches;
        }
    }
    if (matches == 1)
        return by_letter->id;
    return std::nullopt;
}

class TerminalPresenter final : public PromptPresenter {
public:
    explicit TerminalPresenter(std::shared_ptr<Prompt> prompt) : prompt_(std::move(prompt)) {}

    // Only the prompt being asked polls the terminal; the others return -1 until they reach the
    // front, when ready() or withdraw() rings their queue so their loop calls fd() again.
    int fd() override
    {
        Console& c = console();
        std::lock_guard guard(c.lock);
        return !c.waiting.empty() && c.waiting.front() == prompt_ ? c.tty.get() : -1;
    }

    // One read can answer several queued prompts in a row, of any thread. Answers are gathered
    // under c.lock and delivered after it is released, so the console lock is never held while
    // answer_prompt takes the model's lock.
    void ready() override
    {
        std::vector<std::pair<std::shared_ptr<Prompt>, int>> answers;
        {
            Console& c = console();
            std::lock_guard guard(c.lock);
            char chunk[512];
            for (;;) {
                ssize_t got = ::read(c.tty.get(), chunk, sizeof chunk);
                // The descriptor is non-blocking, so 0 or -1 means no more input for now, end of
                // file or an error.
                if (got <= 0)
                    break;
                c.partial.append(chunk, static_cast<size_t>(got));
            }
            size_t end;
            // Lines left when no prompt waits stay in partial for the next prompt to be asked.
            while (!c.waiting.empty() && (end = c.partial.find('\n')) != std::string::npos) {
                std::string line = trimmed(c.partial.substr(0, end));
                c.partial.erase(0, end + 1);
                std::shared_ptr<Prompt> asked = c.waiting.front();
                std::optional<int> answer = answer_of(*asked, line);
                // An unrecognised line repeats the choices and leaves the same prompt at the
                // front.
                if (!answer) {
                    say(c, choices(*asked));
                    continue;
                }
                answers.emplace_back(asked, *answer);
                c.waiting.pop_front();
                if (!c.waiting.empty()) {
                    ask(c, *c.waiting.front());
                    if (c.waiting.front()->queue)
                        ring(*c.waiting.front()->queue);
                }
            }
        }
        for (auto& [prompt, answer] : answers)
            answer_prompt(prompt, answer);
    }

    // A prompt answered on the terminal was already taken off the queue in ready(), so it is not
    // found here. A waiting prompt that was not being asked leaves silently; the one being asked
    // is marked closed, and the next one is asked and its thread rung.
    void withdraw() override
    {
        Console& c = console();
        std::lock_guard guard(c.lock);
        auto it = std::find(c.waiting.begin(), c.waiting.end(), prompt_);
        if (it == c.waiting.end())
            return;
        bool asked = it == c.waiting.begin();
        c.waiting.erase(it);
        if (!asked)
            return;
        say(c, "(closed)\n");
        if (!c.waiting.empty()) {
            ask(c, *c.waiting.front());
            if (c.waiting.front()->queue)
                ring(*c.waiting.front()->queue);
        }
    }

private:
    std::shared_ptr<Prompt> prompt_;
};

} // namespace

// Opens /dev/tty once and keeps it for the process: O_NOCTTY so opening it never makes it the
// controlling terminal, non-blocking for ready()'s reads. A prompt is asked at once only when no
// other is waiting.
std::unique_ptr<PromptPresenter> open_terminal_presenter(const std::shared_ptr<Prompt>& prompt)
{
    Console& c = console();
    std::lock_guard guard(c.lock);
    if (!c.tty)
        c.tty = unix_io::UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!c.tty) {
        // No terminal and no desktop: nobody can see the prompt.
        SetLastError(ERROR_NOT_SUPPORTED);
        // With no presenter, run_prompt removes the prompt and returns 0.
        return nullptr;
    }
    c.waiting.push_back(prompt);
    if (c.waiting.size() == 1)
        ask(c, *prompt);
    return std::make_unique<TerminalPresenter>(prompt);
}

} // namespace rk::platform::desktop
