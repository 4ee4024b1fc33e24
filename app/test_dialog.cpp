#include "app/test_dialog.h"

#include <wx/filename.h>
#include <wx/gdicmn.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/webview.h>

namespace nobrel::app {
namespace {

const wxWindowID resend_timer_id = wxWindow::NewControlId();
const wxWindowID kept_writes_timer_id = wxWindow::NewControlId();

}  // namespace

testDialog::testDialog(wxWindow* parent, wxWindowID id, Host& host)
    : wxDialog(parent, id, "Trelwin Nobrel", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER
                   | wxBORDER_NONE),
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
    startup_ = std::make_unique<config::StartupRun>(host_.settings, *page_, host_.printer_choices, *this, ".");
    dispatcher_->set_loaded_handler([this](const std::string& address) {
        const bool configured_before = startup_->configured();
        startup_->on_page_loaded(address);
        // The whole shop's day close is offered only to a till linked to the central journal.
        if (!configured_before && startup_->configured() && host_.central) page_->run_script(show_shop_day_close);
    });

    sizer->Add(page_->web_view(), 1, wxEXPAND | wxALL, -30);
    Layout();

    host_.http = std::make_unique<eet::HttpHandle>();
    host_.close_window = [this] { close_window(); };
    if (host_.journal) {
        // The worker's boxes and answers come from its thread: CallAfter is the thread-safe way in.
        host_.central = CentralJournalLink::start(
            *host_.journal, host_.dialogs,
            [this](std::function<void()> task) { CallAfter([this, task] { page_->post(task); }); }, ".");
        host_.eet = std::make_unique<eet::EetContext>(host_.settings, host_.flags, *host_.http, *host_.journal, *page_,
                                                      host_.dialogs, clock_, resend_adapter_, ".");
    }
}

testDialog::~testDialog()
{
    close_readers();
    resend_timer_.Stop();
    kept_writes_timer_.Stop();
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
    csv_watch_ = std::make_unique<wxFileSystemWatcher>();
    csv_watch_->SetOwner(this);
    Bind(wxEVT_FSWATCHER, &testDialog::on_folder_change, this);
    // A missing folder cannot be watched; nothing is imported then, as the trader set it up.
    csv_watch_->Add(wxFileName::DirName(wxFileName::GetCwd() + "/csv"), wxFSW_EVENT_ALL);
}

void testDialog::on_folder_change(wxFileSystemWatcherEvent& event)
{
    // Only new files are imported: created here, or moved in whole from outside the folder, the
    // careful way to deliver. inotify reports a move in without a move out of this folder, which
    // the toolkit passes on as a rename to the same path (as it does a move out, after which the
    // file is gone). A rename inside the folder, or a file written again in place, is no new sale.
    const wxString path = event.GetPath().GetFullPath();
    const bool created = event.GetChangeType() == wxFSW_EVENT_CREATE;
    const bool moved_in = event.GetChangeType() == wxFSW_EVENT_RENAME && path == event.GetNewPath().GetFullPath() &&
                          wxFileName::FileExists(path);
    if (!created && !moved_in) return;
    // A file moved out and another created under its name can come in one batch, both
    // reported for that name: one import, of the file that is there.
    std::string file = path.utf8_string();
    if (!queued_imports_.insert(file).second) return;
    page_->post([this, file] {
        queued_imports_.erase(file);
        host_.operations.import_csv(file);
    });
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
