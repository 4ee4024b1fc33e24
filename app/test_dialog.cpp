#include "app/test_dialog.h"

#include "app/wx_dialogs.h"
#include "eet/send_command.h"

#include <wx/filename.h>
#include <wx/gdicmn.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/webview.h>

namespace nobrel::app {
namespace {

const wxWindowID resend_timer_id = wxWindow::NewControlId();
const wxWindowID kept_writes_timer_id = wxWindow::NewControlId();
const wxWindowID import_watch_timer_id = wxWindow::NewControlId();

}  // namespace

testDialog::testDialog(wxWindow* parent, wxWindowID id, Host& host)
    : wxDialog(parent, id, "Trelwin Nobrel", wxDefaultPosition, wxDefaultSize,
               main_window_style),
      host_(host)
{
    SetClientSize(850, 530);
    SetMinSize(wxSize(840, 500));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);

    // The ten minutes run from here, not from the end of page loading.
    resend_timer_.SetOwner(this, resend_timer_id);
    resend_timer_.StartOnce(resend_interval_ms);
    Layout();
    Bind(wxEVT_TIMER, &testDialog::on_resend_timer, this, resend_timer_id);
    kept_writes_timer_.SetOwner(this, kept_writes_timer_id);
    kept_writes_timer_.Start(kept_writes_interval_ms);
    Bind(wxEVT_TIMER, &testDialog::on_kept_writes_timer, this, kept_writes_timer_id);

    // A failing page script or toolkit warning must never reach the trader as a box.
    wxLog::SetLogLevel(wxLOG_FatalError);

    host_.printer_choices = devices::printer_choice_list(host_.printer_system);
    page_ = std::make_unique<PageView>(this);
    host_.page = page_.get();
    dispatcher_ = std::make_unique<Dispatcher>(host_, *page_, [this] { close_window(); });
    page_->set_events(dispatcher_.get());
    dispatcher_->set_receipt_keyed([this] { return page_->evaluate("rozpracovana()") == "true"; });
    startup_ = std::make_unique<config::StartupRun>(host_.settings, *page_, host_.printer_choices, *this, ".");
    dispatcher_->set_loaded_handler([this](const std::string& address) {
        const bool configured_before = startup_->configured();
        startup_->on_page_loaded(address);
        if (configured_before || !startup_->configured()) return;
        // The whole shop's day close is offered only to a till linked to the central journal.
        if (host_.central) page_->run_script(show_shop_day_close);
        // The page is ready for a sale now; what can wait comes right after it is announced.
        page_->post([this] {
            host_.start_checks = check_at_start(host_, *this, ".");
            finish_interrupted_work();
            // The backup of a large journal would keep the window waiting: it runs beside the sales.
            host_.operations.start_background_work([this](const std::string& text) {
                CallAfter([this, text] {
                    page_->post([this, text] { CallAfter([this, text] { host_.dialogs.message("Message", text); }); });
                });
            });
        });
    });

    sizer->Add(page_->web_view(), 1, wxEXPAND | wxALL, -30);
    Layout();

    host_.http = std::make_unique<eet::HttpHandle>();
    host_.close_window = [this] { close_window(); };
    if (host_.journal) {
        // The worker's boxes and answers come from its thread: CallAfter is the thread-safe way in.
        // Its messages come as notices, outside the page's queue: nothing waits for the trader's OK.
        host_.central = CentralJournalLink::start(
            *host_.journal, host_.dialogs,
            [this](std::function<void()> task) { CallAfter([this, task] { page_->post(task); }); }, ".",
            [this](const std::string& text) {
                CallAfter([this, text] { notices_.message("Centrální deník účtenek", text); });
            });
        host_.eet = std::make_unique<eet::EetContext>(host_.settings, host_.flags, *host_.http, *host_.journal, *page_,
                                                      host_.dialogs, clock_, resend_adapter_, ".");
        host_.eet->post_for_sale = post_keeping_window_alive;
        host_.eet->post_in_background = [this](eet::PostWork work, eet::AnswerStep then) {
            resend_posts_.post(std::move(work), std::move(then));
        };
        host_.eet->background_dialogs = &notices_;
    }
}

