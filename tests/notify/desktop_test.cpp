// The desktop model in one process: message boxes answered by the script or closed by caption,
// windows and their message queues across threads, popup menus and notification-area icons.
#include "notify_fixture.h"

#include <rkplatform/desktop.h>
#include <rkplatform/shellapi.h>
#include <rkplatform/winuser.h>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace {

using namespace rk::test;

class Desktop : public rk::test::RootTest {
protected:
    // With the scripted presenter, boxes appear in scripted_boxes and are answered with press
    // instead of being shown.
    void SetUp() override { rk::platform::set_message_box_presenter(rk::platform::Presenter::scripted); }
};

std::future<int> show_async(std::u16string caption, std::u16string text, UINT flags, HWND owner = nullptr)
{
    // MessageBoxW blocks until the box is answered, so it runs on its own thread; the strings are
    // captured by value so they outlive the caller's arguments.
    return std::async(std::launch::async, [=] { return MessageBoxW(owner, text.c_str(), caption.c_str(), flags); });
}

TEST_F(Desktop, ScriptAnswersABoxWithOneOfItsButtons)
{
    struct Case {
        UINT flags;
        int pressed;
        int refused; // a button the box does not have
    };
    // Each row gives a button set, a button to press that the box has, and one it lacks, which
    // press must refuse.
    const Case cases[] = {
        {MB_OK | MB_ICONWARNING, IDOK, IDCANCEL},
        {MB_OKCANCEL, IDCANCEL, IDYES},
        {MB_YESNO, IDNO, IDOK},
        {MB_YESNOCANCEL, IDYES, IDRETRY},
        {MB_ABORTRETRYIGNORE, IDIGNORE, IDOK},
        {MB_RETRYCANCEL, IDRETRY, IDNO},
        {MB_CANCELTRYCONTINUE, IDCONTINUE, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The non-ASCII caption and the text with a newline and a trailing backslash check that
        // both reach the box unchanged.
        auto answer = show_async(u"Caption \u00e9", u"line one\nline two\\", c.flags | MB_SYSTEMMODAL);
        auto boxes = wait_for_boxes(u"Caption \u00e9", 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"line one\nline two\\");
        EXPECT_EQ(boxes[0].flags, c.flags | MB_SYSTEMMODAL);
        EXPECT_EQ(boxes[0].owner, 0u);
        // Pressing a missing button fails and leaves the box open, so the real button can still be
        // pressed.
        EXPECT_FALSE(rk::platform::press(boxes[0], c.refused));
        ASSERT_TRUE(rk::platform::press(boxes[0], c.pressed));
        EXPECT_EQ(answer.get(), c.pressed);
        // An answered box leaves the scripted list.
        EXPECT_TRUE(rk::platform::scripted_boxes().empty());
    }
}

TEST_F(Desktop, ClosingABoxByItsCaptionAnswersCancelOrOk)
{
    struct Case {
        UINT flags;
        int answer;
    };
    // Closing answers IDOK for a box with only OK and IDCANCEL for boxes that have Cancel.
    for (const Case c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL, IDCANCEL}, Case{MB_YESNOCANCEL, IDCANCEL}}) {
        SCOPED_TRACE(c.flags);
        auto answer = show_async(u"Card USB", u"text", c.flags);
        ASSERT_EQ(wait_for_boxes(u"Card USB", 1).size(), 1u);
        // The caption is given in lower case, so this also checks that lookup by title ignores
        // letter case.
        HWND box = FindWindowW(nullptr, u"card usb");
        ASSERT_NE(box, nullptr);
        SendMessageW(box, WM_CLOSE, 0, 0); // from this thread; the box's thread handles it
        EXPECT_EQ(answer.get(), c.answer);
        EXPECT_FALSE(IsWindow(box));
    }
    EXPECT_EQ(FindWindowW(nullptr, u"Card USB"), nullptr);
}

TEST_F(Desktop, NoPresenterMeansNoBox)
{
    // With the terminal presenter and no terminal to open, MessageBoxW cannot show anything; if
    // /dev/tty opens, the test is skipped.
    rk::platform::set_message_box_presenter(rk::platform::Presenter::terminal);
    if (int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC); tty >= 0) {
        ::close(tty);
        GTEST_SKIP() << "a terminal is there to show the box";
    }
    // Setting a sentinel first proves that MessageBoxW itself set ERROR_NOT_SUPPORTED.
    SetLastError(kLastErrorSentinel);
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OK), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// A window on a thread of its own with a message loop; records what its procedure saw.
struct WindowThread {
    // Static so that procedure, a plain function with no object, can record into them; they are
    // shared by every WindowThread in the process.
    static inline std::atomic<int> creates{0};
    static inline std::atomic<int> commands{0};
    static inline std::atomic<LPARAM> last_tray{0};

