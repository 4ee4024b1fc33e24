#include "storage/journal.h"

#include "storage/database_error.h"
#include "storage/immediate_transaction.h"
#include "storage/item_rows.h"
#include "storage/journal_reading.h"
#include "storage/printed_receipts.h"
#include "storage/unregistered_prints.h"
#include "core/code_pages.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <set>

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
    "CREATE INDEX IF NOT EXISTS uctenky_datum_trzby_den ON uctenky (datum_trzby COLLATE NOCASE)";

// Rows that keep a request are few; the send command looks for them at every press.
const char* const create_kept_index =
    "CREATE INDEX IF NOT EXISTS uctenky_cekajici ON uctenky (fallback) WHERE xml <> ''";

// Which imported receipt a row is: a file delivered again must register nothing twice.
const char* const create_import_keys =
    "CREATE TABLE IF NOT EXISTS importovane_uctenky (klic VARCHAR(200) PRIMARY KEY, uctenka_id INTEGER)";

const char* const insert_import_key =
    "INSERT OR IGNORE INTO importovane_uctenky (klic, uctenka_id) VALUES (:klic, last_insert_rowid())";

const char* const import_key_query =
    "SELECT u.cislo_uctenky, ifnull(u.bkp, ''), CASE WHEN v.uctenka_id IS NULL THEN 0 ELSE 1 END "
    "FROM importovane_uctenky k JOIN uctenky u ON u.id = k.uctenka_id "
    "LEFT JOIN vytistene_uctenky v ON v.uctenka_id = u.id WHERE k.klic = :klic";

const char* const insert_item =
    "INSERT INTO polozky (cislo_uctenky, datum_trzby, text, pocet, dph, cena) "
    "VALUES (:cislo_uctenky, :datum_trzby, :text, :pocet, :dph, :cena)";

const char* const receipt_columns =
    "cislo_uctenky, datum_uctenky, datum_trzby, prefix_uctenky, dic_popl, platce_dph, "
    "id_provoz, id_pokl, cenacelkem, dph0zaklad, dph10zaklad, dph10, dph15zaklad, dph15, dph21zaklad, dph21, "
    "fik_kod, bkp, pkp, polozky, jinapolozka, fallback, xml";

const char* const receipt_values =
    ":cislo_uctenky, :datum_uctenky, :datum_trzby, :prefix_uctenky, :dic_popl, :platce_dph, :id_provoz, "
    ":id_pokl, :cenacelkem, :dph0zaklad, :dph10zaklad, :dph10, :dph15zaklad, :dph15, :dph21zaklad, :dph21, "
    ":fik_kod, :bkp, :pkp, :polozky, :jinapolozka, :fallback, :xml";

/// The receipt row's insert, with the columns of the further rates after the fixed ones.
std::string insert_receipt(const std::vector<int>& further_rates)
{
    std::string columns = receipt_columns;
    std::string values = receipt_values;
    for (int rate : further_rates) {
        for (const std::string& column : {rate_base_column(rate), rate_vat_column(rate)}) {
            columns += ", " + column;
            values += ", :" + column;
        }
    }
    return "INSERT INTO uctenky (" + columns + ") VALUES (" + values + ")";
}

/// Whether the receipt's row is in the journal already: a kept file whose removal a kill cut
/// off is met again at the next start. Its codes, time of sale and items make it that sale
/// (a resend's FIK may have changed the row since).
bool already_journalled(soci::session& db, const receipts::uctenka& receipt)
{
    const std::string key[] = {receipt.cislo_uctenky, receipt.datum_trzby, receipt.cenacelkem, receipt.dic_popl,
                               receipt.id_provoz, receipt.id_pokl, receipt.bkp, receipt.pkp,
                               journal_items_text(receipt.polozky)};
    std::vector<std::string> stored;
    for (const auto& value : key) stored.push_back(to_default_code_page(value));
    int rows = 0;
    db << "SELECT count(*) FROM uctenky WHERE cislo_uctenky = :c AND datum_trzby = :d AND cenacelkem = :t "
          "AND dic_popl = :dic AND id_provoz = :provoz AND id_pokl = :pokl AND bkp = :bkp AND pkp = :pkp "
          "AND polozky = :polozky",
        soci::use(stored[0]), soci::use(stored[1]), soci::use(stored[2]), soci::use(stored[3]), soci::use(stored[4]),
        soci::use(stored[5]), soci::use(stored[6]), soci::use(stored[7]), soci::use(stored[8]), soci::into(rows);
    return rows > 0;
}

