#pragma once
#include <string>

namespace nobrel::receipts {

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
    std::string fik_kod;         ///< FIK, or the gateway's error text, or empty
    std::string bkp;
    std::string pkp;
    std::string polozky;         ///< the items block of the receipt text
    std::string jinapolozka;     ///< extra attributes of the request's Data element
    std::string fallback;        ///< queue file of this receipt; empty when a FIK came at once
    std::string xml;             ///< always empty

    // Held while the receipt is being sent, not stored.
    std::string fragment_dph0;   ///< ' zakl_nepodl_dph="…"' or empty
    std::string fragment_dph10;  ///< ' zakl_dan3="…" dan3="…"' or empty
    std::string fragment_dph15;  ///< ' zakl_dan2="…" dan2="…"' or empty
    std::string fragment_dph21;  ///< ' zakl_dan1="…" dan1="…"' or empty
    double par90[4] = {0, 0, 0, 0};   ///< par. 90 amounts in crowns for 21, 15, 10, 0 %
    std::string pouzit_zboz1;    ///< ' pouzit_zboz1="…"' or empty
    std::string pouzit_zboz2;
    std::string pouzit_zboz3;
    std::string bkp_line;        ///< the receipt's "bkp: " line when it already carries one
    std::string receipt_text;    ///< the whole receipt as the page shows it, lines ending CR LF; printed
};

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
