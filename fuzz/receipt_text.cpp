// Page sources: the receipt read back from any source never holds text that the receipt does not
// show, and a receipt whose total or VAT values are not finite numbers never passes the check
// that comes before anything is sent, signed or journalled.
#include "config/settings.h"
#include "core/money.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "fuzz/script_oracle.h"
#include "receipts/receipt_check.h"
#include "receipts/receipt_reading.h"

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
    // The read-back keeps what the receipt shows; whatever is no number must stop at the check,
    // even when the trader answers Yes to every question.
    config::Settings settings;
    settings.platce_dph = "1";
    testing::RecordingPage page;
    testing::RecordingDialogs dialogs;
    dialogs.answers.assign(8, true);
    receipts::uctenka checked = receipt;
    if (receipts::zkontrolujuctenku(checked, {settings, page, dialogs})) {
        for (const std::string* amount : {&receipt.cenacelkem, &receipt.dph0zaklad, &receipt.dph10zaklad,
                                          &receipt.dph10, &receipt.dph15zaklad, &receipt.dph15, &receipt.dph21zaklad,
                                          &receipt.dph21}) {
            if (amount->empty() && amount != &receipt.cenacelkem) continue;
            fuzz::require(money::halere_of(*amount).has_value(), "a checked receipt with an amount that is no number: \"" + *amount + "\"", source);
        }
    }
    fuzz::require(receipt.cenacelkem.empty() || text.find(receipt.cenacelkem) != std::string::npos,
                  "a total that the receipt does not show", source);
    fuzz::require(receipt.cislo_uctenky.empty() || text.find(receipt.cislo_uctenky) != std::string::npos,
                  "a receipt number that the receipt does not show", source);
    return 0;
}