/// Adds the base and VAT columns of each rate that the table does not have yet; rows stored
/// before keep them empty, and the columns of the other rates stay as they are.
void add_rate_columns(soci::session& db, const std::vector<int>& rates)
{
    std::set<std::string> present;
    soci::rowset<std::string> names = (db.prepare << "SELECT name FROM pragma_table_info('uctenky')");
    for (const std::string& name : names) present.insert(name);
    for (int rate : rates) {
        // A rate is a whole number, so its column name is safe to write into the statement.
        for (const std::string& column : {rate_base_column(rate), rate_vat_column(rate)})
            if (!present.contains(column)) db << "ALTER TABLE uctenky ADD COLUMN " + column + " VARCHAR(100)";
    }
}

// A row with neither a FIK nor an error text is registered once its queued request is resent.
const char* const number_rows_query =
    "SELECT ifnull(fik_kod, ''), ifnull(bkp, ''), ifnull(pkp, ''), "
    "CASE WHEN ifnull(fallback, '') <> '' OR ifnull(xml, '') <> '' THEN 1 ELSE 0 END "
    "FROM uctenky WHERE cislo_uctenky = :cislo AND id_pokl = :pokl ORDER BY id DESC";

const char* const kept_requests_query =
    "SELECT fallback, xml FROM uctenky WHERE xml <> '' AND ifnull(fik_kod, '') = '' ORDER BY id";

// One row: the last of the queue file (and of its BKP, when known), as reports take a number's last row.
const char* const update_fik =
    "UPDATE uctenky SET datum_uctenky = :datum_uctenky, fik_kod = :fik_kod WHERE id = "
    "(SELECT max(id) FROM uctenky WHERE fallback = :fallback)";
const char* const update_fik_of_bkp =
    "UPDATE uctenky SET datum_uctenky = :datum_uctenky, fik_kod = :fik_kod WHERE id = "
    "(SELECT max(id) FROM uctenky WHERE fallback = :fallback AND bkp = :bkp)";

// The first send's answer: the row no longer waits, so it keeps no request, and an accepted
// one no queue name, as if it had been journalled after the answer (a refused one keeps it).
const char* const update_answer =
    "UPDATE uctenky SET fik_kod = :fik_kod, fallback = CASE WHEN :accepted = 1 THEN '' ELSE fallback END, "
    "xml = '' WHERE id = (SELECT max(id) FROM uctenky WHERE fallback = :fallback AND bkp = :bkp)";
// The answer is in already: a kill came between its commit and the removal of its kept file.
const char* const answer_present = "SELECT count(*) FROM uctenky WHERE bkp = :bkp AND fik_kod = :fik_kod";

/// The ending of a kept result that found no row: set aside, so that it stops no later write.
const char* const rowless_ending = ".bez-radku";

/// How long the timer's pass waits for another program: not at all, the next pass comes soon.
constexpr std::chrono::milliseconds no_wait{0};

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

