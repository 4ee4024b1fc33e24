// Runs beside a private PostgreSQL 15 started by tests/with-postgres.sh.
#include "config/central_settings.h"
#include "core/code_pages.h"
#include "core/testing/temp_folder.h"
#include "storage/central_journal.h"
#include "storage/journal.h"
#include "storage/replication.h"
#include "core/testing/recording_dialogs.h"
#include "storage/tests/postgres_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobrel::storage {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Collects what the trader would be told. Replication may report from its worker thread while the
// test reads the texts, so each access to the list takes the mutex.
class LockedDialogs final : public UserDialogs {
public:
    void message(const std::string&, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
    }
    bool ask(const std::string&, const std::string& text) override
    {
        // Takes no lock itself: message() locks the mutex, and a std::mutex must not be locked
        // twice by one thread. The question is recorded like a message and answered with no.
        message("", text);
        return false;
    }
    // Returns a copy made under the lock, so the caller can go through it while further messages
    // arrive.
    std::vector<std::string> texts()
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

/// Every row of a table of a local journal, as the server should hold it: text in UTF-8.
std::map<long long, std::map<std::string, std::optional<std::string>>> local_rows(const std::filesystem::path& file,
                                                                                  const std::string& table)
{
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* raw_statement = nullptr;
    sqlite3_prepare_v2(raw, ("SELECT * FROM " + table).c_str(), -1, &raw_statement, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement, sqlite3_finalize);
    std::map<long long, std::map<std::string, std::optional<std::string>>> rows;
    while (sqlite3_step(raw_statement) == SQLITE_ROW) {
        // The first column is the local id and becomes the key; the others are stored by name, so
        // the order of columns on the two sides does not matter.
        auto& row = rows[sqlite3_column_int64(raw_statement, 0)];
        for (int c = 1; c < sqlite3_column_count(raw_statement); ++c) {
            const std::string name = sqlite3_column_name(raw_statement, c);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw_statement, c));
            // SQLite gives a null pointer for NULL. It is kept apart from empty text, so a row
            // that swapped one for the other on its way to the server would not compare equal.
            if (!text) {
                row[name] = std::nullopt;
                continue;
            }
            // Text in the journal is in the till's code page and has to be converted before it can
            // match the server's UTF-8; the xml column is compared as it stands.
            row[name] = name == "xml" ? std::string(text) : from_default_code_page(text);
        }
    }
    return rows;
}

/// The server's rows of one till, keyed by local id, with the till's key columns left out.
std::map<long long, std::map<std::string, std::optional<std::string>>> central_rows(const JournalRows& all,
                                                                                    const std::string& id_pokl)
{
    std::map<long long, std::map<std::string, std::optional<std::string>>> rows;
    for (const auto& row : all.rows) {
        // The first four columns identify the row: the third is the till's id_pokl and the fourth
        // the local id. What follows from index 4 is what a local row holds, so the result
        // compares directly with local_rows.
        if (row[2] != id_pokl) continue;
        auto& out = rows[std::stoll(*row[3])];
        for (std::size_t c = 4; c < all.columns.size(); ++c) out[all.columns[c]] = row[c];
    }
    return rows;
}

/// A receipt of the till as a sale journals it; `answered`: with its FIK, else waiting to be sent.
receipts::uctenka sample_receipt(const std::string& id_pokl, int number, const std::string& day, bool answered)
{
    receipts::uctenka receipt;
    receipt.cislo_uctenky = std::to_string(number);
    // The minute runs from 10 to 59 and so always has two digits: receipt 7 gives 17, and receipt
    // 57 gives 17 again.
    receipt.datum_trzby = day + "T10:" + std::to_string(10 + number % 50) + ":00+01:00";
    receipt.dic_popl = "CZ00000019";
    receipt.id_provoz = "11";
    receipt.id_pokl = id_pokl;
    // Matches the two items below: receipt 3 costs 103.50, which is 63.00 and 40.50.
    receipt.cenacelkem = std::to_string(100 + number) + ".50";
    receipt.dph21zaklad = "80.00";
    receipt.dph21 = "16.80";
    receipt.polozky = "Chléb žitný 1 21 " + std::to_string(60 + number) + ".00\nMléko 2 15 40.50\n";
    receipt.bkp = "bkp-" + id_pokl + "-" + std::to_string(number);
    if (answered) {
        receipt.fik_kod = "fik-" + id_pokl + "-" + std::to_string(number);
    } else {
        receipt.pkp = "pkp";
        // The name under which the request waits. doplnfik finds the receipt by it later, so tests
        // that answer a receipt must build the same name.
        receipt.fallback = id_pokl + "_" + std::to_string(number) + "_odeslat.xml";
    }
    return receipt;
}

/// A till: a working folder with its journal and its replication worker.
struct Till {
    Till(const std::string& id_pokl, const std::string& connection)
        : id_pokl(id_pokl), journal(folder / "data.sqlite", journal_dialogs)
    {
        ReplicationSettings settings{connection, {"CZ00000019", "11", id_pokl}};
        settings.batch_rows = 7;  // several batches for every till
        settings.idle_poll = std::chrono::milliseconds(300);
        settings.first_retry = std::chrono::milliseconds(50);
        settings.last_retry = std::chrono::milliseconds(400);
        replication = std::make_unique<Replication>(folder / "data.sqlite", settings, dialogs);
        // Set last, because the callback uses `replication`. It captures `this`, so a Till must
        // stay at its address; the tests hold tills by unique_ptr.
        journal.on_written([this] { replication->wake(); });
    }

    receipts::uctenka sale(int number, const std::string& day, bool answered)
    {
        receipts::uctenka receipt = sample_receipt(id_pokl, number, day, answered);
        journal.zapisuctenku(receipt);
        return receipt;
    }

    // A backlog that cannot be read counts as not sent, so wait_for goes on asking instead of
    // taking it for finished.
    bool all_sent()
    {
        auto backlog = replication->backlog();
        return backlog && *backlog == ReplicationBacklog{};
    }

