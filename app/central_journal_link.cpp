/*
 * Joins the till's journal to the replication worker and brings messages and answers back to the
 * main thread. start() builds the link from the folder's settings; from then on a journal write
 * wakes the worker, while shop takings and reads run apart return as tasks given to the post
 * function. Detached threads share a Reach with the link, whose mutex and open flag decide whether
 * their results may still be posted.
 */
#include "app/central_journal_link.h"

#include "config/central_settings.h"
#include "core/money.h"
#include "receipts/daily_takings.h"

#include <thread>

namespace nobrel::app {

void CentralJournalLink::PostedDialogs::message(const std::string& caption, const std::string& text)
{
    if (notify_) return notify_(text);
    // The task keeps copies of both texts, as the caller's strings may be gone when it runs; the
    // dialogs are held by address and must outlive it.
    post_([dialogs = &dialogs_, caption, text] { dialogs->message(caption, text); });
}

bool CentralJournalLink::PostedDialogs::ask(const std::string& caption, const std::string& text)
{
    // The worker only tells; a question could not wait for its answer here.
    message(caption, text);
    return false;
}

std::unique_ptr<CentralJournalLink> CentralJournalLink::start(storage::Journal& journal, UserDialogs& dialogs,
                                                              PostToMain post, const std::filesystem::path& folder,
                                                              Notify notify)
{
    const auto settings = config::read_central_settings(folder);
    if (!settings) return nullptr;
    std::string problem;
    auto connection = config::central_connection(*settings, folder, problem);
    if (!connection) {
        dialogs.message("Message", problem);
        return nullptr;
    }
    storage::ReplicationSettings replication{*connection, settings->till};
    // Both post and notify are moved into the link, so the warning below goes through its dialogs_
    // and takes the same route as the worker's messages.
    auto link = std::make_unique<CentralJournalLink>(journal, dialogs, std::move(post), std::move(replication),
                                                     folder / "data.sqlite", std::move(notify));
    // Told once a run, like the worker's own messages.
    if (const std::string warning = config::central_tls_warning(*settings); !warning.empty())
        link->dialogs_.message("Message", warning);
    return link;
}

CentralJournalLink::CentralJournalLink(storage::Journal& journal, UserDialogs& dialogs, PostToMain post,
                                       storage::ReplicationSettings settings, const std::filesystem::path& journal_file,
                                       Notify notify)
    : journal_(journal), post_(post), dialogs_(dialogs, post, std::move(notify)), reach_(std::make_shared<Reach>()),
      replication_(journal_file, std::move(settings), dialogs_)
{
    reach_->post = post;
    journal_.on_written([this] { replication_.wake(); });
}

CentralJournalLink::~CentralJournalLink()
{
    // The callback holds this link's address, so it is withdrawn before the members it uses are
    // destroyed.
    journal_.on_written(nullptr);
    std::lock_guard lock(reach_->mutex);
    reach_->open = false;
}

void CentralJournalLink::run_apart(std::function<std::function<void()>()> work)
{
    // Detached: a program that ends does not wait for the server; the thread holds only copies
    // and reaches the main thread only while the link is open.
    std::thread([reach = reach_, work = std::move(work)] {
        // The work runs outside the lock, so a slow read does not hold up the destructor. The
        // check and the post share one lock, so the link cannot close between them.
        auto done = work();
        std::lock_guard lock(reach->mutex);
        if (reach->open) reach->post(std::move(done));
    }).detach();
}

void CentralJournalLink::show_shop_takings(PageBridge& page, const std::string& day)
{
    const std::string pattern = receipts::day_pattern(day);
    if (!receipts::is_day_pattern(pattern)) return;
    replication_.request_shop_totals(pattern, [post = post_, page = &page](std::optional<std::vector<std::string>> totals) {
        post([page, script = shop_takings_script(totals)] { page->run_script(script); });
    });
}

std::string shop_takings_script(const std::optional<std::vector<std::string>>& totals)
{
    std::string shown = "nedostupná";
    if (totals) {
        // An empty list is still an answer and shows a zero sum; only a missing list leaves the
        // word above.
        long long sum = 0;
        for (const auto& total : *totals) sum += money::leading_halere(total);
        shown = money::format(sum) + " Kč";
    }
    return "$(\"#vobchode\").text(\"" + shown + "\"); $(\"#radekobchod\").show();";
}

}  // namespace nobrel::app
