#include "storage/central_report_journal.h"

#include "core/atomic_file.h"

#include <algorithm>
#include <fstream>

namespace nobrel::storage {
namespace {

/// Reads a row's columns by name; a column the server lacks reads as empty.
class RowReader {
public:
    explicit RowReader(const std::vector<std::string>& columns) : columns_(columns) {}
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

using Row = std::vector<std::optional<std::string>>;

ShopReceipt shop_receipt(const RowReader& read, const Row& row, const std::vector<int>& rates)
{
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
    for (int rate : rates) {
        const std::string suffix = std::to_string(rate);
        receipt.rates[rate] = {read(row, "dph" + suffix + "zaklad"), rate == 0 ? std::string() : read(row, "dph" + suffix)};
    }
    return sold;
}

receipts::radekuctenky shop_item(const RowReader& read, const Row& row)
{
    return {shop_number(read, row), read(row, "datum_trzby"), read(row, "text"), read(row, "pocet"), read(row, "dph"),
            read(row, "cena")};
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
    const RowReader read(rows.columns);
    std::vector<ShopReceipt> receipts;
    for (const auto& row : rows.rows) receipts.push_back(shop_receipt(read, row, rates_));
    return receipts;
}

std::vector<receipts::radekuctenky> CentralReportJournal::items_sold(const std::string& first_day,
                                                                     const std::string& last_day) const
{
    const JournalRows rows = central_.items_sold(first_day, last_day);
    const RowReader read(rows.columns);
    std::vector<receipts::radekuctenky> items;
    for (const auto& row : rows.rows) items.push_back(shop_item(read, row));
    return items;
}

ExportResult export_shop(CentralJournal& central, const std::filesystem::path& folder, const ExportPeriod& period)
{
    ExportResult result;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    try {
        const std::vector<int> rates = rates_of_columns(central.columns("uctenky"));
        for (const std::string table : {"uctenky", "polozky"}) {
            const std::filesystem::path path = folder / ("obchod-" + table + "-" + period.name + ".csv");
            // Row by row from the server's cursor into the file: a year's export in little memory.
            std::optional<CentralError> failure;
            const bool written = write_file_atomically(path, [&](const std::filesystem::path& temporary) {
                std::ofstream out(temporary, std::ios::binary);
                out << (table == "uctenky" ? export_receipts_heading(rates) : export_items_heading());
                try {
                    central.each_sold(table, period.first_day, period.last_day,
                                      [&](const std::vector<std::string>& columns, const Row& row) {
                                          const RowReader read(columns);
                                          out << (table == "uctenky"
                                                      ? export_receipt_line(shop_receipt(read, row, rates).receipt, rates)
                                                      : export_item_line(shop_item(read, row)));
                                      });
                } catch (const CentralError& error) {
                    failure = error;
                    return false;
                }
                out.flush();
                return out.good();
            });
            if (failure) throw *failure;
            if (!written) {
                result.error = "Soubor " + path.string() + " se nepodařilo zapsat.";
                return result;
            }
            result.written.push_back(path);
        }
    } catch (const CentralError& failure) {
        result.error = "Z centrálního deníku se nepodařilo číst (" + std::string(failure.what()) + ").";
        result.written.clear();
    }
    return result;
}

}  // namespace nobrel::storage