/// Another connection holds the database (SQLITE_BUSY, or SQLITE_LOCKED within this process).
bool is_busy(const std::exception& error)
{
    const auto* sqlite_error = dynamic_cast<const soci::sqlite3_soci_error*>(&error);
    if (!sqlite_error) return false;
    const int primary = sqlite_error->result() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

/// The disk refused what the database wrote (full, read-only, an I/O error, a file it could not
/// make): the same write can go in once the disk is mended, so it is kept, never dropped.
bool is_disk_trouble(const std::exception& error)
{
    const auto* sqlite_error = dynamic_cast<const soci::sqlite3_soci_error*>(&error);
    if (!sqlite_error) return false;
    const int primary = sqlite_error->result() & 0xff;
    return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_READONLY ||
           primary == SQLITE_CANTOPEN;
}

/// "Účtenku 15 se nepodařilo uložit", or the same of a resend's result.
std::string not_stored(const PendingWrite& write)
{
    if (write.kind == PendingWrite::Kind::receipt)
        return receipt_named(write.receipt.cislo_uctenky) + " se nepodařilo uložit";
    if (write.kind == PendingWrite::Kind::printed)
        return "Záznam o vytištění účtenky " + write.cislo_uctenky + " se nepodařilo uložit";
    if (write.kind == PendingWrite::Kind::answer)
        return "Výsledek odeslání účtenky " + write.cislo_uctenky + " se nepodařilo zapsat";
    return "Výsledek opakovaného odeslání účtenky " + base_name(write.queue_file) + " se nepodařilo zapsat";
}

std::string read_whole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// What the trader hears of a result that found no row; `kept` says where it stays.
std::string rowless_text(const PendingWrite& write, const std::string& journal, const std::string& kept)
{
    const std::string queue = base_name(write.queue_file);
    const std::string sale =
        write.cislo_uctenky.empty() ? "Účtenka ze souboru fronty " + queue : "Účtenka " + write.cislo_uctenky +
                                                                              " (soubor fronty " + queue + ")";
    if (is_fik(write.fik_kod))
        return sale + " je zaevidována v EET s FIK " + write.fik_kod + ", ale v databázi účtenek " + journal +
               " pro ni není řádek, takže FIK nešlo zapsat. " + kept +
               " Tržba JE zaevidována: účtenku znovu nemarkujte ani neposílejte, FIK si poznamenejte k účtence "
               "a soubor nemažte.";
    return sale + " byla v EET odmítnuta (" + write.fik_kod + "), ale v databázi účtenek " + journal +
           " pro ni není řádek, kam by šlo výsledek zapsat. " + kept + " Soubor nemažte.";
}

/// Lets the connection wait that long for another program (SQLite's busy handler).
void set_busy_wait(soci::session& db, std::chrono::milliseconds wait)
{
    auto* backend = static_cast<soci::sqlite3_session_backend*>(db.get_backend());
    sqlite_api::sqlite3_busy_timeout(backend->conn_, static_cast<int>(wait.count()));
}

/// Commits through a write-ahead log, each flushed once: a rollback journal flushes itself, its
/// folder, its header and the database for every commit. A journal another program holds stays
/// in its mode until the next opening.
void use_write_ahead_log(soci::session& db)
{
    db << "PRAGMA synchronous = FULL";
    try {
        std::string mode;
        db << "PRAGMA journal_mode = WAL", soci::into(mode);
    } catch (const std::exception&) {
    }
}

}  // namespace

Journal::Journal(std::filesystem::path file, UserDialogs& dialogs, std::chrono::seconds busy_timeout)
    : Journal(std::move(file), dialogs, rates_before_2024, busy_timeout)
{
}

Journal::Journal(std::filesystem::path file, UserDialogs& dialogs, const VatRates& rates,
                 std::chrono::seconds busy_timeout)
    : file_(std::move(file)), dialogs_(dialogs), busy_timeout_(busy_timeout),
      pending_(std::filesystem::path(file_.string() + "-nezapsane"))
{
    for (int rate : rates.by_role())
        if (has_own_columns(rate)) further_rates_.push_back(rate);
    if (open(true, busy_timeout_)) write_pending();
    tell_rowless_results();
}

Journal::~Journal()
{
    // A last try for writes held in memory: the disk may have room again.
    if (!unwritten_.empty() && open(false, busy_timeout_)) write_pending();
}

void Journal::tell(const std::string& text) { dialogs_.message("Message", text); }

bool Journal::open(bool tell_failure, std::chrono::milliseconds wait)
{
    if (session_) return true;
    try {
        const std::string path = file_.string();
        // The SQLite back end reads its connection text itself; a quote cannot be escaped there.
        if (path.find('"') != std::string::npos) throw std::runtime_error("název souboru obsahuje uvozovky");
        auto session = std::make_unique<soci::session>(
            *soci::factory_sqlite3(), "db=\"" + path + "\" timeout=" + std::to_string(busy_timeout_.count()));
        set_busy_wait(*session, wait);
        use_write_ahead_log(*session);
        // The tables come together, in one commit rather than one each. Deferred: tables that
        // exist already need no write, so another program's write does not keep this one shut.
        soci::transaction schema(*session);
        *session << create_receipts;
        *session << create_items;
        *session << create_day_index;
        *session << create_kept_index;
        *session << create_number_index;
        create_printed_table(*session);
        *session << create_import_keys;
        create_unregistered_prints_table(*session);
        add_rate_columns(*session, further_rates_);
        schema.commit();
        set_busy_wait(*session, busy_timeout_);
        session_ = std::move(session);
        return true;
    } catch (const std::exception& error) {
        if (tell_failure)
            tell("Databázi účtenek " + file_.filename().string() + " se nepodařilo otevřít (" + database_error_text(error) +
                 "). Účtenky čekají ve složce " + pending_.folder().string() + " a zapíší se do ní samy, jakmile ji "
                 "půjde otevřít; zavřete program, který ji drží, nebo ji obnovte ze zálohy.");
        return false;
    }
}

