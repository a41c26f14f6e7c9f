// What a registration receives: the end of the registration, close requests, and messages, each
// shown by a message thread of its own as a system-modal box; and the reply on the channel once
// the box is over.
#include "client.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

namespace rk::notify::client {

namespace {

using rk::platform::ComRef;

// One message on screen: owned by its message thread.
struct MessageJob {
    ComRef<IPrintAsyncNotifyChannel> channel;  // may be none
    IPrintAsyncNotifyDataObject* data;         // acquired until the thread ends
    NOTIFY_MESSAGE request;                    // the checked copy of the record in `data`
    ComRef<IPrintAsyncNotifyCallback> callback;
};

// The text of a resource message from the resource library, or nothing when it is not loaded.
std::optional<std::u16string> resource_text(int32_t id)
{
    ClientState& s = state();
    std::lock_guard guard(s.resource_lock);
    if (s.resource_library == nullptr)
        return std::nullopt;
    WCHAR text[kMessageTextUnits] = {};
    int length = LoadStringW(s.resource_library, static_cast<UINT>(id), text, kMessageTextUnits);
    return std::u16string(text, static_cast<size_t>(length > 0 ? length : 0));
}

DWORD WINAPI message_thread(LPVOID parameter)
{
    std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(parameter));
    const NOTIFY_MESSAGE& request = job->request;
    std::optional<std::u16string> text = request.useResource != 0
                                             ? resource_text(request.messageId)
                                             : std::u16string(rk::common::field_text(request.text));
    if (text) {
        HWND main_window = state().main_window.load();
        HWND owner = IsWindow(main_window) ? main_window : nullptr;
        std::u16string caption(rk::common::field_text(request.title));
        MessageBoxW(owner, text->c_str(), caption.c_str(), kMessageBoxFlags);
    }
    job->data->ReleaseData();
    if (job->channel)
        reply_on(job->channel.detach());
    return 0;
}

HRESULT close_open_box(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data,
                       const NOTIFY_MESSAGE& request)
{
    std::u16string title(rk::common::field_text(request.title));
    if (HWND box = FindWindowW(nullptr, title.c_str()); box != nullptr)
        SendMessageW(box, WM_CLOSE, 0, 0);
    data->ReleaseData();
    if (channel != nullptr)
        reply_on(channel);
    return S_OK;
}

} // namespace

HRESULT handle_notification(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data,
                            IPrintAsyncNotifyCallback* callback, HANDLE end_event)
{
    // The channel's reference is this call's to give away or release.
    ComRef<IPrintAsyncNotifyChannel> owned = ComRef<IPrintAsyncNotifyChannel>::adopt(channel);
    if (data == nullptr)
        return E_POINTER;
    BYTE* buffer = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    HRESULT result = data->AcquireData(&buffer, &size, &type);
    if (FAILED(result))
        return result;

    if (type != nullptr && *type == NOTIFICATION_RELEASE) {
        if (end_event != nullptr)
            SetEvent(end_event);
        data->ReleaseData();
        return result;
    }

    std::optional<NOTIFY_MESSAGE> request = read_request(buffer, size);
    if (!request) {
        // Not a whole record with terminated strings: not shown and not answered. Releasing the
        // channel ends the conversation, so the sender does not wait for it.
        OutputDebugStringA(("rkAsyncUIClient: refused a notification record of " + std::to_string(size) +
                            " bytes")
                               .c_str());
        data->ReleaseData();
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }

    if (rk::common::is_close_request(*request)) {
        close_open_box(owned.detach(), data, *request);
        return result;
    }

    auto job = std::make_unique<MessageJob>(MessageJob{std::move(owned), data, *request,
                                                       ComRef<IPrintAsyncNotifyCallback>::retain(callback)});
    HANDLE thread = CreateThread(nullptr, 0, message_thread, job.get(), 0, nullptr);
    if (thread == nullptr) {
        // Without its thread the message cannot be shown; the conversation ends unanswered.
        data->ReleaseData();
        return E_OUTOFMEMORY;
    }
    job.release(); // the message thread owns it now
    CloseHandle(thread);
    return result;
}

void reply_on(IPrintAsyncNotifyChannel* channel)
{
    auto owned = ComRef<IPrintAsyncNotifyChannel>::adopt(channel);
    auto reply = ComRef<CPrintOEMAsyncNotifyDataObject>::adopt(
        CPrintOEMAsyncNotifyDataObject::create(rk::common::make_reply()));
    // A reply that cannot be built is not sent.
    if (reply && SUCCEEDED(reply->status()))
        owned->CloseChannel(reply.get());
}

} // namespace rk::notify::client
