/*
 * Holds the receipts that the tests share, each with the script that keys it into the page and the
 * values a reading of it must give. A test takes a sample from receipt_samples, obtains a filled
 * uctenka from a page, and passes it with the sample's expected part to expect_reading. Expected
 * texts are kept as lists of lines, put together by receipt_lines and joined by crlf just before
 * comparing, so the table stays legible. The table fills its structs by position, so the order of
 * their fields is part of its meaning.
 */
#pragma once
#include "receipts/uctenka.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace nobrel::testing {

/// What reading a receipt must give.
struct ReceiptReading {
    // receipt_samples initialises these fields by position. Nearly all are plain strings, so
    // reordering them, or adding one in the middle, would still compile while values slid into the
    // wrong fields; change the table in the same step.
    std::vector<std::string> lines;  ///< the receipt text's lines, the date line as "Datum: D"
    std::string cislo_uctenky;
    std::string cenacelkem;
    std::string dph0zaklad;
    std::string dph10zaklad, dph10;
    std::string dph15zaklad, dph15;
    std::string dph21zaklad, dph21;
    std::string fragment_dph0, fragment_dph10, fragment_dph15, fragment_dph21;
    std::vector<std::string> polozky;  ///< lines of the items block
    std::string bkp_line;
};

/// A receipt keyed into the real page; its live source is saved in testdata/NAME.html.
struct ReceiptSample {
    // Serves as file name and as gtest parameter name, so it has to be unique and made of letters,
    // digits and underscores only.
    const char* name;
    /// Statements run in the page once it is set up (line width 40, a two-line header, a footer,
    /// a VAT payer); addLine(item, quantity, VAT, price) keys one line as the trader does.
    const char* keying;
    /// When set, typed with real keys into the preview on a line of its own (Enter first).
    const char* typed_line;
    /// Run last: summing, and for a sent receipt what the exchange puts into the page.
    const char* finishing;
    // A default-constructed reading, with no lines and empty strings, is what a page without a
    // receipt must give.
    ReceiptReading expected;
};

inline const char* const keyed_three_lines =
    "novauctenka(); addLine('Chl\\u00e9b', '1', '21', '100'); addLine('Rohl\\u00edk', '2', '15', '3.5');"
    " addLine('Ml\\u00e9ko', '1', '10', '19');";

// The same three lines as the page prints them at width 40: the quantity starts in column 27, the
// rate ends in column 33 and the price in column 40. The spaces count, as the texts are compared
// character by character. The list serves both as part of the whole receipt and as the expected
// items block.
inline const std::vector<std::string> three_lines{
    "Chléb                     1    21 100.00",
    "Rohlík                    2    15   7.00",
    "Mléko                     1    10  19.00",
};

// Puts the part common to the samples, header and column heading, before the given items. What
// follows the items is passed whole because it varies: rounding, recapitulation and codes are not
// on every receipt.
inline std::vector<std::string> receipt_lines(const std::vector<std::string>& items,
                                              const std::vector<std::string>& after_items)
{
    // The first two lines repeat the header that the page is set up with before keying, and the
    // heading is laid out for width 40. A change to either setting has to be made here too.
    std::vector<std::string> lines{"Obchod U Lípy", "Tel. 12 345678", "", "Položka                 počet DPH     Kč"};
    lines.insert(lines.end(), items.begin(), items.end());
    lines.insert(lines.end(), after_items.begin(), after_items.end());
    return lines;
}

