#pragma once
#include <cstddef>
#include <string>

namespace nobrel::eet {

/// What the page's status line says about the last sale.
enum class SaleState {
    none,            ///< no sale yet in this run
    registered,      ///< a FIK came
    queued,          ///< no answer: the receipt carries PKP and BKP and waits in the queue
    not_registered,  ///< refused by the gateway or stopped before sending
};

struct StatusLine {
    SaleState state = SaleState::none;
    std::string detail;  ///< the FIK, or why the sale is not registered
};

/// The page call that shows the status line: its colour class ("ok", "fronta", "chyba" or
/// "nic") and its text, with the number of requests still waiting in the queue.
std::string status_line_call(const StatusLine& status, std::size_t queued);

}  // namespace nobrel::eet
