/*
 * Answers HTTPS requests on the loopback address, one thread per connection, and plays faults on
 * demand. Server::open loads the TLS identity and binds; serve then accepts connections until the
 * stop descriptor turns readable, and joins the threads. Each thread takes the behaviour from the
 * control file or the options, does the handshake, reads requests through Connection, records them
 * and passes the body to Gateway::answer unless the behaviour ends the exchange first. The threads
 * share State: the request counter is atomic and the tally has a mutex, while the worker list is
 * touched only by serve and the destructor.
 */
#include "eet/simulator/server.h"

#include "core/atomic_file.h"
#include "core/text_file.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>

namespace nobrel::eet::sim {
namespace {

// Bounds the search for the blank line after the headers. It is tested before each read, so the
// buffer can pass it by up to one chunk of 16384 bytes.
constexpr size_t header_limit = 64 * 1024;
// Compared with the announced Content-Length before the rest of the body is read: 16777216 bytes
// are still accepted, one more gets 413.
constexpr size_t body_limit = 16 * 1024 * 1024;

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be; hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
    }
}

/// Waits until the socket has something to read (or was closed); false when stopping or the time ran out.
bool wait_readable(int fd, int stop_fd, int timeout_ms)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
        int n = ::poll(p, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        // A stop wins even when data is waiting too. A closed or failed socket counts as readable,
        // so it is the following read that finds the end.
        if (n <= 0 || p[1].revents) return false;
        return true;
    }
}

// A fatal handshake_failure alert as a TLS 1.2 record, written in the clear.
constexpr char tls_alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};

// Bypasses the SSL object and puts the bytes on the socket unencrypted. send may take only a part,
// so the rest is tried again until nothing is left or the socket fails.
void write_raw(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

/// One HTTP request as read from a connection.
struct HttpRequest {
    std::string method;
    std::string path;
    std::string headers;  ///< the request line and the header lines, as received
    std::string body;
    bool keep_alive = true;
    int error_status = 0;  ///< set when the request cannot be served
};

// Reads and writes HTTP over one TLS session; the session and the socket stay the caller's to
// free. buffer_ holds bytes received but not yet consumed, so a second request that arrives
// together with the first is kept for the next read_request.
class Connection {
public:
    Connection(SSL* ssl, int fd, int stop_fd) : ssl_(ssl), fd_(fd), stop_fd_(stop_fd) {}

    /// Reads more bytes into the buffer; false at the end of the connection or when stopping.
    bool fill()
    {
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll could
        // wait forever for data that is here. That is why SSL_pending is asked first.
        if (SSL_pending(ssl_) == 0 && !wait_readable(fd_, stop_fd_, -1)) return false;
        char chunk[16384];
        int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    // False means that nothing can be answered: the connection ended, the server is stopping, the
    // headers are too long or the request line lacks its two spaces. True with error_status set
    // means that the caller should reply with that status and close.
    bool read_request(HttpRequest& request)
    {
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (buffer_.size() > header_limit || !fill()) return false;
        }
        // The caller reuses one object for the whole connection, so the previous request's flags
        // and body must go.
        request = {};
        request.headers = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);

        size_t line_end = request.headers.find("\r\n");
        std::string line = request.headers.substr(0, line_end);
        size_t space1 = line.find(' ');
        size_t space2 = line.find(' ', space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos) return false;
        request.method = line.substr(0, space1);
        request.path = line.substr(space1 + 1, space2 - space1 - 1);
        if (line.substr(space2 + 1) == "HTTP/1.0") request.keep_alive = false;

        long long length = -1;
        // end is where the blank line's four bytes start, so the last header's own line end is
        // still found there. Without header lines, at begins at end + 2 and the loop does not run.
        for (size_t at = line_end + 2; at < end;) {
            size_t next = request.headers.find("\r\n", at);
            std::string header = request.headers.substr(at, next - at);
            at = next + 2;
            size_t colon = header.find(':');
            if (colon == std::string::npos) continue;
            std::string name = lower(header.substr(0, colon));
            std::string value = header.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            if (name == "content-length") {
                auto [p, error] = std::from_chars(value.data(), value.data() + value.size(), length);
                // A negative or unreadable length counts as a missing one: 411 for a POST, no body
                // for other methods.
                if (error != std::errc() || length < 0) length = -1;
            } else if (name == "connection" && lower(value) == "close") {
                request.keep_alive = false;
            } else if (name == "transfer-encoding") {
                request.error_status = 411;
            }
        }
        if (request.method == "POST" && length < 0) request.error_status = 411;
        if (length > static_cast<long long>(body_limit)) request.error_status = 413;
        if (request.error_status) {
            // The body has not been consumed and would be parsed as the next request, so the
            // connection cannot be kept.
            request.keep_alive = false;
            return true;
        }
        size_t wanted = length < 0 ? 0 : static_cast<size_t>(length);
        while (buffer_.size() < wanted) {
            if (!fill()) return false;
        }
        request.body = buffer_.substr(0, wanted);
        buffer_.erase(0, wanted);
        return true;
    }

    bool write(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    bool reply(int status, const std::string& body, bool keep_alive)
    {
        return write(head(status, body.size(), keep_alive) + body);
    }

    /// The answer's headers with the whole body's length, and only so much of the body.
    void reply_cut(int status, const std::string& body, int kept_permille)
    {
        // For a body of 1000 bytes, a negative value keeps 968 and 250 keeps 250; with a negative
        // value, a body of 32 bytes or less is dropped whole. The headers still announce 1000, so
        // the client can tell that bytes are lacking.
        const size_t kept = kept_permille < 0 ? (body.size() > 32 ? body.size() - 32 : 0)
                                              : body.size() * static_cast<size_t>(kept_permille) / 1000;
        write(head(status, body.size(), true) + body.substr(0, kept));
    }

    /// Holds the connection without answering until the client gives up or the server stops.
    void stay_silent()
    {
        while (fill()) buffer_.clear();
    }

    /// Waits the delay; false when the client gave up or the server stops meanwhile.
    bool wait_ms(int milliseconds)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            // Worked out anew on each turn, so a signal or data from the client does not lengthen
            // the delay. Such data is read and dropped, just to learn whether the client has
            // closed.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return true;
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            int n = ::poll(p, 2, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) return true;
            if (p[1].revents) return false;
            char chunk[4096];
            if (SSL_read(ssl_, chunk, sizeof chunk) <= 0) return false;  // the client closed
        }
    }

