/*
 * Turns a period given as text and the rows of a journal into two CSV texts, and writes those into
 * a folder. parse_export_period yields the day bounds for the queries and the name for the file
 * names. export_files then puts headings and lines together in memory, and write_export stores the
 * result. Cells pass through joined, which quotes them where needed. Heading and receipt lines are
 * matched by position alone, so both must be given the same rates in the same order. Failures to
 * open, read or write come back as text in ExportResult.
 */
#include "storage/journal_export.h"

#include "core/atomic_file.h"
#include "storage/day_close.h"

#include <chrono>
#include <regex>

namespace nobrel::storage {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

/// A field as the spreadsheet reads it back: quoted when it holds a separator, quote or line break.
std::string field(const std::string& value)
{
    // Quoting doubles the quotes inside the value: 5" pipe becomes "5"" pipe". A value with none
    // of these characters is returned unchanged.
    if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

/// A stored amount with a decimal comma; an empty one stays empty.
std::string amount(const std::string& stored)
{
    // An amount that was not stored differs from zero: without this check hundredths would give 0
    // and the cell would show a zero amount.
    if (stored.empty()) return {};
    return amount_text(hundredths(stored), ',');
}

/// A quantity as stored, with a decimal comma.
std::string quantity(std::string stored)
{
    // Only the mark is replaced, so further decimals survive: "0.125" becomes "0,125", where
    // amount would work in hundredths.
    for (char& c : stored)
        if (c == '.') c = ',';
    return stored;
}

std::string joined(const std::vector<std::string>& fields)
{
    std::string line;
    // The separator stands before every field but the first, so an empty field still takes its
    // place and later columns do not shift.
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ";" : "") + field(fields[i]);
    return line + "\r\n";
}

bool valid_day(int year, unsigned month, unsigned day)
{
    // ok() knows month lengths and leap years: 29 February passes for 2028 and fails for 2026.
    return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)).ok();
}

/// "2026-12-15" of "2026-12-15" or "15.12.2026"; empty when it is not a real day.
std::string day_of(const std::string& text)
{
    static const std::regex iso("([0-9]{4})-([0-9]{2})-([0-9]{2})");
    // Spaces are allowed after the full stops and at both ends, so "1. 12. 2026" is read like
    // "1.12.2026". regex_match must cover the whole text, so trailing words make it fail.
    static const std::regex czech(" *([0-9]{1,2})\\. *([0-9]{1,2})\\. *([0-9]{4}) *");
    std::smatch m;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (std::regex_match(text, m, iso)) {
        // The pattern limits each group to at most four digits, so std::stoi can neither fail nor
        // overflow here.
        year = std::stoi(m[1]);
        month = static_cast<unsigned>(std::stoi(m[2]));
        day = static_cast<unsigned>(std::stoi(m[3]));
    } else if (std::regex_match(text, m, czech)) {
        year = std::stoi(m[3]);
        month = static_cast<unsigned>(std::stoi(m[2]));
        day = static_cast<unsigned>(std::stoi(m[1]));
    } else {
        return {};
    }
    if (!valid_day(year, month, day)) return {};
    char out[48];
    // The zero padding matters beyond looks: parse_export_period compares these days as strings,
    // and that order is the calendar order only at fixed widths.
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", year, month, day);
    return out;
}

}  // namespace

std::optional<ExportPeriod> parse_export_period(const std::string& text)
{
    static const std::regex iso_month("([0-9]{4})-([0-9]{2})");
    static const std::regex czech_month(" *([0-9]{1,2})\\. *([0-9]{4}) *");
    std::smatch m;
    if (std::regex_match(text, m, iso_month) || std::regex_match(text, m, czech_month)) {
        // Only the ISO form can contain a hyphen, so its presence tells which pattern matched and
        // thus which group holds the year.
        const bool iso = text.find('-') != std::string::npos;
        const int year = std::stoi(iso ? m[1] : m[2]);
        const unsigned month = static_cast<unsigned>(std::stoi(iso ? m[2] : m[1]));
        // Both patterns let 00 or 13 through. This has to come before the last day is computed, as
        // a month outside 1 to 12 has none.
        if (month < 1 || month > 12) return std::nullopt;
        // Gives the month's length with leap years: 2028-02 ends on the 29th, 2026-02 on the 28th.
        const auto last = std::chrono::year_month_day_last(std::chrono::year(year),
                                                           std::chrono::month_day_last(std::chrono::month(month)));
        char first[48];
        char name[48];
        std::snprintf(first, sizeof first, "%04d-%02u-01", year, month);
        std::snprintf(name, sizeof name, "%04d-%02u", year, month);
        char end[48];
        std::snprintf(end, sizeof end, "%04d-%02u-%02u", year, month, static_cast<unsigned>(last.day()));
        return ExportPeriod{first, end, name};
    }
    const std::size_t colon = text.find(':');
    // Without a colon substr takes the whole text, and the single day serves as both ends. A
    // second colon stays in the latter part, which day_of then refuses.
    const std::string first = day_of(text.substr(0, colon));
    const std::string last = colon == std::string::npos ? first : day_of(text.substr(colon + 1));
    if (first.empty() || last.empty() || last < first) return std::nullopt;
    // A whole month chosen day by day is named as the month.
    if (first.ends_with("-01") && first.substr(0, 7) == last.substr(0, 7)) {
        // The seven characters "YYYY-MM" match the month pattern, so this call ends there and goes
        // no deeper. "2026-12-01:2026-12-31" thus gets the name "2026-12", while a range ending on
        // the 15th fails the comparison and keeps both days in its name.
        auto month = parse_export_period(first.substr(0, 7));
        if (month && month->last_day == last) return month;
    }
    return ExportPeriod{first, last, first == last ? first : first + "_" + last};
}

