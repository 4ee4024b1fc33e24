/*
 * Carries one update from the banner to the closing pause. run_update stops early for an unknown
 * or package-managed folder, ends the main program, downloads, and then branches on what lies on
 * the disk: an empty or missing tmp.zip leads to up_to_date, a filled one with the install flag
 * set to install. Runs are linked through files in the program folder, above all id.txt, which
 * keeps the entity tag of the package; both helpers delete it to request a full installation next
 * time.
 */
#include "update/installation.h"

#include "core/atomic_file.h"
#include "core/program_folder.h"
#include "update/curl_session.h"
#include "update/odpocet.h"
#include "update/processes.h"
#include "update/rozbalbalik.h"
#include "update/stahnibalik.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace nobrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* banner = "Nobrel aktualizator 1.7\n";

/// What an installed package's update program tells instead of updating.
std::string package_manager_text(const fs::path& folder)
{
    return "Nobrel je nainstalovan jako balicek systemu (slozka " + folder.string() +
           ").\nAktualizator do teto slozky nezapisuje: novou verzi instaluje spravce balicku.\n"
           "Spravce systemu ji nainstaluje prikazem\n"
           "  sudo apt install ./nobrel_VERZE_amd64.deb\n"
           "nebo, je-li balicek v repozitari obchodu,\n"
           "  sudo apt update && sudo apt upgrade\n"
           "Nastaveni a data v pracovni slozce (~/Nobrel) zustanou zachovana.\n";
}

// Tries a real open, so a file that exists but may not be read counts the same as a missing one.
bool can_read(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool has_content(const fs::path& file)
{
    std::error_code error;
    // On failure file_size returns the largest value, which passes the first test; the error, read
    // after the call, turns that into false.
    return fs::file_size(file, error) > 0 && !error;
}

/// Makes a rename in the folder durable.
void sync_folder(const fs::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the rename stands without the sync, but may not survive a power cut.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void remove_file(const fs::path& file)
{
    std::error_code ignored;
    fs::remove(file, ignored);
}

void up_to_date(const RunOptions& o, Console& console)
{
    console.clear();
    console.write(banner);
    console.write(
        "Program je aktualni, aktualizace neni treba.\nChcete-li program preinstalovat (se zachovanim nastaveni), "
        "stisknete klavesu A.\n\n");
    remove_file(o.folder / "zaloha.txt");
    // True only for the A key within the countdown; otherwise id.txt stays.
    if (odpocet(console)) {
        console.write("\nPri pristim spusteni aktualizacniho programu bude program preinstalovan.\nSoucasne "
                      "nastaveni bude zachovano.");
        remove_file(o.folder / "id.txt");
        console.pause(2000ms);
    }
}

void install(const RunOptions& o, const std::string& entity_tag, Console& console)
{
    // A failing move or delete is not reported; the package's files are what matters.
    if (std::rename((o.folder / "tmp.zip").c_str(), (o.folder / "nobrelv2.upd").c_str()) == 0) sync_folder(o.folder);
    // Written before unpacking, so an incomplete extraction has to take it back below.
    write_file_atomically(o.folder / "id.txt", entity_tag);
    // Frees the update program's own name for the copy in the package.
    std::rename((o.folder / "velmor1").c_str(), (o.folder / "velmor2").c_str());
    console.write("Rozbaluji nove soubory\n");
    const ExtractionReport report = rozbalbalik(o.folder / "nobrelv2.upd", o.folder, console, o.limits);
    // A package without its own update program must not leave the folder without one.
    std::error_code error;
    // exists() also returns false when the lookup fails; without the error test the rename could
    // then replace a new velmor1 with the old one.
    if (!fs::exists(o.folder / "velmor1", error) && !error)
        std::rename((o.folder / "velmor2").c_str(), (o.folder / "velmor1").c_str());
    if (report.complete()) {
        console.write("Aktualizace dokoncena.\n");
        console.write("Prejeme Vam prijemnou praci s programem.\n");
    } else {
        // The next run installs the whole package again.
        remove_file(o.folder / "id.txt");
        console.write("Po odstraneni priciny spustte aktualizaci znovu.\n");
        // A count above 0 means that single items failed and is shown; 0 in an incomplete report
        // means the package as a whole did not unpack.
        console.write(report.not_written > 0
                          ? "Aktualizace nebyla dokoncena: nenainstalovanych polozek " + std::to_string(report.not_written) + ".\n"
                          : std::string("Aktualizace nebyla dokoncena: balicek se nepodarilo rozbalit.\n"));
    }
    remove_file(o.folder / "zaloha.txt");
    console.pause(2000ms);
}

}  // namespace

int run_update(const RunOptions& o, Console& console, UserDialogs& dialogs)
{
    console.write(banner);
    // An empty folder would turn every path below into one relative to the current folder.
    if (o.folder.empty()) {
        console.write("Nelze zjistit slozku programu.\n");
        return 0;
    }
    // Checked before any process is ended, so a package-managed program keeps running.
    if (installed_by_package(o.folder)) {
        console.write(package_manager_text(o.folder));
        return 0;
    }
    // The main program goes first, so that none of its files is in use.
    end_processes_named(o.main_program);

    CurlSession session;
    DownloadResult download = stahnibalik(session, o.settings, o.folder, console);
    // After a failed first request neither branch runs, and the folder's files are left as they
    // are here.
    if (download.outcome != DownloadOutcome::first_request_failed) {
        bool install_flag = false;
        if (download.outcome == DownloadOutcome::transferred) {
            console.write("Nova verze stazena\n");
            install_flag = true;
            // A readable 2.txt skips the question. Answering No leaves the downloaded tmp.zip
            // where it is and installs nothing.
            if (!can_read(o.folder / "2.txt")) install_flag = dialogs.ask(version2_caption, version2_question);
        }
        // The file decides, not the outcome alone. A filled tmp.zip without the flag matches
        // neither branch.
        if (!has_content(o.folder / "tmp.zip")) {
            up_to_date(o, console);
        } else if (install_flag) {
            install(o, download.entity_tag, console);
        }
    }
    session.release();
    console.pause(1000ms);
    return 0;
}

}  // namespace nobrel::update
