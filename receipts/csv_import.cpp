#include "receipts/csv_import.h"

#include "core/js_string.h"
#include "core/text_file.h"
#include "core/money.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

namespace nobrel::receipts {
namespace {

constexpr std::string_view space = " \t\r\n\f\v";

std::string trim(std::string_view text)
{
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

std::string trim_end(std::string_view text)
{
    auto last = text.find_last_not_of(space);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string commas_to_stops(std::string text)
{
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

bool is_whole_number(std::string_view text)
{
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The number at the start of a field, as the sums read it (a decimal comma as the page takes
/// it): a text that does not begin with a number counts as 0; one too large to count, or
/// written with an exponent, gives nothing, and its sum can no longer be counted.
std::optional<money::Decimal> leading_decimal(std::string_view text)
{
    const auto start = text.find_first_not_of(space);
    if (start == std::string_view::npos) return money::Decimal{};
    text.remove_prefix(start);
    std::string number;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) number += text[0];
    bool point = false;
    std::size_t i = number.size();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            number += c;
        } else if ((c == '.' || c == ',') && !point) {
            number += '.';
            point = true;
        } else {
            break;
        }
    }
    const bool digits = number.find_first_of("0123456789") != std::string::npos;
    if (!digits) return money::Decimal{};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) return std::nullopt;
    return money::read_decimal(number);
}

/// Adds quantity × amount of one line, rounded to the haléř; a sum that cannot be counted stays so.
void add_line_amount(std::optional<long long>& sum, const std::optional<money::Decimal>& quantity,
                     const std::optional<money::Decimal>& amount)
{
    if (!sum) return;
    const auto line = quantity && amount ? money::line_amount(*quantity, *amount) : std::nullopt;
    if (!line || std::llabs(*sum + *line) > money::largest_amount) {
        sum.reset();
        return;
    }
    *sum += *line;
}

/// A whole number as a script literal: leading zeros go, since script reads "0012" as octal 10.
std::string decimal_literal(std::string_view number)
{
    std::string sign;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        if (number[0] == '-') sign = "-";
        number.remove_prefix(1);
    }
    auto first = number.find_first_not_of('0');
    return sign + std::string(first == std::string_view::npos ? "0" : number.substr(first));
}

/// The receipt number as the line has it, before it is checked.
std::string written_number(std::string_view line) { return trim(line.substr(0, line.find(';'))); }

/// A receipt of a file that could not be started on the page.
struct SkippedReceipt {
    int first_line;
    int last_line;
    std::string number;          ///< a whole number whose first line has no price, else empty
    std::string written_number;  ///< the first line's number as written
};

std::string fields_statement(const CsvLine& line)
{
    return "$( \".polozka\" ).val(" + js_string_literal(line.text) + "); $( \".pocet\" ).val(" +
           js_string_literal(line.pocet) + "); $( \".dph\" ).val(" + js_string_literal(line.dph) +
           "); $( \".castka\" ).val(" + js_string_literal(line.cena) + "); pridej(1);";
}

std::string skipped_report(const std::string& file_name, const std::vector<SkippedReceipt>& skipped)
{
    std::string text = "Ze souboru " + file_name + " nebyly zaevidovány ani vytištěny tyto účtenky:\n";
    for (const auto& s : skipped) {
        std::string lines = s.first_line == s.last_line
                                ? "řádek " + std::to_string(s.first_line)
                                : "řádky " + std::to_string(s.first_line) + "–" + std::to_string(s.last_line);
        if (!s.number.empty())
            text += "– účtenka " + s.number + " (" + lines + "): na prvním řádku chybí cena\n";
        else if (s.written_number.empty())
            text += "– " + lines + ": chybí číslo účtenky\n";
        else
            text += "– " + lines + ": číslo účtenky „" + s.written_number + "“ není celé číslo\n";
    }
    return text + "Opravte je a vložte je do složky csv jako nový soubor.";
}

/// "Účtenka 7 ze souboru F" or "Účtenky 7, 9 ze souboru F": how a file's message about its
/// receipts begins.
std::string receipts_of_file(const std::string& file_name, const std::vector<std::string>& numbers)
{
    std::string list;
    for (const auto& number : numbers) list += (list.empty() ? "" : ", ") + number;
    return std::string(numbers.size() == 1 ? "Účtenka " : "Účtenky ") + list + " ze souboru " + file_name;
}

/// The one message of a file whose receipts failed their check.
std::string refused_report(const std::string& file_name, const std::vector<std::string>& numbers)
{
    const bool one = numbers.size() == 1;
    return receipts_of_file(file_name, numbers) +
           (one ? " neprošla kontrolou (sazba DPH, částky nebo položky), proto nebyla zaevidována ani vytištěna."
                : " neprošly kontrolou (sazba DPH, částky nebo položky), proto nebyly zaevidovány ani vytištěny.") +
           " Opravte je v programu, který soubory vytváří, a vložte je do složky csv jako nový soubor.";
}

/// The one message of a file whose receipt numbers were registered already.
std::string repeated_report(const std::string& file_name, const std::vector<std::string>& numbers)
{
    const bool one = numbers.size() == 1;
    return receipts_of_file(file_name, numbers) +
           (one ? " už byla do EET odeslána dříve (její číslo se opakuje), proto nebyla zaevidována znovu ani "
                  "vytištěna."
                : " už byly do EET odeslány dříve (jejich čísla se opakují), proto nebyly zaevidovány znovu ani "
                  "vytištěny.") +
           " Je-li potřeba, vytiskněte kopii zaevidované účtenky z nabídky „Kasa“ → „Kopie účtenky“, a opravte "
           "číslování účtenek v programu, který soubory vytváří; tržbu pod jiným číslem vložte do složky csv jako "
           "nový soubor.";
}

}  // namespace

CsvLine split_csv_line(std::string_view line, const std::string& previous_number)
{
    if (line.empty()) return CsvLine{previous_number, {}, {}, {}, {}, {}, {}};
    // Missing fields are empty, so a separator at the very end changes nothing.
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        auto end = line.find(';', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };
    CsvLine out;
    out.cislo = trim(field(0));
    if (!is_whole_number(out.cislo)) out.cislo.clear();
    out.text = trim(field(1));
    out.pocet = trim(field(2));
    out.dph = trim(field(3));
    out.cena = commas_to_stops(trim(field(4)));
    out.zaklad = commas_to_stops(trim_end(field(5)));
    out.dan = commas_to_stops(trim_end(field(6)));
    return out;
}

CsvVatSums::CsvVatSums(const VatRates& rates) : rates_(rates.by_role()), sums_(rates_.size() * 2, 0) {}

void CsvVatSums::add(const CsvLine& line)
{
    if (line.zaklad.empty()) return;
    // Only a rate written exactly as the page prints it counts ("21", not "21 %" or "021").
    auto rate = std::find_if(rates_.begin(), rates_.end(), [&](int r) { return std::to_string(r) == line.dph; });
    if (rate == rates_.end()) return;
    size_t i = static_cast<size_t>(rate - rates_.begin()) * 2;
    const auto quantity = leading_decimal(line.pocet);
    add_line_amount(sums_[i], quantity, leading_decimal(line.dan));
    add_line_amount(sums_[i + 1], quantity, leading_decimal(line.zaklad));
}

std::string CsvVatSums::end_statement() const
{
    std::string statement;
    for (size_t i = 0; i < sums_.size(); ++i) {
        // A sum too large to count reaches the page as a number no recapitulation equals.
        if (sums_[i] && *sums_[i] <= 0) continue;
        statement += (i % 2 == 0 ? "csvdph" : "csvdphzakl") + std::to_string(rates_[i / 2]) + " = " +
                     (sums_[i] ? money::format(*sums_[i]) : std::string("Infinity")) + "; ";
    }
    return statement + "secti(); ";
}

std::string start_statement(const CsvLine& line)
{
    return "novauctenka(); $(\"#cislouctenky\").val(\"" + line.cislo + "\"); uctenka_cislo = " + decimal_literal(line.cislo) + "; " +
           fields_statement(line);
}

std::string item_statement(const CsvLine& line) { return fields_statement(line); }

std::string import_key(std::string_view digest, int first_line)
{
    return std::string(digest) + ":" + std::to_string(first_line);
}

std::string content_digest(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) (text += hex[digest[i] >> 4]) += hex[digest[i] & 0xf];
    return text;
}

