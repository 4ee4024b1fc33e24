/*
 * Builds one fixed journal of nine receipts around 15.12.2026 and holds the exact texts expected
 * from its exports and its day close. The writer fills the receipts through the helper, stores
 * them in number order and then attaches one late result, so the expected texts describe the
 * journal after that last step. Their sums follow from the receipts: changing an amount, a time or
 * a result here means changing the texts too.
 */
#pragma once
#include "core/testing/recording_dialogs.h"
#include "receipts/uctenka.h"
#include "storage/journal.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

namespace nobrel::testing {

/// A receipt as an exchange journals it; amounts as the page writes them.
inline receipts::uctenka journalled(const std::string& number, const std::string& casovaeet, const std::string& total,
                                    const std::string& items)
{
    receipts::uctenka receipt;
    receipt.cislo_uctenky = number;
    receipt.datum_trzby = casovaeet;
    receipt.prefix_uctenky = "P1";
    receipt.dic_popl = "CZ00000019";
    receipt.platce_dph = "1";
    receipt.id_provoz = "11";
    receipt.id_pokl = "Kasa1";
    receipt.cenacelkem = total;
    receipt.polozky = items;
    // The last digit of the number ends the BKP: 98 gives 01234568 as the last group, 101 gives
    // 01234561. The nine receipts below end in nine different digits, so their codes differ; a new
    // receipt 111 would share the code of 101. The number must not be empty, or substr throws.
    receipt.bkp = "01234567-89ABCDEF-01234567-89ABCDEF-0123456" + number.substr(number.size() - 1);
    return receipt;
}

// Shared by 97, 100, 101, 105 and 106, so this value does not single out one receipt; the other
// two do.
inline const std::string fik_101 = "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff";
inline const std::string fik_104 = "0d3e0bb2-1a4c-4b8e-9d6f-2f0e5b7a9c11-01";
inline const std::string fik_98 = "7f1c2d3e-4b5a-4697-8877-66554433aa22-3c";

/// The journal of a known day, 15.12.2026, with its neighbours: receipt 101 accepted (21 %),
/// 102 queued (15 % and 10 %), 103 refused (0 %), 104 a return accepted (21 %); receipt 98 sold
/// on 10.12. and accepted on resend on the 15th; 100 on the 14th, 105 on the 16th, 97 in
/// November and 106 in January.
inline void write_known_journal(const std::filesystem::path& file)
{
    RecordingDialogs dialogs;
    storage::Journal journal(file, dialogs);

    // The last second before December, so the month's export has to leave it out, as it does 106
    // at the first second of January.
    auto r97 = journalled("97", "2026-11-30T23:59:59+01:00", "10.00", "Dárek                      1    21     10");
    r97.dph21zaklad = "8.26", r97.dph21 = "1.74", r97.fik_kod = fik_101;
    auto r98 = journalled("98", "2026-12-10T10:00:00+01:00", "242.00",
                          "Víno \"Ryzlink\"; 0,75 l      2    21    121");
    // Stored without a FIK and with the bare name of its queue file; its result comes at the end
    // of this function. The quotes and the semicolon in the item name make the CSV quote that
    // field and double the inner quotes.
    r98.dph21zaklad = "200.00", r98.dph21 = "42.00", r98.fallback = "a98_odeslat.xml";
    auto r100 = journalled("100", "2026-12-14T23:59:59+01:00", "30.00", "Rohlík                    10    15      3");
    r100.dph15zaklad = "26.09", r100.dph15 = "3.91", r100.fik_kod = fik_101;
    auto r101 = journalled("101", "2026-12-15T08:05:00+01:00", "121.00",
                           "Chléb                      1    21    100\r\nMáslo O'Brien              1    21     21");
    r101.dph21zaklad = "100.00", r101.dph21 = "21.00", r101.fik_kod = fik_101;
    auto r102 = journalled("102", "2026-12-15T09:30:10+01:00", "126.50",
                           "Mléko                      1    10     11\r\nSýr                        1    15  115.5");
    // Two rates in one receipt: 11.00 splits into 10.00 + 1.00 and 115.50 into 100.43 + 15.07,
    // together 126.50. With fik_kod empty and a queue file named, the export shows it as waiting
    // to be sent.
    r102.dph10zaklad = "10.00", r102.dph10 = "1.00", r102.dph15zaklad = "100.43", r102.dph15 = "15.07";
    r102.fallback = "a102_odeslat.xml";
    r102.pkp = "cGtwIDEwMg==";
    auto r103 = journalled("103", "2026-12-15T12:00:00+01:00", "50.00", "Poukaz                     1     0     50");
    // fik_kod carries the refusal text in place of a FIK, so the export leaves the FIK column
    // empty and puts the text in the last one.
    r103.dph0zaklad = "50.00", r103.fik_kod = "Neplatny podpis SOAP zpravy", r103.fallback = "a103_odeslat.xml";
    r103.pkp = "cGtwIDEwMw==";
    auto r104 = journalled("104", "2026-12-15T18:45:59+01:00", "-24.20", "Vratka lahve              -1    21  -24.2");
    r104.dph21zaklad = "-20.00", r104.dph21 = "-4.20", r104.fik_kod = fik_104;
    auto r105 = journalled("105", "2026-12-16T00:00:01+01:00", "5.00", "Bonbon                     1    21      5");
    r105.dph21zaklad = "4.13", r105.dph21 = "0.87", r105.fik_kod = fik_101;
    auto r106 = journalled("106", "2027-01-01T00:00:00+01:00", "7.00", "Sirky                      1    21      7");
    r106.dph21zaklad = "5.79", r106.dph21 = "1.21", r106.fik_kod = fik_101;
    for (const auto* receipt : {&r97, &r98, &r100, &r101, &r102, &r103, &r104, &r105, &r106})
        journal.zapisuctenku(*receipt);
    // Has to follow the loop, because the result completes a row already stored. The path has a
    // folder while the receipt holds only a98_odeslat.xml, so the file name is what ties them
    // together. The export still dates 98 by its sale on 10.12., not by this result.
    journal.doplnfik("/till/a98_odeslat.xml", "2026-12-15T08:00:00+01:00", fik_98);
}

/// The month's export of the known journal, as the accountant gets it.
inline const char* const expected_receipts_csv =
    "\xEF\xBB\xBF"
    "Číslo účtenky;Datum a čas;Celkem Kč;Základ DPH 21 %;DPH 21 %;Základ DPH 15 %;DPH 15 %;Základ DPH 10 %;"
    "DPH 10 %;Základ DPH 0 %;FIK;Bez FIK\r\n"
    "98;10.12.2026 10:00:00;242,00;200,00;42,00;;;;;;7f1c2d3e-4b5a-4697-8877-66554433aa22-3c;\r\n"
    "100;14.12.2026 23:59:59;30,00;;;26,09;3,91;;;;b3a09b52-7c87-4014-a496-4c7a53cf9125-ff;\r\n"
    "101;15.12.2026 08:05:00;121,00;100,00;21,00;;;;;;b3a09b52-7c87-4014-a496-4c7a53cf9125-ff;\r\n"
    "102;15.12.2026 09:30:10;126,50;;;100,43;15,07;10,00;1,00;;;čeká na odeslání\r\n"
    "103;15.12.2026 12:00:00;50,00;;;;;;;50,00;;odmítnuto: Neplatny podpis SOAP zpravy\r\n"
    "104;15.12.2026 18:45:59;-24,20;-20,00;-4,20;;;;;;0d3e0bb2-1a4c-4b8e-9d6f-2f0e5b7a9c11-01;\r\n"
    "105;16.12.2026 00:00:01;5,00;4,13;0,87;;;;;;b3a09b52-7c87-4014-a496-4c7a53cf9125-ff;\r\n";

/// Its item lines.
inline const char* const expected_items_csv =
    "\xEF\xBB\xBF"
    "Číslo účtenky;Datum a čas;Položka;Počet;DPH %;Cena řádku celkem Kč\r\n"
    "98;10.12.2026 10:00:00;\"Víno \"\"Ryzlink\"\"; 0,75 l\";2;21;121,00\r\n"
    "100;14.12.2026 23:59:59;Rohlík;10;15;3,00\r\n"
    "101;15.12.2026 08:05:00;Chléb;1;21;100,00\r\n"
    "101;15.12.2026 08:05:00;\"Máslo O\"\"Brien\";1;21;21,00\r\n"
    "102;15.12.2026 09:30:10;Mléko;1;10;11,00\r\n"
    "102;15.12.2026 09:30:10;Sýr;1;15;115,50\r\n"
    "103;15.12.2026 12:00:00;Poukaz;1;0;50,00\r\n"
    "104;15.12.2026 18:45:59;Vratka lahve;-1;21;-24,20\r\n"
    "105;16.12.2026 00:00:01;Bonbon;1;21;5,00\r\n";

/// A moment given as local time on the till, whatever its zone.
/// The day close of the known day printed at 20:00 as the journal's first close, by the till
/// CZ00000019, premises 11, till Kasa1; the two cash figures are 7 characters wide.
inline std::string known_day_close_report(const std::string& starting_cash, const std::string& expected_cash)
{
    // Covers 101 to 104: sales of 121.00 + 126.50 + 50.00 = 297.50, less 24.20 returned, leave
    // 273.30. Receipt 98 is absent although its FIK came on this day, because the sale time
    // decides. Lines hold 40 characters, so the refusal of 103 breaks inside a word. expected_cash
    // is inserted as given, not computed: 1000.00 at the start goes with 1273.30.
    return "UZÁVĚRKA DNE 15.12.2026\r\n"
           "Uzávěrka č.                            1\r\n"
           "DIČ                           CZ00000019\r\n"
           "Provozovna                            11\r\n"
           "Pokladna                           Kasa1\r\n"
           "Vytištěno: 15.12.2026 20:00:00\r\n"
           "----------------------------------------\r\n"
           "Počet účtenek                          4\r\n"
           "První účtenka                        101\r\n"
           "Poslední účtenka                     104\r\n"
           "----------------------------------------\r\n"
           "Prodej Kč                         297.50\r\n"  // 104 is a returned bottle
           "Vratky Kč                         -24.20\r\n"
           "Vrácené položky                        1\r\n"
           "----------------------------------------\r\n"
           "Základ DPH 21 %                    80.00\r\n"
           "DPH 21 %                           16.80\r\n"
           "Základ DPH 15 %                   100.43\r\n"
           "DPH 15 %                           15.07\r\n"
           "Základ DPH 10 %                    10.00\r\n"
           "DPH 10 %                            1.00\r\n"
           "Základ DPH 0 %                     50.00\r\n"
           "Celkem Kč                         273.30\r\n"
           "----------------------------------------\r\n"
           "Účtenky bez FIK                        2\r\n"
           "č. 102 čeká na odeslání\r\n"
           "č. 103 odmítnuto: Neplatny podpis SOAP z\r\n"
           "pravy\r\n"
           "----------------------------------------\r\n"
           "Počáteční stav v kase            " + starting_cash + "\r\n"
           "Tržba dne                         273.30\r\n"
           "V kase má být                    " + expected_cash + "\r\n";
}

// Goes through mktime, which reads the fields in the time zone of the running process, so the same
// arguments print as the same local time on a machine in another zone.
inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime find out whether summer time applies; the 0 left by the
    // initialisation would claim standard time and shift summer moments by an hour.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace nobrel::testing
