#pragma once
#include "eet/simulator/gateway.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace nobrel::eet::sim {

/// The path the gateway serves, as on the state's gateway.
inline constexpr const char* service_path = "/eet/services/EETServiceSOAP/v3";

/// Where the simulator listens and what it does with the requests.
struct ServerOptions {
    int port = 0;                           ///< 0: a free port chosen by the system
    std::filesystem::path certificate;      ///< the server's certificate (PEM)
    std::filesystem::path key;              ///< its private key (PEM)
    std::filesystem::path received;         ///< each request is kept here as NNNN.xml (body) and NNNN.headers; empty: not kept
    std::filesystem::path control;          ///< a file whose first line overrides the behaviour, re-read per request
    Behaviour behaviour;                    ///< when the control file is missing or empty
};

/// HTTPS on 127.0.0.1 (OpenSSL over a plain socket), one thread per connection, keep-alive.
class Server {
public:
    Server(ServerOptions options, const Gateway& gateway);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Loads the certificate and key and starts listening; false with the reason on stderr.
    bool open();
    /// The port listened on, once open.
    int port() const;
    /// Serves until stop_fd becomes readable, then ends every connection and returns.
    void serve(int stop_fd);
    /// How many requests got each behaviour, by behaviour_name; a handshake refused by tls counts as one.
    std::map<std::string, int> tally() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nobrel::eet::sim
