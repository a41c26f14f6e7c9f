// The ribbon gate at the start of a job (ribbon type, waiting for a ribbon, remaining ribbon and
// the low-ribbon alert) and the ribbon file rkrib.INI that tells the other components the ribbon
// and model.
#include "rklmon.h"

#include <rkplatform/strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace rk::usbmon {

namespace {

constexpr size_t kRibbonReplySize = 32;
constexpr size_t kRibbonLengthReplySize = 120;
constexpr int kNoRibbonMessage = 2209;
constexpr DWORD kRibbonPollInterval = 1000;
constexpr int kRibbonFileFailedMessage = 2087;
constexpr std::array<long, 3> kLowRibbonCounts = {20, 10, 5};

struct Reply {
    bool ok = false;  // the exchange succeeded
    std::string text; // the reply's bytes
};

// The reply text holds only the `returned` bytes, whatever the outcome, so callers must check ok
// before trusting the text.
Reply query(PortRecord& port, std::string_view command, size_t reply_size)
{
    std::vector<uint8_t> out(reply_size);
    DWORD returned = 0;
    Outcome outcome = exchange_command(port, command, out, returned);
    return {outcome.ok, std::string(reinterpret_cast<const char*>(out.data()), returned)};
}

std::optional<long> query_ribbon_type(PortRecord& port)
{
    Reply reply = query(port, "\033!RIBBON\r", kRibbonReplySize);
    return reply.ok ? parse_ribbon_reply(reply.text) : std::nullopt;
}

std::string query_model(PortRecord& port)
{
    Reply reply = query(port, "\033V\r", kRibbonReplySize);
    // The model reply must end with ACK, which is stripped: "ABC" followed by ACK gives "ABC"; any
    // other reply gives an empty model.
    if (!reply.ok || reply.text.empty() || static_cast<uint8_t>(reply.text.back()) != kAck)
        return {};
    reply.text.pop_back();
    return reply.text;
}

// Leading decimal number as the C library's atol reads it: blanks, a sign, digits; 0 for none.
long leading_number(std::string_view text)
{
    // std::from_chars takes neither leading blanks nor a plus sign, so both are skipped here
    // first; when no digits follow, `value` stays 0.
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return 0;
    text.remove_prefix(first);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Shows "no ribbon" until the printer reports a ribbon or the user dismisses the message.
std::optional<long> wait_for_ribbon(PortRecord& port, const std::u16string& printer)
{
    // Records the no-ribbon message as the current one before it is shown.
    process().current_message_id = kNoRibbonMessage;
    std::optional<MessageThread> shown = start_message_thread(printer, kNoRibbonMessage, kCaptionAlert);
    if (!shown)
        return std::nullopt;
    long type = 0;
    // Polls once a second and stops at dismissal, at a failed wait or at the first nonzero type; a
    // failed query counts as 0, so polling goes on.
    while (type == 0 && WaitForSingleObject(shown->event, kRibbonPollInterval) == WAIT_TIMEOUT)
        type = query_ribbon_type(port).value_or(0);
    // close_message's result tells end_message_thread whether a close request went out for a
    // message that may still be up.
    end_message_thread(*shown, close_message(printer));
    return type;
}

// Holds the token from revert, and on destruction impersonates the client again with it, so the
// file is written as the spooler and the caller's identity comes back on every return path.
class Impersonation {
public:
    // Drops to the spooler's own identity for the file; false when that failed.
    bool revert()
    {
        const BoundCalls& calls = process().calls;
        if (calls.revert_to_printer_self == nullptr)
            return true; // this system runs monitors without client impersonation
        token_ = calls.revert_to_printer_self();
        return token_ != nullptr;
    }
    ~Impersonation()
    {
        const BoundCalls& calls = process().calls;
        if (token_ != nullptr && calls.impersonate_printer_client != nullptr)
            calls.impersonate_printer_client(token_);
    }

private:
    HANDLE token_ = nullptr;
};

std::u16string shared_folder()
{
    HMODULE library = LoadLibraryW(u"SHFolder.dll");
    if (library == nullptr)
        return {};
    std::u16string folder;
    auto get_folder_path = reinterpret_cast<PFNSHGETFOLDERPATHW>(GetProcAddress(library, "SHGetFolderPathW"));
    WCHAR path[MAX_PATH + 1] = {};
    // Newer systems put the file in the common documents folder, older ones in the common
    // application data folder.
    int id = process().vista ? CSIDL_COMMON_DOCUMENTS : CSIDL_COMMON_APPDATA;
    if (get_folder_path != nullptr && SUCCEEDED(get_folder_path(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path)))
        folder = path;
    FreeLibrary(library);
    return folder;
}

} // namespace

std::optional<long> parse_ribbon_reply(std::string_view reply)
{
    // Example: "5 " plus ACK loses the ACK, then the trailing space, and parses as 5. For a
    // two-byte reply only the ACK is removed, so a blank plus ACK leaves " ", which parses as 0.
    if (reply.empty() || static_cast<uint8_t>(reply.back()) != kAck)
        return std::nullopt;
    bool two_bytes = reply.size() == 2;
    reply.remove_suffix(1);
    if (!two_bytes && reply.ends_with(' '))
        reply.remove_suffix(1);
    return leading_number(reply);
}

bool is_short_tail_ribbon(long ribbon_type)
{
    return ribbon_type == 0 || ribbon_type == 1 || (ribbon_type >= 7 && ribbon_type <= 13) ||
           (ribbon_type >= 18 && ribbon_type <= 21);
}

void write_ribbon_file(std::u16string_view printer, long ribbon_type, std::string_view model)
{
    Impersonation impersonation;
    if (!impersonation.revert())
        return;
    std::u16string folder = shared_folder();
    if (folder.empty())
        return;
    std::u16string path = folder + u"\\rkrib.INI";
    // CREATE_ALWAYS replaces any earlier file, and FILE_SHARE_READ lets other components read it
    // while it is open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (process().vista) {
            show_message(printer, kRibbonFileFailedMessage, kCaptionAlert);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "Error Code =%d", static_cast<int>(error));
            show_text_box(printer, rk::platform::ansi_to_utf16(text));
        }
        return;
    }
    // Lines end with CR: type 5 and model "ABC" give "Ribbon=5\rModel=ABC\r". A short write only
    // logs a debug string.
    std::string text = "Ribbon=" + std::to_string(ribbon_type) + "\rModel=" + std::string(model) + "\r";
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
        OutputDebugStringA("rklmon: rkrib.INI could not be written whole");
    CloseHandle(file);
}