bool Journal::write_now(const PendingWrite& write, bool from_file)
{
    soci::session& db = *session_;
    if (write.kind == PendingWrite::Kind::printed) {
        // A mark whose row is gone (a journal restored from a backup) has nothing to mark.
        mark_row_printed(db, write.cislo_uctenky, write.id_pokl, write.bkp);
        return true;
    }
    if (write.kind == PendingWrite::Kind::answer) {
        const std::string fik = to_default_code_page(write.fik_kod);
        const std::string fallback = to_default_code_page(base_name(write.queue_file));
        const std::string bkp = to_default_code_page(write.bkp);
        const int accepted = is_fik(write.fik_kod) ? 1 : 0;
        soci::statement update = (db.prepare << update_answer, soci::use(fik), soci::use(accepted),
                                  soci::use(fallback), soci::use(bkp));
        update.execute(true);
        if (update.get_affected_rows() == 1) return true;
        int present = 0;
        db << answer_present, soci::use(bkp), soci::use(fik), soci::into(present);
        return present > 0;
    }
    if (write.kind == PendingWrite::Kind::fik) {
        const std::string when = to_default_code_page(write.casovaeet);
        const std::string fik = to_default_code_page(write.fik_kod);
        const std::string fallback = to_default_code_page(base_name(write.queue_file));
        const std::string bkp = to_default_code_page(write.bkp);
        soci::statement update = write.bkp.empty()
                                     ? (db.prepare << update_fik, soci::use(when), soci::use(fik), soci::use(fallback))
                                     : (db.prepare << update_fik_of_bkp, soci::use(when), soci::use(fik),
                                        soci::use(fallback), soci::use(bkp));
        update.execute(true);
        return update.get_affected_rows() == 1;
    }

    const receipts::uctenka& receipt = write.receipt;
    // The rows of one receipt go in together or not at all.
    ImmediateTransaction transaction(db);
    db << create_receipts;
    db << create_items;
    if (from_file && already_journalled(db, receipt)) return true;
    // A receipt kept from a run with other rates brings its own.
    std::vector<int> further_rates;
    for (const auto& [rate, amounts] : receipt.dph_dalsi) further_rates.push_back(rate);
    add_rate_columns(db, further_rates);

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
        journal_items_text(receipt.polozky), receipt.jinapolozka, receipt.fallback,
    };
    std::vector<std::string> stored;
    for (const auto& value : values) stored.push_back(to_default_code_page(value));
    // A request is a UTF-8 document: kept byte for byte, so that it can be sent as it was.
    stored.push_back(receipt.xml);
    for (const auto& [rate, amounts] : receipt.dph_dalsi) {
        stored.push_back(to_default_code_page(amounts.zaklad));
        stored.push_back(to_default_code_page(amounts.dan));
    }
    soci::statement insert(db);
    for (auto& value : stored) insert.exchange(soci::use(value));
    insert.alloc();
    insert.prepare(insert_receipt(further_rates));
    insert.define_and_bind();
    insert.execute(true);
    if (!receipt.import_key.empty()) {
        db << create_import_keys;
        db << insert_import_key, soci::use(receipt.import_key);
    }

    transaction.commit();
    return true;
}