// The amounts follow from prices that include VAT, and the column headed Brutto holds the base
// without it. For 100.00 at 21 % the base is 100 / 1.21 = 82.64 and the VAT 17.36; for 7.00 at 15
// % they are 6.09 and 0.91. In number_discount_zero_vat the sum 66.50 is rounded to 67.00 and the
// 0.50 goes into the 0 % base: 20.00 - 1.00 + 0.50 = 19.50. The 21 % line keeps 50.00 - 2.50 =
// 47.50, which splits into 39.26 and 8.24.
inline const std::vector<ReceiptSample>& receipt_samples()
{
    // Some expected values differ from what was keyed or printed. The number 2020/15 is printed
    // whole but read as 2020, since reading stops at the slash. A non-payer's line keyed with 21
    // prints rate 0 and has no recapitulation. The return switches rounding over first, so it has
    // no rounding line. In the sent receipt the bkp code runs over two lines and bkp_line holds
    // just the first. In engine_breaks an empty line follows the items in the text but is not in
    // the items block.
    static const std::vector<ReceiptSample> samples{
        {"summed", keyed_three_lines, nullptr, "secti();",
         {receipt_lines(three_lines,
                        {"                         ---------------",
                         "Součet Kč                         126.00",
                         "Zaokrouhlení                        0.00",
                         "Celkem Kč                         126.00",
                         "",
                         "DPH rekapitulace",
                         "          Brutto     DPH                ",
                         "DPH 10%   17.27      1.73               ",
                         "DPH 15%   6.09       0.91               ",
                         "DPH 21%   82.64      17.36              ",
                         "",
                         "Číslo účtenky: 1",
                         "Datum: D",
                         "Děkujeme za nákup"}),
          "1", "126.00", "", "17.27", "1.73", "6.09", "0.91", "82.64", "17.36", "",
          " zakl_dan3=\"17.27\" dan3=\"1.73\"", " zakl_dan2=\"6.09\" dan2=\"0.91\"",
          " zakl_dan1=\"82.64\" dan1=\"17.36\"", three_lines, ""}},

        {"typed_line", "novauctenka(); addLine('Chl\\u00e9b', '1', '21', '100');", "Obal 21 5", "secti();",
         {receipt_lines({"Chléb                     1    21 100.00", "Obal 21 5"},
                        {"                         ---------------",
                         "Součet Kč                         105.00",
                         "Zaokrouhlení                        0.00",
                         "Celkem Kč                         105.00",
                         "",
                         "DPH rekapitulace",
                         "          Brutto     DPH                ",
                         "DPH 21%   86.78      18.22              ",
                         "",
                         "Číslo účtenky: 1",
                         "Datum: D",
                         "Děkujeme za nákup"}),
          "1", "105.00", "", "", "", "", "", "86.78", "18.22", "", "", "", " zakl_dan1=\"86.78\" dan1=\"18.22\"",
          {"Chléb                     1    21 100.00", "Obal 21 5"}, ""}},

        {"ampersand", "novauctenka(); addLine('S\\u00fdr & v\\u00edno <Brie> 100\\u00a0g', '1', '21', '121');",
         nullptr, "secti();",
         {receipt_lines({"Sýr & víno <Brie> 100 g   1    21 121.00"},
                        {"                         ---------------",
                         "Součet Kč                         121.00",
                         "Zaokrouhlení                        0.00",
                         "Celkem Kč                         121.00",
                         "",
                         "DPH rekapitulace",
                         "          Brutto     DPH                ",
                         "DPH 21%   100.00     21.00              ",
                         "",
                         "Číslo účtenky: 1",
                         "Datum: D",
                         "Děkujeme za nákup"}),
          "1", "121.00", "", "", "", "", "", "100.00", "21.00", "", "", "", " zakl_dan1=\"100.00\" dan1=\"21.00\"",
          {"Sýr & víno <Brie> 100 g   1    21 121.00"}, ""}},

        {"return", "prepnizaokrouhleni(); novauctenka(); addLine('Vratka lahv\\u00ed', '-1', '21', '35.5');", nullptr,
         "secti();",
         {receipt_lines({"Vratka lahví              -1   21 -35.50"},
                        {"                         ---------------",
                         "Součet Kč                         -35.50",
                         "Celkem Kč                         -35.50",
                         "",
                         "DPH rekapitulace",
                         "          Brutto     DPH                ",
                         "DPH 21%   -29.34     -6.16              ",
                         "",
                         "Číslo účtenky: 1",
                         "Datum: D",
                         "Děkujeme za nákup"}),
          "1", "-35.50", "", "", "", "", "", "-29.34", "-6.16", "", "", "", " zakl_dan1=\"-29.34\" dan1=\"-6.16\"",
          {"Vratka lahví              -1   21 -35.50"}, ""}},

        {"number_discount_zero_vat",
         "$('#cislouctenky').val('2020/15'); novauctenka(); nastavslevu(5);"
         " addLine('Po\\u0161tovn\\u00ed zn\\u00e1mka', '1', '0', '20');"
         " addLine('D\\u00e1rkov\\u00e1 krabi\\u010dka s ma\\u0161l\\u00ed, p\\u0159\\u00e1n\\u00edm a stuhou', '1', '21',"
         " '50');",
         nullptr, "secti();",
         {receipt_lines({"Poštovní známka           1     0  20.00",
                         "Sleva Kč 5 %              1     0  -1.00",
                         "Dárková krabička s mašlí, přáním a stu",
                         "hou                       1    21  50.00",
                         "Sleva Kč 5 %              1    21  -2.50"},
                        {"                         ---------------",
                         "Součet Kč                          66.50",
                         "Zaokrouhlení                        0.50",
                         "Celkem Kč                          67.00",
                         "",
                         "DPH rekapitulace",
                         "          Brutto     DPH                ",
                         "DPH 0%    19.50      0.00               ",
                         "DPH 21%   39.26      8.24               ",
                         "",
                         "Číslo účtenky: 2020/15",
                         "Datum: D",
                         "Děkujeme za nákup"}),
          "2020", "67.00", "19.50", "", "", "", "", "39.26", "8.24", " zakl_nepodl_dph=\"19.50\"", "", "",
          " zakl_dan1=\"39.26\" dan1=\"8.24\"",
          {"Poštovní známka           1     0  20.00",
           "Sleva Kč 5 %              1     0  -1.00",
           "Dárková krabička s mašlí, přáním a stu",
           "hou                       1    21  50.00",
           "Sleva Kč 5 %              1    21  -2.50"},
          ""}},

        {"non_payer", "platce_dph = '0'; novauctenka(); addLine('K\\u00e1va', '2', '21', '45');", nullptr, "secti();",
         {receipt_lines({"Káva                      2     0  90.00"},
                        {"                         ---------------",
                         "Součet Kč                          90.00",
                         "Zaokrouhlení                        0.00",
                         "Celkem Kč                          90.00",
                         "",
                         "Číslo účtenky: 1",
                         "Datum: D",
                         "Děkujeme za nákup"}),
          "1", "90.00", "", "", "", "", "", "", "", "", "", "", "", {"Káva                      2     0  90.00"}, ""}},

        {"sent", keyed_three_lines, nullptr,
         "oznaceni_provozovny = 11; oznaceni_pokladny = 'Kasa1'; secti(); vymenitdatum(\"05.03.2024 10:15:00\");"
         " pridejfik(\"\\r\\nfik: b3a09b52-7c87-4014-a496-4c7a53cf9125-ff\");"
         " pridejbkp(\"bkp: 01234567-89ABCDEF-01234567-89ABCDE\\r\\nF-01234567\\r\\n\");",
         {receipt_lines(three_lines,
                        {"                         ---------------",
                         "Součet Kč                         126.00",
                         "Zaokrouhlení                        0.00",
                         "Celkem Kč                         126.00",
                         "",
                         "DPH rekapitulace",
                         "          Brutto     DPH                ",
                         "DPH 10%   17.27      1.73               ",
                         "DPH 15%   6.09       0.91               ",
                         "DPH 21%   82.64      17.36              ",
                         "",
                         "Číslo účtenky: 1",
                         "Datum: D",
                         "Děkujeme za nákup",
                         "fik: b3a09b52-7c87-4014-a496-4c7a53cf9125-ff",
                         "bkp: 01234567-89ABCDEF-01234567-89ABCDE",
                         "F-01234567",
                         "Provozovna: 11",
                         "Pokladna: Kasa1",
                         "Režim tržby: běžný",
                         ""}),
          "1", "126.00", "", "17.27", "1.73", "6.09", "0.91", "82.64", "17.36", "",
          " zakl_dan3=\"17.27\" dan3=\"1.73\"", " zakl_dan2=\"6.09\" dan2=\"0.91\"",
          " zakl_dan1=\"82.64\" dan1=\"17.36\"", three_lines, "bkp: 01234567-89ABCDEF-01234567-89ABCDE"}},

        // The engine's own editing (a paragraph, a line break) instead of the page's Enter key.
        {"engine_breaks",
         "novauctenka(); addLine('Chl\\u00e9b', '1', '21', '100');"
         " var u = document.getElementById('ucet'); u.focus(); var r = document.createRange();"
         " r.selectNodeContents(u); r.collapse(false); var s = window.getSelection(); s.removeAllRanges();"
         " s.addRange(r); document.execCommand('insertParagraph'); document.execCommand('insertText', false,"
         " 'Obal 21 5'); document.execCommand('insertLineBreak'); document.execCommand('insertText', false,"
         " 'Ta\\u0161ka 21 3');",
         nullptr, "secti();",
         {receipt_lines({"Chléb                     1    21 100.00", "Obal 21 5", "Taška 21 3"},
                        {"",
                         "                         ---------------",
                         "Součet Kč                         108.00",
                         "Zaokrouhlení                        0.00",
                         "Celkem Kč                         108.00",
                         "",
                         "DPH rekapitulace",
                         "          Brutto     DPH                ",
                         "DPH 21%   89.26      18.74              ",
                         "",
                         "Číslo účtenky: 1",
                         "Datum: D",
                         "Děkujeme za nákup"}),
          "1", "108.00", "", "", "", "", "", "89.26", "18.74", "", "", "", " zakl_dan1=\"89.26\" dan1=\"18.74\"",
          {"Chléb                     1    21 100.00", "Obal 21 5", "Taška 21 3"}, ""}},
    };
    // A new sample also needs its saved page under the same name, or the test that reads saved
    // sources fails on it. After a change to keying or finishing the saved page has to be made
    // anew, since the expected values are checked against both the live page and the saved one.
    return samples;
}

