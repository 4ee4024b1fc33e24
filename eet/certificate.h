#pragma once
#include "core/clock.h"
#include "core/user_dialogs.h"

#include <filesystem>
#include <string>

namespace nobrel::eet {

/// The PKCS #12 file named by certifikat_soubor: relative names are taken from the working folder.
std::filesystem::path certifikat_path(const std::filesystem::path& working_folder, const std::string& certifikat_soubor);

/// True when certifikat_soubor names an existing file. Otherwise shows the box "Chyba" asking
/// the trader to correct the name; the exchange then ends and the caller closes the main
/// window, which ends the program.
bool jecertifikat(const std::filesystem::path& working_folder, const std::string& certifikat_soubor,
                  UserDialogs& dialogs);

/// The trader's certificate for the request (certifikatb64) and its validity check, kept for
/// the whole run: empty at start-up, filled by the first exchange that reaches it.
class Certifikat {
public:
    /// Reads certifikat.pem into certifikatb64 (one line of Base64, no PEM marker lines) and
    /// warns once when fewer than 30 days are left or the certificate has expired; the exchange
    /// goes on either way. False when it cannot be parsed ("Nelze zpracovat certifikát pro
    /// kontrolu platnosti"): that exchange ends, and certifikatb64 keeps what was read.
    /// Does nothing once certifikatb64 is filled.
    bool nacticertifikat(const std::filesystem::path& certifikat_pem, const Clock& clock, UserDialogs& dialogs);

    const std::string& certifikatb64() const { return certifikatb64_; }

private:
    std::string certifikatb64_;
};

}  // namespace nobrel::eet
