// Registrations of the notification service: a listener per registration, its thread, and the
// channel objects through which a listener answers; see notify_channel.h for the wire.
//
// Each listener runs one thread that accepts conversations and reads their frames, and calls the
// registration's callback from there. The channel object a callback receives shares the
// conversation's socket, so a listener can answer long after the notification came, even after
// its registration ended.
#include "handles.h"
#include "notify_channel.h"
#include "process_unix.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <system_error>
#include <optional>
#include <filesystem>

namespace rk::platform::notify {

namespace {

using unix_io::UniqueFd;

// A conversation as the listener's side holds it.
struct Conversation {
    // Holds one accepted conversation; the listener's thread and every ConversationChannel built
    // on it share it through a shared_ptr, so it lives as long as the longest of them and can
    // outlast the registration.
    explicit Conversation(UniqueFd socket, PrintAsyncNotificationType type) : fd(std::move(socket)), type(type) {}

    UniqueFd fd;
    const GUID type;                // the registration's type
    std::mutex write_lock;          // one frame at a time on the socket
    // Flipped with exchange(true) on every closing path, so only the first path to get there sends
    // a close frame, calls shutdown or tells the callback.
    std::atomic<bool> over{false};  // closed by either side, or the other side went away
    // Counts live ConversationChannel objects; the destructor of the one that brings it back to
    // zero ends the conversation if nothing else has.
    std::atomic<int> holders{0};    // channel objects of this side that hold the conversation
    // Touched only by the listener's thread:
    bool opened = false;
    // Replaced by the open frame's contents once the conversation is opened; until then the
    // defaults of all users and bi-directional apply.
    OpenInfo info{kAllUsers, kBiDirectional};
    // Bytes read but not yet parsed into a whole frame; a frame split across two reads waits here
    // for its tail.
    std::vector<std::byte> inbox;