    std::string id_pokl;
    testing::TempFolder folder;
    testing::RecordingDialogs journal_dialogs;
    LockedDialogs dialogs;
    Journal journal;
    // Declared last and so destroyed first: the worker is gone before the journal, the dialogs and
    // the folder it uses.
    std::unique_ptr<Replication> replication;
};

double sum(const std::vector<std::string>& totals)
{
    double total = 0;
    for (const auto& value : totals) total += std::strtod(value.c_str(), nullptr);
    return total;
}

// Three tills sell before, during and after an outage of the server, with late FIKs for receipts
// from either side of it. At the end the server must hold exactly the rows of the three local
// journals, and its totals of a day must equal theirs.
TEST(CentralJournal, ThreeTillsThroughAnOutageEndWithTheUnionOfTheirJournals)
{
    std::vector<std::unique_ptr<Till>> tills;
    for (const char* id : {"pokl-1", "pokl-2", "pokl-3"}) tills.push_back(std::make_unique<Till>(id, till_connection()));

    // Receipts 3, 6 and 9 stay without FIK. Numbers 3 and 6 are answered later, when their rows
    // are already on the server, so the change has to travel as an update.
    for (int n = 1; n <= 10; ++n)
        for (auto& till : tills) till->sale(n, "2024-03-05", n % 3 != 0);
    ASSERT_TRUE(wait_for([&] { return std::all_of(tills.begin(), tills.end(), [](auto& t) { return t->all_sent(); }); }));

    control("stop");
    // Numbers 11 to 19 belong to 5 March and 20 to 30 to 6 March. Every fourth is unanswered,
    // among them 12, which gets its FIK before it was ever sent.
    for (int n = 11; n <= 30; ++n)
        for (auto& till : tills) till->sale(n, n < 20 ? "2024-03-05" : "2024-03-06", n % 4 != 0);
    // Resends during the outage answer receipts sent before it and during it.
    for (auto& till : tills) {
        till->journal.doplnfik("/fronta/" + till->id_pokl + "_3_odeslat.xml", "2024-03-06T08:00:00+01:00", "fik-late-3");
        till->journal.doplnfik(till->id_pokl + "_12_odeslat.xml", "2024-03-06T08:01:00+01:00", "fik-late-12");
    }
    // Longer than the longest retry pause of 400 ms, so the workers have time to try again and
    // fail while the server is down.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (auto& till : tills) EXPECT_FALSE(till->all_sent()) << till->id_pokl;
    control("start");
    // A resend after the server is back re-marks a row that went long ago.
    for (auto& till : tills) till->journal.doplnfik(till->id_pokl + "_6_odeslat.xml", "2024-03-06T09:00:00+01:00", "fik-late-6");
    ASSERT_TRUE(wait_for([&] { return std::all_of(tills.begin(), tills.end(), [](auto& t) { return t->all_sent(); }); }));

    CentralJournal central(till_connection());
    const JournalRows receipts = central.receipts_like("%");
    const JournalRows items = central.items_like("%");
    // 3 tills with 30 receipts make 90, and two items on each make 180. The distinct count below
    // shows that no receipt went twice under another key.
    EXPECT_THAT(receipts.rows, SizeIs(90));
    EXPECT_THAT(items.rows, SizeIs(180));
    EXPECT_EQ(admin("SELECT count(*) FROM (SELECT DISTINCT pokladna_id, cislo_uctenky FROM nobrel.uctenky) r"), "90");
    for (auto& till : tills) {
        const auto file = till->folder / "data.sqlite";
        EXPECT_EQ(central_rows(receipts, till->id_pokl), local_rows(file, "uctenky")) << till->id_pokl;
        EXPECT_EQ(central_rows(items, till->id_pokl), local_rows(file, "polozky")) << till->id_pokl;
    }
    // One receipt 3 per till, now carrying the date of the late answer, 6 March, although it was
    // sold on the 5th.
    EXPECT_EQ(admin("SELECT count(*) FROM nobrel.uctenky WHERE fik_kod = 'fik-late-3' AND datum_uctenky LIKE '2024-03-06%'"), "3");
    EXPECT_EQ(admin("SELECT count(*) FROM nobrel.uctenky WHERE fik_kod IN ('fik-late-12', 'fik-late-6')"), "6");
    EXPECT_EQ(admin("SELECT count(*) FROM nobrel.polozky WHERE text = 'Chléb žitný'"), "90");

    // The whole shop's takings of a day are the sum of the tills' own.
    for (const char* day : {"2024-03-05%", "2024-03-06%"}) {
        double tills_total = 0;
        for (auto& till : tills) tills_total += sum(*till->journal.totals_like(day));
        EXPECT_DOUBLE_EQ(sum(central.totals_like(day)), tills_total) << day;
        // The answer comes through a callback. get() blocks until it has been called, which also
        // keeps `answer` alive for the lambda that refers to it.
        std::promise<std::optional<std::vector<std::string>>> answer;
        tills[1]->replication->request_shop_totals(day, [&](auto totals) { answer.set_value(std::move(totals)); });
        auto shop = answer.get_future().get();
        ASSERT_TRUE(shop);
        EXPECT_DOUBLE_EQ(sum(*shop), tills_total) << day;
    }

    // The outage was quiet: the first refused connection is told once, nothing else.
    for (auto& till : tills) {
        auto texts = till->dialogs.texts();
        EXPECT_LE(texts.size(), 1u) << ::testing::PrintToString(texts);
        for (const auto& text : texts) EXPECT_THAT(text, HasSubstr("není dostupný"));
        EXPECT_THAT(till->journal_dialogs.boxes, SizeIs(0));
    }

    // Nothing in a working folder holds the password.
    const std::string secret = password();
    for (auto& till : tills) {
        // The worker is stopped before the folder is searched, so that no file changes or
        // disappears during the walk.
        till->replication.reset();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(till->folder.path())) {
            if (!entry.is_regular_file()) continue;
            EXPECT_THAT(read_file(entry.path()), Not(HasSubstr(secret))) << entry.path();
        }
    }
}

