#include "storage/journal.h"

#include "storage/database_error.h"
#include "storage/item_rows.h"
#include "core/code_pages.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

namespace nobrel::storage {
namespace {

const char* const create_receipts =
    "CREATE TABLE IF NOT EXISTS uctenky (id INTEGER PRIMARY KEY AUTOINCREMENT, cislo_uctenky VARCHAR(100), "
    "datum_uctenky VARCHAR(100), datum_trzby VARCHAR(100), prefix_uctenky VARCHAR(100), dic_popl VARCHAR(100), "
    "platce_dph VARCHAR(100), id_provoz VARCHAR(100), id_pokl VARCHAR(100), cenacelkem VARCHAR(100), "
    "dph0zaklad VARCHAR(100), dph10zaklad VARCHAR(100), dph10 VARCHAR(100), dph15zaklad VARCHAR(100), "
    "dph15 VARCHAR(100), dph21zaklad VARCHAR(100), dph21 VARCHAR(100), fik_kod VARCHAR(100), bkp VARCHAR(100), "
    "pkp VARCHAR(100), polozky VARCHAR(10000), jinapolozka VARCHAR(1000), fallback VARCHAR(100), xml VARCHAR(10000))";

const char* const create_items =
    "CREATE TABLE IF NOT EXISTS polozky (id INTEGER PRIMARY KEY AUTOINCREMENT, cislo_uctenky VARCHAR(100), "
    "datum_trzby VARCHAR(100), text VARCHAR(100), pocet VARCHAR(100), dph VARCHAR(100), cena VARCHAR(100))";

// LIKE is case-insensitive, so only a NOCASE index serves it.
const char* const create_day_index =
    "CREATE INDEX IF NOT EXISTS uctenky_datum_uctenky ON uctenky (datum_uctenky COLLATE NOCASE)";

const char* const insert_item =
    "INSERT INTO polozky (cislo_uctenky, datum_trzby, text, pocet, dph, cena) "
    "VALUES (:cislo_uctenky, :datum_trzby, :text, :pocet, :dph, :cena)";

const char* const insert_receipt =
    "INSERT INTO uctenky (cislo_uctenky, datum_uctenky, datum_trzby, prefix_uctenky, dic_popl, platce_dph, "
    "id_provoz, id_pokl, cenacelkem, dph0zaklad, dph10zaklad, dph10, dph15zaklad, dph15, dph21zaklad, dph21, "
    "fik_kod, bkp, pkp, polozky, jinapolozka, fallback, xml) "
    "VALUES (:cislo_uctenky, :datum_uctenky, :datum_trzby, :prefix_uctenky, :dic_popl, :platce_dph, :id_provoz, "
    ":id_pokl, :cenacelkem, :dph0zaklad, :dph10zaklad, :dph10, :dph15zaklad, :dph15, :dph21zaklad, :dph21, "
    ":fik_kod, :bkp, :pkp, :polozky, :jinapolozka, :fallback, :xml)";

const char* const update_fik =
    "UPDATE uctenky SET datum_uctenky = :datum_uctenky, fik_kod = :fik_kod WHERE fallback = :fallback";

/// "Účtenku 15", or "Účtenku" for a receipt without a number.
std::string receipt_named(const std::string& number)
{
    return number.empty() ? "Účtenku" : "Účtenku " + number;
}

std::string base_name(const std::string& path)
{
    std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

Journal::Journal(std::filesystem::path file, UserDialogs& dialogs) : file_(std::move(file)), dialogs_(dialogs)
{
    open(true);
}

Journal::~Journal() = default;

void Journal::tell(const std::string& text) { dialogs_.message("Message", text); }

bool Journal::open(bool tell_failure)
{
    if (session_) return true;
    try {
        const std::string path = file_.string();
        // The SQLite back end reads its connection text itself; a quote cannot be escaped there.
        if (path.find('"') != std::string::npos) throw std::runtime_error("název souboru obsahuje uvozovky");
        auto session = std::make_unique<soci::session>(*soci::factory_sqlite3(), "db=\"" + path + "\"");
        *session << create_receipts;
        *session << create_items;
        *session << create_day_index;
        session_ = std::move(session);
        return true;
    } catch (const std::exception& error) {
        if (tell_failure)
            tell("Databázi účtenek " + file_.filename().string() + " se nepodařilo otevřít (" +
                 database_error_text(error) + "). Účtenky se do ní neukládají, dokud ji nepůjde otevřít.");
        return false;
    }
}

bool Journal::zapisuctenku(const receipts::uctenka& receipt)
{
    try {
        if (!open(false)) {
            tell(receipt_named(receipt.cislo_uctenky) + " se nepodařilo uložit: databázi účtenek " +
                 file_.filename().string() + " nelze otevřít.");
            return false;
        }
        soci::session& db = *session_;
        // The rows of one receipt go in together or not at all.
        soci::transaction transaction(db);
        db << create_receipts;
        db << create_items;

        receipts::radekuctenky row;
        soci::statement item = (db.prepare << insert_item, soci::use(row.cislo_uctenky), soci::use(row.datum_trzby),
                                soci::use(row.text), soci::use(row.pocet), soci::use(row.dph), soci::use(row.cena));
        for (const auto& line : item_rows(receipt)) {
            row = {to_default_code_page(line.cislo_uctenky), to_default_code_page(line.datum_trzby), to_default_code_page(line.text),
                   to_default_code_page(line.pocet), to_default_code_page(line.dph), to_default_code_page(line.cena)};
            item.execute(true);
        }

        const std::string values[] = {
            receipt.cislo_uctenky, receipt.datum_trzby, receipt.datum_trzby, receipt.prefix_uctenky,
            receipt.dic_popl, receipt.platce_dph, receipt.id_provoz, receipt.id_pokl, receipt.cenacelkem,
            receipt.dph0zaklad, receipt.dph10zaklad, receipt.dph10, receipt.dph15zaklad, receipt.dph15,
            receipt.dph21zaklad, receipt.dph21, receipt.fik_kod, receipt.bkp, receipt.pkp,
            journal_items_text(receipt.polozky), receipt.jinapolozka, receipt.fallback, std::string(),
        };
        std::vector<std::string> stored;
        for (const auto& value : values) stored.push_back(to_default_code_page(value));
        soci::statement insert(db);
        for (auto& value : stored) insert.exchange(soci::use(value));
        insert.alloc();
        insert.prepare(insert_receipt);
        insert.define_and_bind();
        insert.execute(true);

        transaction.commit();
        return true;
    } catch (const std::exception& error) {
        tell(receipt_named(receipt.cislo_uctenky) + " se nepodařilo uložit do databáze účtenek " +
             file_.filename().string() + " (" + database_error_text(error) + ").");
        return false;
    }
}

bool Journal::doplnfik(const std::string& queue_file, const std::string& casovaeet, const std::string& fik_kod)
{
    const std::string name = base_name(queue_file);
    try {
        if (!open(false)) {
            tell("Výsledek opakovaného odeslání účtenky " + name + " se nepodařilo zapsat: databázi účtenek " +
                 file_.filename().string() + " nelze otevřít.");
            return false;
        }
        const std::string when = to_default_code_page(casovaeet);
        const std::string fik = to_default_code_page(fik_kod);
        const std::string fallback = to_default_code_page(name);
        *session_ << update_fik, soci::use(when), soci::use(fik), soci::use(fallback);
        return true;
    } catch (const std::exception& error) {
        tell("Výsledek opakovaného odeslání účtenky " + name + " se nepodařilo zapsat do databáze účtenek " +
             file_.filename().string() + " (" + database_error_text(error) + ").");
        return false;
    }
}

std::optional<std::vector<std::string>> Journal::totals_like(const std::string& pattern)
{
    try {
        if (!open(false)) {
            tell("Stav pokladny nelze spočítat: databázi účtenek " + file_.filename().string() + " nelze otevřít.");
            return std::nullopt;
        }
        const std::string bound = to_default_code_page(pattern);
        std::vector<std::string> totals;
        std::string total;
        soci::indicator state = soci::i_ok;
        soci::statement query = (session_->prepare << day_totals_query, soci::into(total, state), soci::use(bound));
        query.execute();
        while (query.fetch()) totals.push_back(state == soci::i_ok ? total : std::string());
        return totals;
    } catch (const std::exception& error) {
        tell("Stav pokladny se nepodařilo spočítat z databáze účtenek " + file_.filename().string() + " (" +
             database_error_text(error) + ").");
        return std::nullopt;
    }
}

}  // namespace nobrel::storage
