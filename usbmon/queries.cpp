// GetPrinterDataFromPort: questions the monitor answers itself, printer commands whose replies go
// back to the caller, device requests passed to the port monitor, and the service requests.
#include "rklmon.h"

#include <rkplatform/strings.h>

#include <algorithm>
#include <cstring>

namespace rk::usbmon {

namespace {

constexpr std::string_view kFileVersion = "9.00.00.01";
constexpr std::string_view kUsbAcknowledgeRequest = "\033E 2\r";
constexpr std::string_view kParallelAcknowledgeRequest = "\033E 1\r";
// A USB printer has this long to answer a command, counted from the first read.
constexpr DWORD kUsbReplyTimeout = 20000;
constexpr DWORD kReadPause = 10;
constexpr int kParallelReads = 35;
constexpr DWORD kResetPause = 15000;
// Longest value name read, in units; value names are short texts.
constexpr size_t kMaxValueName = 4096;

// A value name as the caller passed it: the bytes of an ANSI printer command, or a wide string
// (the service requests). The memory holds one or the other, so it is read with care: an ANSI
// name is never read past its NUL byte, and a wide name is recognised by the zero high byte of its
// first (ASCII) character before it is read as wide.
struct ValueName {
    std::string_view ansi;  // the name's bytes up to its NUL when it is ANSI
    std::u16string wide;    // the name as wide text (from the ANSI bytes when it was ANSI)
    bool is_command = false; // an ANSI name beginning with ESC: a printer command
};

ValueName read_value_name(const void* name)
{
    ValueName value;
    if (name == nullptr)
        return value;
    const auto* bytes = static_cast<const char*>(name);
    if (bytes[0] != '\0' && static_cast<uint8_t>(bytes[0]) != kEsc && bytes[1] == '\0') {
        const auto* units = static_cast<const WCHAR*>(name);
        value.wide = std::u16string(units, rk::platform::wide_length(units, kMaxValueName));
        return value;
    }
    value.ansi = std::string_view(bytes, strnlen(bytes, kMaxValueName));
    value.is_command = !value.ansi.empty() && static_cast<uint8_t>(value.ansi[0]) == kEsc;
    if (!value.is_command)
        value.wide = rk::platform::ansi_to_utf16(value.ansi);
    return value;
}

Outcome answer_bytes(std::span<uint8_t> out, std::string_view text, DWORD& returned)
{
    if (out.size() < text.size()) {
        returned = static_cast<DWORD>(text.size());
        return Outcome::failure(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(text.begin(), text.end(), out.begin());
    if (out.size() > text.size())
        out[text.size()] = 0;
    returned = static_cast<DWORD>(text.size());
    return Outcome::success();
}

Outcome answer_byte(std::span<uint8_t> out, uint8_t value, DWORD& returned)
{
    return answer_bytes(out, std::string_view(reinterpret_cast<const char*>(&value), 1), returned);
}

// The text after the first ":" of a service request.
std::u16string_view request_argument(std::u16string_view request)
{
    size_t colon = request.find(u':');
    return colon == std::u16string_view::npos ? std::u16string_view() : request.substr(colon + 1);
}

bool contains(std::u16string_view text, std::u16string_view word)
{
    return text.find(word) != std::u16string_view::npos;
}

// Reads the printer's reply into `out`: for USB until bytes come (20 s at most), for other ports
// at most 35 reads.
Outcome read_reply(PortRecord& port, std::span<uint8_t> out, DWORD& returned)
{
    if (out.empty())
        return Outcome::success();
    bool usb = is_usb_port(port);
    ULONGLONG start = GetTickCount64();
    for (int reads = 1;; ++reads) {
        DWORD read = 0;
        if (port_read(port, out, read)) {
            if (read > 0) {
                returned = read;
                return Outcome::success();
            }
        } else {
            DWORD error = GetLastError();
            if (!usb || error != ERROR_OPERATION_ABORTED)
                return Outcome::failure(error);
            if (GetTickCount64() - start < kUsbReplyTimeout)
                continue;
        }
        if (usb ? GetTickCount64() - start >= kUsbReplyTimeout : reads >= kParallelReads)
            return Outcome::success();
        Sleep(kReadPause);
    }
}

Outcome dispatch(PortRecord& port, DWORD control, const void* raw_name, const ValueName& name, LPWSTR in_buffer,
                 DWORD in_size, std::span<uint8_t> out, DWORD& returned)
{
    if (name.ansi == "\033ISHIDREADY\r" || name.ansi == "\033HIDDONE\r") {
        if (out.size() < sizeof(uint16_t)) {
            returned = sizeof(uint16_t);
            return Outcome::failure(ERROR_INSUFFICIENT_BUFFER);
        }
        uint16_t one = 1;
        std::memcpy(out.data(), &one, sizeof one);
        returned = 1;
        return Outcome::success();
    }
    if (control != 0) {
        if (port.port_monitor.pfnGetPrinterDataFromPort == nullptr)
            return Outcome::failure(ERROR_NOT_SUPPORTED);
        auto value_name = static_cast<LPWSTR>(const_cast<void*>(raw_name));
        BOOL ok = port.port_monitor.pfnGetPrinterDataFromPort(port.port, control, value_name, in_buffer, in_size,
                                                              reinterpret_cast<LPWSTR>(out.data()),
                                                              static_cast<DWORD>(out.size()), &returned);
        return ok ? Outcome::success() : Outcome::failure(GetLastError());
    }
    if (contains(name.wide, u"PrintFile:"))
        return print_file(port, request_argument(name.wide));

    // A printed job owns the printer; only the readiness question is answered meanwhile.
    if ((port.state & kJobActive) && port.nt && name.ansi != "\033ISREADY\r") {
        port.ready_handshake = false;
        return Outcome::failure(ERROR_BUSY);
    }
    if (contains(name.wide, u"sendcmds:"))
        return send_command_file(port, request_argument(name.wide));
    if (contains(name.wide, u"SetPrinterName:")) {
        std::lock_guard guard(process().port_list_lock);
        port.printer_name = std::u16string(request_argument(name.wide));
        // Announcing the name is not a query: it gives no data.
        return Outcome::failure(ERROR_SUCCESS);
    }
    if (contains(name.wide, u"download:"))
        return download_firmware(port, request_argument(name.wide));
    if (name.is_command)
        return exchange_command(port, name.ansi, out, returned);
    return Outcome::failure(ERROR_INVALID_PARAMETER);
}

} // namespace

Outcome exchange_command(PortRecord& port, std::string_view command, std::span<uint8_t> out, DWORD& returned)
{
    returned = 0;
    if (command == "\033ISREADY\r") {
        port.ready_handshake = true;
        bool busy = port.write_phase == kWritePhase || port.in_job == 1;
        return answer_byte(out, busy ? 0 : 1, returned);
    }
    if (command.starts_with("\033MS 2") || (command.starts_with("\033MO") && port.ready_handshake))
        port.ready_handshake = false;
    bool reset = command == "\033R\r" || command == "\033RESET\r";
    if (!reset && command == "\033CHECK_STATUS\r" && port.ready_handshake) {
        if (read_status(port).ready())
            return answer_byte(out, kAck, returned);
        Outcome outcome = answer_byte(out, 0x38, returned);
        if (outcome.ok)
            outcome.error = ERROR_INVALID_PRINTER_STATE;
        return outcome;
    }

    if (!send_text(port, command))
        return Outcome::failure(GetLastError());
    if (reset) {
        Sleep(kResetPause);
        port.ready_handshake = false;
        return answer_byte(out, kAck, returned);
    }
    if (!send_text(port, is_usb_port(port) ? kUsbAcknowledgeRequest : kParallelAcknowledgeRequest))
        return Outcome::failure(GetLastError());
    Outcome outcome = read_reply(port, out, returned);
    if (!outcome.ok || returned == 0 || out[0] != kNak)
        return outcome;
    // A refused command answers with the name of the printer's error.
    std::string_view reply(reinterpret_cast<const char*>(out.data()), returned);
    std::optional<int> code = nak_reply_code(reply);
    std::string_view name = code ? name_for_code(*code) : kUnknownErrorName;
    size_t length = std::min(name.size(), out.size());
    std::copy_n(name.begin(), length, out.begin());
    if (out.size() > length)
        out[length] = 0;
    returned = static_cast<DWORD>(length);
    return outcome;
}

Outcome handle_request(PortRecord& port, DWORD control, const void* value_name, LPWSTR in_buffer, DWORD in_size,
                       std::span<uint8_t> out, DWORD& returned)
{
    returned = 0;
    ValueName name = read_value_name(value_name);
    if (name.ansi == "\033GetFileVersion\r")
        return answer_bytes(out, kFileVersion, returned);
    if (name.ansi == "\033IsDOCComplete\r")
        return answer_bytes(out, port.document_complete ? "DOC_COMPLETE" : "DOC_PENDING", returned);
    if (name.ansi == "\033CheckPortStatus\r")
        return answer_bytes(out, port.job_failed ? "STATUS_FAILED" : "STATUS_SUCCESS", returned);

    // Between jobs the handler opens the printer for itself.
    bool opened = false;
    if (port.in_job.load() == 0) {
        std::u16string printer = printer_name_of(port);
        if (!port_start_doc(port, printer.data(), 0, 0, nullptr)) {
            DWORD error = GetLastError();
            return Outcome::failure(error != ERROR_SUCCESS ? error : ERROR_NOT_READY);
        }
        opened = true;
    }
    Outcome outcome = dispatch(port, control, value_name, name, in_buffer, in_size, out, returned);
    if (opened)
        port_end_doc(port);
    return outcome;
}

BOOL WINAPI get_printer_data_from_port(HANDLE handle, DWORD control, LPWSTR value_name, LPWSTR in_buffer,
                                       DWORD in_size, LPWSTR out_buffer, DWORD out_size, LPDWORD returned)
{
    if (returned != nullptr)
        *returned = 0;
    PortRecord* port = find_port(handle);
    if (port == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_HANDLE));
    if (returned == nullptr || (out_buffer == nullptr && out_size != 0) || (value_name == nullptr && control == 0))
        return finish(Outcome::failure(ERROR_INVALID_PARAMETER));
    std::span<uint8_t> out(reinterpret_cast<uint8_t*>(out_buffer), out_buffer != nullptr ? out_size : 0);
    return finish(handle_request(*port, control, value_name, in_buffer, in_size, out, *returned));
}

} // namespace rk::usbmon
