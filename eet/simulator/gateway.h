#pragma once
#include "core/clock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nobrel::eet::sim {

/// How the simulator treats a request.
struct Behaviour {
    enum class Kind {
        answer,   ///< check the request and answer as the state's gateway does
        silent,   ///< take the request and never answer
        delay,    ///< answer as usual, but only after `seconds`
        http500,  ///< answer HTTP status 500 with a SOAP fault
        error,    ///< answer the EET error `code` whatever the request
        garbage,  ///< bytes that are neither HTTP nor XML instead of the answer (`in_http`: as the body of an HTTP 200), then close
        tls,      ///< break TLS: a new connection's handshake is refused with an alert, an established one gets an alert in the clear
        cutoff,   ///< the usual answer, its headers promising more body than is sent, then the connection breaks
        mix,      ///< per request, at random (by `draw` and the request's number): a fault in `percent` of the requests, else answer
    };
    Kind kind = Kind::answer;
    int seconds = 0;
    int code = 0;
    int milliseconds = 0;     ///< delay: added to seconds
    bool in_http = false;     ///< garbage: inside an HTTP 200 answer
    int kept_permille = -1;   ///< cutoff: thousandths of the body sent; -1: all but its last 32 bytes
    int percent = 0;          ///< mix
    std::uint64_t draw = 0;   ///< mix
};

/// Reads a behaviour word: "answer", "silent", "delay SECONDS", "http500", "error CODE",
/// "garbage", "garbage 200", "tls", "cutoff" or "mix PERCENT DRAW".
std::optional<Behaviour> parse_behaviour(std::string_view text);

/// What a behaviour does to the request of that number (from 1): mix draws one of silent, a
/// delay of 50 to 250 ms, http500, garbage (raw or in HTTP), tls, error -1 and cutoff (at a
/// random length), each as likely, for `percent` of the numbers, else answer; the same draw
/// draws the same. Other behaviours are their own.
Behaviour drawn_behaviour(const Behaviour& behaviour, int request_number);

/// The behaviour's name in the simulator's tally: its control word without its numbers, but
/// "error CODE" whole.
std::string behaviour_name(const Behaviour& behaviour);

/// Bytes that are neither HTTP nor XML, the same for the same key.
std::string garbage_bytes(std::uint64_t key);

/// One HTTP answer.
struct HttpReply {
    int status = 200;
    std::string body;
};

/// The EET gateway's checks and answers, as strict as the state's gateway. The Trzba element is
/// validated against the schema (error 3). The WS-Security signature (error 4 for each of these)
/// must be made with the prescribed algorithms (exclusive canonicalisation, RSA-SHA256 over a
/// SHA-256 digest of exactly the body), by the certificate of the request's BinarySecurityToken,
/// which must be an X.509 v3 token in Base64, issued by one of the gateway's EET authorities and
/// valid when the request arrives. BKP must be the SHA-1 of PKP (error 5). Warnings go with the
/// answer: dic_popl other than the certificate's (1), a PKP that does not fit the Data (3), a
/// sale later than its sending or its arrival (4), a sale more than 48 hours before its arrival
/// (5). An accepted message gets a FIK in an answer signed with the server's key; a message in
/// verification mode (overeni="true") that passes gets error 0, as on the real gateway.
class Gateway {
public:
    /// The server's certificate and key (PEM) sign the accepted answers; the authorities issue
    /// the trader certificates it accepts, each text one DER certificate or PEM certificates;
    /// the clock is its time (the computer's when null), and must outlive the gateway.
    Gateway(const std::filesystem::path& schema, const std::string& certificate_pem, const std::string& key_pem,
            const std::vector<std::string>& authorities, const Clock* clock = nullptr);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    /// False when the schema, the server's key or any authority could not be loaded.
    bool ready() const;

    /// The answer to one request body for the behaviours answer, delay, http500, error and
    /// cutoff (the whole answer; cutting it is the server's).
    HttpReply answer(std::string_view request, const Behaviour& behaviour) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The text the gateway gives with an error code.
std::string error_text(int code);

}  // namespace nobrel::eet::sim
