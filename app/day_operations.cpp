#include "app/day_operations.h"

#include "config/config_line.h"
#include "devices/pdf_copy.h"
#include "storage/journal_export.h"

namespace nobrel::app {
namespace {

std::string written_files(const storage::ExportResult& result)
{
    std::string names;
    for (const auto& path : result.written) names += (names.empty() ? "" : ", ") + path.lexically_normal().string();
    return names;
}

}  // namespace

devices::ReportPlaces report_places(const std::filesystem::path& working_folder)
{
    return {working_folder / "data.sqlite", devices::executable_folder()};
}

std::unique_ptr<storage::Backups> make_backups(const std::filesystem::path& working_folder)
{
    std::filesystem::path second;
    if (auto lines = config::read_config_lines(working_folder / "konfigurace.ini")) {
        for (const auto& line : *lines)
            if (line.key == "zaloha_slozka" && !line.value.empty()) second = working_folder / line.value;
    }
    return std::make_unique<storage::Backups>(working_folder / "data.sqlite", working_folder / "zaloha", second);
}

std::string export_for_trader(const std::filesystem::path& working_folder, const std::string& first_day,
                              const std::string& last_day)
{
    const auto period = storage::parse_export_period(first_day + ":" + last_day);
    if (!period) return "Zkontrolujte data exportu: zadejte dny ve tvaru 1.12.2026, první nejpozději poslední.";
    const auto result = storage::export_journal(working_folder / "data.sqlite", working_folder / "export", *period);
    if (!result.error.empty()) return "Export se nepodařil: " + result.error;
    return "Export je uložen v souborech " + written_files(result) + ".";
}

ExportAnswer export_from_command_line(const std::filesystem::path& working_folder, const std::string& text)
{
    const auto period = storage::parse_export_period(text);
    if (!period)
        return {"kalmora: neznámé období " + text + ". Zadejte měsíc (2026-12) nebo rozsah dnů (2026-12-01:2026-12-15).\n", 2};
    const auto result = storage::export_journal(working_folder / "data.sqlite", working_folder / "export", *period);
    if (!result.error.empty()) return {"kalmora: " + result.error + "\n", 1};
    return {written_files(result) + "\n", 0};
}

}  // namespace nobrel::app