testDialog::~testDialog()
{
    // Its message would come to a window that is gone.
    host_.operations.stop_background_work();
    // A resend on its way gives up; its answer would come to a window that is gone.
    if (host_.eet) host_.eet->closing = true;
    resend_posts_.stop();
    close_readers();
    resend_timer_.Stop();
    kept_writes_timer_.Stop();
    import_watch_timer_.Stop();
    tell_writes_lost_at_closing();
    if (host_.flags.bezodpovedi) {
        host_.dialogs.message("Neodeslané účtenky",
                              "Ve frontě jsou neodeslané účtenky.\n"
                              "Doporučujeme program spustit znovu a stisknout tlačítko EET.");
    }
    host_.eet.reset();
    host_.central.reset();
    host_.http.reset();
    host_.page = nullptr;
    host_.close_window = nullptr;
}

void testDialog::close_window()
{
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}

void testDialog::resize_window(int width, int height)
{
    SetSize(width, height);
}

double testDialog::screen_dpi()
{
    return wxGetDisplayPPI().x;
}

void testDialog::start_folder_watch()
{
    const std::filesystem::path folder = std::filesystem::path(wxFileName::GetCwd().utf8_string()) / "csv";
    // A missing folder cannot be watched; nothing is imported then, as the trader set it up.
    csv_watch_ = std::make_unique<ImportFolderWatch>(folder);
    if (!csv_watch_->watching()) return;
    import_watch_timer_.SetOwner(this, import_watch_timer_id);
    Bind(wxEVT_TIMER, &testDialog::on_import_watch_timer, this, import_watch_timer_id);
    import_watch_timer_.Start(import_watch_interval_ms);
}

void testDialog::on_import_watch_timer(wxTimerEvent&)
{
    for (const std::filesystem::path& file : csv_watch_->poll()) queue_import(file);
}

void testDialog::queue_import(const std::filesystem::path& file)
{
    const std::string path = file.string();
    if (!queued_imports_.insert(path).second) return;
    page_->post([this, path] {
        queued_imports_.erase(path);
        // Named again after its import had begun (by the folder watch and by the look at start,
        // or by two of its events): that import consumed it, and nothing is left to import.
        std::error_code error;
        if (!std::filesystem::exists(path, error) && !error) return;
        host_.operations.import_csv(path);
    });
}

void testDialog::finish_interrupted_work()
{
    // Queued behind the start-up run, so that the page is configured when they run. Requests
    // first, so that receipts printed from the journal below carry their FIK when it comes.
    page_->post([this] {
        // What waits from earlier runs shows in the status line from the start.
        if (host_.eet) eet::show_status(*host_.eet);
        if (host_.journal && !host_.journal->kept_requests().empty()) host_.operations.send(true);
    });
    // Files delivered while the program was not running, or whose import a kill cut short:
    // their receipts journalled already are not registered again.
    if (csv_watch_ && csv_watch_->watching())
        for (const std::filesystem::path& file : waiting_import_files(csv_watch_->folder())) queue_import(file);
    // Last: what the imports printed is no longer missing paper. Shown outside the page's queue,
    // so that sales and imports go on while the box waits for the trader.
    page_->post([this] { CallAfter([this] { host_.operations.tell_unprinted_at_start(); }); });
}

void testDialog::on_kept_writes_timer(wxTimerEvent&)
{
    // Queued like every page event, so it never runs inside a sale; it waits for nobody.
    page_->post([this] {
        if (host_.journal) host_.journal->write_kept();
    });
}

void testDialog::tell_writes_lost_at_closing()
{
    if (!host_.journal || host_.journal->write_kept()) return;
    const std::vector<std::string> held = host_.journal->held_in_memory();
    if (held.empty()) return;
    std::string names;
    for (const std::string& each : held) names += (names.empty() ? "" : ", ") + each;
    host_.dialogs.message("Nezapsané účtenky",
                          "Tyto zápisy se nepodařilo uložit do databáze účtenek ani na disk a zavřením programu se "
                          "ztratí: " + names + ". Účtenky s FIK jsou v EET zaevidovány: znovu je nemarkujte ani "
                          "neposílejte, jen si je i s FIK zapište pro účetní.");
}

void testDialog::on_resend_timer(wxTimerEvent&)
{
    // Queued like every page event: the send command runs scripts in the page.
    page_->post([this] { host_.operations.send(true); });
}

}  // namespace nobrel::app
