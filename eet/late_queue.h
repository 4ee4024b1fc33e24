#pragma once
#include "eet/eet_context.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace nobrel::eet {

/// A queued sale that has waited this long is late: the law's time for registering a sale that
/// could not be registered at once. It is still resent; the gateway accepts it with a warning.
inline constexpr std::chrono::milliseconds late_queue_age{172800000};

/// Where the day the trader was last told of late sales is kept ("YYYY-MM-DD", local time).
inline constexpr const char* late_notice_file = "pozdni_fronta.txt";

/// The names of the queued sales that are late, in the send command's order: the queue files
/// by their last change (as the queue was always aged), then the requests kept in journal rows
/// by the time their queue name gives.
std::vector<std::string> late_queue_names(EetContext& eet);

/// Tells the trader which queued sales are late, by their receipt numbers (a queue file
/// without a journal row by its name), once per calendar day of the till's local time: the
/// day told is kept in late_notice_file, written atomically, so that a restart that day stays
/// quiet. Nothing is told, and nothing kept, while no sale is late.
void tell_late_receipts(EetContext& eet);

}  // namespace nobrel::eet
