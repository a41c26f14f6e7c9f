// The service requests that carry whole files to the printer: a print file sent unchanged, a
// command file sent line by line with an acknowledgement per line, and a firmware download.
#include "rklmon.h"

#include <algorithm>
#include <new>

namespace rk::usbmon {

namespace {

// Print and firmware files are read and sent in chunks of this many bytes.
constexpr size_t kBlockSize = 4096;
constexpr size_t kLineLimit = 127; // ESC and the command's bytes; CR comes on top
// Size of the buffer for each answer to a command line.
constexpr size_t kCommandReplySize = 128;
// Failed reads of an answer that are retried before the line counts as unanswered.
constexpr int kCommandReplyReads = 4;
// Pause in milliseconds after a print file or a firmware download, before the printer's status is
// checked or success is returned.
constexpr DWORD kPrinterSettlePause = 15000;
// Sent after each command line so that the printer answers it.
constexpr std::string_view kAcknowledgeRequest = "\033E 2\r";
constexpr std::string_view kDownloadCommand = "\033DC ";

// Message identifiers shown to the user through fail_with_message.
constexpr int kFileOpenFailed = 2087;
constexpr int kFileSizeFailed = 2088;
constexpr int kCommandFileUnreadable = 2210;
constexpr int kCommandFileNoMemory = 2211;
constexpr int kCommandFileReadFailed = 2212;
constexpr int kCommandNotAnswered = 2213;
constexpr int kCommandNotWritten = 2214;

// The 64-bit monitor runs only on a 64-bit system, where the printer is given longer to settle
// after a print file.
constexpr bool kNativeSystemIs64Bit = sizeof(void*) == 8;

// Owns a read-only handle to an existing file, opened with read sharing and closed on destruction.
// Copying is deleted, so the handle is closed exactly once. When opening fails, the handle stays
// INVALID_HANDLE_VALUE and is_open reports false.
class OpenFile {
public:
    explicit OpenFile(std::u16string_view path)
    {
        // CreateFileW needs a null-terminated name, which a string_view does not guarantee, so the
        // path is copied first.
        std::u16string name(path);
        handle_ = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~OpenFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    std::optional<DWORD> size() const
    {
        // Only the low 32 bits of the size are asked for, and INVALID_FILE_SIZE becomes an empty
        // optional.
        DWORD size = GetFileSize(handle_, nullptr);
        return size == INVALID_FILE_SIZE ? std::nullopt : std::optional<DWORD>(size);
    }
    // Bytes read into `buffer`, or nothing when the read failed.
    std::optional<DWORD> read(std::span<uint8_t> buffer)
    {
        DWORD read = 0;
        // One ReadFile call of up to buffer.size() bytes. A successful read of 0 bytes means end
        // of file, and the callers end their loops on it.
        if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            return std::nullopt;
        return read;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Shows the message under the port's printer name and returns a failure carrying the error. When
// the caller's error is ERROR_SUCCESS it carries ERROR_GEN_FAILURE instead, so a failure never
// carries a success code.
Outcome fail_with_message(PortRecord& port, int message_id, DWORD error)
{
    show_message(printer_name_of(port), message_id, kCaptionAlert);
    return Outcome::failure(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
}

// Sends one line of a command file and reads its answer: true when the line was accepted.
Outcome send_command_line(PortRecord& port, std::string_view line)
{
    // Each line is followed by the acknowledgement request, and if either write fails the file
    // ends with a message.
    if (!send_text(port, line) || !send_text(port, kAcknowledgeRequest))
        return fail_with_message(port, kCommandNotWritten, GetLastError());
    for (int attempt = 0; attempt < kCommandReplyReads; ++attempt) {
        std::array<uint8_t, kCommandReplySize> reply{};
        DWORD read = 0;
        if (!port_read(port, reply, read))
            continue;
        std::string_view text(reinterpret_cast<const char*>(reply.data()), read);
        // Only a reply that starts with NAK runs the error episode, with the message for the code
        // in its text, or for code 0 when there is none. Any other successful read, even one of 0
        // bytes, accepts the line.
        if (read > 0 && reply[0] == kNak) {
            int message = message_for_code(nak_text_code(text).value_or(0));
            process().current_message_id = message;
            // A zero from the episode means the printer did not recover, so the file is cancelled;
            // otherwise the line counts as accepted.
            if (run_error_episode(port, message) == 0)
                return Outcome::failure(ERROR_CANCELLED);
        }
        return Outcome::success();
    }
    return fail_with_message(port, kCommandNotAnswered, ERROR_TIMEOUT);
}

} // namespace

// Splits a command file into commands that start with ESC and end with CR, one for each LF-ended
// line. A CR already at the end of a line is kept rather than doubled. For example, the bytes A 1
// CR LF B give ESC A 1 CR and ESC B CR, and an empty or CR-only line gives nothing.
std::vector<std::string> command_file_lines(Bytes file)
{
    std::vector<std::string> lines;
    std::string line(1, static_cast<char>(kEsc));
    auto flush = [&] {
        // A line with nothing after its ESC is no command.
        if (line.size() > 1 && !(line.size() == 2 && line[1] == '\r')) {
            if (line.back() != '\r')
                line.push_back('\r');
            lines.push_back(std::move(line));
        }
        line.assign(1, static_cast<char>(kEsc));
    };
    for (uint8_t byte : file) {
        if (byte == '\n') {
            flush();
            continue;
        }
        // A line that reaches 127 bytes with its ESC is sent as its own command, and the rest goes
        // on as a new command with its own ESC. So no command exceeds 128 bytes with its CR, and a
        // 300-byte line gives commands of 126, 126 and 48 file bytes.
        if (line.size() == kLineLimit)
            flush();
        line.push_back(static_cast<char>(byte));
    }
    flush();
    return lines;
}

Outcome print_file(PortRecord& port, std::u16string_view path)
{
    OpenFile file(path);
    if (!file.is_open())
        return fail_with_message(port, kFileOpenFailed, GetLastError());
    // A size failure ends the job. An empty file passes, reads nothing and goes straight to the
    // pause and the status check.
    if (!file.size())
        return fail_with_message(port, kFileSizeFailed, GetLastError());
    std::vector<uint8_t> block(kBlockSize);
    for (;;) {
        std::optional<DWORD> read = file.read(block);
        if (!read)
            return fail_with_message(port, kFileSizeFailed, GetLastError());
        if (*read == 0)
            break;
        Bytes bytes(block.data(), *read);
        // send_bytes returns how many bytes went out. A short count stops the sending, but the
        // status check below still decides the result.
        if (send_bytes(port, bytes, kImageWriteAttempts) < bytes.size()) {
            // The printer's state decides below whether the job goes on.
            OutputDebugStringA("PrintFile: the port stopped taking the file");
            break;
        }
    }
    // The pause is 30 seconds on a 64-bit build and 15 seconds otherwise.
    if (kNativeSystemIs64Bit)
        Sleep(kPrinterSettlePause);
    Sleep(kPrinterSettlePause);
    // Success only when the error episode returns 1: the status was clear, or the printer
    // recovered.
    return run_error_episode(port) == 1 ? Outcome::success() : Outcome::failure(ERROR_CANCELLED);
}

Outcome send_command_file(PortRecord& port, std::u16string_view path)
{
    OpenFile file(path);
    if (!file.is_open())
        return fail_with_message(port, kCommandFileUnreadable, GetLastError());
    std::optional<DWORD> size = file.size();
    if (!size)
        return fail_with_message(port, kCommandFileUnreadable, GetLastError());
    std::vector<uint8_t> content;
    try {
        // The whole file is held in memory, and an allocation failure gets its own message.
        content.resize(*size);
    } catch (const std::bad_alloc&) {
        return fail_with_message(port, kCommandFileNoMemory, ERROR_OUTOFMEMORY);
    }
    std::optional<DWORD> read = file.read(content);
    if (!read)
        return fail_with_message(port, kCommandFileReadFailed, GetLastError());
    // A single read may return fewer bytes than the size, so only the bytes actually read are
    // split into lines.
    content.resize(*read);
    for (const std::string& line : command_file_lines(content)) {
        // Lines go out in order, and the first failure, including a cancelled error episode, ends
        // the file with that outcome.
        Outcome sent = send_command_line(port, line);
        if (!sent.ok)
            return sent;
    }
    return Outcome::success();
}

Outcome download_firmware(PortRecord& port, std::u16string_view path)
{
    OpenFile file(path);
    if (!file.is_open())
        return fail_with_message(port, kFileOpenFailed, GetLastError());
    std::optional<DWORD> size = file.size();
    if (!size)
        return fail_with_message(port, kFileSizeFailed, GetLastError());

    // The download is the command prefix, the file size as four bytes, the file in blocks, then
    // 0xFF and CR. written turns false at the first failed or short write, and every later step is
    // skipped.
    bool written = send_text(port, kDownloadCommand);
    // The size goes as four single bytes, most significant first.
    for (int shift = 24; written && shift >= 0; shift -= 8) {
        char byte = static_cast<char>((*size >> shift) & 0xFF);
        written = send_text(port, std::string_view(&byte, 1));
    }
    std::vector<uint8_t> block(kBlockSize);
    while (written) {
        std::optional<DWORD> read = file.read(block);
        if (!read)
            return fail_with_message(port, kFileSizeFailed, GetLastError());
        if (*read == 0)
            break;
        written = send_bytes(port, Bytes(block.data(), *read), kImageWriteAttempts) == *read;
    }
    // Any write failure returns GetLastError, or ERROR_WRITE_FAULT when that is ERROR_SUCCESS, and
    // shows no message.
    if (!written || !send_text(port, "\xFF") || !send_text(port, "\r")) {
        DWORD error = GetLastError();
        OutputDebugStringA("download: the printer stopped taking the firmware");
        return Outcome::failure(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
    }
    Sleep(kPrinterSettlePause);
    return Outcome::success();
}

} // namespace rk::usbmon
