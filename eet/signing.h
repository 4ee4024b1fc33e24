#pragma once
#include "core/user_dialogs.h"
#include "eet/deferred_messages.h"

#include <filesystem>
#include <string>

namespace nobrel::eet {

/// Signs the request in input (the WS-Security template of sablonaeet, or a queued request
/// whose old signature values are replaced) with the key of the PKCS #12 file: the body, found
/// through its declared wsu:Id, is digested with SHA-256 after exclusive canonicalisation and
/// SignedInfo signed with RSA-SHA256. The signed document is written to output whole (never
/// flushed: the queue file and the journal row keep what must survive) and only on success. Failures ask for the boxes of the signing step in messages (caption
/// "Zpráva z DLL" or "chyba"), write their diagnostics to the standard error stream and return
/// false: output is then untouched, and an older file there must not be posted or queued.
/// Safe to run on a worker thread; one signing at a time.
bool podepisxml(const std::filesystem::path& input, const std::filesystem::path& key_file, const std::string& password,
                const std::filesystem::path& output, DeferredMessages& messages);

/// The worker thread that signs tmp.xml into vystup.xml in the working folder while the main
/// thread waits for it. It takes copies of its inputs; the password copy is wiped at its end.
class vlaknoxml {
public:
    /// certifikat_soubor relative to the working folder.
    vlaknoxml(std::filesystem::path working_folder, std::string certifikat_soubor, std::string certifikat_heslo);
    ~vlaknoxml();
    vlaknoxml(const vlaknoxml&) = delete;
    vlaknoxml& operator=(const vlaknoxml&) = delete;

    /// Starts the thread, waits for its end, then shows the boxes it asked for through dialogs
    /// on the calling thread. True when vystup.xml holds the newly signed request.
    bool run(UserDialogs& dialogs);

    bool signed_ok() const { return signed_; }
    const DeferredMessages& messages() const { return messages_; }

private:
    std::filesystem::path folder_;
    std::string soubor_;
    std::string heslo_;
    bool signed_ = false;
    DeferredMessages messages_;
};

}  // namespace nobrel::eet
