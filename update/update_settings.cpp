/*
 * Starts from the compiled-in addresses and lets matching lines of konfigurace.ini overwrite
 * single fields in file order.
 */
#include "update/update_settings.h"

#include "config/config_line.h"

namespace nobrel::update {

UpdateSettings built_in_settings()
{
    // Positional, so the values must follow the field order of UpdateSettings.
    return {NOBREL_UPDATE_SERVER, NOBREL_UPDATE_BACKUP, ""};
}

UpdateSettings read_update_settings(const std::filesystem::path& folder)
{
    UpdateSettings settings = built_in_settings();
    auto lines = config::read_config_lines(folder / "konfigurace.ini");
    if (!lines) return settings;
    for (const config::ConfigLine& line : *lines) {
        std::string_view key = line.key;
        // An empty address is skipped, leaving an earlier line's value in force.
        if (key.starts_with(main_server_key) && !line.value.empty()) settings.main_server = line.value;
        if (key.starts_with(backup_server_key) && !line.value.empty()) settings.backup_server = line.value;
        // Empty counts here: it restores the system's authorities.
        if (key.starts_with(ca_file_key)) settings.ca_file = line.value;
    }
    return settings;
}

}  // namespace nobrel::update