/// The lines joined with CR LF, as the page writes receipts.
inline std::string crlf(const std::vector<std::string>& lines)
{
    // An empty list gives an empty string, which is how an expected reading says that there is no
    // text or no items block.
    std::string out;
    // The break goes before each line but the first, so none is added at the end: "a", "b" gives
    // "a", CR LF, "b". A text that does end in CR LF is written with an empty last line, as in the
    // sent sample.
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
    return out;
}

/// Checks every output of a reading against what the sample must give.
inline void expect_reading(const receipts::uctenka& r, const ReceiptReading& e)
{
    // The printed time depends on when the page summed the receipt, so it is masked before
    // comparing: "Datum: 05.03.2024 10:15:00" becomes "Datum: D". A date line of another shape is
    // left alone and then fails the comparison. Being static, the expression is compiled once.
    static const std::regex date("Datum: [0-9.]+ [0-9:]+");
    EXPECT_EQ(std::regex_replace(r.receipt_text, date, "Datum: D"), crlf(e.lines));
    // EXPECT lets the checks go on after a mismatch, so a single run shows which of the fields
    // differ.
    EXPECT_EQ(r.cislo_uctenky, e.cislo_uctenky);
    EXPECT_EQ(r.cenacelkem, e.cenacelkem);
    EXPECT_EQ(r.dph0zaklad, e.dph0zaklad);
    EXPECT_EQ(r.dph10zaklad, e.dph10zaklad);
    EXPECT_EQ(r.dph10, e.dph10);
    EXPECT_EQ(r.dph15zaklad, e.dph15zaklad);
    EXPECT_EQ(r.dph15, e.dph15);
    EXPECT_EQ(r.dph21zaklad, e.dph21zaklad);
    EXPECT_EQ(r.dph21, e.dph21);
    // The fragments are compared as whole attribute text, including the leading space that
    // separates them from whatever stands before them in an element. The 0 % one has a base and no
    // VAT attribute.
    EXPECT_EQ(r.fragment_dph0, e.fragment_dph0);
    EXPECT_EQ(r.fragment_dph10, e.fragment_dph10);
    EXPECT_EQ(r.fragment_dph15, e.fragment_dph15);
    EXPECT_EQ(r.fragment_dph21, e.fragment_dph21);
    // Joined like the receipt text, so a break left at the end of the block counts as a
    // difference.
    EXPECT_EQ(r.polozky, crlf(e.polozky));
    EXPECT_EQ(r.bkp_line, e.bkp_line);
}

}  // namespace nobrel::testing