/// A journal in the folder holding one receipt of the day with this total.
void journal_with_one_receipt(const testing::TempFolder& folder, const std::string& day, const std::string& total)
{
    testing::RecordingDialogs journal_dialogs;
    Journal journal(folder / "data.sqlite", journal_dialogs);
    receipts::uctenka receipt;
    receipt.cislo_uctenky = "1";
    receipt.datum_trzby = day + "T08:00:00+02:00";
    receipt.cenacelkem = total;
    journal.zapisuctenku(receipt);
}

// Kills a sending process three times in the middle of its work and then lets a fresh one finish.
// Equal rows and a count of exactly 400 show that no receipt was lost at a kill and none was
// stored twice.
TEST(CentralJournal, TillKilledDuringReplicationSendsTheRestOnceAfterRestart)
{
    testing::TempFolder folder;
    const auto file = folder / "data.sqlite";
    {
        testing::RecordingDialogs dialogs;
        Journal journal(file, dialogs);
        for (int n = 1; n <= 400; ++n) {
            receipts::uctenka receipt;
            receipt.cislo_uctenky = std::to_string(n);
            receipt.datum_trzby = "2024-04-01T12:00:00+02:00";
            receipt.id_pokl = "zabita";
            receipt.cenacelkem = "10.00";
            receipt.polozky = "Rohlík 1 15 10.00\n";
            journal.zapisuctenku(receipt);
        }
    }
    ReplicationSettings settings{till_connection(), {"CZ00000019", "11", "zabita"}};
    settings.batch_rows = 5;
    // The server's tables with every column of a journal, set up by another till: a till that
    // had to add a column would wait for the held receipt before it sent anything.
    {
        testing::TempFolder other;
        journal_with_one_receipt(other, "2024-04-02", "1.00");
        LockedDialogs dialogs;
        // The last argument leaves out the background worker; such a Replication sends only when
        // replicate_now is called, which keeps the moment of sending in the test's hands.
        Replication first(other / "data.sqlite", {till_connection(), {"CZ00000019", "11", "zabita-predem"}}, dialogs, false);
        ASSERT_TRUE(first.replicate_now());
    }

    for (int round = 0; round < 3; ++round) {
        const auto on_server = [] {
            const std::string count = admin("SELECT count(*) FROM nobrel.uctenky WHERE pokladna_id = 'zabita'");
            // An empty answer becomes -1, so the check on `before` fails with a message instead of
            // std::stoll throwing.
            return count.empty() ? -1LL : std::stoll(count);
        };
        const long long before = on_server();
        ASSERT_GE(before, 0);
        // Killed while it waits at a receipt well into the round: the receipts before it are on
        // the server then, that one and those after it are not.
        const long long held_at = before + 30;
        ReceiptHold hold("zabita", held_at);
        ASSERT_TRUE(hold.wait_until_held()) << "round " << round;
        // The journal opened above is closed by now, because an SQLite connection must not be
        // carried over a fork. The child makes its own dialogs and its own Replication.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            LockedDialogs dialogs;
            Replication replication(file, settings, dialogs, false);
            replication.replicate_now();
            // Leaves without running destructors or the rest of the test program, so the child
            // does not touch the hold it inherited from the parent.
            _exit(0);
        }
        // The result is asserted only after the child is killed and reaped; a failed ASSERT here
        // would return and leave it running. The hold is released after that too, so the child can
        // get no further than the held receipt.
        const bool waiting = hold.wait_until_waited_for();
        const long long at_kill = on_server();
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        hold.release();
        ASSERT_TRUE(waiting) << "round " << round << ": the till did not reach receipt " << held_at << " ("
                             << at_kill << " on the server)";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "round " << round << ": the till did not end by SIGKILL, wait status " << status;
        // Leaves room for the batch the held receipt belongs to: with 30 held and batches of 5,
        // receipts 26 to 30 may be missing, and 25 is still above 20.
        EXPECT_GT(at_kill, before + 20) << "round " << round;
        EXPECT_LT(at_kill, 400) << "round " << round << ": every receipt was on the server before the kill";
    }

    LockedDialogs dialogs;
    Replication replication(file, settings, dialogs, false);
    EXPECT_TRUE(replication.replicate_now());
    EXPECT_EQ(replication.backlog(), ReplicationBacklog{});
    CentralJournal central(till_connection());
    EXPECT_EQ(central_rows(central.receipts_like("2024-04-01%"), "zabita"), local_rows(file, "uctenky"));
    EXPECT_EQ(central_rows(central.items_like("2024-04-01%"), "zabita"), local_rows(file, "polozky"));
    EXPECT_EQ(admin("SELECT count(*) FROM nobrel.uctenky WHERE pokladna_id = 'zabita'"), "400");
    EXPECT_THAT(dialogs.texts(), SizeIs(0));
}

struct RefusedCase {
    const char* name;
    // A function, so the connection text is built when its case runs.
    std::function<std::string()> connection;
    const char* told;
};

