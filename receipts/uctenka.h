#pragma once
#include <map>
#include <string>
#include <tuple>

namespace nobrel::receipts {

/// Base and VAT of one rate of the receipt's VAT recapitulation, as printed.
struct VatAmounts {
    std::string zaklad;
    std::string dan;

    bool operator==(const VatAmounts&) const = default;
};

/// One receipt as the host holds it while registering it. Every value is text exactly as it
/// stands on the receipt or in the configuration; the stored fields are named after the
/// columns of the journal table `uctenky`.
struct uctenka {
    std::string id;              ///< journal row number
    std::string cislo_uctenky;   ///< receipt number, sent as porad_cis
    std::string datum_uctenky;   ///< time of the latest exchange for this receipt
    std::string datum_trzby;     ///< time of sale as registered (dat_trzby)
    std::string prefix_uctenky;
    std::string dic_popl;
    std::string platce_dph;
    std::string id_provoz;
    std::string id_pokl;
    std::string cenacelkem;      ///< total (celk_trzba), as printed after "Celkem Kč"
    std::string dph0zaklad;      ///< zakl_nepodl_dph
    std::string dph10zaklad;     ///< zakl_dan3
    std::string dph10;           ///< dan3
    std::string dph15zaklad;     ///< zakl_dan2
    std::string dph15;           ///< dan2
    std::string dph21zaklad;     ///< zakl_dan1
    std::string dph21;           ///< dan1
    /// Rates set by sazby_dph other than 10, 15 and 21 %, such as 12: journalled in the columns
    /// dph<rate>zaklad and dph<rate>.
    std::map<int, VatAmounts> dph_dalsi;
    std::string fik_kod;         ///< FIK, or the gateway's error text, or empty
    std::string bkp;
    std::string pkp;
    std::string polozky;         ///< the items block of the receipt text
    std::string jinapolozka;     ///< extra attributes of the request's Data element
    std::string fallback;        ///< queue file of this receipt; empty when a FIK came at once
    std::string xml;             ///< the request while no answer completes the row; see storage::Journal
    /// Which imported receipt this is (the CSV file's digest and the receipt's place in it),
    /// stored beside the row so that a file delivered again registers nothing twice; empty
    /// for a receipt keyed at the page.
    std::string import_key;

    // Held while the receipt is being sent, not stored. The fragments go by the rate's role,
    // named after the rates that have it without sazby_dph.
    std::string fragment_dph0;   ///< ' zakl_nepodl_dph="…"' or empty
    std::string fragment_dph10;  ///< second reduced rate: ' zakl_dan3="…" dan3="…"' or empty
    std::string fragment_dph15;  ///< first reduced rate: ' zakl_dan2="…" dan2="…"' or empty
    std::string fragment_dph21;  ///< basic rate: ' zakl_dan1="…" dan1="…"' or empty
    double par90[4] = {0, 0, 0, 0};   ///< par. 90 amounts in crowns: basic, first and second reduced rate, 0 %
    std::string pouzit_zboz1;    ///< ' pouzit_zboz1="…"' or empty
    std::string pouzit_zboz2;
    std::string pouzit_zboz3;
    std::string bkp_line;        ///< the receipt's "bkp: " line when it already carries one
    std::string receipt_text;    ///< the whole receipt as the page shows it, lines ending CR LF; printed
};

/// Base and VAT of a rate above 0 %: the named fields for 10, 15 and 21 %, else dph_dalsi
/// (empty when the receipt has no line of that rate).
inline VatAmounts vat_amounts(const uctenka& receipt, int rate)
{
    if (rate == 10) return {receipt.dph10zaklad, receipt.dph10};
    if (rate == 15) return {receipt.dph15zaklad, receipt.dph15};
    if (rate == 21) return {receipt.dph21zaklad, receipt.dph21};
    auto found = receipt.dph_dalsi.find(rate);
    return found == receipt.dph_dalsi.end() ? VatAmounts{} : found->second;
}

/// Sets base and VAT of a rate above 0 % where vat_amounts finds them.
inline void set_vat_amounts(uctenka& receipt, int rate, VatAmounts amounts)
{
    if (rate == 10) std::tie(receipt.dph10zaklad, receipt.dph10) = std::tie(amounts.zaklad, amounts.dan);
    else if (rate == 15) std::tie(receipt.dph15zaklad, receipt.dph15) = std::tie(amounts.zaklad, amounts.dan);
    else if (rate == 21) std::tie(receipt.dph21zaklad, receipt.dph21) = std::tie(amounts.zaklad, amounts.dan);
    else receipt.dph_dalsi[rate] = std::move(amounts);
}

/// One line of a receipt, as stored in the journal table `polozky`.
struct radekuctenky {
    std::string cislo_uctenky;
    std::string datum_trzby;
    std::string text;
    std::string pocet;
    std::string dph;
    std::string cena;

    bool operator==(const radekuctenky&) const = default;
};

}  // namespace nobrel::receipts
