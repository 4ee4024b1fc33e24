#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

/// The EET gateway's checks and answers. The Trzba element is validated against the schema
/// (error 3), the WS-Security signature verified with the certificate of the request's
/// BinarySecurityToken (error 4), BKP compared with the SHA-1 of PKP (error 5) and PKP
/// verified for the Data attributes (warning 3, as the gateway only warns about it). An
/// accepted message gets a FIK in an answer signed with the server's key; a message in
/// verification mode (overeni="true") that passes gets error 0, as on the real gateway.
class Gateway {
public:
    /// The server's certificate and key (PEM) sign the accepted answers.
    Gateway(const std::filesystem::path& schema, const std::string& certificate_pem, const std::string& key_pem);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    /// False when the schema or the server's key could not be loaded.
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
