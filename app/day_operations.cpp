/*
 * Carries out the jobs that concern a whole working folder: backups and restore, exports for the
 * accountant, and preparation of the shop's central journal. The functions keep no state between
 * calls; each takes the folder and finds its files and settings there. Work on the central journal
 * first obtains its connection through shop_connection, then talks to the server. Failures these
 * functions foresee become Czech text, paired with an exit status for the command line or a done
 * flag for the window.
 */
#include "app/day_operations.h"

#include "config/central_settings.h"
#include "config/config_line.h"
#include "config/vat_rates_setting.h"
#include "core/js_string.h"
#include "devices/pdf_copy.h"
#include "eet/late_queue.h"
#include "eet/work_files.h"
#include "storage/central_report_journal.h"
#include "storage/journal_export.h"
#include "storage/replication.h"
#include "storage/restore.h"

#include <unistd.h>

namespace nobrel::app {
namespace {

std::string written_files(const storage::ExportResult& result)
{
    std::string names;
    // The command line passes "." as its folder, so normalising turns "./export/a" into "export/a"
    // for the reader. No written files give an empty string.
    for (const auto& path : result.written) names += (names.empty() ? "" : ", ") + path.lexically_normal().string();
    return names;
}

}  // namespace

devices::ReportPlaces report_places(const std::filesystem::path& working_folder)
{
    return {working_folder / "data.sqlite", devices::pdf_base_folder(working_folder)};
}

std::unique_ptr<storage::Backups> make_backups(const std::filesystem::path& working_folder)
{
    // Stays empty when konfigurace.ini cannot be read or names no second folder.
    std::filesystem::path second;
    std::string certificate;
    if (auto lines = config::read_config_lines(working_folder / "konfigurace.ini")) {
        for (const auto& line : *lines) {
            // An absolute value replaces the working folder in this join, while a relative one is
            // placed under it: "zal" in /home/t gives /home/t/zal, "/mnt/zal" stays as it is. If
            // the key is repeated, the last line with a value wins.
            if (line.key == "zaloha_slozka" && !line.value.empty()) second = working_folder / line.value;
            if (line.key == "certifikat_soubor") certificate = line.value;
        }
    }
    // Everything a till needs to sell on where it stopped.
    storage::BackupContents contents{
        {"data.sqlite", "zbozi.sqlite"},
        {"sjetina.txt", "konfigurace.ini", "hlavicka.txt", "paticka.txt", eet::late_notice_file, certificate},
        {std::string(eet::queue_file_ending)},
    };
    return std::make_unique<storage::Backups>(working_folder, std::move(contents), working_folder / "zaloha", second);
}

namespace {

/// True when a kalmora other than this process works in the folder.
bool till_works_in(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The cwd links under /proc hold resolved absolute paths, so the folder must be resolved too;
    // a plain "." would match none of them.
    const fs::path wanted = fs::canonical(folder, error);
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string pid = entry->path().filename().string();
        // Only names made of digits are processes. This process is skipped because it is a kalmora
        // in the same folder itself and would always refuse its own restore.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
        std::error_code ignored;
        // A link that cannot be read, for example because the process has just ended, gives an
        // empty path here, and the process is passed over.
        if (fs::read_symlink(entry->path() / "exe", ignored).filename() != "kalmora") continue;
        if (fs::read_symlink(entry->path() / "cwd", ignored) == wanted) return true;
    }
    return false;
}

}  // namespace

CommandAnswer restore_from_command_line(const std::filesystem::path& working_folder, const std::filesystem::path& backup)
{
    // This check comes before anything is restored, so that files are not replaced under a till
    // that has them open.
    if (till_works_in(working_folder))
        return {"Zálohu nelze obnovit: v této složce právě běží pokladna (kalmora). Ukončete ji a obnovu opakujte.\n", 1};
    const storage::RestoreResult result = storage::restore_backup(backup, working_folder);
    return {result.message + "\n", result.restored ? 0 : 1};
}

std::string report_confirmation(const std::string& what, const devices::ReportOutcome& outcome)
{
    const std::string pdf = outcome.pdf ? outcome.pdf->lexically_normal().string() : std::string();
    // For "Uzávěrka" this gives "Uzávěrka vytištěna." without a PDF. When the paper is missing,
    // the text below starts "Uzávěrka uložena: " with the path, or "Uzávěrka se nevytiskla" if
    // there is no PDF either, and both end with the advice to check the printer.
    if (outcome.printed) return what + (outcome.pdf ? " vytištěna a uložena: " + pdf : " vytištěna.");
    // The printer's own failures pass silently: here the trader learns that the paper is missing.
    return what + (outcome.pdf ? " uložena: " + pdf + ". Tiskárna ji nepřevzala" : " se nevytiskla") +
           ": zkontrolujte tiskárnu a vytiskněte ji znovu.";
}

std::string confirmation_call(const std::string& box, const std::string& text)
{
    // Both values become script literals through js_string_literal, as the text can carry file
    // paths and error messages with characters of their own meaning in a script.
    return "potvrzeni(" + js_string_literal(box) + ", " + js_string_literal(text) + ");";
}

