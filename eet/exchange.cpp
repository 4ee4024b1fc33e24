#include "eet/exchange.h"

#include "core/atomic_file.h"
#include "eet/answer.h"
#include "eet/page_texts.h"
#include "eet/request.h"
#include "eet/security_codes.h"
#include "eet/signing.h"
#include "eet/xml_text.h"
#include "receipts/posix_regex.h"
#include "receipts/receipt_check.h"

#include <optional>

namespace nobrel::eet {
namespace {

namespace fs = std::filesystem;

/// The state of one exchange, fresh (no queue file) or resend.
class Exchange {
public:
    Exchange(EetContext& eet, fs::path queue_file, UserDialogs& dialogs)
        : eet_(eet), dialogs_(dialogs), queue_file_(std::move(queue_file))
    {
    }

    ExchangeOutcome fresh(receipts::uctenka& receipt);
    /// Signs a queued request anew; false when it could not be signed.
    bool prepare_resend(const std::string& content);
    /// Posts what prepare_resend signed, on the resends' own handle; any thread, with its own
    /// copy of the settings.
    GatewayAnswer post_resend(const Brana& brana, const config::Settings& settings,
                              const std::atomic<bool>& closing) const;
    ExchangeOutcome finish_resend(const GatewayAnswer& answer, const std::string& content);

private:
    fs::path file(std::string_view name) const { return eet_.working_folder / name; }

    void start();
    bool sign(const std::string& request);
    void post_for_sale();
    void take_answer(std::string text);
    void write_work_file(std::string_view name, const std::string& text);
    bool keep_request(const std::string& request);
    void tell_kept_elsewhere(const receipts::uctenka& receipt, bool is_signed, bool queued, bool journalled);
    ExchangeOutcome outcome() const;
    void set_timer() const;

