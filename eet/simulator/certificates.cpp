/*
 * Generates RSA keys and X.509 certificates for the simulator and stores them as PEM or PKCS #12
 * files. make_certificate builds all the certificates: the self-signed authorities, the gateway's
 * server certificate and the traders' certificates. The two ensure functions keep a complete set
 * of files they find and otherwise make a new one. issue_trader reads back the authority that
 * ensure_eet_authority wrote, so that one has to run first. Failures come back as null, an empty
 * string or false.
 */
#include "eet/simulator/certificates.h"

#include "core/atomic_file.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace nobrel::eet::sim {
namespace {

bool add_extension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Tells the extension code which certificates to read: "hash" takes the subject's public key,
    // "keyid" the issuer's key identifier. Without an issuer the certificate stands in for its
    // own.
    X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) return false;
    // The certificate stores a copy, so the extension is freed here whether or not it was added;
    // -1 appends it at the end.
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool random_serial(X509* certificate)
{
    std::unique_ptr<BIGNUM, OpenSslFree<BN_free>> number(BN_new());
    // A random number of up to 64 bits keeps the serials of one issuer apart without a stored
    // counter.
    if (!number || BN_rand(number.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
    return BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// A self-signed authority for ten years.
X509Ptr make_authority(const std::string& name, EVP_PKEY* key)
{
    CertificateProfile profile;
    profile.common_name = name;
    profile.authority = true;
    // 24 * 3650 hours are 315,360,000 seconds, which still fits the long that make_certificate
    // passes on, even where long has 32 bits.
    profile.valid_until = std::chrono::hours(24 * 3650);
    return make_certificate(profile, key);
}

// Names the gateway's files in the folder; true when all three are there.
bool gateway_certificates_exist(const std::filesystem::path& folder, GatewayCertificateFiles& files)
{
    // The names are filled in even when the answer is false: the caller then writes its new files
    // under them.
    files = {folder / "brana-ca.pem", folder / "brana.pem", folder / "brana-key.pem"};
    std::error_code error;
    return std::filesystem::exists(files.authority, error) && std::filesystem::exists(files.certificate, error) &&
           std::filesystem::exists(files.key, error);
}

}  // namespace

PkeyPtr make_rsa_key(int bits)
{
    return PkeyPtr(EVP_RSA_gen(static_cast<unsigned>(bits)));
}

// issuer and issuer_key belong together: the first gives the issuer name and key identifier, the
// second the signature. With both null the certificate is signed with its own key.
X509Ptr make_certificate(const CertificateProfile& profile, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key)
{
    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 || !random_serial(certificate.get()))
        return nullptr;
    // Both limits are offsets from now. The default start of -3600 lets a client whose clock is up
    // to an hour slow accept a new certificate.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(profile.valid_from.count()));
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(profile.valid_until.count()));
    // The public key must be set before the extensions, because the subject key identifier is a
    // hash of it.
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(profile.common_name.c_str()),
                               -1, -1, 0);
    // The name is copied, so for a self-signed certificate this has to follow the adding of CN
    // above.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);

    std::string names;
    for (const auto& dns : profile.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : profile.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
    bool ok = add_extension(certificate.get(), issuer, NID_basic_constraints,
                            profile.authority ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
              add_extension(certificate.get(), issuer, NID_key_usage,
                            profile.authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment") &&
              add_extension(certificate.get(), issuer, NID_subject_key_identifier, "hash") &&
              (names.empty() || add_extension(certificate.get(), issuer, NID_subject_alt_name, names));
    // "keyid:always" fails if the issuer has no subject key identifier; certificates made here
    // carry one.
    if (ok && issuer) ok = add_extension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's length, so zero or less is a failure.
    if (!ok || X509_sign(certificate.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) return nullptr;
    return certificate;
}

std::string certificate_pem(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
    return bio_text(bio.get());
}

std::string private_key_pem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the PEM text holds the key unencrypted. The callers in this namespace
    // write it with mode 0600.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
    return bio_text(bio.get());
}

std::string pkcs12_der(EVP_PKEY* key, X509* certificate, const std::vector<X509*>& others, const std::string& password)
{
    X509StackPtr chain(sk_X509_new_null());
    for (X509* other : others) {
        // The stack gets a reference of its own, so the caller's certificates stay valid after it
        // is released.
        X509_up_ref(other);
        sk_X509_push(chain.get(), other);
    }
    // The zeros choose OpenSSL's defaults for algorithms and iteration counts. The result is null
    // when the key does not match the certificate.
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), "nobrel", key, certificate, chain.get(), 0, 0, 0, 0, 0));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!p12 || !bio || i2d_PKCS12_bio(bio.get(), p12.get()) != 1) return {};
    return bio_text(bio.get());
}

