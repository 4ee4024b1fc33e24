#pragma once
#include "devices/print_page.h"

#include <string>

namespace nobrel::devices {

/// Printing an HTML print page on one of the system's printers.
class SystemPrinter {
public:
    virtual ~SystemPrinter() = default;
    /// Prints the page on the printer of that name (empty: the system's default printer),
    /// without a dialog and without a parent window; a failure passes silently.
    virtual void print(const std::string& printer, const std::string& page, const PrintLayout& layout) = 0;
};

}  // namespace nobrel::devices
