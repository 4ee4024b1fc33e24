#pragma once
#include "core/user_dialogs.h"
#include "receipts/daily_takings.h"
#include "receipts/uctenka.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace soci {
class session;
}

namespace nobrel::storage {

/// The query of the day's takings, LIKE with a bound pattern; an index on datum_uctenky keeps it
/// fast on a journal of many years.
inline constexpr const char* day_totals_query = "SELECT cenacelkem FROM uctenky WHERE datum_uctenky LIKE :pattern";

/// The receipt journal data.sqlite (SQLite through SOCI), open for the whole run.
///
/// Text is stored in windows-1250, as in the journals of existing installations, and every value
/// is bound, never pasted into a statement. Nothing here throws: when the file cannot be opened or
/// a statement fails, the trader is told once in a message box and the program goes on; a closed
/// journal tries to open again at its next use.
class Journal final : public receipts::DayTotals {
public:
    /// Opens the file, creating it and its tables `uctenky` and `polozky` when missing.
    Journal(std::filesystem::path file, UserDialogs& dialogs);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    /// True while the database is open.
    bool is_open() const { return session_ != nullptr; }

    /// Stores a fresh exchange's receipt: its item rows (see item_rows) and its receipt row, in one
    /// transaction. Apostrophes of the items text become double quotes in both tables;
    /// datum_uctenky and datum_trzby both get datum_trzby, the exchange's casovaeet; xml stays
    /// empty. False when nothing was stored (the trader has been told).
    bool zapisuctenku(const receipts::uctenka& receipt);

    /// Completes the rows of a resent receipt that was accepted or refused: datum_uctenky becomes
    /// the resend's casovaeet and fik_kod the FIK or the error text, in the rows whose fallback is
    /// the queue file's name without its folder. False when the update failed.
    bool doplnfik(const std::string& queue_file, const std::string& casovaeet, const std::string& fik_kod);

    std::optional<std::vector<std::string>> totals_like(const std::string& pattern) override;

private:
    bool open(bool tell_failure);
    void tell(const std::string& text);

    std::filesystem::path file_;
    UserDialogs& dialogs_;
    std::unique_ptr<soci::session> session_;
};

}  // namespace nobrel::storage
