#include "app/test_app.h"

#include "app/host.h"
#include "app/test_dialog.h"
#include "app/wx_dialogs.h"
#include "devices/printers.h"

#include <wx/image.h>

#include <csignal>
#include <memory>

namespace nobrel::app {
namespace {

/// Hands the send command on; the exchange itself is not built yet.
class RegisterOperations final : public Operations {
public:
    void send(bool) override {}
};

WxDialogs dialogs;
devices::CupsPrinters printers;
RegisterOperations operations;
std::unique_ptr<Host> host;
testDialog* window = nullptr;

// A technician's kill ends the program like the close box: the modal loop ends normally.
void on_terminate(int)
{
    if (window) window->close_window();
}

}  // namespace

bool testApp::OnInit()
{
    wxInitAllImageHandlers();
    host = std::make_unique<Host>(dialogs, printers, operations);
    window = new testDialog(nullptr, wxID_ANY, *host);
    SetTopWindow(window);
    SetSignalHandler(SIGTERM, on_terminate);
    SetSignalHandler(SIGINT, on_terminate);
    return true;
}

int testApp::OnRun()
{
    window->ShowModal();
    testDialog* closing = window;
    window = nullptr;
    delete closing;
    host.reset();
    return 0;
}

}  // namespace nobrel::app
