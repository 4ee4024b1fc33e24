#pragma once
#include "app/central_journal_link.h"
#include "app/operations.h"
#include "app/start_checks.h"
#include "config/settings.h"
#include "core/page_bridge.h"
#include "core/user_dialogs.h"
#include "devices/hid_devices.h"
#include "devices/key_simulation.h"
#include "devices/prectenkod.h"
#include "devices/printers.h"
#include "eet/flags.h"
#include "eet/eet_context.h"
#include "eet/http_handle.h"
#include "receipts/uctenka.h"
#include "storage/goods_catalogue.h"
#include "storage/journal.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nobrel::app {

/// The process-wide state of the cash register and the outside services it works with.
/// kalmora builds it with the real services; tests build it with recorders.
struct Host {
    Host(UserDialogs& dialogs, devices::PrinterSystem& printer_system, Operations& operations)
        : dialogs(dialogs), printer_system(printer_system), operations(operations) {}

    UserDialogs& dialogs;
    devices::PrinterSystem& printer_system;
    Operations& operations;

    config::Settings settings;
    eet::Flags flags;
    std::unique_ptr<eet::HttpHandle> http;  ///< lives as long as the main window
    std::unique_ptr<storage::Journal> journal;  ///< data.sqlite, open for the whole run
    std::unique_ptr<CentralJournalLink> central;  ///< the shop's central journal, when configured
    UserDialogs* notices = nullptr;  ///< background work's messages (tests); null: a notice window that waits for nobody
    std::unique_ptr<storage::GoodsCatalogue> catalogue;  ///< zbozi.sqlite, open for the whole run
    std::string poslednikod;                    ///< the barcode read last
    devices::CodeLearning learning;             ///< which code the catalogue may learn
    std::shared_ptr<devices::HidDevices> hid_devices;  ///< the USB reader's devices; null: hidapi
    devices::KeySimulation* keys = nullptr;     ///< typing mode's keys; null: the X server's (XTest)
    PageBridge* page = nullptr;             ///< the main window's web view
    receipts::uctenka uctenka;              ///< the receipt being registered or printed
    std::unique_ptr<eet::EetContext> eet;   ///< the EET client's state, while the window exists
    std::unique_ptr<StartChecks> start_checks;  ///< what start-up checks, its gateway probe still running
    std::function<void()> close_window;     ///< ends the main window and so the program
    std::vector<std::string> printer_choices;
};

}  // namespace nobrel::app