int ribbon_check(PortRecord& port)
{
    ProcessState& state = process();
    // Without a type reply the job skips the length check and the ribbon class is cleared.
    std::optional<long> type = query_ribbon_type(port);
    if (!type) {
        state.ribbon_class = false;
        return 0;
    }
    std::string model = query_model(port);
    std::u16string printer = printer_name_of(port);
    write_ribbon_file(printer, *type, model);
    // Type 0 means no ribbon. The file is written again with the type the wait returns, which is
    // also 0 when the user dismissed the message with no ribbon loaded; 0 counts as short-tail, so
    // 0 is returned. If the message could not be shown, 0 is returned and the ribbon class is left
    // as it was.
    if (*type == 0) {
        std::optional<long> loaded = wait_for_ribbon(port, printer);
        if (!loaded)
            return 0;
        type = loaded;
        write_ribbon_file(printer, *type, model);
    }
    bool short_tail = is_short_tail_ribbon(*type);
    state.ribbon_class = short_tail;
    return short_tail ? 0 : 1;
}

bool ribbon_length_check(PortRecord& port)
{
    Reply reply = query(port, "\033!RIBLEN\r", kRibbonLengthReplySize);
    if (!reply.ok || reply.text.empty())
        return false;
    // The leading digits are the count.
    long remaining = 0;
    // The count is read only when the reply starts with a digit, and from_chars stops at the first
    // non-digit: "10 left" gives 10, "left" gives 0.
    if (reply.text[0] >= '0' && reply.text[0] <= '9')
        std::from_chars(reply.text.data(), reply.text.data() + reply.text.size(), remaining);
    process().remaining_ribbon = remaining;
    // The alert starts only at an exact match, so a count that skips a listed value raises no
    // alert for it; the result is then whether the alert thread started.
    if (std::find(kLowRibbonCounts.begin(), kLowRibbonCounts.end(), remaining) != kLowRibbonCounts.end())
        return start_low_ribbon_alert(printer_name_of(port));
    return true;
}

} // namespace rk::usbmon
