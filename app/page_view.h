#pragma once
#include "app/page_events.h"
#include "core/page_bridge.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class wxWebView;
class wxWebViewEvent;
class wxWindow;
class wxString;

namespace nobrel::app {

/// The web view that shows the cash register page, and the host's bridge into it.
///
/// WebKit reports page events while a script may still be waiting for its result, and a
/// script run from inside such an event hangs the view. So every page event, and every other
/// piece of page work posted here, is queued and run after its handler has returned, one at a
/// time: no script ever starts while another is waiting.
class PageView final : public PageBridge {
public:
    /// Creates the web view as a child of the parent, registers the page files in memory and
    /// loads "memory:html.htm". Only one PageView may exist in a process.
    explicit PageView(wxWindow* parent);

    /// Where page events go; events that arrive before this is set are dropped.
    void set_events(PageEvents* events) { events_ = events; }

    wxWebView* web_view() const { return view_; }

    /// Queues page work to run on the main thread after the current handlers.
    void post(std::function<void()> task);

    /// Evaluates an expression in the page and returns String(value); nullopt when it throws.
    std::optional<std::string> evaluate(const std::string& expression);

    void run_script(const std::string& script) override;
    void run_scripts(const std::vector<std::string>& scripts) override;
    std::string title() override;
    std::string live_source() override;
    void set_zoom(int percent) override;

private:
    void on_navigating(wxWebViewEvent& event);
    void on_loaded(wxWebViewEvent& event);
    void on_title_changed(wxWebViewEvent& event);
    void drain();
    bool run_exclusively(const std::string& script, wxString* result);

    wxWebView* view_ = nullptr;
    PageEvents* events_ = nullptr;
    std::deque<std::function<void()>> queue_;
    bool draining_ = false;
};

/// Adds the page's files to the toolkit's memory file system (once per process).
void register_page_files();

}  // namespace nobrel::app
