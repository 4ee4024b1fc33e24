#pragma once
#include <curl/curl.h>

#include <memory>

namespace nobrel::update {

/// libcurl for one run of the update program: the global initialisation and the one easy
/// handle that both requests of the download share.
class CurlSession {
public:
    CurlSession();   ///< curl_global_init with CURL_GLOBAL_ALL, then curl_easy_init.
    ~CurlSession();  ///< Frees the handle if still held, then the global clean-up.
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    /// The handle; null once released or when it could not be made.
    CURL* get() const { return handle_.get(); }
    /// Frees the handle now (curl_easy_cleanup).
    void release() { handle_.reset(); }

private:
    struct Free {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    bool initialised_;
    std::unique_ptr<CURL, Free> handle_;
};

}  // namespace nobrel::update
