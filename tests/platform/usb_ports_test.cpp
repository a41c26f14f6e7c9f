// The port monitors below the language monitors, driven through their MONITOR tables as a
// language monitor drives them: a device attached in process, an emulated printer behind its
// Unix socket, a pseudo-terminal standing in for a Linux device file, and the file port.
#include "port_monitors.h"
#include "test_root.h"

#include <rkemu/printer.h>
#include <rkemu/usb_socket.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/usbports.h>
#include <rkplatform/winreg.h>
#include <rkplatform/winspool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using rk::platform::UsbDevice;
using rk::platform::UsbFault;
using rk::platform::UsbResult;
using rk::test::kLastErrorSentinel;
using namespace std::string_literals;

// Entry 0 of port_monitors() is the USB monitor and entry 1 the file port monitor, as the names
// checked in the PortMonitorFor test confirm.
MONITOR* usb_table()
{
    return rk::platform::port_monitors()[0].table;
}

MONITOR* file_table()
{
    return rk::platform::port_monitors()[1].table;
}

// A printer in process: replies and status as the test sets them, every write and every read's
// time limit written down.
class FakeDevice final : public UsbDevice {
public:
    // Each queued string is a separate reply. Reads take from the front of the queue and may split
    // one reply over several reads.
    void queue_reply(std::string bytes)
    {
        std::lock_guard guard(lock_);
        replies_.push_back(std::move(bytes));
    }
    void set_status(uint8_t status)
    {
        std::lock_guard guard(lock_);
        status_ = status;
    }
    // Every request fails with `fault` until cleared.
    void fail_with(std::optional<UsbFault> fault)
    {
        std::lock_guard guard(lock_);
        fault_ = fault;
    }
    // Caps how many bytes each write accepts. The default of SIZE_MAX takes everything, and 0
    // makes every write accept nothing yet still succeed.
    void take_at_most(size_t bytes)
    {
        std::lock_guard guard(lock_);
        take_limit_ = bytes;
    }
    std::string received() const
    {
        std::lock_guard guard(lock_);
        return received_;
    }
    std::vector<std::chrono::milliseconds> read_limits() const
    {
        std::lock_guard guard(lock_);
        return read_limits_;
    }

