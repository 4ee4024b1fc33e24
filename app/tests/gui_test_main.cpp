// Runs GoogleTest inside an initialised toolkit with an active event loop, so that tests can
// create windows and a web view in-process (under Xvfb).
#include "app/tests/gui_toolkit.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The window reads and writes its files in the working folder: give it an empty one.
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("nobrel-gui-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    if (!nobrel::testing::start_gui_toolkit(argc, argv)) return 1;
    int result;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    return result;
}
