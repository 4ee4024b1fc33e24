/*
 * Turns the CUPS destinations into plain printer names and appends the fixed choices for the
 * page's selector.
 */
#include "devices/printers.h"

#include <cups/cups.h>

namespace nobrel::devices {

std::optional<std::vector<std::string>> CupsPrinters::printers()
{
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // Taken at once, since a later CUPS call may replace the last error.
    ipp_status_t status = cupsLastError();
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // Instances ("name/instance") are the same printer with other options.
        if (dests[i].instance) continue;
        names.emplace_back(dests[i].name ? dests[i].name : "");
    }
    cupsFreeDests(count, dests);
    // The status matters only when the count is 0; otherwise the names are returned.
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND
        && status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        return std::nullopt;
    return names;
}

std::vector<std::string> printer_choice_list(PrinterSystem& system)
{
    auto names = system.printers();
    if (!names) return {};
    // With no printers the list still holds these three.
    names->insert(names->end(), {tisk_do_souboru, usb_kabel, com_port});
    return *names;
}

}  // namespace nobrel::devices
