#pragma once
#include "core/user_dialogs.h"
#include "update/console.h"
#include "update/rozbalbalik.h"
#include "update/update_settings.h"

#include <filesystem>
#include <string>

namespace nobrel::update {

/// What one run of the update program works with.
struct RunOptions {
    std::filesystem::path folder;  ///< the program's folder, where velmor1 lies; never the current folder
    UpdateSettings settings;
    ExtractionLimits limits;
    std::string main_program = "kalmora";  ///< the executable ended before anything is replaced
};

/// The caption and the text of the question about version 2.0.
inline constexpr const char* version2_caption = "Aktualizace";
inline constexpr const char* version2_question =
    "Je k dispozici aktualizace na Nobrel 2.0. Přejete si ji nainstalovat?\n\nNová verze obsahuje úpravy "
    "zaokrouhlování DPH dle nové legislativy a další opravy. Na původní verzi již nebudou aktualizace dále vydávány.";

/// The update program's whole run: ends the main program, downloads the package, installs it
/// (or reports the program up to date and offers a reinstallation). A program folder installed
/// by the Debian package is left alone: the run tells how the package manager updates it.
/// Returns the exit status, 0.
int run_update(const RunOptions& options, Console& console, UserDialogs& dialogs);

}  // namespace nobrel::update
