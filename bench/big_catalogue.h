#pragma once
// A goods catalogue of a big shop for the benchmarks: the program's own table and index, then
// the items in one transaction through one prepared statement, bound in batches.
#include "core/code_pages.h"
#include "core/testing/recording_dialogs.h"
#include "storage/goods_catalogue.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nobrel::bench {

/// The code of item i: 13 digits like an EAN, spread over the range.
inline std::string item_code(int i) { return "859" + std::to_string(1'000'000'000LL + i * 7919LL % 8'999'999'999LL); }

/// Writes a catalogue of `count` items to the file; the codes are item_code(0 … count - 1).
inline void make_big_catalogue(const std::filesystem::path& file, int count)
{
    {
        testing::RecordingDialogs dialogs;
        storage::GoodsCatalogue catalogue(file, dialogs);
        catalogue.zalozzbozi();
    }
    soci::session db(*soci::factory_sqlite3(), "db=\"" + file.string() + "\"");
    soci::transaction transaction(db);
    constexpr std::size_t batch = 10'000;
    std::vector<std::string> code(batch), text(batch), price(batch), stock(batch), category(batch);
    soci::statement insert =
        (db.prepare << "INSERT INTO zbozi (carovy_kod, popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi, "
                       "skladem_zbozi, skladem_kategorie) VALUES (:k, :p, :c, '1', '12', :s, :g)",
         soci::use(code), soci::use(text), soci::use(price), soci::use(stock), soci::use(category));
    for (int done = 0; done < count;) {
        const std::size_t now = std::min<std::size_t>(batch, static_cast<std::size_t>(count - done));
        code.resize(now);
        text.resize(now);
        price.resize(now);
        stock.resize(now);
        category.resize(now);
        for (std::size_t i = 0; i < now; ++i, ++done) {
            code[i] = item_code(done);
            text[i] = to_default_code_page("Rohlík tukový " + std::to_string(done));
            price[i] = std::to_string(1 + done % 300) + ".90";
            stock[i] = std::to_string(done % 500);
            category[i] = to_default_code_page("Pečivo");
        }
        insert.execute(true);
    }
    transaction.commit();
}

}  // namespace nobrel::bench
