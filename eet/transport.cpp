/*
 * Posts requests to the gateway over HTTPS with libcurl, and beforehand looks for an address that
 * accepts connections. predpreklad splits the gateway's URL, resolves the host on a helper thread,
 * tries the addresses in turn under one shared deadline and stores the first that connects in
 * pin_. post hands that entry to libcurl, or leaves resolution to libcurl when it is empty.
 * poslinabranu only adds the reading of vystup.xml in front of post, which resets the handle
 * before and after use so that no option outlives a call.
 */
#include "eet/transport.h"

#include "core/file_descriptor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace nobrel::eet {
namespace {

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Lets libcurl parse the URL, so that host and port agree with what the transfer itself will use.
// CURLU_DEFAULT_PORT supplies the scheme's port when none is written: 443 for https. On failure
// host and port keep their old contents.
bool host_and_port(const std::string& address, std::string& host, std::string& port)
{
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
    char* host_raw = nullptr;
    char* port_raw = nullptr;
    CURLUcode host_code = curl_url_get(url.get(), CURLUPART_HOST, &host_raw, 0);
    // Each raw pointer gets its owner at once, so the text already fetched is freed even when the
    // other part fails.
    CurlText host_text(host_raw);
    CURLUcode port_code = curl_url_get(url.get(), CURLUPART_PORT, &port_raw, CURLU_DEFAULT_PORT);
    CurlText port_text(port_raw);
    if (host_code != CURLUE_OK || port_code != CURLUE_OK) return false;
    host = host_text.get();
    port = port_text.get();
    return true;
}

using Deadline = std::chrono::steady_clock::time_point;

// The host's addresses, or none when the resolver has not answered by the deadline. It runs on
// a thread of its own, left to finish alone when late: a hanging system resolver cannot be
// interrupted.
std::vector<std::string> resolve_until(const Resolver& resolver, const std::string& host, const std::string& port,
                                       Deadline deadline)
{
    // Shared by the waiting caller and the detached thread. Joint ownership through shared_ptr
    // keeps the mutex and the condition variable alive for a thread that finishes after the caller
    // has given up.
    struct Pending {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::vector<std::string> addresses;
    };
    auto pending = std::make_shared<Pending>();
    try {
        // Everything is captured by value, since a late thread may outlive the caller's arguments.
        std::thread([pending, resolver, host, port] {
            std::vector<std::string> addresses;
            // An exception that left the thread function would terminate the process, so it
            // becomes an empty list.
            try {
                addresses = resolver(host, port);
            } catch (...) {
                addresses.clear();
            }
            std::lock_guard lock(pending->mutex);
            pending->addresses = std::move(addresses);
            pending->done = true;
            pending->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started; the caller sees the same empty result as for a name that
        // does not resolve.
        return {};
    }
    std::unique_lock lock(pending->mutex);
    // The predicate covers spurious wake-ups as well as a resolver that finished before the wait
    // began.
    if (!pending->finished.wait_until(lock, deadline, [&] { return pending->done; })) return {};
    return std::move(pending->addresses);
}

// The first of the addresses that a TCP connection to the port reaches before the deadline.
std::string connected_address(const std::vector<std::string>& addresses, const std::string& port, Deadline deadline)
{
    int port_number = 0;
    try {
        port_number = std::stoi(port);
    } catch (const std::exception&) {
        return {};
    }
    for (const std::string& text : addresses) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_number));
        // Text that is not a dotted IPv4 address is passed over, not treated as a failure of the
        // whole list.
        if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) continue;
        // Recomputed for each address, so the time is shared and not granted anew: if 5000 ms
        // remain and the first address refuses after 2000, the second can wait about 3000.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.get() < 0) continue;
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // A non-blocking connect normally reports EINPROGRESS; any other error rules this
            // address out at once.
            if (errno != EINPROGRESS) continue;
            pollfd p{socket.get(), POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
            // Becoming writable only says that the attempt has ended. SO_ERROR tells whether it
            // succeeded or was, for example, refused.
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
        }
        return text;
    }
    return {};
}

// libcurl may deliver the body in several pieces, so each is appended. Returning any number other
// than the bytes received would make it abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Reads vystup.xml whole; a missing file is created empty first.
bool read_request(const std::filesystem::path& path, std::string& request)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    FileDescriptor file(fd);
    request.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; the loop simply tries again.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        request.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

