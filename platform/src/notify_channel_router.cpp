// Channels the router opens on a printer: the creator's side of the conversations with every
// registration of that printer; see notify_channel.h for the wire.
//
// A channel runs one thread that reads what its listeners send, hands a notification nobody has
// taken yet to a registration that appears within the delivery window, and tells the creator's
// callback once when the channel has ended: with the data of the first listener that closed it,
// or with none when every listener went away without closing it, or nobody took the notification.
// Either way nothing can arrive on the channel afterwards.
#include "notify_channel.h"
#include "process_unix.h"
#include "timesrc.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <new>
#include <system_error>
#include <optional>
#include <filesystem>

namespace rk::platform::notify {

namespace {

using Clock = std::chrono::steady_clock;
using unix_io::UniqueFd;

// How often (real time) a channel holding an undelivered notification looks for a registration.
constexpr std::chrono::milliseconds kLookAgain{10};

// A conversation with one registration, as the channel's side holds it.
struct Link {
    explicit Link(UniqueFd socket) : fd(std::move(socket)) {}
    UniqueFd fd;
    std::vector<std::byte> inbox;
    bool gone = false;
};

// What the thread tells the creator's callback, outside the lock.
struct Event {
    bool closing = false;                       // ChannelClosed, else OnEventNotify
    ComRef<IPrintAsyncNotifyDataObject> data;   // null: closed with no data
};

struct ChannelState {
    ChannelState(std::u16string printer, const GUID& type, OpenInfo info, IPrintAsyncNotifyCallback* callback)
        : printer(std::move(printer)), type(type), info(info),
          callback(ComRef<IPrintAsyncNotifyCallback>::retain(callback)), wake(unix_io::make_wake_fd())
    {
    }

    const std::u16string printer;
    const GUID type;
    const OpenInfo info;
    const ComRef<IPrintAsyncNotifyCallback> callback;
    const UniqueFd wake;

    std::mutex lock;                              // guards every field below
    std::vector<std::shared_ptr<Link>> links;     // conversations, live or gone
    std::vector<std::vector<std::byte>> pending;  // notification frames no registration took yet
    std::optional<Clock::time_point> give_up;     // end of the delivery window of `pending`
    bool sent = false;                            // SendNotification was called
    bool over = false;                            // the channel has ended
    bool stopping = false;                        // the channel object is going

    bool any_live_link() const
    {
        for (auto& link : links)
            if (!link->gone)
                return true;
        return false;
    }

    // Connects to every registration of the printer and type now listening. Caller holds lock.
    size_t connect_all()
    {
        std::filesystem::path folder = printer_folder(printer, false);
        UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir)
            return 0;
        const std::string wanted = type_text(type);
        const std::vector<std::byte> open = encode_open(info);
        const std::vector<std::byte> open_frame = encode_frame(FrameKind::open, type, open.data(), open.size(), true);
        size_t connected = 0;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string leaf = it->path().filename().string();
            std::optional<RegistrationLeaf> parsed = parse_leaf(leaf);
            if (!parsed || parsed->type != wanted)
                continue;
            UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!socket)
                continue;
            sockaddr_un address = unix_io::socket_address(dir.get(), leaf);
            if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                // Nobody listens there: the registration's process ended without removing it.
                if (errno == ECONNREFUSED)
                    ::unlinkat(dir.get(), leaf.c_str(), 0);
                continue;
            }
            std::optional<uid_t> peer = unix_io::peer_uid(socket.get());
            if (!peer || !unix_io::peer_trusted(*peer) || (info.filter == kPerUser && *peer != ::geteuid()))
                continue;
            if (!unix_io::send_all(socket.get(), open_frame))
                continue;
            links.push_back(std::make_shared<Link>(std::move(socket)));
            ++connected;
        }
        return connected;
    }

    // Sends a frame to every live conversation. Caller holds lock.
    void send_to_links(const std::vector<std::byte>& frame)
    {
        for (auto& link : links)
            if (!link->gone && !unix_io::send_all(link->fd.get(), frame))
                link->gone = true;
    }

    // Ends every conversation. The sockets close when the last holder lets go (the thread may be
    // polling them right now). Caller holds lock.
    void drop_links()
    {
        for (auto& link : links) {
            link->gone = true;
            ::shutdown(link->fd.get(), SHUT_RDWR);
        }
        links.clear();
        pending.clear();
        give_up.reset();
    }
};