private:
    static std::string head(int status, size_t length, bool keep_alive)
    {
        return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
               "\r\nContent-Type: text/xml;charset=UTF-8\r\nContent-Length: " + std::to_string(length) +
               (keep_alive ? "" : "\r\nConnection: close") + "\r\n\r\n";
    }

    SSL* ssl_;
    int fd_;
    int stop_fd_;
    std::string buffer_;
};

}  // namespace

struct Server::State {
    ServerOptions options;
    const Gateway& gateway;
    std::unique_ptr<SSL_CTX, SslCtxFree> tls;
    int listener = -1;
    int port = 0;
    std::atomic<int> counter{0};
    mutable std::mutex tally_mutex;
    std::map<std::string, int> tally;

    struct Worker {
        std::thread thread;
        int fd;
        // Owned jointly by this entry and the thread's lambda, which sets it as its last act; reap
        // can then join without a real wait.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers;

    State(ServerOptions o, const Gateway& g) : options(std::move(o)), gateway(g) {}

    // Reads the control file at each call, so a change takes effect without a restart. A file with
    // no lines, an empty first line or an unknown word falls back to the command line's behaviour.
    Behaviour behaviour_now() const
    {
        if (options.control.empty()) return options.behaviour;
        TextFile control = read_text_file(options.control);
        if (control.lines.empty() || control.lines.front().text.empty()) return options.behaviour;
        if (auto behaviour = parse_behaviour(control.lines.front().text)) return *behaviour;
        std::cerr << "eet_gateway_sim: control file not understood: " << control.lines.front().text << "\n";
        return options.behaviour;
    }

