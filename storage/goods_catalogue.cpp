#include "storage/goods_catalogue.h"

#include "core/code_pages.h"
#include "core/js_string.h"
#include "storage/database_error.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

namespace nobrel::storage {
namespace {

// LIKE compares letters without regard to case, so only a NOCASE index can serve it.
const char* const create_code_index =
    "CREATE INDEX IF NOT EXISTS zbozi_carovy_kod ON zbozi (carovy_kod COLLATE NOCASE)";

const char* const delete_code = "DELETE FROM zbozi WHERE carovy_kod LIKE :code ESCAPE '\\'";

const char* const insert_item =
    "INSERT INTO zbozi (carovy_kod, popis_zbozi, cena_zbozi, mnozstvi_zbozi, dph_zbozi, skladem_zbozi, "
    "skladem_kategorie) VALUES (:carovy_kod, :popis_zbozi, :cena_zbozi, :mnozstvi_zbozi, :dph_zbozi, "
    ":skladem_zbozi, :skladem_kategorie)";

const char* const add_stock_columns[] = {
    "alter table zbozi add column skladem_zbozi VARCHAR(100);",
    "alter table zbozi add column skladem_kategorie VARCHAR(100);",
};

}  // namespace

std::string like_pattern_of(const std::string& code)
{
    std::string pattern;
    for (char c : code) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::string ctecka_call(const GoodsFields& fields)
{
    std::string call = "ctecka(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) call += ", ";
        call += js_string_literal(fields[i]);
    }
    return call + ");";
}

GoodsCatalogue::GoodsCatalogue(std::filesystem::path file, UserDialogs& dialogs)
    : file_(std::move(file)), dialogs_(dialogs)
{
    open();
}

GoodsCatalogue::~GoodsCatalogue() = default;

bool GoodsCatalogue::open()
{
    if (session_) return true;
    try {
        open_or_throw();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void GoodsCatalogue::open_or_throw()
{
    if (session_) return;
    const std::string path = file_.string();
    // The SQLite back end reads its connection text itself; a quote cannot be escaped there.
    if (path.find('"') != std::string::npos) throw std::runtime_error("název souboru obsahuje uvozovky");
    session_ = std::make_unique<soci::session>(*soci::factory_sqlite3(), "db=\"" + path + "\"");
}

void GoodsCatalogue::zalozzbozi()
{
    try {
        open_or_throw();
        *session_ << create_goods_table;
        *session_ << create_code_index;
    } catch (const std::exception& error) {
        // Run once for each reader: one box is enough.
        if (told_unopened_) return;
        told_unopened_ = true;
        dialogs_.message("Message", "Katalog zboží " + file_.filename().string() + " nelze připravit (" +
                                        database_error_text(error) + "). Načtené kódy se v něm nenajdou ani neuloží.");
    }
}

std::optional<GoodsFields> GoodsCatalogue::find(const std::string& code)
{
    try {
        if (!open()) return std::nullopt;
        const std::string pattern = like_pattern_of(to_default_code_page(code));
        std::array<std::string, 6> column;  // in the query's order
        std::array<soci::indicator, 6> state{};
        soci::statement query = (session_->prepare << goods_lookup_query, soci::into(column[0], state[0]),
                                 soci::into(column[1], state[1]), soci::into(column[2], state[2]),
                                 soci::into(column[3], state[3]), soci::into(column[4], state[4]),
                                 soci::into(column[5], state[5]), soci::use(pattern));
        query.execute();
        // Rows older than the stock columns hold no value there: read as empty.
        const auto value = [&](std::size_t i) {
            return state[i] == soci::i_ok ? from_default_code_page(column[i]) : std::string();
        };
        // Every row overwrites the last: the one returned last gives the data.
        GoodsFields kept;
        while (query.fetch()) kept = {value(0), value(2), value(3), value(1), value(4), value(5)};
        if (kept[0].empty()) return std::nullopt;
        return kept;
    } catch (const std::exception&) {
        // A catalogue of the old layout lacks the stock columns until its first store.
        return std::nullopt;
    }
}

bool GoodsCatalogue::najdizbozi(const std::string& code, PageBridge& page)
{
    const auto found = find(code);
    page.run_script(ctecka_call(found.value_or(GoodsFields{})));
    return found.has_value();
}

void GoodsCatalogue::ulozzbozi(const std::string& poslednikod, const GoodsFields& fields)
{
    try {
        open_or_throw();
        soci::session& db = *session_;
        const std::string code = to_default_code_page(poslednikod);
        const std::string pattern = like_pattern_of(code);
        GoodsFields stored;
        for (std::size_t i = 0; i < fields.size(); ++i) stored[i] = to_default_code_page(fields[i]);
        const auto insert = [&] {
            db << insert_item, soci::use(code), soci::use(stored[0]), soci::use(stored[3]), soci::use(stored[1]),
                soci::use(stored[2]), soci::use(stored[4]), soci::use(stored[5]);
        };
        // The old row goes only when the new one is in.
        soci::transaction transaction(db);
        db << delete_code, soci::use(pattern);
        try {
            insert();
        } catch (const soci::soci_error&) {
            // Taken as a catalogue of the old layout, without the stock columns.
            for (const char* statement : add_stock_columns) {
                try {
                    db << statement;
                } catch (const soci::soci_error&) {
                }
            }
            insert();
        }
        transaction.commit();
    } catch (const std::exception& error) {
        dialogs_.message("Message", "Zboží s kódem " + poslednikod + " se nepodařilo uložit do katalogu " +
                                        file_.filename().string() + " (" + database_error_text(error) + ").");
    }
}

}  // namespace nobrel::storage
