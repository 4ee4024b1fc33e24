#pragma once
#include "core/user_dialogs.h"
#include "storage/journal.h"

#include <cstddef>
#include <filesystem>

namespace nobrel::app {

/// How many sales wait to be registered: the queue files of the folder, and the requests kept
/// only in journal rows (their queue file could not be written). `journal` may be null.
std::size_t unsent_receipts(const std::filesystem::path& folder, storage::Journal* journal);

/// "Konec": true when the program may close at once. While a receipt is being keyed or sales
/// wait to be registered, the trader is asked first; No keeps everything as it is.
bool konec_confirmed(UserDialogs& dialogs, bool receipt_keyed, std::size_t unsent);

}  // namespace nobrel::app
