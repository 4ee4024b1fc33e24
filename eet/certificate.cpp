#include "eet/certificate.h"

#include "core/text_file.h"
#include "eet/openssl_handles.h"

#include <openssl/pem.h>

#include <chrono>

namespace nobrel::eet {

std::filesystem::path certifikat_path(const std::filesystem::path& working_folder, const std::string& certifikat_soubor)
{
    return working_folder / certifikat_soubor;  // an absolute name replaces the folder
}

bool jecertifikat(const std::filesystem::path& working_folder, const std::string& certifikat_soubor,
                  UserDialogs& dialogs)
{
    std::error_code error;
    if (!certifikat_soubor.empty() &&
        std::filesystem::is_regular_file(certifikat_path(working_folder, certifikat_soubor), error))
        return true;
    dialogs.message("Chyba",
                    "Soubor s certifikátem nebyl nalezen. Prosím zkontrolujte, zda v konfiguračním souboru (na řádku "
                    "certifikat_soubor) je správně uveden název souboru s certifikátem. Název souboru musí končit na "
                    ".p12 (např. 1234567890.p12). Program se nyní ukončí.");
    return false;
}

bool Certifikat::nacticertifikat(const std::filesystem::path& certifikat_pem, const Clock& clock,
                                 UserDialogs& dialogs)
{
    if (!certifikatb64_.empty()) return true;

    TextFile pem = read_text_file(certifikat_pem);
    for (size_t i = 1; i < pem.lines.size(); ++i) {
        if (pem.lines[i].text.rfind("----", 0) != 0) certifikatb64_ += pem.lines[i].text;
    }

    std::string text = "-----BEGIN CERTIFICATE-----\n" + certifikatb64_ + "\n-----END CERTIFICATE-----\n";
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        dialogs.message("Message", "Nelze zpracovat certifikát pro kontrolu platnosti");
        return false;
    }

    Asn1TimePtr now(ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(clock.now())));
    int days = 0;
    int seconds = 0;
    // The day part of the difference, truncated toward zero like the seconds it drops.
    if (!now || ASN1_TIME_diff(&days, &seconds, now.get(), X509_get0_notAfter(cert.get())) != 1) {
        dialogs.message("Message", "Nelze zpracovat certifikát pro kontrolu platnosti");
        return false;
    }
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
