/*
 * Creates certificates for a test and answers HTTPS requests for an update package on the loopback
 * address. The constructor prepares TLS and the listening socket and then starts a thread, which
 * takes one connection at a time through handshake, request head, reply and close. The test's
 * thread and the server's thread share one State, whose mutex guards the served package and the
 * recorded requests. The destructor wakes the thread through a pipe and waits for it.
 */
#include "update/tests/update_server.h"

#include "core/atomic_file.h"
#include "eet/simulator/certificates.h"
#include "eet/tests/test_keys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace nobrel::update::testing {
namespace {

namespace fs = std::filesystem;
namespace sim = nobrel::eet::sim;

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// An empty text counts as a failure too, so that no empty certificate or key file is left to
// puzzle a later step.
void write_pem(const fs::path& file, const std::string& pem)
{
    if (pem.empty() || !write_file_atomically(file, pem)) throw std::runtime_error("cannot write " + file.string());
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    default: return "Error";
    }
}

}  // namespace

TestCertificates::TestCertificates(const fs::path& folder)
    : authority(folder / "ca.pem"), certificate(folder / "server.pem"), key(folder / "server-key.pem"),
      other_certificate(folder / "other.pem"), other_key(folder / "other-key.pem")
{
    fs::create_directories(folder);
    auto ca_key = nobrel::eet::testing::test_rsa_key("update-authority");
    sim::CertificateProfile ca_profile;
    ca_profile.common_name = "Nobrel update test CA";
    ca_profile.authority = true;
    auto ca = sim::make_certificate(ca_profile, ca_key.get());
    if (!ca) throw std::runtime_error("cannot make the test authority");
    write_pem(authority, sim::certificate_pem(ca.get()));

    // Makes a key and a certificate signed by the authority above, and writes both as PEM files.
    auto make_server = [&](const sim::CertificateProfile& profile, const fs::path& pem, const fs::path& key_file) {
        auto server_key = nobrel::eet::testing::next_test_rsa_key("update-server");
        auto server = sim::make_certificate(profile, server_key.get(), ca.get(), ca_key.get());
        if (!server) throw std::runtime_error("cannot make a test server certificate");
        write_pem(pem, sim::certificate_pem(server.get()));
        write_pem(key_file, sim::private_key_pem(server_key.get()));
    };
    sim::CertificateProfile local;
    local.common_name = "localhost";
    local.dns_names = {"localhost"};
    local.ip_addresses = {"127.0.0.1"};
    make_server(local, certificate, key);
    sim::CertificateProfile other;
    other.common_name = "other.example";
    other.dns_names = {"other.example"};
    make_server(other, other_certificate, other_key);
}

struct UpdateServer::State {
    std::unique_ptr<SSL_CTX, SslCtxFree> tls;
    int listener = -1;
    // The thread watches the read end, stop[0]; the destructor writes to stop[1].
    int stop[2] = {-1, -1};
    int port = 0;
    // Guards package and requests. The other fields are set before the thread starts and don't
    // change afterwards, so they are read without it.
    mutable std::mutex mutex;
    ServedPackage package;
    std::vector<ReceivedRequest> requests;

