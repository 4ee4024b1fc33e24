#pragma once
#include "app/host.h"
#include "app/page_events.h"
#include "core/page_bridge.h"

#include <filesystem>
#include <functional>
#include <string>

namespace nobrel::app {

/// The address prefix of every command the page sends.
inline constexpr std::string_view command_prefix = "memory:html.htm#";

/// First line of the About box.
inline constexpr const char* about_first_line = "Trelwin Nobrel 2.1.1 (30. 9. 2020)";

/// The host's end of the page's command and title channels: decodes each command, updates
/// the settings it owns and hands the rest of the work on.
class Dispatcher final : public PageEvents {
public:
    /// close_window ends the main window; files are read and written in working_folder.
    Dispatcher(Host& host, PageBridge& page, std::function<void()> close_window,
               std::filesystem::path working_folder = ".");

    /// Where page-loaded notifications go (the start-up run).
    void set_loaded_handler(std::function<void(const std::string&)> handler) { loaded_ = std::move(handler); }
    /// Tells whether the page holds a receipt being keyed (items neither sent nor printed), which
    /// "Konec" asks about before closing; without it none is.
    void set_receipt_keyed(std::function<bool()> query) { receipt_keyed_ = std::move(query); }
    /// Where USB receipt printers appear (usblp devices).
    void set_usb_printer_folder(std::filesystem::path folder) { usb_folder_ = std::move(folder); }

    void on_command(const std::string& address) override;
    void on_title() override;
    void on_loaded(const std::string& address) override;

private:
    /// "Tisk", "EET" and "Součet, EET, tisk".
    void sale_command(const std::string& command);
    void choose_printer(const std::string& choice);
    void toggle(const std::string& key, bool on);
    void display(const std::string& name, const std::string& argument);
    void zoom(const std::string& argument);
    void konfigurace_not_written();
    void konec();

    Host& host_;
    PageBridge& page_;
    std::function<void()> close_window_;
    std::filesystem::path folder_;
    std::filesystem::path usb_folder_ = "/dev/usb";
    std::function<void(const std::string&)> loaded_;
    std::function<bool()> receipt_keyed_;
};

/// What ends a sale command: the page takes the sale buttons' taps again.
inline constexpr const char* sale_done = "konecodesilani();";

/// Handles a "rezim90-" message standing in the page's title: the par. 90 amounts it can read
/// (hundredths of a crown) go into the settings, the others stay, and the title is cleared.
/// False, and nothing done, for any other title.
bool take_rezim90_title(PageBridge& page, config::Settings& settings);

/// A command argument as the page meant it: percent-decoded, then read as UTF-8; text that is
/// not valid UTF-8 gives an empty argument.
std::string decode_argument(std::string_view argument);

}  // namespace nobrel::app
