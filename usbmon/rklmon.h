// The USB language monitor's records and the functions its files share: the stream parser (pure,
// over buffers), the error-code table, the port record and the process-wide state, the printer
// exchange, the error episode and the message display.
#pragma once

#include <rkcommon/notify_message.h>
#include <rkplatform/windows.h>
#include <rkplatform/winsplp.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::usbmon {

using Bytes = std::span<const uint8_t>;

inline constexpr uint8_t kEsc = 0x1B;
inline constexpr uint8_t kCr = 0x0D;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kEot = 0x04;

// Stream parser (stream_parser.cpp). Cuts the card command stream into whole commands and image
// blocks; works on buffers only.

enum class DataMode : uint8_t {
    command = 0,      // between commands
    colour_image = 1, // inside the data of a colour image ("\033GS ...")
    mono_image = 2,   // inside the data of a monochrome image ("\033Z")
};

// Kind of the last unit; it chooses the pause before the printer is asked to acknowledge it.
enum class CommandClass : uint8_t {
    none = 0,
    plain = 1,     // every other command: 30 ms; a ready status byte acknowledges it
    print = 2,     // a command beginning "\033I" (a panel print): 3850 ms
    image = 4,     // an image header, then the end of its data: 100 ms
    encode = 8,    // "\033&E*\r": 1000 ms
    mag_read = 9,  // "\033&R\r": 200 ms
    card_move = 16, // "\033M " or "\033m ": 3850 ms
    card_turn = 32, // "\033MF\r", "\033MO\r", "\033MI\r" or "\033# 1 TF ": 1000 ms
};

// Milliseconds to wait after a unit of this class before asking for its acknowledgement.
DWORD initial_wait(CommandClass unit_class);

// Image payload sizes in counted units: colour uncompressed (1024 lines of 432 bytes) and
// run-length (1024 x 640 dots), monochrome (1024 lines of 80 bytes) either way.
inline constexpr uint32_t kColourRawLimit = 442368;
inline constexpr uint32_t kColourRunLimit = 655360;
inline constexpr uint32_t kMonoLimit = 81920;
// The longest incomplete command kept from one write to the next. The package's longest
// commands are captured command blocks of up to 511 characters, so they always fit.
inline constexpr size_t kCarryCapacity = 1024;

// Parser state of one port, kept from one WritePort to the next.
struct ParserState {
    DataMode mode = DataMode::command;               // command mode or inside image data
    CommandClass command_class = CommandClass::none; // class of the last unit
    bool raw_image = false;       // images are uncompressed: set by a colour header without " 30 "
                                  // or a command containing "G 0 0 10", cleared at a job's start
    uint32_t colour_count = 0;    // units of the colour image counted so far
    uint32_t mono_count = 0;      // units of the monochrome image counted so far
    uint32_t pending_literals = 0; // run-length data bytes of the current run still to come
    bool split_escape = false;    // the previous piece ended inside a "[" pair: its second byte
                                  // is the first of the next piece
    uint16_t carry_length = 0;    // bytes of an incomplete command held in carry
    std::array<uint8_t, kCarryCapacity> carry{}; // the start of a command the next piece completes
};

enum class UnitKind : uint8_t {
    none,       // nothing to send: the bytes were dropped or went into the carry
    command,    // one whole command
    image_data, // the bytes of the current image in this piece (its closing CR when image_ended)
};

// One step of the parser over a piece.
struct Unit {
    UnitKind kind = UnitKind::none;
    size_t consumed = 0;  // bytes of the piece this step takes
    size_t dropped = 0;   // bytes found to be sent nowhere (no command, or none complete): of
                          // the consumed ones, and of the carry when it is given up
    Bytes bytes;          // what to send: inside the piece, or inside the state's carry (valid
                          // until the state is next changed)
    bool image_ended = false; // bytes end with the CR that closes an image
};

// Takes the next unit from the start of `piece` and updates `state` as if it was sent. A piece
// that is not empty is always consumed by at least one byte.
Unit next_unit(ParserState& state, Bytes piece);

// Error codes (error_table.cpp): what the printer reports and which message shows it.

struct ErrorCodeRow {
    int code;              // the printer's error code
    std::string_view name; // the printer's error text; also the answer to a refused query
    int message_id;        // rkresource message shown for it
};

inline constexpr int kUnknownErrorMessage = 2;
inline constexpr std::string_view kUnknownErrorName = "Unknown Error Code";

