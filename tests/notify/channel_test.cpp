// The platform's notification service: registrations, channels, answers, the ends of a
// conversation, the service's release, and what reaches a registration's socket.
#include "notify_channel.h"
#include "notify_fixture.h"
#include "test_objects.h"

#include <rkplatform/prnasnot.h>
#include <rkplatform/system.h>

#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace rk::test;

// Two notification types: kType for the conversations under test, kOtherType to check that
// listeners of another type are left out.
constexpr GUID kType = {0x0B20806A, 0x328A, 0x4E1C, {0x93, 0x1C, 0x02, 0x50, 0x30, 0x85, 0x74, 0xC7}};
constexpr GUID kOtherType = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

// Text as bytes without a terminator, the form the notifications carry and the recorded bytes are
// compared in.
std::vector<BYTE> bytes_of(std::string_view text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

// A registration of this process, ended with the object.
class Listener {
public:
    // A failed registration is reported through EXPECT_EQ and leaves handle_ null, so the
    // destructor skips the unregister.
    Listener(const std::u16string& printer, GUID type = kType)
        : callback_(rk::platform::create_com_object<RecordingCallback>(true))
    {
        EXPECT_EQ(RegisterForPrintAsyncNotifications(printer.c_str(), &type, kAllUsers, kBiDirectional, callback_,
                                                     &handle_),
                  S_OK);
    }
    // Unregisters first, then drops this object's reference to the callback.
    ~Listener()
    {
        if (handle_ != nullptr)
            UnRegisterForPrintAsyncNotifications(handle_);
        callback_->Release();
    }
    RecordingCallback& heard() { return *callback_; }

private:
    RecordingCallback* callback_;
    HANDLE handle_ = nullptr;
};

// A channel of this process with its recording callback.
class Channel {
public:
    // result_ stays E_FAIL unless the create call returns, and channel_ stays null when creation
    // fails.
    explicit Channel(const std::u16string& printer, GUID type = kType)
        : callback_(rk::platform::create_com_object<RecordingCallback>(false))
    {
        result_ = RouterCreatePrintAsyncNotificationChannel(printer.c_str(), &type, kAllUsers, kBiDirectional,
                                                            callback_, &channel_);
    }
    ~Channel()
    {
        if (channel_ != nullptr)
            channel_->Release();
        callback_->Release();
    }
    HRESULT result() const { return result_; }
    IPrintAsyncNotifyChannel* operator->() const { return channel_; }
    IPrintAsyncNotifyChannel* get() const { return channel_; }
    // Ends the creator's side early; channel_ is nulled so the destructor does not release it a
    // second time.
    void release()
    {
        channel_->Release();
        channel_ = nullptr;
    }
    RecordingCallback& heard() { return *callback_; }

    // Wraps the text in a RawData of the given type and sends it; this object's reference to the
    // data is dropped right after the call.
    HRESULT send(std::string_view text, GUID type = kType)
    {
        auto* data = rk::platform::create_com_object<RawData>(bytes_of(text), type);
        HRESULT result = channel_->SendNotification(data);
        data->Release();
        return result;
    }

private:
    RecordingCallback* callback_;
    IPrintAsyncNotifyChannel* channel_ = nullptr;
    HRESULT result_ = E_FAIL;
};

// Closes a channel with a final notification, the way a listener answers; the data object's
// reference is dropped after the call.
HRESULT close_with(IPrintAsyncNotifyChannel* channel, std::string_view text)
{
    auto* data = rk::platform::create_com_object<RawData>(bytes_of(text), kType);
    HRESULT result = channel->CloseChannel(data);
    data->Release();
    return result;
}

class NotificationService : public rk::test::RootTest {
protected:
    // Both printers use the same driver; "Other" exists so that a listener on another printer can
    // be shown to hear nothing.
    void SetUp() override
    {
        install_printer(u"Card USB", kUsbDriver);
        install_printer(u"Other", kUsbDriver);
    }
};

// Printer names match regardless of case: "CARD usb" hears the notification, while a listener of
// another type or another printer does not.
TEST_F(NotificationService, ReachesEveryRegistrationOfThePrinterAndTypeOnly)
{
    Listener same(u"Card USB");
    Listener other_case(u"CARD usb");
    Listener other_type(u"Card USB", kOtherType);
    Listener other_printer(u"Other");
    Channel channel(u"Card USB");
    ASSERT_EQ(channel.result(), S_OK);
    ASSERT_EQ(channel.send("hello"), S_OK);
    for (Listener* listener : {&same, &other_case}) {
        // Waits for one notification; the size check catches a missing or duplicated one.
        auto heard = listener->heard().wait_for(1);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_FALSE(heard[0].closed);
        // has_channel: the listener was handed a channel on which it can answer.
        EXPECT_TRUE(heard[0].has_channel);
        EXPECT_EQ(heard[0].bytes, bytes_of("hello"));
        EXPECT_EQ(heard[0].type, kType);
    }
    EXPECT_TRUE(other_type.heard().heard().empty());
    EXPECT_TRUE(other_printer.heard().heard().empty());
}

TEST_F(NotificationService, ListenerAnswersAndClosesTheChannel)
{
    Listener listener(u"Card USB");
    Channel channel(u"Card USB");
    ASSERT_EQ(channel.send("request"), S_OK);
    ASSERT_EQ(listener.heard().wait_for(1).size(), 1u);
    // The channel handed to the listener with the first notification, used to answer the creator.
    IPrintAsyncNotifyChannel* answer = listener.heard().channel(0);
    ASSERT_NE(answer, nullptr);

    auto* note = rk::platform::create_com_object<RawData>(bytes_of("note"), kType);
    // A notification sent on the answer channel reaches the creator without closing the channel.
    EXPECT_EQ(answer->SendNotification(note), S_OK);
    note->Release();
    EXPECT_EQ(close_with(answer, "reply"), S_OK);
    // A channel closes once; a second close is refused.
    EXPECT_NE(close_with(answer, "again"), S_OK);

    // The creator hears two events in order: the note, then the close carrying "reply".
    auto heard = channel.heard().wait_for(2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_FALSE(heard[0].closed);
    EXPECT_EQ(heard[0].bytes, bytes_of("note"));
    EXPECT_TRUE(heard[1].closed);
    EXPECT_TRUE(heard[1].has_data);
    EXPECT_EQ(heard[1].bytes, bytes_of("reply"));
    // A closed channel takes nothing more.
    EXPECT_NE(channel.send("late"), S_OK);
}

TEST_F(NotificationService, CreatorHearsTheEndWhenTheListenerGoesUnanswered)
{
    // optional lets the test end the registration partway through.
    std::optional<Listener> listener(std::in_place, u"Card USB");
    Channel channel(u"Card USB");
    ASSERT_EQ(channel.send("request"), S_OK);
    ASSERT_EQ(listener->heard().wait_for(1).size(), 1u);
    listener.reset(); // its registration ends and the channel it kept is let go unanswered
    auto heard = channel.heard().wait_for(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].closed);
    // No data: the channel ended without an answer.
    EXPECT_FALSE(heard[0].has_data);
}

TEST_F(NotificationService, ListenerHearsTheEndWhenTheCreatorGoes)
{
    Listener listener(u"Card USB");
    Channel channel(u"Card USB");
    ASSERT_EQ(channel.send("request"), S_OK);
    ASSERT_EQ(listener.heard().wait_for(1).size(), 1u);
    // The creator gives up its channel; the listener then hears a second event closing the channel
    // it kept, with no data.
    channel.release();
    auto heard = listener.heard().wait_for(2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].closed);
    EXPECT_TRUE(heard[1].has_channel);
    EXPECT_FALSE(heard[1].has_data);
}

