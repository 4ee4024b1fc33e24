#pragma once
#include "core/page_bridge.h"
#include "core/user_dialogs.h"
#include "storage/journal.h"
#include "storage/replication.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nobrel::app {

/// Runs a task on the main thread, after the current event.
using PostToMain = std::function<void(std::function<void()>)>;

/// Shows the worker's message to the trader without waiting for them (a notice beside the
/// window, never a box that holds the page's events); called from the worker thread.
using Notify = std::function<void(const std::string& text)>;

/// The till's link to the shop's central journal: the replication worker, woken by every journal
/// write, and the whole shop's line of the cash state box. Messages of the worker reach the trader
/// through `notify`; without one, as boxes posted to the main thread (tests).
class CentralJournalLink {
public:
    /// Starts the link when konfigurace.ini in the folder sets `centralni_denik`; nullptr when it
    /// does not, or when its settings are refused (the trader is told why). Never waits for the
    /// server.
    static std::unique_ptr<CentralJournalLink> start(storage::Journal& journal, UserDialogs& dialogs, PostToMain post,
                                                     const std::filesystem::path& folder, Notify notify = {});

    CentralJournalLink(storage::Journal& journal, UserDialogs& dialogs, PostToMain post,
                       storage::ReplicationSettings settings, const std::filesystem::path& journal_file,
                       Notify notify = {});
    /// Stops the worker; the journal no longer wakes it.
    ~CentralJournalLink();
    CentralJournalLink(const CentralJournalLink&) = delete;
    CentralJournalLink& operator=(const CentralJournalLink&) = delete;

    /// Fills the cash state box's whole-shop line (`vobchode`) for the day, once the server has
    /// answered; the main thread does not wait for it. A day the takings refused shows nothing.
    void show_shop_takings(PageBridge& page, const std::string& day);

    /// Runs `work` on a thread of its own (a read of the central journal, bounded by its
    /// statements' limits) and posts the task it returns to the main thread; the main thread and
    /// the sales go on meanwhile. A task that finishes after the link stopped is dropped.
    void run_apart(std::function<std::function<void()>()> work);

private:
    /// Messages asked for on the worker thread, passed on without waiting.
    class PostedDialogs final : public UserDialogs {
    public:
        PostedDialogs(UserDialogs& dialogs, PostToMain post, Notify notify)
            : dialogs_(dialogs), post_(std::move(post)), notify_(std::move(notify)) {}
        void message(const std::string& caption, const std::string& text) override;
        bool ask(const std::string& caption, const std::string& text) override;

    private:
        UserDialogs& dialogs_;
        PostToMain post_;
        Notify notify_;
    };

    /// What a thread apart may still reach: nothing once the link has stopped.
    struct Reach {
        std::mutex mutex;
        bool open = true;
        PostToMain post;
    };

    storage::Journal& journal_;
    PostToMain post_;
    PostedDialogs dialogs_;
    std::shared_ptr<Reach> reach_;
    storage::Replication replication_;
};

/// The page statement that offers the whole shop's day close in the menu.
inline constexpr const char* show_shop_day_close = "$('#menu_uzaverkaobchodu').show();";

/// The page statements that show the whole shop's takings: the sum of the totals, or
/// "nedostupná" when the central journal did not answer.
std::string shop_takings_script(const std::optional<std::vector<std::string>>& totals);

}  // namespace nobrel::app