std::span<const ErrorCodeRow> error_code_table();
// Message of a code; kUnknownErrorMessage for codes not in the table.
int message_for_code(int code);
// Error text of a code; kUnknownErrorName for codes not in the table.
std::string_view name_for_code(int code);
// Message for the error text a printer sends: leading bytes that are not letters are skipped and
// the rest is compared with each name over the name's length, in table order.
int message_for_text(std::string_view printer_text);
// Code of a NAK reply: the low four bits of its second byte times ten plus those of its third.
std::optional<int> nak_reply_code(std::string_view reply);
// Code of a NAK reply of a command file: up to 31 characters after the NAK, up to an EOT, read as
// a decimal number.
std::optional<int> nak_text_code(std::string_view reply);
// The message for a parallel port's status bits (no error text): 0x28 -> 2, 0x00 -> 7, 0x20 -> 6.
int message_for_status_bits(uint16_t status);

// Port record and process-wide state.

inline constexpr uint32_t kPortSignature = 0x5A45;
inline constexpr uint32_t kJobActive = 0x1;   // a printed job runs on the port
inline constexpr uint32_t kDocStarted = 0x40; // a printed job was started once
inline constexpr LONG kWritePhase = 24;       // write-phase marker while job data are written

enum class FileJobKind : uint8_t {
    none = 0,
    print_file = 1,   // "FILE_PRN": sent unchanged
    command_file = 2, // "FILE_TXT": sent line by line as commands
    firmware = 3,     // "FILE_BIN": downloaded as firmware
};

// One port opened through the monitor; the handle the spooler holds.
struct PortRecord {
    PortRecord(std::u16string port, std::u16string printer);
    ~PortRecord();
    PortRecord(const PortRecord&) = delete;
    PortRecord& operator=(const PortRecord&) = delete;

    uint32_t signature = kPortSignature; // always 0x5A45; checked before every use
    uint32_t size = sizeof(PortRecord);  // bytes of the record
    std::unique_ptr<PortRecord> next;    // next record of the port list
    bool nt = false;                     // the system reports the NT platform; set at open
    const std::u16string port_name;      // compared without regard to case
    std::atomic<uint32_t> state{0};      // kJobActive, kDocStarted
    std::u16string printer_name;         // caption and notification key; replaced under the lock
    DWORD job_id = 0;                    // from the last StartDocPort
    std::atomic<LONG> in_job{0};         // 1 while a printed job holds the port; changed by exchange
    std::atomic<bool> job_cancelled{false}; // the job is being deleted, by the spooler or by us
    HANDLE port = nullptr;               // the port monitor's handle, from its OpenPort
    HANDLE printer = nullptr;            // OpenPrinterW on the printer name during a job
    std::atomic<bool> error_pending{false}; // an error episode runs, or a write failed
    std::atomic<LONG> write_phase{0};    // kWritePhase while job data are written, else 0
    ParserState parser;                  // stream parser state of the job
    std::atomic<bool> ready_handshake{false}; // "\033ISREADY\r" was asked; see queries.cpp
    MONITOR port_monitor{};              // copy of the port monitor's table, from OpenPortEx
    std::u16string temp_file_name;       // file job: the temporary file
    HANDLE temp_file = INVALID_HANDLE_VALUE; // file job: the open temporary file
    bool file_mode = false;              // a file job runs: data go to the temporary file
    std::atomic<bool> document_complete{false}; // the last file job has been sent
    FileJobKind file_kind = FileJobKind::none; // what the file job's file is
    std::atomic<bool> job_failed{false}; // the error handler gave the job up; cleared at the next start
};

typedef void(WINAPI* PFN_SENDASYNCNOTIFICATION)(LPCWSTR printer_name, rk::common::NOTIFY_MESSAGE message);
typedef int(WINAPI* PFN_MESSAGEBOXW)(HWND window, LPCWSTR text, LPCWSTR caption, UINT style);
typedef HWND(WINAPI* PFN_GETACTIVEWINDOW)();
typedef BOOL(WINAPI* PFN_BRINGWINDOWTOTOP)(HWND window);
typedef BOOL(WINAPI* PFN_TERMINATETHREAD)(HANDLE thread, DWORD exit_code);

// Platform calls the monitor finds by name when it is loaded, because not every system (or not
// every stage of this platform) offers them. A null entry is a call that is not there.
struct BoundCalls {
    PFN_GETJOBW get_job = nullptr;         // winspool.drv GetJobW: the job's status
    PFN_SETJOBW set_job = nullptr;         // winspool.drv SetJobW: delete the job, last page out
    PFN_GETPRINTERW get_printer = nullptr; // winspool.drv GetPrinterW: work-offline attribute
    PFN_REVERTTOPRINTERSELF revert_to_printer_self = nullptr; // spoolss.dll; none: no impersonation
    PFN_IMPERSONATEPRINTERCLIENT impersonate_printer_client = nullptr; // spoolss.dll
    PFN_MESSAGEBOXW message_box = nullptr; // user32.dll MessageBoxW (older systems)
    PFN_GETACTIVEWINDOW active_window = nullptr; // user32.dll GetActiveWindow: owner of the box
    PFN_BRINGWINDOWTOTOP bring_window_to_top = nullptr; // user32.dll BringWindowToTop
    PFN_TERMINATETHREAD terminate_thread = nullptr; // kernel32.dll TerminateThread: ends a
                                                    // message thread, closing the box it shows
};

