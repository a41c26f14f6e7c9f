// See notify_fixture.h.
#include "notify_fixture.h"

#include <rkplatform/processthreadsapi.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winreg.h>

#include <filesystem>

namespace rk::test {

// Tests `done` before the clock on every round and sleeps 5 ms in between. A condition that first
// holds after the last sleep still counts, even when the limit has just passed. Returns false only
// when `done` still fails once `now` is beyond `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::steady_clock::duration bound)
{
    auto limit = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Creates the key, or opens it when a printer of this name already exists, in which case its three
// values are overwritten. Because ASSERT_EQ returns from this void function on failure, no value
// is written when the key cannot be made.
void install_printer(const std::u16string& name, const std::u16string& driver, const std::u16string& port)
{
    std::u16string key_path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // Each value is stored as REG_SZ with its terminating null counted. For "Card USB" that is (8
    // + 1) * 2 = 18 bytes. EXPECT lets a failed value still leave the others written.
    auto set = [&](const char16_t* value, const std::u16string& text) {
        EXPECT_EQ(RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
    };
    set(u"Name", name);
    set(u"Printer Driver", driver);
    set(u"Port", port);
    // Closed only after all three values are set through `key`.
    RegCloseKey(key);
}

// `map_path` turns the installed location into a file under the test root. Its parent directories
// are made first because `copy_file` does not create them, and overwriting lets a later fixture
// replace the copy.
void place_client()
{
    auto target = rk::platform::map_path(std::u16string(kClientPath));
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(built_program("rkAsyncUIClient"), target,
                               std::filesystem::copy_options::overwrite_existing);
}

// Loads the server library from its mapped install path and looks up SendAsyncNotification. Either
// failure is recorded as a non-fatal test failure and leaves `send_` null, which turns `send` into
// a no-op rather than a crash.
Sender::Sender()
{
    library_ = LoadLibraryW(kServerPath);
    EXPECT_NE(library_, nullptr) << GetLastError();
    if (library_ != nullptr)
        send_ = reinterpret_cast<void (*)(LPCWSTR, rk::common::NOTIFY_MESSAGE)>(
            GetProcAddress(library_, "SendAsyncNotification"));
    EXPECT_NE(send_, nullptr);
}

// `send_` points into the library, so nothing may call `send` after this runs.
Sender::~Sender()
{
    if (library_ != nullptr)
        FreeLibrary(library_);
}

// Hands the printer name over as a wide pointer that lives only for the call.
void Sender::send(const std::u16string& printer, const rk::common::NOTIFY_MESSAGE& message) const
{
    if (send_ != nullptr)
        send_(printer.c_str(), message);
}

// The printer and message are owned by the lambda, so the caller's copies may go away. `this` is
// captured, so the Sender must outlive the returned future. With std::launch::async the future's
// destructor waits for the call to finish.
std::future<void> Sender::send_async(std::u16string printer, rk::common::NOTIFY_MESSAGE message) const
{
    return std::async(std::launch::async, [this, printer = std::move(printer), message] { send(printer, message); });
}

// Quotes the client path and appends the argument unquoted after one space. For `argument`
// "KillProcess" the line is the quoted path followed by " KillProcess". The thread handle is
// closed at once, and the process handle is handed to the caller in Client. When the start fails,
// both fields stay zero.
Client start_client(const std::u16string& argument)
{
    std::u16string command_line = u"\"" + std::u16string(kClientPath) + u"\"";
    if (!argument.empty())
        command_line += u" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << GetLastError();
    if (process.hThread != nullptr)
        CloseHandle(process.hThread);
    return Client{process.hProcess, process.dwProcessId};
}

std::optional<DWORD> wait_for_exit(const Client& client)
{
    // A generous bound in platform time at any scale the tests use.
    if (client.process == nullptr || WaitForSingleObject(client.process, 6000000) != WAIT_OBJECT_0)
        return std::nullopt;
    // Only reached when the process has ended within the bound; the result of GetExitCodeProcess
    // is not checked, so `code` stays 0 if it fails.
    DWORD code = 0;
    GetExitCodeProcess(client.process, &code);
    return code;
}

// Takes one snapshot of the tray icons and returns the first with a matching process id. Callers
// wanting to wait for the icon wrap this in `eventually`.
std::optional<rk::platform::TrayIcon> tray_icon_of(DWORD process_id)
{
    for (const auto& icon : rk::platform::tray_icons())
        if (icon.process_id == process_id)
            return icon;
    return std::nullopt;
}

// A client counts as running while the named mutex can be opened. Each round closes the probe
// handle at once, so the test never keeps the mutex alive itself. It then signals the close event
// when one exists, and polls again until the mutex is gone.
void stop_clients()
{
    bool stopped = eventually([] {
        HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\rkAsynUIClient");
        if (mutex == nullptr)
            return true;
        CloseHandle(mutex);
        if (HANDLE close = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\RKCLOSEASYNCUI"); close != nullptr) {
            SetEvent(close);
            CloseHandle(close);
        }
        return false;
    });
    EXPECT_TRUE(stopped) << "a tray client did not close";
}

// A copy of the boxes with exactly this caption, from one snapshot of the scripted presenter.
std::vector<rk::platform::ScriptedBox> boxes_captioned(const std::u16string& caption)
{
    std::vector<rk::platform::ScriptedBox> found;
    for (auto& box : rk::platform::scripted_boxes())
        if (box.caption == caption)
            found.push_back(box);
    return found;
}

// Waits for an exact count, so too many boxes also keep the wait going until the bound. The last
// snapshot is returned even on failure, for the test's own checks.
std::vector<rk::platform::ScriptedBox> wait_for_boxes(const std::u16string& caption, size_t count)
{
    std::vector<rk::platform::ScriptedBox> found;
    bool seen = eventually([&] {
        found = boxes_captioned(caption);
        return found.size() == count;
    });
    EXPECT_TRUE(seen) << "expected " << count << " boxes, saw " << found.size();
    return found;
}

// `root_` is built first, as a member, with the time scale. Boxes are then routed to the scripted
// presenter and earlier recorded starts are dropped. Finally the client, the server library and
// the resource library are copied to their install paths under that root.
NotifyTest::NotifyTest(double time_scale) : root_(time_scale)
{
    rk::platform::set_message_box_presenter(rk::platform::Presenter::scripted);
    rk::platform::clear_recorded_process_starts();
    place_client();
    place_library("librkAsyncUIServer.so", kServerPath);
    place_library("librkresource.so", kResourcePath);
}

// Runs before `root_` is destroyed, so no client started by the test outlives the root it runs in.
NotifyTest::~NotifyTest()
{
    stop_clients();
}

} // namespace rk::test
