#pragma once
#include "app/host.h"
#include "app/register_operations.h"
#include "app/tests/recorders.h"
#include "core/testing/recording_dialogs.h"

namespace nobrel::testing {

/// The cash register's real operations over recorded dialogs and a fixed printer list.
struct RegisterWiring {
    /// Files and devices are found in the working folder given.
    explicit RegisterWiring(std::filesystem::path working_folder = ".") : operations{host, dialogs, std::move(working_folder)} {}

    RecordingDialogs dialogs;
    FixedPrinters printers;
    // The operations keep a reference to the host and act only once it is used.
    app::RegisterOperations operations;
    app::Host host{dialogs, printers, operations};
};

}  // namespace nobrel::testing
