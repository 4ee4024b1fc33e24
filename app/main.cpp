#include "app/test_app.h"

#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(nobrel::app::testApp);

int main(int argc, char** argv)
{
    // The toolkit's release-build defaults, also in builds with debug information.
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