// With no registration for the printer the notification waits out a window, after which the
// creator hears the channel close with no data.
TEST_F(NotificationService, NotificationNobodyTakesEndsTheChannelAfterTheWindow)
{
    Channel channel(u"Card USB");
    ASSERT_EQ(channel.send("anyone?"), S_OK);
    auto heard = channel.heard().wait_for(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].closed);
    EXPECT_FALSE(heard[0].has_data);
}

TEST_F(NotificationService, RegistrationThatComesWithinTheWindowGetsTheNotification)
{
    // With a window of real seconds, a registration made right after the send arrives well within
    // it.
    rk::platform::set_time_scale(1.0); // a window of real seconds
    Channel channel(u"Card USB");
    ASSERT_EQ(channel.send("waiting"), S_OK);
    Listener listener(u"Card USB");
    auto heard = listener.heard().wait_for(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].bytes, bytes_of("waiting"));
}

TEST_F(NotificationService, ReleaseTellsEachRegistrationAndEndsIt)
{
    Listener listener(u"Card USB");
    // The count lookup ignores case, so "card usb" finds the registration made as "Card USB".
    ASSERT_EQ(rk::platform::print_notification_registrations(u"card usb"), 1u);
    // Returns how many registrations were told of the release.
    EXPECT_EQ(rk::platform::release_print_notifications(u"Card USB"), 1u);
    auto heard = listener.heard().wait_for(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].closed);
    EXPECT_FALSE(heard[0].has_channel);
    // The release arrives as a notification of type NOTIFICATION_RELEASE with no channel to answer
    // on.
    EXPECT_EQ(heard[0].type, NOTIFICATION_RELEASE);
    // The registration ends only after the release is heard, so the count is polled until it
    // reaches 0.
    EXPECT_TRUE(eventually([] { return rk::platform::print_notification_registrations(u"Card USB") == 0; }));
}

