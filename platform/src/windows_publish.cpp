// What the desktop model shows the script: every open prompt and notification-area icon is a
// record file in the root's desktop folder, and each process that has published one listens on
// its own datagram socket there ("<pid>.port") for answers and icon clicks. The folder is the
// owner's only, so only the user's own processes (and the system) can answer.
//
// Lines a port understands: "box <serial> <button>", "menu <serial> <command>",
// "tray <serial> <mouse message>". The receiving process checks each against what it shows.
#include "windows_model.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <filesystem>
#include <tuple>
#include <system_error>
#include <mutex>

namespace rk::platform::desktop {

namespace {

// Computed again on every call, so a process that changes its root uses the new folder for its
// records and its port.
std::filesystem::path desktop_folder()
{
    return unix_io::private_run_folder("desktop");
}

// For example, process 4321 listens on "4321.port".
std::string port_leaf(DWORD process_id)
{
    return std::to_string(process_id) + ".port";
}

// Serial 7 of a box in process 4321 becomes "4321-7.box". read_records depends on the leading
// digits to find the owning process.
std::string record_leaf(unsigned serial, const char* kind)
{
    return std::to_string(::getpid()) + "-" + std::to_string(serial) + "." + kind;
}

// Wall-clock time rather than a steady clock, because creation times are compared between
// processes.
long long wall_clock_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Parses one datagram of the form "<what> <serial> <value>"; anything that does not parse is
// dropped without a reply. A box answer must be one of that box's buttons, and a menu answer must
// be 0 (dismissed) or the id of a non-separator item. A valid answer is posted to the prompt's
// thread rather than applied here, so it takes its turn after the messages that came before it.
void act_on(const std::string& line)
{
    std::istringstream in(line);
    std::string what;
    unsigned serial = 0;
    long long value = 0;
    if (!(in >> what >> serial >> value))
        return;
    Desktop& d = model();
    if (what == "box" || what == "menu") {
        std::shared_ptr<Prompt> prompt;
        {
            // Only the pointer is taken under the lock; kind, flags and items are set before the
            // prompt is shown and are read here without the lock.
            std::lock_guard guard(d.lock);
            auto it = d.prompts.find(serial);
            if (it != d.prompts.end())
                prompt = it->second;
        }
        if (!prompt)
            return;
        bool valid = false;
        if (what == "box" && prompt->kind == Prompt::Kind::box)
            valid = has_button(prompt->flags, static_cast<int>(value));
        if (what == "menu" && prompt->kind == Prompt::Kind::menu) {
            valid = value == 0 || std::any_of(prompt->items.begin(), prompt->items.end(), [&](const MenuItem& item) {
                        return (item.flags & MF_SEPARATOR) == 0 && item.id == static_cast<UINT>(value);
                    });
        }
        if (valid)
            post_answer(prompt, static_cast<int>(value));
    } else if (what == "tray") {
        std::optional<TrayEntry> entry;
        {
            std::lock_guard guard(d.lock);
            // A copy is taken so that PostMessageW runs without the desktop lock.
            for (const TrayEntry& e : d.tray)
                if (e.serial == serial)
                    entry = e;
        }
        // Only mouse messages from WM_MOUSEMOVE through WM_RBUTTONDBLCLK pass. Each reaches the
        // window as its callback message, with the icon id as wParam and the mouse message as
        // lParam.
        if (entry && value >= WM_MOUSEMOVE && value <= WM_RBUTTONDBLCLK)
            PostMessageW(entry->window, entry->callback_message, entry->id, static_cast<LPARAM>(value));
    }
}

// The port: a socket in the desktop folder of the process's system root, read by a thread of its
// own for the life of the process. A process that moves to another root (tests do) binds another.
struct Port {
    std::mutex lock;                  // guards folder
    std::filesystem::path folder;     // where the port listens, empty before the first
};

Port& port()
{
    static Port instance; // process-wide desktop port, guarded by instance.lock
    return instance;
}

// Runs on the detached thread; each datagram is read as one line of at most 255 bytes. Only EINTR
// retries, and any other error ends the loop and the thread.
void listen_on(int fd)
{
    char buffer[256];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer - 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return;
        act_on(std::string(buffer, static_cast<size_t>(got)));
    }
}

// Binds once per desktop folder and returns early while that folder stays the same. On any failure
// `p.folder` keeps its old value, so the next write_record tries again.
void ensure_port()
{
    Port& p = port();
    std::lock_guard guard(p.lock);
    std::filesystem::path folder = desktop_folder();
    if (p.folder == folder)
        return;
    unix_io::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unix_io::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!dir || !socket)
        return;
    std::string leaf = port_leaf(static_cast<DWORD>(::getpid()));
    ::unlinkat(dir.get(), leaf.c_str(), 0); // left by an ended process with the same id
    sockaddr_un address = unix_io::socket_address(dir.get(), leaf);
    // If bind fails, the socket closes with its UniqueFd and nothing listens, but the record is
    // still written.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return;
    try {
        // The thread gets the raw descriptor. The release below stops UniqueFd from closing it
        // while the thread reads.
        std::thread(listen_on, socket.get()).detach();
    } catch (const std::system_error&) {
        ::unlinkat(dir.get(), leaf.c_str(), 0);
        return;
    }
    // The socket stays open for the life of the process, read by that thread.
    (void)socket.release();
    // Recorded only once the thread is running, so a failed attempt is retried.
    p.folder = folder;
}

