#pragma once
#include "config/settings.h"
#include "core/page_bridge.h"
#include "core/user_dialogs.h"
#include "receipts/uctenka.h"

namespace nobrel::receipts {

/// What the check of a freshly read receipt needs besides the receipt itself.
struct CheckContext {
    const config::Settings& settings;  ///< platce_dph, pouzite_par_90 and the par. 90 amounts
    PageBridge& page;                  ///< emptied when the trader declines a receipt that does not add up
    UserDialogs& dialogs;
    bool tichyrezim = false;           ///< silent mode of the CSV import: no box at all
};

/// The check at the start of a fresh exchange: the total must be a number; for a VAT payer in
/// par. 90 mode the par. 90 amounts must cover the total to less than a crown (the rest goes
/// into the first amount of the total's sign and the pouzit_zboz fragments are set); for a VAT
/// payer otherwise the VAT values (the 0 % base, base and VAT of each rate of sazby_dph) must be
/// numbers and add up to the total to the hundredth, or the trader must agree to go on. Tells
/// the trader why it stops (except in silent mode). Also copies the par. 90 amounts, as sent, into receipt.par90.
/// True when the exchange may go on.
bool zkontrolujuctenku(uctenka& receipt, const CheckContext& context);

}  // namespace nobrel::receipts
