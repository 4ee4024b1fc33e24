#pragma once
#include "receipts/uctenka.h"

#include <string>
#include <vector>

namespace nobrel::storage {

/// The items text as the journal keeps it: every apostrophe turned into a double quote.
std::string journal_items_text(const std::string& polozky);

/// The item lines of a receipt as the journal stores them. The journal's items text is walked
/// line by line; a line that does not end in quantity, VAT rate and amount is joined, without a
/// space, with the lines after it until the joined text does (a wrapped item name), and text
/// left over at the end is dropped. Each row carries the receipt's number and time of sale.
std::vector<receipts::radekuctenky> item_rows(const receipts::uctenka& receipt);

}  // namespace nobrel::storage
