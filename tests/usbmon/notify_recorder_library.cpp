// The test library placed as rkAsyncUIServer.dll: SendAsyncNotification goes to the recorder.
#include "notify_recorder.h"

#include <rkplatform/windows.h>

namespace {

rk::usbmon::test::NotifyRecorder& recorder()
{
    static rk::usbmon::test::NotifyRecorder instance; // one per load of the library
    return instance;
}

} // namespace

RKAPI void WINAPI SendAsyncNotification(LPCWSTR printer_name, rk::common::NOTIFY_MESSAGE message)
{
    recorder().deliver(printer_name != nullptr ? std::u16string(printer_name) : std::u16string(), message);
}

RKAPI rk::usbmon::test::NotifyRecorder* rk_test_notify_recorder()
{
    return &recorder();
}
