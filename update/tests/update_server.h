#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nobrel::update::testing {

/// An authority and two server certificates made for one test: one for 127.0.0.1 and
/// localhost, one for another host name only.
struct TestCertificates {
    explicit TestCertificates(const std::filesystem::path& folder);

    std::filesystem::path authority;    ///< PEM of the authority that signed both
    std::filesystem::path certificate;  ///< for 127.0.0.1 and localhost
    std::filesystem::path key;
    std::filesystem::path other_certificate;  ///< for other.example only
    std::filesystem::path other_key;
};

/// What the server answers for /nobrelv2.upd.
struct ServedPackage {
    std::string bytes;
    std::string entity_tag;  ///< sent as ETag: "…"; no ETag field when empty
    int status = 200;        ///< another status answers every request with it and no body
    int get_status = 0;      ///< when set, the status of every GET (HEAD keeps the one above)
};

/// One request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string if_none_match;  ///< the field's value; empty when not sent
    bool has_if_none_match = false;
};

/// A small HTTPS server on 127.0.0.1 (OpenSSL over a socket, one request per connection) that
/// serves an update package with its entity tag, answers a matching If-None-Match with 304 and
/// keeps every request. Serves on its own thread until destroyed.
class UpdateServer {
public:
    UpdateServer(const std::filesystem::path& certificate, const std::filesystem::path& key, ServedPackage package);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    /// "https://127.0.0.1:PORT/"
    std::string base_address() const;
    void serve(ServedPackage package);
    std::vector<ReceivedRequest> requests() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace nobrel::update::testing
