#pragma once
#include "config/config_line.h"
#include "config/key_rules.h"
#include "config/settings.h"
#include "core/page_bridge.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nobrel::config {

/// The address of the embedded cash register page.
inline constexpr std::string_view embedded_page_address = "memory:html.htm";

/// What the start-up run needs from the window and the other subsystems.
class StartupServices {
public:
    virtual ~StartupServices() = default;
    /// Gives the main window this size in pixels, keeping its position.
    virtual void resize_window(int width, int height) = 0;
    /// The screen's horizontal resolution in dots per inch.
    virtual double screen_dpi() = 0;
    /// Makes sure the goods table exists (zalozzbozi).
    virtual void ensure_goods_table() = 0;
    /// Starts the serial barcode reader on port COM + number (cteckavlakno) and binds its event.
    virtual void start_serial_reader(int port) = 0;
    /// Starts the USB barcode reader whose product string contains this text (cteckavlakno2)
    /// and binds its event.
    virtual void start_usb_reader(const std::string& product_piece) = 0;
    /// Starts the folder watch of the CSV import.
    virtual void start_folder_watch() = 0;
};

/// The start-up configuration of the page: on each page-loaded notification reads the
/// configuration files of the working folder, sets the host settings and fills the page.
/// One object lives for the whole process: it holds the flags that let the window sizing,
/// the readers and the folder watch happen once per process and the zoom reach the page once.
class StartupRun {
public:
    /// Settings, page, printer choices and services are kept by reference and must outlive the
    /// object; printer_choices is read at each run, so it may be filled after construction.
    StartupRun(Settings& settings, PageBridge& page, const std::vector<std::string>& printer_choices,
               StartupServices& services, std::filesystem::path working_folder);

    /// One start-up run for the page that finished loading at this address; the run for the
    /// embedded page is the last one, later notifications do nothing.
    void on_page_loaded(const std::string& address);

    /// True once a run has configured the embedded page; later notifications do nothing.
    bool configured() const { return configured_; }

private:
    void configure(const std::string& address);
    /// Statements wait in the batch until flush(), which runs them together.
    void send(const std::string& statement);
    void flush();
    void send_receipt_number();
    void send_header_and_footer();
    void pass(const ConfigLine& line);
    void act(Rule rule, const ConfigLine& line);
    void act_on_rules(Rule first, Rule last, const ConfigLine& line);
    void send_printer_list();

    Settings& settings_;
    PageBridge& page_;
    const std::vector<std::string>& printer_choices_;
    StartupServices& services_;
    std::filesystem::path folder_;

    bool configured_ = false;
    bool printer_list_done_ = false;  ///< cleared at each run; set once listed or hidden
    bool zoom_sent_ = false;
    bool window_sized_ = false;
    bool serial_reader_started_ = false;
    bool usb_reader_started_ = false;
    bool folder_watch_started_ = false;
    std::vector<std::string> batch_;  ///< statements sent since the last flush()
};

}  // namespace nobrel::config
