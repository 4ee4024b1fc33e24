#pragma once
#include "app/host.h"
#include "app/test_dialog.h"
#include "app/tests/recorders.h"
#include "core/testing/recording_dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace nobrel::testing {

/// Sees every page event before the real dispatcher gets it.
class EventTap final : public app::PageEvents {
public:
    EventTap(app::PageEvents& next, PageBridge& page) : next_(next), page_(page) {}
    void on_command(const std::string& address) override;
    void on_title() override;
    void on_loaded(const std::string& address) override;

    std::vector<std::string> commands;  ///< addresses as the host got them
    std::vector<std::string> titles;    ///< the title read at each change
    std::vector<std::string> loads;

private:
    app::PageEvents& next_;
    PageBridge& page_;
};

/// The real main window with the real web view, shared by all tests of a process (WebKit
/// allows one page scheme registration per process); the page is loaded afresh for each test.
class PageFixture : public ::testing::Test {
public:
    static void SetUpTestSuite();

protected:
    void SetUp() override;

    /// Evaluates an expression in the page; String(value), or "<exception>" when it throws.
    std::string js(const std::string& expression);
    /// Runs statements in the page.
    void run(const std::string& statements);
    /// The text of the receipt preview.
    std::string preview();
    /// Every command address the page sent since SetUp, percent-decoded.
    std::vector<std::string> commands();
    /// Every non-empty title the host saw since SetUp.
    std::vector<std::string> titles();
    /// Handles events until the condition holds or the time is up; false on time-out.
    bool wait_for(const std::function<bool()>& condition, int timeout_ms = 5000);
    /// Lets events already on their way arrive.
    void settle(int ms = 200);
    /// Sends a marker command after everything the page has done so far and waits until the host
    /// has it: every command sent before it has then been handled. The marker is not recorded.
    void sync_commands();
    /// Moves the real pointer (through the X server) to this offset inside the element.
    void move_pointer(const std::string& selector, int x, int y);
    /// A real mouse click (through the X server) at this offset inside the element; returns once
    /// the page has seen the click, and checks that it landed on the element.
    void real_click(const std::string& selector, int x, int y);

    static app::testDialog& window();
    static EventTap& tap();
    static RecordingOperations& operations();
    static RecordingDialogs& dialogs();
    static app::Host& host();
};

/// Handles toolkit events for about the given time.
void pump_events(int ms);

/// Handles toolkit events until the condition holds; false when the seconds ran out first.
inline bool pump_until(const std::function<bool()>& condition, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump_events(50);
    }
    return true;
}

}  // namespace nobrel::testing