    void count(const Behaviour& behaviour)
    {
        std::lock_guard lock(tally_mutex);
        ++tally[behaviour_name(behaviour)];
    }

    /// Takes the client's first handshake bytes and refuses them with a fatal alert.
    static void refuse_handshake(int fd, int stop_fd)
    {
        if (wait_readable(fd, stop_fd, 5000)) {
            char hello[16384];
            // The hello's content is not used, but closing a TCP socket with unread data can reset
            // the connection and lose the alert on its way to the client.
            [[maybe_unused]] ssize_t ignored = ::recv(fd, hello, sizeof hello, 0);
            write_raw(fd, std::string_view(tls_alert, sizeof tls_alert));
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    // Runs before the behaviour acts, so requests met with silence or a fault are kept too.
    // Request 7 gives 0007.headers and 0007.xml; numbers above 9999 simply grow longer.
    void record(int number, const HttpRequest& request) const
    {
        if (options.received.empty()) return;
        char name[16];
        std::snprintf(name, sizeof name, "%04d", number);
        // The headers first: a test that sees the body file finds the headers too.
        write_file_atomically(options.received / (std::string(name) + ".headers"), request.headers);
        write_file_atomically(options.received / (std::string(name) + ".xml"), request.body);
    }

    /// What the gateway issued for a request (a FIK is registered once issued, whether or not
    /// the till reads it): "NNNN.odpoved" beside the request.
    void record_answer(int number, const std::string& body) const
    {
        if (options.received.empty()) return;
        char name[16];
        std::snprintf(name, sizeof name, "%04d", number);
        write_file_atomically(options.received / (std::string(name) + ".odpoved"), body);
    }

    void serve_connection(int fd, int stop_fd)
    {
        // Asked before the handshake, because a refused handshake brings no request and so has no
        // number. A mix is not drawn here: drawn_behaviour needs the number and runs once per
        // request below.
        if (behaviour_now().kind == Behaviour::Kind::tls) {
            count(Behaviour{Behaviour::Kind::tls});
            refuse_handshake(fd, stop_fd);
            return;
        }
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(tls.get()));
        if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
        }
        Connection connection(ssl.get(), fd, stop_fd);
        HttpRequest request;
        bool broken = false;  // ended without a TLS close
        while (connection.read_request(request)) {
            if (request.error_status) {
                connection.reply(request.error_status, "", false);
                break;
            }
            if (request.method != "POST") {
                connection.reply(405, "", request.keep_alive);
            } else if (request.path != service_path) {
                connection.reply(404, "", request.keep_alive);
            } else {
                // Only a POST to the service path takes a number, so 404 and 405 answers leave no
                // gaps among the recorded files.
                int number = ++counter;
                record(number, request);
                // The control file is read again here, so a kept-alive connection follows a change
                // between two requests, even a change to tls.
                const Behaviour behaviour = drawn_behaviour(behaviour_now(), number);
                count(behaviour);
                const std::string name = behaviour_name(behaviour);
                if (behaviour.kind == Behaviour::Kind::silent) {
                    std::cerr << "eet_gateway_sim: request " << number << ": silent\n";
                    connection.stay_silent();
                    break;
                }
                if (behaviour.kind == Behaviour::Kind::tls) {
                    std::cerr << "eet_gateway_sim: request " << number << ": tls\n";
                    // The session is already encrypted, so the client meets a clear record where
                    // an encrypted one is due.
                    write_raw(fd, std::string_view(tls_alert, sizeof tls_alert));
                    broken = true;
                    break;
                }
                if (behaviour.kind == Behaviour::Kind::garbage) {
                    std::cerr << "eet_gateway_sim: request " << number << ": " << name << "\n";
                    const std::string bytes = garbage_bytes(static_cast<std::uint64_t>(number));
                    // With in_http the garbage is the body of a well-formed 200 answer; otherwise
                    // it stands where the status line belongs, still inside TLS.
                    if (behaviour.in_http) connection.reply(200, bytes, false);
                    else connection.write(bytes);
                    break;
                }
                // Both parts add up: 2 seconds and 500 milliseconds wait 2500 ms. A client that
                // gives up meanwhile gets no answer made or recorded.
                if (behaviour.kind == Behaviour::Kind::delay &&
                    !connection.wait_ms(behaviour.seconds * 1000 + behaviour.milliseconds))
                    break;
                HttpReply reply = gateway.answer(request.body, behaviour);
                // Comes before sending, so the answer is on disk even when it is cut off or the
                // client has gone.
                record_answer(number, reply.body);
                std::cerr << "eet_gateway_sim: request " << number << ": " << name << ", HTTP " << reply.status << "\n";
                if (behaviour.kind == Behaviour::Kind::cutoff) {
                    connection.reply_cut(reply.status, reply.body, behaviour.kept_permille);
                    broken = true;
                    break;
                }
                if (!connection.reply(reply.status, reply.body, request.keep_alive)) break;
            }
            if (!request.keep_alive) break;
        }
        // SSL_shutdown sends the close_notify that marks a proper end of the data. Leaving it out
        // lets the client see that the connection was broken.
        if (broken) ::shutdown(fd, SHUT_RDWR);
        else SSL_shutdown(ssl.get());
        ERR_clear_error();
    }

