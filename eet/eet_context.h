#pragma once
#include "config/settings.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/page_bridge.h"
#include "core/user_dialogs.h"
#include "eet/certificate.h"
#include "eet/flags.h"
#include "eet/http_handle.h"
#include "eet/transport.h"
#include "eet/work_files.h"
#include "storage/denik.h"
#include "storage/journal.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace nobrel::eet {

/// How long the queue of unsent receipts waits before it is tried again.
inline constexpr std::chrono::milliseconds resend_interval{600000};

/// The main window's one-shot resend timer; on expiry the window sets jenfronta and runs the
/// send command.
class ResendTimer {
public:
    virtual ~ResendTimer() = default;
    /// Starts the one-shot timer for that time, unless it is running already.
    virtual void start(std::chrono::milliseconds time) = 0;
    /// Stops it; nothing happens when it does not run.
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

/// Everything the EET exchange and the send command work with. The host fills it once when the
/// main window exists and keeps it for the whole run: the references must outlive it, and the
/// state below them is the EET client's own for the run.
struct EetContext {
    EetContext(const config::Settings& settings, Flags& flags, HttpHandle& http, storage::Journal& journal,
               PageBridge& page, UserDialogs& dialogs, const Clock& clock, ResendTimer& timer,
               std::filesystem::path working_folder)
        : settings(settings), flags(flags), http(http), journal(journal), page(page), dialogs(dialogs), clock(clock),
          timer(timer), working_folder(std::move(working_folder))
    {
    }
    EetContext(const EetContext&) = delete;
    EetContext& operator=(const EetContext&) = delete;

    const config::Settings& settings;
    Flags& flags;
    HttpHandle& http;           ///< renewed by the send command after an exchange without answer
    storage::Journal& journal;  ///< data.sqlite
    PageBridge& page;
    UserDialogs& dialogs;
    const Clock& clock;
    ResendTimer& timer;
    std::filesystem::path working_folder;  ///< where every work file, queue file and sjetina.txt live

    storage::Denik denik{working_folder / "sjetina.txt"};  ///< the text journal, appended in place within a run
    Brana brana;                ///< the gateway's pinned address, made at the first exchange
    Certifikat certifikat;      ///< certifikatb64, read at the first fresh exchange
    QueueNames queue_names;     ///< keeps queue file names unique within a second
    std::string poslednicislo;  ///< cislo_uctenky of the last receipt the send command registered
    /// The key of the imported receipt the next send command registers (uctenka::import_key);
    /// the send command clears it.
    std::string import_key;

    /// Writes a new queue file whole or not at all; false when it is not in place. Tests put a
    /// refusing one here, as nothing else makes only that one write fail for root.
    std::function<bool(const std::filesystem::path&, std::string_view)> write_queue_file =
        [](const std::filesystem::path& file, std::string_view bytes) { return write_file_atomically(file, bytes); };
    /// The trader has been told that queue files cannot be written; cleared when one can again.
    bool queue_failure_told = false;
};

}  // namespace nobrel::eet