// Each case makes three attempts with one Replication object. The trader must hear of the failure
// once, in words that fit its cause and without the password, and the receipt must stay in the
// backlog.
TEST(CentralJournal, RefusedConnectionsAreToldOnceAndRetriedQuietly)
{
    const RefusedCase cases[] = {
        {"wrong password", [] { return configured() + " password=nespravne"; }, "odmítl přihlášení"},
        {"no server on the port", [] { return "host=127.0.0.1 port=1 dbname=obchod user=pokladna connect_timeout=5"; },
         "není dostupný"},
        {"TLS-only role without TLS", [] { return till_connection("pokladna_tls", " sslmode=disable"); }, "není dostupný"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        journal_with_one_receipt(folder, "2024-05-01", "5.00");
        LockedDialogs dialogs;
        Replication replication(folder / "data.sqlite", {c.connection(), {"CZ1", "1", "odmitnuta"}}, dialogs, false);
        for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(replication.replicate_now());
        auto texts = dialogs.texts();
        ASSERT_THAT(texts, SizeIs(1));
        EXPECT_THAT(texts[0], HasSubstr(c.told));
        EXPECT_THAT(texts[0], Not(HasSubstr(password())));
        EXPECT_EQ(replication.backlog()->receipts, 1);
    }
}

// Neither connection names an sslmode. The same journal is sent first without the shop's authority
// and then with it; the first try has to fail at the certificate, so the receipt is still waiting
// for the second.
TEST(CentralJournal, WithoutSslmodeTheTillChecksTheServersCertificate)
{
    testing::TempFolder folder;
    journal_with_one_receipt(folder, "2024-05-02", "12.00");
    // The server's certificate is its own: trusted only through the shop's authority.
    const std::string without_authority = "host=127.0.0.1 port=" + env("NOBREL_PG_PORT") + " dbname=obchod user=pokladna_tls";
    config::CentralSettings untrusted{without_authority, env("NOBREL_PG_PASSWORD_FILE"), {}};
    config::CentralSettings trusted{without_authority, env("NOBREL_PG_PASSWORD_FILE"), {}, env("NOBREL_PG_CA")};
    for (const auto* settings : {&untrusted, &trusted}) {
        std::string problem;
        const auto connection = config::central_connection(*settings, ".", problem);
        ASSERT_TRUE(connection) << problem;
        LockedDialogs dialogs;
        Replication replication(folder / "data.sqlite", {*connection, {"CZ1", "1", "tls"}}, dialogs, false);
        // Expected to succeed for the trusted settings only, which are the second in the list.
        EXPECT_EQ(replication.replicate_now(), settings == &trusted) << ::testing::PrintToString(dialogs.texts());
        if (settings == &untrusted) {
            ASSERT_THAT(dialogs.texts(), SizeIs(1));
            EXPECT_THAT(dialogs.texts()[0], HasSubstr("certificate verify failed"));
        }
    }
    // pokladna_tls is let in over TLS only: the receipt came so.
    EXPECT_EQ(admin("SELECT cenacelkem FROM nobrel.uctenky WHERE pokladna_id = 'tls'"), "12.00");
}

// Two separate journals use one identity. The first to send owns it; the second is refused and its
// receipt of 2.00 must not replace the 1.00 on the server.
TEST(CentralJournal, AnotherJournalClaimingTheSameTillIsRefused)
{
    testing::TempFolder first;
    testing::TempFolder second;
    LockedDialogs dialogs;
    for (auto* folder : {&first, &second}) {
        journal_with_one_receipt(*folder, "2024-05-03", folder == &first ? "1.00" : "2.00");
        Replication replication(*folder / "data.sqlite", {till_connection(), {"CZ1", "1", "dvojnik"}}, dialogs, false);
        EXPECT_EQ(replication.replicate_now(), folder == &first);
    }
    EXPECT_EQ(admin("SELECT cenacelkem FROM nobrel.uctenky WHERE pokladna_id = 'dvojnik'"), "1.00");
    auto texts = dialogs.texts();
    // Both journals report to the same dialogs, so a single text also shows that the first one was
    // sent without a word.
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts[0], HasSubstr("z jiné databáze účtenek"));
    EXPECT_THAT(texts[0], HasSubstr("nové označení id_pokl"));

    // The fix it gives: the second journal sent nothing, so it follows the new id_pokl.
    Replication fixed(second / "data.sqlite", {till_connection(), {"CZ1", "1", "dvojnik-2"}}, dialogs, false);
    EXPECT_TRUE(fixed.replicate_now());
    EXPECT_EQ(admin("SELECT cenacelkem FROM nobrel.uctenky WHERE pokladna_id = 'dvojnik-2'"), "2.00");
    EXPECT_EQ(admin("SELECT cenacelkem FROM nobrel.uctenky WHERE pokladna_id = 'dvojnik'"), "1.00");
}

