// The printer status exchange: the acknowledgement asked after every command and image block,
// and the error episode that shows the printer's error until it recovers or the user gives up.
#include "rklmon.h"

namespace rk::usbmon {

namespace {

constexpr std::string_view kAcknowledgeRequest = "\033E 2\r";
constexpr std::string_view kPrinterReset = "\033R\r";
constexpr uint16_t kReadyNoFlags = 0x118; // status byte 0x18, read
constexpr DWORD kRequestRetryPause = 1000;
constexpr int kRequestWriteAttempts = 5;  // failed writes of the request before giving up
constexpr int kEmptyRepliesAllowed = 5;   // empty replies that still keep asking
constexpr size_t kReplySize = 1024;
// Buffer for the error text a USB printer sends once its status shows an error.
constexpr size_t kErrorTextSize = 255;
// Status poll interval while the error message is shown: every 3 seconds on USB ports and every
// second otherwise.
constexpr DWORD kUsbPollInterval = 3000;
constexpr DWORD kParallelPollInterval = 1000;
// The exit code of the message thread is polled up to 40 times, 50 ms apart, about 2 seconds in
// all.
constexpr DWORD kExitPollInterval = 50;
constexpr int kExitPolls = 40;
constexpr int kCommunicationFailureMessage = 8136;

// The message for the error the printer is in.
int error_message(PortRecord& port, StatusWord status, std::optional<int> reported_message)
{
    // Ports other than USB take the message from the status bits. USB ports read the printer's
    // text and map it, falling back to kUnknownErrorMessage when nothing is read or the text maps
    // to no message.
    if (!is_usb_port(port))
        return message_for_status_bits(status.value);
    std::array<uint8_t, kErrorTextSize> text{};
    DWORD read = 0;
    int message = kUnknownErrorMessage;
    if (port_read(port, text, read) && read > 0)
        message = message_for_text(std::string_view(reinterpret_cast<const char*>(text.data()), read));
    // A printer that reported its error by code but says nothing more is shown by that code.
    if (message == kUnknownErrorMessage && reported_message)
        message = *reported_message;
    return message;
}

DWORD wait_for_exit_code(HANDLE thread)
{
    // Stays STILL_ACTIVE when the thread is still running after the last poll.
    DWORD code = STILL_ACTIVE;
    for (int poll = 0; poll < kExitPolls; ++poll) {
        if (!GetExitCodeThread(thread, &code) || code != STILL_ACTIVE)
            break;
        Sleep(kExitPollInterval);
    }
    return code;
}

void bring_window_to_top()
{
    // The call is made only when the process holds this function pointer.
    if (PFN_BRINGWINDOWTOTOP bring = process().calls.bring_window_to_top)
        bring(nullptr);
}

} // namespace

// Returns true when the printer acknowledges the unit, or when the error episode it leads to ends
// in recovery. After the class's initial wait, each pass writes the request and reads one reply. A
// lone ACK succeeds at once. Any other reply, or a sixth empty one, stops the asking, and the next
// pass runs the error episode with any NAK code found.
bool await_acknowledgement(PortRecord& port, CommandClass unit_class)
{
    Sleep(initial_wait(unit_class));
    bool asking = true;
    int failed_writes = 0;
    int empty_replies = 0;
    std::optional<int> reported_message;
    for (;;) {
        // Plain commands also succeed as soon as the LPT status reads kReadyNoFlags, which is
        // checked only while still asking.
        if (unit_class == CommandClass::plain && asking &&
            read_status(port, IOCTL_USBPRINT_GET_LPT_STATUS).value == kReadyNoFlags)
            return true;
        if (!asking)
            return run_error_episode(port, reported_message) == 1;
        if (!send_text(port, kAcknowledgeRequest)) {
            Sleep(kRequestRetryPause);
            // After five failed writes, each followed by a one-second pause, the wait ends with a
            // communication failure message.
            if (++failed_writes == kRequestWriteAttempts) {
                show_message(printer_name_of(port), kCommunicationFailureMessage, kCaptionAlert);
                return false;
            }
            continue;
        }
        std::array<uint8_t, kReplySize> reply{};
        DWORD read = 0;
        if (port_read(port, reply, read) && read > 0) {
            asking = false;
            if (read == 1 && reply[0] == kAck)
                return true;
            std::string_view text(reinterpret_cast<const char*>(reply.data()), read);
            if (std::optional<int> code = nak_reply_code(text))
                reported_message = message_for_code(*code);
            continue;
        }
        if (++empty_replies > kEmptyRepliesAllowed)
            asking = false;
    }
}

// Returns 1 in three cases: the status is clear at once, it clears while the message is shown, or
// the message thread ends with a code other than kMessageDismissed. Returns 0 when the thread
// cannot start, when the status becomes unreadable, or when the user dismisses the message; the
// last two delete the job.
int run_error_episode(PortRecord& port, std::optional<int> reported_message)
{
    StatusWord status = read_status(port);
    if (status.clear())
        return 1;
    port.error_pending = true;

    ProcessState& state = process();
    state.current_message_id = kUnknownErrorMessage;
    int message = error_message(port, status, reported_message);
    state.current_message_id = message;
    DWORD interval = is_usb_port(port) ? kUsbPollInterval : kParallelPollInterval;

    std::u16string printer = printer_name_of(port);
    std::optional<MessageThread> shown = start_message_thread(printer, message, kCaptionAlert);
    if (!shown)
        return 0;

    int result = 0;
    for (;;) {
        status = read_status(port);
        if (status.clear()) {
            end_message_thread(*shown, close_message(printer));
            bring_window_to_top();
            port.error_pending = false;
            result = 1;
            break;
        }
        if (!status.readable()) {
            end_message_thread(*shown, close_message(printer));
            port.job_cancelled = true;
            control_job(port, JOB_CONTROL_DELETE);
            result = 0;
            break;
        }
        // The event is awaited for one poll interval. A timeout goes back to polling the status,
        // and any other result besides the event pauses one interval first.
        DWORD waited = WaitForSingleObject(shown->event, interval);
        if (waited == WAIT_TIMEOUT)
            continue;
        if (waited != WAIT_OBJECT_0) {
            Sleep(interval);
            continue;
        }
        // The user dismissed the message.
        port.error_pending = false;
        if (wait_for_exit_code(shown->thread) != kMessageDismissed) {
            result = 1;
        } else {
            // Dismissal cancels and deletes the job, resets a USB printer, marks the job failed
            // and zeroes its write phase.
            port.job_cancelled = true;
            control_job(port, JOB_CONTROL_DELETE);
            if (is_usb_port(port))
                send_text(port, kPrinterReset);
            port.job_failed = true;
            port.write_phase = 0;
            result = 0;
        }
        end_message_thread(*shown, false);
        break;
    }
    return result;
}

} // namespace rk::usbmon