    // WM_COMMAND adds wparam to commands and returns 7, which SendMessageW hands back. WM_APP
    // records lparam as the tray event. WM_CLOSE posts quit code 3 and then lets default handling
    // destroy the window.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        switch (message) {
        case WM_CREATE:
            ++creates;
            return 0;
        case WM_COMMAND:
            commands += static_cast<int>(wparam);
            return 7;
        case WM_APP:
            last_tray = lparam;
            return 0;
        case WM_CLOSE:
            PostQuitMessage(3);
            return DefWindowProcW(window, message, wparam, lparam);
        default:
            return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    // The class is registered and the window created on the loop thread, so the window belongs to
    // that thread; the promise hands the handle back, and the constructor blocks until it has it.
    WindowThread()
    {
        std::promise<HWND> made;
        auto made_future = made.get_future();
        loop = std::async(std::launch::async, [&made] {
            WNDCLASSEXW window_class{};
            window_class.cbSize = sizeof window_class;
            window_class.lpfnWndProc = procedure;
            window_class.lpszClassName = u"Test Class";
            RegisterClassExW(&window_class);
            HWND window = CreateWindowExW(0, u"Test Class", u"Test Window", 0, 0, 0, 10, 10, nullptr, nullptr,
                                          nullptr, nullptr);
            made.set_value(window);
            MSG message{};
            // GetMessageW returns 0 on the quit message, so the loop ends and returns the quit
            // code carried in wParam, here 3.
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
            UnregisterClassW(u"Test Class", nullptr);
            return static_cast<int>(message.wParam);
        });
        window = made_future.get();
    }

    HWND window = nullptr;
    std::future<int> loop;
};

TEST_F(Desktop, MessagesCrossThreadsToTheWindowsThread)
{
    WindowThread thread;
    ASSERT_NE(thread.window, nullptr);
    EXPECT_EQ(WindowThread::creates, 1);
    EXPECT_EQ(FindWindowW(u"test class", nullptr), thread.window);
    // DestroyWindow fails here because this thread does not own the window.
    EXPECT_FALSE(DestroyWindow(thread.window)); // only its own thread may
    EXPECT_EQ(SendMessageW(thread.window, WM_COMMAND, 40, 0), 7);
    EXPECT_TRUE(PostMessageW(thread.window, WM_COMMAND, 2, 0));
    // 40 from the sent command plus 2 from the posted one gives 42.
    EXPECT_TRUE(eventually([] { return WindowThread::commands == 42; }));
    SendMessageW(thread.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(thread.loop.get(), 3);
    EXPECT_FALSE(IsWindow(thread.window));
    // Once the window is gone, posting to its handle fails.
    EXPECT_FALSE(PostMessageW(thread.window, WM_COMMAND, 1, 0));
}

TEST_F(Desktop, TrayIconClicksReachItsWindowAndTheIconGoesWithIt)
{
    WindowThread thread;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = thread.window;
    icon.uID = 9;
    icon.uFlags = NIF_MESSAGE | NIF_TIP;
    icon.uCallbackMessage = WM_APP;
    std::u16string tip = u"tip text";
    // icon{} zeroed szTip, so copying the characters without a terminator still leaves the tip
    // terminated.
    std::copy(tip.begin(), tip.end(), icon.szTip);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &icon));
    // A second add with the same window and icon id fails, so only one icon is listed.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &icon));
    auto icons = rk::platform::tray_icons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, u"tip text");
    EXPECT_EQ(icons[0].icon_id, 9u);
    EXPECT_EQ(icons[0].window_title, u"Test Window");
    // The event arrives at the window as its callback message WM_APP, with the event in lparam.
    ASSERT_TRUE(rk::platform::send_tray_event(icons[0], WM_RBUTTONUP));
    EXPECT_TRUE(eventually([] { return WindowThread::last_tray == WM_RBUTTONUP; }));

    SendMessageW(thread.window, WM_CLOSE, 0, 0);
    thread.loop.get();
    // Destroying the window removes its icon, after which events for it can no longer be sent.
    EXPECT_TRUE(rk::platform::tray_icons().empty());
    EXPECT_FALSE(rk::platform::send_tray_event(icons[0], WM_RBUTTONUP));
}

TEST_F(Desktop, PopupMenuReturnsTheChosenCommand)
{
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = u"Menu Owner";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    HWND owner = CreateWindowExW(0, u"Menu Owner", u"Owner", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // Command 0 is accepted by choose and comes back as 0, which with TPM_RETURNCMD means no item
    // was chosen.
    for (UINT chosen : {11u, 12u, 0u}) {
        SCOPED_TRACE(chosen);
        HMENU menu = CreatePopupMenu();
        ASSERT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 12, u"Second"));
        // Both items are inserted at position 0, so First, inserted last, comes before Second.
        ASSERT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 11, u"First"));
        // FALSE makes 12 a command id rather than a position, so Second becomes the default.
        ASSERT_TRUE(SetMenuDefaultItem(menu, 12, FALSE));
        // TrackPopupMenu blocks until a choice is made, so it runs on another thread;
        // command.get() joins it before the loop iteration ends.
        auto command = std::async(std::launch::async, [&] {
            return TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, owner, nullptr);
        });
        std::vector<rk::platform::ScriptedMenu> menus;
        ASSERT_TRUE(eventually([&] { return (menus = rk::platform::scripted_menus()).size() == 1; }));
        ASSERT_EQ(menus[0].items.size(), 2u);
        EXPECT_EQ(menus[0].items[0].text, u"First");
        EXPECT_FALSE(menus[0].items[0].is_default);
        EXPECT_TRUE(menus[0].items[1].is_default);
        EXPECT_EQ(menus[0].owner_title, u"Owner");
        ASSERT_TRUE(rk::platform::choose(menus[0], chosen));
        EXPECT_EQ(command.get(), static_cast<BOOL>(chosen));
        DestroyMenu(menu);
    }
    // The window is destroyed first, because a class cannot be unregistered while a window of that
    // class exists.
    DestroyWindow(owner);
    EXPECT_TRUE(UnregisterClassW(u"Menu Owner", nullptr));
}

} // namespace