    // Encodes one frame and writes it whole; it maps a failed write to kConversationOver and a
    // data object that cannot be copied to E_INVALIDARG.
    HRESULT send(FrameKind kind, IPrintAsyncNotifyDataObject* data)
    {
        std::optional<DataCopy> copy;
        if (data != nullptr) {
            copy = copy_data(data);
            if (!copy)
                return E_INVALIDARG;
        }
        // With data, the frame carries the data's own type and has_data set; without it, it
        // carries the registration's type and no payload, as a bare close does.
        std::vector<std::byte> frame = copy ? encode_frame(kind, copy->type, copy->bytes.data(), copy->bytes.size(), true)
                                            : encode_frame(kind, type, nullptr, 0, false);
        // Taken only around the write, so frames sent from different threads never interleave
        // their bytes on the socket.
        std::lock_guard guard(write_lock);
        return unix_io::send_all(fd.get(), frame) ? S_OK : kConversationOver;
    }
};

// The channel a listener's callback answers on.
class ConversationChannel final
    : public rk::platform::ComObject<ConversationChannel, IPrintAsyncNotifyChannel, IID_IPrintAsyncNotifyChannel> {
public:
    explicit ConversationChannel(std::shared_ptr<Conversation> conversation) : conversation_(std::move(conversation))
    {
        ++conversation_->holders;
    }

    // The last channel object of this side let go without closing: the conversation ends, and
    // the other side hears that this one went away.
    ~ConversationChannel()
    {
        // Example: a callback given two channels releases one (holders 1, nothing happens), then
        // the other (holders 0); the conversation is shut both ways, and because over is now true,
        // the listener's went_away on the next read does not call ChannelClosed.
        if (--conversation_->holders == 0 && !conversation_->over.exchange(true))
            ::shutdown(conversation_->fd.get(), SHUT_RDWR);
    }

    HRESULT SendNotification(IPrintAsyncNotifyDataObject* data) override
    {
        if (data == nullptr)
            return E_INVALIDARG;
        if (conversation_->over)
            return kConversationOver;
        // A conversation opened as uni-directional lets this side receive but not send.
        if (conversation_->info.style == kUniDirectional)
            return E_ACCESSDENIED;
        HRESULT result = conversation_->send(FrameKind::notify, data);
        // A failed write means the other side is gone, so later calls fail at once through the
        // over check.
        if (result == kConversationOver)
            conversation_->over = true;
        return result;
    }

    HRESULT CloseChannel(IPrintAsyncNotifyDataObject* data) override
    {
        // Only the first close of either side goes through; a second CloseChannel, or one after
        // the other side closed, returns kConversationOver without sending.
        if (conversation_->over.exchange(true))
            return kConversationOver;
        HRESULT result = conversation_->send(FrameKind::close, data);
        ::shutdown(conversation_->fd.get(), SHUT_WR);
        return result;
    }

private:
    std::shared_ptr<Conversation> conversation_;
};

unsigned next_serial()
{
    static std::atomic<unsigned> serial{0}; // process-wide counter; atomic, needs no other lock
    // Makes each leaf name unique among registrations of the same type in one process; e.g. pid
    // 4321 registering twice gets leaves ending in -4321-0 and -4321-1.
    return serial.fetch_add(1);
}

// One registration's listening socket and thread.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(std::u16string printer, const GUID& type, PrintAsyncNotifyUserFilter filter,
             ComRef<IPrintAsyncNotifyCallback> callback)
        : printer_(std::move(printer)), type_(type), filter_(filter), callback_(std::move(callback))
    {
    }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Opens the printer folder, binds and publishes the socket, then starts the thread; on any
    // failure nothing stays published.
    HRESULT start()
    {
        std::filesystem::path folder = printer_folder(printer_, true);
        dir_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        listen_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        wake_ = unix_io::make_wake_fd();
        if (!dir_ || !listen_ || !wake_)
            return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
        // Bound under a hidden name and renamed into place once listening, so a channel never
        // finds a socket that refuses it and takes it for one left by a dead process.
        std::string leaf = type_text(type_) + "-" + std::to_string(::getpid()) + "-" + std::to_string(next_serial());
        // The dot-prefixed name is removed first, so a stale file from an earlier attempt does not
        // make bind fail.
        std::string hidden = "." + leaf;
        ::unlinkat(dir_.get(), hidden.c_str(), 0);
        sockaddr_un address = unix_io::socket_address(dir_.get(), hidden);
        if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_.get(), 64) != 0 ||
            ::renameat(dir_.get(), hidden.c_str(), dir_.get(), leaf.c_str()) != 0) {
            ::unlinkat(dir_.get(), hidden.c_str(), 0);
            // Failure at bind, listen or rename maps to ERROR_ACCESS_DENIED, and the hidden name
            // is removed so nothing half-made is left in the folder.
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        }
        leaf_ = leaf;
        try {
            // The thread holds its own shared_ptr to the listener, so the listener lives until run
            // returns, even after its handle drops it.
            thread_ = std::thread([self = shared_from_this()] { self->run(); });
        } catch (const std::system_error&) {
            // Without a thread nobody would serve the socket, so it is unpublished and closed
            // before failing.
            stop_listening();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // Ends the registration: the thread ends (at once when called from it, from a callback) and
    // conversations that no channel object holds are dropped.
    void stop()
    {
        {
            // The flag makes stop idempotent: the handle's destructor and UnRegister can both call
            // it, and only the first rings and joins.
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
            stopping_ = true;
        }
        // Wakes the thread out of its poll, which otherwise waits with no timeout.
        unix_io::ring(wake_.get());
        if (!thread_.joinable())
            return;
        // A callback that ends its own registration runs on this thread and cannot join it; the
        // thread is detached and leaves its loop at the next stopping() check after the callback
        // returns.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

private:
    bool stopping()
    {
        std::lock_guard guard(lock_);
        return stopping_;
    }

    // Unlinks the published name before closing the socket, so new channels stop finding it;
    // listen_ turns empty, and run then stops polling it.
    void stop_listening()
    {
        if (!leaf_.empty())
            ::unlinkat(dir_.get(), leaf_.c_str(), 0);
        leaf_.clear();
        listen_.reset();
    }

    // Each round polls the wake fd, the listening socket while it exists, and every conversation,
    // in that order; first marks where the conversations begin.
    void run()
    {
        std::vector<std::shared_ptr<Conversation>> conversations;
        while (!stopping()) {
            std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}};
            if (listen_)
                fds.push_back({listen_.get(), POLLIN, 0});
            size_t first = fds.size();
            for (auto& conversation : conversations)
                fds.push_back({conversation->fd.get(), POLLIN, 0});
            // EINTR leaves revents unset, so the round just loops; any other poll error ends the
            // thread.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[0].revents != 0)
                unix_io::drain(wake_.get());
            // Checked again after the wait, so a ring from stop() ends the loop before any
            // conversation is served.
            if (stopping())
                break;
            std::vector<std::shared_ptr<Conversation>> kept;
            for (size_t i = 0; i < conversations.size(); ++i) {
                // Conversations with no event are kept untouched; the others are kept only if
                // serve reports them alive.
                bool alive = fds[first + i].revents == 0 || serve(conversations[i]);
                if (alive)
                    kept.push_back(conversations[i]);
            }
            conversations = std::move(kept);
            // first is 2 only when the listening socket was polled; the accept comes after the
            // rebuild because fds indexes match the old list.
            if (first == 2 && fds[1].revents != 0)
                accept_one(conversations);
        }
        stop_listening();
    }

    void accept_one(std::vector<std::shared_ptr<Conversation>>& conversations)
    {
        // A failed accept is ignored; the listening socket stays polled.
        UniqueFd socket(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket)
            return;
        std::optional<uid_t> peer = unix_io::peer_uid(socket.get());
        // Callers whose uid cannot be read or is not trusted are dropped by closing the socket, as
        // are other users on a per-user registration.
        if (!peer || !unix_io::peer_trusted(*peer) || (filter_ == kPerUser && *peer != ::geteuid()))
            return;
        // The new conversation joins the poll set on the next round and must open before anything
        // else is accepted from it.
        conversations.push_back(std::make_shared<Conversation>(std::move(socket), type_));
    }

    // Reads what the conversation has sent; false once it has ended.
    bool serve(const std::shared_ptr<Conversation>& conversation)
    {
        std::byte chunk[8192];
        for (;;) {
            // A result of -1 keeps the conversation, waiting for the next poll; 0 or any other
            // negative value ends it as gone away.
            ssize_t got = unix_io::read_some(conversation->fd.get(), chunk);
            if (got == -1)
                return true;
            if (got <= 0) {
                went_away(conversation);
                return false;
            }
            conversation->inbox.insert(conversation->inbox.end(), chunk, chunk + got);
            for (;;) {
                // Several frames may arrive in one chunk, so parsing repeats until only an
                // incomplete tail is left in the inbox.
                ParseResult parsed = parse_frame(conversation->inbox);
                if (parsed.status == ParseStatus::incomplete)
                    break;
                if (parsed.status == ParseStatus::malformed) {
                    went_away(conversation);
                    return false;
                }
                // Consumed bytes are removed before handling, so a handler that returns false
                // leaves no partial state behind.
                conversation->inbox.erase(conversation->inbox.begin(),
                                          conversation->inbox.begin() + static_cast<ptrdiff_t>(parsed.consumed));
                if (!handle(conversation, parsed.frame))
                    return false;
            }
        }
    }

    // Acts on one frame; false when the conversation is over.
    bool handle(const std::shared_ptr<Conversation>& conversation, Frame& frame)
    {
        // Before the open, only a release from the service or an open of this registration's type
        // is accepted; anything else drops the conversation without telling the callback, since it
        // never opened.
        if (!conversation->opened) {
            if (frame.kind == FrameKind::release && frame.type == NOTIFICATION_RELEASE) {
                released();
                return false;
            }
            std::optional<OpenInfo> info = frame.kind == FrameKind::open && frame.type == type_
                                               ? parse_open(frame.data)
                                               : std::nullopt;
            // peer_uid returns an optional, and an empty one compares unequal to geteuid(), so a
            // per-user open is refused when the uid cannot be read.
            if (!info || (info->filter == kPerUser && unix_io::peer_uid(conversation->fd.get()) != ::geteuid()))
                return false;
            conversation->opened = true;
            conversation->info = *info;
            return true;
        }
        if (frame.kind == FrameKind::notify) {
            // Each notification gets its own channel object, which adds to holders; the callback
            // may keep it and answer later.
            auto* data = create_com_object<ReceivedData>(std::move(frame.data), frame.type);
            auto* channel = create_com_object<ConversationChannel>(conversation);
            if (data != nullptr && channel != nullptr)
                callback_->OnEventNotify(channel, data); // the callee owns `channel` now
            else if (channel != nullptr)
                channel->Release();
            // The callback is given the data without it passing to the callee, so this reference
            // is released here whether or not the call happened.
            if (data != nullptr)
                data->Release();
            return true;
        }
        if (frame.kind == FrameKind::close) {
            // If this side closed first, over is already set and the callback is not told a second
            // time; the conversation is dropped either way.
            if (!conversation->over.exchange(true)) {
                ComRef<IPrintAsyncNotifyDataObject> data;
                if (frame.has_data)
                    data = ComRef<IPrintAsyncNotifyDataObject>::adopt(
                        create_com_object<ReceivedData>(std::move(frame.data), frame.type));
                closed(conversation, data.get());
            }
            return false;
        }
        // Any other frame kind after the open is treated as the other side going away.
        went_away(conversation);
        return false;
    }

    // The other side went without closing the conversation.
    void went_away(const std::shared_ptr<Conversation>& conversation)
    {
        // Unopened conversations were never announced, so their end is silent; the exchange keeps
        // ChannelClosed to one call per conversation.
        if (conversation->opened && !conversation->over.exchange(true))
            closed(conversation, nullptr);
    }

    void closed(const std::shared_ptr<Conversation>& conversation, IPrintAsyncNotifyDataObject* data)
    {
        // A fresh channel for the notice; because over is already set, its destructor does not
        // shut the socket again when the adopted reference is released.
        auto channel = ComRef<IPrintAsyncNotifyChannel>::adopt(create_com_object<ConversationChannel>(conversation));
        if (channel)
            callback_->ChannelClosed(channel.get(), data);
    }

    // The service lets go of the registration: no more conversations reach it, and its callback
    // hears NOTIFICATION_RELEASE.
    void released()
    {
        // Unpublishes the socket and stops accepting; conversations already open stay served.
        stop_listening();
        auto data = ComRef<IPrintAsyncNotifyDataObject>::adopt(
            create_com_object<ReceivedData>(std::vector<std::byte>{}, NOTIFICATION_RELEASE));
        // The release notice comes through OnEventNotify with a null channel and empty data of
        // type NOTIFICATION_RELEASE.
        if (data)
            callback_->OnEventNotify(nullptr, data.get());
    }

    const std::u16string printer_;
    const GUID type_;
    const PrintAsyncNotifyUserFilter filter_;
    ComRef<IPrintAsyncNotifyCallback> callback_;
    UniqueFd dir_;
    // Closed by stop_listening, either from start() before the thread exists or on the thread
    // itself afterwards.
    UniqueFd listen_;     // used by the thread once it runs
    UniqueFd wake_;
    std::string leaf_;    // the socket's file name while listening
    std::thread thread_;  // started by start(), joined or detached by stop()
    std::mutex lock_;     // guards stopping_
    bool stopping_ = false;
};

