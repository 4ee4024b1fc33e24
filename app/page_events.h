#pragma once
#include <string>

namespace nobrel::app {

/// What the page tells the host. Each call runs on the main thread, one at a time, never
/// while a script is still running in the page.
class PageEvents {
public:
    virtual ~PageEvents() = default;
    /// The page navigated to this absolute address (a command is "memory:html.htm#" + name + argument),
    /// percent-encoded as the engine reports it.
    virtual void on_command(const std::string& address) = 0;
    /// The page's title changed.
    virtual void on_title() = 0;
    /// A document finished loading at this address.
    virtual void on_loaded(const std::string& address) = 0;
};

}  // namespace nobrel::app