// Threads of the monitor that outlive the call that started them (low-ribbon alerts, message
// threads whose box could not be closed); waited for before the libraries are released.
class HelperThreads {
public:
    void adopt(HANDLE thread);
    // Waits up to `each_ms` for every thread; true when all have ended.
    bool wait_all(DWORD each_ms);

private:
    std::mutex lock_;             // guards threads_
    std::vector<HANDLE> threads_; // handles owned here
};

// The state the monitor keeps for the whole process.
struct ProcessState {
    std::mutex port_list_lock;         // THE lock: the port list, printer-name replacement and
                                       // the closing steps of a job
    std::unique_ptr<PortRecord> ports; // first record of the port list, in order of opening;
                                       // guarded by port_list_lock
    bool vista = false;                // major version 6 or more: notifications, not boxes
    bool nt = false;                   // the platform is NT
    HMODULE resources = nullptr;       // rkresource, or null (no texts)
    HMODULE notifier = nullptr;        // rkAsyncUIServer, or null
    PFN_SENDASYNCNOTIFICATION send_async_notification = nullptr; // its entry, or null
    std::atomic<int> current_message_id{kUnknownErrorMessage}; // message of the last error found
    std::atomic<bool> ribbon_class{false}; // the printer's ribbon takes the short cancel tail
    std::atomic<long> remaining_ribbon{0}; // last answer to "\033!RIBLEN\r"
    BoundCalls calls;                  // platform calls found by name
    HelperThreads helpers;             // threads to wait for at unload
};

ProcessState& process();

// Results at the exported edge.

struct Outcome {
    bool ok = true;              // what the entry returns
    DWORD error = ERROR_SUCCESS; // last error the entry leaves, also with ok
    static Outcome success() { return {}; }
    static Outcome failure(DWORD code) { return {false, code}; }
};
// Sets the last error once and gives the entry's BOOL.
BOOL finish(Outcome outcome);

// Entries (ports.cpp, jobs.cpp, write_path.cpp, queries.cpp) and the library (entry.cpp).

BOOL WINAPI open_port_ex(LPWSTR port_name, LPWSTR printer_name, PHANDLE handle, LPMONITOR port_monitor);
BOOL WINAPI start_doc_port(HANDLE handle, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info);
BOOL WINAPI write_port(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written);
BOOL WINAPI read_port(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read);
BOOL WINAPI end_doc_port(HANDLE handle);
BOOL WINAPI close_port(HANDLE handle);
BOOL WINAPI get_printer_data_from_port(HANDLE handle, DWORD control, LPWSTR value_name, LPWSTR in_buffer,
                                       DWORD in_size, LPWSTR out_buffer, DWORD out_size, LPDWORD returned);

BOOL initialize_monitor_ex(LPWSTR registry_root, LPMONITOR monitor);
// Process attach and detach of the library: binds rkresource, rkAsyncUIServer and the calls
// found by name; detach waits for helper threads and releases the libraries.
BOOL process_attach(HINSTANCE instance);
void process_detach();

// The port record's services (ports.cpp).

// The record behind a handle the spooler passed, or null when it is none of ours.
PortRecord* find_port(HANDLE handle);
// The printer name, read under the lock.
std::u16string printer_name_of(PortRecord& port);
bool is_usb_port(const PortRecord& port);  // the name begins with "USB"
bool is_file_port(const PortRecord& port); // the name begins with "FILE"

// Calls into the port monitor with the record's handle; false with the last error set.
bool port_start_doc(PortRecord& port, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info);
bool port_end_doc(PortRecord& port);
bool port_write(PortRecord& port, Bytes bytes, DWORD& written);
bool port_read(PortRecord& port, std::span<uint8_t> buffer, DWORD& read);
// Writes all of `bytes`, giving up after `max_failures` calls in a row that take nothing (1 s
// apart); returns the bytes the port took.
size_t send_bytes(PortRecord& port, Bytes bytes, int max_failures);
bool send_text(PortRecord& port, std::string_view text);

