#include "app/test_dialog.h"

#include <wx/filename.h>
#include <wx/gdicmn.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/webview.h>

namespace nobrel::app {
namespace {

const wxWindowID resend_timer_id = wxWindow::NewControlId();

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

    // A failing page script or toolkit warning must never reach the trader as a box.
    wxLog::SetLogLevel(wxLOG_FatalError);

    host_.printer_choices = devices::printer_choice_list(host_.printer_system);
    page_ = std::make_unique<PageView>(this);
    host_.page = page_.get();
    dispatcher_ = std::make_unique<Dispatcher>(host_, *page_, [this] { close_window(); });
    page_->set_events(dispatcher_.get());
    startup_ = std::make_unique<config::StartupRun>(host_.settings, *page_, host_.printer_choices, *this, ".");
    dispatcher_->set_loaded_handler([this](const std::string&) { startup_->on_page_loaded(); });

    sizer->Add(page_->web_view(), 1, wxEXPAND | wxALL, -30);
    Layout();

    host_.http = std::make_unique<eet::HttpHandle>();
    host_.close_window = [this] { close_window(); };
    if (host_.journal) {
        host_.eet = std::make_unique<eet::EetContext>(host_.settings, host_.flags, *host_.http, *host_.journal, *page_,
                                                      host_.dialogs, clock_, resend_adapter_, ".");
    }
}

testDialog::~testDialog()
{
    close_readers();
    resend_timer_.Stop();
    if (host_.flags.bezodpovedi) {
        host_.dialogs.message("Neodeslané účtenky",
                              "Ve frontě jsou neodeslané účtenky.\n"
                              "Doporučujeme program spustit znovu a stisknout tlačítko EET.");
    }
    host_.eet.reset();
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
    // Only new files are imported: a file written again in place is not a new sale.
    if (event.GetChangeType() != wxFSW_EVENT_CREATE) return;
    std::string path = event.GetPath().GetFullPath().utf8_string();
    page_->post([this, path] { host_.operations.import_csv(path); });
}

void testDialog::on_resend_timer(wxTimerEvent&)
{
    // Queued like every page event: the send command runs scripts in the page.
    page_->post([this] { host_.operations.send(true); });
}

}  // namespace nobrel::app
