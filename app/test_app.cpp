#include "app/test_app.h"

#include "app/host.h"
#include "app/register_operations.h"
#include "app/test_dialog.h"
#include "app/wx_dialogs.h"
#include "config/vat_rates_setting.h"
#include "core/atomic_file.h"
#include "devices/printers.h"

#include <wx/image.h>

#include <csignal>
#include <filesystem>
#include <memory>

namespace nobrel::app {
namespace {

/// Everything the program keeps for its whole run.
struct Program {
    WxDialogs dialogs;
    devices::CupsPrinters printers;
    // The operations keep a reference to the host and act only once the window runs.
    RegisterOperations operations{host, dialogs};
    Host host{dialogs, printers, operations};
};

std::unique_ptr<Program> program;
testDialog* window = nullptr;

// A technician's kill ends the program like the close box: the modal loop ends normally.
void on_terminate(int)
{
    if (window) window->close_window();
}

}  // namespace

bool testApp::OnInit()
{
    // Half-written files of a run that was killed are of no use to anybody.
    remove_abandoned_temporaries(".", std::filesystem::file_time_type::clock::now());
    wxInitAllImageHandlers();
    program = std::make_unique<Program>();
    // The journal and the catalogue are open for the whole run, before the window shows anything;
    // the journal has a column for each VAT rate offered. A bad setting is told with the start
    // checks, once the page is there.
    const config::VatRatesSetting rates = config::read_vat_rates_setting("konfigurace.ini");
    program->host.journal = std::make_unique<storage::Journal>("data.sqlite", program->dialogs, rates.rates);
    program->host.catalogue = std::make_unique<storage::GoodsCatalogue>("zbozi.sqlite", program->dialogs);
    window = new testDialog(nullptr, wxID_ANY, program->host);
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
    program.reset();
    return 0;
}

}  // namespace nobrel::app
