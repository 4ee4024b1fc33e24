#pragma once
#include "storage/central_journal.h"
#include "storage/journal_export.h"
#include "storage/journal_reading.h"

namespace nobrel::storage {

/// A receipt of the whole shop with the till that sent it.
struct ShopReceipt {
    TillIdentity till;
    std::string own_number;  ///< cislo_uctenky as the till numbered it
    JournalReceipt receipt;  ///< its number shown with the till, "<id_pokl>/<cislo_uctenky>"
};

/// The whole shop's sales in the central journal, read like one till's journal for the day
/// close and the accountant's export. Receipt numbers repeat across tills, so every number is
/// shown with its till: "<id_pokl>/<cislo_uctenky>". Receipts and items come in the order the
/// shop sold them: by time of sale, then till, then the till's local id. Queries throw
/// CentralError.
class CentralReportJournal final : public ReportJournal {
public:
    /// Reads through `central`, which must outlive this reader; the rates are the columns the
    /// server keeps now.
    explicit CentralReportJournal(CentralJournal& central);

    const std::vector<int>& rates() const override { return rates_; }
    std::vector<JournalReceipt> receipts_sold(const std::string& first_day, const std::string& last_day) const override;
    /// The same receipts, each with its till.
    std::vector<ShopReceipt> shop_receipts_sold(const std::string& first_day, const std::string& last_day) const;
    std::vector<receipts::radekuctenky> items_sold(const std::string& first_day,
                                                   const std::string& last_day) const override;
    /// The day's figures as the server sums them (CentralJournal::day_close_rows).
    JournalRows day_close_rows(const std::string& day) const { return central_.day_close_rows(day); }

private:
    CentralJournal& central_;
    std::vector<int> rates_;
};

/// The whole shop's export into the folder as "obchod-uctenky-<name>.csv" and
/// "obchod-polozky-<name>.csv", each whole or not at all.
ExportResult export_shop(CentralJournal& central, const std::filesystem::path& folder, const ExportPeriod& period);

}  // namespace nobrel::storage
