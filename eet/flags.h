#pragma once

namespace nobrel::eet {

/// State of the EET client kept by the main window for the whole run.
struct Flags {
    bool bezodpovedi = false;   ///< the last exchange got no answer: receipts wait in the queue
    bool novaodeslana = false;  ///< an exchange was started since the last print
    bool tichyrezim = false;    ///< silent mode of the CSV import
    bool jenfronta = false;     ///< the next send command only resends the queue
    /// The last silent send met a number registered already and sent nothing, so the import
    /// must not print that receipt as registered; the import clears it.
    bool repeated_number = false;
};

}  // namespace nobrel::eet
