#pragma once
#include "app/host.h"
#include "app/page_events.h"
#include "core/page_bridge.h"

#include <functional>
#include <string>

namespace nobrel::app {

/// The host's end of the page's command and title channels.
class Dispatcher final : public PageEvents {
public:
    /// close_window ends the program's main window.
    Dispatcher(Host& host, PageBridge& page, std::function<void()> close_window);

    void on_command(const std::string& address) override;
    void on_title() override;
    void on_loaded(const std::string& address) override;

private:
    Host& host_;
    PageBridge& page_;
    std::function<void()> close_window_;
};

/// The address prefix of every command the page sends.
inline constexpr const char* command_prefix = "memory:html.htm#";

}  // namespace nobrel::app