void write_record(unsigned serial, const char* kind, std::string body)
{
    // The port exists before the record appears, so an answer sent by someone who read the record
    // has somewhere to arrive.
    ensure_port();
    std::string text = "pid=" + std::to_string(::getpid()) + "\nserial=" + std::to_string(serial) +
                       "\ncreated=" + std::to_string(wall_clock_ns()) + "\n" + body;
    // The pid, serial and created lines come first, then the body. The file is written atomically,
    // so a reader never sees half a record.
    unix_io::write_file_atomically(desktop_folder() / record_leaf(serial, kind), text);
}

void remove_record(unsigned serial, const char* kind)
{
    std::error_code ec;
    // A file that is already gone is ignored through the error code.
    std::filesystem::remove(desktop_folder() / record_leaf(serial, kind), ec);
}

// The leaf "4321-7.box" gives the id "4321-7", process 4321 and serial 7. Each line splits at its
// first '=', so values may contain '='. A repeated key keeps its last value, except "item", which
// collects in order. A record without a numeric "created" field is rejected, since a missing key
// reads as empty and stoll throws.
std::optional<Record> parse_record(const std::string& leaf, const std::string& text)
{
    Record record;
    size_t dash = leaf.find('-');
    size_t dot = leaf.find('.');
    if (dash == std::string::npos || dot == std::string::npos || dash == 0 || dot < dash)
        return std::nullopt;
    record.id = leaf.substr(0, dot);
    try {
        record.process_id = static_cast<DWORD>(std::stoul(leaf.substr(0, dash)));
        record.serial = static_cast<unsigned>(std::stoul(leaf.substr(dash + 1, dot - dash - 1)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "item")
            record.items.push_back(value);
        else
            record.fields[key] = value;
    }
    try {
        record.created = std::stoll(record.fields["created"]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return record;
}

} // namespace

// Converts to UTF-8 first and escapes byte by byte. Only backslash, newline, carriage return and
// tab change, so "a\b" with a newline after it becomes "a\\b\n" spelled out, and the record stays
// one line per key.
std::string escape_value(std::u16string_view text)
{
    std::string out;
    for (char c : to_utf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// The inverse: a backslash followed by n, r or t gives that control character, a backslash
// followed by anything else gives the second character (so "\\\\" yields one backslash), and a
// lone backslash at the end is kept.
std::u16string unescape_value(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return to_utf16(out);
}

void publish_prompt(const Prompt& prompt)
{
    // The owner handle is written as a decimal number.
    std::string body = "owner=" + std::to_string(reinterpret_cast<uintptr_t>(prompt.owner)) +
                       "\nowner_title=" + escape_value(prompt.owner_title) + "\n";
    if (prompt.kind == Prompt::Kind::box) {
        body += "caption=" + escape_value(prompt.caption) + "\ntext=" + escape_value(prompt.text) +
                "\nflags=" + std::to_string(prompt.flags) + "\n";
        write_record(prompt.serial, "box", body);
        return;
    }
    // Each item line is "id TAB default flag (0 or 1) TAB text". Tabs inside the text are escaped,
    // so the two tabs split the line without doubt. Separators are left out.
    for (const MenuItem& item : prompt.items) {
        if ((item.flags & MF_SEPARATOR) != 0)
            continue;
        body += "item=" + std::to_string(item.id) + "\t" + (item.is_default ? "1" : "0") + "\t" +
                escape_value(item.text) + "\n";
    }
    write_record(prompt.serial, "menu", body);
}

void withdraw_prompt(const Prompt& prompt)
{
    remove_record(prompt.serial, prompt.kind == Prompt::Kind::box ? "box" : "menu");
}

void publish_tray(const TrayEntry& entry)
{
    // Looked up under the lock. A missing window leaves the title empty, and an unknown icon
    // handle writes the image as "0 0 0".
    std::u16string window_title;
    IconObject icon;
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        if (auto window = find_window(d, entry.window))
            window_title = window->title;
        auto it = d.icons.find(reinterpret_cast<uintptr_t>(entry.icon));
        if (it != d.icons.end())
            icon = it->second;
    }
    std::string body = "icon_id=" + std::to_string(entry.id) +
                       "\nwindow=" + std::to_string(reinterpret_cast<uintptr_t>(entry.window)) +
                       "\nwindow_title=" + escape_value(window_title) +
                       "\ncallback=" + std::to_string(entry.callback_message) + "\ntip=" + escape_value(entry.tip) +
                       "\nimage=" + std::to_string(icon.width) + " " + std::to_string(icon.height) + " " +
                       std::to_string(icon.colours) + "\n";
    write_record(entry.serial, "tray", body);
}

void withdraw_tray(const TrayEntry& entry)
{
    remove_record(entry.serial, "tray");
}

// Any name that starts with digits and has something after them is taken to belong to that process
// id. Entries of ended processes are deleted whatever their kind, so old ports go too. Hidden
// names and unreadable or malformed files are skipped.
std::vector<Record> read_records(const std::string& kind)
{
    std::vector<Record> records;
    std::filesystem::path folder = desktop_folder();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        if (leaf.empty() || leaf[0] == '.')
            continue;
        size_t digits = leaf.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(leaf.substr(0, digits)));
        if (!unix_io::process_alive(pid)) {
            std::filesystem::remove(it->path(), ec);
            // The error is cleared so that a failed removal does not end the loop, which stops on
            // any error.
            ec.clear();
            continue;
        }
        // The kind is checked only after the liveness test, so entries of every kind left by ended
        // processes are cleaned up.
        if (!leaf.ends_with("." + kind))
            continue;
        std::optional<std::string> text = unix_io::read_file(it->path());
        if (!text)
            continue;
        if (std::optional<Record> record = parse_record(leaf, *text))
            records.push_back(std::move(*record));
    }
    // Sorted by creation time, then process id, then serial, so records made in the same
    // nanosecond still have a fixed order.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return std::tie(a.created, a.process_id, a.serial) < std::tie(b.created, b.process_id, b.serial);
    });
    return records;
}

// Uses a fresh unbound socket for each call. The result is true only when the whole line went out
// as one datagram; it is false when the target has no port.
bool send_to_process(DWORD process_id, const std::string& line)
{
    std::filesystem::path folder = desktop_folder();
    unix_io::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unix_io::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!dir || !socket)
        return false;
    sockaddr_un address = unix_io::socket_address(dir.get(), port_leaf(process_id));
    return ::sendto(socket.get(), line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(line.size());
}

unsigned long long record_number(const Record& record, const char* key)
{
    auto it = record.fields.find(key);
    if (it == record.fields.end())
        return 0;
    try {
        // Any value stoull rejects, including out-of-range ones, reads as 0.
        return std::stoull(it->second);
    } catch (const std::exception&) {
        return 0;
    }
}

std::u16string record_text(const Record& record, const char* key)
{
    auto it = record.fields.find(key);
    return it == record.fields.end() ? std::u16string() : unescape_value(it->second);
}

} // namespace rk::platform::desktop