struct RegistrationRequest {
    std::u16string printer;
    GUID type;
    PrintAsyncNotifyUserFilter filter;
    // Borrowed, not retained; whoever keeps the request must keep the callback alive, as
    // make_listener and RouterRegistration do.
    IPrintAsyncNotifyCallback* callback;
};

// Checks the arguments both registration calls share.
HRESULT check_request(LPCWSTR name, PrintAsyncNotificationType* type, PrintAsyncNotifyUserFilter filter,
                      PrintAsyncNotifyConversationStyle style, IPrintAsyncNotifyCallback* callback,
                      RegistrationRequest& request)
{
    std::u16string_view printer = wide_view(name);
    // Rejects an empty printer name, null type or callback, and any filter or style outside the
    // two known values.
    if (printer.empty() || type == nullptr || callback == nullptr || (filter != kPerUser && filter != kAllUsers) ||
        (style != kBiDirectional && style != kUniDirectional))
        return E_INVALIDARG;
    request = RegistrationRequest{std::u16string(printer), *type, filter, callback};
    return S_OK;
}

std::shared_ptr<Listener> make_listener(const RegistrationRequest& request)
{
    // The listener retains the callback for its own lifetime, independent of the caller's
    // reference.
    return std::make_shared<Listener>(request.printer, request.type, request.filter,
                                      ComRef<IPrintAsyncNotifyCallback>::retain(request.callback));
}

