#pragma once
#include "devices/system_printer.h"

namespace nobrel::devices {

/// The toolkit's HTML printout, through GTK printing to CUPS. Needs the toolkit running.
class WxSystemPrinter final : public SystemPrinter {
public:
    void print(const std::string& printer, const std::string& page, const PrintLayout& layout) override;
};

}  // namespace nobrel::devices
