#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nobrel::storage {

/// A journalled receipt that still waits for the gateway: neither a FIK nor an error text yet.
struct WaitingReceipt {
    std::string cislo_uctenky;
    std::string datum_trzby;
};

/// The receipts of the journal sold before `day` ("YYYY-MM-DD") that still wait, in the order
/// journalled. Only the two columns are read, so a close on a journal of many years stays quick.
/// Throws std::runtime_error when the journal cannot be read.
std::vector<WaitingReceipt> receipts_waiting_before(const std::filesystem::path& journal, const std::string& day);

/// The receipt numbers of the rows whose fallback is one of the queue names, by name (a name's
/// last row wins); a name without a row is not in the result. Waits at most `busy_wait` for
/// another program holding the journal. Throws std::runtime_error when it cannot be read.
std::map<std::string, std::string> numbers_of_queue_names(const std::filesystem::path& journal,
                                                          const std::vector<std::string>& queue_names,
                                                          std::chrono::seconds busy_wait);

}  // namespace nobrel::storage
