/*
 * Finds a USB barcode reader by its product text, opens it by its ids and polls it until the link
 * closes. Each report lands in one reused buffer, is reduced to its digits and goes out through
 * the link.
 */
#include "devices/cteckavlakno2.h"

#include <optional>
#include <utility>
#include <vector>

namespace nobrel::devices {

std::string usb_code_of(std::string_view report)
{
    std::string code;
    for (char byte : report)
        if (byte >= '0' && byte <= '9') code += byte;
    return code;
}

void cteckavlakno2::run(ReaderLink& link) const
{
    if (!devices_->init()) return;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> chosen;
    // The loop has no early exit, so a later match replaces an earlier one.
    for (const auto& entry : devices_->enumerate())
        if (entry.product.find(product_piece_) != std::string::npos) chosen = {entry.vendor_id, entry.product_id};
    auto device = chosen ? devices_->open(chosen->first, chosen->second) : nullptr;
    if (!device) {
        link.message(usb_reader_unavailable);
        return;
    }
    device->set_nonblocking();
    std::vector<unsigned char> report(usb_reader_bytes);
    device->read(report.data(), usb_reader_first_bytes);
    for (;;) {
        const int length = device->read(report.data(), report.size());
        // The wait follows the read, so a report read just before the link closes is not posted.
        if (!link.wait(usb_reader_round)) return;
        // Also keeps a negative length from being cast to a huge size below.
        if (length <= 0) continue;
        link.code(usb_code_of(std::string_view(reinterpret_cast<const char*>(report.data()),
                                               static_cast<std::size_t>(length))));
    }
}

}  // namespace nobrel::devices
