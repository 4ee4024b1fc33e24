#pragma once
#include "devices/day_reports.h"
#include "storage/backup.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace nobrel::app {

/// Where the day's reports of a working folder read and write: its data.sqlite, and the PDF
/// folder beside the executable.
devices::ReportPlaces report_places(const std::filesystem::path& working_folder);

/// The backups of a working folder: "zaloha" in it, and the folder `zaloha_slozka` of its
/// konfigurace.ini when set (a relative one counts from the working folder).
std::unique_ptr<storage::Backups> make_backups(const std::filesystem::path& working_folder);

/// The connection to the shop's central journal that konfigurace.ini in the folder sets up;
/// nullopt, with the trader's explanation in `problem`, when it sets none (`what` names the work
/// that needs it) or its settings are refused.
std::optional<std::string> shop_connection(const std::filesystem::path& working_folder, const std::string& what,
                                           std::string& problem);

/// What a Kasa box tells once its report went out: `what` ("Uzávěrka", "Kopie účtenky 15")
/// "vytištěna a uložena: " with where the PDF went, or which of the two did not happen.
std::string report_confirmation(const std::string& what, const devices::ReportOutcome& outcome);

/// The page statement that shows a confirmation in a Kasa box ("uzaverka", "kopieuctenky",
/// "exportucetni"); the box tells it without a box of its own, so no sale waits for an OK.
std::string confirmation_call(const std::string& box, const std::string& text);

/// A text for the trader, and whether the work it tells of was done.
struct TraderAnswer {
    std::string text;
    bool done = false;
};

/// Exports the receipts sold between two days (written as the trader writes them, "1.12.2026")
/// into "export" in the working folder. The text for the trader: where the files are (done), or
/// why there are none.
TraderAnswer export_for_trader(const std::filesystem::path& working_folder, const std::string& first_day,
                               const std::string& last_day);

/// The command line's export of a period ("2026-12", "2026-12-01:2026-12-15"): what to print
/// and the exit status (0 written, 1 failed, 2 a period it does not know). With `whole_shop`,
/// every till's receipts from the central journal that konfigurace.ini sets up, into
/// "export/obchod-…".
struct CommandAnswer {
    std::string output;
    int status = 0;
};
CommandAnswer export_from_command_line(const std::filesystem::path& working_folder, const std::string& period,
                                      bool whole_shop = false);

/// The command line's restore of a backup folder into the working folder (storage/restore.h):
/// refused while a till (kalmora) works in that folder. Exit status 0 restored, 1 refused.
CommandAnswer restore_from_command_line(const std::filesystem::path& working_folder,
                                        const std::filesystem::path& backup);

/// The shop administrator's set-up of the central journal that konfigurace.ini in the folder
/// sets up (its role must own the database): creates or migrates the schema and adds the columns
/// of the folder's journal (or of a new one, when the folder has none). Exit status 0 prepared,
/// 1 failed.
CommandAnswer prepare_central_from_command_line(const std::filesystem::path& working_folder);

}  // namespace nobrel::app