TEST_F(NotificationService, RegistrationObjectListensBetweenRegisterAndUnregister)
{
    auto* callback = rk::platform::create_com_object<RecordingCallback>(true);
    // Creating the registration object does not register it: the count moves from 0 to 1 and back
    // only through Register and Unregister.
    IPrintAsyncNotifyRegistration* registration = nullptr;
    GUID type = kType;
    ASSERT_EQ(RouterRegisterForPrintAsyncNotifications(u"Card USB", &type, kAllUsers, kBiDirectional, callback,
                                                       &registration),
              S_OK);
    EXPECT_EQ(rk::platform::print_notification_registrations(u"Card USB"), 0u);
    EXPECT_EQ(registration->RegisterForNotifications(), S_OK);
    EXPECT_EQ(rk::platform::print_notification_registrations(u"Card USB"), 1u);
    EXPECT_EQ(registration->UnregisterForNotifications(), S_OK);
    EXPECT_EQ(rk::platform::print_notification_registrations(u"Card USB"), 0u);
    registration->Release();
    callback->Release();
}

TEST_F(NotificationService, RefusesBadArguments)
{
    GUID type = kType;
    auto* callback = rk::platform::create_com_object<RecordingCallback>(false);
    // channel starts as a non-null value so that each failing call is seen to write null to it.
    IPrintAsyncNotifyChannel* channel = reinterpret_cast<IPrintAsyncNotifyChannel*>(0x1);
    struct Case {
        const char* name;
        LPCWSTR printer;
        GUID* type;
        IPrintAsyncNotifyCallback* callback;
        HRESULT expected;
    };
    const Case cases[] = {
        {"not installed", u"Nowhere", &type, callback, HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME)},
        {"no name", nullptr, &type, callback, E_INVALIDARG},
        {"empty name", u"", &type, callback, E_INVALIDARG},
        {"no type", u"Card USB", nullptr, callback, E_INVALIDARG},
        {"no callback", u"Card USB", &type, nullptr, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RouterCreatePrintAsyncNotificationChannel(c.printer, c.type, kAllUsers, kBiDirectional, c.callback,
                                                            &channel),
                  c.expected);
        EXPECT_EQ(channel, nullptr);
    }
    // A null out pointer gives E_POINTER, distinct from the E_INVALIDARG of bad inputs.
    EXPECT_EQ(RouterCreatePrintAsyncNotificationChannel(u"Card USB", &type, kAllUsers, kBiDirectional, callback,
                                                        nullptr),
              E_POINTER);
    HANDLE registration = nullptr;
    EXPECT_EQ(RegisterForPrintAsyncNotifications(u"", &type, kAllUsers, kBiDirectional, callback, &registration),
              E_INVALIDARG);
    // A handle that no registration returned is refused with E_HANDLE.
    EXPECT_EQ(UnRegisterForPrintAsyncNotifications(reinterpret_cast<HANDLE>(0x7777)), E_HANDLE);
    callback->Release();
}

