/*
 * Counts the sales still waiting to be registered and, when there are some or a receipt is being
 * keyed, asks the trader before the program closes.
 */
#include "app/closing.h"

#include "eet/work_files.h"

#include <string>

namespace nobrel::app {

std::size_t unsent_receipts(const std::filesystem::path& folder, storage::Journal* journal)
{
    std::size_t count = eet::queue_files(folder).size();
    if (!journal) return count;
    // A row whose queue file exists is counted with the file, as the resend sends it once.
    for (const storage::KeptRequest& kept : journal->kept_requests()) {
        std::error_code error;
        // Rows without a fallback name are not counted. With 2 queue files and 3 kept rows naming
        // fallbacks, one of them an existing file, the result is 2 + 2 = 4.
        if (!kept.fallback.empty() && !std::filesystem::exists(folder / kept.fallback, error)) ++count;
    }
    return count;
}

bool konec_confirmed(UserDialogs& dialogs, bool receipt_keyed, std::size_t unsent)
{
    if (!receipt_keyed && unsent == 0) return true;
    std::string text;
    if (receipt_keyed)
        text += "Na obrazovce je rozpracovaná účtenka, která ještě nebyla odeslána do EET ani vytištěna. "
                "Ukončením programu se ztratí.\n";
    if (unsent > 0)
        text += "Neodeslané účtenky ve frontě: " + std::to_string(unsent) +
                ". Odešlete je tlačítkem EET teď, nebo po dalším spuštění programu.\n";
    return dialogs.ask("Konec", text + "Opravdu chcete program ukončit?");
}

}  // namespace nobrel::app