    // A fault returns before any byte is kept. Otherwise the first n bytes are appended and n is
    // returned, so a short count is a partial write the port must report.
    UsbResult<size_t> write(std::span<const uint8_t> bytes) override
    {
        std::lock_guard guard(lock_);
        if (fault_)
            return *fault_;
        size_t n = std::min(bytes.size(), take_limit_);
        received_.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

    UsbResult<std::vector<uint8_t>> read(size_t max, std::chrono::milliseconds timeout) override
    {
        std::lock_guard guard(lock_);
        // The time limit is recorded before the fault check, so read_limits has one entry for
        // every read attempt, failed ones included.
        read_limits_.push_back(timeout);
        if (fault_)
            return *fault_;
        std::vector<uint8_t> reply;
        // With nothing queued the read returns an empty reply at once; the timeout is recorded but
        // never waited out here.
        if (!replies_.empty()) {
            std::string& next = replies_.front();
            size_t n = std::min(max, next.size());
            reply.assign(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
            next.erase(0, n);
            if (next.empty())
                replies_.pop_front();
        }
        return reply;
    }

    UsbResult<uint8_t> status() override
    {
        std::lock_guard guard(lock_);
        if (fault_)
            return *fault_;
        return status_;
    }

private:
    mutable std::mutex lock_;
    std::deque<std::string> replies_;
    // The status byte returned until set_status changes it. It is the same byte the emulated
    // printer gives in its "ready" row.
    uint8_t status_ = 0x18;
    std::optional<UsbFault> fault_;
    size_t take_limit_ = SIZE_MAX;
    std::string received_;
    std::vector<std::chrono::milliseconds> read_limits_;
};

// The result of one entry, with the last error it left.
struct Call {
    BOOL ok = FALSE;
    DWORD error = 0;
    // The helpers preset this to 0xABCD before each call, so an entry that never writes its count
    // is noticed.
    DWORD count = 0;   // bytes written, read or returned
    std::string bytes; // bytes read or returned
};

HANDLE open_port(MONITOR* table, std::u16string name)
{
    HANDLE handle = nullptr;
    // Gives nullptr on failure without keeping the error; call_open is the helper for checking why
    // an open fails.
    return table->pfnOpenPort(name.data(), &handle) ? handle : nullptr;
}

Call call_open(MONITOR* table, std::u16string name)
{
    HANDLE handle = nullptr;
    // The sentinel is set first, so the error read afterwards is one the entry set. Successful
    // calls are expected to leave ERROR_SUCCESS.
    SetLastError(kLastErrorSentinel);
    Call c;
    c.ok = table->pfnOpenPort(name.data(), &handle);
    c.error = GetLastError();
    // Only whether the name opens matters here, so the handle is closed at once.
    if (c.ok)
        table->pfnClosePort(handle);
    return c;
}

Call start_doc(MONITOR* table, HANDLE port, DWORD level = 1, DOC_INFO_1W* info = nullptr)
{
    // Used only at level 1 when the caller gives no information: no output file and datatype RAW.
    // Every call uses printer "Card Printer" and job 7.
    DOC_INFO_1W plain{const_cast<LPWSTR>(u"Card"), nullptr, const_cast<LPWSTR>(u"RAW")};
    if (info == nullptr && level == 1)
        info = &plain;
    SetLastError(kLastErrorSentinel);
    Call c;
    c.ok = table->pfnStartDocPort(port, const_cast<LPWSTR>(u"Card Printer"), 7, level, reinterpret_cast<LPBYTE>(info));
    c.error = GetLastError();
    return c;
}

Call write_port(MONITOR* table, HANDLE port, std::string bytes)
{
    SetLastError(kLastErrorSentinel);
    Call c;
    c.count = 0xABCD;
    c.ok = table->pfnWritePort(port, reinterpret_cast<LPBYTE>(bytes.data()), static_cast<DWORD>(bytes.size()),
                               &c.count);
    c.error = GetLastError();
    return c;
}

Call read_port(MONITOR* table, HANDLE port, size_t size = 1024)
{
    std::string buffer(size, '\0');
    SetLastError(kLastErrorSentinel);
    Call c;
    c.count = 0xABCD;
    c.ok = table->pfnReadPort(port, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(size), &c.count);
    c.error = GetLastError();
    if (c.ok)
        c.bytes = buffer.substr(0, std::min<size_t>(c.count, size));
    return c;
}

// The language monitor's status request: a 4-byte output buffer whose first byte is the answer.
Call status_request(MONITOR* table, HANDLE port, DWORD control = IOCTL_USBPRINT_GET_LPT_STATUS, DWORD size = 4,
                    LPWSTR value_name = nullptr)
{
    // At least one byte, so out.data() is usable when size is 0. The size passed on is still the
    // one given, so a zero size tests the too-small case.
    std::string out(std::max<DWORD>(size, 1), '\0');
    SetLastError(kLastErrorSentinel);
    Call c;
    c.count = 0xABCD;
    // The wide-string output parameter is used as a plain byte buffer; the status is its first
    // byte.
    c.ok = table->pfnGetPrinterDataFromPort(port, control, value_name, nullptr, 0, reinterpret_cast<LPWSTR>(out.data()),
                                           size, &c.count);
    c.error = GetLastError();
    if (c.ok)
        c.bytes = out.substr(0, std::min<size_t>(c.count, out.size()));
    return c;
}

void set_read_timeouts(MONITOR* table, HANDLE port, DWORD interval, DWORD multiplier, DWORD constant)
{
    // The fields are, in order, the read interval, the read multiplier per byte, the read
    // constant, and the two write timeouts, which are left at 0.
    COMMTIMEOUTS timeouts{interval, multiplier, constant, 0, 0};
    // An ASSERT inside a void helper only returns from the helper, so the calling test carries on
    // after a failure here.
    ASSERT_TRUE(table->pfnSetPortTimeOuts(port, &timeouts, 0));
}

class UsbPortTest : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        // Every UsbPortTest starts with its own FakeDevice attached to USB001.
        ASSERT_TRUE(rk::platform::attach_usb_device(u"USB001", device_));
    }
    void TearDown() override
    {
        // Attaching nullptr detaches the device from each listed port name.
        for (const auto& name : rk::platform::usb_port_names())
            rk::platform::attach_usb_device(name, nullptr);
    }

    // Shared, so the test keeps steering and inspecting the device while the platform holds it as
    // USB001's device.
    std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
};

TEST(PortMonitorFor, GivesTheTableOfTheMonitorThatOwnsThePortName)
{
    struct Row {
        std::u16string_view port;
        MONITOR* owner;
    };
    // Names match without regard to case. USB needs at least one digit and nothing after the
    // digits (USB7 is owned, USB01A and bare USB are not), and FILE needs its colon. Kinds with no
    // monitor here, such as LPT1: and IP_ names, give nullptr.
    const Row rows[] = {
        {u"USB001", usb_table()}, {u"usb002", usb_table()}, {u"USB7", usb_table()},
        {u"FILE:", file_table()}, {u"file:", file_table()}, {u"LPT1:", nullptr},
        {u"USB", nullptr},        {u"USB01A", nullptr},     {u"FILE", nullptr},
        {u"", nullptr},           {u"IP_10.0.0.5", nullptr},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rk::platform::port_monitor_for(row.port), row.owner) << rk::platform::to_utf8(row.port);
    EXPECT_NE(usb_table(), file_table());
    EXPECT_EQ(rk::platform::port_monitors()[0].name, u"USB Monitor");
    EXPECT_EQ(rk::platform::port_monitors()[1].name, u"Local Port");
}