// The handle of RegisterForPrintAsyncNotifications.
class RegistrationHandle final : public KernelObject {
public:
    explicit RegistrationHandle(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
    // Closing the handle by any path stops the registration, though the listener itself lives on
    // until its thread has returned.
    ~RegistrationHandle() override { listener_->stop(); }
    void stop() { listener_->stop(); }

private:
    std::shared_ptr<Listener> listener_;
};

// The object of RouterRegisterForPrintAsyncNotifications.
class RouterRegistration final
    : public rk::platform::ComObject<RouterRegistration, IPrintAsyncNotifyRegistration, IID_IPrintAsyncNotifyRegistration> {
public:
    explicit RouterRegistration(RegistrationRequest request)
        : request_(std::move(request)), callback_(ComRef<IPrintAsyncNotifyCallback>::retain(request_.callback))
    {
    }

    ~RouterRegistration()
    {
        if (listener_)
            listener_->stop();
    }

    // Registering twice is not an error: S_FALSE says a listener already runs, and a failed start
    // leaves none, so a retry is allowed.
    HRESULT RegisterForNotifications() override
    {
        std::lock_guard guard(lock_);
        if (listener_)
            return S_FALSE;
        auto listener = make_listener(request_);
        HRESULT result = listener->start();
        if (SUCCEEDED(result))
            listener_ = std::move(listener);
        return result;
    }

    HRESULT UnregisterForNotifications() override
    {
        std::shared_ptr<Listener> listener;
        {
            std::lock_guard guard(lock_);
            // The listener is moved out under the lock and stopped after it is released, so a join
            // never waits while holding lock_.
            listener = std::move(listener_);
        }
        if (!listener)
            return S_FALSE;
        listener->stop();
        return S_OK;
    }

private:
    RegistrationRequest request_;
    // request_ holds the callback as a raw pointer; this reference keeps it alive for the object's
    // lifetime.
    ComRef<IPrintAsyncNotifyCallback> callback_; // keeps request_.callback alive
    std::mutex lock_;                             // guards listener_
    std::shared_ptr<Listener> listener_;
};

// Every registration socket of `printer` whose process still runs; sockets of ended processes
// are removed on the way.
std::vector<std::string> live_leaves(std::u16string_view printer, int& dir_fd_out, UniqueFd& dir)
{
    std::vector<std::string> leaves;
    std::filesystem::path folder = printer_folder(printer, false);
    dir = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The caller holds dir, so the fd handed back stays open while it connects to the returned
    // leaves relative to it.
    dir_fd_out = dir.get();
    if (!dir)
        return leaves;
    std::error_code ec;
    // The error_code form stops quietly on a read error and returns the leaves found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        std::optional<RegistrationLeaf> parsed = parse_leaf(leaf);
        if (!parsed)
            continue;
        // A leaf whose owning process has ended cannot be served, so it is unlinked instead of
        // listed.
        if (!unix_io::process_alive(parsed->pid)) {
            ::unlinkat(dir.get(), leaf.c_str(), 0);
            continue;
        }
        leaves.push_back(leaf);
    }
    return leaves;
}

