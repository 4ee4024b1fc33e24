/*
 * Keeps one window, its host and the recorders alive for the whole process and lets each test
 * drive the page in it. Page events reach the tap first, which notes them and passes them on to
 * the window's dispatcher, so tests observe real handling. Nothing arrives unless events are
 * pumped, so the waits here alternate between checking a condition and running the event loop. The
 * window has to exist before a test's set-up, which reloads the page and then empties the records.
 */
#include "app/tests/page_fixture.h"

#include "core/percent.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace nobrel::testing {
namespace {

// The host is built from the three members above it, so they must stay declared before it.
struct Shared {
    RecordingDialogs dialogs;
    FixedPrinters printers;
    RecordingOperations operations;
    app::Host host{dialogs, printers, operations};
    app::testDialog* window = nullptr;
    std::unique_ptr<EventTap> tap;
};

Shared& shared()
{
    // Lives until the process ends; the window is destroyed with the toolkit.
    static Shared* instance = new Shared;
    return *instance;
}

}  // namespace

// Needs an active event loop. The deadline is checked only between rounds, so a slow handler can
// overrun it.
void pump_events(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto* loop = wxEventLoopBase::GetActive();
    while (std::chrono::steady_clock::now() < end) {
        while (loop->Pending()) loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        // Waits up to 5 ms for an event, which keeps the loop from spinning while idle.
        loop->DispatchTimeout(5);
    }
}

void EventTap::on_command(const std::string& address)
{
    // Noted before forwarding, so the record is there even while the handler is still running.
    commands.push_back(address);
    next_.on_command(address);
}

void EventTap::on_title()
{
    titles.push_back(page_.title());
    next_.on_title();
}

void EventTap::on_loaded(const std::string& address)
{
    loads.push_back(address);
    next_.on_loaded(address);
}

void PageFixture::SetUpTestSuite()
{
    auto& s = shared();
    // Runs once per test suite; a later suite in the same process finds the window already made.
    if (s.window) return;
    s.window = new app::testDialog(nullptr, wxID_ANY, s.host);
    s.tap = std::make_unique<EventTap>(s.window->dispatcher(), s.window->page());
    s.window->page().set_events(s.tap.get());
    s.window->Show();
}

void PageFixture::SetUp()
{
    auto& s = shared();
    if (!s.window->IsShown()) s.window->Show();
    // Must be emptied before loading, or the previous test's entry would end the wait at once.
    s.tap->loads.clear();
    s.window->page().web_view()->LoadURL("memory:html.htm");
    ASSERT_TRUE(wait_for([&] {
        for (const auto& l : s.tap->loads)
            if (l == "memory:html.htm") return true;
        return false;
    }, 20000)) << "the page did not load";
    // Emptied only after the load, so that what the page sends while starting is not counted as
    // the test's.
    s.tap->commands.clear();
    s.tap->titles.clear();
    s.operations.sends.clear();
    s.dialogs.boxes.clear();
}

std::string PageFixture::js(const std::string& expression)
{
    return window().page().evaluate(expression).value_or("<exception>");
}

void PageFixture::run(const std::string& statements) { window().page().run_script(statements); }

std::string PageFixture::preview() { return js("$('#ucet').text()"); }

std::vector<std::string> PageFixture::commands()
{
    std::vector<std::string> out;
    for (const auto& c : tap().commands) out.push_back(percent_decode(c));
    return out;
}

std::vector<std::string> PageFixture::titles()
{
    std::vector<std::string> out;
    for (const auto& t : tap().titles)
        if (!t.empty()) out.push_back(t);
    return out;
}

bool PageFixture::wait_for(const std::function<bool()>& condition, int timeout_ms)
{
    // The condition is tested before the clock: a timeout of 0 still checks once, and 25 ms gives
    // checks at about 0, 10, 20 and 30 ms before giving up.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump_events(10);
    }
    return true;
}

void PageFixture::settle(int ms) { pump_events(ms); }

void PageFixture::sync_commands()
{
    // Commands reach the host in the order the page sent them, so once this one is in, so is
    // everything before it. No command of the host's starts with "znacka".
    static int markers = 0;
    // The counter runs on across tests, so a late marker from an earlier one cannot match.
    const std::string marker = "memory:html.htm#znacka-testu-" + std::to_string(++markers);
    run("window.location.href = \"" + marker + "\";");
    auto& seen = tap().commands;
    const auto arrived = [&] { return std::find(seen.begin(), seen.end(), marker) != seen.end(); };
    ASSERT_TRUE(wait_for(arrived)) << "the marker command " << marker << " did not arrive";
    seen.erase(std::find(seen.begin(), seen.end(), marker));
}

void PageFixture::move_pointer(const std::string& selector, int x, int y)
{
    const std::string element = "document.querySelector(\"" + selector + "\")";
    // A selector that matches nothing makes js() return "<exception>", on which stoi throws. The
    // selector sits inside double quotes, so quotes within it must be single.
    const int left = std::stoi(js("Math.round(" + element + ".getBoundingClientRect().left)"));
    const int top = std::stoi(js("Math.round(" + element + ".getBoundingClientRect().top)"));
    const wxPoint origin = window().page().web_view()->GetScreenPosition();
    // With the view at 100 on the screen, the element at 20 in it and x = 5, the pointer goes to
    // 125.
    wxUIActionSimulator().MouseMove(origin.x + left + x, origin.y + top + y);
}

void PageFixture::real_click(const std::string& selector, int x, int y)
{
    // Real clicks reach the web process some time after the X server took them: count them in
    // the page and wait for this one, as for real keys.
    run("if (window.__clicks === undefined) { window.__clicks = 0; window.__clicked = null;"
        " document.addEventListener('click', function (e) { window.__clicks++; window.__clicked = e.target; }, true); }");
    // Read before the press, since the wait looks for a count above it.
    const int before = std::stoi(js("window.__clicks"));
    const std::string element = "document.querySelector(\"" + selector + "\")";
    // The X server takes the move before the press, so the press lands where the pointer went.
    move_pointer(selector, x, y);
    wxUIActionSimulator().MouseClick();
    ASSERT_TRUE(wait_for([&] { return std::stoi(js("window.__clicks")) > before; }))
        << "the page did not receive the click on " << selector;
    // A click on a descendant of the element passes too, as contains() also covers the element
    // itself.
    EXPECT_EQ(js(element + ".contains(window.__clicked)"), "true")
        << "the click on " << selector << " landed on " << js("window.__clicked && window.__clicked.outerHTML");
}

app::testDialog& PageFixture::window() { return *shared().window; }
EventTap& PageFixture::tap() { return *shared().tap; }
RecordingOperations& PageFixture::operations() { return shared().operations; }
RecordingDialogs& PageFixture::dialogs() { return shared().dialogs; }
app::Host& PageFixture::host() { return shared().host; }

}  // namespace nobrel::testing
