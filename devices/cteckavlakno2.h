#pragma once
#include "devices/hid_devices.h"
#include "devices/reader_link.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace nobrel::devices {

/// The pause after each read of the USB reader.
inline constexpr std::chrono::milliseconds usb_reader_round{500};
/// The most bytes of the first report, which is thrown away.
inline constexpr std::size_t usb_reader_first_bytes = 17;
/// The most bytes of one report.
inline constexpr std::size_t usb_reader_bytes = 256;

/// The message of a USB reader that cannot be found or opened.
inline constexpr const char* usb_reader_unavailable =
    "Nemohu otevřít čtečku. Zkontolujte nastavení a zda je čtečka připojena.";

/// The code text of one report: its digit bytes in order; every other byte is left out.
std::string usb_code_of(std::string_view report);

/// The USB barcode reader (a HID device) whose product string contains a given text: its thread
/// opens the device and reads its reports for the rest of the run.
class cteckavlakno2 {
public:
    cteckavlakno2(std::string product_piece, std::shared_ptr<HidDevices> devices)
        : product_piece_(std::move(product_piece)), devices_(std::move(devices))
    {
    }

    /// The thread's work: picks the last listed device whose product string contains the text
    /// (case-sensitive), opens it (told through the link when it cannot), throws its first report
    /// away and then posts the code of every report. Returns only after a failed start or once
    /// the link has closed.
    void run(ReaderLink& link) const;

private:
    std::string product_piece_;
    std::shared_ptr<HidDevices> devices_;
};

}  // namespace nobrel::devices
