#pragma once
#include "devices/pause.h"
#include "devices/serial_port.h"

#include <string>
#include <string_view>

namespace nobrel::devices {

/// What a printer found by the detection prints: "Tiskárna nalezena" and two line feeds, in
/// windows-1250 (19 bytes).
inline constexpr std::string_view detection_text{"Tisk\xE1rna nalezena\n\n", 19};

/// najditiskarnu: prints the test text on the first of the ports COM1 to COM20 that takes it,
/// then (after a pause) one zero byte, and makes that port ("COMn") the detected printer.
/// When no port takes it the detected printer stays as it was.
void najditiskarnu(std::string& detected_printer, const SerialPortNames& names, const Pause& pause = sleep_pause);

}  // namespace nobrel::devices
