/*
 * Opens the trader's PKCS #12 file, turns each way it can fail into a Czech message for the
 * trader, and warns when a certificate nears or passes its end. The check of the configured file
 * goes from its path through a cache kept for the life of the process to the parser, which records
 * the kind of problem on the way. Loading a certificate from PEM text is a separate path: it keeps
 * the bare base64 body in the object and tests the expiry date against the clock passed in.
 */
#include "eet/certificate.h"

#include "core/file_descriptor.h"
#include "core/text_file.h"
#include "eet/crypto_init.h"
#include "eet/key_file_cache.h"

#include <openssl/pem.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace nobrel::eet {
namespace {

namespace fs = std::filesystem;

/// Said after every problem: a sale meanwhile is stopped before it leaves a trace.
constexpr const char* until_fixed = " Dokud to nebude opraveno, účtenky nelze zaevidovat v EET.";

// The result goes in brackets into the message about an unreadable file, so it is a clause without
// a full stop.
std::string reason_of(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return "pokladna nemá právo ho číst";
    case EISDIR: return "je to složka, ne soubor";
    default: return std::string("chyba systému: ") + std::strerror(error);
    }
}

/// The whole file, or the reason why it cannot be read.
bool read_key_file(const fs::path& file, std::string& bytes, std::string& reason)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        reason = reason_of(errno);
        return false;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A folder can be opened for reading without an error, so it is here that EISDIR turns up.
        if (n < 0) {
            reason = reason_of(errno);
            return false;
        }
        if (n == 0) return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// Returns the key, or null with the problem set in opened; the detail is filled only when the file
// cannot be read.
std::shared_ptr<const TraderKey> parse_pkcs12(const fs::path& file, const std::string& password, OpenedKey& opened)
{
    std::string bytes;
    if (!read_key_file(file, bytes, opened.detail)) {
        opened.problem = CertificateProblem::unreadable;
        return nullptr;
    }
    // The memory BIO reads straight from bytes without copying them, so bytes must live until the
    // parse is done.
    BioPtr memory(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    Pkcs12Ptr p12(memory ? d2i_PKCS12_bio(memory.get(), nullptr) : nullptr);
    if (!p12) {
        opened.problem = CertificateProblem::damaged;
        return nullptr;
    }
    EVP_PKEY* key_raw = nullptr;
    X509* cert_raw = nullptr;
    STACK_OF(X509)* others_raw = nullptr;
    // On success the caller owns all three results. They go into owning pointers before the
    // outcome is tested, so the early return frees them too; the extra certificates are taken over
    // just to be freed.
    const int parsed = PKCS12_parse(p12.get(), password.c_str(), &key_raw, &cert_raw, &others_raw);
    auto trader = std::make_shared<TraderKey>();
    trader->key.reset(key_raw);
    X509Ptr cert(cert_raw);
    X509StackPtr others(others_raw);
    // A container that opens but lacks the key or its certificate is reported in the same way as a
    // password that does not fit.
    if (parsed != 1 || !trader->key || !cert) {
        opened.problem = CertificateProblem::wrong_password;
        return nullptr;
    }
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (pem && PEM_write_bio_X509(pem.get(), cert.get()) == 1) trader->certificate_pem = bio_text(pem.get());
    return trader;
}

}  // namespace

fs::path certifikat_path(const fs::path& working_folder, const std::string& certifikat_soubor)
{
    return working_folder / certifikat_soubor;  // an absolute name replaces the folder
}

bool jecertifikat(const fs::path& working_folder, const std::string& certifikat_soubor)
{
    // An empty name would name the folder itself.
    std::error_code error;
    // The error code overload makes a path that cannot be examined count as no certificate instead
    // of throwing.
    return !certifikat_soubor.empty() && fs::exists(certifikat_path(working_folder, certifikat_soubor), error);
}

OpenedKey open_trader_key(const fs::path& file, const std::string& password)
{
    // Comes before the parse, because OpenSSL takes the ciphers that unlock the container from its
    // loaded providers.
    load_crypto_providers();
    static KeyFileCache<TraderKey> cache;
    OpenedKey opened;
    std::error_code error;
    if (!fs::exists(file, error)) {
        opened.problem = CertificateProblem::missing;
        return opened;
    }
    // The parser writes its problem and detail into opened through the captured reference, so
    // opened has to outlive this call. A key in hand then sets the problem to none.
    opened.key = cache.get(file, password, [&] { return parse_pkcs12(file, password, opened); });
    if (opened.key) opened.problem = CertificateProblem::none;
    return opened;
}

