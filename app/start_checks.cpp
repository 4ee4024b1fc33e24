/*
 * At start-up, tells the user what would keep receipts from being registered or printed. The
 * certificate, printer and VAT rate checks run in turn on the calling thread and show their
 * messages at once. The gateway probe can be slow, so it runs afterwards on a thread of its own
 * with its own copy of the settings. Its verdict is turned into text on that thread and queued to
 * the main thread, where it is shown only if the window still exists. Destroying the checks stops
 * the probe and waits for its thread.
 */
#include "app/start_checks.h"

#include "app/host.h"
#include "app/wx_dialogs.h"
#include "config/vat_rates_setting.h"
#include "devices/printer_targets.h"
#include "devices/printers.h"
#include "devices/serial_port.h"
#include "eet/transport.h"

#include <curl/curl.h>
#include <wx/app.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <algorithm>

namespace nobrel::app {
namespace {

namespace fs = std::filesystem;

// A look-up that fails, for instance for lack of permission, counts as not there: the error_code
// overload reports it without throwing.
bool is_there(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

/// Whether the device or folder a printer target stands for is there; nothing when that is not
/// known before printing.
std::optional<bool> printer_there(const config::Settings& settings, const std::string& target,
                                  const std::vector<std::string>& printer_choices, const devices::PrintPlaces& places)
{
    switch (devices::printer_kind(target, places.usb_folder)) {
    case devices::PrinterKind::usb:
        // A name ending in "}" is made when the first receipt is printed to it.
        if (target.ends_with("}")) return std::nullopt;
        return is_there(places.working_folder / target);
    case devices::PrinterKind::file: {
        // The output file itself need not exist yet, so only its folder is checked. A bare file
        // name has an empty parent path, which stands for the current folder.
        const devices::FileTarget file = devices::file_target(target, places.working_folder, places.parallel_prefix);
        if (file.parallel_port) return is_there(file.path);
        std::error_code error;
        const fs::path folder = file.path.parent_path();
        return fs::is_directory(folder.empty() ? fs::path(".") : folder, error);
    }
    case devices::PrinterKind::serial: {
        const auto device = devices::SerialPortNames{places.working_folder, places.serial_prefix}.device_of(target);
        // A name that maps to no device is a definite "not there", not an unknown.
        return device && is_there(*device);
    }
    case devices::PrinterKind::system:
        // The list is the system's answer at start, with the three fixed choices after it.
        if (printer_choices.size() < 3 || settings.tiskarna.empty()) return std::nullopt;
        // The three fixed choices are left out of the search: of five choices, only the first two
        // are compared.
        return std::find(printer_choices.begin(), printer_choices.end() - 3, target) != printer_choices.end() - 3;
    }
    return std::nullopt;
}

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Tells at most one problem from the first step; the certificate's text is examined only once the
// file and password have passed. A key that does not open in the second step is passed over
// without a message.
void check_certificate(eet::Certifikat& certifikat, const config::Settings& settings, const fs::path& working_folder,
                       const Clock& clock, UserDialogs& tell)
{
    if (certifikat.zkontroluj(working_folder, settings.certifikat_soubor, settings.certifikat_heslo) !=
        eet::CertificateProblem::none) {
        tell.message("Chyba", certifikat.problem_text());
        return;
    }
    // The key cache holds the parsed file now: this costs no second parse.
    const eet::OpenedKey opened =
        eet::open_trader_key(eet::certifikat_path(working_folder, settings.certifikat_soubor), settings.certifikat_heslo);
    if (opened.key) certifikat.nacticertifikat_text(opened.key->certificate_pem, clock, tell);
}

// Returns the message to show, or nothing when there is nothing to tell.
std::optional<std::string> missing_printer(const config::Settings& settings,
                                           const std::vector<std::string>& printer_choices,
                                           const devices::PrintPlaces& places)
{
    const std::string target = devices::printer_target(settings);
    if (target.empty()) return std::nullopt;  // nothing chosen: the system's default printer
    const std::optional<bool> there = printer_there(settings, target, printer_choices, places);
    // Not known counts as present, so a warning appears only for a printer found to be absent.
    if (!there || *there) return std::nullopt;
    // The target is added in brackets only when it differs from the chosen name: choice A with
    // target B reads „A“ (B).
    const std::string named =
        settings.tiskarna == target ? "„" + target + "“" : "„" + settings.tiskarna + "“ (" + target + ")";
    return "Zvolená tiskárna " + named + " nebyla nalezena, účtenky se na ni nevytisknou. Zapněte a připojte ji "
           "(u tisku do souboru zkontrolujte, že složka existuje), nebo vyberte jinou tiskárnu v seznamu tiskáren.";
}

// Blocks for the name resolution and then the connection, each with its share of the limit: of
// 2001 ms, 1000 go to the pin and 1001 to the connection.
GatewayReach probe_gateway(const config::Settings& settings, const fs::path& working_folder,
                           std::chrono::milliseconds limit, const std::atomic<bool>& stop)
{
    if (settings.brana_eet.empty()) return GatewayReach::no_address;
    // The pin bounds name resolution even when the resolver hangs; curl then resolves nothing.
    eet::Brana brana;
    brana.timeouts.pin = limit / 2;
    brana.predpreklad(settings.brana_eet);
    // Asked before the pin is judged, so that a stopped probe is not reported as an unreachable
    // gateway.
    if (stop) return GatewayReach::stopped;
    if (brana.pin().empty()) return GatewayReach::unreachable;

    // A handle of its own, and the library's initialisation counted for it: the window's
    // handle and its clean-up never meet this thread.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return GatewayReach::unreachable;
    GatewayReach reach = GatewayReach::unreachable;
    {
        // The handle and the list live in this inner block so that both are freed before
        // curl_global_cleanup runs.
        std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
        // curl does not copy this list, so it must stay alive until curl_easy_perform returns.
        std::unique_ptr<curl_slist, SlistFree> resolve(curl_slist_append(nullptr, brana.pin().c_str()));
        if (handle && resolve) {
            CURL* h = handle.get();
            const long rest = static_cast<long>((limit - limit / 2).count());
            // Only the stop ends a transfer early; the limits end the rest.
            eet::verify_gateway(h, settings, working_folder, &stop);
            curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);  // TCP and TLS; nothing is sent
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, rest);
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, rest);
            curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
            const CURLcode code = curl_easy_perform(h);
            // A completed connection counts as reached even if the stop came meanwhile. Errors not
            // named below leave the verdict at unreachable.
            if (code == CURLE_OK) reach = GatewayReach::reached;
            else if (stop) reach = GatewayReach::stopped;
            else if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
                reach = GatewayReach::certificate_refused;
        }
    }
    curl_global_cleanup();
    return reach;
}

