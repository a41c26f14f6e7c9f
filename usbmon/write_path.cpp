// WritePort and the piece writer: one whole command or one image block's bytes per call, each
// command and each finished image followed by its acknowledgement.
#include "rklmon.h"

#include <algorithm>
#include <cstdio>

namespace rk::usbmon {

namespace {

// The most bytes one call hands to the piece writer.
constexpr size_t kPieceSize = 4096;
// Pause of a call that finds a failed write pending, before the spooler tries again.
constexpr DWORD kErrorPendingPause = 1000;

Outcome write_to_temp_file(PortRecord& port, Bytes bytes, DWORD& written)
{
    if (!WriteFile(port.temp_file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        DWORD error = GetLastError();
        char text[80];
        std::snprintf(text, sizeof text, "Failed to write Temp File. Error Code = %d", static_cast<int>(error));
        OutputDebugStringA(text);
        return Outcome::failure(error);
    }
    return Outcome::success();
}

Outcome write_job_bytes(PortRecord& port, Bytes bytes, DWORD& written)
{
    if (port.file_mode)
        return write_to_temp_file(port, bytes, written);
    if (!(port.state & kDocStarted))
        return Outcome::failure(ERROR_SPL_NO_STARTDOC);

    port.write_phase = kWritePhase;
    std::optional<DWORD> status = job_status(port);
    if (status && (*status & JOB_STATUS_DELETING)) {
        port.job_cancelled = true;
        return Outcome::success();
    }
    if (port.error_pending) {
        // A failed write, or an episode that has ended: a pause before the spooler tries again.
        Sleep(kErrorPendingPause);
        port.error_pending = false;
        return Outcome::success();
    }
    // Only USB printers take job data through this monitor.
    if (!is_usb_port(port))
        return Outcome::failure(ERROR_NOT_SUPPORTED);
    write_piece(port, bytes.first(std::min(bytes.size(), kPieceSize)), written);
    return Outcome::success();
}

} // namespace

void write_piece(PortRecord& port, Bytes piece, DWORD& written)
{
    written = 0;
    ParserState saved = port.parser;
    Unit unit = next_unit(port.parser, piece);
    if (unit.dropped > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "WritePort: %zu bytes that belong to no command were dropped", unit.dropped);
        OutputDebugStringA(text);
    }
    if (unit.kind == UnitKind::none) {
        written = static_cast<DWORD>(unit.consumed);
        return;
    }

    // An image block is tried again a few times; a command gets one write.
    int attempts = unit.kind == UnitKind::image_data ? kImageWriteAttempts : 1;
    size_t sent = send_bytes(port, unit.bytes, attempts);
    if (sent < unit.bytes.size()) {
        port.parser = saved;
        // Image bytes the printer took stay taken; a command is sent again whole.
        if (unit.kind == UnitKind::image_data && sent > 0)
            written = static_cast<DWORD>(next_unit(port.parser, piece.first(sent)).consumed);
        port.error_pending = true;
        return;
    }
    written = static_cast<DWORD>(unit.consumed);
    if (port.parser.mode == DataMode::command)
        await_acknowledgement(port, port.parser.command_class);
}

BOOL WINAPI write_port(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written)
{
    if (written != nullptr)
        *written = 0;
    PortRecord* port = find_port(handle);
    if (port == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_HANDLE));
    if (written == nullptr || (buffer == nullptr && size != 0))
        return finish(Outcome::failure(ERROR_INVALID_PARAMETER));
    return finish(write_job_bytes(*port, Bytes(buffer, size), *written));
}

} // namespace rk::usbmon
