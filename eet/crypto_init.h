#pragma once

namespace nobrel::eet {

/// Loads OpenSSL's default provider and, for PKCS #12 files encrypted the old way (RC2-40),
/// the legacy provider; once per process. False when the default provider is not available;
/// a missing legacy provider only makes such old files unreadable.
bool load_crypto_providers();

}  // namespace nobrel::eet
