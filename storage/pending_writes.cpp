/*
 * Keeps journal writes as numbered text files in a folder and turns them back into structures.
 * pending_write_text puts the kind on the first line and one escaped name=value line per field
 * after it; parse_pending_write reverses that. Both go through the same field tables, so a field
 * added to a table is written and read alike. PendingWrites::keep stores a text under the number
 * after the highest present, and files lists them by number, so they can be taken up in the order
 * kept.
 */
#include "storage/pending_writes.h"

#include "core/atomic_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

namespace nobrel::storage {
namespace {

namespace fs = std::filesystem;

// These words and the field names below are the format on disk: after a rename, files already kept
// would no longer parse.
constexpr std::string_view receipt_kind = "zapisuctenku";
constexpr std::string_view fik_kind = "doplnfik";
constexpr std::string_view printed_kind = "vytisteno";
constexpr std::string_view answer_kind = "odpoved";
constexpr std::string_view file_ending = ".txt";

/// The fields of a kept receipt: what zapisuctenku stores.
std::vector<std::pair<std::string_view, std::string receipts::uctenka::*>> receipt_fields()
{
    using receipts::uctenka;
    // Each name is tied to a member pointer, so writer and parser can loop over the list instead
    // of naming fields. Rates outside this list travel through dph_dalsi.
    return {{"cislo_uctenky", &uctenka::cislo_uctenky}, {"datum_trzby", &uctenka::datum_trzby},
            {"prefix_uctenky", &uctenka::prefix_uctenky}, {"dic_popl", &uctenka::dic_popl},
            {"platce_dph", &uctenka::platce_dph}, {"id_provoz", &uctenka::id_provoz},
            {"id_pokl", &uctenka::id_pokl}, {"cenacelkem", &uctenka::cenacelkem},
            {"dph0zaklad", &uctenka::dph0zaklad}, {"dph10zaklad", &uctenka::dph10zaklad},
            {"dph10", &uctenka::dph10}, {"dph15zaklad", &uctenka::dph15zaklad}, {"dph15", &uctenka::dph15},
            {"dph21zaklad", &uctenka::dph21zaklad}, {"dph21", &uctenka::dph21}, {"fik_kod", &uctenka::fik_kod},
            {"bkp", &uctenka::bkp}, {"pkp", &uctenka::pkp}, {"polozky", &uctenka::polozky},
            {"jinapolozka", &uctenka::jinapolozka}, {"fallback", &uctenka::fallback}, {"xml", &uctenka::xml},
            {"import_key", &uctenka::import_key}};
}

std::vector<std::pair<std::string_view, std::string PendingWrite::*>> fik_fields()
{
    // Serves both the fik and the answer kind; only the first line of the file tells these two
    // apart.
    return {{"queue_file", &PendingWrite::queue_file}, {"casovaeet", &PendingWrite::casovaeet},
            {"fik_kod", &PendingWrite::fik_kod}, {"bkp", &PendingWrite::bkp},
            {"cislo_uctenky", &PendingWrite::cislo_uctenky}};
}

std::vector<std::pair<std::string_view, std::string PendingWrite::*>> printed_fields()
{
    return {{"cislo_uctenky", &PendingWrite::cislo_uctenky}, {"id_pokl", &PendingWrite::id_pokl},
            {"bkp", &PendingWrite::bkp}};
}

std::string escaped(std::string_view value)
{
    std::string text;
    for (char c : value) {
        // A line break would end the field's line early, so it is written as two characters.
        // Backslashes are doubled to keep this reversible: a backslash followed by the letter n in
        // the value is not mistaken for a line break.
        if (c == '\\') text += "\\\\";
        else if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else text += c;
    }
    return text;
}

std::optional<std::string> unescaped(std::string_view text)
{
    std::string value;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            value += text[i];
            continue;
        }
        // A backslash with nothing after it cannot come from escaped, so the text counts as
        // damaged, as it does for an unknown letter below.
        if (++i == text.size()) return std::nullopt;
        if (text[i] == '\\') value += '\\';
        else if (text[i] == 'r') value += '\r';
        else if (text[i] == 'n') value += '\n';
        else return std::nullopt;
    }
    return value;
}

/// Base ("dph12zaklad") or VAT ("dph12") of a rate beyond the named fields; false for another name.
bool read_further_rate(std::string_view name, const std::string& value, receipts::uctenka& receipt)
{
    if (!name.starts_with("dph")) return false;
    name.remove_prefix(3);
    const bool base = name.ends_with("zaklad");
    // Six is the length of "zaklad". "dph12zaklad" has become "12zaklad" and now "12", the base of
    // rate 12; "dph12" leaves "12" as well, but as the VAT.
    if (base) name.remove_suffix(6);
    int rate = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), rate);
    // The digits must reach the end of the name, so "dph12x" is refused. Zero is out of range
    // because dph0zaklad is a named field and that rate has no VAT.
    if (error != std::errc() || end != name.data() + name.size() || name.empty() || rate < 1 || rate > 99) return false;
    if (rate == 10 || rate == 15 || rate == 21) return false;  // named fields, read above
    // The first of a rate's two lines creates the entry and the other completes it, in either
    // order.
    receipts::VatAmounts& amounts = receipt.dph_dalsi[rate];
    (base ? amounts.zaklad : amounts.dan) = value;
    return true;
}

