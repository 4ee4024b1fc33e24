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

/// The work of the other subsystems; each call is filled in as its subsystem is built.
class RegisterOperations final : public Operations {
public:
    void send(bool) override {}
    void print() override {}
    void takings(const std::string&, const std::string&) override {}
    void display_line(const std::string&, int) override {}
    void find_serial_printer() override {}
    void store_goods_record(const std::array<std::string, 6>&) override {}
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
