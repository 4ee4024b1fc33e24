#pragma once
#include "core/clock.h"
#include "core/user_dialogs.h"
#include "eet/openssl_handles.h"

#include <filesystem>
#include <memory>
#include <string>

namespace nobrel::eet {

/// The PKCS #12 file named by certifikat_soubor: relative names are taken from the working folder.
std::filesystem::path certifikat_path(const std::filesystem::path& working_folder, const std::string& certifikat_soubor);

/// True when certifikat_soubor names something that exists (whether it can be read is
/// open_trader_key's question).
bool jecertifikat(const std::filesystem::path& working_folder, const std::string& certifikat_soubor);

/// Why the trader's PKCS #12 cannot be used, which makes registration impossible.
enum class CertificateProblem {
    none,
    missing,         ///< certifikat_soubor names no file
    unreadable,      ///< the file is there but cannot be read (rights, a folder, the disk)
    damaged,         ///< the file is no PKCS #12
    wrong_password,  ///< certifikat_heslo does not open it
};

/// The trader's key and own certificate (PEM) as the PKCS #12 file holds them.
struct TraderKey {
    PkeyPtr key;
    std::string certificate_pem;
};

/// The trader's key, or why there is none.
struct OpenedKey {
    std::shared_ptr<const TraderKey> key;
    CertificateProblem problem = CertificateProblem::none;
    std::string detail;  ///< why an unreadable file could not be read, in Czech
};

/// Opens the trader's PKCS #12 file with its password. It is parsed once per run and again only
/// when the file (device, inode, size, time), its name or the password change, so a file put
/// right is taken at the next call. Safe on worker threads.
OpenedKey open_trader_key(const std::filesystem::path& file, const std::string& password);

/// What the trader is told about a problem of the certificate named certifikat_soubor: what is
/// wrong and how to put it right. Empty for none.
std::string certificate_problem_text(const OpenedKey& opened, const std::string& certifikat_soubor);

/// The trader's certificate for the request (certifikatb64) and its validity check, kept for
/// the whole run: empty at start-up, filled by the start check or the first exchange that
/// reaches it. Also whether registration is possible at all, with the reason when it is not.
class Certifikat {
public:
    /// Opens certifikat_soubor with certifikat_heslo (once per run through the key cache) and
    /// keeps what stands in the way of registration, if anything, with its text for the trader.
    /// Called at start and before every fresh exchange, so a file put right is taken at once.
    CertificateProblem zkontroluj(const std::filesystem::path& working_folder, const std::string& certifikat_soubor,
                                  const std::string& certifikat_heslo);

    /// What stood in the way of registration at the last check; none before the first.
    CertificateProblem problem() const { return problem_; }
    /// The trader's text for problem(): what is wrong and what to do; empty for none.
    const std::string& problem_text() const { return problem_text_; }

    /// Reads certifikat.pem into certifikatb64 (one line of Base64, no PEM marker lines) and
    /// warns once when fewer than 30 days are left or the certificate has expired; the exchange
    /// goes on either way. False when it cannot be parsed ("Nelze zpracovat certifikát pro
    /// kontrolu platnosti"): that exchange ends, and certifikatb64 keeps what was read.
    /// Does nothing once certifikatb64 is filled.
    bool nacticertifikat(const std::filesystem::path& certifikat_pem, const Clock& clock, UserDialogs& dialogs);

    /// The same from the certificate's PEM text (the start check takes it from the parsed key,
    /// so the first exchange neither reads nor warns again).
    bool nacticertifikat_text(const std::string& certificate_pem, const Clock& clock, UserDialogs& dialogs);

    const std::string& certifikatb64() const { return certifikatb64_; }

private:
    std::string certifikatb64_;
    CertificateProblem problem_ = CertificateProblem::none;
    std::string problem_text_;
};

}  // namespace nobrel::eet