TEST_F(UsbPortTest, ADocumentGoesToTheDeviceAndItsReplyAndStatusComeBack)
{
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB001");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(start_doc(usb, port).ok);

    Call written = write_port(usb, port, "\033E 2\r");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.error, ERROR_SUCCESS);
    EXPECT_EQ(written.count, 5u);
    EXPECT_EQ(device_->received(), "\033E 2\r");

    device_->queue_reply("\x06");
    Call reply = read_port(usb, port);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.bytes, "\x06");

    device_->set_status(0x38);
    Call status = status_request(usb, port);
    EXPECT_TRUE(status.ok);
    // The count is 1 although the buffer holds 4 bytes: only the first output byte carries the
    // status.
    EXPECT_EQ(status.count, 1u);
    EXPECT_EQ(status.bytes, "\x38");

    EXPECT_TRUE(usb->pfnEndDocPort(port));
    EXPECT_TRUE(usb->pfnClosePort(port));
    SetLastError(kLastErrorSentinel);
    // Once closed, the handle is refused with ERROR_INVALID_HANDLE by ClosePort and WritePort
    // alike.
    EXPECT_FALSE(usb->pfnClosePort(port));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(write_port(usb, port, "x").error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(UsbPortTest, TheStatusIsAnsweredOutsideADocumentToo)
{
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB001");
    // No StartDocPort was called, so the status request does not depend on an open document.
    device_->set_status(0x30);
    Call status = status_request(usb, port);
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.bytes, "\x30");
    usb->pfnClosePort(port);
}

TEST_F(UsbPortTest, DeviceFaultsFailTheRequestWithTheirPlatformError)
{
    struct Row {
        UsbFault fault;
        DWORD error;
    };
    // Each device fault maps to one platform error, and that same error is given by write, read
    // and status alike.
    const Row rows[] = {
        {UsbFault::disconnected, ERROR_DEVICE_NOT_CONNECTED}, {UsbFault::busy, ERROR_BUSY},
        {UsbFault::access_denied, ERROR_ACCESS_DENIED},       {UsbFault::not_supported, ERROR_NOT_SUPPORTED},
        {UsbFault::timed_out, ERROR_TIMEOUT},                 {UsbFault::failed, ERROR_GEN_FAILURE},
    };
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB001");
    ASSERT_TRUE(start_doc(usb, port).ok);
    for (const auto& row : rows) {
        device_->fail_with(row.fault);
        Call written = write_port(usb, port, "\033F\r");
        EXPECT_FALSE(written.ok);
        EXPECT_EQ(written.error, row.error);
        // Zero even on failure: the entry overwrote the 0xABCD preset.
        EXPECT_EQ(written.count, 0u);
        Call reply = read_port(usb, port);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, row.error);
        EXPECT_EQ(reply.count, 0u);
        Call status = status_request(usb, port);
        EXPECT_FALSE(status.ok);
        EXPECT_EQ(status.error, row.error);
    }
    // The same device answers again once it recovers: nothing of the failure sticks to the port.
    device_->fail_with(std::nullopt);
    EXPECT_TRUE(write_port(usb, port, "\033F\r").ok);
    EXPECT_TRUE(status_request(usb, port).ok);
    usb->pfnEndDocPort(port);
    usb->pfnClosePort(port);
}

TEST_F(UsbPortTest, AWriteReportsTheBytesTheDeviceTook)
{
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB001");
    ASSERT_TRUE(start_doc(usb, port).ok);
    // With a 3-byte cap the 7-byte write reports 3. The port does not retry the rest itself: after
    // the next write, which the device takes none of, received is still "ABC", and a zero-byte
    // take still counts as success.
    device_->take_at_most(3);
    Call written = write_port(usb, port, "ABCDEFG");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.count, 3u);
    device_->take_at_most(0);
    written = write_port(usb, port, "DEFG");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.count, 0u);
    EXPECT_EQ(device_->received(), "ABC");
    usb->pfnEndDocPort(port);
    usb->pfnClosePort(port);
}

// Each read waits for the total the timeouts give (constant plus multiplier per byte asked for)
// in platform time: the wait is recorded as asked and the device is given its scaled length.
TEST_F(UsbPortTest, AReadOfASilentDeviceWaitsItsScaledTimeoutAndReturnsNothing)
{
    struct Row {
        std::optional<COMMTIMEOUTS> timeouts; // none: as the port opened
        DWORD size;
        std::vector<DWORD> recorded;
    };
    // Row 2 waits 4000 + 2 × 64 = 4128 ms. Row 1 shows 1000 ms as the timeout a freshly opened
    // port has. All-zero timeouts wait for nothing and record no wait.
    const Row rows[] = {
        {std::nullopt, 64, {1000}},
        {COMMTIMEOUTS{0, 2, 4000, 0, 0}, 64, {4128}},
        {COMMTIMEOUTS{0, 0, 25000, 0, 0}, 255, {25000}},
        {COMMTIMEOUTS{0, 0, 0, 0, 0}, 64, {}}, // no time at all: a look at what is there
    };
    MONITOR* usb = usb_table();
    for (const auto& row : rows) {
        HANDLE port = open_port(usb, u"USB001");
        if (row.timeouts) {
            COMMTIMEOUTS timeouts = *row.timeouts;
            ASSERT_TRUE(usb->pfnSetPortTimeOuts(port, &timeouts, 0));
        }
        rk::platform::clear_recorded_waits();
        // Counted before the read because the fixture's device keeps the limits of every earlier
        // row.
        size_t reads_before = device_->read_limits().size();

        Call reply = read_port(usb, port, row.size);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.error, ERROR_SUCCESS);
        EXPECT_EQ(reply.count, 0u);
        EXPECT_EQ(rk::platform::recorded_waits(), row.recorded);
        auto limits = device_->read_limits();
        ASSERT_EQ(limits.size(), reads_before + 1);
        double scaled = row.recorded.empty() ? 0.0 : row.recorded[0] * rk::platform::time_scale();
        // The device's limit is the recorded length times the scale, rounded up, with one less
        // allowed. For example, 4128 ms at 0.01 gives 41.28, so 41 or 42 ms is accepted.
        EXPECT_LE(limits.back().count(), static_cast<long>(std::ceil(scaled)));
        EXPECT_GE(limits.back().count(), static_cast<long>(std::ceil(scaled)) - 1);
        usb->pfnClosePort(port);
    }
}

