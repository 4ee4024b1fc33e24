#pragma once
#include <curl/curl.h>

#include <memory>

namespace nobrel::eet {

/// The one HTTP handle of the gateway transport, created with the main window and kept for
/// the whole run so that connections and the TLS session are reused between exchanges.
class HttpHandle {
public:
    HttpHandle();  ///< Runs libcurl's global initialisation, then creates the handle.
    ~HttpHandle(); ///< Frees the handle, then runs the global clean-up.
    HttpHandle(const HttpHandle&) = delete;
    HttpHandle& operator=(const HttpHandle&) = delete;

    CURL* get() const { return handle_.get(); }
    /// Replaces the handle by a fresh one (drops cached connections and options).
    void renew();

private:
    struct Free { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
    std::unique_ptr<CURL, Free> handle_;
};

}  // namespace nobrel::eet
