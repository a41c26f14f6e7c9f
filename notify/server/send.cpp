// SendAsyncNotification: one conversation with the tray client, from opening the channel to the
// client's reply. The library keeps no state between calls.
#include "server.h"

#include <rkplatform/winbase.h>

namespace rk::notify::server {

namespace {

constexpr char16_t kClientMutex[] = u"Global\\rkAsynUIClient";
// Time a client that was just started is given to register before the request is sent.
constexpr DWORD kClientStartPause = 100;

} // namespace

void send_notification(LPCWSTR printer, const NOTIFY_MESSAGE& message)
{
    auto* callback = rk::platform::create_com_object<CPrintOEMAsyncNotifyCallback>();
    if (callback == nullptr)
        return;
    IPrintAsyncNotifyChannel* channel = nullptr;
    PrintAsyncNotificationType type = rk::common::PrinterStatusNotificationType;
    RouterCreatePrintAsyncNotificationChannel(printer, &type, kAllUsers, kBiDirectional, callback, &channel);
    // From here the channel keeps the callback alive.
    callback->Release();
    if (channel == nullptr)
        return;

    CPrintOEMAsyncNotifyDataObject* data = CPrintOEMAsyncNotifyDataObject::create(message);
    // Made before anything is sent, so that a quick reply is not lost.
    HANDLE reply = data != nullptr ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (reply == nullptr) {
        // Without the data object or the event nothing can be sent or waited for.
        if (data != nullptr)
            data->Release();
        channel->Release();
        return;
    }
    callback->set_reply_event(reply);

    if (HANDLE client = OpenMutexW(MUTEX_ALL_ACCESS, TRUE, kClientMutex); client != nullptr) {
        CloseHandle(client);
    } else {
        start_client_in_console_session();
        Sleep(kClientStartPause);
    }

    // A request the channel refused can never be answered.
    if (SUCCEEDED(channel->SendNotification(data)))
        WaitForSingleObject(reply, INFINITE);

    callback->set_reply_event(nullptr);
    CloseHandle(reply);
    data->Release();
    channel->Release();
}

} // namespace rk::notify::server

// The platform passes the record by value; the whole 6160 bytes are part of the call.
RKAPI void SendAsyncNotification(LPCWSTR printer_name, rk::common::NOTIFY_MESSAGE message)
{
    rk::notify::server::send_notification(printer_name, message);
}
