#pragma once
// A known day of a shop with three tills whose sales interleave, replicated to the central journal
// of the private server that tests/with-postgres.sh starts.
#include "core/testing/recording_dialogs.h"
#include "storage/day_close.h"
#include "storage/journal.h"
#include "storage/replication.h"
#include "storage/tests/postgres_server.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace nobrel::storage {

struct ShopSale {
    std::string id_pokl;
    std::string number;
    std::string time;
    std::string total;
    std::string base21;
    std::string vat21;
    std::string items;
    std::string fik;
};

inline const std::string shop_provoz = "12";
inline const std::vector<std::string> shop_tills = {"P1", "P2", "P3"};
inline const std::string shop_fik_a = "5a1c0e2b-9d3f-4e6a-8b7c-1f2e3d4c5b6a-0e";
inline const std::string shop_fik_b = "c4d5e6f7-0a1b-4c2d-9e3f-a0b1c2d3e4f5-7d";

/// 1.9.2025 in the order the shop sold, with a sale of the evening before and of the next day.
inline const std::vector<ShopSale> shop_day_sales = {
    {"P2", "6", "2025-08-31T23:59:59+02:00", "5.00", "4.13", "0.87", "Bonbon 1 21 5.00\n", shop_fik_b},
    {"P1", "10", "2025-09-01T08:00:00+02:00", "121.00", "100.00", "21.00", "Chléb 1 21 121.00\n", shop_fik_a},
    {"P3", "121", "2025-09-01T08:30:00+02:00", "12.10", "10.00", "2.10", "Rohlík 1 21 12.10\n", "Neplatny podpis SOAP zpravy"},
    {"P2", "7", "2025-09-01T09:00:00+02:00", "242.00", "200.00", "42.00", "Víno 1 21 242.00\n", shop_fik_b},
    {"P1", "11", "2025-09-01T10:30:00+02:00", "60.50", "50.00", "10.50", "Mléko 2 21 60.50\n", ""},
    {"P2", "8", "2025-09-01T11:00:00+02:00", "-24.20", "-20.00", "-4.20", "Vratka lahve -1 21 -24.20\n", shop_fik_b},
    {"P3", "122", "2025-09-01T12:00:00+02:00", "36.30", "30.00", "6.30", "Sýr 1 21 36.30\n", shop_fik_a},
    {"P3", "123", "2025-09-02T00:00:01+02:00", "7.00", "5.79", "1.21", "Sirky 1 21 7.00\n", shop_fik_a},
};

/// The receipt numbers of 1.9.2025, shown with their till, in the order sold.
inline const std::vector<std::string> shop_day_numbers = {"P1/10", "P3/121", "P2/7", "P1/11", "P2/8", "P3/122"};

/// The journal `journal_file` with the sales of till `id_pokl` among `sales`, replicated as that
/// till of the premises `id_provoz`. Throws when its rows do not reach the server.
inline void write_replicated_till(const std::filesystem::path& journal_file, const std::string& id_provoz,
                                  const std::string& id_pokl, const std::vector<ShopSale>& sales)
{
    std::filesystem::create_directories(journal_file.parent_path());
    testing::RecordingDialogs dialogs;
    {
        Journal journal(journal_file, dialogs);
        for (const ShopSale& sale : sales) {
            if (sale.id_pokl != id_pokl) continue;
            receipts::uctenka receipt;
            receipt.cislo_uctenky = sale.number;
            receipt.datum_uctenky = sale.time;
            receipt.datum_trzby = sale.time;
            receipt.dic_popl = "CZ00000019";
            receipt.id_provoz = id_provoz;
            receipt.id_pokl = id_pokl;
            receipt.cenacelkem = sale.total;
            receipt.dph21zaklad = sale.base21;
            receipt.dph21 = sale.vat21;
            receipt.polozky = sale.items;
            receipt.fik_kod = sale.fik;
            journal.zapisuctenku(receipt);
        }
    }
    Replication replication(journal_file, {till_connection(), {"CZ00000019", id_provoz, id_pokl}}, dialogs, false);
    if (!replication.replicate_now() || !dialogs.boxes.empty())
        throw std::runtime_error("till " + id_pokl + " was not replicated");
}

/// Each till's journal of the known shop day in `folder`/<id_pokl>/data.sqlite, replicated.
inline void write_shop_day(const std::filesystem::path& folder)
{
    for (const std::string& id_pokl : shop_tills)
        write_replicated_till(folder / id_pokl / "data.sqlite", shop_provoz, id_pokl, shop_day_sales);
}

/// A till's own day close of the day ("YYYY-MM-DD"), from its journal.
inline DayClose own_day_close(const std::filesystem::path& journal_file, const std::string& day)
{
    std::string error;
    auto journal = JournalReader::open(journal_file, error);
    if (!journal) throw std::runtime_error(error);
    return day_close(*journal, day);
}

/// The whole shop's day close of 1.9.2025 with 1500 in the tills, printed at `printed_at` ("20:00:00").
inline std::string known_shop_day_close_report(const std::string& printed_at = "01.09.2025 20:00:00")
{
    return "UZÁVĚRKA OBCHODU 01.09.2025\r\n"
           "Vytištěno: " + printed_at + "\r\n"
           "----------------------------------------\r\n"
           "Provozovna 12, pokladna P1\r\n"
           "Počet účtenek                          2\r\n"
           "První účtenka                         10\r\n"
           "Poslední účtenka                      11\r\n"
           "Celkem Kč                         181.50\r\n"
           "----------------------------------------\r\n"
           "Provozovna 12, pokladna P2\r\n"
           "Počet účtenek                          2\r\n"
           "První účtenka                          7\r\n"
           "Poslední účtenka                       8\r\n"
           "Celkem Kč                         217.80\r\n"
           "----------------------------------------\r\n"
           "Provozovna 12, pokladna P3\r\n"
           "Počet účtenek                          2\r\n"
           "První účtenka                        121\r\n"
           "Poslední účtenka                     122\r\n"
           "Celkem Kč                          48.40\r\n"
           "----------------------------------------\r\n"
           "Celý obchod\r\n"
           "Počet pokladen                         3\r\n"
           "Počet účtenek                          6\r\n"
           "Základ DPH 21 %                   370.00\r\n"
           "DPH 21 %                           77.70\r\n"
           "Celkem Kč                         447.70\r\n"
           "----------------------------------------\r\n"
           "Účtenky bez FIK                        2\r\n"
           "č. P3/121 odmítnuto: Neplatny podpis SOA\r\n"
           "P zpravy\r\n"
           "č. P1/11 čeká na odeslání\r\n"
           "----------------------------------------\r\n"
           "Počáteční stav v kasách          1500.00\r\n"
           "Tržba obchodu                     447.70\r\n"
           "V kasách má být                  1947.70\r\n";
}

}  // namespace nobrel::storage