void verify_gateway(CURL* handle, const config::Settings& settings, const std::filesystem::path& working_folder,
                    const std::atomic<bool>* stop)
{
    curl_easy_setopt(handle, CURLOPT_URL, settings.brana_eet.c_str());
    // An address with another scheme, such as plain http, makes the transfer fail before anything
    // is sent.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals for its time-outs, which do not mix well with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate carries the host's name; a valid chain alone is not
    // enough.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.brana_ca.empty()) {
        // The named authorities replace the system's store; libcurl keeps its own copy of the name.
        curl_easy_setopt(handle, CURLOPT_CAINFO, (working_folder / settings.brana_ca).c_str());
        // A default directory of authorities could otherwise still be consulted beside the named
        // file.
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    if (stop) {
        // libcurl calls the progress function only while NOPROGRESS is 0. A non-zero return from
        // it aborts the transfer.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
        });
        // Only the pointer is stored, so the flag must live until the transfer is over.
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, stop);
    }
}

std::vector<std::string> system_resolver(const std::string& host, const std::string& port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
    std::unique_ptr<addrinfo, AddrinfoFree> list(found);
    std::vector<std::string> addresses;
    for (addrinfo* a = list.get(); a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN];
        auto* address = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) addresses.emplace_back(text);
    }
    return addresses;
}

void Brana::predpreklad(const std::string& brana_eet)
{
    predpreklad(brana_eet, timeouts.pin);
}

void Brana::predpreklad(const std::string& brana_eet, std::chrono::milliseconds limit)
{
    if (pretried_) return;
    // Set before the work starts, so an attempt that fails also counts and is not repeated.
    pretried_ = true;
    // The shorter limit wins: with the default pin of 5000 ms, a limit of 2000 gives 2000 and one
    // of 8000 gives 5000.
    const Deadline deadline = std::chrono::steady_clock::now() + std::min(limit, timeouts.pin);
    std::string host;
    std::string port;
    if (!host_and_port(brana_eet, host, port)) return;
    std::string address = connected_address(resolve_until(resolver, host, port, deadline), port, deadline);
    if (!address.empty()) pin_ = host + ":" + port + ":" + address;
}

GatewayAnswer Brana::poslinabranu(HttpHandle& http, const config::Settings& settings, bool bezodpovedi,
                                  const std::filesystem::path& working_folder) const
{
    GatewayAnswer answer;
    // Checked before the file is touched, so a skipped post does not create vystup.xml either.
    if (bezodpovedi) {
        answer.outcome = PostOutcome::skipped;
        return answer;
    }
    std::string request;
    if (!read_request(working_folder / "vystup.xml", request)) {
        answer.outcome = PostOutcome::unreadable;
        return answer;
    }
    return post(http, settings, request, working_folder, timeouts.total);
}

GatewayAnswer Brana::post(HttpHandle& http, const config::Settings& settings, const std::string& request,
                          const std::filesystem::path& working_folder, std::chrono::milliseconds total,
                          const std::atomic<bool>* abort) const
{
    GatewayAnswer answer;
    CURL* h = http.get();
    // Clears options left on the handle by an earlier user.
    curl_easy_reset(h);
    SlistPtr headers(curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8"));
    curl_slist_append(headers.get(), "Accept: text/plain");
    curl_slist_append(headers.get(), "Expect:");  // no 100-continue round trip
    SlistPtr resolve(pin_.empty() ? nullptr : curl_slist_append(nullptr, pin_.c_str()));
    std::string body;
    char error_text[CURL_ERROR_SIZE] = "";

    verify_gateway(h, settings, working_folder, abort);
    // libcurl takes 0 as no time limit at all, so a total of zero or below becomes 1 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::chrono::milliseconds::rep>(total.count(), 1)));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size keeps a zero byte from ending the body early. libcurl does not copy the
    // data set below, so request must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 3600L);
    // Turns a status of 400 or above into an error code, so an error page is not taken for the
    // gateway's answer.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());

    CURLcode code = curl_easy_perform(h);
    // Read on failure too: a 404 ends as failed, with 404 in http_status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.http_status);
    // The lists and buffers above end here; the reset keeps connections, TLS sessions and DNS cache.
    curl_easy_reset(h);

    if (code != CURLE_OK) {
        answer.outcome = PostOutcome::failed;
        // libcurl does not fill the buffer for every error; the general text for the code then
        // stands in.
        answer.error = error_text[0] ? error_text : curl_easy_strerror(code);
        return answer;
    }
    answer.outcome = PostOutcome::answered;
    answer.text = std::move(body);
    return answer;
}

}  // namespace nobrel::eet
