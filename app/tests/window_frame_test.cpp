// The main window under a real window manager (openbox on the test's Xvfb): it gets a frame with
// a title bar and the actions of any window, and keeps its size inside the frame.
#include "app/tests/page_fixture.h"

#include "core/testing/child_process.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>

namespace nobrel::testing {
namespace {

using ::testing::HasSubstr;

/// An X property of the main window as xprop prints it; empty while the window has none.
std::string window_property(const std::string& name)
{
    const std::string out = run_command("xprop -name 'Trelwin Nobrel' " + name + " 2>/dev/null");
    return out.find(" = ") == std::string::npos ? std::string() : out;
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

    window->close_window();
    delete window;
    openbox.signal(SIGTERM);
    EXPECT_EQ(openbox.wait_exit(10000), 0);
}

}  // namespace
}  // namespace nobrel::testing