// Returns how many registrations received the release frame; unreachable or untrusted listeners
// are not counted.
size_t release_print_notifications_in(std::u16string_view printer)
{
    int dir_fd = -1;
    UniqueFd dir;
    size_t told = 0;
    std::vector<std::byte> frame = encode_frame(FrameKind::release, NOTIFICATION_RELEASE, nullptr, 0, false);
    for (const std::string& leaf : live_leaves(printer, dir_fd, dir)) {
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = unix_io::socket_address(dir_fd, leaf);
        // A listener that refuses the connection is skipped, and its file is left for the next
        // pass to judge.
        if (!socket || ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            continue;
        std::optional<uid_t> peer = unix_io::peer_uid(socket.get());
        // The listener's uid is checked before the frame is sent, so a release only goes to a
        // socket owned by a trusted uid.
        if (peer && unix_io::peer_trusted(*peer) && unix_io::send_all(socket.get(), frame))
            ++told;
    }
    return told;
}

} // namespace

} // namespace rk::platform::notify

namespace rk::platform {

size_t release_print_notifications(std::u16string_view printer)
{
    return notify::release_print_notifications_in(printer);
}

size_t print_notification_registrations(std::u16string_view printer)
{
    int dir_fd = -1;
    unix_io::UniqueFd dir;
    // Counting also removes the leaves of ended processes along the way.
    return notify::live_leaves(printer, dir_fd, dir).size();
}

} // namespace rk::platform

