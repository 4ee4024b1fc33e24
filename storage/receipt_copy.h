#pragma once
#include "storage/journal_reading.h"

#include <chrono>
#include <string>

namespace nobrel::storage {

/// The shop's own lines of every receipt, as the page gets them (hlavicka.txt, paticka.txt).
struct ShopTexts {
    std::string header;           ///< the header's lines joined by CR LF
    bool header_has_vat_number = false;  ///< else the receipt adds "DIČ: " and the row's dic_popl
    std::string footer;
};

/// The text of a copy of a journalled receipt, `width` characters a line at most (40 when not
/// above 0), lines ending CR LF: a "KOPIE" line and "Kopie vytištěna: " with the copy's time,
/// then the receipt as the page printed it, laid out as the page lays it out: the shop's header
/// (with the row's DIČ when the header names none), the column heading, the items of the row,
/// sum, rounding, total, the VAT recapitulation as stored, number, time of sale, the footer,
/// then the FIK (or the gateway's error text), BKP, premises, till, "Režim tržby: běžný" and,
/// without a FIK, the PKP, as they were stored.
///
/// The row does not keep whether cash rounding was on: a total in whole crowns shows the
/// rounding line (rounding always gives one), any other total shows none.
std::string receipt_copy_text(const JournalReceipt& receipt, const ShopTexts& shop, int width,
                              std::chrono::system_clock::time_point copied_at);

/// A line of free text (header, footer, number, premises) in lines of at most `width`
/// characters, joined by CR LF: a longer line breaks at its last space that fits, else within
/// the word; the page breaks its free text the same way.
std::string wrapped_lines(const std::string& text, int width);

/// An item line as the page writes it at line width `width`: the text, quantity, VAT and
/// amount, the amount ending at the width (a text too long for its column broken after
/// width − 2 characters, an amount wider than its column taking its room from the text, a
/// quantity wider than its column leaving VAT and amount to the next line).
std::string item_line(const std::string& text, const std::string& quantity, const std::string& vat,
                      const std::string& amount, int width);

}  // namespace nobrel::storage
