/*
 * Turns rows of the central journal into receipts and items by column name, for reports held in
 * memory and for two CSV files. The reading methods fetch a whole result and then convert it,
 * while export_shop converts one row at a time as the server delivers it. Both paths go through
 * shop_receipt and shop_item, so a number such as "2/15" looks the same in a report and in an
 * export. The rates found in the columns of "uctenky" decide which VAT amounts are read.
 */
#include "storage/central_report_journal.h"

#include "core/atomic_file.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace nobrel::storage {
namespace {

/// Reads a row's columns by name, the names found once per result; a column the server lacks
/// reads as empty. `take` moves the text out of a row that is not needed afterwards.
class RowReader {
public:
    explicit RowReader(const std::vector<std::string>& columns) : columns_(columns) {}
    std::string operator()(const std::vector<std::optional<std::string>>& row, const std::string& name) const
    {
        const std::size_t at = position(name);
        return at < row.size() && row[at] ? *row[at] : std::string();
    }
    std::string take(std::vector<std::optional<std::string>>& row, const std::string& name) const
    {
        // The moved-from column stays in the row but its text is no longer dependable, so a column
        // needed twice has to be read with operator() before it is taken.
        const std::size_t at = position(name);
        return at < row.size() && row[at] ? std::move(*row[at]) : std::string();
    }

private:
    std::size_t position(const std::string& name) const
    {
        auto known = positions_.find(name);
        if (known == positions_.end()) {
            const auto found = std::find(columns_.begin(), columns_.end(), name);
            // An absent name is remembered as columns_.size(), one past the last column, so the
            // callers' check against row.size() turns it into an empty text and the search is not
            // repeated.
            known = positions_.emplace(name, static_cast<std::size_t>(found - columns_.begin())).first;
        }
        return known->second;
    }

    // A copy, so the reader does not depend on how long the caller's column list lives.
    std::vector<std::string> columns_;
    mutable std::map<std::string, std::size_t, std::less<>> positions_;
};

std::string shop_number(const RowReader& read, const std::vector<std::optional<std::string>>& row)
{
    return read(row, "pokladna_id") + "/" + read(row, "cislo_uctenky");
}

using Row = std::vector<std::optional<std::string>>;

ShopReceipt shop_receipt(const RowReader& read, Row& row, const std::vector<int>& rates)
{
    ShopReceipt sold;
    // Must come before the takes below: the number is joined from pokladna_id and cislo_uctenky,
    // and both are moved out of the row right after.
    sold.receipt.cislo_uctenky = shop_number(read, row);
    sold.till = {read.take(row, "pokladna_dic"), read.take(row, "pokladna_provoz"), read.take(row, "pokladna_id")};
    sold.own_number = read.take(row, "cislo_uctenky");
    JournalReceipt& receipt = sold.receipt;
    receipt.id = std::stoll(read(row, "mistni_id"));
    receipt.datum_uctenky = read.take(row, "datum_uctenky");
    receipt.datum_trzby = read.take(row, "datum_trzby");
    receipt.cenacelkem = read.take(row, "cenacelkem");
    receipt.fik_kod = read.take(row, "fik_kod");
    receipt.bkp = read.take(row, "bkp");
    receipt.pkp = read.take(row, "pkp");
    receipt.polozky = read.take(row, "polozky");
    receipt.id_provoz = read.take(row, "id_provoz");
    receipt.id_pokl = read.take(row, "id_pokl");
    receipt.fallback = read.take(row, "fallback");
    for (int rate : rates) {
        const std::string suffix = std::to_string(rate);
        // Rate 21 reads "dph21zaklad" and "dph21"; rate 0 has a base but no tax, so its second
        // text stays empty without a lookup.
        receipt.rates[rate] = {read.take(row, "dph" + suffix + "zaklad"),
                               rate == 0 ? std::string() : read.take(row, "dph" + suffix)};
    }
    return sold;
}

receipts::radekuctenky shop_item(const RowReader& read, const Row& row)
{
    // The values fill radekuctenky by position, so their order has to follow its fields.
    return {shop_number(read, row), read(row, "datum_trzby"), read(row, "text"), read(row, "pocet"), read(row, "dph"),
            read(row, "cena")};
}

}  // namespace

// The rates are read once here; a rate column added on the server later is seen only by a new
// reader.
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
    // Not const, because shop_receipt moves the texts out of these rows.
    JournalRows rows = central_.receipts_sold(first_day, last_day);
    const RowReader read(rows.columns);
    std::vector<ShopReceipt> receipts;
    receipts.reserve(rows.rows.size());
    for (auto& row : rows.rows) receipts.push_back(shop_receipt(read, row, rates_));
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

// Writes the receipts first, then the items, and stops at the first failure, which comes back as
// text in result.error. A failed write keeps the paths already finished in result.written; a
// CentralError empties that list.
ExportResult export_shop(CentralJournal& central, const std::filesystem::path& folder, const ExportPeriod& period)
{
    ExportResult result;
    std::error_code made;
    // The error_code overload keeps this from throwing; if the folder could not be made, opening
    // the file in it fails and is reported as a failed write.
    std::filesystem::create_directories(folder, made);
    try {
        const std::vector<int> rates = rates_of_columns(central.columns("uctenky"));
        for (const std::string table : {"uctenky", "polozky"}) {
            const std::filesystem::path path = folder / ("obchod-" + table + "-" + period.name + ".csv");
            // Row by row from the server's cursor into the file: a year's export in little memory.
            std::optional<CentralError> failure;
            // A CentralError is caught inside the callback and carried out in failure, so that
            // write_file_atomically gets a plain false instead of an exception.
            const bool written = write_file_atomically(path, [&](const std::filesystem::path& temporary) {
                std::ofstream out(temporary, std::ios::binary);
                out << (table == "uctenky" ? export_receipts_heading(rates) : export_items_heading());
                try {
                    std::optional<RowReader> read;  // the columns are the same for every row
                    central.each_sold(table, period.first_day, period.last_day,
                                      [&](const std::vector<std::string>& columns, Row row) {
                                          // Built at the first row, when the columns become known,
                                          // then reused with its remembered positions. A period
                                          // without sales leaves a file with only the heading.
                                          if (!read) read.emplace(columns);
                                          out << (table == "uctenky"
                                                      ? export_receipt_line(shop_receipt(*read, row, rates).receipt, rates)
                                                      : export_item_line(shop_item(*read, row)));
                                      });
                } catch (const CentralError& error) {
                    failure = error;
                    return false;
                }
                // Buffered bytes reach the file only here, so the stream's state is asked after
                // the flush, to include a write that fails late.
                out.flush();
                return out.good();
            });
            // Checked before written, which is false in this case too; otherwise a server failure
            // would be reported as a file that could not be written.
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