// The column is added and filled in SQLite behind the journal's back, and the value must arrive
// under the same name. Each case has its own id_pokl, since the server's table keeps the columns
// of the earlier cases.
TEST(CentralJournal, AColumnAddedToTheTillsJournalReachesTheServer)
{
    // Any name a column may have: a new rate, a dash, Czech letters, a quote.
    const std::pair<const char*, const char*> columns[] = {
        {"dph12zaklad", "nova-sazba"}, {"sleva-%", "pomlcka"}, {"poznámka", "cestina"}, {"a\"b", "uvozovka"}};
    for (const auto& [column, id_pokl] : columns) {
        SCOPED_TRACE(column);
        testing::TempFolder folder;
        journal_with_one_receipt(folder, "2024-05-04", "3.00");
        std::string quoted = "\"";
        // A quote inside an SQL identifier is doubled: a"b is written as "a""b".
        for (const char* c = column; *c; ++c) quoted += *c == '"' ? std::string("\"\"") : std::string(1, *c);
        quoted += "\"";
        {
            sqlite3* raw = nullptr;
            sqlite3_open((folder / "data.sqlite").c_str(), &raw);
            const std::string change = "ALTER TABLE uctenky ADD COLUMN " + quoted + " VARCHAR(100); UPDATE uctenky SET " +
                                       quoted + " = '50.00'";
            EXPECT_EQ(sqlite3_exec(raw, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(raw);
        }
        LockedDialogs dialogs;
        Replication replication(folder / "data.sqlite", {till_connection(), {"CZ1", "1", id_pokl}}, dialogs, false);
        EXPECT_TRUE(replication.replicate_now()) << ::testing::PrintToString(dialogs.texts());
        std::string server_quoted;
        // The same name for admin(), with a backslash put before each double quote.
        for (char c : quoted) server_quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        EXPECT_EQ(admin("SELECT " + server_quoted + " FROM nobrel.uctenky WHERE pokladna_id = '" + id_pokl + "'"), "50.00");
    }
}

/// What a backup or a copy of the folder makes of the journal: a whole new file (VACUUM INTO
/// reads through the open journal's WAL), put in place by rename.
void copy_journal(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // VACUUM INTO refuses a file that already has content, so the copy goes to a name of its own
    // first. The name is put into the statement in single quotes as it is, so the path may not
    // contain one.
    const auto temporary = to.string() + ".kopie";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(from.c_str(), &raw), SQLITE_OK);
    const std::string vacuum = "VACUUM INTO '" + temporary + "'";
    const int result = sqlite3_exec(raw, vacuum.c_str(), nullptr, nullptr, nullptr);
    // Closed before the result is checked, so a failure does not leave the connection open. An
    // ASSERT here returns from this helper only; the calling test goes on.
    sqlite3_close(raw);
    ASSERT_EQ(result, SQLITE_OK);
    std::filesystem::rename(temporary, to);
}

/// Every receipt and item row the server holds for a till, as text.
std::string server_rows(const std::string& id_pokl)
{
    // The prefix tells receipts (u) from items (p), and sorting makes two answers comparable as
    // text. coalesce is needed because joining a NULL makes the whole text NULL, and string_agg
    // would then silently drop that row.
    return admin("SELECT string_agg(t, '|' ORDER BY t) FROM (SELECT 'u' || mistni_id || ':' || cislo_uctenky || ':' || "
                 "bkp || ':' || coalesce(fik_kod, '') AS t FROM nobrel.uctenky WHERE pokladna_id = '" + id_pokl +
                 "' UNION ALL SELECT 'p' || mistni_id || ':' || cislo_uctenky || ':' || text FROM nobrel.polozky WHERE "
                 "pokladna_id = '" + id_pokl + "') r");
}

/// A till's rows on the server, with the columns its journal has (other tills may have added more).
std::map<long long, std::map<std::string, std::optional<std::string>>> server_rows_like_local(
    const std::string& id_pokl, const std::filesystem::path& file)
{
    auto local = local_rows(file, "uctenky");
    auto central = central_rows(CentralJournal(till_connection()).receipts_like("%"), id_pokl);
    // A server row whose id the local journal lacks loses all its columns but stays in the map as
    // an empty row, so comparing the result with local_rows still fails on it.
    for (auto& [id, row] : central)
        std::erase_if(row, [&, id = id](const auto& column) { return !local[id].contains(column.first); });
    return central;
}

/// A till's journal sold on without its own worker: tests send with replicate_now.
struct QuietTill {
    explicit QuietTill(const std::filesystem::path& file) : journal(file, journal_dialogs) {}
    void sell(const std::string& id_pokl, int first, int last)
    {
        // The bkp from sample_receipt contains the receipt number, so two receipts that share a
        // local id can still be told apart on the server.
        for (int n = first; n <= last; ++n) journal.zapisuctenku(sample_receipt(id_pokl, n, "2024-06-01", true));
    }
    testing::RecordingDialogs journal_dialogs;
    Journal journal;
};

struct CopyCase {
    const char* name;
    const char* copy_till;     ///< the id_pokl the copy is configured with
    bool original_sells_on;    ///< the first till sold after the copy was made
    bool copy_sends;           ///< the copy's sales reach the server under copy_till at once
    const char* told;          ///< what the copy's trader is told
};

// A journal is copied after three sales, and then both the original and the copy may go on. Their
// next receipts get the same local ids, 4 and 5, so the copy would overwrite the original's rows
// if it were allowed to send under the same identity.
TEST(CentralJournal, RestoredOrCopiedJournalsNeverReplaceTheServersReceipts)
{
    const CopyCase cases[] = {
        {"backup restored after later sales", "obnova-1", true, false, "je starší než centrální deník"},
        {"backup restored, nothing sold since", "obnova-2", false, true, "obnovena ze zálohy nebo zkopírována"},
        {"folder copied to a second till", "kopie-2", true, true, "obnovena ze zálohy nebo zkopírována"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the case of the copied folder has a name starting with "f". There the two tills
        // have different identities; in the restore cases the copy carries on under the
        // original's.
        const std::string original_till = std::string(c.name[0] == 'f' ? "kopie-1" : c.copy_till);
        testing::TempFolder first;
        testing::TempFolder second;
        auto original = std::make_unique<QuietTill>(first / "data.sqlite");
        LockedDialogs original_dialogs;
        Replication original_link(first / "data.sqlite", {till_connection(), {"CZ00000019", "11", original_till}},
                                  original_dialogs, false);
        original->sell(original_till, 1, 3);
        ASSERT_TRUE(original_link.replicate_now());
        copy_journal(first / "data.sqlite", second / "data.sqlite");
        if (c.original_sells_on) original->sell(original_till, 4, 5);
        ASSERT_TRUE(original_link.replicate_now());
        // What the server holds before the copy sends anything. These rows must still be the same
        // afterwards if the original sold on.
        const std::string before = server_rows(original_till);

        QuietTill copy(second / "data.sqlite");
        LockedDialogs dialogs;
        {
            Replication link(second / "data.sqlite", {till_connection(), {"CZ00000019", "11", c.copy_till}}, dialogs, false);
            copy.sell(c.copy_till, 14, 15);  // local ids 4 and 5 again, other receipts
            EXPECT_EQ(link.replicate_now(), c.copy_sends) << ::testing::PrintToString(dialogs.texts());
            // A refusal must hold on a second attempt too. Where the copy may send, the result of
            // this repeated call does not matter.
            EXPECT_FALSE(link.replicate_now() && !c.copy_sends);
        }
        EXPECT_THAT(::testing::PrintToString(dialogs.texts()), HasSubstr(c.told));
        if (c.original_sells_on) {
            EXPECT_EQ(server_rows(original_till), before);
            EXPECT_EQ(server_rows_like_local(original_till, first / "data.sqlite"), local_rows(first / "data.sqlite", "uctenky"));
        }
        if (!c.copy_sends) {
            // The fix the message gives: a new id_pokl. The receipts from before stay where they were.
            const std::string fixed = std::string(c.copy_till) + "-nova";
            // The earlier link was closed at the end of its block, so this one starts on the same
            // journal as a restarted till would, with nothing changed but the identity.
            Replication link(second / "data.sqlite", {till_connection(), {"CZ00000019", "11", fixed}}, dialogs, false);
            EXPECT_TRUE(link.replicate_now()) << ::testing::PrintToString(dialogs.texts());
            EXPECT_EQ(server_rows(original_till), before);
            // Only the copy's own sales appear under the new identity: local id 4 is receipt 14
            // and 5 is receipt 15. Ids 1 to 3 went out under the old one and are not sent again.
            EXPECT_EQ(admin("SELECT string_agg(mistni_id || ':' || cislo_uctenky, ',' ORDER BY mistni_id) FROM nobrel.uctenky "
                            "WHERE pokladna_id = '" + fixed + "'"),
                      "4:14,5:15");
        } else if (c.original_sells_on) {
            // A second till: its own sales under its own identity, the first till's copied ones once.
            EXPECT_EQ(admin("SELECT string_agg(mistni_id || ':' || cislo_uctenky, ',' ORDER BY mistni_id) FROM nobrel.uctenky "
                            "WHERE pokladna_id = '" + std::string(c.copy_till) + "'"),
                      "4:14,5:15");
        } else {
            // Nothing was lost on the server: the restored journal goes on for the till.
            EXPECT_EQ(server_rows_like_local(original_till, second / "data.sqlite"),
                      local_rows(second / "data.sqlite", "uctenky"));
        }
        EXPECT_EQ(admin("SELECT count(*) FROM nobrel.uctenky WHERE cislo_uctenky IN ('1', '2', '3') AND pokladna_id = '" +
                        original_till + "'"),
                  "3");
        // For the first three sales the local id equals the receipt number, so the expected bkp
        // can be built from the key. A row overwritten by another receipt would no longer match
        // and the count would drop below 3.
        EXPECT_EQ(admin("SELECT count(*) FROM nobrel.uctenky WHERE pokladna_id = '" + original_till +
                        "' AND mistni_id <= 3 AND bkp = 'bkp-' || pokladna_id || '-' || mistni_id"),
                  "3");
    }
}

// The stored row is changed on the server so that its key belongs to another receipt. When a late
// FIK makes the till send its own row again, the server must keep the row it has and record the
// refusal.
TEST(CentralJournal, ARowOfAnotherReceiptUnderAStoredKeyIsRefusedKeptAndLogged)
{
    testing::TempFolder folder;
    QuietTill till(folder / "data.sqlite");
    // Sold without a FIK, so that doplnfik can complete it later and mark the row for sending once
    // more.
    till.journal.zapisuctenku(sample_receipt("strazena", 1, "2024-06-02", false));
    till.sell("strazena", 2, 2);
    LockedDialogs dialogs;
    Replication link(folder / "data.sqlite", {till_connection(), {"CZ00000019", "11", "strazena"}}, dialogs, false);
    ASSERT_TRUE(link.replicate_now());
    // Another journal's receipt under the key, as a restore that escaped every check would leave.
    admin("UPDATE nobrel.uctenky SET cislo_uctenky = '901', bkp = 'cizi' WHERE pokladna_id = 'strazena' AND mistni_id = 1");
    // The FIK of the first receipt arrives: the row is sent again.
    till.journal.doplnfik("strazena_1_odeslat.xml", "2024-06-02T11:00:00+01:00", "fik-pozdni");
    EXPECT_FALSE(link.replicate_now());
    // The part after the last colon is empty: the late FIK was not written into the other receipt.
    EXPECT_EQ(admin("SELECT cislo_uctenky || ':' || bkp || ':' || fik_kod FROM nobrel.uctenky "
                    "WHERE pokladna_id = 'strazena' AND mistni_id = 1"),
              "901:cizi:");
    EXPECT_EQ(admin("SELECT tabulka || ':' || mistni_id FROM nobrel.odmitnute WHERE pokladna_id = 'strazena'"), "uctenky:1");
    // The refused change stays in the till's backlog, so it is not lost on that side either.
    EXPECT_EQ(link.backlog()->changes, 1);
    auto texts = dialogs.texts();
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts[0], HasSubstr("odmítl účtenku s místním číslem 1"));
    EXPECT_THAT(texts[0], HasSubstr("id_pokl"));
}


/// The backend of the connection named so, stopped until the end of the scope.
class StoppedBackend {
public:
    explicit StoppedBackend(const std::string& application_name)
    {
        // Finds the server process by the application_name of its connection. Stopping it by
        // signal works only because the server runs on the same machine and the test may signal
        // its processes.
        const std::string pid = admin("SELECT pid FROM pg_stat_activity WHERE application_name = '" + application_name + "'");
        if (!pid.empty()) pid_ = std::stoi(pid);
        // pid_ stays 0 when no connection was found. The check matters, since kill() with 0 would
        // signal the test's own process group.
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    ~StoppedBackend()
    {
        // Without this the process would remain stopped after the test and keep its connection
        // open.
        if (pid_ > 0) kill(pid_, SIGCONT);
    }
    StoppedBackend(const StoppedBackend&) = delete;
    StoppedBackend& operator=(const StoppedBackend&) = delete;
    bool stopped() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Two ways for a read to hang. With a locked table the server itself ends the statement at its
// limit of 1 s; a stopped process cannot do that, so the client has to give up after the limit and
// the grace, 1 s + 1 s.
TEST(CentralJournal, AStalledServerIsToldWithinTheBound)
{
    const CentralLimits limits{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
    {
        // Something to read, so that the table exists and holds a day.
        testing::TempFolder folder;
        journal_with_one_receipt(folder, "2024-07-01", "7.00");
        LockedDialogs dialogs;
        ASSERT_TRUE(Replication(folder / "data.sqlite", {till_connection(), {"CZ1", "1", "pomaly"}}, dialogs, false)
                        .replicate_now());
    }
    for (const bool stopped_backend : {false, true}) {
        SCOPED_TRACE(stopped_backend ? "a stopped backend" : "a locked table");
        // Connected before anything is locked or stopped, so the stall hits the read and not the
        // connecting.
        CentralJournal central(till_connection("pokladna", " application_name=zastaveny"), limits);
        // Declared after `central` and so destroyed before it: the lock is released, or the
        // process resumed, before the connection is closed.
        std::optional<ReceiptHold> lock;
        std::optional<StoppedBackend> stop;
        if (stopped_backend) {
            stop.emplace("zastaveny");
            ASSERT_TRUE(stop->stopped());
        } else {
            lock.emplace("LOCK TABLE nobrel.uctenky IN ACCESS EXCLUSIVE MODE;");
            ASSERT_TRUE(lock->wait_until_held());
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            central.receipts_sold("2024-07-01", "2024-07-01");
            ADD_FAILURE() << "the read did not fail";
        } catch (const CentralError& error) {
            EXPECT_THAT(error.what(), HasSubstr(stopped_backend ? "neodpověděl do 2 s" : "statement timeout"));
        }
        // The bound is the statement's limit and its grace: 2 s, with room for a busy machine.
        EXPECT_LT(seconds_since(start), 4.0);
        // A connection cut off stays cut; one whose statement the server ended goes on.
        if (stopped_backend)
            EXPECT_THROW(central.columns("uctenky"), CentralError);
        else
            EXPECT_NO_THROW(central.columns("uctenky"));
    }
}

// Destroying a Replication has to interrupt a statement that waits for a lock. The table is still
// locked while the worker is stopped, so waiting for the server would never end within the limit.
TEST(CentralJournal, StoppingTheWorkerCutsAStatementThatWaits)
{
    testing::TempFolder folder;
    testing::RecordingDialogs journal_dialogs;
    Journal journal(folder / "data.sqlite", journal_dialogs);
    journal.zapisuctenku(sample_receipt("cekajici", 1, "2024-07-02", true));
    LockedDialogs dialogs;
    ReplicationSettings settings{till_connection(), {"CZ00000019", "11", "cekajici"}};
    settings.settle = std::chrono::milliseconds(0);
    auto replication = std::make_unique<Replication>(folder / "data.sqlite", settings, dialogs);
    // The first receipt is on the server before the lock is taken, which makes the count of 1 at
    // the end meaningful.
    ASSERT_TRUE(wait_for([&] { return replication->backlog() == ReplicationBacklog{}; }));

    ReceiptHold lock("LOCK TABLE nobrel.polozky IN ACCESS EXCLUSIVE MODE;");
    ASSERT_TRUE(lock.wait_until_held());
    journal.zapisuctenku(sample_receipt("cekajici", 2, "2024-07-02", true));
    // This journal has no on_written callback, so the worker has to be woken by hand.
    replication->wake();
    ASSERT_TRUE(lock.wait_until_waited_for());
    // The till sells on while the worker waits.
    EXPECT_TRUE(journal.zapisuctenku(sample_receipt("cekajici", 3, "2024-07-02", true)));
    const auto start = std::chrono::steady_clock::now();
    replication.reset();
    EXPECT_LT(seconds_since(start), 2.0);
    lock.release();
    // Receipt 2 was being sent when the worker was cut off and receipt 3 came later. Neither may
    // be there, so the interrupted batch left no receipt without its items.
    EXPECT_EQ(admin("SELECT count(*) FROM nobrel.uctenky WHERE pokladna_id = 'cekajici'"), "1");
}


/// A role of one till, as the shop's administrator makes it: no DDL, its own till's rows only.
void make_till_role(const std::string& role, const std::string& id_pokl)
{
    admin("CREATE ROLE " + role + " LOGIN");
    // The test server's till password, without writing it anywhere.
    admin("UPDATE pg_authid SET rolpassword = (SELECT rolpassword FROM pg_authid WHERE rolname = 'pokladna') "
          "WHERE rolname = '" + role + "'");
    admin("GRANT USAGE ON SCHEMA nobrel TO " + role);
    // The grant covers the tables that exist at this moment, so the schema has to be prepared
    // before the role is made.
    admin("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA nobrel TO " + role);
    // Ties the role to one till. The server's row-level security goes by it, which the test shows
    // by sending under another id_pokl.
    admin("INSERT INTO nobrel.role_pokladen VALUES ('" + role + "', 'CZ00000019', '11', '" + id_pokl + "')");
}

// First the schema is prepared with the owner's connection, then a role limited to one till sends.
// That role cannot add a column itself, so a new one stops the sending until prepare() has been
// run again.
TEST(CentralJournal, ATillsOwnRoleWritesItsTillOnlyAndTheSetUpAddsColumns)
{
    // The set-up step, with the owner's role: the schema and this build's columns.
    {
        testing::TempFolder fresh;
        QuietTill journal(fresh / "data.sqlite");
        // The columns are read from a freshly made journal, so the server gets exactly those that
        // this build writes.
        CentralJournal::prepare(till_connection(), journal_columns(fresh / "data.sqlite", "uctenky"),
                                journal_columns(fresh / "data.sqlite", "polozky"));
    }
    make_till_role("pokladna_r1", "role-1");

    // Its own till: sold and sent, with no right to change a table.
    testing::TempFolder folder;
    QuietTill till(folder / "data.sqlite");
    LockedDialogs dialogs;
    Replication link(folder / "data.sqlite", {till_connection("pokladna_r1"), {"CZ00000019", "11", "role-1"}}, dialogs,
                     false);
    till.sell("role-1", 31, 32);
    EXPECT_TRUE(link.replicate_now()) << ::testing::PrintToString(dialogs.texts());

    // A column of a newer till: told once, the rows wait until the set-up step adds it.
    {
        sqlite3* raw = nullptr;
        sqlite3_open((folder / "data.sqlite").c_str(), &raw);
        sqlite3_exec(raw, "ALTER TABLE uctenky ADD COLUMN dph7zaklad VARCHAR(100)", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    // Sold after the column was added. The two attempts below fail and are told once, and the
    // receipt then goes out by the same link.
    till.sell("role-1", 33, 33);
    EXPECT_FALSE(link.replicate_now());
    EXPECT_FALSE(link.replicate_now());
    auto texts = dialogs.texts();
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts[0], HasSubstr("dph7zaklad"));
    EXPECT_THAT(texts[0], HasSubstr("kalmora --centralni-priprava"));
    CentralJournal::prepare(till_connection(), journal_columns(folder / "data.sqlite", "uctenky"),
                            journal_columns(folder / "data.sqlite", "polozky"));
    EXPECT_TRUE(link.replicate_now());
    EXPECT_EQ(link.backlog(), ReplicationBacklog{});
    EXPECT_EQ(admin("SELECT count(*) FROM nobrel.uctenky WHERE pokladna_id = 'role-1'"), "3");

    // Another till's identity with this role: refused by the server.
    testing::TempFolder other;
    QuietTill stranger(other / "data.sqlite");
    LockedDialogs other_dialogs;
    Replication other_link(other / "data.sqlite", {till_connection("pokladna_r1"), {"CZ00000019", "11", "role-2"}},
                           other_dialogs, false);
    stranger.sell("role-2", 1, 1);
    EXPECT_FALSE(other_link.replicate_now());
    texts = other_dialogs.texts();
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts[0], HasSubstr("row-level security"));
    EXPECT_EQ(admin("SELECT count(*) FROM nobrel.uctenky WHERE pokladna_id = 'role-2'"), "0");
    // The refused identity is not registered either, so the attempt leaves no trace of the till on
    // the server.
    EXPECT_EQ(admin("SELECT count(*) FROM nobrel.pokladny WHERE pokladna_id = 'role-2'"), "0");
}


TEST(CentralJournal, TheDaysAndThePeriodsReadsFollowTheSaleIndexes)
{
    // 21900 receipts are 365 days of 60. The integer division g / 60 gives the day: 59 falls on 1
    // January and 60 on the 2nd.
    CentralJournal central(till_connection());
    // A year of a till, 60 receipts a day, as the schema holds them; the planner then knows.
    admin("INSERT INTO nobrel.uctenky (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id, cislo_uctenky, datum_trzby, "
          "datum_uctenky, cenacelkem) SELECT 'CZ9', '1', 'plan', g, g, to_char(date '2023-01-01' + g / 60, 'YYYY-MM-DD') "
          "|| 'T10:00:00+01:00', to_char(date '2023-01-01' + g / 60, 'YYYY-MM-DD') || 'T10:00:01+01:00', '1.00' FROM "
          "generate_series(1, 21900) g");
    admin("INSERT INTO nobrel.polozky (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id, cislo_uctenky, datum_trzby) "
          "SELECT pokladna_dic, pokladna_provoz, pokladna_id, mistni_id, cislo_uctenky, datum_trzby FROM nobrel.uctenky "
          "WHERE pokladna_id = 'plan'");
    // Refreshes the planner's statistics. Without them it could choose its plan from outdated row
    // counts, and the checks below would depend on chance.
    admin("ANALYZE nobrel.uctenky");
    admin("ANALYZE nobrel.polozky");
    // A single day is about 60 rows out of 21900 and March 1860, few enough in both tables for the
    // index to pay off.
    for (const char* table : {"uctenky", "polozky"})
        for (const auto& [first, last] : {std::pair{"2023-03-05", "2023-03-05"}, std::pair{"2023-03-01", "2023-03-31"}}) {
            SCOPED_TRACE(std::string(table) + " " + first + " " + last);
            const std::string plan = central.sold_plan(table, first, last);
            // The sale index, directly or as a bitmap; never the whole table.
            EXPECT_THAT(plan, ::testing::ContainsRegex(std::string("(using|on) ") + table + "_prodej ")) << plan;
            EXPECT_THAT(plan, Not(HasSubstr("Seq Scan"))) << plan;
        }
    // The tests share one database, so the year of made-up rows is removed again.
    admin("DELETE FROM nobrel.polozky WHERE pokladna_id = 'plan'");
    admin("DELETE FROM nobrel.uctenky WHERE pokladna_id = 'plan'");
}


// A version higher than the till knows is entered in the schema's table. Two attempts must fail
// with one message, and once the entry is gone the same link must send the receipt it kept.
TEST(CentralJournal, ASchemaNewerThanTheTillIsToldAndNothingIsSent)
{
    { const CentralJournal schema(till_connection()); }  // the schema exists
    admin("INSERT INTO nobrel.verze_schematu (verze) VALUES (99)");
    testing::TempFolder folder;
    journal_with_one_receipt(folder, "2024-08-01", "9.00");
    LockedDialogs dialogs;
    Replication link(folder / "data.sqlite", {till_connection(), {"CZ1", "1", "starsi"}}, dialogs, false);
    EXPECT_FALSE(link.replicate_now());
    EXPECT_FALSE(link.replicate_now());
    // Removed before the first ASSERT: a failure there would leave the version in the shared
    // database and make the sending of other tests fail too.
    admin("DELETE FROM nobrel.verze_schematu WHERE verze = 99");
    const auto texts = dialogs.texts();
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts[0], HasSubstr("novější verzi schématu (99)"));
    EXPECT_EQ(link.backlog()->receipts, 1);
    EXPECT_TRUE(link.replicate_now());
}

}  // namespace
}  // namespace nobrel::storage