    // Without all, joins just the threads that have finished. With all, shutting the socket down
    // first wakes a thread blocked in a read or in SSL_accept, which does not watch the stop
    // descriptor; otherwise join could wait on an idle client. The descriptor is closed after the
    // join, so its number cannot go to a new connection while the thread still uses it.
    void reap(bool all)
    {
        for (auto it = workers.begin(); it != workers.end();) {
            if (all) ::shutdown(it->fd, SHUT_RDWR);
            if (all || it->done->load()) {
                it->thread.join();
                ::close(it->fd);
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }
};

Server::Server(ServerOptions options, const Gateway& gateway)
    : state_(std::make_unique<State>(std::move(options), gateway))
{
}

Server::~Server()
{
    state_->reap(true);
    if (state_->listener >= 0) ::close(state_->listener);
}

bool Server::open()
{
    State& s = *state_;
    s.tls.reset(SSL_CTX_new(TLS_server_method()));
    if (!s.tls || SSL_CTX_set_min_proto_version(s.tls.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(s.tls.get(), s.options.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s.tls.get(), s.options.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(s.tls.get()) != 1) {
        std::cerr << "eet_gateway_sim: cannot use the certificate " << s.options.certificate << " with the key "
                  << s.options.key << "\n";
        return false;
    }

    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(s.options.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname replaces the requested port with the real one, which is how port 0 turns into
    // the number main prints. After a failure the destructor closes the listener.
    if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listener, 64) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::cerr << "eet_gateway_sim: cannot listen on 127.0.0.1:" << s.options.port << "\n";
        return false;
    }
    s.port = ntohs(address.sin_port);
    return true;
}

int Server::port() const
{
    return state_->port;
}

std::map<std::string, int> Server::tally() const
{
    std::lock_guard lock(state_->tally_mutex);
    return state_->tally;
}

void Server::serve(int stop_fd)
{
    State& s = *state_;
    for (;;) {
        pollfd p[2] = {{s.listener, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // Wakes at least once a second, so finished threads are joined even when no new client
        // comes. After an interrupted poll both revents are still zero, and the turn only reaps.
        int n = ::poll(p, 2, 1000);
        if (n < 0 && errno != EINTR) break;
        if (p[1].revents) break;
        if (n > 0 && (p[0].revents & POLLIN)) {
            int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                std::thread thread([this, fd, stop_fd, done] {
                    state_->serve_connection(fd, stop_fd);
                    done->store(true);
                });
                s.workers.push_back({std::move(thread), fd, done});
            }
        }
        s.reap(false);
    }
    ::close(s.listener);
    // The listener goes first so that no client connects while the workers are being ended; -1
    // keeps the destructor from closing it again.
    s.listener = -1;
    s.reap(true);
}

}  // namespace nobrel::eet::sim
