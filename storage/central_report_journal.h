#pragma once
#include "storage/central_journal.h"
#include "storage/journal_export.h"
#include "storage/journal_reading.h"

namespace nobrel::storage {

/// The whole shop's sales in the central journal, read like one till's journal for the day
/// close and the accountant's export. Receipt numbers repeat across tills, so every number is
/// shown with its till: "<id_pokl>/<cislo_uctenky>". Receipts and items come by till, then in
/// the order each till journalled them. Queries throw CentralError.
class CentralReportJournal final : public ReportJournal {
public:
    /// Reads through `central`, which must outlive this reader; the rates are the columns the
    /// server keeps now.
    explicit CentralReportJournal(CentralJournal& central);

    const std::vector<int>& rates() const override { return rates_; }
    std::vector<JournalReceipt> receipts_sold(const std::string& first_day, const std::string& last_day) const override;
    std::vector<receipts::radekuctenky> items_sold(const std::string& first_day,
                                                   const std::string& last_day) const override;

private:
    CentralJournal& central_;
    std::vector<int> rates_;
};

/// The whole shop's export into the folder as "obchod-uctenky-<name>.csv" and
/// "obchod-polozky-<name>.csv", each whole or not at all.
ExportResult export_shop(CentralJournal& central, const std::filesystem::path& folder, const ExportPeriod& period);

}  // namespace nobrel::storage
