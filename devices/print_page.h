#pragma once
#include "config/settings.h"

#include <string>
#include <string_view>

namespace nobrel::devices {

/// The fixed-width face of printed receipts and PDF copies: present on every Debian desktop
/// (fonts-dejavu-core) and covering every Czech letter.
inline constexpr const char* receipt_font = "DejaVu Sans Mono";

/// How a print page is set on paper.
struct PrintLayout {
    int base_size = 8;      ///< font size in points
    int margin_mm = 0;      ///< every margin, and the space between text and header or footer
    bool landscape = false;

    bool operator==(const PrintLayout&) const = default;
};

/// The system printer's layout: base size 8, or `tiskvelikost` when above 0; margins 0, or
/// 10 mm with `okrtisk`; landscape with `nasirku`.
PrintLayout printer_layout(const config::Settings& settings);

/// The PDF copy's layout: as the printer's, but always at base size 8.
PrintLayout pdf_layout(const config::Settings& settings);

/// The receipt text as the print page must carry it to print as written: "&", "<" and ">" as
/// entities, every line break a line feed.
std::string escape_for_print_page(std::string_view text);

/// The HTML print page of a receipt: one copy, or two side by side.
std::string print_page(std::string_view receipt_text, bool side_by_side);

}  // namespace nobrel::devices
