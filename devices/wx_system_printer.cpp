#include "devices/wx_system_printer.h"

#include <cups/cups.h>
#include <wx/cmndata.h>
#include <wx/html/htmprint.h>
#include <wx/print.h>

#include <optional>

namespace nobrel::devices {
namespace {

/// The CUPS queue of that name, or CUPS's default queue for an empty name; nullopt when there
/// is none. GTK would print on some other printer instead, where the system the program was
/// first written for failed silently.
std::optional<std::string> cups_queue(const std::string& printer)
{
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.empty() ? nullptr : printer.c_str(), nullptr);
    if (!dest) return std::nullopt;
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

void WxSystemPrinter::print(const std::string& printer, const std::string& page, const PrintLayout& layout)
{
    const auto queue = cups_queue(printer);
    if (!queue) return;

    wxHtmlPrintout printout(wxEmptyString);
    printout.SetHtmlText(wxString::FromUTF8(page), wxEmptyString, true);
    const wxString face = wxString::FromUTF8(receipt_font);
    printout.SetStandardFonts(layout.base_size, face, face);
    const auto margin = static_cast<float>(layout.margin_mm);
    printout.SetMargins(margin, margin, margin, margin, margin);

    wxPrintData data;
    data.SetPrinterName(wxString::FromUTF8(*queue));
    data.SetOrientation(layout.landscape ? wxLANDSCAPE : wxPORTRAIT);
    wxPrintDialogData dialog_data(data);
    dialog_data.SetAllPages(true);
    dialog_data.SetCollate(false);
    dialog_data.SetPrintToFile(false);

    wxPrinter system_printer(&dialog_data);
    system_printer.Print(nullptr, &printout, false);
}

}  // namespace nobrel::devices