std::optional<std::string> gateway_problem(GatewayReach reach, const std::string& brana_eet)
{
    constexpr const char* meanwhile =
        " Účtenky se mezitím tisknou s kódy BKP a PKP a odešlou se samy, až bude brána dostupná.";
    switch (reach) {
    case GatewayReach::reached:
    case GatewayReach::stopped: return std::nullopt;
    case GatewayReach::no_address:
        // The explicit std::string is needed because two character pointers cannot be added; the
        // other messages get theirs from brana_eet.
        return std::string("V souboru konfigurace.ini chybí adresa brány EET (řádek brana_eet). Doplňte ji a spusťte "
                           "program znovu.") + meanwhile;
    case GatewayReach::unreachable:
        return "Brána EET " + brana_eet + " teď není dostupná. Zkontrolujte připojení k internetu a adresu brány na "
               "řádku brana_eet v souboru konfigurace.ini." + meanwhile;
    case GatewayReach::certificate_refused:
        return "Brána EET " + brana_eet + " odpověděla, ale její certifikát nelze ověřit. Zkontrolujte adresu brány "
               "na řádku brana_eet (a soubor autority na řádku brana_ca, je-li uveden) v souboru konfigurace.ini." +
               meanwhile;
    }
    return std::nullopt;
}

// The thread starts inside the initialiser list and reads stop_ through this, so stop_ must be
// declared before thread_ and the object must stay at its address. The report runs on this thread,
// not on the creator's.
GatewayCheck::GatewayCheck(config::Settings settings, fs::path working_folder, std::chrono::milliseconds limit,
                           std::function<void(GatewayReach)> report)
    : thread_([this, settings = std::move(settings), folder = std::move(working_folder), limit,
               report = std::move(report)] {
          const GatewayReach reach = probe_gateway(settings, folder, limit, stop_);
          if (!stop_) report(reach);
      })
{
}

GatewayCheck::~GatewayCheck()
{
    // The flag must be set before the join, or the destructor would wait for the probe to run its
    // full course.
    stop_ = true;
    thread_.join();
}

// The dialogs are used only during construction; the later verdict goes through gateway_verdict,
// which therefore must not rely on them.
StartChecks::StartChecks(Host& host, const fs::path& working_folder, const Clock& clock, UserDialogs& tell,
                         std::function<void(GatewayReach)> gateway_verdict)
    : gateway_verdict_(std::move(gateway_verdict))
{
    const config::Settings& settings = host.settings;
    if (host.eet) check_certificate(host.eet->certifikat, settings, working_folder, clock, tell);
    if (auto text = missing_printer(settings, host.printer_choices, devices::PrintPlaces{working_folder, {}}))
        tell.message("Tiskárna", *text);
    const config::VatRatesSetting rates = config::read_vat_rates_setting(working_folder / "konfigurace.ini");
    if (!rates.message.empty()) tell.message("Message", rates.message);
    // Without the EET client (no journal) there are no sales to register.
    if (host.eet) gateway_ = std::make_unique<GatewayCheck>(settings, working_folder, start_gateway_limit, gateway_verdict_);
}

std::unique_ptr<StartChecks> check_at_start(Host& host, wxWindow& window, const fs::path& working_folder)
{
    static const SystemClock clock;
    NoticeDialogs notices(&window, host.notices);
    // Read and dropped on the main thread only: the window may be gone when the verdict comes.
    struct Target {
        wxWeakRef<wxWindow> window;
        Host* host;
    };
    // Copies of the callback share one Target, so copying it across threads changes only a
    // reference count and leaves the window's weak reference alone. The host is a plain pointer,
    // read only after the window is found alive, so it must live as long as the window.
    auto target = std::make_shared<Target>(Target{&window, &host});
    const Clock& now = host.eet ? host.eet->clock : static_cast<const Clock&>(clock);
    return std::make_unique<StartChecks>(
        host, working_folder, now, notices, [target, brana = host.settings.brana_eet](GatewayReach reach) {
            // Uses the captured copy of the address, so the probe's thread does not read the
            // host's settings.
            const std::optional<std::string> text = gateway_problem(reach, brana);
            if (!text) return;
            wxTheApp->CallAfter([target, text = *text] {
                if (target->window) NoticeDialogs(target->window.get(), target->host->notices).message("Brána EET", text);
            });
        });
}

}  // namespace nobrel::app
