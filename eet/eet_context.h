#pragma once
#include "config/settings.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/page_bridge.h"
#include "core/user_dialogs.h"
#include "eet/certificate.h"
#include "eet/flags.h"
#include "eet/http_handle.h"
#include "eet/status_line.h"
#include "eet/transport.h"
#include "eet/work_files.h"
#include "storage/denik.h"
#include "storage/journal.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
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

/// A post to make away from the main thread, and what to do with its answer back on it.
using PostWork = std::function<GatewayAnswer()>;
using AnswerStep = std::function<void(GatewayAnswer)>;

/// A request of the queue on its way to the gateway in the background: its queue file (which
/// may be missing when the journal row holds the request) and the request as queued.
struct QueuedRequest {
    std::filesystem::path queue_file;
    std::string content;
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

    /// Runs a sale's own post and returns its answer. The window runs it on a thread of its own
    /// and keeps the page alive meanwhile; without a window it runs here.
    std::function<GatewayAnswer(const PostWork&)> post_for_sale = [](const PostWork& work) { return work(); };
    /// Runs a resend's post in the background and hands its answer to the step on the main
    /// thread, behind the page's other work. Without a window both run here, one after the other.
    std::function<void(PostWork, AnswerStep)> post_in_background = [](PostWork work, AnswerStep then) {
        then(work());
    };
    /// Messages of background resends: never a box that holds a sale. Null: `dialogs`.
    UserDialogs* background_dialogs = nullptr;
    /// Set when the window closes: a background post ends at once.
    std::atomic<bool> closing{false};

    /// The background resends' own handle, used only by their posts, one at a time.
    std::unique_ptr<HttpHandle> resend_http;
    /// What the running resends still have to send, oldest first; `resending` while they run.
    std::deque<QueuedRequest> resend_list;
    bool resending = false;
    bool resend_again = false;  ///< asked for while they ran: once more when they end
    /// Why the last fresh exchange registered nothing, for the status line.
    std::string stop_reason;
    /// What the status line says of the last sale, and the call that shows it now.
    StatusLine status;
    std::string shown_status = status_line_call({}, 0);
};

}  // namespace nobrel::eet
