/*
 * Computes a receipt's security codes: the trader's key signs the joined receipt values, the
 * signature in Base64 is the PKP, and its SHA-1 is the BKP. Both travel as one text, "BKP,PKP",
 * which rozdel_kody takes apart again. vlaknossl runs the computation on a worker thread, collects
 * its messages and shows them after the worker has ended.
 */
#include "eet/security_codes.h"

#include "core/atomic_file.h"
#include "eet/codec.h"
#include "eet/certificate.h"
#include "eet/openssl_handles.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <thread>

namespace nobrel::eet {
namespace {

std::string digest(const EVP_MD* md, std::string_view bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) return {};
    return std::string(reinterpret_cast<char*>(out), length);
}

// Signs in two calls: the first, without a buffer, only asks for the largest possible length, the
// second writes the signature. An empty result means failure.
std::string sign_sha256(EVP_PKEY* key, std::string_view text)
{
    MdCtxPtr context(EVP_MD_CTX_new());
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1)
        return {};
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        return {};
    // The second call sets length to the bytes really written, which may be fewer than the first
    // call announced.
    signature.resize(length);
    return signature;
}

}  // namespace

std::string bkp_of_signature(std::string_view signature)
{
    std::string hex = hex_upper(digest(EVP_sha1(), signature));
    std::string bkp;
    // SHA-1 gives 20 bytes, so 40 digits: five groups of 8 with 4 hyphens make 44 characters.
    for (size_t i = 0; i < hex.size(); i += 8) {
        if (i > 0) bkp += '-';
        bkp += hex.substr(i, 8);
    }
    return bkp;
}

std::string make_textpkp(const std::string& dic_popl, const std::string& id_provoz, const std::string& id_pokl,
                         const std::string& porad_cis, const std::string& dat_trzby, const std::string& celk_trzba)
{
    // The order and the separators are part of what is signed. The values go in as given, without
    // the XML escaping they get in the request.
    return dic_popl + "|" + id_provoz + "|" + id_pokl + "|" + porad_cis + "|" + dat_trzby + "|" + celk_trzba;
}

std::string spocitejkody(const std::filesystem::path& certifikat_soubor, const std::string& heslo,
                         const std::string& textpkp, const std::filesystem::path& certifikat_pem,
                         DeferredMessages& messages)
{
    const OpenedKey opened = open_trader_key(certifikat_soubor, heslo);
    const std::shared_ptr<const TraderKey>& trader = opened.key;
    auto refuse = [&] {
        // A key that opens but does not sign counts as the spoilt file the password step reports.
        OpenedKey told = opened;
        if (told.problem == CertificateProblem::none) told.problem = CertificateProblem::wrong_password;
        messages.add("Chyba", certificate_problem_text(told, certifikat_soubor.string()));
        return std::string(kody_nic);
    };
    if (!trader) return refuse();
    // Written for every computation and read back at once, so it need not survive a power cut;
    // a file that holds the certificate already is left as it is.
    if (!trader->certificate_pem.empty()) write_file_whole_if_changed(certifikat_pem, trader->certificate_pem);

    std::string signature = sign_sha256(trader->key.get(), textpkp);
    if (signature.empty()) return refuse();
    return bkp_of_signature(signature) + "," + base64_one_line(signature);
}

std::optional<Kody> rozdel_kody(const std::string& kodyuctenky)
{
    size_t comma = kodyuctenky.find(',');
    // The first comma is the right one, as neither the BKP's digits and hyphens nor Base64
    // contains any.
    if (comma == std::string::npos) return std::nullopt;
    return Kody{kodyuctenky.substr(0, comma), kodyuctenky.substr(comma + 1)};
}

vlaknossl::vlaknossl(std::filesystem::path working_folder, std::string certifikat_soubor,
                     std::string certifikat_heslo, std::string textpkp)
    : folder_(std::move(working_folder)),
      soubor_(std::move(certifikat_soubor)),
      heslo_(std::move(certifikat_heslo)),
      textpkp_(std::move(textpkp))
{
}

vlaknossl::~vlaknossl()
{
    // A plain overwrite just before the string is freed could be optimised away; OPENSSL_cleanse
    // is not. Only this object's copy is wiped.
    OPENSSL_cleanse(heslo_.data(), heslo_.size());
}

std::string vlaknossl::run(UserDialogs& dialogs)
{
    // Cleared first, so that a second run does not show the previous run's messages again.
    messages_ = {};
    std::thread worker([this] {
        kodyuctenky_ = spocitejkody(folder_ / soubor_, heslo_, textpkp_, folder_ / "certifikat.pem", messages_);
    });
    // The caller waits here. The join also makes the worker's writes to kodyuctenky_ and messages_
    // visible, so they need no lock, and the dialogs open on the calling thread.
    worker.join();
    messages_.show(dialogs);
    return kodyuctenky_;
}

}  // namespace nobrel::eet
