#pragma once
#include "config/settings.h"
#include "eet/http_handle.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nobrel::eet {

/// How a post to the gateway ended.
enum class PostOutcome {
    answered,    ///< the gateway answered with a status below 400; text holds the body
    skipped,     ///< bezodpovedi was set: nothing was posted
    unreadable,  ///< vystup.xml could not be read: nothing was posted
    failed,      ///< no connection, time-out, TLS refused, or an HTTP status of 400 or above
};

/// What poslinabranu hands back to the exchange.
struct GatewayAnswer {
    PostOutcome outcome = PostOutcome::failed;
    std::string text;      ///< the answer text: the body when answered (UTF-8 as received), else empty
    long http_status = 0;  ///< the HTTP status received, 0 when none
    std::string error;     ///< why it failed, for diagnostics only; never shown to the trader

    /// Empty text is what the exchange takes to mean that the gateway did not answer.
    bool no_answer() const { return text.empty(); }
};

/// Time limits of one post, and of the pin of the gateway's address.
struct GatewayTimeouts {
    std::chrono::milliseconds total{10000};
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds pin{5000};  ///< predpreklad whole: name resolution and every connect
};

/// Turns a host name into its IPv4 addresses (dotted); it may take as long as it likes.
using Resolver = std::function<std::vector<std::string>(const std::string& host, const std::string& port)>;

/// Points the handle at brana_eet with what every connection to the gateway checks: HTTPS only,
/// no signals, the peer and its host name verified against the system's authorities, or only
/// against the PEM file brana_ca (relative to the working folder) when it is set. A set `stop`
/// ends the transfer at once.
void verify_gateway(CURL* handle, const config::Settings& settings, const std::filesystem::path& working_folder,
                    const std::atomic<bool>* stop = nullptr);

/// The system's name resolution (getaddrinfo), IPv4 addresses only.
std::vector<std::string> system_resolver(const std::string& host, const std::string& port);

/// The gateway transport: posts vystup.xml with the one shared HTTP handle. It keeps the pin
/// of the gateway host's address for the whole run; since the pin is set again on the handle
/// at every post, it stays in force for a handle that the send command renews.
class Brana {
public:
    /// Pins the gateway host's IPv4 address for the rest of the run: resolves the host of
    /// brana_eet and connects to it at its port (443 when the address names none), the whole
    /// step taking at most timeouts.pin (5 seconds) even when name resolution hangs, and keeps
    /// "host:port:address" as libcurl resolve entry. Works only at the first call of a run;
    /// when nothing connects in time, no pin is made and posts resolve the name as usual.
    void predpreklad(const std::string& brana_eet);
    /// The same, taking at most `limit` when that is shorter than timeouts.pin.
    void predpreklad(const std::string& brana_eet, std::chrono::milliseconds limit);

    /// Posts vystup.xml of the working folder to brana_eet as an HTTP POST with the headers
    /// "Content-Type: text/xml; charset=utf-8" and "Accept: text/plain". TLS peer and host
    /// name are always verified: against the system's trusted authorities, or only against the
    /// PEM file brana_ca (relative to the working folder) when it is set. The request is sent
    /// whole, never cut. With bezodpovedi set nothing is posted. A missing vystup.xml is
    /// created empty and an empty body posted. Shows no message.
    GatewayAnswer poslinabranu(HttpHandle& http, const config::Settings& settings, bool bezodpovedi,
                               const std::filesystem::path& working_folder) const;

    /// Posts `request` as poslinabranu does, giving up after `total`; a set `abort` ends the
    /// transfer at once (a closing window). Safe on any thread that owns `http`.
    GatewayAnswer post(HttpHandle& http, const config::Settings& settings, const std::string& request,
                       const std::filesystem::path& working_folder, std::chrono::milliseconds total,
                       const std::atomic<bool>* abort = nullptr) const;

    /// The resolve entry made by predpreklad, or empty.
    const std::string& pin() const { return pin_; }

    GatewayTimeouts timeouts;
    /// How predpreklad resolves the host.
    Resolver resolver = system_resolver;

private:
    bool pretried_ = false;
    std::string pin_;
};

}  // namespace nobrel::eet
