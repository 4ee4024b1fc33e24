#pragma once
#include "config/settings.h"
#include "core/clock.h"
#include "receipts/uctenka.h"

#include <chrono>
#include <string>
#include <string_view>

namespace nobrel::eet {

/// The EET request (SOAP 1.1, operation Trzba of the EET schema version 3) with an empty
/// WS-Security signature, as placeholders "qor_…" to be replaced by vyplnpozadavek.
extern const std::string_view sablonaeet;

/// The two forms of a new identifier.
enum class GuidForm {
    message,  ///< uuid_zpravy: 36 characters, lower-case hexadecimal grouped 8-4-4-4-12
    element,  ///< element Ids: the 32 hexadecimal digits in upper case without hyphens
};

/// A new random version-4 UUID drawn from the system's cryptographic random source.
std::string novyguid(GuidForm form);

/// The registration time of that moment: local time "%Y-%m-%dT%H:%M:%S" followed by the UTC
/// offset of that moment in the machine's zone ("+01:00" and "+02:00" in Prague, "+00:00" in
/// UTC, "-05:00" in New York in winter), from the C library's time-zone data (TZ).
std::string casovaeet(std::chrono::system_clock::time_point at);

/// casovaeet of the clock's present moment; one exchange takes it once and uses it everywhere.
inline std::string casovaeet(const Clock& clock) { return casovaeet(clock.now()); }

/// The security codes of one receipt.
struct Kody {
    std::string bkp;  ///< SHA-1 of the PKP signature: 44 characters
    std::string pkp;  ///< RSA-SHA256 signature of textpkp, Base64 in one line
};

/// What a queued request says of its sale, for matching its journal row and telling the trader.
struct QueuedSale {
    std::string cislo_uctenky;  ///< porad_cis as written in the request; empty when not found
    std::string bkp;            ///< the BKP element's text; empty when not found
};

/// The sale of a queued request (signed or not).
QueuedSale queued_sale(const std::string& request);

/// The request text: sablonaeet with its 25 placeholders replaced, in order, by the receipt's
/// values, the codes, the certificate (certifikatb64), the registration time (dat_trzby and
/// dat_odesl alike) and the settings dic_popl, id_provoz, id_pokl, testovaci_odeslani and
/// jinapolozka. Values are escaped for their attributes (xml_attribute_text, data_attributes;
/// a jinapolozka that is no list of attributes goes in unchanged: the caller refuses it before);
/// every identifier is new.
std::string vyplnpozadavek(const receipts::uctenka& uctenka, const Kody& kody, const std::string& certifikatb64,
                           const std::string& casovaeet, const config::Settings& settings);

}  // namespace nobrel::eet
