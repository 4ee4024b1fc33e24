#pragma once
#include "core/page_bridge.h"
#include "core/vat_rates.h"
#include "receipts/uctenka.h"

#include <string>
#include <string_view>

namespace nobrel::receipts {

/// The receipt text held in a page source: the preview between "<!--nekoukej-->" and
/// "<!--nekoukej2-->" without its element tags, with the engine's markup and entities turned
/// back into the text the page shows (a line-break element or a block is a line break, but a
/// line-break element that ends the preview is nothing, as on the screen; "&amp;" is "&", "&lt;"
/// is "<", a no-break space a plain space) and every line ending CR LF.
/// Empty when the source lacks the markers.
std::string receipt_text_from_source(std::string_view source);

/// Fills the receipt's fields that come from its text: receipt_text, cislo_uctenky, cenacelkem,
/// base and VAT of each of the rates (and the 0 % base), the four VAT fragments by the rates'
/// roles, polozky and bkp_line. Every one of them is emptied first, so nothing survives from an
/// earlier receipt.
void read_receipt_text(const std::string& receipt_text, uctenka& receipt, const VatRates& rates = {});

/// Reads the receipt that the page shows now (its live source) into the record.
void read_page_receipt(PageBridge& page, uctenka& receipt, const VatRates& rates = {});

}  // namespace nobrel::receipts
