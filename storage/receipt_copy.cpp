#include "storage/receipt_copy.h"

#include "storage/day_close.h"

#include "core/local_time.h"

namespace nobrel::storage {
namespace {

/// A code after its label, in pieces of `room` characters, as the receipt shows it.
std::string code_lines(const std::string& label, const std::string& code, int room)
{
    std::string text;
    bool first = true;
    for (const std::string& piece : cut_to_width(code, room > 0 ? room : 1)) {
        text += (first ? label : std::string()) + piece + "\r\n";
        first = false;
    }
    return text;
}

/// Every line break of a stored text as CR LF.
std::string crlf(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') continue;
        if (text[i] == '\n') out += "\r\n";
        else out += text[i];
    }
    return out;
}

}  // namespace

std::string receipt_copy_text(const JournalReceipt& receipt, int width, std::chrono::system_clock::time_point copied_at)
{
    if (width <= 0) width = default_report_width;
    const std::string kopie = "KOPIE";
    const std::size_t side = width > 5 ? static_cast<std::size_t>(width - 5) / 2 : 0;
    std::string text = std::string(side, '*') + kopie + std::string(side, '*') + "\r\n";
    text += "Kopie vytištěna: " + local_time_text(copied_at, "%d.%m.%Y %H:%M:%S") + "\r\n";
    text += "\r\n";
    text += report_line("Položka", "počet DPH     Kč", width);
    if (!receipt.polozky.empty()) text += crlf(receipt.polozky) + "\r\n";
    text += std::string(static_cast<std::size_t>(width), '-') + "\r\n";
    text += report_line("Celkem Kč", receipt.cenacelkem, width);
    bool recapitulation = false;
    for (auto rate = receipt.rates.rbegin(); rate != receipt.rates.rend(); ++rate) {
        if (rate->second.zaklad.empty() && rate->second.dph.empty()) continue;
        if (!recapitulation) text += "\r\nDPH rekapitulace\r\n";
        recapitulation = true;
        const std::string name = std::to_string(rate->first) + " %";
        text += report_line("Základ DPH " + name, rate->second.zaklad, width);
        if (rate->first != 0) text += report_line("DPH " + name, rate->second.dph, width);
    }
    text += "\r\n";
    text += "Číslo účtenky: " + receipt.cislo_uctenky + "\r\n";
    text += "Datum: " + czech_time(receipt.datum_trzby) + "\r\n";
    if (is_fik(receipt.fik_kod)) text += code_lines("fik: ", receipt.fik_kod, width - 7);
    else if (!receipt.fik_kod.empty()) text += code_lines("info: ", receipt.fik_kod, width - 6);
    if (!receipt.bkp.empty()) text += code_lines("bkp: ", receipt.bkp, width - 7);
    if (!is_fik(receipt.fik_kod) && !receipt.pkp.empty()) {
        text += "pkp:\r\n";
        std::string one_line = receipt.pkp;
        std::erase(one_line, '\r');
        std::erase(one_line, '\n');
        for (const std::string& piece : cut_to_width(one_line, width)) text += piece + "\r\n";
    }
    text += "Provozovna: " + receipt.id_provoz + "\r\n";
    text += "Pokladna: " + receipt.id_pokl + "\r\n";
    return text;
}

}  // namespace nobrel::storage
