// A sender in a process of its own: loads the sender library of the root and sends one text
// message for the printer named by its argument, then ends when the call returns.
#include <rkcommon/notify_message.h>
#include <rkplatform/strings.h>
#include <rkplatform/windows.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HMODULE library = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkAsyncUIServer.dll");
    if (library == nullptr)
        return 3;
    auto send = reinterpret_cast<void (*)(LPCWSTR, rk::common::NOTIFY_MESSAGE)>(
        GetProcAddress(library, "SendAsyncNotification"));
    if (send == nullptr)
        return 4;
    std::u16string printer = rk::platform::to_utf16(argv[1]);
    send(printer.c_str(), rk::common::make_text_message(printer, u"from a sender that goes away"));
    return 0;
}
