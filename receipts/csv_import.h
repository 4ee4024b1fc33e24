#pragma once
#include "core/vat_rates.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nobrel::receipts {

/// One line of an imported CSV file, its fields cleaned the way the page expects them.
struct CsvLine {
    std::string cislo;   ///< receipt number: a whole number, or empty
    std::string text;    ///< item text
    std::string pocet;   ///< quantity, as written
    std::string dph;     ///< VAT rate
    std::string cena;    ///< unit price with VAT, decimal comma turned into a full stop
    std::string zaklad;  ///< VAT base of one unit, optional
    std::string dan;     ///< VAT amount of one unit, optional
};

/// Splits one line at ";" and cleans its fields; an empty line keeps the previous number.
CsvLine split_csv_line(std::string_view line, const std::string& previous_number);

/// The VAT amount and base sums of one receipt, for the rates offered (21, 12 and 0 unless
/// sazby_dph sets others).
class CsvVatSums {
public:
    explicit CsvVatSums(const VatRates& rates = {});
    /// Adds quantity × VAT and quantity × base of a line that carries a base.
    void add(const CsvLine& line);
    /// The page assignments of the sums above 0 (basic, first and second reduced rate, then 0 %),
    /// then the page's summing call.
    std::string end_statement() const;

private:
    std::vector<int> rates_;
    // Per rate of rates_: the VAT amount sum, then the base sum, in haléře (each line's amount
    // rounded to the haléř); nothing once a sum is too large to count.
    std::vector<std::optional<long long>> sums_;
};

/// Statement that starts a new receipt on the page with its first item.
std::string start_statement(const CsvLine& line);
/// Statement that adds a further item to the receipt on the page.
std::string item_statement(const CsvLine& line);

/// What the journal knows of an imported receipt, by its key.
enum class ImportedState {
    fresh,      ///< never journalled: register and print it
    printed,    ///< journalled and on paper: nothing more to do
    unprinted,  ///< journalled, never printed (a run that ended during it): print it from the journal
};

/// How a silent send ended.
enum class SilentSend {
    sent,            ///< registered, or queued with its codes: print it
    repeated,        ///< its number was registered already
    not_registered,  ///< stopped before sending: its check failed
};

/// What the import needs from the window: the page, the pauses, the journal, sending and printing.
class CsvImportTarget {
public:
    virtual ~CsvImportTarget() = default;
    virtual void run_script(const std::string& statement) = 0;
    /// Pauses the import for the given milliseconds.
    virtual void wait(int milliseconds) = 0;
    /// What became of the receipt with that key in an earlier delivery of the file.
    virtual ImportedState imported(const std::string& key) = 0;
    /// Registers the receipt on the page without any question or message, journalled with its
    /// key. Neither a number registered already (nothing was sent) nor a receipt stopped before
    /// sending (its check failed) may be printed.
    [[nodiscard]] virtual SilentSend send_silently(const std::string& key) = 0;
    /// Prints the receipt on the page.
    virtual void print() = 0;
    /// Prints the journalled receipt of that key, which never reached paper.
    virtual void print_journalled(const std::string& key) = 0;
    /// Tells the trader about a file, or receipts of it, that could not be imported.
    virtual void report(const std::string& message) = 0;
};

/// The key of the receipt that starts on line `first_line` (from 1) of a file whose content
/// has that digest.
std::string import_key(std::string_view digest, int first_line);

/// The SHA-256 of a file's content, in lower-case hex.
std::string content_digest(std::string_view bytes);

/// Imports one CSV file from the watched folder: types its receipts into the page one after
/// the other, each summed, registered and printed. A receipt journalled from an earlier
/// delivery of the same content (its key, see import_key) is not registered again, only printed
/// from the journal when it never reached paper. A receipt whose number is not a whole number,
/// or whose first line has no price, is skipped whole, so its lines never join the receipt shown
/// on the page; after the file the trader is told once which were skipped. A receipt whose
/// number was registered already is not printed either, and the trader is told once per file
/// which numbers repeat and what to do. False when the file could not be read (the trader has
/// been told); true once every receipt of it has been dealt with.
bool import_csv_file(const std::filesystem::path& file, CsvImportTarget& target, const VatRates& rates = {});

}  // namespace nobrel::receipts
