// Page sources: the receipt read back from any source gives totals and VAT values that are
// finite numbers or empty, and never text that the receipt does not hold.
#include "fuzz/script_oracle.h"
#include "receipts/amounts.h"
#include "receipts/receipt_reading.h"

#include <cmath>
#include <cstdint>

using namespace nobrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view source(reinterpret_cast<const char*>(data), size);
    std::string text = receipts::receipt_text_from_source(source);
    if (source.find("<!--nekoukej-->") == std::string_view::npos) fuzz::require(text.empty(), "a receipt without its markers", source);

    receipts::uctenka receipt;
    receipt.cenacelkem = "stale";  // nothing may survive from an earlier receipt
    receipts::read_receipt_text(text, receipt);
    for (const std::string* amount : {&receipt.cenacelkem, &receipt.dph0zaklad, &receipt.dph10zaklad, &receipt.dph10,
                                      &receipt.dph15zaklad, &receipt.dph15, &receipt.dph21zaklad, &receipt.dph21}) {
        if (amount->empty()) continue;
        auto value = receipts::read_number(*amount);
        fuzz::require(value && std::isfinite(*value), "an amount that is no finite number: " + *amount, source);
    }
    fuzz::require(receipt.cenacelkem.empty() || text.find(receipt.cenacelkem) != std::string::npos,
                  "a total that the receipt does not show", source);
    fuzz::require(receipt.cislo_uctenky.empty() || text.find(receipt.cislo_uctenky) != std::string::npos,
                  "a receipt number that the receipt does not show", source);
    return 0;
}
