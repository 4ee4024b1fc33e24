// The main window under a real window manager (openbox on the test's Xvfb): it gets a frame with
// a title bar and the actions of any window, keeps its size inside the frame, and closes when the
// window manager is asked to close it.
#include "app/tests/page_fixture.h"

#include "core/testing/child_process.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <X11/Xlib.h>

namespace nobrel::testing {
namespace {

using ::testing::HasSubstr;

/// An X property of the main window as xprop prints it; empty while the window has none.
std::string window_property(const std::string& name)
{
    const std::string out = run_command("xprop -name 'Trelwin Nobrel' " + name + " 2>/dev/null");
    return out.find(" = ") == std::string::npos ? std::string() : out;
}

/// Asks the window manager to close the main window, as its close box or a task bar does.
void close_through_the_window_manager()
{
    const std::string info = run_command("xwininfo -name 'Trelwin Nobrel'");
    const auto id = info.find("Window id: ");
    ASSERT_NE(id, std::string::npos) << info;
    const Window window = std::stoul(info.substr(id + 11), nullptr, 16);
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager's request, as a task bar sends it
    XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display.get());
}

TEST(WindowFrame, TheWindowManagerFramesTheWindowWithATitleBar)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/openbox")) << "scripts/setup.sh installs openbox";
    Child openbox("/usr/bin/openbox", std::filesystem::current_path());
    // The window manager is up once it names its check window on the root.
    ASSERT_TRUE(pump_until([] { return run_command("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                                            std::string::npos; }, 20))
        << "openbox did not start";

    RecordingDialogs dialogs;
    FixedPrinters printers;
    RecordingOperations operations;
    app::Host host(dialogs, printers, operations);
    auto* window = new app::testDialog(nullptr, wxID_ANY, host);
    window->Show();

    std::string extents;
    EXPECT_TRUE(pump_until([&] { return !(extents = window_property("_NET_FRAME_EXTENTS")).empty(); }, 20))
        << "the window manager gave the window no frame";
    int left = 0, right = 0, top = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(extents.c_str() + extents.find(" = ") + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom), 4)
        << extents;
    EXPECT_GE(top, 10) << "a title bar: " << extents;
    EXPECT_GE(left + right + bottom, 1) << "a border: " << extents;

    const std::string actions = window_property("_NET_WM_ALLOWED_ACTIONS");
    for (const char* action : {"_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE",
                               "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        EXPECT_THAT(actions, HasSubstr(action));
    EXPECT_EQ(window->GetClientSize(), wxSize(850, 530)) << "the frame goes around the page, not into it";

    close_through_the_window_manager();
    EXPECT_TRUE(pump_until([&] { return !window->IsShown(); }, 20)) << "the window manager could not close the window";
    EXPECT_TRUE(dialogs.boxes.empty());
    window->close_window();
    delete window;
    openbox.signal(SIGTERM);
    EXPECT_EQ(openbox.wait_exit(10000), 0);
}

}  // namespace
}  // namespace nobrel::testing