// The printer's status word: its status byte, plus 0x100 when the status request succeeded.
struct StatusWord {
    uint16_t value = 0; // the byte, with 0x100 added when it was read
    bool readable() const { return (value & 0x100) != 0; }
    uint8_t byte() const { return static_cast<uint8_t>(value); }
    bool clear() const { return (value & 0x28) == 0x08; } // no error, paper present
    bool ready() const { return (value & 0x38) == 0x18; } // clear and selected
};
StatusWord read_status(PortRecord& port, DWORD control);
// With the request of the port's kind; a "FILE" port is always 0x118.
StatusWord read_status(PortRecord& port);

// The spooler's job calls on the record's printer handle and job (bound calls; a missing call
// does nothing and reports no status).
std::optional<DWORD> job_status(PortRecord& port);
void control_job(PortRecord& port, DWORD command);
bool printer_works_offline(PortRecord& port);
void open_printer_handle(PortRecord& port, std::u16string_view printer_name);
void close_printer_handle(PortRecord& port);

// The write path and the status exchange (write_path.cpp, status.cpp).

// Number of calls in a row that may take none of an image block's bytes before the write path
// pauses with error-pending.
inline constexpr int kImageWriteAttempts = 5;

// Sends the next unit of `piece` and waits for its acknowledgement; `written` is the number of
// bytes of the piece taken.
void write_piece(PortRecord& port, Bytes piece, DWORD& written);
// Waits after a unit and asks the printer to acknowledge it; false when the job failed.
bool await_acknowledgement(PortRecord& port, CommandClass unit_class);
// One error episode: 1 when the printer recovered, 0 when the job was given up. A message id
// that the printer reported by code is shown when its error text names none.
int run_error_episode(PortRecord& port, std::optional<int> reported_message = std::nullopt);

// Message display (messages.cpp).

inline constexpr int kCaptionAlert = 2541;   // "Card Printer Alert"
inline constexpr int kCaptionOffline = 2542; // "Printer Offline"

// Shows message `message_id` with caption `caption_id` for the printer and returns when the
// user has dismissed it: true then, false when it could not be shown at all.
bool show_message(std::u16string_view printer, int message_id, int caption_id);
// A message box with a text of its own, captioned with the printer name.
bool show_text_box(std::u16string_view printer, std::u16string_view text);
// Asks the tray client to close the printer's open message; false when no request went out
// (no notifications).
bool close_message(std::u16string_view printer);

// A message shown on a thread of its own; the event is signalled when the user dismisses it.
struct MessageTask;
struct MessageThread {
    HANDLE thread = nullptr;            // the thread (owned)
    HANDLE event = nullptr;             // auto-reset, signalled at dismissal (owned by task)
    std::shared_ptr<MessageTask> task;  // shared with the thread
};
inline constexpr DWORD kMessageDismissed = 2; // exit code of a thread whose message was dismissed
inline constexpr DWORD kMessageNotShown = 1;  // exit code of a thread that could show nothing
std::optional<MessageThread> start_message_thread(std::u16string_view printer, int message_id, int caption_id);
// Ends a message thread whose message may still be up (`close_requested`: close_message sent a
// close request for it); a thread that cannot be ended now is left to end by itself and is
// waited for at unload.
void end_message_thread(MessageThread& thread, bool close_requested);
// The low-ribbon alert, on a thread of its own; false when it could not be started.
bool start_low_ribbon_alert(std::u16string_view printer);

// Queries and service requests (queries.cpp, service.cpp, ribbon_file.cpp).

// GetPrinterDataFromPort behind the exported edge; `returned` is the count of output bytes.
Outcome handle_request(PortRecord& port, DWORD control, const void* value_name, LPWSTR in_buffer, DWORD in_size,
                       std::span<uint8_t> out, DWORD& returned);
// Sends a printer command and reads its reply into `out` (the command exchange).
Outcome exchange_command(PortRecord& port, std::string_view command, std::span<uint8_t> out, DWORD& returned);

Outcome print_file(PortRecord& port, std::u16string_view path);
Outcome send_command_file(PortRecord& port, std::u16string_view path);
Outcome download_firmware(PortRecord& port, std::u16string_view path);
// The lines of a command file as they are sent: ESC, at most 126 bytes, CR.
std::vector<std::string> command_file_lines(Bytes file);

// Ribbon check at the start of a job: 1 when the job may go on to the ribbon-length check.
int ribbon_check(PortRecord& port);
// Ribbon-length check: false when the printer gave no remaining count.
bool ribbon_length_check(PortRecord& port);
// The ribbon type in a reply to "\033!RIBBON\r", when the reply ends with ACK.
std::optional<long> parse_ribbon_reply(std::string_view reply);
bool is_short_tail_ribbon(long ribbon_type);
void write_ribbon_file(std::u16string_view printer, long ribbon_type, std::string_view model);

} // namespace rk::usbmon
