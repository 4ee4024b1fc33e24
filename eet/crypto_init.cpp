#include "eet/crypto_init.h"

#include <openssl/provider.h>

#include <mutex>

namespace nobrel::eet {

namespace {
// Loaded once for the whole run; the handles are kept, since each load holds a reference that
// OpenSSL's own clean-up at exit does not drop.
OSSL_PROVIDER* default_provider = nullptr;
OSSL_PROVIDER* legacy_provider = nullptr;
}  // namespace

bool load_crypto_providers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Once one provider is loaded explicitly OpenSSL stops adding the default one by itself.
        default_provider = OSSL_PROVIDER_load(nullptr, "default");
        legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    });
    return default_provider != nullptr;
}

}  // namespace nobrel::eet
