// The notification sender (rkAsyncUIServer): the reply callback and the data object of one call,
// the call itself and the start of the tray client in the console session.
//
// How long a call waits: without a time limit for as long as its conversation lives, because the
// message may stay on the user's screen for any time and the monitors take the return as the
// user's answer. The conversation ends, and the wait with it, when the client answers (reply
// code 15), or when the channel closes without such an answer: the client closed it with
// another record, the client's process ended with the box open, or no tray client registered
// for the printer within the notification service's delivery window (nobody logged on, client
// not started, a printer the client does not watch). After the channel has closed no reply can
// come, so waiting on would never end.
#pragma once

#include <rkcommon/notify_message.h>
#include <rkplatform/prnasnot.h>
#include <rkplatform/windows.h>

#include <atomic>
#include <memory>

namespace rk::notify::server {

using rk::common::NOTIFY_MESSAGE;

// Hears the client's reply and hands it to the waiting call through the reply event.
class CPrintOEMAsyncNotifyCallback final
    : public rk::platform::ComObject<CPrintOEMAsyncNotifyCallback, IPrintAsyncNotifyCallback, IID_IPrintAsyncNotifyCallback> {
public:
    HRESULT OnEventNotify(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) override;
    HRESULT ChannelClosed(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) override;

    // The event to set when the reply has come (null: none yet, or no longer).
    void set_reply_event(HANDLE event) { reply_event_ = event; }

private:
    HRESULT recognise_reply(IPrintAsyncNotifyDataObject* data);
    void signal();

    std::atomic<HANDLE> reply_event_{nullptr}; // set by the sender before it sends
};

// The request as the channel sends it: a private copy of the record and of its type.
class CPrintOEMAsyncNotifyDataObject final
    : public rk::platform::ComObject<CPrintOEMAsyncNotifyDataObject, IPrintAsyncNotifyDataObject, IID_IPrintAsyncNotifyDataObject> {
public:
    // The object with a copy of `message`; null when memory runs out.
    static CPrintOEMAsyncNotifyDataObject* create(const NOTIFY_MESSAGE& message);

    HRESULT AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) override;
    HRESULT ReleaseData() override;

private:
    HRESULT status_ = E_FAIL;                           // S_OK once built
    std::unique_ptr<BYTE[]> buffer_;                    // zero-initialised copy of the record
    ULONG size_ = 0;                                    // kNotifyMessageSize once built
    std::unique_ptr<PrintAsyncNotificationType> type_; // copy of PrinterStatusNotificationType
};

// Sends `message` on a channel opened on `printer` and waits for the reply (see above).
void send_notification(LPCWSTR printer, const NOTIFY_MESSAGE& message);

// Starts "rkAsyncUIClient.exe" of the system directory in the console user's session; any
// failure gives up silently.
void start_client_in_console_session();

} // namespace rk::notify::server
