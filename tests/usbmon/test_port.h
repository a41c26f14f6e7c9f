// What lies below the language monitor in the tests: a port monitor (the MONITOR table the
// monitor receives at OpenPortEx) whose ports reach test devices, a scripted printer that
// answers as a test says, the emulator's printer behind its in-process USB exchange, and the
// spooler's job calls and the message box, recorded.
#pragma once

#include <rkemu/printer.h>
#include <rkemu/usb_exchange.h>
#include <rkplatform/winsplp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::usbmon::test {

// The printer end of a port.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual bool write(std::string_view bytes, DWORD& written) = 0;
    virtual bool read(std::span<uint8_t> buffer, DWORD& read) = 0;
    // The status byte, or nothing when the request fails.
    virtual std::optional<uint8_t> status() = 0;
};

// A printer that answers every command as the test scripted it; by default it is ready (0x18)
// and acknowledges "\033E 2\r" with ACK.
class ScriptedPrinter final : public PortDevice {
public:
    // Queues `reply` when exactly `command` is written.
    void answer(std::string command, std::string reply);
    // Replies to "\033E 2\r" in turn; the last one is kept. An empty reply is silence.
    void acknowledge_with(std::vector<std::string> replies);
    void set_status(std::optional<uint8_t> status);
    // What a read gives when no reply is queued: the printer's error text.
    void set_error_text(std::string text);
    // Writes whose bytes match fail (with ERROR_GEN_FAILURE) and take nothing.
    void fail_writes(std::function<bool(std::string_view)> matches);
    // Every write takes at most this many bytes (0: all), as a slow device may.
    void take_at_most(size_t bytes);
    // Runs once, after the write of exactly `command` (the printer changing state).
    void on_command(std::string command, std::function<void(ScriptedPrinter&)> action);

    std::vector<std::string> writes() const; // the bytes of every write taken, in order
    std::string received() const;            // all of them joined
    int failed_writes() const;

    bool write(std::string_view bytes, DWORD& written) override;
    bool read(std::span<uint8_t> buffer, DWORD& read) override;
    std::optional<uint8_t> status() override;

private:
    mutable std::mutex lock_; // guards everything below
    std::map<std::string, std::string> answers_;
    std::vector<std::string> acks_{std::string(1, '\x06')};
    size_t next_ack_ = 0;
    std::optional<uint8_t> status_ = 0x18;
    std::string error_text_;
    std::function<bool(std::string_view)> fails_;
    size_t take_limit_ = 0;
    std::multimap<std::string, std::function<void(ScriptedPrinter&)>> actions_;
    std::string output_;
    std::vector<std::string> writes_;
    int failed_ = 0;
};

// The emulated printer behind its in-process USB exchange.
class EmulatedDevice final : public PortDevice {
public:
    explicit EmulatedDevice(rk::emu::PrinterConfig config = {});
    rk::emu::Printer& printer() { return printer_; }

    bool write(std::string_view bytes, DWORD& written) override;
    bool read(std::span<uint8_t> buffer, DWORD& read) override;
    std::optional<uint8_t> status() override;

private:
    rk::emu::Printer printer_;
    rk::emu::UsbLink link_{printer_};
};

// The port monitor: its table's entries reach the device attached under the port's name, and
// every call is written down ("OpenPort USB001", "StartDocPort 7", "EndDocPort", "ClosePort").
// One exists at a time.
class TestPortMonitor {
public:
    TestPortMonitor();
    ~TestPortMonitor();
    TestPortMonitor(const TestPortMonitor&) = delete;
    TestPortMonitor& operator=(const TestPortMonitor&) = delete;

    void attach(std::u16string port, PortDevice& device);
    MONITOR* table() { return &table_; }
    std::vector<std::string> calls() const;
    // Calls to StartDocPort and EndDocPort not yet matched.
    int open_documents() const;

private:
    struct Port;
    static BOOL WINAPI open_port(LPWSTR name, PHANDLE handle);
    static BOOL WINAPI start_doc_port(HANDLE port, LPWSTR printer, DWORD job, DWORD level, LPBYTE info);
    static BOOL WINAPI write_port(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
    static BOOL WINAPI read_port(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
    static BOOL WINAPI end_doc_port(HANDLE port);
    static BOOL WINAPI close_port(HANDLE port);
    static BOOL WINAPI get_printer_data_from_port(HANDLE port, DWORD control, LPWSTR name, LPWSTR in, DWORD in_size,
                                                  LPWSTR out, DWORD out_size, LPDWORD returned);
    void note(std::string call);

    static TestPortMonitor* current_;
    MONITOR table_{};
    mutable std::mutex lock_;                       // guards the members below
    std::map<std::u16string, PortDevice*> devices_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::vector<std::string> calls_;
    int open_documents_ = 0;
};

// The spooler's job calls and the message box, as the monitor finds them by name; installed
// into the monitor's bound calls by the fixture.
class SpoolerRecorder {
public:
    SpoolerRecorder();
    ~SpoolerRecorder();

    void set_job_status(DWORD job, DWORD status);
    void set_printer_attributes(DWORD attributes);
    // SetJobW commands as (job, command), in order.
    std::vector<std::pair<DWORD, DWORD>> job_commands() const;
    DWORD job_status(DWORD job) const;

    struct Box {
        std::u16string caption;
        std::u16string text;
        UINT style;
    };
    std::vector<Box> boxes() const;

    static BOOL WINAPI get_job(HANDLE printer, DWORD job, DWORD level, LPBYTE data, DWORD size, LPDWORD needed);
    static BOOL WINAPI set_job(HANDLE printer, DWORD job, DWORD level, LPBYTE data, DWORD command);
    static BOOL WINAPI get_printer(HANDLE printer, DWORD level, LPBYTE data, DWORD size, LPDWORD needed);
    static int WINAPI message_box(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);

private:
    static SpoolerRecorder* current_;
    mutable std::mutex lock_; // guards the members below
    std::map<DWORD, DWORD> jobs_;
    std::vector<std::pair<DWORD, DWORD>> commands_;
    DWORD attributes_ = 0;
    std::vector<Box> boxes_;
};

} // namespace rk::usbmon::test
