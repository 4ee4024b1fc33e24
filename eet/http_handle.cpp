/*
 * Ties libcurl's global state to one easy handle: global initialisation comes first, and the
 * handle is freed before the global clean-up.
 */
#include "eet/http_handle.h"

#include <stdexcept>

namespace nobrel::eet {

HttpHandle::HttpHandle()
{
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    renew();
}

HttpHandle::~HttpHandle()
{
    handle_.reset();
    curl_global_cleanup();
}

void HttpHandle::renew()
{
    handle_.reset(curl_easy_init());
    if (!handle_) throw std::runtime_error("curl_easy_init failed");
}

}  // namespace nobrel::eet