class RouterChannel final : public IPrintAsyncNotifyChannel {
public:
    explicit RouterChannel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

    // A channel released without CloseChannel ends its conversations: the listeners hear that its
    // creator went away. The thread has ended by now (see finish()).
    ~RouterChannel()
    {
        std::lock_guard guard(state_->lock);
        state_->drop_links();
    }

    bool start()
    {
        try {
            thread_ = std::thread([this, state = state_] { run(state); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPrintAsyncNotifyChannel) {
            *object = static_cast<IPrintAsyncNotifyChannel*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&count_)); }

    ULONG Release() override
    {
        LONG count = InterlockedDecrement(&count_);
        if (count == 0)
            finish();
        return static_cast<ULONG>(count);
    }

    HRESULT SendNotification(IPrintAsyncNotifyDataObject* data) override
    {
        if (data == nullptr)
            return E_INVALIDARG;
        std::optional<DataCopy> copy = copy_data(data);
        if (!copy)
            return E_INVALIDARG;
        std::vector<std::byte> frame =
            encode_frame(FrameKind::notify, copy->type, copy->bytes.data(), copy->bytes.size(), true);
        {
            std::lock_guard guard(state_->lock);
            if (state_->over)
                return kConversationOver;
            state_->sent = true;
            if (!state_->pending.empty() || (!state_->any_live_link() && state_->connect_all() == 0)) {
                state_->pending.push_back(std::move(frame));
                if (!state_->give_up)
                    state_->give_up = Clock::now() + real_span(kNotificationDeliveryWindow);
            } else {
                state_->send_to_links(frame);
            }
        }
        unix_io::ring(state_->wake.get());
        return S_OK;
    }

    HRESULT CloseChannel(IPrintAsyncNotifyDataObject* data) override
    {
        std::optional<DataCopy> copy;
        if (data != nullptr) {
            copy = copy_data(data);
            if (!copy)
                return E_INVALIDARG;
        }
        std::vector<std::byte> frame =
            copy ? encode_frame(FrameKind::close, copy->type, copy->bytes.data(), copy->bytes.size(), true)
                 : encode_frame(FrameKind::close, state_->type, nullptr, 0, false);
        {
            std::lock_guard guard(state_->lock);
            if (state_->over)
                return kConversationOver;
            state_->over = true;
            state_->send_to_links(frame);
            state_->drop_links();
        }
        unix_io::ring(state_->wake.get());
        return S_OK;
    }

private:
    // The count has reached zero. The thread is stopped and waited for before anything goes, so
    // once the last Release has returned no call of the creator's callback runs any more and the
    // channel's reference to the callback is gone: the creator may unload the callback's code.
    // A callback may take a reference to the channel lent to it while it runs; then the object
    // stays for that reference. When the last reference goes inside a callback, the thread is left
    // to end by itself.
    void finish()
    {
        if (finishing_.exchange(true))
            return; // another Release, waiting for the thread, finishes
        {
            std::lock_guard guard(state_->lock);
            state_->stopping = true;
        }
        unix_io::ring(state_->wake.get());
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
        if (InterlockedCompareExchange(&count_, 0, 0) != 0) {
            finishing_ = false; // taken up again by a callback
            return;
        }
        destroy_com_object(this);
    }

    void run(const std::shared_ptr<ChannelState>& state)
    {
        for (;;) {
            std::vector<pollfd> fds{{state->wake.get(), POLLIN, 0}};
            std::vector<std::shared_ptr<Link>> polled;
            int timeout = -1;
            {
                std::lock_guard guard(state->lock);
                if (state->stopping)
                    return;
                for (auto& link : state->links) {
                    if (link->gone)
                        continue;
                    fds.push_back({link->fd.get(), POLLIN, 0});
                    polled.push_back(link);
                }
                if (state->give_up)
                    timeout = static_cast<int>(kLookAgain.count());
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return;
            unix_io::drain(state->wake.get());

            std::vector<Event> events;
            {
                std::lock_guard guard(state->lock);
                if (state->stopping)
                    return;
                for (size_t i = 0; i < polled.size(); ++i)
                    if (fds[i + 1].revents != 0 && !state->over)
                        read_link(*state, *polled[i], events);
                look_for_listeners(*state);
                if (!state->over && state->sent && state->pending.empty() && !state->any_live_link()) {
                    state->over = true;
                    events.push_back(Event{true, {}});
                }
                if (state->over)
                    state->drop_links();
            }
            for (Event& event : events) {
                if (!tell(*state, event))
                    return;
            }
        }
    }

    // Reads a conversation's frames. Caller holds the lock.
    void read_link(ChannelState& state, Link& link, std::vector<Event>& events)
    {
        std::byte chunk[8192];
        for (;;) {
            ssize_t got = unix_io::read_some(link.fd.get(), chunk);
            if (got == -1)
                return;
            if (got <= 0) {
                link.gone = true;
                return;
            }
            link.inbox.insert(link.inbox.end(), chunk, chunk + got);
            for (;;) {
                ParseResult parsed = parse_frame(link.inbox);
                if (parsed.status == ParseStatus::incomplete)
                    break;
                if (parsed.status == ParseStatus::malformed ||
                    (parsed.frame.kind != FrameKind::notify && parsed.frame.kind != FrameKind::close)) {
                    link.gone = true;
                    return;
                }
                link.inbox.erase(link.inbox.begin(), link.inbox.begin() + static_cast<ptrdiff_t>(parsed.consumed));
                Frame& frame = parsed.frame;
                ComRef<IPrintAsyncNotifyDataObject> data;
                if (frame.kind == FrameKind::notify || frame.has_data)
                    data = ComRef<IPrintAsyncNotifyDataObject>::adopt(
                        create_com_object<ReceivedData>(std::move(frame.data), frame.type));
                if (frame.kind == FrameKind::close) {
                    // The first listener to close the channel ends it for everyone.
                    state.over = true;
                    events.push_back(Event{true, std::move(data)});
                    return;
                }
                if (data)
                    events.push_back(Event{false, std::move(data)});
            }
        }
    }

    // Hands undelivered notifications to registrations that have appeared, or gives them up at the
    // end of the window. Caller holds the lock.
    void look_for_listeners(ChannelState& state)
    {
        if (state.pending.empty() || state.over)
            return;
        if (state.connect_all() > 0) {
            for (auto& frame : state.pending)
                state.send_to_links(frame);
            state.pending.clear();
            state.give_up.reset();
        } else if (Clock::now() >= *state.give_up) {
            state.pending.clear();
            state.give_up.reset();
        }
    }

    // Calls the creator's callback, lending it the channel; false when the channel is going and
    // the thread must end.
    bool tell(ChannelState& state, Event& event)
    {
        {
            std::lock_guard guard(state.lock);
            if (state.stopping)
                return false;
        }
        if (event.closing)
            state.callback->ChannelClosed(this, event.data.get());
        else
            state.callback->OnEventNotify(this, event.data.get());
        event.data.reset();
        // The callback may have released the last reference, and `this` with it: only the state
        // is looked at now.
        std::lock_guard guard(state.lock);
        return !state.stopping;
    }

    LONG count_ = 1;                      // changed only by interlocked operations
    std::atomic<bool> finishing_{false};  // a Release is ending the object
    std::shared_ptr<ChannelState> state_;
    std::thread thread_; // started by start(), joined (or detached, when it ends the channel itself)
};

} // namespace

} // namespace rk::platform::notify

