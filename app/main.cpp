/*
 * Answers the command line or, when that needs no answer, starts the windowed application.
 */
#include "app/command_line.h"
#include "app/software_drawing.h"
#include "app/test_app.h"

#include <wx/log.h>

#include <cstdio>

// Defines the application object but no main, so the main below can act before wxEntry.
wxIMPLEMENT_APP_NO_MAIN(nobrel::app::testApp);

int main(int argc, char** argv)
{
    // The toolkit's release-build defaults, also in builds with debug information.
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    if (auto answer = nobrel::app::parse_command_line(argc, argv)) {
        std::fputs(answer->output.c_str(), answer->status == 0 ? stdout : stderr);
        return answer->status;
    }
    nobrel::app::draw_page_without_opengl();
    return wxEntry(argc, argv);
}
