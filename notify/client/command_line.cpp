// The client's command line and the check of the records it receives: pure functions over text
// and bytes.
#include "client.h"

#include <rkplatform/strings.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace rk::notify::client {

namespace {

// The printer part of a printer-name argument: after the third backslash when there are at
// least three, else after the last one, else the whole; then up to the first comma.
std::u16string_view printer_part(std::u16string_view argument)
{
    size_t backslashes = static_cast<size_t>(std::count(argument.begin(), argument.end(), u'\\'));
    std::u16string_view name = argument;
    if (backslashes >= 3) {
        size_t at = 0;
        for (int seen = 0; seen < 3; ++seen)
            at = argument.find(u'\\', seen == 0 ? 0 : at + 1);
        name = argument.substr(at + 1);
    } else if (backslashes > 0) {
        name = argument.substr(argument.rfind(u'\\') + 1);
    }
    return name.substr(0, name.find(u','));
}

bool terminated(const WCHAR (&field)[rk::common::kNotifyTextUnits])
{
    return std::find(std::begin(field), std::end(field), u'\0') != std::end(field);
}

} // namespace

Command read_command_line(std::u16string_view argument)
{
    Command command;
    if (rk::platform::wide_iequals(argument, kKillProcess)) {
        command.kill_process = true;
        return command;
    }
    // The name buffer holds 259 units; a longer argument is not taken in part, which could name
    // another printer.
    if (argument.size() >= kPrinterNameUnits) {
        command.printer_refused = true;
        return command;
    }
    command.printer = std::u16string(printer_part(argument));
    return command;
}

std::optional<NOTIFY_MESSAGE> read_request(const BYTE* buffer, ULONG size)
{
    NOTIFY_MESSAGE request;
    if (buffer == nullptr ||
        !rk::common::load_notify_message(std::as_bytes(std::span(buffer, size)), request))
        return std::nullopt;
    if (!terminated(request.title) || !terminated(request.text) || !terminated(request.extra))
        return std::nullopt;
    return request;
}

} // namespace rk::notify::client
