#include "eet/crypto_init.h"

#include <openssl/provider.h>

#include <mutex>

namespace nobrel::eet {

bool load_crypto_providers()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // Once one provider is loaded explicitly OpenSSL stops adding the default one by itself.
        loaded = OSSL_PROVIDER_load(nullptr, "default") != nullptr;
        OSSL_PROVIDER_load(nullptr, "legacy");
    });
    return loaded;
}

}  // namespace nobrel::eet
