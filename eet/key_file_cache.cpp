/*
 * Reduces a password to its 32 raw SHA-256 bytes, not hexadecimal text, for comparing; a failed
 * digest gives an empty string.
 */
#include "eet/key_file_cache.h"

#include <openssl/evp.h>

namespace nobrel::eet {

std::string password_digest(const std::string& password)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(password.data(), password.size(), out, &length, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace nobrel::eet
