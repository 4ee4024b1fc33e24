#pragma once
#include "receipts/uctenka.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nobrel::storage {

/// A journal write that the journal did not take in time (another program held the database):
/// kept as a file until the next use of the journal writes it.
struct PendingWrite {
    enum class Kind {
        receipt,  ///< zapisuctenku of `receipt`
        fik,      ///< doplnfik of `queue_file` with `casovaeet` and `fik_kod`, for the sale `bkp`
        answer,   ///< complete_fresh: the answer `fik_kod` to the first send of the sale `bkp` of row `queue_file`
        printed,  ///< mark_printed of the receipt `cislo_uctenky` at till `id_pokl` with `bkp`
    };
    Kind kind = Kind::receipt;
    receipts::uctenka receipt;  ///< the stored fields only
    std::string queue_file;
    std::string casovaeet;
    std::string fik_kod;
    std::string bkp;            ///< the queued request's BKP; empty in writes kept by earlier versions
    std::string cislo_uctenky;  ///< the queued request's receipt number, for the trader; may be empty
    std::string id_pokl;        ///< the printed receipt's till
};

/// The write as the text of its file: the kind on the first line, then one "name=value" line
/// for each field, values with backslash, CR and LF escaped; UTF-8.
std::string pending_write_text(const PendingWrite& write);

/// The write back from its text; nullopt when the text is not one.
std::optional<PendingWrite> parse_pending_write(std::string_view text);

/// The folder of kept writes, beside the journal: one file per write, numbered in the order
/// the writes were asked for, each written whole or not at all.
class PendingWrites {
public:
    explicit PendingWrites(std::filesystem::path folder) : folder_(std::move(folder)) {}

    /// Keeps the write after every write kept before; false when its file is not in place.
    bool keep(const PendingWrite& write) const;

    /// The kept writes' files, oldest first; empty when there is no folder.
    std::vector<std::filesystem::path> files() const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace nobrel::storage