    EetContext& eet_;
    UserDialogs& dialogs_;  ///< the trader's boxes for a sale, notices for the background
    fs::path queue_file_;
    std::chrono::system_clock::time_point now_;
    std::string casovaeet_;
    std::string answer_text_;
    std::string signed_request_;  ///< vystup.xml as this exchange's signing wrote it
    Odpoved odpoved_;
    std::string fallback_;
};

/// Copies a work file whole, all or nothing, unflushed; a failure is silent, as the copies only
/// document.
void copy_quietly(const fs::path& from, const fs::path& to)
{
    std::string bytes;
    if (read_bytes(from, bytes)) write_file_whole(to, bytes);
}

/// The queued request with a new sending time and message identifier; dat_trzby, the codes
/// and everything else stay. The old signature values are replaced by the signing.
std::string rewrite_header(const std::string& content, const std::string& casovaeet)
{
    static const receipts::PosixRegex header("dat_odesl=.*uuid_zpravy=\"[a-zA-Z0-9_-]+\"");
    auto found = header.search(content);
    if (!found) return content;
    const std::string& span = (*found)[0];
    // The leftmost match is the first place where its text occurs.
    const size_t at = content.find(span);
    return content.substr(0, at) + "dat_odesl=\"" + casovaeet + "\" prvni_zaslani=\"false\" uuid_zpravy=\"" +
           novyguid(GuidForm::message) + "\"" + content.substr(at + span.size());
}

void Exchange::start()
{
    fallback_.clear();
    now_ = eet_.clock.now();
    casovaeet_ = casovaeet(now_);
}

/// Work files are kept for inspection only (the journal row and the queue file hold what must
/// survive): written whole, never flushed.
void Exchange::write_work_file(std::string_view name, const std::string& text)
{
    if (!write_file_whole(file(name), text + "\r\n")) {
        // An older file must never stand in for this exchange's one.
        std::error_code ignored;
        fs::remove(file(name), ignored);
    }
}

bool Exchange::sign(const std::string& request)
{
    write_work_file("tmp.xml", request);

    // Signing writes vystup.xml only on success: an older one is removed first, so that no
    // later step can post or queue an earlier exchange's request.
    std::error_code ignored;
    fs::remove(file("vystup.xml"), ignored);
    vlaknoxml signing(eet_.working_folder, eet_.settings.certifikat_soubor, eet_.settings.certifikat_heslo);
    if (!signing.run(dialogs_)) return false;
    // The copy the queue keeps is the request posted, read before anything can replace it.
    if (!read_bytes(file("vystup.xml"), signed_request_)) signed_request_.clear();
    return true;
}

/// The sale's own post, given up after limit_odeslani (the pin of the gateway's address
/// included): then the receipt is printed with its PKP and BKP and queued, as the law allows.
void Exchange::post_for_sale()
{
    using namespace std::chrono;
    const config::Settings& settings = eet_.settings;
    GatewayAnswer answer;
    if (!eet_.flags.bezodpovedi && !signed_request_.empty()) {
        answer = eet_.post_for_sale([&brana = eet_.brana, &http = eet_.http, &settings, &request = signed_request_,
                                     &folder = eet_.working_folder] {
            const auto deadline = steady_clock::now() + settings.limit_odeslani;
            brana.predpreklad(settings.brana_eet, settings.limit_odeslani);
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
            if (left <= 0ms) return GatewayAnswer{};
            return brana.post(http, settings, request, folder, left);
        });
    }
    take_answer(std::move(answer.text));
}

void Exchange::take_answer(std::string text)
{
    answer_text_ = std::move(text);
    odpoved_ = vyhodnot_odpoved(answer_text_);
    if (odpoved_.outcome == Odpoved::Outcome::no_answer) eet_.flags.bezodpovedi = true;
}

/// The request of a receipt that waits for the gateway, in a new queue file; its journal row
/// holds it too, so the send command resends it from there when the file cannot be written.
/// True when the queue file is in place.
bool Exchange::keep_request(const std::string& request)
{
    if (!eet_.write_queue_file(file(fallback_), request)) return false;
    // The one work file that must survive: its flush is told like the other durable writes.
    vyprazdnisoubor(file(fallback_), dialogs_);
    eet_.queue_failure_told = false;
    return true;
}

/// Tells the trader about a receipt whose request did not go out and is not where the queue
/// keeps it: once per run of failing queue writes while the journal holds the requests, and
/// every time a request could be kept nowhere.
void Exchange::tell_kept_elsewhere(const receipts::uctenka& receipt, bool is_signed, bool queued, bool journalled)
{
    const std::string number = "Účtenka " + receipt.cislo_uctenky;
    const std::string folder = eet_.working_folder.string();
    if (!queued && !journalled) {
        eet_.dialogs.message("Message", number + " není zaevidována v EET a její požadavek se nepodařilo uložit ani do "
                                        "fronty neodeslaných účtenek (soubor " + fallback_ + " ve složce " + folder +
                                        "), ani do databáze účtenek. Uvolněte místo na disku a povolte zápis do "
                                        "složky; účtenka čeká v paměti programu, zapíše se sama a potom se odešle. "
                                        "Program do té doby nezavírejte a účtenku znovu nemarkujte.");
        return;
    }
    if (!is_signed) {
        eet_.dialogs.message("Message", number + " zatím není zaevidována v EET: její požadavek se nepodařilo "
                                        "podepsat. Na účtence jsou kódy BKP a PKP a požadavek čeká na odeslání; "
                                        "podepíše se a odešle při příštím stisknutí tlačítka EET (nebo sám do 10 "
                                        "minut). Opakuje-li se chyba, zkontrolujte certifikát v souboru "
                                        "konfigurace.ini a zápis do složky " + folder + ".");
        return;
    }
    if (!queued && !eet_.queue_failure_told) {
        eet_.queue_failure_told = true;
        eet_.dialogs.message("Message", number + " zatím není zaevidována v EET a její požadavek nešlo uložit do "
                                        "fronty neodeslaných účtenek (soubor " + fallback_ + " ve složce " + folder +
                                        "). Zkontrolujte volné místo na disku a zápis do této složky. Požadavek je "
                                        "uložen v databázi účtenek a odešle se při příštím stisknutí tlačítka EET; "
                                        "stejně se uloží i další účtenky, dokud zápis do fronty nepůjde.");
    }
}

ExchangeOutcome Exchange::outcome() const
{
    switch (odpoved_.outcome) {
    case Odpoved::Outcome::accepted: return ExchangeOutcome::accepted;
    case Odpoved::Outcome::refused: return ExchangeOutcome::refused;
    case Odpoved::Outcome::no_answer: break;
    }
    return ExchangeOutcome::no_answer;
}

void Exchange::set_timer() const
{
    if (odpoved_.outcome == Odpoved::Outcome::accepted && eet_.timer.running()) eet_.timer.stop();
    if (odpoved_.outcome == Odpoved::Outcome::no_answer && !eet_.timer.running()) eet_.timer.start(resend_interval);
}

ExchangeOutcome Exchange::fresh(receipts::uctenka& receipt)
{
    const config::Settings& settings = eet_.settings;
    if (!data_attributes(settings.jinapolozka)) {
        // No request with it would parse. Refused before anything happens, so that printing
        // does not try again and the trader hears it once.
        eet_.stop_reason = "chybné nastavení jinapolozka v konfigurace.ini";
        eet_.dialogs.message("Message", "Účtenka " + receipt.cislo_uctenky + " nebyla odeslána do EET: nastavení "
                                        "jinapolozka v souboru konfigurace.ini není seznam atributů XML (jako "
                                        "cerp_zuct=\"100.00\", každý s mezerou na začátku), nebo opakuje atribut, "
                                        "který program vyplňuje sám. Opravte ho a účtenku odešlete znovu tlačítkem "
                                        "EET.");
        return ExchangeOutcome::stopped;
    }
    eet_.flags.novaodeslana = true;
    start();
    const std::string date_text = receipt_date_text(now_);

    eet_.page.run_script(vymenitdatum_call(date_text));
    if (!receipts::zkontrolujuctenku(receipt, {settings, eet_.page, eet_.dialogs, eet_.flags.tichyrezim})) {
        eet_.stop_reason = "chyba na účtence, opravte ji a odešlete znovu";
        return ExchangeOutcome::stopped;
    }

    const std::string textpkp = make_textpkp(settings.dic_popl, settings.id_provoz, settings.id_pokl,
                                             receipt.cislo_uctenky, casovaeet_, receipt.cenacelkem);
    // Every certificate step comes before the sale leaves a trace: a sale that cannot be
    // registered writes no sjetina.txt line and no row, and its number stays the receipt's.
    if (eet_.certifikat.zkontroluj(eet_.working_folder, settings.certifikat_soubor, settings.certifikat_heslo) !=
        CertificateProblem::none) {
        eet_.stop_reason = "certifikát nejde použít (viz hlášení)";
        eet_.dialogs.message("Chyba", "Účtenka " + receipt.cislo_uctenky + " nebyla odeslána do EET: " +
                                          eet_.certifikat.problem_text());
        return ExchangeOutcome::stopped;
    }
    std::optional<Kody> kody;
    {
        vlaknossl codes(eet_.working_folder, settings.certifikat_soubor, settings.certifikat_heslo, textpkp);
        kody = rozdel_kody(codes.run(eet_.dialogs));
    }
    if (!kody) return ExchangeOutcome::stopped;
    if (!eet_.certifikat.nacticertifikat(file("certifikat.pem"), eet_.clock, eet_.dialogs)) return ExchangeOutcome::stopped;
    eet_.denik.zapisdenik(receipt, date_text, eet_.dialogs);

    const std::string request = vyplnpozadavek(receipt, *kody, eet_.certifikat.certifikatb64(), casovaeet_, settings);
    // The codes are made and the sale is in sjetina.txt: from here on the receipt keeps its codes
    // and is journalled, even when its request cannot be signed now.
    const bool is_signed = sign(request);
    // An unsigned request is signed when it is resent, as every resend signs anew.
    const std::string waiting_request =
        is_signed && !signed_request_.empty() ? signed_request_ : request + "\r\n";

    // The row goes in before the post, under a queue name of its own and with its request: a
    // kill after the post leaves a row that start-up resends, never a sale registered unknown.
    // A name the folder could not be asked about is still this run's own; the write shows the rest.
    std::error_code unchecked;
    fallback_ = eet_.queue_names.next(eet_.clock.now(), eet_.working_folder, unchecked);
    receipt.datum_uctenky = casovaeet_;
    receipt.datum_trzby = casovaeet_;
    receipt.prefix_uctenky = settings.prefix_uctenky;
    receipt.dic_popl = settings.dic_popl;
    receipt.platce_dph = settings.platce_dph;
    receipt.id_provoz = settings.id_provoz;
    receipt.id_pokl = settings.id_pokl;
    receipt.jinapolozka = settings.jinapolozka;
    receipt.fik_kod.clear();
    receipt.bkp = kody->bkp;
    receipt.pkp = kody->pkp;
    receipt.fallback = fallback_;
    receipt.xml = waiting_request;
    const bool journalled = eet_.journal.zapisuctenku(receipt);
    // Without a row on disk the request is not posted: it waits with the row, and goes once
    // the row is written.
    const bool posted = is_signed && journalled;
    if (posted) post_for_sale();

    const int width = settings.sirkaradku;
    if (odpoved_.outcome == Odpoved::Outcome::accepted) eet_.page.run_script(pridejfik_fik_call(odpoved_.fik_kod, width));
    if (odpoved_.outcome == Odpoved::Outcome::refused) eet_.page.run_script(pridejfik_info_call(odpoved_.fik_kod, width));
    eet_.page.run_script(pridejbkp_call(kody->bkp, width));
    if (answer_text_.empty()) answer_text_ = no_connection_text;
    if (odpoved_.outcome != Odpoved::Outcome::accepted) eet_.page.run_script(pridejpkp_call(kody->pkp, width));
    bool queued = true;
    if (odpoved_.outcome != Odpoved::Outcome::no_answer) {
        receipt.fik_kod = odpoved_.fik_kod;
        if (odpoved_.outcome == Odpoved::Outcome::accepted) receipt.fallback.clear();
        receipt.xml.clear();
        (void)eet_.journal.complete_fresh(fallback_, kody->bkp, odpoved_.fik_kod, receipt.cislo_uctenky);
    } else {
        // The row keeps the request too; the send command resends a row's request only while
        // its queue file is missing.
        queued = keep_request(waiting_request);
    }
    if (posted) write_work_file("vysledek.xml", answer_text_);
    if (!is_signed || !queued) tell_kept_elsewhere(receipt, is_signed, queued, journalled);

    if (!posted) {
        // Nothing was posted, so the gateway is not known to be silent: only the timer retries.
        if (!eet_.timer.running()) eet_.timer.start(resend_interval);
        return is_signed ? ExchangeOutcome::no_answer : ExchangeOutcome::not_signed;
    }
    set_timer();
    return outcome();
}

bool Exchange::prepare_resend(const std::string& content)
{
    start();
    return sign(rewrite_header(content, casovaeet_)) && !signed_request_.empty();
}

GatewayAnswer Exchange::post_resend(const Brana& brana, const config::Settings& settings,
                                    const std::atomic<bool>& closing) const
{
    return brana.post(*eet_.resend_http, settings, signed_request_, eet_.working_folder, brana.timeouts.total, &closing);
}

ExchangeOutcome Exchange::finish_resend(const GatewayAnswer& answer, const std::string& content)
{
    take_answer(answer.text);

    // The result reaches the journal before the queue file goes: a process killed in between, or
    // a journal that cannot take it (a full disk, no row of this sale), leaves the file, never a
    // FIK that only work files know.
    const QueuedSale sale = queued_sale(content);
    if (odpoved_.outcome != Odpoved::Outcome::no_answer &&
        eet_.journal.doplnfik(queue_file_.string(), casovaeet_, odpoved_.fik_kod, sale.bkp, sale.cislo_uctenky)) {
        std::error_code ignored;
        fs::remove(queue_file_, ignored);
    }
    write_work_file("vysledek.xml", answer_text_);
    // The request as this resend posted it: vystup.xml may be a later sale's by now.
    write_file_whole(queue_file_.string() + "_vystup.vxml", signed_request_);
    copy_quietly(file("vysledek.xml"), queue_file_.string() + "_vysledek.vxml");

    set_timer();
    return outcome();
}

}  // namespace

ExchangeOutcome odeslanieet(EetContext& eet, receipts::uctenka& receipt)
{
    eet.stop_reason.clear();
    const ExchangeOutcome outcome = Exchange(eet, {}, eet.dialogs).fresh(receipt);
    if (outcome == ExchangeOutcome::stopped) {
        // Told once: printing must not try it again as a late exchange, and the receipt keeps
        // its number for when it is put right.
        eet.flags.novaodeslana = false;
        eet.page.run_script("uctenka_odeslano = 0;");
    }
    return outcome;
}

void resend_in_background(EetContext& eet, const QueuedRequest& queued, std::function<void(ExchangeOutcome)> done)
{
    UserDialogs& dialogs = eet.background_dialogs ? *eet.background_dialogs : eet.dialogs;
    auto exchange = std::make_shared<Exchange>(eet, queued.queue_file, dialogs);
    if (!exchange->prepare_resend(queued.content)) return done(ExchangeOutcome::stopped);
    if (!eet.resend_http) eet.resend_http = std::make_unique<HttpHandle>();
    // A copy: the sale's own posts pin and use the shared one on another thread meanwhile.
    Brana brana = eet.brana;
    eet.post_in_background(
        [exchange, brana = std::move(brana), settings = eet.settings, &closing = eet.closing]() mutable {
            brana.predpreklad(settings.brana_eet);
            return exchange->post_resend(brana, settings, closing);
        },
        [exchange, content = queued.content, done = std::move(done)](GatewayAnswer answer) {
            done(exchange->finish_resend(answer, content));
        });
}

}  // namespace nobrel::eet
