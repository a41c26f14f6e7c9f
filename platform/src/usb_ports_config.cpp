// Which USB ports the machine has and what lies behind each: the registry entries that
// configure_usb_port writes, the devices attached in process, and the one place that chooses
// between the Linux device file and the emulator link for a port.
#include "port_monitors.h"

#include <rkplatform/strings.h>
#include <rkplatform/winreg.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace rk::platform {

namespace {

constexpr char16_t kDeviceValue[] = u"Device";

struct Attached {
    std::u16string port;                // the port's name as it was attached
    std::shared_ptr<UsbDevice> device;  // what lies behind it
};

// Ports attached in process, by their name in upper case.
struct Attachments {
    std::mutex lock; // guards `ports`
    std::map<std::u16string, Attached> ports;
};

Attachments& attachments()
{
    static Attachments instance; // process-wide, like the handle table; guarded by instance.lock
    return instance;
}

std::u16string folded(std::u16string_view name)
{
    std::u16string out(name);
    for (auto& c : out)
        c = wide_fold(c);
    return out;
}

std::shared_ptr<UsbDevice> attached_device(std::u16string_view port)
{
    auto& a = attachments();
    std::lock_guard guard(a.lock);
    auto it = a.ports.find(folded(port));
    return it == a.ports.end() ? nullptr : it->second.device;
}

std::u16string port_key(std::u16string_view port)
{
    return std::u16string(ports::kUsbPortsKey) + u"\\" + std::u16string(port);
}

// The port's device string from the registry, if it has one.
std::optional<std::u16string> configured_device(std::u16string_view port)
{
    return ports::read_registry_text(port_key(port), kDeviceValue);
}

// What a device string names.
struct DeviceAddress {
    bool emulator = false;      // an emulator's socket, else a device file
    std::filesystem::path path; // absolute Linux path of the socket or device file
};

std::optional<DeviceAddress> parse_device(std::u16string_view device)
{
    DeviceAddress address;
    if (device.starts_with(ports::kEmulatorPrefix)) {
        address.emulator = true;
        device.remove_prefix(ports::kEmulatorPrefix.size());
    }
    if (!device.starts_with(u"/"))
        return std::nullopt;
    address.path = std::filesystem::path(to_utf8(device));
    if (address.emulator && !ports::socket_path_fits(address.path))
        return std::nullopt;
    return address;
}

// Orders "USB2" before "USB10": by the port's number, then by its name.
bool port_order(const std::u16string& a, const std::u16string& b)
{
    auto number = [](std::u16string_view name) {
        std::u16string_view digits = name.substr(3);
        size_t first = digits.find_first_not_of(u'0');
        return first == std::u16string_view::npos ? std::u16string_view() : digits.substr(first);
    };
    auto na = number(a);
    auto nb = number(b);
    if (na.size() != nb.size())
        return na.size() < nb.size();
    if (na != nb)
        return na < nb;
    return folded(a) < folded(b);
}

} // namespace

bool is_usb_port_name(std::u16string_view name)
{
    if (name.size() < 4 || !wide_iequals(name.substr(0, 3), u"USB"))
        return false;
    return std::all_of(name.begin() + 3, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool attach_usb_device(std::u16string_view port, std::shared_ptr<UsbDevice> device)
{
    if (!is_usb_port_name(port))
        return false;
    Attached dropped; // released outside the lock
    auto& a = attachments();
    std::lock_guard guard(a.lock);
    auto it = a.ports.find(folded(port));
    if (it != a.ports.end()) {
        dropped = std::move(it->second);
        a.ports.erase(it);
    }
    if (device != nullptr)
        a.ports.emplace(folded(port), Attached{std::u16string(port), std::move(device)});
    return true;
}

DWORD configure_usb_port(std::u16string_view port, std::u16string_view device)
{
    if (!is_usb_port_name(port))
        return ERROR_INVALID_NAME;
    if (!parse_device(device))
        return ERROR_BAD_PATHNAME;
    return ports::write_registry_text(port_key(port), kDeviceValue, device);
}

DWORD remove_usb_port(std::u16string_view port)
{
    if (!is_usb_port_name(port))
        return ERROR_INVALID_NAME;
    return static_cast<DWORD>(RegDeleteTreeW(HKEY_LOCAL_MACHINE, port_key(port).c_str()));
}

std::vector<std::u16string> usb_port_names()
{
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(ports::kUsbPortsKey).c_str(), 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            WCHAR name[MAX_PATH];
            DWORD length = MAX_PATH;
            LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_MORE_DATA)
                continue;
            if (status != ERROR_SUCCESS)
                break;
            std::u16string port(name, length);
            if (is_usb_port_name(port))
                names.push_back(std::move(port));
        }
        RegCloseKey(key);
    }
    {
        auto& a = attachments();
        std::lock_guard guard(a.lock);
        for (const auto& [key, attached] : a.ports) {
            bool listed = std::any_of(names.begin(), names.end(), [&](const auto& n) { return folded(n) == key; });
            if (!listed)
                names.push_back(attached.port);
        }
    }
    std::sort(names.begin(), names.end(), port_order);
    return names;
}

namespace ports {

bool usb_port_known(std::u16string_view port)
{
    if (!is_usb_port_name(port))
        return false;
    if (attached_device(port) != nullptr)
        return true;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, port_key(port).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

UsbResult<std::shared_ptr<UsbDevice>> open_usb_device(std::u16string_view port)
{
    if (auto device = attached_device(port))
        return device;
    // A port whose entry went away, or whose device string names nothing, has no printer now.
    auto configured = configured_device(port);
    auto address = configured ? parse_device(*configured) : std::nullopt;
    if (!address)
        return UsbFault::disconnected;
    return address->emulator ? open_emulator_link(address->path) : open_device_file(address->path);
}

} // namespace ports
} // namespace rk::platform