using namespace rk::platform;
using namespace rk::platform::notify;

RKAPI HRESULT RouterCreatePrintAsyncNotificationChannel(LPCWSTR name, PrintAsyncNotificationType* type,
                                                        PrintAsyncNotifyUserFilter user_filter,
                                                        PrintAsyncNotifyConversationStyle style,
                                                        IPrintAsyncNotifyCallback* callback,
                                                        IPrintAsyncNotifyChannel** channel)
{
    if (channel == nullptr)
        return E_POINTER;
    *channel = nullptr;
    std::u16string_view printer = wide_view(name);
    if (printer.empty() || type == nullptr || callback == nullptr || (user_filter != kPerUser && user_filter != kAllUsers) ||
        (style != kBiDirectional && style != kUniDirectional))
        return E_INVALIDARG;
    if (!printer_installed(printer))
        return HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
    std::shared_ptr<ChannelState> state;
    try {
        state = std::make_shared<ChannelState>(std::u16string(printer), *type, OpenInfo{user_filter, style}, callback);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!state->wake)
        return E_OUTOFMEMORY;
    auto* object = create_com_object<RouterChannel>(std::move(state));
    if (object == nullptr)
        return E_OUTOFMEMORY;
    if (!object->start()) {
        object->Release();
        return E_OUTOFMEMORY;
    }
    *channel = object;
    return S_OK;
}
