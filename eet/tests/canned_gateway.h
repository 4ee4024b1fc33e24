/*
 * Binds a TLS listener to loopback and runs one thread that polls it together with a stop pipe.
 * Each accepted connection is read up to the end of its announced body, counted, given the fixed
 * reply and closed. The destructor wakes the thread through the pipe and joins it before closing
 * the descriptors that the thread uses. The request counter is atomic because the test reads it
 * while the thread may be raising it.
 */
#pragma once
// A gateway that answers every POST with the same body, for answers the simulator never gives.
// HTTPS on 127.0.0.1 only, one connection at a time, stopped and joined when it goes away.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace nobrel::eet::testing {

class CannedGateway {
public:
    CannedGateway(const std::filesystem::path& certificate, const std::filesystem::path& key, std::string body)
        : body_(std::move(body)), context_(SSL_CTX_new(TLS_server_method()))
    {
        if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("canned gateway: certificate or key not usable");
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the address is still 0, so bind lets the kernel pick a free one and
        // getsockname reads it back for url(). The socket listens before the constructor returns,
        // so a client may connect at once and wait in the backlog.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("canned gateway: cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedGateway()
    {
        char byte = 1;
        // One byte ends the poll, which has no timeout of its own. An exchange already begun is
        // finished first.
        [[maybe_unused]] ssize_t ignored = ::write(stop_[1], &byte, 1);
        thread_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    CannedGateway(const CannedGateway&) = delete;
    CannedGateway& operator=(const CannedGateway&) = delete;

    std::string url() const
    {
        return "https://127.0.0.1:" + std::to_string(port_) + "/eet/services/EETServiceSOAP/v3";
    }
    int requests() const { return requests_; }

private:
    struct CtxFree { void operator()(SSL_CTX* c) const { SSL_CTX_free(c); } };
    struct SslFree { void operator()(SSL* s) const { SSL_free(s); } };

    void serve()
    {
        for (;;) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // The stop pipe is looked at before accepting, so a connection still waiting at
            // shutdown gets no answer.
            if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // A client that falls silent makes the TLS call fail after five seconds, so it cannot
            // block the loop or the join for good.
            timeval limit{5, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            answer(connection);
            ::close(connection);
        }
    }

    void answer(int connection)
    {
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_.get()));
        if (!ssl || SSL_set_fd(ssl.get(), connection) != 1 || SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
        }
        std::string request;
        size_t header_end = std::string::npos;
        size_t wanted = 0;
        char buffer[4096];
        // The 4 is the blank line after the headers: with header_end at 200 and a Content-Length
        // of 500, reading goes on until 704 bytes are in.
        while (header_end == std::string::npos || request.size() < header_end + 4 + wanted) {
            int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n <= 0) {
                ERR_clear_error();
                return;
            }
            request.append(buffer, static_cast<size_t>(n));
            // The search covers everything read so far, so a separator split between two reads is
            // still found.
            if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
                const size_t field = request.find("Content-Length: ");
                if (field != std::string::npos && field < header_end) wanted = std::stoul(request.substr(field + 16));
            }
        }
        // Counted before the reply, so a client holding its answer finds its request in
        // requests(). One broken off earlier is not counted.
        ++requests_;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                  std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl.get());
        ERR_clear_error();
    }

    std::string body_;
    std::unique_ptr<SSL_CTX, CtxFree> context_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace nobrel::eet::testing
