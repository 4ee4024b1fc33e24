#pragma once
#include "core/program_folder.h"
#include "devices/print_page.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace nobrel::devices {

/// Document title of the PDF copies.
inline constexpr const char* pdf_title = "EET účtenka";
/// Document subject of the PDF copies.
inline constexpr const char* pdf_subject = "EET účtenka, vystavená přes program Nobrel";

using nobrel::executable_folder;

/// The folder whose "uctenky" holds the PDF copies and day closes: the executable's folder when
/// the program runs from a folder of its own, the working folder when it was installed by the
/// package (whose program folder is read-only).
std::filesystem::path pdf_base_folder(const std::filesystem::path& working_folder,
                                      const std::filesystem::path& program_folder = executable_folder());

/// Where the PDF copy of a receipt printed at that time goes: the folder "uctenky" in the
/// base folder, the receipt number + "-" + the local time as "%d.%m.%Y %H_%M_%S" + ".pdf".
std::filesystem::path pdf_copy_path(const std::filesystem::path& pdf_base, const std::string& cislo_uctenky,
                                    std::chrono::system_clock::time_point at);

/// Writes the receipt text once as an A4 PDF document in the receipt font (embedded, so that
/// every letter reads back), with the document's title and subject; creates the folder (0700)
/// and replaces a file of that name whole, readable by its owner only (0600): receipts are the
/// trader's business. False when the file could not be written.
bool write_pdf_copy(const std::filesystem::path& path, std::string_view receipt_text, const PrintLayout& layout);

}  // namespace nobrel::devices
