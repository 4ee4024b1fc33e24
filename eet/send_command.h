#pragma once
#include "eet/eet_context.h"

namespace nobrel::eet {

/// What the caller does after the send command.
enum class SendEnd {
    done,
    not_registered,  ///< the receipt was stopped before sending (its check, the certificate): it must not be printed
};

/// The EET send command (the EET button, command 6 before printing, the resend timer with
/// jenfronta, the CSV import with tichyrezim): stops the resend timer; after an exchange
/// without answer renews the HTTP handle and clears bezodpovedi. Then it reads the page's
/// receipt and, unless jenfronta is set or the total is empty or "0.00", marks it sent in the
/// page ("uctenka_odeslano = 1;") and registers it when its number and till have no journal
/// row with a FIK or a queued request (Journal::registered_receipt; this run's last number,
/// poslednicislo, when the journal cannot be read), and shows the outcome in the status line.
/// A number registered already is never sent again: the trader's Yes to the repeat question
/// puts its journalled codes onto the page; in silent mode nothing is asked and
/// repeated_number is set. Only then the queue files, oldest first, and the requests kept in
/// journal rows because their queue file could not be written are resent in the background
/// (resend_in_background), until one gets no answer, unless a resend runs already; its end
/// updates the status line's queue count. Unless it runs on the timer (jenfronta), it then
/// tells the trader of late sales (tell_late_receipts). Clears jenfronta and tichyrezim at the
/// end.
[[nodiscard]] SendEnd odeslatuctenku(EetContext& eet);

/// How many requests wait for the gateway: queue files, and with ask_journal the journal rows
/// whose request has no queue file.
std::size_t waiting_count(EetContext& eet, bool ask_journal);

/// Shows the last sale's state and the queue's count in the page's status line, when it changed.
void show_status(EetContext& eet, bool ask_journal = true);

}  // namespace nobrel::eet
