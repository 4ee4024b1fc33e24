#include "storage/denik.h"

#include "core/atomic_file.h"
#include "core/text_file.h"

namespace nobrel::storage {

bool zapisdenik(const std::filesystem::path& sjetina, const receipts::uctenka& receipt,
                const std::string& date_text, UserDialogs& dialogs)
{
    const std::string name = sjetina.filename().string();
    TextFile file = read_text_file(sjetina);
    if (file.state == TextFileState::unreadable) {
        dialogs.message("Message", "Účtenku " + receipt.cislo_uctenky + " se nepodařilo zapsat do deníku " + name +
                                       ": soubor nejde přečíst.");
        return false;
    }
    std::vector<TextLine>& lines = file.lines;
    const std::string ending = "\r\n";
    if (lines.empty())
        lines.push_back({receipt.cislo_uctenky, ending});
    else
        lines.front().text = receipt.cislo_uctenky;
    // A last line without a line break would run into the appended date.
    if (lines.back().ending.empty()) lines.back().ending = ending;

    lines.push_back({date_text, ending});
    std::vector<TextLine> items = split_lines(receipt.polozky);
    if (items.empty()) items.push_back({});
    for (auto& item : items) lines.push_back({item.text, ending});

    if (!write_file_atomically(sjetina, join_lines(lines))) {
        dialogs.message("Message", "Účtenku " + receipt.cislo_uctenky + " se nepodařilo zapsat do deníku " + name +
                                       ".");
        return false;
    }
    return true;
}

}  // namespace nobrel::storage
