#include "eet/send_command.h"

#include "core/text_file.h"
#include "eet/exchange.h"
#include "eet/late_queue.h"
#include "eet/page_texts.h"
#include "eet/status_line.h"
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

/// A request a journal row keeps because its queue file could not be written; one whose file is
/// there is resent as that file.
bool only_in_journal(const EetContext& eet, const storage::KeptRequest& kept)
{
    std::error_code error;
    return !kept.fallback.empty() && !fs::exists(eet.working_folder / kept.fallback, error);
}

/// Every request waiting for the gateway: the queue files, oldest first, then the requests kept
/// in journal rows because their queue file could not be written.
std::deque<QueuedRequest> waiting_requests(EetContext& eet)
{
    std::deque<QueuedRequest> waiting;
    for (const fs::path& queue_file : queue_files(eet.working_folder))
        waiting.push_back({queue_file, queued_request(queue_file)});
    for (const storage::KeptRequest& kept : eet.journal.kept_requests())
        if (only_in_journal(eet, kept)) waiting.push_back({eet.working_folder / kept.fallback, kept.xml});
    return waiting;
}

void start_resending(EetContext& eet);

/// Sends the list's next requests, one at a time, until it is empty or one gets no answer. A
/// post answered at once (no window) continues the loop here; one answered later continues
/// from its answer.
void resend_next(EetContext& eet)
{
    enum class Answer { awaited, came_in_call, came_later };
    while (!eet.resend_list.empty()) {
        const QueuedRequest next = std::move(eet.resend_list.front());
        eet.resend_list.pop_front();
        auto answer = std::make_shared<Answer>(Answer::awaited);
        resend_in_background(eet, next, [&eet, answer](ExchangeOutcome outcome) {
            // The gateway is silent: the rest waits for the timer or the EET button.
            if (outcome == ExchangeOutcome::no_answer) eet.resend_list.clear();
            if (*answer == Answer::awaited) {
                *answer = Answer::came_in_call;
                return;
            }
            resend_next(eet);
        });
        if (*answer == Answer::awaited) {
            *answer = Answer::came_later;
            return;
        }
    }
    eet.resending = false;
    show_status(eet, true);
    // Sales or the EET button came meanwhile: the queue goes through once more.
    if (eet.resend_again) start_resending(eet);
}

/// Starts resending the queue beside the sales, unless it runs already.
void start_resending(EetContext& eet)
{
    if (eet.resending) {
        eet.resend_again = true;
        return;
    }
    eet.resend_again = false;
    eet.resend_list = waiting_requests(eet);
    if (eet.resend_list.empty()) return;
    eet.resending = true;
    resend_next(eet);
}

/// Puts the codes a receipt number got when it was registered onto the page, as its exchange did.
void add_journalled_codes(EetContext& eet, const storage::RegisteredReceipt& registered)
{
    const int width = eet.settings.sirkaradku;
    if (!registered.fik_kod.empty()) eet.page.run_script(pridejfik_fik_call(registered.fik_kod, width));
    eet.page.run_script(pridejbkp_call(registered.bkp, width));
    if (registered.fik_kod.empty()) eet.page.run_script(pridejpkp_call(registered.pkp, width));
}

/// The status line after a fresh exchange.
void show_sale(EetContext& eet, ExchangeOutcome outcome, const receipts::uctenka& receipt)
{
    switch (outcome) {
    case ExchangeOutcome::accepted: eet.status = {SaleState::registered, receipt.fik_kod}; break;
    case ExchangeOutcome::refused: eet.status = {SaleState::not_registered, "EET účtenku odmítla: " + receipt.fik_kod}; break;
    case ExchangeOutcome::no_answer:
    case ExchangeOutcome::not_signed: eet.status = {SaleState::queued, {}}; break;
    case ExchangeOutcome::stopped:
        eet.status = {SaleState::not_registered, eet.stop_reason.empty() ? "účtenka nebyla odeslána" : eet.stop_reason};
        break;
    }
    // Requests only a journal row keeps are there only after a queue file could not be written:
    // the sale's own answer does not wait for a journal query otherwise.
    show_status(eet, eet.queue_failure_told);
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
        const ExchangeOutcome outcome = odeslanieet(eet, receipt);
        show_sale(eet, outcome, receipt);
        return outcome == ExchangeOutcome::stopped ? SendEnd::not_registered : SendEnd::done;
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

std::size_t waiting_count(EetContext& eet, bool ask_journal)
{
    std::size_t count = queue_files(eet.working_folder).size();
    if (!ask_journal) return count;
    for (const storage::KeptRequest& kept : eet.journal.kept_requests()) count += only_in_journal(eet, kept);
    return count;
}

void show_status(EetContext& eet, bool ask_journal)
{
    std::string call = status_line_call(eet.status, waiting_count(eet, ask_journal));
    if (call == eet.shown_status) return;
    eet.page.run_script(call);
    eet.shown_status = std::move(call);
}

SendEnd odeslatuctenku(EetContext& eet)
{
    if (eet.timer.running()) eet.timer.stop();
    if (eet.flags.bezodpovedi) {
        // A handle that waited in vain may hold a dead connection; the pin is set again at every post.
        eet.http.renew();
        eet.flags.bezodpovedi = false;
    }
    // The sale first: the queue never stands in front of it, and goes out beside the sales.
    const SendEnd end = register_receipt(eet);
    // A sale whose own post got no answer leaves the queue to the timer: the gateway is silent.
    if (!eet.flags.bezodpovedi) start_resending(eet);
    // Not on the timer: the notice waits for the trader's next command instead of popping up
    // in the middle of background resends.
    if (!eet.flags.jenfronta && end == SendEnd::done) tell_late_receipts(eet);
    eet.flags.jenfronta = false;
    eet.flags.tichyrezim = false;
    eet.import_key.clear();
    return end;
}

}  // namespace nobrel::eet
