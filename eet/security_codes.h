#pragma once
#include "core/user_dialogs.h"
#include "eet/deferred_messages.h"
#include "eet/request.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nobrel::eet {

/// kodyuctenky when the PKCS #12 file could not be opened: the exchange stops before the sale
/// leaves a trace, and the program runs on.
inline constexpr std::string_view kody_nic = "nic";

/// textpkp, the plaintext of PKP: the six values joined by "|" in this order.
std::string make_textpkp(const std::string& dic_popl, const std::string& id_provoz, const std::string& id_pokl,
                         const std::string& porad_cis, const std::string& dat_trzby, const std::string& celk_trzba);

/// Opens the PKCS #12 file with the password, writes the trader's own certificate (only that
/// one, never the key) to certifikat_pem, signs textpkp with RSA PKCS #1 v1.5 SHA-256 and
/// returns kodyuctenky: BKP, ",", PKP. The file is parsed once per run (open_trader_key). When it
/// cannot be opened it asks for the box "Chyba" in messages, saying why and what to do
/// (certificate_problem_text), and returns "nic". Safe to run on a worker thread.
std::string spocitejkody(const std::filesystem::path& certifikat_soubor, const std::string& heslo,
                         const std::string& textpkp, const std::filesystem::path& certifikat_pem,
                         DeferredMessages& messages);

/// BKP of a PKP signature: the SHA-1 of its bytes in upper-case hexadecimal, five groups of
/// eight digits joined by "-".
std::string bkp_of_signature(std::string_view signature);

/// BKP (before the first comma) and PKP (after it); nothing for "nic" or a text without comma.
std::optional<Kody> rozdel_kody(const std::string& kodyuctenky);

/// The worker thread that computes the codes while the main thread waits for it. It takes
/// copies of its inputs when made; the password copy is wiped when the object ends.
class vlaknossl {
public:
    /// certifikat_soubor relative to the working folder, where certifikat.pem is written too.
    vlaknossl(std::filesystem::path working_folder, std::string certifikat_soubor, std::string certifikat_heslo,
              std::string textpkp);
    ~vlaknossl();
    vlaknossl(const vlaknossl&) = delete;
    vlaknossl& operator=(const vlaknossl&) = delete;

    /// Starts the thread, waits for its end, then shows the boxes it asked for through dialogs
    /// on the calling thread, and returns kodyuctenky.
    std::string run(UserDialogs& dialogs);

    const std::string& kodyuctenky() const { return kodyuctenky_; }
    const DeferredMessages& messages() const { return messages_; }

private:
    std::filesystem::path folder_;
    std::string soubor_;
    std::string heslo_;
    std::string textpkp_;
    std::string kodyuctenky_;
    DeferredMessages messages_;
};

}  // namespace nobrel::eet
