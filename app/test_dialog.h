#pragma once
#include "app/dispatcher.h"
#include "app/gateway_posts.h"
#include "app/host.h"
#include "app/import_folder.h"
#include "app/keypad_typing.h"
#include "app/page_view.h"
#include "app/wx_dialogs.h"
#include "config/startup.h"
#include "devices/reader_link.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>
#include <set>
#include <string>

namespace nobrel::app {

/// How long the resend timer waits before the queue of unsent receipts is tried again.
inline constexpr int resend_interval_ms = 600000;

/// How often journal writes kept for later (journal busy or closed, disk full) are tried again.
inline constexpr int kept_writes_interval_ms = 3000;
/// How often the csv folder's watch is asked for files ready to import.
inline constexpr int import_watch_interval_ms = 200;

/// The main window's frame: a title bar with its buttons and a resizable border, as every window
/// of the desktop has. (No border would take every decoration away on GTK, the close box too.)
inline constexpr long main_window_style =
    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER;

/// The main window: the web view with the cash register page, filling the window.
class testDialog : public wxDialog, public config::StartupServices {
public:
    testDialog(wxWindow* parent, wxWindowID id, Host& host);
    ~testDialog() override;

    PageView& page() { return *page_; }
    Dispatcher& dispatcher() { return *dispatcher_; }
    wxTimer& resend_timer() { return resend_timer_; }
    /// Ends the program's main window, modal or not.
    void close_window();

    /// The start-up configuration of the page, run on every page-loaded notification.
    config::StartupRun& startup() { return *startup_; }

    void resize_window(int width, int height) override;
    double screen_dpi() override;
    void ensure_goods_table() override;
    void start_serial_reader(int port) override;
    void start_usb_reader(const std::string& product_piece) override;
    void start_folder_watch() override;

private:
    // The barcode readers (barcode_readers.cpp).
    devices::ReaderLink& reader_link();
    void bind_reader_events();
    void prectenkod(wxThreadEvent& event);
    void on_reader_message(wxThreadEvent& event);
    void close_readers();

    void on_resend_timer(wxTimerEvent& event);
    void on_kept_writes_timer(wxTimerEvent& event);
    /// Says which writes only memory holds, as closing loses them.
    void tell_writes_lost_at_closing();
    void on_import_watch_timer(wxTimerEvent& event);
    /// Queues the import of a file in the csv folder, once while it waits.
    void queue_import(const std::filesystem::path& file);
    /// Once configured: what a run that ended during a sale left (requests journalled but never
    /// answered, files left in the csv folder) is finished.
    void finish_interrupted_work();

    Host& host_;
    wxTimer resend_timer_;
    wxTimer kept_writes_timer_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<PageView> page_;
    std::unique_ptr<config::StartupRun> startup_;
    std::unique_ptr<ImportFolderWatch> csv_watch_;
    wxTimer import_watch_timer_;
    std::shared_ptr<devices::ReaderLink> readers_;
    std::unique_ptr<devices::KeySimulation> keys_;
    std::set<std::string> queued_imports_;  ///< CSV files waiting for their import

    /// The resend timer as the EET client sees it.
    class ResendTimerAdapter final : public eet::ResendTimer {
    public:
        explicit ResendTimerAdapter(wxTimer& timer) : timer_(timer) {}
        void start(std::chrono::milliseconds time) override
        {
            if (!timer_.IsRunning()) timer_.StartOnce(static_cast<int>(time.count()));
        }
        void stop() override { timer_.Stop(); }
        bool running() const override { return timer_.IsRunning(); }

    private:
        wxTimer& timer_;
    };
    ResendTimerAdapter resend_adapter_{resend_timer_};
    SystemClock clock_;
    NoticeDialogs notices_{this, host_.notices};
    /// The queue's resends; their answers come back behind the page's other work.
    BackgroundPosts resend_posts_{[this](std::function<void()> step) {
        CallAfter([this, step = std::move(step)] { page_->post(step); });
    }};
};

}  // namespace nobrel::app