// An empty text means that there is no problem. The file name is put into the messages as
// configured, not as the full path.
std::string certificate_problem_text(const OpenedKey& opened, const std::string& certifikat_soubor)
{
    switch (opened.problem) {
    case CertificateProblem::none: return {};
    case CertificateProblem::missing:
        return std::string("Soubor s certifikátem nebyl nalezen. Prosím zkontrolujte, zda v konfiguračním souboru (na "
                           "řádku certifikat_soubor) je správně uveden název souboru s certifikátem. Název souboru musí "
                           "končit na .p12 (např. 1234567890.p12). Opravený název v souboru konfigurace.ini platí po "
                           "novém spuštění programu; soubor vložený pod uvedeným názvem platí hned, stačí znovu "
                           "stisknout tlačítko EET.") +
               until_fixed;
    case CertificateProblem::unreadable:
        return "Soubor s certifikátem " + certifikat_soubor + " nelze přečíst (" + opened.detail +
               "). Povolte obchodníkovi, pod kterým pokladna běží, jeho čtení (vlastník obchodník, práva 600) a "
               "stiskněte znovu tlačítko EET." + until_fixed;
    case CertificateProblem::damaged:
        return "Soubor s certifikátem " + certifikat_soubor + " není certifikát PKCS #12 (.p12), nebo je poškozený. "
               "Vložte pod tímto názvem správný soubor (např. znovu stažený z portálu Finanční správy) a stiskněte "
               "znovu tlačítko EET." + until_fixed;
    case CertificateProblem::wrong_password:
        return "Nelze otevřít certifikát. Zkontrolujte zadané heslo v konfiguračním souboru. Heslo k souboru " +
               certifikat_soubor + " je na řádku certifikat_heslo v souboru konfigurace.ini; opravené platí po "
               "novém spuštění programu. Soubor s certifikátem k tomuto heslu, vložený pod stejným názvem, platí "
               "hned, stačí znovu stisknout tlačítko EET." + until_fixed;
    }
    return {};
}

// The name is tested first because an empty one would resolve to the working folder, which exists,
// and would not be reported as missing. Each call replaces both the stored problem and its text,
// so a corrected file clears the earlier message.
CertificateProblem Certifikat::zkontroluj(const fs::path& working_folder, const std::string& certifikat_soubor,
                                          const std::string& certifikat_heslo)
{
    OpenedKey opened;
    if (!jecertifikat(working_folder, certifikat_soubor))
        opened.problem = CertificateProblem::missing;
    else
        opened = open_trader_key(certifikat_path(working_folder, certifikat_soubor), certifikat_heslo);
    problem_ = opened.problem;
    problem_text_ = certificate_problem_text(opened, certifikat_soubor);
    return problem_;
}

bool Certifikat::nacticertifikat(const fs::path& certifikat_pem, const Clock& clock, UserDialogs& dialogs)
{
    // Tested before the file is read, so a certificate already loaded costs no second read.
    if (!certifikatb64_.empty()) return true;
    std::string text;
    for (const TextLine& line : read_text_file(certifikat_pem).lines) (text += line.text) += '\n';
    return nacticertifikat_text(text, clock, dialogs);
}

bool Certifikat::nacticertifikat_text(const std::string& certificate_pem, const Clock& clock, UserDialogs& dialogs)
{
    // A body already held is kept: the call returns true without looking at the new text or
    // repeating the expiry message.
    if (!certifikatb64_.empty()) return true;

    // The first line is passed over; marker lines are left out.
    size_t at = certificate_pem.find('\n');
    // Here at stands on the line feed before the next line, and a line feed that ends the text
    // starts no further line. A BEGIN line, "AB", "CD" and an END line give "ABCD"; a text without
    // any line feed adds nothing.
    while (at != std::string::npos && at + 1 < certificate_pem.size()) {
        const size_t start = at + 1;
        at = certificate_pem.find('\n', start);
        std::string line = certificate_pem.substr(start, at == std::string::npos ? std::string::npos : at - start);
        // Files with Windows line ends would otherwise leave a carriage return inside the base64
        // body.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("----", 0) != 0) certifikatb64_ += line;
    }

    // The markers were stripped above, and the PEM reader needs them to find the certificate, so
    // they are put back around the joined body.
    std::string text = "-----BEGIN CERTIFICATE-----\n" + certifikatb64_ + "\n-----END CERTIFICATE-----\n";
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        dialogs.message("Message", "Nelze zpracovat certifikát pro kontrolu platnosti");
        return false;
    }

    // Taken from the clock passed in and not from the system, so a test can choose the day.
    Asn1TimePtr now(ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(clock.now())));
    int days = 0;
    int seconds = 0;
    // The day part of the difference, truncated toward zero like the seconds it drops.
    if (!now || ASN1_TIME_diff(&days, &seconds, now.get(), X509_get0_notAfter(cert.get())) != 1) {
        dialogs.message("Message", "Nelze zpracovat certifikát pro kontrolu platnosti");
        return false;
    }
    // These messages only inform: an expired certificate still makes the method return true. With
    // 29 days and 23 hours left, days is 29 and the warning appears; with exactly 30 days left
    // nothing is said. Two days and five hours past the end give -2, shown as 2.
    if (days < 0) {
        dialogs.message("Certifikát vypršel!",
                        "Váš EET certifikát vypršel! Přihlašte se na portál Finanční správy a vygenerujte si nový. "
                        "Počet dní po platnosti: " +
                            std::to_string(-days));
    } else if (days < 30) {
        dialogs.message("Certifikát brzy vyprší!",
                        "Váš EET certifikát brzy vyprší! Zbývající počet dnů do expirace: " + std::to_string(days));
    }
    return true;
}

}  // namespace nobrel::eet