bool Journal::write_pending()
{
    // Writes held in memory came after every file kept: they join the folder in order, once it
    // takes files again.
    while (!unwritten_.empty() && pending_.keep(unwritten_.front())) unwritten_.pop_front();
    for (const std::filesystem::path& kept : pending_.files()) {
        const std::optional<PendingWrite> write = parse_pending_write(read_whole(kept));
        std::error_code ignored;
        if (!write) {
            // Set aside, so that it stops no later write.
            std::filesystem::rename(kept, kept.string() + ".chyba", ignored);
            tell("Odložený zápis " + kept.string() + " do databáze účtenek " + file_.filename().string() +
                 " nejde přečíst; zůstává v souboru " + kept.filename().string() + ".chyba.");
            continue;
        }
        try {
            if (!write_now(*write, true)) {
                // Its FIK is in this file only (the queue file went when it was kept): it stays,
                // set aside so that it stops no later write.
                std::filesystem::rename(kept, kept.string() + rowless_ending, ignored);
                if (!ignored) tell_rowless_results();
                else if (told_rowless_.insert(kept.string()).second)
                    tell(rowless_text(*write, file_.filename().string(),
                                      "Výsledek je uložen v souboru " + kept.string() + "."));
                continue;
            }
        } catch (const std::exception& error) {
            if (is_busy(error)) return false;
            if (is_disk_trouble(error)) {
                failure_ = database_error_text(error);
                return false;
            }
            tell(not_stored(*write) + " do databáze účtenek " + file_.filename().string() + " (" + database_error_text(error) + ").");
        }
        std::filesystem::remove(kept, ignored);
    }
    while (!unwritten_.empty()) {
        try {
            // A result held in memory was not yet taken by the queue: its queue file is still there.
            if (!write_now(unwritten_.front())) tell_rowless(unwritten_.front());
        } catch (const std::exception& error) {
            if (is_busy(error)) return false;
            if (is_disk_trouble(error)) {
                failure_ = database_error_text(error);
                return false;
            }
            tell(not_stored(unwritten_.front()) + " do databáze účtenek " + file_.filename().string() + " (" +
                 database_error_text(error) + ").");
        }
        unwritten_.pop_front();
    }
    return true;
}

bool Journal::store(const PendingWrite& write)
{
    const std::string name = file_.filename().string();
    const std::string folder = pending_.folder().string();
    if (!open(false, busy_timeout_)) {
        // Locked by another program or damaged: the write waits beside it like a busy one.
        if (unwritten_.empty() && pending_.keep(write)) {
            tell(not_stored(write) + ": databázi účtenek " + name + " nelze otevřít. Zápis čeká ve složce " + folder +
                 " a provede se sám, jakmile databáze půjde otevřít; zavřete program, který ji drží, nebo ji "
                 "obnovte ze zálohy.");
            return true;
        }
        unwritten_.push_back(write);
        tell(not_stored(write) + ": databázi účtenek " + name + " nelze otevřít a zápis nejde odložit ani do složky " +
             folder + ". Zápis čeká v paměti programu a provede se sám, jakmile to půjde; uvolněte místo na disku, "
             "povolte zápis do složky a program do té doby nezavírejte.");
        return false;
    }
    failure_.clear();
    try {
        // A write kept earlier goes in first: a result must never come before its receipt.
        if (write_pending()) {
            const bool completed = write_now(write);
            if (written_) written_();
            if (!completed) tell_rowless(write);
            return completed;
        }
    } catch (const std::exception& error) {
        if (!is_busy(error) && !is_disk_trouble(error)) {
            tell(not_stored(write) + " do databáze účtenek " + file_.filename().string() + " (" + database_error_text(error) + ").");
            return false;
        }
        if (is_disk_trouble(error)) failure_ = database_error_text(error);
    }
    if (unwritten_.empty() && pending_.keep(write)) {
        // Waiting for another program is usual; a disk that refuses the database is not.
        if (!failure_.empty())
            tell(not_stored(write) + " do databáze účtenek " + name + " (" + failure_ + "). Zápis čeká ve složce " +
                 folder + " a provede se při další práci s databází; uvolněte místo na disku a zkontrolujte "
                 "zápis do složky.");
        return true;
    }
    // Not even a small file fits: the write waits in memory for the next use of the journal.
    unwritten_.push_back(write);
    if (failure_.empty())
        tell(not_stored(write) + " do databáze účtenek " + name + ", kterou drží jiný program, ani odložit do složky " +
             folder + ". Zavřete program, který databázi používá, a zkontrolujte místo na disku a zápis do složky; "
             "zápis čeká v paměti programu a provede se sám, proto tento program do té doby nezavírejte.");
    else
        tell(not_stored(write) + " do databáze účtenek " + name + " (" + failure_ + ") ani odložit do složky " +
             folder + ". Uvolněte místo na disku a povolte zápis do složky; zápis čeká v paměti programu a "
             "provede se sám, jakmile to půjde, proto program do té doby nezavírejte.");
    return false;
}

void Journal::tell_rowless(const PendingWrite& write)
{
    if (!told_rowless_.insert(write.queue_file).second) return;
    // A first send's answer has no queue file: the message is where it stays.
    tell(rowless_text(write, file_.filename().string(),
                      write.kind == PendingWrite::Kind::answer
                          ? std::string()
                          : "Soubor fronty " + write.queue_file + " zůstává na místě."));
}

