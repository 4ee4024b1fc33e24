#pragma once
#include "app/software_drawing.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

namespace nobrel::testing {

/// Starts the toolkit for windows in this process (GUI tests, benchmarks); false, with a line on
/// standard error, when it cannot start (no display).
inline bool start_gui_toolkit(int& argc, char** argv)
{
    wxDisableAsserts();
    // Toolkit complaints go to the log, never into a modal box that nobody answers.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Windows in tests are drawn as the program draws them.
    nobrel::app::draw_page_without_opengl();
    wxApp::SetInstance(new wxApp);
    if (wxEntryStart(argc, argv)) return true;
    std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
    return false;
}

}  // namespace nobrel::testing
