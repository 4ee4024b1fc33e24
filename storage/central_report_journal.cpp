#include "storage/central_report_journal.h"

#include <algorithm>

namespace nobrel::storage {
namespace {

/// Reads a row's columns by name; a column the server lacks reads as empty.
class RowReader {
public:
    explicit RowReader(const JournalRows& rows) : columns_(rows.columns) {}
    std::string operator()(const std::vector<std::optional<std::string>>& row, const std::string& name) const
    {
        const auto found = std::find(columns_.begin(), columns_.end(), name);
        if (found == columns_.end()) return {};
        const auto& value = row[static_cast<std::size_t>(found - columns_.begin())];
        return value.value_or(std::string());
    }

private:
    const std::vector<std::string>& columns_;
};

std::string shop_number(const RowReader& read, const std::vector<std::optional<std::string>>& row)
{
    return read(row, "pokladna_id") + "/" + read(row, "cislo_uctenky");
}

}  // namespace

CentralReportJournal::CentralReportJournal(CentralJournal& central)
    : central_(central), rates_(rates_of_columns(central.columns("uctenky")))
{
}

std::vector<JournalReceipt> CentralReportJournal::receipts_sold(const std::string& first_day,
                                                                const std::string& last_day) const
{
    std::vector<JournalReceipt> receipts;
    for (ShopReceipt& sold : shop_receipts_sold(first_day, last_day)) receipts.push_back(std::move(sold.receipt));
    return receipts;
}

std::vector<ShopReceipt> CentralReportJournal::shop_receipts_sold(const std::string& first_day,
                                                                  const std::string& last_day) const
{
    const JournalRows rows = central_.receipts_sold(first_day, last_day);
    const RowReader read(rows);
    std::vector<ShopReceipt> receipts;
    for (const auto& row : rows.rows) {
        ShopReceipt sold;
        sold.till = {read(row, "pokladna_dic"), read(row, "pokladna_provoz"), read(row, "pokladna_id")};
        sold.own_number = read(row, "cislo_uctenky");
        JournalReceipt& receipt = sold.receipt;
        receipt.id = std::stoll(read(row, "mistni_id"));
        receipt.cislo_uctenky = shop_number(read, row);
        receipt.datum_uctenky = read(row, "datum_uctenky");
        receipt.datum_trzby = read(row, "datum_trzby");
        receipt.cenacelkem = read(row, "cenacelkem");
        receipt.fik_kod = read(row, "fik_kod");
        receipt.bkp = read(row, "bkp");
        receipt.pkp = read(row, "pkp");
        receipt.polozky = read(row, "polozky");
        receipt.id_provoz = read(row, "id_provoz");
        receipt.id_pokl = read(row, "id_pokl");
        receipt.fallback = read(row, "fallback");
        for (int rate : rates_) {
            const std::string suffix = std::to_string(rate);
            receipt.rates[rate] = {read(row, "dph" + suffix + "zaklad"), rate == 0 ? std::string() : read(row, "dph" + suffix)};
        }
        receipts.push_back(std::move(sold));
    }
    return receipts;
}

std::vector<receipts::radekuctenky> CentralReportJournal::items_sold(const std::string& first_day,
                                                                     const std::string& last_day) const
{
    const JournalRows rows = central_.items_sold(first_day, last_day);
    const RowReader read(rows);
    std::vector<receipts::radekuctenky> items;
    for (const auto& row : rows.rows)
        items.push_back({shop_number(read, row), read(row, "datum_trzby"), read(row, "text"), read(row, "pocet"),
                         read(row, "dph"), read(row, "cena")});
    return items;
}

ExportResult export_shop(CentralJournal& central, const std::filesystem::path& folder, const ExportPeriod& period)
{
    ExportFiles files;
    try {
        files = export_files(CentralReportJournal(central), period);
    } catch (const std::exception& failure) {
        ExportResult result;
        result.error = "Z centrálního deníku se nepodařilo číst (" + std::string(failure.what()) + ").";
        return result;
    }
    return write_export(files, folder, "obchod-", period);
}

}  // namespace nobrel::storage
