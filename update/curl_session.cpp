/*
 * Initialises libcurl before making its easy handle, and frees that handle before the global
 * clean-up, since members outlive the destructor's body.
 */
#include "update/curl_session.h"

namespace nobrel::update {

CurlSession::CurlSession() : initialised_(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK), handle_(curl_easy_init())
{
}

CurlSession::~CurlSession()
{
    handle_.reset();
    if (initialised_) curl_global_cleanup();
}

}  // namespace nobrel::update
