#include "eet/send_command.h"

#include "core/text_file.h"
#include "eet/exchange.h"
#include "eet/late_queue.h"
#include "eet/page_texts.h"
#include "receipts/receipt_reading.h"

namespace nobrel::eet {
namespace {

namespace fs = std::filesystem;

/// The queue file as the exchange takes it: each of its lines followed by a line feed; empty
/// when it cannot be read.
std::string queued_request(const fs::path& queue_file)
{
    std::string content;
    for (const TextLine& line : read_text_file(queue_file).lines) (content += line.text) += '\n';
    return content;
}

void resend_queue(EetContext& eet)
{
    const std::vector<fs::path> queue = queue_files(eet.working_folder);
    if (eet.flags.bezodpovedi) {
        // A handle that waited in vain may hold a dead connection; the pin is set again at every post.
        eet.http.renew();
        eet.flags.bezodpovedi = false;
    }
    for (const fs::path& queue_file : queue) {
        if (eet.flags.bezodpovedi) break;
        (void)odeslanieet(eet, queue_file, queued_request(queue_file));
    }
    // Requests whose queue file could not be written wait in their journal rows.
    for (const storage::KeptRequest& kept : eet.journal.kept_requests()) {
        if (eet.flags.bezodpovedi) break;
        const fs::path queue_file = eet.working_folder / kept.fallback;
        std::error_code error;
        if (kept.fallback.empty() || fs::exists(queue_file, error)) continue;  // the file is resent as such
        (void)odeslanieet(eet, queue_file, kept.xml);
    }
}

/// Puts the codes a receipt number got when it was registered onto the page, as its exchange did.
void add_journalled_codes(EetContext& eet, const storage::RegisteredReceipt& registered)
{
    const int width = eet.settings.sirkaradku;
    if (!registered.fik_kod.empty()) eet.page.run_script(pridejfik_fik_call(registered.fik_kod, width));
    eet.page.run_script(pridejbkp_call(registered.bkp, width));
    if (registered.fik_kod.empty()) eet.page.run_script(pridejpkp_call(registered.pkp, width));
}

SendEnd register_receipt(EetContext& eet)
{
    receipts::uctenka receipt;
    receipts::read_page_receipt(eet.page, receipt, eet.settings.sazby_dph);
    if (eet.flags.jenfronta || receipt.cenacelkem.empty() || receipt.cenacelkem == "0.00") return SendEnd::done;

    eet.page.run_script("uctenka_odeslano = 1;");
    // One registration per receipt number and till: a number with a FIK or a queued request
    // is never sent again. A journal that cannot be read leaves only this run's last number.
    const storage::NumberLookup journalled = eet.journal.registered_receipt(receipt.cislo_uctenky, eet.settings.id_pokl);
    const bool repeated =
        journalled.read ? journalled.registered.has_value() : receipt.cislo_uctenky == eet.poslednicislo;
    if (!repeated) {
        eet.poslednicislo = receipt.cislo_uctenky;
        receipt.import_key = eet.import_key;
        return odeslanieet(eet, receipt) == ExchangeOutcome::close_window ? SendEnd::close_window : SendEnd::done;
    }
    if (eet.flags.tichyrezim) {
        eet.flags.repeated_number = true;
        return SendEnd::done;
    }
    if (!eet.dialogs.ask("Odeslání účtenky",
                         "Účtenka s tímto číslem byla již do EET odeslána. Mám provést přidání EET kódů na "
                         "účtenku? Ano vyberte jen v případě, že se EET kódy z nějakého důvodu nepřidaly na "
                         "účtenku hned po odeslání účtenky."))
        return SendEnd::done;
    if (journalled.registered) {
        add_journalled_codes(eet, *journalled.registered);
    } else {
        eet.dialogs.message("Message", "EET kódy účtenky " + receipt.cislo_uctenky + " nejde přečíst z databáze "
                                       "účtenek, protože ji teď nelze otevřít nebo na zápis do ní ještě čekají "
                                       "účtenky. Účtenka znovu odeslána nebyla; kódy přidejte tlačítkem EET, až "
                                       "bude databáze dostupná, nebo vytiskněte kopii účtenky z nabídky Kasa.");
    }
    return SendEnd::done;
}

}  // namespace

SendEnd odeslatuctenku(EetContext& eet)
{
    if (eet.timer.running()) eet.timer.stop();
    resend_queue(eet);
    const SendEnd end = register_receipt(eet);
    // Not on the timer: the notice waits for the trader's next command instead of popping up
    // in the middle of background resends.
    if (!eet.flags.jenfronta && end == SendEnd::done) tell_late_receipts(eet);
    eet.flags.jenfronta = false;
    eet.flags.tichyrezim = false;
    eet.import_key.clear();
    return end;
}

}  // namespace nobrel::eet
