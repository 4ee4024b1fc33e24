#pragma once
#include <filesystem>
#include <string>

namespace nobrel::update {

/// Where the update program fetches packages from and whom it trusts for that.
struct UpdateSettings {
    std::string main_server;    ///< base address ending in "/"; "nobrelv2.upd" is appended
    std::string backup_server;  ///< complete address of the package on the backup server
    std::string ca_file;        ///< PEM file of the trusted authorities, relative to the working folder; empty: the system's

    bool operator==(const UpdateSettings&) const = default;
};

/// The keys of konfigurace.ini that change the settings (a key matches when it begins with the
/// name, as every key of that file does); the last such line wins.
inline constexpr const char* main_server_key = "aktualizace_server";
inline constexpr const char* backup_server_key = "aktualizace_zaloha";
inline constexpr const char* ca_file_key = "aktualizace_ca";

/// The addresses chosen when the program was built, and the system's authorities.
UpdateSettings built_in_settings();

/// The built-in settings, changed by konfigurace.ini in the folder where it has the keys above.
/// An empty address keeps the built-in one; a missing or unreadable file changes nothing.
UpdateSettings read_update_settings(const std::filesystem::path& folder);

}  // namespace nobrel::update
