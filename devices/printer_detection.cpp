/*
 * Probes the numbered ports in ascending order and stops at the first that opens and accepts the
 * test text, so the lowest such number wins.
 */
#include "devices/printer_detection.h"

namespace nobrel::devices {

void najditiskarnu(std::string& detected_printer, const SerialPortNames& names, const Pause& pause)
{
    using namespace std::chrono_literals;
    for (int number = 1; number <= 20; ++number) {
        const std::string name = "COM" + std::to_string(number);
        auto port = open_serial_port(names, name, printer_detection_serial);
        // A port that fails either step is passed over without a pause.
        if (!port || !port->write(detection_text)) continue;
        pause(500ms);
        port->write(std::string_view("\0", 1));
        detected_printer = name;
        return;
    }
}

}  // namespace nobrel::devices