void Journal::tell_rowless_results()
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(pending_.folder(), error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path kept = it->path();
        if (!kept.string().ends_with(rowless_ending) || !told_rowless_.insert(kept.string()).second) continue;
        if (const std::optional<PendingWrite> write = parse_pending_write(read_whole(kept)))
            tell(rowless_text(*write, file_.filename().string(), "Výsledek je uložen v souboru " + kept.string() + "."));
    }
}

bool Journal::write_kept()
{
    if (unwritten_.empty() && pending_.files().empty()) return true;
    if (!open(false, no_wait)) return false;
    // A sale must not wait for this pass: another program's lock sends it back to the next one.
    set_busy_wait(*session_, no_wait);
    bool done = false;
    try {
        done = write_pending();
    } catch (const std::exception&) {
        done = false;
    }
    set_busy_wait(*session_, busy_timeout_);
    if (done && written_) written_();
    return done;
}

std::vector<std::string> Journal::held_in_memory() const
{
    std::vector<std::string> held;
    for (const PendingWrite& write : unwritten_) {
        if (write.kind == PendingWrite::Kind::receipt)
            held.push_back("účtenka " + write.receipt.cislo_uctenky + " (" + write.receipt.cenacelkem + " Kč)");
        else if (write.kind == PendingWrite::Kind::printed)
            held.push_back("záznam o vytištění účtenky " + write.cislo_uctenky);
        else if (write.kind == PendingWrite::Kind::answer)
            held.push_back("výsledek odeslání účtenky " + write.cislo_uctenky + " (" + write.fik_kod + ")");
        else
            held.push_back("výsledek odeslání " + base_name(write.queue_file) + " (" + write.fik_kod + ")");
    }
    return held;
}

bool Journal::zapisuctenku(const receipts::uctenka& receipt)
{
    PendingWrite write;
    write.kind = PendingWrite::Kind::receipt;
    write.receipt = receipt;
    return store(write);
}

bool Journal::doplnfik(const std::string& queue_file, const std::string& casovaeet, const std::string& fik_kod,
                       const std::string& bkp, const std::string& cislo_uctenky)
{
    PendingWrite write;
    write.kind = PendingWrite::Kind::fik;
    write.queue_file = queue_file;
    write.casovaeet = casovaeet;
    write.fik_kod = fik_kod;
    write.bkp = bkp;
    write.cislo_uctenky = cislo_uctenky;
    return store(write);
}

bool Journal::complete_fresh(const std::string& fallback, const std::string& bkp, const std::string& fik_kod,
                             const std::string& cislo_uctenky)
{
    PendingWrite write = {};
    write.kind = PendingWrite::Kind::answer;
    write.queue_file = fallback;
    write.bkp = bkp;
    write.fik_kod = fik_kod;
    write.cislo_uctenky = cislo_uctenky;
    return store(write);
}

ImportLookup Journal::imported_receipt(const std::string& import_key)
{
    ImportLookup lookup;
    try {
        // A receipt still kept beside the journal would be missed: not read, rather than not found.
        if (!open(false, busy_timeout_) || !write_pending()) return lookup;
        std::string number;
        std::string bkp;
        int printed = 0;
        soci::statement query = (session_->prepare << import_key_query, soci::into(number), soci::into(bkp),
                                 soci::into(printed), soci::use(import_key));
        query.execute();
        if (query.fetch())
            lookup.journalled = ImportedReceipt{from_default_code_page(number), from_default_code_page(bkp), printed == 1};
        lookup.read = true;
    } catch (const std::exception&) {
        lookup = {};
    }
    return lookup;
}