bool import_csv_file(const std::filesystem::path& file, CsvImportTarget& target, const VatRates& rates)
{
    std::string bytes;
    auto text = read_text_file(file, bytes);
    if (text.state != TextFileState::read) {
        // Summing and sending whatever the page shows would register a receipt nobody asked for.
        target.report("Soubor " + file.filename().string() + " nelze načíst, účtenky z něj nebyly zpracovány.");
        return false;
    }
    // The same bytes delivered again are the same receipts: each is known by the file's digest
    // and the line it starts on.
    const std::string digest = content_digest(bytes);

    CsvVatSums sums(rates);
    std::string current;
    bool have_receipt = false;
    // A receipt without a whole number, or whose first line has no price, never starts on the
    // page; its lines are skipped so that they cannot join the receipt the page shows, and the
    // trader learns which once the file is done.
    bool started = false;
    // A receipt journalled from an earlier delivery is not typed again: at most its paper is due.
    bool journalled = false;
    std::string key;
    std::vector<SkippedReceipt> skipped;
    std::vector<std::string> repeated;  // registered before: neither sent nor printed again
    std::vector<std::string> refused;   // failed their check: neither registered nor printed
    bool skipping_lines = false;  // the skipped receipt has a line that is not empty
    auto finish = [&](bool last) {
        if (!started) return;
        target.run_script(sums.end_statement());
        target.wait(300);
        switch (target.send_silently(key)) {
        case SilentSend::sent: break;
        case SilentSend::repeated: repeated.push_back(current); return;
        case SilentSend::not_registered: refused.push_back(current); return;
        }
        target.wait(300);
        target.print();
        if (!last) target.wait(300);
    };
    auto note_skipped = [&](const CsvLine& line, std::string_view raw, int number) {
        if (trim(raw).empty()) return;
        if (!skipping_lines) {
            skipped.push_back({number, number, line.cislo, written_number(raw)});
            skipping_lines = true;
        }
        skipped.back().last_line = number;
    };

    int number = 0;
    for (const auto& raw : text.lines) {
        ++number;
        CsvLine line = split_csv_line(raw.text, current);
        if (have_receipt && line.cislo == current) {
            if (journalled) continue;
            if (!started) {
                note_skipped(line, raw.text, number);
                continue;
            }
            sums.add(line);
            target.run_script(item_statement(line));
            continue;
        }
        if (have_receipt) finish(false);
        have_receipt = true;
        current = line.cislo;
        sums = CsvVatSums(rates);
        started = !line.cislo.empty() && !line.cena.empty();
        skipping_lines = false;
        journalled = false;
        key = import_key(digest, number);
        if (started) {
            const ImportedState state = target.imported(key);
            if (state != ImportedState::fresh) {
                started = false;
                journalled = true;
                if (state == ImportedState::unprinted) {
                    target.print_journalled(key);
                    target.wait(300);
                }
                continue;
            }
            sums.add(line);
            target.run_script(start_statement(line));
        } else {
            note_skipped(line, raw.text, number);
        }
    }
    if (have_receipt) finish(true);
    if (!skipped.empty()) target.report(skipped_report(file.filename().string(), skipped));
    if (!repeated.empty()) target.report(repeated_report(file.filename().string(), repeated));
    if (!refused.empty()) target.report(refused_report(file.filename().string(), refused));
    return true;
}

}  // namespace nobrel::receipts
