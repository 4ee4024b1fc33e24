#pragma once
#include "eet/openssl_handles.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace nobrel::eet::sim {

/// What a generated certificate says about itself.
struct CertificateProfile {
    std::string common_name;
    std::vector<std::string> dns_names;     ///< subjectAltName DNS entries
    std::vector<std::string> ip_addresses;  ///< subjectAltName IP entries
    bool authority = false;                 ///< a CA that may sign other certificates
    std::chrono::seconds valid_from{-3600};           ///< notBefore, relative to now
    std::chrono::seconds valid_until{3600 * 24 * 365};  ///< notAfter, relative to now
};

/// A new RSA key.
PkeyPtr make_rsa_key(int bits = 2048);

/// A certificate for key, signed by the issuer (or self-signed when issuer is null) with SHA-256.
X509Ptr make_certificate(const CertificateProfile& profile, EVP_PKEY* key, X509* issuer = nullptr,
                         EVP_PKEY* issuer_key = nullptr);

std::string certificate_pem(X509* certificate);
std::string private_key_pem(EVP_PKEY* key);

/// A PKCS #12 file (DER) holding the key, its certificate and further certificates, encrypted
/// with the password by OpenSSL's current default algorithms.
std::string pkcs12_der(EVP_PKEY* key, X509* certificate, const std::vector<X509*>& others, const std::string& password);

/// File names of the gateway's certificates in a folder.
struct GatewayCertificateFiles {
    std::filesystem::path authority;  ///< brana-ca.pem: the authority a client trusts (brana_ca)
    std::filesystem::path certificate;  ///< brana.pem: the server's certificate
    std::filesystem::path key;          ///< brana-key.pem: the server's private key
};

/// Makes a new authority and a server certificate for localhost and 127.0.0.1 in the folder,
/// unless all three files are there already. The authority's key is not kept. False on failure.
bool ensure_gateway_certificates(const std::filesystem::path& folder, GatewayCertificateFiles& files);
/// The same with the keys given: the authority's and the server's.
bool ensure_gateway_certificates(const std::filesystem::path& folder, GatewayCertificateFiles& files,
                                 EVP_PKEY* authority_key, EVP_PKEY* server_key);

/// File names of the simulator's own EET authority in a folder: it stands in for the state's
/// authority that issues the traders' certificates, for the demo and the tests.
struct EetAuthorityFiles {
    std::filesystem::path certificate;  ///< eet-ca.pem: give it to the gateway as an EET authority
    std::filesystem::path key;          ///< eet-ca-key.pem: its private key, the owner's alone
};

/// Makes a new EET authority in the folder unless both its files are there. False on failure.
bool ensure_eet_authority(const std::filesystem::path& folder, EetAuthorityFiles& files);

/// Writes a trader's PKCS #12 file (the owner's alone) with a new key and a certificate for the
/// DIC (its common name) that the authority issues, valid for three years. False on failure.
bool issue_trader(const EetAuthorityFiles& authority, const std::string& dic, const std::string& password,
                  const std::filesystem::path& p12);

}  // namespace nobrel::eet::sim