TEST_F(UsbPortTest, AnIntervalTimeoutGathersAReplyThatComesInParts)
{
    struct Row {
        DWORD interval;
        std::string first_read;
    };
    // The two parts are queued as separate replies. A 50 ms interval lets the read gather the
    // second part, while an interval of 0 or 0xFFFFFFFF returns the first part alone.
    const Row rows[] = {
        {0, "OUT OF"},                   // the first part is the reply
        {50, "OUT OF CARD"},             // parts that follow within the interval belong to it
        {0xFFFFFFFFu, "OUT OF"},         // no interval
    };
    MONITOR* usb = usb_table();
    for (const auto& row : rows) {
        // A new device for each row, because the rows that return "OUT OF" leave " CARD" queued
        // behind it.
        auto device = std::make_shared<FakeDevice>();
        rk::platform::attach_usb_device(u"USB001", device);
        device->queue_reply("OUT OF");
        device->queue_reply(" CARD");
        HANDLE port = open_port(usb, u"USB001");
        set_read_timeouts(usb, port, row.interval, 0, 2000);
        EXPECT_EQ(read_port(usb, port).bytes, row.first_read) << row.interval;
        usb->pfnClosePort(port);
    }
}

TEST_F(UsbPortTest, AReplyLongerThanTheBufferIsReadInPieces)
{
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB001");
    device_->queue_reply("OUT OF RIBBON");
    // A 6-byte buffer takes "OUT OF". The rest of the reply stays queued and comes with the next
    // read.
    EXPECT_EQ(read_port(usb, port, 6).bytes, "OUT OF");
    EXPECT_EQ(read_port(usb, port, 64).bytes, " RIBBON");
    usb->pfnClosePort(port);
}

TEST_F(UsbPortTest, OnlyTheStatusRequestIsServedAsPrinterData)
{
    struct Row {
        DWORD control;
        DWORD size;
        LPWSTR value_name;
        BOOL ok;
        DWORD error;
        DWORD returned;
    };
    // A printer command in ANSI bytes, passed in the place of the wide value name.
    char version_query[] = "\033V\r";
    // One byte is enough for the status. A zero-size buffer fails yet reports the 1 byte needed.
    // Other control codes, and value-name queries with control 0, are not supported and report 0.
    const Row rows[] = {
        {IOCTL_USBPRINT_GET_LPT_STATUS, 4, nullptr, TRUE, ERROR_SUCCESS, 1},
        {IOCTL_USBPRINT_GET_LPT_STATUS, 1, nullptr, TRUE, ERROR_SUCCESS, 1},
        {IOCTL_USBPRINT_GET_LPT_STATUS, 0, nullptr, FALSE, ERROR_INSUFFICIENT_BUFFER, 1},
        {IOCTL_PAR_QUERY_INFORMATION, 4, nullptr, FALSE, ERROR_NOT_SUPPORTED, 0},
        {0, 256, reinterpret_cast<LPWSTR>(version_query), FALSE, ERROR_NOT_SUPPORTED, 0},
        {0, 256, const_cast<LPWSTR>(u"Model"), FALSE, ERROR_NOT_SUPPORTED, 0},
    };
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB001");
    for (const auto& row : rows) {
        Call c = status_request(usb, port, row.control, row.size, row.value_name);
        EXPECT_EQ(c.ok, row.ok) << row.control << " " << row.size;
        EXPECT_EQ(c.error, row.error) << row.control << " " << row.size;
        EXPECT_EQ(c.count, row.returned) << row.control << " " << row.size;
    }
    // Nothing but the status request reached the device.
    EXPECT_TRUE(device_->received().empty());
    usb->pfnClosePort(port);
}

