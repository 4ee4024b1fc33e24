#pragma once
#include "storage/journal_reading.h"

#include <chrono>
#include <string>

namespace nobrel::storage {

/// The text of a copy of a journalled receipt, `width` characters a line (40 when not above 0),
/// lines ending CR LF: a "KOPIE" line and the copy's time at the top, then the receipt as the
/// journal keeps it: its items, total, VAT per rate, number, time of sale, and its FIK (or the
/// gateway's error text), BKP and, without a FIK, PKP exactly as they were stored.
std::string receipt_copy_text(const JournalReceipt& receipt, int width, std::chrono::system_clock::time_point copied_at);

}  // namespace nobrel::storage