std::string export_receipts_heading(const std::vector<int>& rates)
{
    std::vector<std::string> heading = {"Číslo účtenky", "Datum a čas", "Celkem Kč"};
    for (int rate : rates) {
        heading.push_back("Základ DPH " + std::to_string(rate) + " %");
        // The zero rate has a base but no VAT, so it gets one column. Rates 21 and 0 give 3 + 2 +
        // 1 + 2 = 8 columns; export_receipt_line must apply the same condition.
        if (rate != 0) heading.push_back("DPH " + std::to_string(rate) + " %");
    }
    heading.push_back("FIK");
    heading.push_back("Bez FIK");
    return std::string(byte_order_mark) + joined(heading);
}

std::string export_receipt_line(const JournalReceipt& receipt, const std::vector<int>& rates)
{
    std::vector<std::string> line = {receipt.cislo_uctenky, czech_time(receipt.datum_trzby), amount(receipt.cenacelkem)};
    for (int rate : rates) {
        const auto found = receipt.rates.find(rate);
        // A rate the receipt lacks gives empty amounts, and so empty cells that keep the later
        // columns in line.
        const RateAmounts amounts = found == receipt.rates.end() ? RateAmounts{} : found->second;
        line.push_back(amount(amounts.zaklad));
        if (rate != 0) line.push_back(amount(amounts.dph));
    }
    // The stored fik_kod may hold an error text instead of a code, so it reaches the FIK column
    // only after is_fik accepts it. Otherwise that column is empty and the reason goes into the
    // last one.
    const bool has_fik = is_fik(receipt.fik_kod);
    line.push_back(has_fik ? receipt.fik_kod : std::string());
    line.push_back(has_fik ? std::string() : reason_without_fik(receipt.fik_kod));
    return joined(line);
}

std::string export_items_heading()
{
    // The journal keeps a line's amount (quantity × unit price), never the unit price: named so, it
    // cannot be read as a price per piece.
    return std::string(byte_order_mark) +
           joined({"Číslo účtenky", "Datum a čas", "Položka", "Počet", "DPH %", "Cena řádku celkem Kč"});
}

std::string export_item_line(const receipts::radekuctenky& item)
{
    // The order must follow export_items_heading, since nothing else ties a value to its column.
    return joined({item.cislo_uctenky, czech_time(item.datum_trzby), item.text, quantity(item.pocet), item.dph,
                   amount(item.cena)});
}

ExportFiles export_files(const ReportJournal& journal, const ExportPeriod& period)
{
    ExportFiles files;
    files.receipts = export_receipts_heading(journal.rates());
    for (const JournalReceipt& receipt : journal.receipts_sold(period.first_day, period.last_day))
        files.receipts += export_receipt_line(receipt, journal.rates());
    files.items = export_items_heading();
    for (const receipts::radekuctenky& item : journal.items_sold(period.first_day, period.last_day))
        files.items += export_item_line(item);
    return files;
}

ExportResult export_journal(const std::filesystem::path& journal_file, const std::filesystem::path& folder,
                            const ExportPeriod& period)
{
    ExportResult result;
    std::string error;
    std::optional<JournalReader> journal = JournalReader::open(journal_file, error);
    if (!journal) {
        result.error = "Databázi účtenek " + journal_file.string() + " nelze otevřít (" + error + ").";
        return result;
    }
    ExportFiles files;
    // The queries can throw midway. Both texts are complete before write_export runs, so a failed
    // read writes neither file.
    try {
        files = export_files(*journal, period);
    } catch (const std::exception& failure) {
        result.error = "Z databáze účtenek se nepodařilo číst (" + std::string(failure.what()) + ").";
        return result;
    }
    return write_export(files, folder, "", period);
}

ExportResult write_export(const ExportFiles& files, const std::filesystem::path& folder, const std::string& prefix,
                          const ExportPeriod& period)
{
    ExportResult result;
    std::error_code made;
    // The error_code form keeps this call from throwing; success is judged by the file writes
    // below.
    std::filesystem::create_directories(folder, made);
    // The pairs carry pointers, so the texts are not copied. The receipts go first: if the items
    // then fail, the result holds both the first path and an error, so callers have to look at the
    // error and not at whether anything was written.
    for (const auto& [name, bytes] : {std::pair{"uctenky-", &files.receipts}, std::pair{"polozky-", &files.items}}) {
        const std::filesystem::path path = folder / (prefix + name + period.name + ".csv");
        if (!write_file_atomically(path, *bytes)) {
            result.error = "Soubor " + path.string() + " se nepodařilo zapsat.";
            return result;
        }
        result.written.push_back(path);
    }
    return result;
}

}  // namespace nobrel::storage
