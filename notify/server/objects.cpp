// The sender's reply callback and request data object.
#include "server.h"

#include <cstring>
#include <span>

namespace rk::notify::server {

void CPrintOEMAsyncNotifyCallback::signal()
{
    if (HANDLE event = reply_event_.load())
        SetEvent(event);
}

// A reply is a record whose first value is 15; its size and type are not looked at beyond that.
HRESULT CPrintOEMAsyncNotifyCallback::recognise_reply(IPrintAsyncNotifyDataObject* data)
{
    BYTE* buffer = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    HRESULT result = data->AcquireData(&buffer, &size, &type);
    if (FAILED(result))
        return result;
    if (buffer != nullptr && rk::common::is_reply(std::as_bytes(std::span(buffer, size)))) {
        signal();
        result = S_OK;
    }
    data->ReleaseData();
    return result;
}

HRESULT CPrintOEMAsyncNotifyCallback::OnEventNotify(IPrintAsyncNotifyChannel*, IPrintAsyncNotifyDataObject* data)
{
    if (data == nullptr)
        return E_FAIL;
    return recognise_reply(data);
}

HRESULT CPrintOEMAsyncNotifyCallback::ChannelClosed(IPrintAsyncNotifyChannel*, IPrintAsyncNotifyDataObject* data)
{
    HRESULT result = data == nullptr ? S_OK : recognise_reply(data);
    // Nothing arrives on a closed channel, so a call still waiting would wait for ever.
    signal();
    return result;
}

CPrintOEMAsyncNotifyDataObject* CPrintOEMAsyncNotifyDataObject::create(const NOTIFY_MESSAGE& message)
{
    auto* object = rk::platform::create_com_object<CPrintOEMAsyncNotifyDataObject>();
    if (object == nullptr)
        return nullptr;
    try {
        object->buffer_ = std::make_unique<BYTE[]>(rk::common::kNotifyMessageSize);
        object->type_ = std::make_unique<PrintAsyncNotificationType>(rk::common::PrinterStatusNotificationType);
    } catch (const std::bad_alloc&) {
        object->Release();
        return nullptr;
    }
    std::memcpy(object->buffer_.get(), &message, rk::common::kNotifyMessageSize);
    object->size_ = static_cast<ULONG>(rk::common::kNotifyMessageSize);
    object->status_ = S_OK;
    return object;
}

HRESULT CPrintOEMAsyncNotifyDataObject::AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type)
{
    if (FAILED(status_))
        return status_;
    if (data == nullptr || size == nullptr || type == nullptr)
        return E_INVALIDARG;
    *data = buffer_.get();
    *size = size_;
    *type = type_.get();
    AddRef();
    return S_OK;
}

HRESULT CPrintOEMAsyncNotifyDataObject::ReleaseData()
{
    HRESULT status = status_; // read first: the release may be the last
    Release();
    return status;
}

} // namespace rk::notify::server