/// The number of a kept write's file name, or nothing for another file.
std::optional<unsigned long long> number_of(const fs::path& file)
{
    const std::string name = file.filename().string();
    // Besides filtering, this ensures that the name is at least as long as the ending, so the
    // subtraction below cannot wrap around.
    if (!name.ends_with(file_ending)) return std::nullopt;
    const std::string_view digits(name.data(), name.size() - file_ending.size());
    unsigned long long number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Only a name made wholly of digits counts: "0000000012.txt" gives 12, while "12a.txt", ".txt"
    // and a number too large for the type give nothing.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return number;
}

}  // namespace

std::string pending_write_text(const PendingWrite& write)
{
    std::string text;
    if (write.kind == PendingWrite::Kind::receipt) {
        text = std::string(receipt_kind) + "\n";
        for (const auto& [name, field] : receipt_fields())
            text += std::string(name) + "=" + escaped(write.receipt.*field) + "\n";
        // Two lines per rate, base first; for rate 12 they are named dph12zaklad and dph12, the
        // forms read_further_rate takes apart.
        for (const auto& [rate, amounts] : write.receipt.dph_dalsi) {
            text += "dph" + std::to_string(rate) + "zaklad=" + escaped(amounts.zaklad) + "\n";
            text += "dph" + std::to_string(rate) + "=" + escaped(amounts.dan) + "\n";
        }
    } else {
        const bool printed = write.kind == PendingWrite::Kind::printed;
        // The last branch takes every kind not named before it, so a new kind needs its own case
        // here and in the parser, or it would be written as a fik.
        text = std::string(printed                                      ? printed_kind
                           : write.kind == PendingWrite::Kind::answer ? answer_kind
                                                                      : fik_kind) +
               "\n";
        for (const auto& [name, field] : printed ? printed_fields() : fik_fields())
            text += std::string(name) + "=" + escaped(write.*field) + "\n";
    }
    return text;
}

std::optional<PendingWrite> parse_pending_write(std::string_view text)
{
    PendingWrite write;
    size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view kind = text.substr(0, line_end);
    if (kind == receipt_kind)
        write.kind = PendingWrite::Kind::receipt;
    else if (kind == fik_kind)
        write.kind = PendingWrite::Kind::fik;
    else if (kind == printed_kind)
        write.kind = PendingWrite::Kind::printed;
    else if (kind == answer_kind)
        write.kind = PendingWrite::Kind::answer;
    else
        return std::nullopt;

    const auto receipt = receipt_fields();
    const auto fields = write.kind == PendingWrite::Kind::printed ? printed_fields() : fik_fields();
    // line_end always stands on the last line break found, so the next line starts one past it.
    // The loop ends when that position is the end of the text.
    for (size_t at = line_end + 1; at < text.size(); at = line_end + 1) {
        line_end = text.find('\n', at);
        if (line_end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = text.substr(at, line_end - at);
        // The first equals sign divides name and value, so a value such as XML may contain more of
        // them without being escaped.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, equals);
        std::optional<std::string> value = unescaped(line.substr(equals + 1));
        if (!value) return std::nullopt;
        bool known = false;
        if (write.kind == PendingWrite::Kind::receipt) {
            for (const auto& [field_name, field] : receipt) {
                if (field_name != name) continue;
                // The search goes by name, so the order of lines is free; if a name is repeated,
                // the last value stays.
                write.receipt.*field = *value;
                known = true;
            }
            // Tried only after the named fields, so that the rates with members of their own never
            // go into dph_dalsi.
            if (!known) known = read_further_rate(name, *value, write.receipt);
        } else {
            for (const auto& [field_name, field] : fields) {
                if (field_name != name) continue;
                write.*field = *value;
                known = true;
            }
        }
        // An unknown name rejects the whole text; skipping it would lose part of the write
        // unnoticed.
        if (!known) return std::nullopt;
    }
    return write;
}

bool PendingWrites::keep(const PendingWrite& write) const
{
    std::error_code error;
    // A folder that already exists is no error here.
    fs::create_directories(folder_, error);
    if (error) return false;
    // Zero stands for no kept file, so the first one is named 0000000001.txt.
    unsigned long long last = 0;
    // Directory order is unspecified, so every entry is looked at to find the highest number;
    // files with other names are passed over.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error))
        if (auto number = number_of(it->path())) last = std::max(last, *number);
    // After a broken listing the highest number is unknown, and last + 1 might name a file that
    // exists, so nothing is written.
    if (error) return false;
    char name[32];
    std::snprintf(name, sizeof name, "%010llu", last + 1);
    return write_file_atomically(folder_ / (name + std::string(file_ending)), pending_write_text(write));
}

std::vector<fs::path> PendingWrites::files() const
{
    std::vector<std::pair<unsigned long long, fs::path>> found;
    std::error_code error;
    // A missing folder sets the error at once and gives an empty list.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error))
        if (auto number = number_of(it->path())) found.emplace_back(*number, it->path());
    // Sorting by the parsed number rather than the name keeps the order even if a number outgrows
    // the ten padded digits; the path only decides between equal numbers.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> files;
    for (auto& entry : found) files.push_back(std::move(entry.second));
    return files;
}

}  // namespace nobrel::storage
