#pragma once
#include "storage/central_journal.h"

#include <filesystem>
#include <optional>
#include <string>

namespace nobrel::config {

/// The shop's central journal as konfigurace.ini sets it up.
struct CentralSettings {
    std::string centralni_denik;               ///< libpq connection string, without a password
    std::string centralni_denik_heslo_soubor;  ///< file holding the password; empty: ~/.pgpass
    storage::TillIdentity till;                ///< dic_popl, id_provoz, id_pokl of this till
    std::string centralni_denik_ca{};          ///< the authority of the server's certificate; empty: the system's
};

/// The authorities trusted when konfigurace.ini names none: Debian's bundle of the system store.
inline constexpr const char* system_certificate_authorities = "/etc/ssl/certs/ca-certificates.crt";

/// The central journal's settings from konfigurace.ini in the folder; nullopt when
/// `centralni_denik` is not set (the till then works alone).
std::optional<CentralSettings> read_central_settings(const std::filesystem::path& folder);

/// The connection string to use: the configured one, with time-outs and TCP keepalives where it
/// sets none, TLS with the server's name and certificate checked (`sslmode=verify-full`, against
/// `centralni_denik_ca` or the system's authorities) where it sets no `sslmode`, and the password
/// from the password file when one is set. A password written into konfigurace.ini, or a password file that others can
/// read or that cannot be read, gives nullopt and the trader's explanation in `problem`.
std::optional<std::string> central_connection(const CentralSettings& settings, const std::filesystem::path& folder,
                                              std::string& problem);

/// The trader's warning for a connection that asks for less than a checked TLS connection
/// (`sslmode` written as disable, allow, prefer, require or verify-ca); empty when it does not.
std::string central_tls_warning(const CentralSettings& settings);

}  // namespace nobrel::config
