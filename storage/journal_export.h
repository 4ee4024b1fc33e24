#pragma once
#include "storage/journal_reading.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nobrel::storage {

/// The days an export covers, both "YYYY-MM-DD".
struct ExportPeriod {
    std::string first_day;
    std::string last_day;
    std::string name;  ///< in the files' names: "2026-12", or "2026-12-01_2026-12-15"

    bool operator==(const ExportPeriod&) const = default;
};

/// A period written as a month "2026-12" (or "12.2026"), a day "2026-12-15", or a range of days
/// "2026-12-01:2026-12-15" (days also as "1.12.2026"); nullopt for anything else or a range
/// that ends before it starts.
std::optional<ExportPeriod> parse_export_period(const std::string& text);

/// The two CSV files of an export, each UTF-8 with a byte-order mark, ";" between fields,
/// decimal commas and CR LF line ends, so that Czech spreadsheet programs open them directly.
struct ExportFiles {
    std::string receipts;  ///< one line per receipt: number, time, total, base and VAT per rate, FIK or why not
    std::string items;     ///< one line per item of those receipts
};

/// The export of the receipts sold in the period, rates as the journal has them.
ExportFiles export_files(const ReportJournal& journal, const ExportPeriod& period);

/// The pieces of the two files, for an export written a line at a time: the byte-order mark and
/// heading of each, and one receipt's or one item's line.
std::string export_receipts_heading(const std::vector<int>& rates);
std::string export_receipt_line(const JournalReceipt& receipt, const std::vector<int>& rates);
std::string export_items_heading();
std::string export_item_line(const receipts::radekuctenky& item);

/// Writes the export into the folder (created when missing) as "uctenky-<name>.csv" and
/// "polozky-<name>.csv", each whole or not at all. The paths written, or the reason (Czech).
struct ExportResult {
    std::vector<std::filesystem::path> written;
    std::string error;  ///< empty when both were written
};
ExportResult export_journal(const std::filesystem::path& journal, const std::filesystem::path& folder,
                            const ExportPeriod& period);

/// Writes the files of an export into the folder (created when missing) as
/// "<prefix>uctenky-<name>.csv" and "<prefix>polozky-<name>.csv", each whole or not at all.
ExportResult write_export(const ExportFiles& files, const std::filesystem::path& folder, const std::string& prefix,
                          const ExportPeriod& period);

}  // namespace nobrel::storage
