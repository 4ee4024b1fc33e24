#pragma once
#include "core/user_dialogs.h"
#include "receipts/uctenka.h"

#include <filesystem>
#include <string>

namespace nobrel::storage {

/// Appends a receipt to the text journal sjetina.txt: its first line becomes the receipt number,
/// then the date text shown on the receipt and the items text are added as lines of their own.
/// A missing file is created; the file is replaced whole or not at all, in UTF-8. When it cannot
/// be read or written the trader is told once and the file stays as it was; false then.
bool zapisdenik(const std::filesystem::path& sjetina, const receipts::uctenka& receipt,
                const std::string& date_text, UserDialogs& dialogs);

}  // namespace nobrel::storage
