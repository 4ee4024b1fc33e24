#pragma once
#include "eet/eet_context.h"
#include "receipts/uctenka.h"

#include <filesystem>
#include <functional>
#include <string>

namespace nobrel::eet {

/// How one exchange ended.
enum class ExchangeOutcome {
    accepted,      ///< a FIK came
    refused,       ///< the gateway's error text came
    no_answer,     ///< nothing came (or nothing was posted while bezodpovedi was set): queued
    stopped,       ///< ended before the request (jinapolozka, the receipt check, the certificate), or a resend's signing failed
    not_signed,    ///< a fresh request could not be signed: the receipt has its codes and waits in the queue unsigned
};

/// One fresh exchange for the receipt just read from the page (receipts::read_page_receipt):
/// sets novaodeslana, puts the exchange's time into the page's "Datum:" line, checks the
/// receipt, computes PKP and BKP on vlaknossl, appends the receipt to sjetina.txt, builds the request
/// into tmp.xml and signs it on vlaknoxml into vystup.xml. Then, before anything leaves the
/// till, the receipt and its items are journalled with a queue name of their own (fallback)
/// and the request (xml); only a row the journal holds on disk is posted. The answer completes
/// that row (Journal::complete_fresh); without one the signed request is copied to the queue
/// file of that name and bezodpovedi is set. The FIK (or the error text), the BKP and, without
/// a FIK, the PKP go into the page; the answer goes to vysledek.xml. The resend timer is
/// stopped by a FIK and started by no answer; the gateway's temporary error (-1) counts as no
/// answer. Values that would break the request's XML are escaped, and a jinapolozka that is no
/// list of attributes stops the exchange before anything else (not even novaodeslana is set),
/// with a box. A certificate that cannot be used (missing, unreadable, no PKCS #12, a wrong
/// password: Certifikat::zkontroluj) stops the exchange before the sale leaves a trace: no
/// sjetina.txt line, no row, nothing posted, the page's number kept for the receipt and
/// novaodeslana cleared, so the trader is told once, in one box, why and what to do.
/// When the signing fails after the codes, nothing is posted, the receipt keeps its BKP and
/// PKP, its unsigned request is queued (a resend signs it) and the trader is told. A request
/// whose queue file cannot be written waits in its row (the send command resends it from
/// there) and the trader is told. The receipt's stored fields are filled on the way. Printing
/// calls this too when the receipt has no codes yet.
[[nodiscard]] ExchangeOutcome odeslanieet(EetContext& eet, receipts::uctenka& receipt);

/// One resend of a queued request (its content each line followed by "\n"): the header gets a
/// new dat_odesl, prvni_zaslani="false" and a new uuid_zpravy, the rest (dat_trzby, the codes)
/// stays; it is signed anew here and posted through post_in_background on the resends' own
/// handle, never the sale's. Back on the main thread: accepted or refused, the journal row is
/// completed and the queue file deleted; no answer, the file stays and bezodpovedi is set.
/// Either way the request posted and vysledek.xml are copied beside the queue file as
/// "…_vystup.vxml" and "…_vysledek.vxml". The page is never touched; messages go to
/// background_dialogs. `done` gets the outcome (stopped when the signing failed, at once).
void resend_in_background(EetContext& eet, const QueuedRequest& queued, std::function<void(ExchangeOutcome)> done);

}  // namespace nobrel::eet