TEST_F(NotificationService, PrinterNamesNeverNameAFolderOutsideTheService)
{
    // Names with parent steps, a slash, an absolute path and 400 characters; each must still
    // register exactly once.
    const std::u16string names[] = {u"../../escape", u"a/b", u"..", u"/abs", std::u16string(400, u'n')};
    std::filesystem::path service = rk::platform::run_folder() / "notify";
    for (const std::u16string& name : names) {
        Listener listener(name);
        ASSERT_EQ(rk::platform::print_notification_registrations(name), 1u);
        // Every socket under the system root must sit in a folder directly inside the service's
        // notify folder, or in a folder named wake or desktop; a name that escaped would leave a
        // socket elsewhere.
        for (auto& entry : std::filesystem::recursive_directory_iterator(rk::platform::system_root())) {
            if (!entry.is_socket())
                continue;
            std::filesystem::path parent = entry.path().parent_path();
            if (parent.parent_path() == service)
                continue;
            // The named objects' and the desktop's own sockets.
            EXPECT_TRUE(parent.filename() == "wake" || parent.filename() == "desktop") << entry.path();
        }
    }
}

// Bytes on a registration's socket that are not frames of the service reach no callback, and the
// registration goes on serving.
TEST_F(NotificationService, MalformedFramesAreDroppedWithoutReadingPastThem)
{
    Listener listener(u"Card USB");
    std::filesystem::path folder = rk::platform::notify::printer_folder(u"Card USB", false);
    std::string leaf;
    // The printer folder holds the one registration's socket, whose file name is kept as leaf.
    for (auto& entry : std::filesystem::directory_iterator(folder))
        leaf = entry.path().filename().string();
    ASSERT_FALSE(leaf.empty());

    using rk::platform::notify::FrameKind;
    // Four 32-bit fields written low byte first, then padded with zeros to a 32-byte header.
    auto header = [](uint32_t magic, uint32_t kind, uint32_t flags, uint32_t length) {
        std::vector<std::byte> out;
        for (uint32_t v : {magic, kind, flags, length})
            for (int s = 0; s < 32; s += 8)
                out.push_back(static_cast<std::byte>((v >> s) & 0xFF));
        out.resize(32);
        return out;
    };
    std::vector<std::byte> opened = rk::platform::notify::encode_frame(
        FrameKind::open, kType, rk::platform::notify::encode_open({kAllUsers, kBiDirectional}).data(), 8, true);
    // Puts the valid open of kType before a broken frame, so those cases break a conversation that
    // was already opened.
    auto then = [&](std::vector<std::byte> tail) {
        std::vector<std::byte> all = opened;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
    };
    // Three cases never open a conversation of kType; the four built with then do.
    const Case cases[] = {
        {"not a frame", {std::byte{'G'}, std::byte{'E'}, std::byte{'T'}, std::byte{' '}}},
        {"notify before open", header(0x464E4B52, 2, 1, 0)},
        {"open of another type",
         rk::platform::notify::encode_frame(FrameKind::open, kOtherType,
                                            rk::platform::notify::encode_open({kAllUsers, kBiDirectional}).data(), 8,
                                            true)},
        {"length beyond the limit", then(header(0x464E4B52, 2, 1, 0x7FFFFFFF))},
        {"unknown kind", then(header(0x464E4B52, 99, 0, 0))},
        {"length without data", then(header(0x464E4B52, 2, 0, 16))},
        {"cut short", then(header(0x464E4B52, 2, 1, 6160))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection per case, closed right after sending, so each broken conversation ends
        // on its own.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (folder / leaf).string();
        // sun_path must hold the whole path and its terminator.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        ::close(fd);
    }
    Channel channel(u"Card USB");
    ASSERT_EQ(channel.send("proper"), S_OK);
    // The four conversations opened properly and then broken end as conversations whose other side
    // went away; nothing else reaches the callback but the proper notification.
    auto heard = listener.heard().wait_for(5);
    // Five events: the ends of the four broken conversations and the proper notification.
    ASSERT_EQ(heard.size(), 5u);
    size_t ended = 0;
    for (const Heard& h : heard) {
        if (h.closed) {
            // Ends carry no data, so nothing from the broken frames reaches the callback.
            EXPECT_FALSE(h.has_data);
            ++ended;
        } else {
            EXPECT_EQ(h.bytes, bytes_of("proper"));
        }
    }
    EXPECT_EQ(ended, 4u);
}

} // namespace
