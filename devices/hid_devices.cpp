/*
 * Puts hidapi behind the HidDevices and HidDevice interfaces. Enumeration turns the library's
 * linked list into plain entries, and opening wraps the raw handle in an object that closes it on
 * destruction. The wrappers keep no other state; what hid_init prepares belongs to the library and
 * is shared by the whole process.
 */
#include "devices/hid_devices.h"

#include "core/utf8.h"

#include <hidapi.h>

namespace nobrel::devices {
namespace {

class HidapiDevice final : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : device_(device, hid_close) {}
    void set_nonblocking() override { hid_set_nonblocking(device_.get(), 1); }
    int read(unsigned char* buffer, std::size_t max) override { return hid_read(device_.get(), buffer, max); }

private:
    std::unique_ptr<hid_device, void (*)(hid_device*)> device_;
};

class Hidapi final : public HidDevices {
public:
    bool init() override { return hid_init() == 0; }

    std::vector<HidDeviceEntry> enumerate() override
    {
        // Zero for both identifiers matches every device. The library owns the list, so the
        // strings are copied out before it is freed on return.
        std::unique_ptr<hid_device_info, void (*)(hid_device_info*)> list(hid_enumerate(0, 0), hid_free_enumeration);
        std::vector<HidDeviceEntry> entries;
        for (const hid_device_info* d = list.get(); d; d = d->next) {
            entries.push_back(
                {d->vendor_id, d->product_id, d->product_string ? utf8_of_wide(d->product_string) : std::string()});
        }
        return entries;
    }

    std::unique_ptr<HidDevice> open(std::uint16_t vendor_id, std::uint16_t product_id) override
    {
        // A null serial number leaves the choice to the identifiers alone.
        hid_device* device = hid_open(vendor_id, product_id, nullptr);
        if (!device) return nullptr;
        return std::make_unique<HidapiDevice>(device);
    }
};

}  // namespace

std::shared_ptr<HidDevices> hidapi_devices() { return std::make_shared<Hidapi>(); }

}  // namespace nobrel::devices