bool ensure_gateway_certificates(const std::filesystem::path& folder, GatewayCertificateFiles& files)
{
    // Checked here too, before two RSA keys are generated for nothing; the overload checks again
    // for callers that bring their own keys.
    if (gateway_certificates_exist(folder, files)) return true;
    PkeyPtr ca_key = make_rsa_key();
    PkeyPtr key = make_rsa_key();
    if (!ca_key || !key) return false;
    return ensure_gateway_certificates(folder, files, ca_key.get(), key.get());
}

bool ensure_gateway_certificates(const std::filesystem::path& folder, GatewayCertificateFiles& files,
                                 EVP_PKEY* ca_key, EVP_PKEY* key)
{
    // Presence is all that counts, not the dates. If one of the three files is missing, all are
    // made anew, since a new server certificate cannot be signed without the old authority's key.
    if (gateway_certificates_exist(folder, files)) return true;
    X509Ptr ca = make_authority("Nobrel EET simulator CA", ca_key);
    if (!ca) return false;
    CertificateProfile server_profile;
    server_profile.common_name = "localhost";
    server_profile.dns_names = {"localhost"};
    server_profile.ip_addresses = {"127.0.0.1"};
    server_profile.valid_until = std::chrono::hours(24 * 825);
    X509Ptr server = make_certificate(server_profile, key, ca.get(), ca_key);
    if (!server) return false;
    std::error_code error;
    // The error is not looked at: if the folder is missing, the first write below fails.
    std::filesystem::create_directories(folder, error);
    // The key is the owner's alone from the moment its file exists.
    if (!write_file_atomically(files.key, private_key_pem(key), 0600)) return false;
    return write_file_atomically(files.certificate, certificate_pem(server.get())) &&
           write_file_atomically(files.authority, certificate_pem(ca.get()));
}

bool ensure_eet_authority(const std::filesystem::path& folder, EetAuthorityFiles& files)
{
    files = {folder / "eet-ca.pem", folder / "eet-ca-key.pem"};
    std::error_code error;
    // If either file is missing both are replaced, and trader certificates issued under the old
    // authority no longer verify against the new one.
    if (std::filesystem::exists(files.certificate, error) && std::filesystem::exists(files.key, error)) return true;

    PkeyPtr key = make_rsa_key();
    if (!key) return false;
    X509Ptr authority = make_authority("Nobrel EET simulator trader CA", key.get());
    if (!authority) return false;
    std::filesystem::create_directories(folder, error);
    // Unlike the gateway authority's key, this one is stored, because issue_trader signs with it
    // later.
    return write_file_atomically(files.key, private_key_pem(key.get()), 0600) &&
           write_file_atomically(files.certificate, certificate_pem(authority.get()));
}

bool issue_trader(const EetAuthorityFiles& authority, const std::string& dic, const std::string& password,
                  const std::filesystem::path& p12)
{
    BioPtr certificate_bio(BIO_new_file(authority.certificate.c_str(), "r"));
    BioPtr key_bio(BIO_new_file(authority.key.c_str(), "r"));
    // A file that cannot be opened gives a null BIO, the read is skipped, and the null issuer or
    // key ends the function below.
    X509Ptr issuer(certificate_bio ? PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr) : nullptr);
    PkeyPtr issuer_key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
    PkeyPtr key = make_rsa_key();
    if (!issuer || !issuer_key || !key) return false;
    CertificateProfile profile;
    profile.common_name = dic;
    profile.valid_until = std::chrono::hours(24 * 3 * 365);
    X509Ptr certificate = make_certificate(profile, key.get(), issuer.get(), issuer_key.get());
    // No further certificates are packed, so the file does not contain the authority's. An empty
    // result means failure, and an existing p12 file is then left as it is.
    std::string der = certificate ? pkcs12_der(key.get(), certificate.get(), {}, password) : "";
    return !der.empty() && write_file_atomically(p12, der, 0600);
}

}  // namespace nobrel::eet::sim
