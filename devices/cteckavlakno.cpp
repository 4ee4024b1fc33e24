/*
 * Runs a serial barcode reader: opens the port once, then waits and reads round by round until the
 * link closes. A port that fails to open is reported and not tried again.
 */
#include "devices/cteckavlakno.h"

#include "core/code_pages.h"

namespace nobrel::devices {

std::string serial_reader_unavailable(int port)
{
    return "Port COM" + std::to_string(port) + " není dostupný. Připojte čtečku, nebo zkontrolujte nastavení.";
}

std::string serial_code_of(std::string_view bytes)
{
    // Without a zero byte, find gives npos and substr takes everything.
    return from_default_code_page(bytes.substr(0, bytes.find('\0')));
}

void cteckavlakno::run(ReaderLink& link) const
{
    auto port = open_serial_port(names_, "COM" + std::to_string(port_), barcode_reader_serial);
    if (!port) {
        link.message(serial_reader_unavailable(port_));
        return;
    }
    while (link.wait(serial_reader_round)) {
        const std::string bytes = port->read(serial_reader_bytes);
        // A round in which nothing was scanned posts no code.
        if (!bytes.empty()) link.code(serial_code_of(bytes));
    }
}

}  // namespace nobrel::devices
