#pragma once
#include "update/console.h"
#include "update/curl_session.h"
#include "update/update_settings.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace nobrel::update {

/// The message of a failed request.
inline constexpr const char* download_failed_text =
    "Chyba pri stahovani aktualizace.\nZkontrolujte pripojeni k internetu a aktualizaci opakujte.\n";

/// The entity tag E of the first answer: after the first "ETag:" (exact case; searched only in
/// a text longer than 4 characters), the text between the next double quote and the one after
/// it (or the end). Empty when there is no "ETag:" or no double quote after it.
std::string find_entity_tag(std::string_view headers);

/// The forms of E that are compared with the size of the installed package.
struct EntityTagCandidates {
    std::string a;  ///< E up to its first "-"; empty without one
    std::string b;  ///< E after its first "-" (all of E without one), cut at a further "-" that is not its first character
    std::string c;  ///< all of E

    bool operator==(const EntityTagCandidates&) const = default;
};
EntityTagCandidates entity_tag_candidates(std::string_view entity_tag);

/// The file's size in lower-case hexadecimal without leading zeros; "ffffffff" when it is missing.
std::string size_text(const std::filesystem::path& file);

/// How the download went.
enum class DownloadOutcome {
    first_request_failed,  ///< the run is to end
    transferred,           ///< tmp.zip holds what the server sent (empty for an unchanged package)
    transfer_failed,       ///< tmp.zip holds whatever arrived, or was not made
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::first_request_failed;
    std::string entity_tag;  ///< E of the first answer
};

/// stahnibalik: asks the server for the package's headers (HEAD), then fetches the package into
/// tmp.zip in the folder (GET), conditionally with id.txt's entity tag when E matches the size of
/// nobrelv2.upd. zaloha.txt in the folder selects the backup server; a failed first request
/// writes it. TLS peer and host name are always verified.
DownloadResult stahnibalik(CurlSession& session, const UpdateSettings& settings, const std::filesystem::path& folder,
                           Console& console);

}  // namespace nobrel::update
