#pragma once
#include "core/file_stamp.h"
#include "core/user_dialogs.h"
#include "receipts/uctenka.h"

#include <filesystem>
#include <optional>
#include <string>

namespace nobrel::storage {

/// The text journal sjetina.txt: its first line is the last receipt number, then each receipt's
/// date text (as shown on the receipt) and items text follow as lines of their own.
///
/// A sale costs the same however long the history: sjetina.txt holds the receipts of the till's
/// current local month only. The first receipt of a later month first copies the file whole
/// (its bytes as they are) to sjetina-RRRR-MM.txt, named after the month of its last receipt,
/// and starts sjetina.txt anew. Within a month a receipt is appended in place and the number
/// overwritten in place when it keeps its width, once the file is known to be the one this
/// object wrote (same file, size and time); otherwise, and at the first receipt of a run, the
/// file is read, rewritten in UTF-8 and replaced whole.
class Denik {
public:
    explicit Denik(std::filesystem::path sjetina);

    /// Journals a receipt; date_text is "%d.%m.%Y %H:%M:%S" in the till's local time, whose
    /// month decides the file's period. When the file cannot be read or written the trader is
    /// told once and the file stays as it was; false then.
    bool zapisdenik(const receipts::uctenka& receipt, const std::string& date_text, UserDialogs& dialogs);

    /// The archive of a month ("2026-11"): sjetina-2026-11.txt beside sjetina.txt.
    std::filesystem::path archive_of(const std::string& month) const;

private:
    /// sjetina.txt as this object last left it.
    struct Written {
        FileStamp stamp;
        std::string number;  ///< the first line's text
        std::string month;   ///< "RRRR-MM" of its last receipt
    };

    bool append_in_place(const std::string& number, const std::string& lines, const std::string& month);
    bool rewrite(const receipts::uctenka& receipt, const std::string& lines, const std::string& month,
                 UserDialogs& dialogs);
    bool archive(const std::string& bytes, const std::string& month) const;
    void remember(const std::string& number, const std::string& month);

    std::filesystem::path sjetina_;
    std::optional<Written> written_;
};

/// "RRRR-MM" of a date text "%d.%m.%Y %H:%M:%S"; empty when the text has not that form.
std::string month_of_date_text(const std::string& date_text);

}  // namespace nobrel::storage
