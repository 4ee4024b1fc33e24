#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nobrel::devices {

/// One HID device as the system lists it.
struct HidDeviceEntry {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string product;  ///< product string in UTF-8; empty when the device has none
};

/// One open HID device.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    /// Makes reads return at once when no report is waiting.
    virtual void set_nonblocking() = 0;
    /// Reads the next report, up to `max` bytes: its length, 0 when none is waiting, negative on
    /// an error.
    virtual int read(unsigned char* buffer, std::size_t max) = 0;
};

/// The USB reader's way to the HID devices: hidapi on its hidraw back end, or recorded devices
/// in tests.
class HidDevices {
public:
    virtual ~HidDevices() = default;
    /// Prepares the library; false when it cannot work.
    virtual bool init() = 0;
    /// Every HID device, of all vendors and products, in the system's order.
    virtual std::vector<HidDeviceEntry> enumerate() = 0;
    /// Opens the first device with these identifiers; null when none can be opened.
    virtual std::unique_ptr<HidDevice> open(std::uint16_t vendor_id, std::uint16_t product_id) = 0;
};

/// hidapi (hidraw): reaches the devices /dev/hidraw* that the user may open.
std::shared_ptr<HidDevices> hidapi_devices();

}  // namespace nobrel::devices