TEST_F(UsbPortTest, PortsThatAreNotThereAndHandlesOfAnotherMonitorAreRefused)
{
    // A port of another monitor, an unconfigured number and an empty name are all refused at open
    // with ERROR_UNKNOWN_PORT.
    EXPECT_EQ(call_open(usb_table(), u"USB009").error, static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    EXPECT_EQ(call_open(usb_table(), u"FILE:").error, static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    EXPECT_EQ(call_open(usb_table(), u"").error, static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    EXPECT_EQ(call_open(file_table(), u"USB001").error, static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    Call found = call_open(usb_table(), u"usb001");
    EXPECT_TRUE(found.ok);
    EXPECT_EQ(found.error, ERROR_SUCCESS);

    // A port taken away is not there for the next open.
    rk::platform::attach_usb_device(u"USB001", nullptr);
    EXPECT_EQ(call_open(usb_table(), u"USB001").error, static_cast<DWORD>(ERROR_UNKNOWN_PORT));

    // Handles belong to the monitor that opened them. The USB table refuses a file port's handle,
    // which still closes through its own table.
    HANDLE file_port = open_port(file_table(), u"FILE:");
    ASSERT_NE(file_port, nullptr);
    EXPECT_EQ(write_port(usb_table(), file_port, "x").error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(status_request(usb_table(), file_port).error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(kLastErrorSentinel);
    EXPECT_FALSE(usb_table()->pfnClosePort(file_port));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(file_table()->pfnClosePort(file_port));
}

TEST_F(UsbPortTest, TheRequestThatOpensADeviceFailsWhenNothingIsBehindThePort)
{
    // Points USB004 at a device path that does not exist under the test root.
    ASSERT_EQ(rk::platform::configure_usb_port(u"USB004", rk::platform::to_utf16((root_.path() / "no-lp9").string())),
              static_cast<DWORD>(ERROR_SUCCESS));
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB004");
    // Opening succeeds; the missing device shows only at StartDocPort and at later requests, each
    // failing as not connected.
    ASSERT_NE(port, nullptr);
    Call started = start_doc(usb, port);
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(status_request(usb, port).error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    Call written = write_port(usb, port, "\033E 2\r");
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    usb->pfnClosePort(port);
}

TEST_F(UsbPortTest, StartDocPortTakesLevelsZeroAndOneOnly)
{
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB001");
    // Level 0 needs no document information. The document is ended before the level 2 try so that
    // it starts from no open document.
    Call bare = start_doc(usb, port, 0);
    EXPECT_TRUE(bare.ok);
    EXPECT_TRUE(usb->pfnEndDocPort(port));
    Call two = start_doc(usb, port, 2);
    EXPECT_FALSE(two.ok);
    EXPECT_EQ(two.error, static_cast<DWORD>(ERROR_INVALID_LEVEL));
    usb->pfnClosePort(port);
}

TEST_F(UsbPortTest, PortsAreConfiguredInTheRegistryAndListedByNumber)
{
    using rk::platform::configure_usb_port;
    struct Bad {
        std::u16string port;
        std::u16string device;
        DWORD error;
    };
    // Port names must be USB followed by digits. A device must be an absolute path, or "emulator:"
    // followed by an absolute path, and a 120-character socket path is refused as too long.
    const Bad bad[] = {
        {u"LPT1:", u"/dev/usb/lp0", ERROR_INVALID_NAME},
        {u"USB", u"/dev/usb/lp0", ERROR_INVALID_NAME},
        {u"USB005", u"", ERROR_BAD_PATHNAME},
        {u"USB005", u"dev/usb/lp0", ERROR_BAD_PATHNAME},
        {u"USB005", u"emulator:run/usb.sock", ERROR_BAD_PATHNAME},
        {u"USB005", u"emulator:/" + std::u16string(120, u'a'), ERROR_BAD_PATHNAME},
    };
    for (const auto& row : bad)
        EXPECT_EQ(configure_usb_port(row.port, row.device), row.error) << rk::platform::to_utf8(row.device);
    // None of the refused rows added a port.
    EXPECT_EQ(rk::platform::usb_port_names(), std::vector<std::u16string>{u"USB001"});

    EXPECT_EQ(configure_usb_port(u"USB010", u"/dev/usb/lp3"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(configure_usb_port(u"USB2", u"emulator:/run/card.sock"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(rk::platform::attach_usb_device(u"usb003", std::make_shared<FakeDevice>()));
    EXPECT_FALSE(rk::platform::attach_usb_device(u"LPT1:", std::make_shared<FakeDevice>()));
    // Listed by port number, not by text: text order would put USB010 before USB2. Each name keeps
    // the case it was given.
    EXPECT_EQ(rk::platform::usb_port_names(), (std::vector<std::u16string>{u"USB001", u"USB2", u"usb003", u"USB010"}));

    // The entry another process of the machine reads.
    HKEY key = nullptr;
    // The port's configuration sits under the USB Monitor's Ports key, with its device string in
    // the REG_SZ value Device.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\USB010", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR device[64] = {};
    DWORD type = 0;
    DWORD size = sizeof device;
    EXPECT_EQ(RegQueryValueExW(key, u"Device", nullptr, &type, reinterpret_cast<LPBYTE>(device), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string_view(device), u"/dev/usb/lp3");

    EXPECT_EQ(rk::platform::remove_usb_port(u"USB010"), static_cast<DWORD>(ERROR_SUCCESS));
    // Removing a port that is no longer there gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(rk::platform::remove_usb_port(u"USB010"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(rk::platform::usb_port_names(), (std::vector<std::u16string>{u"USB001", u"USB2", u"usb003"}));
    EXPECT_EQ(call_open(usb_table(), u"USB010").error, static_cast<DWORD>(ERROR_UNKNOWN_PORT));
}

// EnumPorts as the spooler calls it: sized first, then filled.
struct Listing {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD needed = 0;
    DWORD returned = 0;
    // 64-bit elements align the PORT_INFO records at the start of the buffer for their pointer
    // fields.
    std::vector<uint64_t> buffer; // aligned for the records
};

Listing enum_ports(MONITOR* table, DWORD level, DWORD size)
{
    Listing l;
    // Enough elements for size bytes plus one, so the buffer is never empty. A zero size still
    // passes nullptr so that the call only reports the size needed.
    l.buffer.resize(size / sizeof(uint64_t) + 1);
    SetLastError(kLastErrorSentinel);
    l.ok = table->pfnEnumPorts(nullptr, level, size ? reinterpret_cast<LPBYTE>(l.buffer.data()) : nullptr, size,
                               &l.needed, &l.returned);
    l.error = GetLastError();
    return l;
}

TEST_F(UsbPortTest, EnumPortsListsTheConfiguredPortsAtLevelsOneAndTwo)
{
    ASSERT_EQ(rk::platform::configure_usb_port(u"USB002", u"/dev/usb/lp1"), static_cast<DWORD>(ERROR_SUCCESS));

    Listing sizing = enum_ports(usb_table(), 1, 0);
    EXPECT_FALSE(sizing.ok);
    EXPECT_EQ(sizing.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Two records, plus each name with its terminating NUL: sizeof(u"USB001") is 7 × 2 = 14 bytes,
    // so needed is 2 × sizeof(PORT_INFO_1W) + 28.
    EXPECT_EQ(sizing.needed, 2 * sizeof(PORT_INFO_1W) + sizeof(u"USB001") + sizeof(u"USB002"));
    // A buffer one byte short is still refused.
    Listing short_by_one = enum_ports(usb_table(), 1, sizing.needed - 1);
    EXPECT_EQ(short_by_one.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    Listing one = enum_ports(usb_table(), 1, sizing.needed);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.error, ERROR_SUCCESS);
    ASSERT_EQ(one.returned, 2u);
    auto* names = reinterpret_cast<PORT_INFO_1W*>(one.buffer.data());
    EXPECT_EQ(std::u16string_view(names[0].pName), u"USB001");
    EXPECT_EQ(std::u16string_view(names[1].pName), u"USB002");

    // The inner call only sizes the listing; its needed value sizes the outer call.
    Listing two = enum_ports(usb_table(), 2, enum_ports(usb_table(), 2, 0).needed);
    ASSERT_TRUE(two.ok);
    ASSERT_EQ(two.returned, 2u);
    auto* ports = reinterpret_cast<PORT_INFO_2W*>(two.buffer.data());
    EXPECT_EQ(std::u16string_view(ports[1].pPortName), u"USB002");
    EXPECT_EQ(std::u16string_view(ports[1].pMonitorName), u"USB Monitor");
    // USB ports are read and write, while the file port below is write only.
    EXPECT_EQ(ports[1].fPortType, PORT_TYPE_WRITE | PORT_TYPE_READ);

    Listing file = enum_ports(file_table(), 2, 512);
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.returned, 1u);
    auto* file_port = reinterpret_cast<PORT_INFO_2W*>(file.buffer.data());
    EXPECT_EQ(std::u16string_view(file_port->pPortName), u"FILE:");
    EXPECT_EQ(std::u16string_view(file_port->pMonitorName), u"Local Port");
    EXPECT_EQ(file_port->fPortType, PORT_TYPE_WRITE);

    // Only levels 1 and 2 are listed.
    EXPECT_EQ(enum_ports(usb_table(), 3, 512).error, static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

// An emulated printer served on a Unix socket in this process, reached through its port's
// registry entry as a port of another process would reach it.
class EmulatedPortTest : public rk::test::RootTest {
protected:
    // Builds a printer, serves it on run_folder()/usb.sock, points USB002 at "emulator:" plus that
    // path and opens the port. The status test calls it for each row, with stop() in between, so
    // every row starts with a new printer.
    void start(rk::emu::PrinterConfig config = {})
    {
        printer_ = std::make_unique<rk::emu::Printer>(std::move(config));
        auto server = rk::emu::UsbSocketServer::start(*printer_, rk::platform::run_folder() / "usb.sock");
        ASSERT_TRUE(server.ok()) << server.error().message;
        server_ = std::move(server.value());
        ASSERT_EQ(rk::platform::configure_usb_port(
                      u"USB002", u"emulator:" + rk::platform::to_utf16(server_->path().string())),
                  static_cast<DWORD>(ERROR_SUCCESS));
        port_ = open_port(usb_table(), u"USB002");
        ASSERT_NE(port_, nullptr);
        // Generous: a read that gets its reply returns at once.
        set_read_timeouts(usb_table(), port_, 0, 0, 60000);
    }

    void TearDown() override { stop(); }

    void stop()
    {
        // std::exchange clears port_, so TearDown's stop after a test's own stop does not close
        // the handle a second time.
        if (port_ != nullptr)
            usb_table()->pfnClosePort(std::exchange(port_, nullptr));
        if (server_)
            server_->stop();
        // The server is stopped and destroyed before the printer it was started with.
        server_.reset();
        printer_.reset();
    }

    std::unique_ptr<rk::emu::Printer> printer_;
    std::unique_ptr<rk::emu::UsbSocketServer> server_;
    HANDLE port_ = nullptr;
};

TEST_F(EmulatedPortTest, ACommandIsAcknowledgedThroughThePort)
{
    start();
    MONITOR* usb = usb_table();
    ASSERT_TRUE(start_doc(usb, port_).ok);
    Call written = write_port(usb, port_, "\033E 2\r");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.count, 5u);
    Call reply = read_port(usb, port_);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.bytes, "\x06");
    EXPECT_TRUE(usb->pfnEndDocPort(port_));
    // All five bytes of the command reached the printer.
    EXPECT_EQ(printer_->bytes_received(), 5u);
}

TEST_F(EmulatedPortTest, TheStatusByteIsTheFirstOutputByte)
{
    struct Row {
        std::string state;
        std::function<void(rk::emu::Printer&)> make;
        uint8_t status;
    };
    // Each state is set through the emulator, and the byte expected is the first output byte the
    // port returns in that state.
    const Row rows[] = {
        {"ready", [](rk::emu::Printer&) {}, 0x18},
        {"feeder empty", [](rk::emu::Printer& p) { p.load_cards(0); }, 0x38},
        {"busy", [](rk::emu::Printer& p) { p.busy_for(std::chrono::hours(1)); }, 0x08},
    };
    for (const auto& row : rows) {
        start();
        row.make(*printer_);
        Call status = status_request(usb_table(), port_);
        EXPECT_TRUE(status.ok) << row.state;
        EXPECT_EQ(status.count, 1u) << row.state;
        EXPECT_EQ(status.bytes, std::string(1, static_cast<char>(row.status))) << row.state;
        stop();
    }
}

TEST_F(EmulatedPortTest, ASilentPrinterGivesAnEmptyReadAfterTheScaledTimeout)
{
    start();
    MONITOR* usb = usb_table();
    printer_->no_reply(std::nullopt);
    ASSERT_TRUE(start_doc(usb, port_).ok);
    EXPECT_TRUE(write_port(usb, port_, "\033E 2\r").ok);
    // Shortens the read timeout so the silent read records exactly one 3000 ms wait.
    set_read_timeouts(usb, port_, 0, 0, 3000);
    rk::platform::clear_recorded_waits();
    Call reply = read_port(usb, port_);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    EXPECT_EQ(reply.count, 0u);
    EXPECT_EQ(rk::platform::recorded_waits(), std::vector<DWORD>{3000});
    usb->pfnEndDocPort(port_);
}

TEST_F(EmulatedPortTest, AnUnpluggedPrinterFailsEveryRequestAsNotConnected)
{
    start();
    MONITOR* usb = usb_table();
    // With the USB channel refused, both the status request and StartDocPort report the printer as
    // not connected.
    printer_->refuse(rk::emu::Channel::Usb);
    EXPECT_EQ(status_request(usb, port_).error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    Call started = start_doc(usb, port_);
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(EmulatedPortTest, AConnectionThePrinterDroppedIsMadeAgainForTheNextRequest)
{
    start();
    MONITOR* usb = usb_table();
    ASSERT_TRUE(start_doc(usb, port_).ok);
    ASSERT_TRUE(status_request(usb, port_).ok);
    printer_->drop(rk::emu::Channel::Usb);
    // The first request after the drop fails as not connected; the next one connects again and
    // succeeds.
    Call lost = write_port(usb, port_, "\033E 2\r");
    EXPECT_FALSE(lost.ok);
    EXPECT_EQ(lost.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    Call written = write_port(usb, port_, "\033E 2\r");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(read_port(usb, port_).bytes, "\x06");
    usb->pfnEndDocPort(port_);
}

TEST_F(EmulatedPortTest, StatusRequestsFromAnotherThreadDoNotDisturbTheJob)
{
    start();
    MONITOR* usb = usb_table();
    ASSERT_TRUE(start_doc(usb, port_).ok);
    constexpr int kRounds = 100;
    // Status requests on another thread interleave with the job's writes and reads. Each status is
    // still "\x18", each read gets only its own acknowledgement, and 5 × 100 = 500 received bytes
    // shows the status requests added nothing to the job.
    std::thread queries([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(status_request(usb, port_).bytes, "\x18");
    });
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(write_port(usb, port_, "\033E 2\r").count, 5u);
        EXPECT_EQ(read_port(usb, port_).bytes, "\x06");
    }
    queries.join();
    usb->pfnEndDocPort(port_);
    EXPECT_EQ(printer_->bytes_received(), 5u * kRounds);
}

// A pseudo-terminal in raw mode stands in for a device file: what the port writes comes out at
// the master side, and what the test writes there is the device's reply. A terminal has no
// printer status request.
class DeviceFilePortTest : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        // grantpt and unlockpt must succeed before the terminal side named by ptsname can be
        // opened.
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(master_, &raw), 0);
        // Raw mode passes bytes unchanged in both directions, with no echo and no translation of
        // the "\r" at the end of the commands.
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(master_, TCSANOW, &raw), 0);
        // USB003 is configured to the terminal side of the pair.
        std::string device = ptsname(master_);
        ASSERT_EQ(rk::platform::configure_usb_port(u"USB003", rk::platform::to_utf16(device)),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    void TearDown() override
    {
        if (master_ >= 0)
            close(master_);
    }

    // Reads until size bytes have arrived, or until read returns 0 or an error, and then returns
    // what it got.
    std::string take_output(size_t size)
    {
        std::string out(size, '\0');
        size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(master_, out.data() + got, size - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        return out;
    }

    int master_ = -1;
};

TEST_F(DeviceFilePortTest, BytesGoOutAndTheRepliesComeBack)
{
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB003");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(start_doc(usb, port).ok);
    Call written = write_port(usb, port, "\033E 2\r");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.count, 5u);
    EXPECT_EQ(take_output(5), "\033E 2\r");

    // Written at the master side, so it arrives as the device's reply on the terminal side the
    // port reads.
    ASSERT_EQ(::write(master_, "\x06", 1), 1);
    // A long timeout, because a read that finds its reply returns at once.
    set_read_timeouts(usb, port, 0, 0, 60000);
    EXPECT_EQ(read_port(usb, port).bytes, "\x06");

    set_read_timeouts(usb, port, 0, 0, 2000);
    rk::platform::clear_recorded_waits();
    Call silent = read_port(usb, port);
    EXPECT_TRUE(silent.ok);
    EXPECT_EQ(silent.count, 0u);
    EXPECT_EQ(rk::platform::recorded_waits(), std::vector<DWORD>{2000});
    EXPECT_TRUE(usb->pfnEndDocPort(port));
    EXPECT_TRUE(usb->pfnClosePort(port));
}

TEST_F(DeviceFilePortTest, ADeviceWithoutAStatusRequestFailsItAsNotSupported)
{
    MONITOR* usb = usb_table();
    HANDLE port = open_port(usb, u"USB003");
    ASSERT_TRUE(start_doc(usb, port).ok);
    Call status = status_request(usb, port);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(status.count, 0u);
    // The device stays usable.
    EXPECT_EQ(write_port(usb, port, "\033F\r").count, 3u);
    EXPECT_EQ(take_output(3), "\033F\r");
    usb->pfnEndDocPort(port);
    usb->pfnClosePort(port);
}

class FilePortTest : public rk::test::RootTest {
protected:
    // Reads the whole file as bytes.
    static std::string content(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // output goes in pOutputFile; nullptr leaves the port to use its configured path.
    Call start_to(HANDLE port, LPWSTR output)
    {
        DOC_INFO_1W info{const_cast<LPWSTR>(u"Card"), output, const_cast<LPWSTR>(u"RAW")};
        return start_doc(file_table(), port, 1, &info);
    }
};

TEST_F(FilePortTest, EachDocumentReplacesTheFileItNames)
{
    MONITOR* file = file_table();
    HANDLE port = open_port(file, u"file:");
    ASSERT_NE(port, nullptr);
    // A Windows path that map_path turns into the file the port actually writes.
    std::u16string output = u"C:\\Users\\Public\\Documents\\card.prn";

    ASSERT_TRUE(start_to(port, output.data()).ok);
    EXPECT_EQ(write_port(file, port, "\033F\r").count, 3u);
    EXPECT_EQ(write_port(file, port, "\033E 2\r").count, 5u);
    EXPECT_TRUE(file->pfnEndDocPort(port));
    EXPECT_EQ(content(rk::platform::map_path(output)), "\033F\r\033E 2\r");

    // The second document replaces the file's content rather than appending to it.
    ASSERT_TRUE(start_to(port, output.data()).ok);
    EXPECT_EQ(write_port(file, port, "second").count, 6u);
    EXPECT_TRUE(file->pfnEndDocPort(port));
    EXPECT_EQ(content(rk::platform::map_path(output)), "second");
    EXPECT_TRUE(file->pfnClosePort(port));
}

TEST_F(FilePortTest, ADocumentWithoutAFileGoesToTheConfiguredPath)
{
    ASSERT_EQ(rk::platform::configure_file_port(u"C:\\ProgramData\\out.prn"), static_cast<DWORD>(ERROR_SUCCESS));
    MONITOR* file = file_table();
    HANDLE port = open_port(file, u"FILE:");
    ASSERT_TRUE(start_to(port, nullptr).ok);
    EXPECT_EQ(write_port(file, port, "card").count, 4u);
    EXPECT_TRUE(file->pfnEndDocPort(port));
    EXPECT_EQ(content(rk::platform::map_path(u"C:\\ProgramData\\out.prn")), "card");
    file->pfnClosePort(port);
}

TEST_F(FilePortTest, DocumentsThatCannotBeWrittenAreRefused)
{
    struct Row {
        std::string what;
        DWORD level;
        bool info;
        std::u16string output;
        DWORD error;
    };
    // Unlike the USB port, the file port refuses level 0. A missing information pointer, or a
    // document with no file named and no configured path, is refused as a bad parameter, and a
    // missing folder as a path not found.
    const Row rows[] = {
        {"level 0", 0, false, u"", ERROR_INVALID_LEVEL},
        {"no information", 1, false, u"", ERROR_INVALID_PARAMETER},
        {"no file anywhere", 1, true, u"", ERROR_INVALID_PARAMETER},
        {"missing folder", 1, true, u"C:\\No Such Folder\\card.prn", ERROR_PATH_NOT_FOUND},
    };
    MONITOR* file = file_table();
    HANDLE port = open_port(file, u"FILE:");
    for (const auto& row : rows) {
        std::u16string output = row.output;
        DOC_INFO_1W info{const_cast<LPWSTR>(u"Card"), output.empty() ? nullptr : output.data(), nullptr};
        SetLastError(kLastErrorSentinel);
        BOOL ok = file->pfnStartDocPort(port, nullptr, 1, row.level, row.info ? reinterpret_cast<LPBYTE>(&info) : nullptr);
        EXPECT_FALSE(ok) << row.what;
        EXPECT_EQ(GetLastError(), row.error) << row.what;
    }
    // Every start failed, so no document is open and the write is refused with
    // ERROR_SPL_NO_STARTDOC.
    Call written = write_port(file, port, "card");
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
    file->pfnClosePort(port);
}

} // namespace