    ~State()
    {
        // Descriptors still at -1 were not opened, which happens when the constructor throws
        // halfway.
        for (int fd : {listener, stop[0], stop[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }

    /// Reads the request head; false when the client went away or the server stops.
    bool read_head(SSL* ssl, int fd, std::string& head)
    {
        while (head.find("\r\n\r\n") == std::string::npos) {
            // Bytes that OpenSSL has already decrypted no longer show on the socket, so a poll
            // would wait for data that is already here. It is done only when nothing is pending,
            // and gives up after 10 seconds or when the server stops.
            if (SSL_pending(ssl) == 0) {
                pollfd p[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
                if (::poll(p, 2, 10000) <= 0 || p[1].revents) return false;
            }
            char chunk[4096];
            int n = SSL_read(ssl, chunk, sizeof chunk);
            // The size is checked before the new piece is added, so a head can reach 65536 + 4096
            // bytes before the next read refuses it.
            if (n <= 0 || head.size() > 65536) return false;
            head.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }

    std::string answer(const std::string& head)
    {
        ReceivedRequest request;
        size_t line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        // In "GET /nobrelv2.upd HTTP/1.1" the spaces are at 3 and 17, so the path is the 17 - 3 -
        // 1 = 13 characters from position 4. A line without a second space gives an empty path.
        size_t space1 = line.find(' ');
        size_t space2 = line.find(' ', space1 + 1);
        request.method = line.substr(0, space1);
        request.path = space2 == std::string::npos ? "" : line.substr(space1 + 1, space2 - space1 - 1);
        for (size_t at = line_end + 2; at < head.size();) {
            size_t next = head.find("\r\n", at);
            std::string field = head.substr(at, next - at);
            at = next + 2;
            size_t colon = field.find(':');
            // Field names are compared without regard to case, as HTTP requires. The empty line
            // that closes the head has no colon and is passed over here.
            if (colon == std::string::npos || lower(field.substr(0, colon)) != "if-none-match") continue;
            request.has_if_none_match = true;
            request.if_none_match = field.substr(field.find_first_not_of(" \t", colon + 1));
        }

        // Held until the reply is built, so one answer can't mix two packages. The request is
        // recorded before the reply is sent, so a client that has its answer is already in the
        // list.
        std::lock_guard lock(mutex);
        requests.push_back(request);
        // A get_status of 0 means not set, and GET then gets the same status as HEAD.
        int status = request.method == "GET" && package.get_status ? package.get_status : package.status;
        if (status == 200 && request.path != "/nobrelv2.upd") status = 404;
        std::string tag_field = package.entity_tag.empty() ? "" : "ETag: \"" + package.entity_tag + "\"\r\n";
        // Only a reply that would be 200 can become 304, so a status chosen by the test wins. The
        // quotes belong to the comparison: the tag 1-2 matches the value "1-2" with its quotes.
        if (status == 200 && request.has_if_none_match && !package.entity_tag.empty() &&
            request.if_none_match == "\"" + package.entity_tag + "\"")
            status = 304;
        std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
        if (status == 304) return reply + tag_field + "\r\n";
        if (status != 200) return reply + "Content-Length: 0\r\n\r\n";
        reply += tag_field + "Content-Type: application/octet-stream\r\nContent-Length: " +
                 std::to_string(package.bytes.size()) + "\r\n\r\n";
        // HEAD gets the same fields, including the full Content-Length, but no bytes.
        if (request.method == "GET") reply += package.bytes;
        return reply;
    }

    void serve_connection(int fd)
    {
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(tls.get()));
        // The stop pipe isn't watched during the handshake or while writing. These limits end a
        // wait on a silent client, which would otherwise hold up the destructor's join.
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string head;
        if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1 && read_head(ssl.get(), fd, head)) {
            std::string reply = answer(head);
            for (size_t sent = 0; sent < reply.size();) {
                // SSL_write takes its length as an int, so the reply goes out in pieces of at most
                // 1 MiB: 2.5 MiB are offered as 1, 1 and 0.5 MiB.
                int n = SSL_write(ssl.get(), reply.data() + sent, static_cast<int>(std::min<size_t>(reply.size() - sent, 1 << 20)));
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            SSL_shutdown(ssl.get());
        }
        // OpenSSL collects errors per thread; emptying the queue keeps a failed handshake from
        // showing up in the next connection.
        ERR_clear_error();
    }

    void run()
    {
        for (;;) {
            pollfd p[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
            // Waits without a time limit, so the stop pipe is what ends an idle server.
            int n = ::poll(p, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || p[1].revents) return;
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve_connection(fd);
            ::close(fd);
        }
    }
};

UpdateServer::UpdateServer(const fs::path& certificate, const fs::path& key, ServedPackage package)
    : state_(std::make_shared<State>())
{
    // A client that refuses the certificate hangs up mid-handshake; writing the alert to that
    // socket must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    State& s = *state_;
    s.package = std::move(package);
    s.tls.reset(SSL_CTX_new(TLS_server_method()));
    if (!s.tls || SSL_CTX_use_certificate_chain_file(s.tls.get(), certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s.tls.get(), key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test server cannot use its certificate");
    if (::pipe2(s.stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system pick a free one, so that several servers can run
    // side by side. getsockname then reads back the chosen port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listener, 16) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    s.port = ntohs(address.sin_port);
    // Started last, when the state is complete. The thread holds its own reference to the state.
    thread_ = std::thread([state = state_] { state->run(); });
}

UpdateServer::~UpdateServer()
{
    // The byte must be written before the join, or the thread would stay in its poll and the join
    // would not return.
    char stop = 1;
    [[maybe_unused]] ssize_t written = ::write(state_->stop[1], &stop, 1);
    thread_.join();
}

std::string UpdateServer::base_address() const
{
    return "https://127.0.0.1:" + std::to_string(state_->port) + "/";
}

void UpdateServer::serve(ServedPackage package)
{
    // The new package counts from the next answer on; requests already recorded are kept.
    std::lock_guard lock(state_->mutex);
    state_->package = std::move(package);
}

std::vector<ReceivedRequest> UpdateServer::requests() const
{
    // Returns a copy made under the lock, which the test can read while the server goes on
    // recording.
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace nobrel::update::testing
