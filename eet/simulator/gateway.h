#pragma once
#include "core/clock.h"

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
    };
    Kind kind = Kind::answer;
    int seconds = 0;
    int code = 0;
};

/// Reads a behaviour word: "answer", "silent", "delay SECONDS", "http500" or "error CODE".
std::optional<Behaviour> parse_behaviour(std::string_view text);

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

    /// The answer to one request body for the behaviours answer, delay, http500 and error.
    HttpReply answer(std::string_view request, const Behaviour& behaviour) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The text the gateway gives with an error code.
std::string error_text(int code);

}  // namespace nobrel::eet::sim