bool Journal::note_unregistered_print(const std::string& cislo_uctenky, const std::string& id_pokl,
                                      const std::string& celkem, const std::string& vytisteno)
{
    try {
        if (!open(false, busy_timeout_)) return false;
        add_unregistered_print(*session_, cislo_uctenky, id_pokl, celkem, vytisteno);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Journal::mark_printed(const std::string& cislo_uctenky, const std::string& id_pokl, const std::string& bkp)
{
    PendingWrite write;
    write.kind = PendingWrite::Kind::printed;
    write.cislo_uctenky = cislo_uctenky;
    write.id_pokl = id_pokl;
    write.bkp = bkp;
    // The customer is waiting: a journal held by another program gets the mark from the folder later.
    if (session_) set_busy_wait(*session_, no_wait);
    const bool stored = store(write);
    if (session_) set_busy_wait(*session_, busy_timeout_);
    return stored;
}

std::vector<UnprintedReceipt> Journal::unprinted_receipts()
{
    try {
        // A mark still kept beside the journal would make its row look unprinted.
        if (!open(false, busy_timeout_) || !write_pending()) return {};
        return unprinted_rows(*session_);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<KeptRequest> Journal::kept_requests()
{
    std::vector<KeptRequest> requests;
    if (!open(false, busy_timeout_)) return requests;
    // A result still waiting beside the journal answers its row already: never send that again.
    std::set<std::string> answered;
    if (!write_pending()) {
        for (const std::filesystem::path& kept : pending_.files()) {
            const std::optional<PendingWrite> write = parse_pending_write(read_whole(kept));
            if (write && write->kind == PendingWrite::Kind::fik) answered.insert(base_name(write->queue_file));
        }
        for (const PendingWrite& write : unwritten_)
            if (write.kind == PendingWrite::Kind::fik) answered.insert(base_name(write.queue_file));
    }
    try {
        std::string fallback;
        std::string xml;
        soci::indicator fallback_state = soci::i_ok;
        soci::statement query = (session_->prepare << kept_requests_query, soci::into(fallback, fallback_state),
                                 soci::into(xml));
        query.execute();
        while (query.fetch()) {
            const std::string name = fallback_state == soci::i_ok ? from_default_code_page(fallback) : std::string();
            if (!answered.contains(name)) requests.push_back({name, xml});
        }
    } catch (const std::exception&) {
        // The requests stay in their rows for the next send command.
        requests.clear();
    }
    return requests;
}

NumberLookup Journal::registered_receipt(const std::string& cislo_uctenky, const std::string& id_pokl)
{
    NumberLookup lookup;
    try {
        // A receipt still kept beside the journal would be missed: not read, rather than not found.
        if (!open(false, busy_timeout_) || !write_pending()) return lookup;
        const std::string number = to_default_code_page(cislo_uctenky);
        const std::string till = to_default_code_page(id_pokl);
        std::string fik;
        std::string bkp;
        std::string pkp;
        int queued = 0;
        soci::statement query = (session_->prepare << number_rows_query, soci::into(fik), soci::into(bkp),
                                 soci::into(pkp), soci::into(queued), soci::use(number), soci::use(till));
        query.execute();
        while (query.fetch()) {
            if (is_fik(fik) || (fik.empty() && queued == 1)) {
                lookup.registered = RegisteredReceipt{fik, from_default_code_page(bkp), from_default_code_page(pkp)};
                break;
            }
        }
        lookup.read = true;
    } catch (const std::exception&) {
        lookup = {};
    }
    return lookup;
}

std::optional<std::vector<std::string>> Journal::totals_like(const std::string& pattern)
{
    try {
        if (!open(false, busy_timeout_)) {
            tell("Stav pokladny nelze spočítat: databázi účtenek " + file_.filename().string() + " nelze otevřít.");
            return std::nullopt;
        }
        if (!write_pending()) {
            tell("Stav pokladny nelze spočítat: účtenky čekají na zápis do databáze účtenek " +
                 file_.filename().string() + ", kterou právě používá jiný program. Zkuste to za chvíli znovu.");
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

namespace nobrel::storage {

namespace {

/// A reader has no window: what the journal says goes into the reader's answer.
class CollectedTexts final : public UserDialogs {
public:
    void message(const std::string&, const std::string& text) override { texts += " " + text; }
    bool ask(const std::string&, const std::string&) override { return false; }
    std::string texts;
};

}  // namespace

std::optional<std::string> write_kept_writes(const std::filesystem::path& file)
{
    const PendingWrites kept(std::filesystem::path(file.string() + "-nezapsane"));
    if (kept.files().empty()) return std::nullopt;
    CollectedTexts told;
    // The journal writes what was kept as it opens.
    Journal journal(file, told);
    if (journal.write_kept()) return std::nullopt;
    return "účtenky čekají na zápis do databáze účtenek ve složce " + kept.folder().string() +
           ", zkuste to za chvíli znovu." + told.texts;
}

}  // namespace nobrel::storage
