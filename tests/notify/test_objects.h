// Notification objects for the tests: a data object holding any bytes, and a callback that
// records what reaches it (keeping the channels a listener receives, to answer on later).
#pragma once

#include <rkplatform/prnasnot.h>
#include <rkplatform/windows.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace rk::test {

class RawData final
    : public rk::platform::ComObject<RawData, IPrintAsyncNotifyDataObject, IID_IPrintAsyncNotifyDataObject> {
public:
    RawData(std::vector<BYTE> bytes, const GUID& type) : bytes_(std::move(bytes)), type_(type) {}

    template <class Record>
    static RawData* of(const Record& record, const GUID& type)
    {
        std::vector<BYTE> bytes(sizeof record);
        std::memcpy(bytes.data(), &record, sizeof record);
        return rk::platform::create_com_object<RawData>(std::move(bytes), type);
    }

    HRESULT AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) override
    {
        if (data == nullptr || size == nullptr || type == nullptr)
            return E_INVALIDARG;
        *data = bytes_.data();
        *size = static_cast<ULONG>(bytes_.size());
        *type = &type_;
        AddRef();
        return S_OK;
    }
    HRESULT ReleaseData() override
    {
        Release();
        return S_OK;
    }

private:
    std::vector<BYTE> bytes_;
    GUID type_;
};

// What reached a callback, in order.
struct Heard {
    bool closed = false;      // ChannelClosed, else OnEventNotify
    bool has_channel = false;
    bool has_data = false;
    std::vector<BYTE> bytes;
    GUID type{};
};

class RecordingCallback final
    : public rk::platform::ComObject<RecordingCallback, IPrintAsyncNotifyCallback, IID_IPrintAsyncNotifyCallback> {
public:
    // `keeps_channels`: a listener's callback, which owns the channel of each OnEventNotify.
    explicit RecordingCallback(bool keeps_channels) : keeps_channels_(keeps_channels) {}
    ~RecordingCallback()
    {
        for (auto* channel : channels_)
            channel->Release();
    }

    HRESULT OnEventNotify(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) override
    {
        record(false, channel, data, keeps_channels_);
        return S_OK;
    }
    HRESULT ChannelClosed(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) override
    {
        record(true, channel, data, false);
        return S_OK;
    }

    // Waits until `count` calls have come; what came so far.
    std::vector<Heard> wait_for(size_t count, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, bound, [&] { return heard_.size() >= count; });
        return heard_;
    }
    std::vector<Heard> heard()
    {
        std::lock_guard guard(lock_);
        return heard_;
    }
    // The channel of the n-th OnEventNotify that brought one (a listener's, kept).
    IPrintAsyncNotifyChannel* channel(size_t n)
    {
        std::lock_guard guard(lock_);
        return n < channels_.size() ? channels_[n] : nullptr;
    }

private:
    void record(bool closed, IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data, bool keep)
    {
        Heard entry;
        entry.closed = closed;
        entry.has_channel = channel != nullptr;
        if (data != nullptr) {
            BYTE* bytes = nullptr;
            ULONG size = 0;
            PrintAsyncNotificationType* type = nullptr;
            if (SUCCEEDED(data->AcquireData(&bytes, &size, &type))) {
                entry.has_data = true;
                if (bytes != nullptr)
                    entry.bytes.assign(bytes, bytes + size);
                if (type != nullptr)
                    entry.type = *type;
                data->ReleaseData();
            }
        }
        std::lock_guard guard(lock_);
        if (keep && channel != nullptr)
            channels_.push_back(channel);
        heard_.push_back(std::move(entry));
        changed_.notify_all();
    }

    const bool keeps_channels_;
    std::mutex lock_; // guards heard_ and channels_
    std::condition_variable changed_;
    std::vector<Heard> heard_;
    std::vector<IPrintAsyncNotifyChannel*> channels_;
};

} // namespace rk::test