using namespace rk::platform;
using namespace rk::platform::notify;

RKAPI HRESULT RegisterForPrintAsyncNotifications(LPCWSTR name, PrintAsyncNotificationType* type,
                                                 PrintAsyncNotifyUserFilter user_filter,
                                                 PrintAsyncNotifyConversationStyle style,
                                                 IPrintAsyncNotifyCallback* callback, HANDLE* registration)
{
    if (registration == nullptr)
        return E_POINTER;
    *registration = nullptr;
    // On every failure *registration stays null, since it is cleared before the checks.
    RegistrationRequest request;
    HRESULT result = check_request(name, type, user_filter, style, callback, request);
    if (FAILED(result))
        return result;
    auto listener = make_listener(request);
    // The socket is published before the handle exists, so a failed start leaves no handle to
    // close.
    result = listener->start();
    if (FAILED(result))
        return result;
    *registration = register_object(std::make_shared<RegistrationHandle>(std::move(listener)));
    return S_OK;
}

RKAPI HRESULT UnRegisterForPrintAsyncNotifications(HANDLE registration)
{
    auto handle = lookup_as<RegistrationHandle>(registration);
    if (!handle)
        return E_HANDLE;
    // Stopping comes before closing the handle, so the registration has ended when this returns,
    // even if other references keep the handle object alive.
    handle->stop();
    close_object(registration);
    return S_OK;
}

RKAPI HRESULT RouterRegisterForPrintAsyncNotifications(LPCWSTR name, PrintAsyncNotificationType* type,
                                                       PrintAsyncNotifyUserFilter user_filter,
                                                       PrintAsyncNotifyConversationStyle style,
                                                       IPrintAsyncNotifyCallback* callback,
                                                       IPrintAsyncNotifyRegistration** registration)
{
    if (registration == nullptr)
        return E_POINTER;
    *registration = nullptr;
    RegistrationRequest request;
    HRESULT result = check_request(name, type, user_filter, style, callback, request);
    if (FAILED(result))
        return result;
    // Nothing listens yet; the caller must call RegisterForNotifications on the returned object,
    // which holds the one reference it owns.
    auto* object = create_com_object<RouterRegistration>(std::move(request));
    if (object == nullptr)
        return E_OUTOFMEMORY;
    *registration = object;
    return S_OK;
}
