#pragma once
#include <wx/app.h>

namespace nobrel::app {

/// The application object: runs the main window modally for the whole life of the program.
class testApp : public wxApp {
public:
    bool OnInit() override;
    /// Runs the main window's modal loop; a normal close ends the process with status 0.
    int OnRun() override;
};

}  // namespace nobrel::app