TraderAnswer export_for_trader(const std::filesystem::path& working_folder, const std::string& first_day,
                               const std::string& last_day)
{
    // The two days are joined into the same "first:last" form the command line takes, such as
    // "1.12.2026:15.12.2026", so one parser checks both.
    const auto period = storage::parse_export_period(first_day + ":" + last_day);
    if (!period) return {"Zkontrolujte data exportu: zadejte dny ve tvaru 1.12.2026, první nejpozději poslední."};
    const auto result = storage::export_journal(working_folder / "data.sqlite", working_folder / "export", *period);
    if (!result.error.empty()) return {"Export se nepodařil: " + result.error};
    // This is the only answer with done set; the refusals above leave it false.
    return {"Export je uložen v souborech " + written_files(result) + ".", true};
}

std::optional<std::string> shop_connection(const std::filesystem::path& working_folder, const std::string& what,
                                           std::string& problem)
{
    const auto settings = config::read_central_settings(working_folder);
    if (!settings) {
        problem = what + " potřebuje centrální deník (centralni_denik v konfigurace.ini).";
        return std::nullopt;
    }
    // If the settings are refused, central_connection is given the same problem string to explain
    // why.
    return config::central_connection(*settings, working_folder, problem);
}

namespace {

/// The whole shop's export from the central journal of the folder's settings.
storage::ExportResult shop_export(const std::filesystem::path& working_folder, const storage::ExportPeriod& period)
{
    storage::ExportResult result;
    // The explanation is written straight into result.error, so a missing connection reaches the
    // caller just like a failed export.
    const auto connection = shop_connection(working_folder, "export obchodu", result.error);
    if (!connection) return result;
    try {
        storage::CentralJournal central(*connection);
        return storage::export_shop(central, working_folder / "export", period);
    } catch (const storage::CentralError& failure) {
        result.error = "centrální deník není dostupný (" + std::string(failure.what()) + ").";
        return result;
    }
}

}  // namespace

CommandAnswer export_from_command_line(const std::filesystem::path& working_folder, const std::string& text,
                                      bool whole_shop)
{
    const auto period = storage::parse_export_period(text);
    if (!period)
        return {"kalmora: neznámé období " + text + ". Zadejte měsíc (2026-12) nebo rozsah dnů (2026-12-01:2026-12-15).\n", 2};
    // Both exports return the same kind of result, so a single check of its error serves the till
    // and the whole shop.
    const auto result = whole_shop ? shop_export(working_folder, *period)
                                   : storage::export_journal(working_folder / "data.sqlite", working_folder / "export", *period);
    if (!result.error.empty()) return {"kalmora: " + result.error + "\n", 1};
    return {written_files(result) + "\n", 0};
}

namespace {

/// A journal's own boxes, of a journal made only to learn its columns: kept for the answer.
class KeptDialogs final : public UserDialogs {
public:
    void message(const std::string&, const std::string& text) override { texts += text + "\n"; }
    bool ask(const std::string&, const std::string& text) override
    {
        texts += text + "\n";
        // Nobody can be asked in a run without a window, so a question counts as answered No.
        return false;
    }
    std::string texts;
};

}  // namespace

CommandAnswer prepare_central_from_command_line(const std::filesystem::path& working_folder)
{
    std::string problem;
    const auto connection = shop_connection(working_folder, "Příprava centrálního deníku", problem);
    if (!connection) return {"kalmora: " + problem + "\n", 1};
    try {
        std::filesystem::path journal = working_folder / "data.sqlite";
        std::optional<std::filesystem::path> made;
        // The central tables take their columns from a journal. When the folder has none, one is
        // made elsewhere, so the working folder does not gain an empty data.sqlite. The process
        // number in the name keeps two runs at the same time apart.
        if (!std::filesystem::exists(journal)) {
            // This build's tables, with the rates konfigurace.ini sets, in a folder of their own.
            made = std::filesystem::temp_directory_path() / ("nobrel-priprava-" + std::to_string(::getpid()));
            std::filesystem::create_directories(*made);
            journal = *made / "data.sqlite";
            KeptDialogs dialogs;
            // This object lives only to the end of the block, so the new journal is closed again
            // before its columns are read.
            const storage::Journal created(journal, dialogs,
                                           config::read_vat_rates_setting(working_folder / "konfigurace.ini").rates);
        }
        const auto receipts = storage::journal_columns(journal, "uctenky");
        const auto items = storage::journal_columns(journal, "polozky");
        // The column lists are already in memory, so the temporary folder can go before the server
        // is contacted.
        if (made) std::filesystem::remove_all(*made);
        storage::CentralJournal::prepare(*connection, receipts, items);
    } catch (const storage::CentralError& failure) {
        return {"kalmora: centrální deník se nepodařilo připravit (" + std::string(failure.what()) + ").\n", 1};
    } catch (const std::exception& failure) {
        // Server failures are caught above with their own text; other standard exceptions, such as
        // one from reading the columns, are reported as an unreadable receipt database.
        return {"kalmora: databázi účtenek nelze přečíst (" + std::string(failure.what()) + ").\n", 1};
    }
    return {"Centrální deník je připravený (verze schématu " + std::to_string(storage::central_schema_version) + ").\n", 0};
}

}  // namespace nobrel::app
