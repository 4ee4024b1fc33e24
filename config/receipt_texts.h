#pragma once
#include <filesystem>
#include <string>

namespace nobrel::config {

/// The receipt header as the page gets it.
struct HeaderText {
    std::string text;             ///< the lines joined by CR LF, as the page prints them
    int line_count = 1;           ///< 1 + the file's lines (empty ones too), + 1 without a VAT number
    bool has_vat_number = false;  ///< "CZ" (any case) followed by a digit somewhere in the text
};

/// Builds the header from hlavicka.txt. A missing or unreadable file reads as no lines: an empty
/// text without a VAT number, so the count is 1 + 1 = 2.
HeaderText build_header_text(const std::filesystem::path& file);

/// Builds the footer from paticka.txt; a missing or unreadable file gives an empty text.
std::string build_footer_text(const std::filesystem::path& file);

}  // namespace nobrel::config
