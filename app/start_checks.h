#pragma once
#include "config/settings.h"
#include "core/clock.h"
#include "core/user_dialogs.h"
#include "devices/receipt_printing.h"
#include "eet/certificate.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class wxWindow;

namespace nobrel::app {

struct Host;

/// Checks the certificate as the sales will use it: whether certifikat_soubor opens with
/// certifikat_heslo (the reason it does not stays in `certifikat`, so that every sale stops
/// before it leaves a trace) and, when it opens, the days left on it, with the expiry warning
/// that the first sale then does not give again. A problem is told through `tell`, once.
void check_certificate(eet::Certifikat& certifikat, const config::Settings& settings,
                       const std::filesystem::path& working_folder, const Clock& clock, UserDialogs& tell);

/// The trader's text when the printer `tiskarna` chose is not there: a system printer the
/// system did not list, a missing device (USB receipt printer, serial or parallel port), a
/// print-to-file target whose folder is missing. Nothing when it is there, or when that cannot
/// be known (the system could not list its printers, a device made when printing).
std::optional<std::string> missing_printer(const config::Settings& settings,
                                           const std::vector<std::string>& printer_choices,
                                           const devices::PrintPlaces& places);

/// What the gateway probe found.
enum class GatewayReach {
    reached,               ///< a TLS connection to brana_eet, its certificate verified
    no_address,            ///< brana_eet is empty
    unreachable,           ///< no name, no connection, or no TLS within the limit
    certificate_refused,   ///< it answered, but its certificate could not be verified
    stopped,               ///< the probe was stopped before it knew
};

/// Connects to the gateway of brana_eet the way the sales do (the host's address pinned within
/// half the limit, whatever the resolver does; TLS with the peer verified against brana_ca or
/// the system's authorities) on a handle of its own, and sends nothing. Takes at most about
/// `limit`, less when `stop` is set. Safe on a worker thread.
GatewayReach probe_gateway(const config::Settings& settings, const std::filesystem::path& working_folder,
                           std::chrono::milliseconds limit, const std::atomic<bool>& stop);

/// The trader's text for what the probe found; nothing when the gateway was reached or the
/// probe was stopped.
std::optional<std::string> gateway_problem(GatewayReach reach, const std::string& brana_eet);

/// The gateway probe on a thread of its own, so that neither the page nor a sale waits for it.
/// `report` gets the verdict on that thread, once, unless the check is ended first; ending it
/// stops the probe and waits for its thread, which takes at most the probe's limit.
class GatewayCheck {
public:
    GatewayCheck(config::Settings settings, std::filesystem::path working_folder, std::chrono::milliseconds limit,
                 std::function<void(GatewayReach)> report);
    ~GatewayCheck();
    GatewayCheck(const GatewayCheck&) = delete;
    GatewayCheck& operator=(const GatewayCheck&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// How long the gateway probe may take at start.
inline constexpr std::chrono::milliseconds start_gateway_limit{4000};

/// The checks made once the page is configured: the certificate, its days left, the chosen
/// printer and the VAT rates setting at once (each is quick), the gateway in the background.
/// The certificate and the gateway only with the EET client (the host's eet).
/// Each problem is told once, in a notice that waits for nobody. Lives as long as the host.
class StartChecks {
public:
    /// `tell` takes the quick checks' problems on the main thread; `gateway_verdict` takes what
    /// the gateway probe found (gateway_problem gives its text) on the probe's thread: hand it
    /// to the main thread from there.
    StartChecks(Host& host, const std::filesystem::path& working_folder, const Clock& clock, UserDialogs& tell,
                std::function<void(GatewayReach)> gateway_verdict);

private:
    /// Kept until the probe's thread has ended, so that what it holds is let go on this thread.
    std::function<void(GatewayReach)> gateway_verdict_;
    std::unique_ptr<GatewayCheck> gateway_;
};

/// The window's start-up hook: runs the checks, telling their problems as notices beside
/// `window` (the host's notices when it has them); the gateway's verdict comes back to the main
/// thread, and is dropped when the window has gone by then.
std::unique_ptr<StartChecks> check_at_start(Host& host, wxWindow& window, const std::filesystem::path& working_folder);

}  // namespace nobrel::app
