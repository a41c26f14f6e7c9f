// The tray client as a process of its own: one client at a time, its registrations, the records
// it refuses, its tray icon, About box and menu, and a sender that goes away.
#include "notify_fixture.h"
#include "test_objects.h"

#include <rkcommon/notify_message.h>
#include <rkplatform/prnasnot.h>
#include <rkplatform/processthreadsapi.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

// Declared here for posix_spawn in SenderThatGoesAwayLeavesTheClientServing, which hands the
// test's own environment to the probe process it starts.
extern char** environ;

namespace {

using namespace rk::test;
using rk::common::make_text_message;

// Printer that most tests install with kUsbDriver before starting the client, so the client's
// watcher has a printer to register for.
constexpr char16_t kPrinter[] = u"Card USB";

// Number of print-notification registrations the platform holds for a printer name; tests poll it
// to learn when the client has registered, or to confirm it has not.
size_t registrations(const std::u16string& printer)
{
    return rk::platform::print_notification_registrations(printer);
}

// Polls until tray_icon_of finds an icon for the process. The assignment inside the lambda keeps
// the last result, so if eventually gives up the returned optional is empty.
std::optional<rk::platform::TrayIcon> wait_for_icon(DWORD process_id)
{
    std::optional<rk::platform::TrayIcon> icon;
    eventually([&] { return (icon = tray_icon_of(process_id)).has_value(); });
    return icon;
}

// The client is up and listens for the close event (its close thread has made it).
bool serving(DWORD process_id)
{
    // An icon alone is not enough: the client must also have created the global close event, which
    // a second client or a KillProcess run relies on.
    if (!tray_icon_of(process_id))
        return false;
    // Opening with EVENT_MODIFY_STATE only checks that the named event exists; the handle is
    // closed at once so the probe holds nothing open between polls.
    HANDLE close = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\RKCLOSEASYNCUI");
    if (close == nullptr)
        return false;
    CloseHandle(close);
    return true;
}

bool client_mutex_exists()
{
    // Checks only whether the named client mutex exists, then closes the handle so the check does
    // not itself hold the mutex open.
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\rkAsynUIClient");
    if (mutex == nullptr)
        return false;
    CloseHandle(mutex);
    return true;
}

// Adds a Sender to NotifyTest for tests that also send messages through the service and answer the
// client's boxes.
class ClientProcess : public NotifyTest {
protected:
    Sender sender_;
};

TEST_F(ClientProcess, SecondClientMakesTheFirstRemoveItsIconAndExit)
{
    install_printer(kPrinter, kUsbDriver);
    Client first = start_client();
    // The test waits for serving, not only for the icon, so the second client starts only once the
    // first is listening for the close event.
    ASSERT_TRUE(eventually([&] { return serving(first.id); }));
    auto first_icon = tray_icon_of(first.id);
    ASSERT_TRUE(first_icon);
    EXPECT_EQ(first_icon->tip, kClientTitle);
    EXPECT_EQ(first_icon->icon_id, 1u);
    EXPECT_EQ(first_icon->callback_message, 0x8000u);
    EXPECT_EQ(first_icon->image_width, 32u);
    EXPECT_EQ(first_icon->image_colours, 256u);

    Client second = start_client();
    // The first client must exit with code 0 and remove its icon, while the second puts up its own
    // icon and the client mutex still exists.
    EXPECT_EQ(wait_for_exit(first), 0u);
    EXPECT_FALSE(tray_icon_of(first.id));
    EXPECT_TRUE(wait_for_icon(second.id));
    EXPECT_TRUE(client_mutex_exists());
}

TEST_F(ClientProcess, KillProcessInAnyCaseStopsTheRunningClientAndStartsNothing)
{
    // The three spellings check that the argument is matched regardless of letter case. Each round
    // starts a fresh client, so every round ends with no icons and no mutex.
    for (const char16_t* argument : {u"KillProcess", u"killprocess", u"KILLPROCESS"}) {
        SCOPED_TRACE(rk::platform::to_utf8(argument));
        Client running = start_client();
        ASSERT_TRUE(eventually([&] { return serving(running.id); }));
        Client killer = start_client(argument);
        // The KillProcess client exits with code 1 and starts no client of its own; the running
        // client exits with 0.
        EXPECT_EQ(wait_for_exit(killer), 1u);
        EXPECT_EQ(wait_for_exit(running), 0u);
        EXPECT_TRUE(rk::platform::tray_icons().empty());
        EXPECT_FALSE(client_mutex_exists());
    }
}

TEST_F(ClientProcess, WatchesPackagePrintersOfAnyLetterCaseOnly)
{
    install_printer(u"Card USB", kUsbDriver);
    // This driver string is in lower case; the client is expected to register this printer as it
    // does for kUsbDriver, while Office, on kOtherDriver, gets no registration.
    install_printer(u"Card Lower", u"verlane r620c card printer usb");
    install_printer(u"Office", kOtherDriver);
    start_client();
    // Both package printers must be registered first, so the absence of a registration for Office
    // is checked only after the client has done its registering.
    ASSERT_TRUE(eventually([] { return registrations(u"Card USB") == 1 && registrations(u"Card Lower") == 1; }));
    EXPECT_EQ(registrations(u"Office"), 0u);
}

TEST_F(ClientProcess, CommandLinePrinterIsRegisteredOnceByTheWatcher)
{
    install_printer(u"Named USB", kUsbDriver);
    install_printer(u"Other USB", kUsbDriver);
    // The printer is named on the command line in the comma-separated form with a server path and
    // a port, and is also installed with the package driver, so the command line and the watcher
    // could both register it.
    start_client(u"\\\\server\\Named USB,winspool,USB001");
    // Using >= 1 lets the wait end even if a duplicate appears, so the exact check that follows
    // can catch a second registration.
    ASSERT_TRUE(eventually([] { return registrations(u"Named USB") >= 1 && registrations(u"Other USB") == 1; }));
    EXPECT_EQ(registrations(u"Named USB"), 1u);

    // A full round trip shows the single registration delivers: the box appears, and pressing OK
    // releases the sender's call within kNoHang.
    std::future<void> call = sender_.send_async(u"Named USB", make_text_message(u"Named USB", u"only once"));
    auto boxes = wait_for_boxes(u"Named USB", 1);
    ASSERT_EQ(boxes.size(), 1u);
    rk::platform::press(boxes[0], IDOK);
    EXPECT_EQ(call.wait_for(kNoHang), std::future_status::ready);
}

TEST_F(ClientProcess, PrinterThatAppearsLaterIsRegisteredByTheWatcher)
{
    Client client = start_client(u"Later USB");
    // Once the icon shows, the client is running, yet nothing can be registered for a printer that
    // is not installed.
    ASSERT_TRUE(wait_for_icon(client.id));
    EXPECT_EQ(registrations(u"Later USB"), 0u);
    // The driver here is kOtherDriver, so the printer is registered only because it was named on
    // the command line.
    install_printer(u"Later USB", kOtherDriver);
    ASSERT_TRUE(eventually([] { return registrations(u"Later USB") == 1; }));

    std::future<void> call = sender_.send_async(u"Later USB", make_text_message(u"Later USB", u"now watched"));
    auto boxes = wait_for_boxes(u"Later USB", 1);
    ASSERT_EQ(boxes.size(), 1u);
    rk::platform::press(boxes[0], IDOK);
    EXPECT_EQ(call.wait_for(kNoHang), std::future_status::ready);
}

TEST_F(ClientProcess, OverlongPrinterArgumentIsNotWatchedButTheClientRuns)
{
    install_printer(kPrinter, kUsbDriver);
    // 300 characters, more than the 259 that the client's log message names.
    std::u16string overlong(300, u'P');
    start_client(overlong);
    // The installed package printer is still registered, which shows the client runs despite the
    // rejected argument.
    ASSERT_TRUE(eventually([] { return registrations(kPrinter) == 1; }));
    // Not even a 259-character prefix of the overlong name is registered, so the client does not
    // truncate the name and watch what is left.
    EXPECT_EQ(registrations(overlong.substr(0, 259)), 0u);
    EXPECT_NE(rk::platform::read_debug_log().find("longer than 259"), std::string::npos);
}

TEST_F(ClientProcess, ServiceReleaseEndsTheRegistration)
{
    install_printer(kPrinter, kUsbDriver);
    Client client = start_client();
    ASSERT_TRUE(eventually([] { return registrations(kPrinter) == 1; }));
    // Releasing returns the number of registrations it ended, here the client's one.
    EXPECT_EQ(rk::platform::release_print_notifications(kPrinter), 1u);
    EXPECT_TRUE(eventually([] { return registrations(kPrinter) == 0; }));
    EXPECT_TRUE(tray_icon_of(client.id)); // the client itself runs on
}

// Records a channel carries to the client that it must refuse without reading past them.
TEST_F(ClientProcess, RefusesShortAndUnterminatedRecordsUnseenAndUnanswered)
{
    install_printer(kPrinter, kUsbDriver);
    start_client();
    ASSERT_TRUE(eventually([] { return registrations(kPrinter) == 1; }));

    // Filling the whole extra field with 'x' leaves it without a terminating zero.
    rk::common::NOTIFY_MESSAGE unterminated = make_text_message(kPrinter, u"text");
    std::fill(std::begin(unterminated.extra), std::end(unterminated.extra), u'x');
    rk::common::NOTIFY_MESSAGE untitled = make_text_message(kPrinter, u"text");
    // The same for title: every character is 'T', so no terminator remains.
    std::fill(std::begin(untitled.title), std::end(untitled.title), u'T');
    // The raw bytes of the full-size record, from which the shorter cases are cut.
    std::vector<BYTE> whole(sizeof unterminated);
    std::memcpy(whole.data(), &unterminated, sizeof unterminated);

    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    };
    std::vector<BYTE> untitled_bytes(sizeof untitled);
    std::memcpy(untitled_bytes.data(), &untitled, sizeof untitled);
    // Cases: one byte less than a full record, only the first 4 bytes, no bytes at all, and
    // full-size records whose extra or title lacks a terminator.
    const Case cases[] = {
        {"one byte short", std::vector<BYTE>(whole.begin(), whole.end() - 1)},
        {"only a reply code", std::vector<BYTE>(whole.begin(), whole.begin() + 4)},
        {"empty", {}},
        {"extra not terminated", whole},
        {"title not terminated", untitled_bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own bidirectional channel for all users to the printer, with a fresh
        // callback to record how the client answers.
        auto* callback = rk::platform::create_com_object<RecordingCallback>(false);
        IPrintAsyncNotifyChannel* channel = nullptr;
        PrintAsyncNotificationType type = rk::common::PrinterStatusNotificationType;
        ASSERT_EQ(RouterCreatePrintAsyncNotificationChannel(kPrinter, &type, kAllUsers, kBiDirectional, callback,
                                                            &channel),
                  S_OK);
        // RawData sends the bytes unchanged, so the client receives records of exactly these
        // lengths.
        auto* data = rk::platform::create_com_object<RawData>(c.bytes, type);
        ASSERT_EQ(channel->SendNotification(data), S_OK);
        // The client lets the conversation go without an answer.
        auto heard = callback->wait_for(1);
        // Exactly one event is expected: the channel closed without data, meaning the client ended
        // the conversation without replying.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_TRUE(heard[0].closed);
        EXPECT_FALSE(heard[0].has_data);
        data->Release();
        channel->Release();
        callback->Release();
    }
    // None of the refused records produced a message box.
    EXPECT_TRUE(rk::platform::scripted_boxes().empty());

    // And it still serves a proper message.
    std::future<void> call = sender_.send_async(kPrinter, make_text_message(kPrinter, u"proper"));
    auto boxes = wait_for_boxes(kPrinter, 1);
    ASSERT_EQ(boxes.size(), 1u);
    rk::platform::press(boxes[0], IDOK);
    EXPECT_EQ(call.wait_for(kNoHang), std::future_status::ready);
}

TEST_F(ClientProcess, SenderThatGoesAwayLeavesTheClientServing)
{
    install_printer(kPrinter, kUsbDriver);
    Client client = start_client();
    ASSERT_TRUE(eventually([] { return registrations(kPrinter) == 1; }));

    // A sender in a process of its own, killed while its message is on screen.
    std::string probe = built_program("notify_sender_probe").string();
    // The printer name goes to the probe as a UTF-8 argument; argv ends with nullptr as
    // posix_spawn requires.
    std::string printer = rk::platform::to_utf8(kPrinter);
    char* args[] = {probe.data(), printer.data(), nullptr};
    pid_t sender_pid = 0;
    // posix_spawn returns 0 on success; the probe sends one message and then blocks waiting for
    // the reply.
    ASSERT_EQ(posix_spawn(&sender_pid, probe.c_str(), nullptr, nullptr, args, environ), 0);
    // The box appearing shows the probe's message reached the client before the probe is killed.
    auto boxes = wait_for_boxes(kPrinter, 1);
    ASSERT_EQ(boxes.size(), 1u);
    ::kill(sender_pid, SIGKILL);
    ::waitpid(sender_pid, nullptr, 0);

    // The box is answered as usual; the reply goes nowhere and the client goes on.
    EXPECT_TRUE(rk::platform::press(boxes[0], IDOK));
    // The answered box must close even though its sender is gone.
    EXPECT_TRUE(eventually([] { return boxes_captioned(kPrinter).empty(); }));
    std::future<void> call = sender_.send_async(kPrinter, make_text_message(kPrinter, u"after"));
    auto next = wait_for_boxes(kPrinter, 1);
    ASSERT_EQ(next.size(), 1u);
    // The text "after" shows this is the new message's box and not the earlier one.
    EXPECT_EQ(next[0].text, u"after");
    rk::platform::press(next[0], IDOK);
    EXPECT_EQ(call.wait_for(kNoHang), std::future_status::ready);
    EXPECT_TRUE(tray_icon_of(client.id));
}

TEST_F(ClientProcess, DoubleClickOpensAboutAndNothingElseOpensWhileItIs)
{
    Client client = start_client();
    auto icon = wait_for_icon(client.id);
    ASSERT_TRUE(icon);
    // A double click on the icon opens the About box, owned by the client's window.
    ASSERT_TRUE(rk::platform::send_tray_event(*icon, WM_LBUTTONDBLCLK));
    auto about = wait_for_boxes(kClientTitle, 1);
    ASSERT_EQ(about.size(), 1u);
    EXPECT_EQ(about[0].flags, 0x51040u);
    // rfind with position 0 is a starts-with check on the About text.
    EXPECT_EQ(about[0].text.rfind(u"Verlane Pellora Class Printers \n", 0), 0u);
    EXPECT_TRUE(about[0].text.ends_with(u" \n\n"));
    EXPECT_EQ(about[0].owner_title, kClientTitle);

    // Handled in order by the About box's wait: neither a menu nor a second box opens.
    ASSERT_TRUE(rk::platform::send_tray_event(*icon, WM_RBUTTONUP));
    ASSERT_TRUE(rk::platform::send_tray_event(*icon, WM_LBUTTONDBLCLK));
    ASSERT_TRUE(rk::platform::press(about[0], IDOK));
    // The wait ends either when the About box closes or as soon as a menu appears, so a menu that
    // opens by mistake is seen by the checks that follow.
    ASSERT_TRUE(eventually([] {
        return boxes_captioned(kClientTitle).empty() || !rk::platform::scripted_menus().empty();
    }));
    EXPECT_TRUE(rk::platform::scripted_menus().empty());
    EXPECT_TRUE(boxes_captioned(kClientTitle).empty());
}

TEST_F(ClientProcess, RightClickMenuOffersAboutAndExitAndExitEndsTheClient)
{
    Client client = start_client();
    auto icon = wait_for_icon(client.id);
    ASSERT_TRUE(icon);
    // A mouse move comes before the right-button release, as a real click would send.
    ASSERT_TRUE(rk::platform::send_tray_event(*icon, WM_MOUSEMOVE));
    ASSERT_TRUE(rk::platform::send_tray_event(*icon, WM_RBUTTONUP));
    std::vector<rk::platform::ScriptedMenu> menus;
    ASSERT_TRUE(eventually([&] { return (menus = rk::platform::scripted_menus()).size() == 1; }));
    ASSERT_EQ(menus[0].items.size(), 2u);
    EXPECT_EQ(menus[0].items[0].id, 2000u);
    EXPECT_EQ(menus[0].items[0].text, u"About...");
    EXPECT_TRUE(menus[0].items[0].is_default);
    EXPECT_EQ(menus[0].items[1].id, 2001u);
    EXPECT_EQ(menus[0].items[1].text, u"Exit");
    // A command id that is not in the menu is refused and leaves the menu open, so Exit can still
    // be chosen.
    EXPECT_FALSE(rk::platform::choose(menus[0], 1234));
    ASSERT_TRUE(rk::platform::choose(menus[0], 2001));
    // Choosing Exit ends the client with code 0, and its icon and the client mutex go with it.
    EXPECT_EQ(wait_for_exit(client), 0u);
    EXPECT_FALSE(tray_icon_of(client.id));
    EXPECT_FALSE(client_mutex_exists());
}

} // namespace
