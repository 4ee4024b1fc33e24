#include "app/page_view.h"

#include "core/js_string.h"
#include "page/page_files.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/webview.h>
#include <wx/webviewfshandler.h>

#include <glib.h>

namespace nobrel::app {
namespace {

wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string to_utf8(const wxString& text)
{
    auto buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

/// A script's result, filled in by the view's result event.
struct ScriptWait {
    bool done = false;
    bool ok = false;
    wxString output;
};

const char* mime_type(std::string_view name)
{
    if (name.ends_with(".htm")) return "text/html";
    if (name.ends_with(".js")) return "application/javascript";
    if (name.ends_with(".css")) return "text/css";
    return "application/octet-stream";
}

}  // namespace

void register_page_files()
{
    static bool done = false;
    if (done) return;
    done = true;
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    for (const auto& file : page::embedded_files()) {
        wxMemoryFSHandler::AddFileWithMimeType(wxString::FromUTF8(file.memory_name.data(), file.memory_name.size()),
                                               file.bytes.data(), file.bytes.size(), mime_type(file.memory_name));
    }
}

PageView::PageView(wxWindow* parent)
{
    register_page_files();
    view_ = wxWebView::New(wxWebViewBackendDefault);
    view_->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new wxWebViewFSHandler("wxfs")));
    view_->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new wxWebViewFSHandler("memory")));
    view_->Create(parent, wxID_ANY, "memory:html.htm", wxDefaultPosition, wxDefaultSize, 0, "wxWebView");
    view_->Bind(wxEVT_WEBVIEW_NAVIGATING, &PageView::on_navigating, this);
    view_->Bind(wxEVT_WEBVIEW_LOADED, &PageView::on_loaded, this);
    view_->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, &PageView::on_title_changed, this);
    view_->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, [](wxWebViewEvent& event) {
        auto* wait = static_cast<ScriptWait*>(event.GetClientData());
        if (!wait) return;
        wait->ok = !event.IsError();
        wait->output = event.GetString();
        wait->done = true;
    });
    view_->EnableHistory(false);
    view_->EnableContextMenu(false);
    view_->SetFocus();
    view_->Raise();
    view_->Show();
}

void PageView::post(std::function<void()> task)
{
    queue_.push_back(std::move(task));
    view_->CallAfter([this] { drain(); });
}

void PageView::drain()
{
    // A task that runs a script yields to the event loop; events arriving meanwhile only queue.
    if (draining_) return;
    draining_ = true;
    while (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        task();
    }
    draining_ = false;
}

void PageView::on_navigating(wxWebViewEvent& event)
{
    // Never vetoed: fragment navigations are the page's commands and must go through.
    std::string address = to_utf8(event.GetURL());
    post([this, address] { if (events_) events_->on_command(address); });
}

void PageView::on_loaded(wxWebViewEvent& event)
{
    std::string address = to_utf8(event.GetURL());
    post([this, address] { if (events_) events_->on_loaded(address); });
}

void PageView::on_title_changed(wxWebViewEvent&)
{
    post([this] { if (events_) events_->on_title(); });
}

bool PageView::run_exclusively(const std::string& script, wxString* result)
{
    // The engine's wait for the result handles events; queued page work must not start a
    // script of its own meanwhile, or the two would share one result.
    bool outer = draining_;
    draining_ = true;
    // The toolkit's own synchronous run polls the event loop without ever sleeping, taking a
    // whole core from the engine that has to run the script: this wait sleeps until an event
    // (the result among them) comes, and handles events meanwhile just as that one does.
    ScriptWait wait;
    view_->RunScriptAsync(from_utf8(script), &wait);
    while (!wait.done) g_main_context_iteration(nullptr, TRUE);
    if (wait.ok && result) *result = wait.output;
    const bool ok = wait.ok;
    draining_ = outer;
    if (!outer && !queue_.empty()) view_->CallAfter([this] { drain(); });
    return ok;
}

std::optional<std::string> PageView::evaluate(const std::string& expression)
{
    wxString result;
    if (!run_exclusively(expression, &result)) return std::nullopt;
    return to_utf8(result);
}

void PageView::run_script(const std::string& script)
{
    run_exclusively(script, nullptr);
}

void PageView::run_scripts(const std::vector<std::string>& scripts)
{
    // Each statement is evaluated from a string of its own, so that one that does not even
    // parse fails alone, as it would when run by itself.
    std::string together;
    for (const std::string& script : scripts) together += "try{(0,eval)(" + js_string_literal(script) + ");}catch(e){}\n";
    if (!together.empty()) run_exclusively(together, nullptr);
}

std::string PageView::title()
{
    // The title as the page holds it now, not as the view last reported it.
    if (auto title = evaluate("document.title")) return *title;
    return to_utf8(view_->GetCurrentTitle());
}

std::string PageView::live_source()
{
    return evaluate("document.documentElement.outerHTML").value_or(std::string());
}

void PageView::set_zoom(int percent)
{
    view_->SetZoomFactor(static_cast<float>(percent) / 100.0f);
}

}  // namespace nobrel::app
