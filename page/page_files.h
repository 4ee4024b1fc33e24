#pragma once
#include <span>
#include <string_view>

namespace nobrel::page {

/// One file of the page, served to the web view from memory under "memory:" + memory_name.
struct EmbeddedFile {
    std::string_view memory_name;
    std::string_view bytes;
};

/// The page, its script and jQuery, as built into the program.
std::span<const EmbeddedFile> embedded_files();

}  // namespace nobrel::page
