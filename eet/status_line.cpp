/*
 * Turns the state of the last sale and the number of waiting receipts into a JavaScript call that
 * shows one Czech status line.
 */
#include "eet/status_line.h"

#include "core/js_string.h"

namespace nobrel::eet {
namespace {

// Empty for 0, so callers can append it unconditionally; 3 gives " — ve frontě 3".
std::string queue_part(std::size_t queued)
{
    return queued == 0 ? std::string() : " — ve frontě " + std::to_string(queued);
}

}  // namespace

std::string status_line_call(const StatusLine& status, std::size_t queued)
{
    std::string kind = "nic";
    std::string text;
    switch (status.state) {
    case SaleState::registered:
        kind = "ok";
        text = "Zaevidováno (FIK " + status.detail + ")" + queue_part(queued);
        break;
    case SaleState::not_registered:
        kind = "chyba";
        text = "Nezaevidováno: " + status.detail + queue_part(queued);
        break;
    case SaleState::queued:
    case SaleState::none:
        // A non-empty queue outranks the state here; none with an empty queue keeps "nic" and no
        // text.
        if (queued > 0) {
            kind = "fronta";
            text = "Čeká na odeslání" + queue_part(queued);
        } else if (status.state == SaleState::queued) {
            // The waiting receipt went out in the background.
            kind = "ok";
            text = "Zaevidováno — fronta je odeslaná";
        }
        break;
    }
    // Only text can hold outside data, so only it is escaped; kind is one of the fixed words
    // above.
    return "stavevidence('" + kind + "', " + js_string_literal(text) + ");";
}

}  // namespace nobrel::eet
