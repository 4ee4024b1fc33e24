/*
 * Shows one line of text on a serial customer display. Each call converts the text, opens and sets
 * up the port, then sends a frame of start byte, line byte, text and end byte. A failure in
 * opening or set-up shows one box and sets the latch, which turns later calls into no-ops.
 */
#include "devices/customer_display.h"

#include "core/code_pages.h"

namespace nobrel::devices {

std::string display_text_bytes(std::string_view text)
{
    std::string padded(text);
    // A full width of spaces guarantees 16 characters even for an empty text.
    padded.append(display_width, ' ');
    // Cut after 16 characters: count the bytes that start one.
    std::size_t characters = 0, end = 0;
    for (; end < padded.size(); ++end) {
        if ((static_cast<unsigned char>(padded[end]) & 0xC0) == 0x80) continue;
        // Stops at the start of the 17th character, so the 16th keeps all its bytes. "Čaj" gets 13
        // of the spaces and is cut at byte 17, as Č takes two.
        if (characters == display_width) break;
        ++characters;
    }
    std::string bytes = ascii_best_fit(std::string_view(padded).substr(0, end));
    if (const auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    return bytes;
}

void CustomerDisplay::fail(const char* caption, const char* text)
{
    dialogs_.message(caption, text);
    latched_ = true;
}

void CustomerDisplay::zobrazdisplej(const std::string& port_name, std::string_view text, int line)
{
    if (latched_) return;
    const std::string bytes = display_text_bytes(text);

    const auto device = names_.device_of(port_name);
    auto port = device ? SerialPort::open(*device, customer_display_serial.access) : std::nullopt;
    // A port name without a device and a port that will not open end here alike.
    if (!port) return fail("Chyba", "Nelze otevřít COM port. Zkontrolujte nastavení.");
    switch (port->set_up(customer_display_serial)) {
    case SerialSetup::done: break;
    case SerialSetup::cannot_read_line: return fail("chyba", "Nelze ziskat stav com portu");
    case SerialSetup::cannot_set_line: return fail("chyba", "Nelze nastavit com port");
    case SerialSetup::cannot_set_timeouts: return fail("chyba", "Nelze nastavit timeout com portu");
    }

    // Four writes; one that fails does not stop the rest of the frame.
    port->write("\x02");
    // The explicit length is needed: a string_view made from "\0" alone would be empty and no line
    // byte would be sent.
    port->write(line == 1 ? std::string_view("\x01", 1) : std::string_view("\0", 1));
    port->write(bytes);
    port->write("\x03");
}

}  // namespace nobrel::devices
