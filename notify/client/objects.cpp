// The client's registration callback and reply data object.
#include "client.h"

#include <cstring>

namespace rk::notify::client {

// Takes over the end event and closes it on destruction. status_ is E_FAIL when no event was
// given.
CPrintOEMAsyncNotifyCallback::CPrintOEMAsyncNotifyCallback(HANDLE end_event)
    : end_event_(end_event), status_(end_event != nullptr ? S_OK : E_FAIL)
{
}

CPrintOEMAsyncNotifyCallback::~CPrintOEMAsyncNotifyCallback()
{
    if (end_event_ != nullptr)
        CloseHandle(end_event_);
}

// Passes its own end event, so a NOTIFICATION_RELEASE sets it and ends the wait in
// hold_registration. The channel reference goes on to handle_notification, which either releases
// it or hands it to a message thread.
HRESULT CPrintOEMAsyncNotifyCallback::OnEventNotify(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data)
{
    return handle_notification(channel, data, this, end_event_);
}

// Nothing is answered here. When data is given, it is acquired and released at once so its
// reference count stays balanced, and a failing acquire returns its error.
HRESULT CPrintOEMAsyncNotifyCallback::ChannelClosed(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data)
{
    if (channel == nullptr)
        return E_FAIL;
    if (data == nullptr)
        return S_OK;
    BYTE* buffer = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    HRESULT result = data->AcquireData(&buffer, &size, &type);
    if (FAILED(result))
        return result;
    data->ReleaseData();
    return S_OK;
}

// When an allocation fails, the object is still returned with E_OUTOFMEMORY as its status.
// reply_on checks that status before sending. Otherwise the whole kNotifyMessageSize bytes of
// `message` are copied.
CPrintOEMAsyncNotifyDataObject* CPrintOEMAsyncNotifyDataObject::create(const NOTIFY_MESSAGE& message)
{
    auto* object = rk::platform::create_com_object<CPrintOEMAsyncNotifyDataObject>();
    if (object == nullptr)
        return nullptr;
    try {
        object->buffer_ = std::make_unique<BYTE[]>(rk::common::kNotifyMessageSize);
        object->type_ = std::make_unique<PrintAsyncNotificationType>(rk::common::PrinterStatusNotificationType);
    } catch (const std::bad_alloc&) {
        object->status_ = E_OUTOFMEMORY;
        return object;
    }
    std::memcpy(object->buffer_.get(), &message, rk::common::kNotifyMessageSize);
    object->size_ = static_cast<ULONG>(rk::common::kNotifyMessageSize);
    object->status_ = S_OK;
    return object;
}

// Each successful call adds a reference that ReleaseData later drops. A call with all three
// pointers null is refused and takes no reference.
HRESULT CPrintOEMAsyncNotifyDataObject::AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type)
{
    if (FAILED(status_))
        return status_;
    if (data == nullptr && size == nullptr && type == nullptr)
        return E_INVALIDARG;
    AddRef();
    if (data != nullptr)
        *data = buffer_.get();
    if (size != nullptr)
        *size = size_;
    if (type != nullptr)
        *type = type_.get();
    return S_OK;
}

HRESULT CPrintOEMAsyncNotifyDataObject::ReleaseData()
{
    HRESULT status = status_; // read first: the release may be the last
    Release();
    return status;
}

} // namespace rk::notify::client
