/*
 * Drives the exchange, the send command and the queue of unanswered requests over real TLS against
 * a gateway simulator, with the page, the dialogs, the timer and the clock replaced by recording
 * or fixed ones. A test sets the page source and the gateway's behaviour, then runs either one
 * bare exchange through fresh() or the send command, which also looks for a repeated number and
 * resends the queue. Results are read back from the page scripts, the boxes, the timer log, the
 * journal rows, the working folder and the requests the simulator stored. The flags and the
 * connection live on in the rig between calls: bezodpovedi makes a bare exchange queue its request
 * without posting, and jenfronta limits a send command to the queue. The clock stands still until
 * a test sets it, so times and queue names can be worked out beforehand.
 */
#include "eet/exchange.h"

#include "core/js_string.h"
#include "core/local_time.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "eet/answer.h"
#include "eet/late_queue.h"
#include "eet/page_texts.h"
#include "eet/send_command.h"
#include "eet/simulator/gateway.h"
#include "eet/tests/canned_gateway.h"
#include "eet/tests/exchange_rig.h"
#include "receipts/receipt_reading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::RecordingPage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using Box = RecordingDialogs::Box;

// Gives an empty string when there is no fik attribute or its value is empty, since the pattern
// wants at least one character. Callers therefore check the size or emptiness before they compare.
std::string fik_in(const std::string& answer)
{
    std::smatch m;
    return std::regex_search(answer, m, std::regex("fik=\"([a-zA-Z0-9_-]+)\"")) ? m[1].str() : std::string();
}

/// The statements that are page function calls (pridej…, vymenitdatum).
std::vector<std::string> page_calls(const std::vector<std::string>& scripts, const std::string& function)
{
    std::vector<std::string> found;
    // The opening bracket belongs to the prefix, so a search for one function does not pick up
    // another whose name merely begins the same way. The order of the calls is kept.
    for (const auto& s : scripts)
        if (s.rfind(function + "(", 0) == 0) found.push_back(s);
    return found;
}

// The name of the first queue file made in the clock's current second: a clock at 1700000000
// seconds since the epoch gives 1700000000_odeslat.xml. A second file within that second gets
// another name, see TwoQueueFilesInOneSecondGetTheirOwnNames.
std::string queue_name_at(const nobrel::testing::FixedClock& clock)
{
    return std::to_string(std::chrono::system_clock::to_time_t(clock.now())) + "_odeslat.xml";
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override { page.source = summed_page(); }

    /// A fresh exchange for the page's receipt, as the send command or printing starts it.
    ExchangeOutcome fresh()
    {
        // Calls the exchange directly, so the send command's question about a repeated number and
        // its pass through the queue play no part. Two calls in a row for the same page are thus
        // two full attempts.
        receipts::uctenka receipt;
        receipts::read_page_receipt(page, receipt, rig.settings.sazby_dph);
        return odeslanieet(rig.eet, receipt);
    }

    /// Makes a queue file the way a sale without answer does (nothing is posted while
    /// bezodpovedi is set); returns its name.
    std::string queue_receipt(const std::string& number)
    {
        // The new file is found by comparing the folder before and after. set_difference needs
        // both lists sorted, which rig.queue() sees to.
        const auto before = rig.queue();
        page.source = summed_page(number);
        // The flag stays set after the return. A following send command for the queue still posts,
        // but a following fresh() would queue its receipt without asking the gateway.
        rig.flags.bezodpovedi = true;
        EXPECT_EQ(fresh(), ExchangeOutcome::no_answer);
        auto after = rig.queue();
        std::vector<std::string> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // If no file appeared, the empty name returned lets the caller stop.
        EXPECT_THAT(added, SizeIs(1));
        // Leaves the caller with the scripts of its own steps, without the codes just written for
        // this sale.
        page.scripts.clear();
        return added.empty() ? std::string() : added.front();
    }

    /// A queue file of a sale made `age` before the clock's time, last changed then too.
    std::string queue_receipt_aged(const std::string& number, std::chrono::system_clock::duration age)
    {
        // The sale is made with the clock set back, so its time of sale and the seconds in its
        // file name lie in the past. The file system stamps the file with the real time, though,
        // so the time of last change is moved back separately. With an age of 72 hours all three
        // point to three days ago.
        const auto now = rig.clock.now();
        rig.clock.set(now - age);
        const std::string name = queue_receipt(number);
        rig.clock.set(now);
        if (!name.empty()) fs::last_write_time(rig.folder / name, fs::file_time_type::clock::from_sys(now - age));
        return name;
    }

    // Declared before the rig, which takes both by reference: members are built in this order and
    // destroyed in the reverse one, so the page and the dialogs outlive the exchange that uses
    // them.
    RecordingPage page;
    RecordingDialogs dialogs;
    ExchangeRig rig{page, dialogs};
};

/// The page's calls without the status line's, for tests about the rest.
std::vector<std::string> without_status(const std::vector<std::string>& scripts)
{
    std::vector<std::string> rest;
    // The status line is redrawn by send commands that otherwise leave the page alone, so a test
    // for an untouched page has to drop those calls first. The remaining ones keep their order.
    for (const std::string& script : scripts)
        if (!script.starts_with("stavevidence(")) rest.push_back(script);
    return rest;
}

// The full record of a sale that goes well: one post, the codes on the page, a complete journal
// row, no queue file and no box.
TEST_F(Exchange, AcceptedReceiptGetsItsFikAndBkpAndIsJournalled)
{
    rig.start_gateway();
    // Pretends that an earlier sale had left the resend timer running, so the log shows what the
    // send command does with a running timer.
    rig.timer.on = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    ASSERT_EQ(rig.posted(), 1);
    const std::string answer = rig.folder.read("vysledek.xml");
    EXPECT_THAT(answer, Not(HasSubstr("Varovani")));  // the gateway found PKP right
    const std::string fik = fik_in(answer);
    // A FIK is six hyphenated groups of 8, 4, 4, 4, 12 and 2 characters: 34 and 5 hyphens make 39.
    // The BKP below has five groups of 8 and 4 hyphens, which make 44.
    ASSERT_EQ(fik.size(), 39u) << answer;
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    const std::string bkp = rows[0][4];
    ASSERT_EQ(bkp.size(), 44u);

    // sirkaradku 40: the FIK and the BKP in pieces of 33, each line within the width.
    const std::string date = receipt_date_text(rig.clock.now());
    // The order matters here as well as the text: the receipt is marked as sent first, then dated,
    // then given its codes, and the status line comes last. The doubled backslashes stand for the
    // escapes inside the script's string literal, not for real line ends.
    EXPECT_THAT(page.scripts,
                ElementsAre("uctenka_odeslano = 1;", "vymenitdatum(\"" + date + "\");",
                            "pridejfik(\"\\r\\nfik: " + fik.substr(0, 33) + "\\r\\n" + fik.substr(33) + "\");",
                            "pridejbkp(\"bkp: " + bkp.substr(0, 33) + "\\r\\n" + bkp.substr(33) + "\\r\\n\");",
                            status_line_call({SaleState::registered, fik}, 0)));

    const std::string time = rig.now_casovaeet();
    // Both dates are equal because the clock did not move between the sale and the answer. The PKP
    // is compared with itself to fill its place in the row; its length is checked next: a 256-byte
    // signature in Base64 is 86 groups of 4, or 344 characters. The empty last column means that
    // no queue file is named.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", time, time, fik, bkp, rows[0][5], ""}));
    EXPECT_EQ(rows[0][5].size(), 344u);
    EXPECT_THAT(rig.queue(), IsEmpty());

    // The files of the exchange.
    EXPECT_EQ(rig.posted_request(1), rig.folder.read("vystup.xml"));
    EXPECT_EQ(attribute_in(rig.posted_request(1), "dat_odesl"), time);
    EXPECT_EQ(attribute_in(rig.posted_request(1), "prvni_zaslani"), "true");
    // The document ends with its own line feed, and the program adds CR LF after it when it writes
    // the file.
    EXPECT_TRUE(answer.ends_with("</soapenv:Envelope>\n\r\n")) << answer;
    EXPECT_TRUE(rig.folder.read("tmp.xml").ends_with("</soap:Envelope>\n\r\n"));
    EXPECT_EQ(rig.folder.read("sjetina.txt").substr(0, 3), "1\r\n");

    EXPECT_TRUE(rig.flags.novaodeslana);
    EXPECT_FALSE(rig.flags.bezodpovedi);
    EXPECT_THAT(rig.timer.log, ElementsAre("stop"));  // the send command stops it; nothing starts it
    EXPECT_EQ(rig.eet.poslednicislo, "1");
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// Checks the order of journal and post. If the row were written after the answer, a kill in
// between would leave a registered sale of which the shop has no record.
TEST_F(Exchange, TheRowAndItsRequestAreJournalledBeforeTheGatewayGetsThePostAndTheAnswerCompletesIt)
{
    // The gateway holds its answer back; meanwhile another connection reads what a kill at
    // the moment of registration would leave.
    rig.start_gateway("delay 1");
    Rows at_post;
    std::thread reader([&] {
        const fs::path first = rig.folder / "prijate" / "0001.xml";
        // Waits up to 500 times 10 ms, or 5 seconds, for the simulator to store the request. If it
        // does not come, the rows are read anyway and the checks below fail, so the thread does
        // not hang.
        for (int i = 0; i < 500 && !fs::exists(first); ++i) std::this_thread::sleep_for(10ms);
        at_post = rig.kept_rows();
    });
    const ExchangeOutcome outcome = fresh();
    // Joined before the first check that can leave the test: destroying a thread that is still
    // joinable ends the process. The join also makes it correct to read at_post here, as the other
    // thread has finished writing it.
    reader.join();
    ASSERT_EQ(outcome, ExchangeOutcome::accepted);

    const std::string queue_name = queue_name_at(rig.clock);
    // The columns of kept_rows are number, FIK, queue file name and request. While the answer is
    // awaited, the row has no FIK but already names the queue file that would be written and holds
    // the request itself.
    ASSERT_THAT(at_post, SizeIs(1));
    EXPECT_EQ(at_post[0][0], "1");
    EXPECT_EQ(at_post[0][1], "");
    EXPECT_EQ(at_post[0][2], queue_name);
    EXPECT_EQ(at_post[0][3], rig.posted_request(1)) << "the row holds the very request posted";

    // Answered: the row reads as if journalled after the answer, and no queue file was written.
    const Rows rows = rig.kept_rows();
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_EQ(rows[0][1], fik_in(rig.folder.read("vysledek.xml")));
    EXPECT_EQ(rows[0][2], "");
    EXPECT_EQ(rows[0][3], "");
    EXPECT_THAT(rig.queue(), IsEmpty());
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// The row alone must be enough for a resend. Sending the sale as new would give it another time
// and other codes, although the gateway may have registered the first request.
TEST_F(Exchange, ARowLeftWithoutItsAnswerIsResentWithItsCodesAndTimeOfSaleNeverAsANewRequest)
{
    // A kill between the post and the queue file: the gateway registered the sale, the row
    // has its request, and no queue file exists.
    rig.start_gateway("silent");
    // The silent gateway is waited for until the time runs out, so shorter limits than the rig's 2
    // seconds keep the test quick.
    rig.eet.brana.timeouts = {1s, 1s};
    ASSERT_EQ(fresh(), ExchangeOutcome::no_answer);
    // The exchange did write its queue file; removing it leaves what a kill just before that write
    // would leave, a row that still keeps its request.
    for (const std::string& name : rig.queue()) fs::remove(rig.folder / name);
    const Rows before = rig.receipts_rows();
    ASSERT_THAT(before, SizeIs(1));

    // The next run's start resends what the rows keep.
    rig.behave("answer");
    // The flag lives in memory, so a new run starts without it.
    rig.flags.bezodpovedi = false;
    rig.clock.set(rig.clock.now() + 5min);
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    ASSERT_EQ(rig.posted(), 2);
    const std::string first = rig.posted_request(1);
    const std::string again = rig.posted_request(2);
    // What belongs to the sale stays: its time, number and total. What belongs to the message is
    // new: its identifier, its time of sending and the mark that this is not the first attempt.
    EXPECT_EQ(attribute_in(first, "prvni_zaslani"), "true");
    EXPECT_EQ(attribute_in(again, "prvni_zaslani"), "false");
    for (const char* kept : {"dat_trzby", "porad_cis", "celk_trzba"}) EXPECT_EQ(attribute_in(again, kept), attribute_in(first, kept)) << kept;
    EXPECT_NE(attribute_in(again, "uuid_zpravy"), attribute_in(first, "uuid_zpravy"));
    EXPECT_EQ(attribute_in(again, "dat_odesl"), rig.now_casovaeet());

    const Rows after = rig.receipts_rows();
    ASSERT_THAT(after, SizeIs(1));
    EXPECT_EQ(after[0][4], before[0][4]) << "the same BKP";
    EXPECT_EQ(after[0][3], fik_in(rig.folder.read("vysledek.xml")));
    // Once the FIK is in the row, its request no longer counts as waiting, so later passes have
    // nothing to resend.
    EXPECT_THAT(rig.journal.kept_requests(), IsEmpty());
}

// A refusal is an answer: the sale is not queued and the timer is not started, because the same
// request would be refused again. The receipt shows the gateway's reason where the FIK would be,
// and carries the PKP.
TEST_F(Exchange, RefusedReceiptShowsTheErrorAndPkpAndNamesAQueueFileItNeverWrites)
{
    rig.start_gateway("error 8");
    ASSERT_EQ(fresh(), ExchangeOutcome::refused);

    const std::string error = "Datova zprava nebyla zpracovana kvuli technicke chybe nebo chybe dat";
    // The length is checked because the split below rests on it: "info: " takes 6 of the 40
    // characters, so 34 are left in the first line, and the other 34 make the second.
    ASSERT_EQ(error.size(), 68u);
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    const std::string bkp = rows[0][4];
    const std::string pkp = rows[0][5];
    ASSERT_EQ(pkp.size(), 344u);
    std::string pkp_lines;
    // The PKP has no label on its lines, so each piece may take the full width: 344 characters
    // give eight lines of 40 and a last one of 24, each closed with a line end.
    for (size_t at = 0; at < pkp.size(); at += 40) pkp_lines += pkp.substr(at, 40) + "\\r\\n";

    EXPECT_THAT(page_calls(page.scripts, "pridejfik"),
                ElementsAre("pridejfik(\"\\r\\ninfo: " + error.substr(0, 34) + "\\r\\n" + error.substr(34) + "\");"));
    EXPECT_THAT(page_calls(page.scripts, "pridejbkp"), SizeIs(1));
    EXPECT_THAT(page_calls(page.scripts, "pridejpkp"), ElementsAre("pridejpkp(\"" + pkp_lines + "\");"));

    const std::string fallback = std::to_string(std::chrono::system_clock::to_time_t(rig.clock.now())) + "_odeslat.xml";
    // The column that holds the FIK of an accepted sale holds the error text of a refused one. A
    // value there is therefore no proof of registration.
    EXPECT_EQ(rows[0][3], error);
    // The row keeps the name reserved before the post, although the refusal meant that no file of
    // that name was written.
    EXPECT_EQ(rows[0][6], fallback);
    EXPECT_THAT(rig.queue(), IsEmpty());
    EXPECT_THAT(rig.folder.read("vysledek.xml"), HasSubstr(error));
    EXPECT_FALSE(rig.flags.bezodpovedi);
    EXPECT_THAT(rig.timer.log, IsEmpty());
}

// One way in which no usable answer comes. posted tells apart the cases where the request got
// through from those where the connection failed before it could be sent.
struct SilenceCase {
    const char* name;
    const char* behaviour;  // empty: no gateway listens at all
    int posted;             // requests that reached the gateway
    bool answer_kept = false;  // the bytes that came are the answer text in vysledek.xml
};

// GoogleTest finds this function by the type of its argument and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class NoAnswer : public Exchange, public ::testing::WithParamInterface<SilenceCase> {};

// However the answer fails to come, the outcome must be the same: BKP and PKP on the receipt, the
// request in the queue, the timer started and no box.
TEST_P(NoAnswer, ReceiptGetsItsCodesAndItsRequestIsQueued)
{
    if (*GetParam().behaviour) {
        rig.start_gateway(GetParam().behaviour);
        rig.eet.brana.timeouts = {1s, 1s};
    } else {
        // No simulator is started, and the address points to a loopback port where nothing is
        // expected to listen, so the connection itself fails.
        rig.settings.brana_eet = "https://127.0.0.1:1/eet/services/EETServiceSOAP/v3";
    }
    ASSERT_EQ(fresh(), ExchangeOutcome::no_answer);
    if (*GetParam().behaviour) {
        EXPECT_EQ(rig.posted(), GetParam().posted);
    }

    EXPECT_THAT(page_calls(page.scripts, "pridejfik"), IsEmpty());
    EXPECT_THAT(page_calls(page.scripts, "pridejbkp"), SizeIs(1));
    EXPECT_THAT(page_calls(page.scripts, "pridejpkp"), SizeIs(1));
    // The garbage of request 1, byte for byte, as the simulator sends it.
    EXPECT_EQ(rig.folder.read("vysledek.xml"),
              (GetParam().answer_kept ? sim::garbage_bytes(1) : std::string(no_connection_text)) + "\r\n");

    const std::string name = std::to_string(std::chrono::system_clock::to_time_t(rig.clock.now())) + "_odeslat.xml";
    ASSERT_THAT(rig.queue(), ElementsAre(name));
    const std::string queued = rig.folder.read(name);
    EXPECT_EQ(queued, rig.folder.read("vystup.xml"));
    // The queued request is the first one unchanged, still marked as a first send. The mark is
    // altered in the resend, not in the file.
    EXPECT_EQ(attribute_in(queued, "prvni_zaslani"), "true");
    if (GetParam().posted == 1) {
        EXPECT_EQ(queued, rig.posted_request(1));
    }
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_EQ(rows[0][3], "");
    EXPECT_EQ(rows[0][6], name);

    EXPECT_TRUE(rig.flags.bezodpovedi);
    // 600000 ms is 10 minutes, the pause before the queue is tried again.
    EXPECT_THAT(rig.timer.log, ElementsAre("start 600000"));
    EXPECT_THAT(dialogs.boxes, IsEmpty());  // the trader only sees the PKP on the receipt
}

// A cut-off answer is the gateway's accepted answer without its last 32 bytes: its FIK came,
// but an answer that did not arrive whole is no answer.
INSTANTIATE_TEST_SUITE_P(Gateway, NoAnswer,
                         ::testing::Values(SilenceCase{"Silent", "silent", 1}, SilenceCase{"Http500", "http500", 1},
                                           SilenceCase{"NobodyListens", "", 0},
                                           SilenceCase{"GarbageInsteadOfHttp", "garbage", 1},
                                           SilenceCase{"GarbageAsHttp200", "garbage 200", 1, true},
                                           SilenceCase{"TlsHandshakeRefused", "tls", 0},
                                           SilenceCase{"CutOffAnswer", "cutoff", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection that worked for one sale breaks on the next. The failure must be handled like a
// missing answer, and the resend after it must get through although the kept connection is of no
// more use.
TEST_F(Exchange, TlsBrokenOnAnEstablishedConnectionQueuesTheSaleAndItsResendGetsItsFik)
{
    rig.start_gateway();
    rig.eet.brana.timeouts = {1s, 1s};
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    ASSERT_EQ(rig.posted(), 1);
    ASSERT_THAT(rig.queue(), IsEmpty());

    // The next request goes over the same connection and meets an alert in the clear.
    rig.behave("tls");
    page.source = summed_page("2");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    // The simulator did store the second request, so the sale may count as registered at the
    // gateway while the program has no answer. The resend therefore has to repeat this very sale,
    // and not make a new one.
    EXPECT_EQ(rig.posted(), 2);
    const std::vector<std::string> queue = rig.queue();
    ASSERT_THAT(queue, SizeIs(1));
    EXPECT_EQ(rig.folder.read(queue[0]), rig.posted_request(2));
    EXPECT_EQ(attribute_in(rig.folder.read(queue[0]), "porad_cis"), "2");
    EXPECT_TRUE(rig.flags.bezodpovedi);

    rig.behave("answer");
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    EXPECT_THAT(rig.queue(), IsEmpty());
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(2));
    // The last answer file belongs to the resend, and its FIK must land in the second row, the one
    // of the queued sale, not in the first.
    EXPECT_EQ(rows[1][3], fik_in(rig.folder.read("vysledek.xml")));
    EXPECT_EQ(rows[1][3].size(), 39u);
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// Follows one sale from a failed post to its FIK ten minutes later. By then the page may show
// another customer's receipt, so the resend writes to the journal and the files, and on the page
// it may touch nothing but the status line.
TEST_F(Exchange, AcceptedResendCompletesTheJournalRowAndLeavesThePageAlone)
{
    rig.start_gateway("http500");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    ASSERT_EQ(rig.posted(), 1);
    const std::vector<std::string> queue = rig.queue();
    ASSERT_THAT(queue, SizeIs(1));
    const std::string first = rig.folder.read(queue[0]);
    // Taken before the clock moves, because now_casovaeet() later gives the time of the resend.
    const std::string sale_time = rig.now_casovaeet();
    ASSERT_TRUE(rig.flags.bezodpovedi);

    // Ten minutes later the timer fires: the queue only, the gateway answers again.
    rig.behave("answer");
    rig.clock.set(rig.clock.now() + 10min);
    page.scripts.clear();
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    ASSERT_EQ(rig.posted(), 2);
    const std::string resent = rig.posted_request(2);
    EXPECT_EQ(attribute_in(resent, "prvni_zaslani"), "false");
    EXPECT_EQ(attribute_in(resent, "dat_odesl"), rig.now_casovaeet());
    EXPECT_EQ(attribute_in(resent, "dat_trzby"), sale_time);
    EXPECT_NE(attribute_in(resent, "uuid_zpravy"), attribute_in(first, "uuid_zpravy"));
    // PKP and BKP are computed from the sale and are already on the customer's receipt, so they
    // must stay the same. The signature over the message covers its new identifier and time of
    // sending, so that one has to be made again.
    EXPECT_EQ(element_in(resent, "pkp"), element_in(first, "pkp"));
    EXPECT_EQ(element_in(resent, "bkp"), element_in(first, "bkp"));
    EXPECT_NE(element_in(resent, "SignatureValue"), element_in(first, "SignatureValue"));

    const std::string fik = fik_in(rig.folder.read("vysledek.xml"));
    ASSERT_FALSE(fik.empty());
    EXPECT_THAT(rig.queue(), IsEmpty());
    // The resend leaves a copy of what it sent and of what it got, named after the queue file. The
    // queue file itself is gone, which ends its resending.
    EXPECT_EQ(rig.folder.read(queue[0] + "_vystup.vxml"), resent);
    EXPECT_EQ(rig.folder.read(queue[0] + "_vysledek.vxml"), rig.folder.read("vysledek.xml"));
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    // The first date moves on to the time of the resend, while the date of sale stays. The last
    // column still names the queue file, unlike in the row of a sale answered at once, where it is
    // empty.
    EXPECT_EQ(rows[0][1], rig.now_casovaeet());
    EXPECT_EQ(rows[0][2], sale_time);
    EXPECT_EQ(rows[0][3], fik);
    EXPECT_EQ(rows[0][6], queue[0]);

    EXPECT_THAT(without_status(page.scripts), IsEmpty());
    EXPECT_FALSE(rig.flags.jenfronta);
    EXPECT_FALSE(rig.flags.bezodpovedi);
    // The sale started the timer when it was queued, and the successful pass stopped it.
    EXPECT_THAT(rig.timer.log, ElementsAre("start 600000", "stop"));
}

// A failed resend must leave the queue file byte for byte as it was, because the next attempt is
// built from it again.
TEST_F(Exchange, ResendWithoutAnswerKeepsTheQueueFileAndDocumentsTheAttempt)
{
    rig.start_gateway("http500");
    const std::string name = queue_receipt("7");
    const std::string queued = rig.folder.read(name);
    rig.clock.set(rig.clock.now() + 1min);
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    // The one post is the resend: queue_receipt only queued the sale, without posting it.
    ASSERT_EQ(rig.posted(), 1);
    EXPECT_EQ(rig.folder.read(name), queued);
    EXPECT_EQ(rig.folder.read(name + "_vystup.vxml"), rig.posted_request(1));
    // Nothing usable came, so the copy of the answer holds just the line end that is written after
    // it.
    EXPECT_EQ(rig.folder.read(name + "_vysledek.vxml"), "\r\n");
    EXPECT_EQ(rig.receipts_rows()[0][3], "");
    EXPECT_TRUE(rig.flags.bezodpovedi);
    EXPECT_TRUE(rig.timer.on);
}

// With a silent gateway every post costs the full waiting time. A command therefore stops at the
// first silence: with three requests waiting, it posts once and not four times.
TEST_F(Exchange, ASilentGatewayGetsTheSaleFirstAndThenTheOldestQueuedRequestOnly)
{
    rig.start_gateway("silent");
    rig.eet.brana.timeouts = {1s, 1s};
    std::vector<std::string> names;
    for (const char* number : {"11", "12", "13"}) {
        names.push_back(queue_receipt(number));
        // The queue names count seconds, so one second between the sales gives each its own name
        // and makes the order of the names the order of the sales.
        rig.clock.set(rig.clock.now() + 1s);
    }
    ASSERT_EQ(rig.posted(), 0);
    std::vector<std::string> before;
    // The contents are kept to show below that the command did not touch the waiting requests.
    for (const auto& name : names) before.push_back(rig.folder.read(name));

    page.source = summed_page("14");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    // The sale's own post went first; its silence leaves the queue to the timer.
    ASSERT_EQ(rig.posted(), 1);
    EXPECT_EQ(attribute_in(rig.posted_request(1), "porad_cis"), "14");
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rig.folder.read(names[i]), before[i]);
    // The page's receipt went straight into the queue with its PKP.
    EXPECT_THAT(rig.queue(), SizeIs(4));
    EXPECT_THAT(page_calls(page.scripts, "pridejpkp"), SizeIs(1));
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(4));
    EXPECT_EQ(rows[3][0], "14");
    EXPECT_EQ(attribute_in(rig.folder.read(rows[3][6]), "porad_cis"), "14");
    EXPECT_TRUE(rig.flags.bezodpovedi);
    EXPECT_TRUE(rig.timer.on);

    // The timer: the oldest goes first, and the silence stops the rest.
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    // The count goes from 1 to 2: after the silence to number 11, the numbers 12, 13 and 14 are
    // not tried in this pass.
    ASSERT_EQ(rig.posted(), 2);
    EXPECT_EQ(attribute_in(rig.posted_request(2), "porad_cis"), "11");
    EXPECT_THAT(rig.queue(), SizeIs(4));
}

// The age of a queue file must not keep it from being sent, neither at the limit of 48 hours nor
// one second to either purpose of it.
TEST_F(Exchange, QueueFilesFortyEightHoursOldAndOlderAreResentLikeTheOthers)
{
    rig.start_gateway();
    struct Aged {
        const char* number;
        std::chrono::system_clock::duration age;
    };
    // Listed from the oldest to the newest, so request n must carry the number at index n - 1. The
    // last sale is one second short of 48 hours, the middle one exactly at it.
    const std::vector<Aged> sales = {{"21", 72h}, {"22", 48h}, {"23", 48h - 1s}};
    for (const auto& sale : sales) ASSERT_FALSE(queue_receipt_aged(sale.number, sale.age).empty()) << sale.number;
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    ASSERT_EQ(rig.posted(), 3);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(attribute_in(rig.posted_request(n), "porad_cis"), sales[n - 1].number);
    EXPECT_THAT(rig.queue(), IsEmpty());
    for (const auto& row : rig.receipts_rows()) EXPECT_EQ(row[3].size(), 39u) << row[0];
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// A receipt whose number was sent before and is sent again. The silent cases have yes set as well,
// to show that an answer is of no effect where no question is asked.
struct RepeatCase {
    const char* name;
    bool answered;  // the first sale got its FIK; else its request waits in the queue
    bool tichyrezim;
    bool yes;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class RepeatedNumber : public Exchange, public ::testing::WithParamInterface<RepeatCase> {};

/// How many requests the gateway got as a first send (not a resend).
int first_sends(const ExchangeRig& rig)
{
    // Counts the requests marked as first sends; the comparison adds 1 or 0. posted() alone would
    // not do, as it also counts resends from the queue.
    int n = 0;
    for (int i = 1; i <= rig.posted(); ++i) n += attribute_in(rig.posted_request(i), "prvni_zaslani") == "true";
    return n;
}

// A second registration would report the same sale twice. For a known number the command offers at
// most to put the journalled codes on the receipt.
TEST_P(RepeatedNumber, IsNeverRegisteredAgainAndYesAddsTheJournalledCodes)
{
    const RepeatCase& c = GetParam();
    if (c.answered) {
        rig.start_gateway();
        ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
        ASSERT_EQ(rig.posted(), 1);
    } else {
        // The gateway fails every post: the sale and its resend stay in the queue.
        rig.start_gateway("http500");
        ASSERT_FALSE(queue_receipt("1").empty());
    }
    const Rows before = rig.receipts_rows();
    ASSERT_THAT(before, SizeIs(1));
    page.scripts.clear();
    // Clears the mark that the first sale set, so the check at the end shows that the second
    // command did not set it again.
    rig.flags.novaodeslana = false;  // printed

    rig.clock.set(rig.clock.now() + 1min);
    dialogs.answers = {c.yes};
    rig.flags.tichyrezim = c.tichyrezim;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    std::vector<Box> expected;
    if (!c.tichyrezim) {
        // Silent mode asks nothing, so no box is expected there; otherwise this one question is
        // the only box.
        expected.push_back({"question", "Odeslání účtenky",
                            "Účtenka s tímto číslem byla již do EET odeslána. Mám provést přidání EET kódů na účtenku? "
                            "Ano vyberte jen v případě, že se EET kódy z nějakého důvodu nepřidaly na účtenku hned po "
                            "odeslání účtenky."});
    }
    EXPECT_EQ(dialogs.boxes, expected);
    // The page is marked as sent in all the cases, even after a No, because the number is in fact
    // used.
    std::vector<std::string> scripts = {"uctenka_odeslano = 1;"};
    if (!c.tichyrezim && c.yes) {
        const std::string fik = before[0][3];
        const std::string bkp = before[0][4];
        const std::string pkp = before[0][5];
        // What a Yes adds depends on the row: with a FIK the receipt gets FIK and BKP, and for a
        // sale still waiting it gets BKP and PKP, as it would have at the sale.
        ASSERT_EQ(fik.empty(), !c.answered);
        if (c.answered) scripts.push_back(pridejfik_fik_call(fik, 40));
        scripts.push_back(pridejbkp_call(bkp, 40));
        if (!c.answered) scripts.push_back(pridejpkp_call(pkp, 40));
    }
    EXPECT_EQ(without_status(page.scripts), scripts);
    // In the waiting cases the queued request itself was never posted as new, and the command's
    // pass through the queue sends it as a resend, so the count stays 0.
    EXPECT_EQ(first_sends(rig), c.answered ? 1 : 0);
    // The whole row is compared, so neither the question nor the failed resend may change a date
    // or a code.
    EXPECT_EQ(rig.receipts_rows(), before);
    EXPECT_FALSE(rig.flags.novaodeslana) << "no exchange started, so printing starts none either";
    // In silent mode this flag takes the place of the question, and the caller learns from it that
    // the number was a repeated one. tichyrezim holds for one command and is cleared by it.
    EXPECT_EQ(rig.flags.repeated_number, c.tichyrezim);
    EXPECT_FALSE(rig.flags.tichyrezim);
    if (!c.answered) {
        EXPECT_THAT(rig.queue(), SizeIs(1));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, RepeatedNumber,
                         ::testing::Values(RepeatCase{"RegisteredYes", true, false, true},
                                           RepeatCase{"RegisteredNo", true, false, false},
                                           RepeatCase{"RegisteredSilentMode", true, true, true},
                                           RepeatCase{"WaitingYes", false, false, true},
                                           RepeatCase{"WaitingNo", false, false, false},
                                           RepeatCase{"WaitingSilentMode", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Not built on the Exchange fixture, because the journal needs a shorter wait for another program
// than the rig's default. With the journal out of reach, the last number remembered in memory is
// what stops a repeat.
TEST(RepeatedNumberWithoutTheJournal, TheRunsLastNumberIsNeverSentAgain)
{
    RecordingPage page;
    RecordingDialogs dialogs;
    ExchangeRig rig{page, dialogs, std::chrono::seconds(1)};
    page.source = summed_page();
    rig.start_gateway();
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    ASSERT_EQ(rig.posted(), 1);

    // Another program holds the journal: the next sale's row waits beside it, so the journal
    // cannot say which numbers are registered.
    nobrel::testing::WriteTransaction writer(rig.folder / "data.sqlite");
    page.source = summed_page("2");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    ASSERT_EQ(rig.posted(), 2);
    // Makes sure of the situation: the lookup reports that it could not read, which is different
    // from reading that the number is unknown.
    ASSERT_FALSE(rig.journal.registered_receipt("2", rig.settings.id_pokl).read);

    struct Step {
        bool tichyrezim;
        std::vector<Box> boxes;
    };
    // In the first step the trader answers Yes, but the codes cannot be fetched, so a message
    // follows the question. In silent mode there is neither.
    const Step steps[] = {
        {false,
         {{"question", "Odeslání účtenky",
           "Účtenka s tímto číslem byla již do EET odeslána. Mám provést přidání EET kódů na účtenku? Ano vyberte "
           "jen v případě, že se EET kódy z nějakého důvodu nepřidaly na účtenku hned po odeslání účtenky."},
          {"message", "Message",
           "EET kódy účtenky 2 nejde přečíst z databáze účtenek, protože ji teď nelze otevřít nebo na zápis do ní "
           "ještě čekají účtenky. Účtenka znovu odeslána nebyla; kódy přidejte tlačítkem EET, až bude databáze "
           "dostupná, nebo vytiskněte kopii účtenky z nabídky Kasa."}}},
        {true, {}},
    };
    for (const Step& step : steps) {
        dialogs.boxes.clear();
        page.scripts.clear();
        dialogs.answers = {true};
        rig.flags.tichyrezim = step.tichyrezim;
        // The flag is not assumed to be cleared by the command, so it is set back before each step
        // and its value afterwards comes from that step.
        rig.flags.repeated_number = false;
        ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
        EXPECT_EQ(dialogs.boxes, step.boxes) << step.tichyrezim;
        // The mark is the only script: with no codes read, none may be written to the receipt.
        EXPECT_EQ(page.scripts, std::vector<std::string>{"uctenka_odeslano = 1;"});
        EXPECT_EQ(rig.posted(), 2);
        EXPECT_EQ(rig.flags.repeated_number, step.tichyrezim);
    }
    // The lock has to go first, otherwise write_kept() would meet the same obstacle. After it the
    // row of sale 2, which waited beside the journal, joins the row of sale 1.
    writer.release();
    EXPECT_TRUE(rig.journal.write_kept());
    EXPECT_THAT(rig.receipts_rows(), SizeIs(2));
}

// The counterpart of the test above: here nothing is remembered in memory, and the journal row is
// what shows that the number is registered.
TEST_F(Exchange, NumberRegisteredInAnEarlierRunIsAskedAboutAndNotSentAgain)
{
    rig.start_gateway();
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    rig.eet.poslednicislo.clear();  // what a restart leaves
    dialogs.answers = {false};
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    EXPECT_EQ(rig.posted(), 1);
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].caption, "Odeslání účtenky");
    EXPECT_THAT(rig.receipts_rows(), SizeIs(1));
}

// The row of a refused sale has text in the FIK column, so the lookup must not take it for
// registered. The trader corrects the cause and sends the same number again.
TEST_F(Exchange, RefusedNumberIsNotRegisteredSoItIsSentAgainWithoutAQuestion)
{
    rig.start_gateway("error 8");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    rig.behave("answer");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    // Both requests are first sends: the refused one did not register anything that a resend could
    // refer to. The journal keeps both attempts as rows of their own, and the second one gets the
    // FIK.
    EXPECT_EQ(first_sends(rig), 2);
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(2));
    EXPECT_EQ(rows[1][3].size(), 39u);
    for (const Box& box : dialogs.boxes) EXPECT_NE(box.caption, "Odeslání účtenky");
}

// Reasons for a send command to leave the page's receipt alone: it was told to do the queue only,
// the total is zero, or there is no receipt at all.
struct NothingToSendCase {
    const char* name;
    const char* total;  // nullptr: no receipt on the page at all
    bool jenfronta;
};

void PrintTo(const NothingToSendCase& c, std::ostream* os) { *os << c.name; }

class NothingToSend : public Exchange, public ::testing::WithParamInterface<NothingToSendCase> {};

TEST_P(NothingToSend, OnlyTheQueueIsResent)
{
    rig.start_gateway("http500");
    const std::string name = queue_receipt("30");
    rig.behave("answer");
    // The other sale, number 31, is on the page where there is a receipt; its number must not turn
    // up at the gateway.
    page.source = GetParam().total ? summed_page("31", GetParam().total) : "<html><body></body></html>";
    rig.flags.jenfronta = GetParam().jenfronta;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    // One post and one number prove both halves: the queued sale 30 was sent, and the page's
    // receipt was not.
    EXPECT_EQ(rig.posted(), 1);
    EXPECT_EQ(attribute_in(rig.posted_request(1), "porad_cis"), "30");
    EXPECT_THAT(rig.queue(), IsEmpty());
    EXPECT_THAT(page.scripts, IsEmpty());  // not even marked as sent
    // The number of a receipt that was not sent must not be remembered, or its later real sending
    // would be taken for a repeat.
    EXPECT_EQ(rig.eet.poslednicislo, "");
    EXPECT_FALSE(rig.flags.jenfronta);
    EXPECT_FALSE(rig.flags.tichyrezim);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, NothingToSend,
    ::testing::Values(NothingToSendCase{"ResendOnlyMode", "126.00", true},
                      NothingToSendCase{"ZeroTotal", "0.00", false},
                      NothingToSendCase{"NoReceiptOnThePage", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure found before the sale has codes. arrange runs after the gateway is started and before
// the receipt is read, so it may change the settings, the folder or the page.
struct EarlyEndCase {
    const char* name;
    std::function<void(ExchangeRig&, RecordingPage&)> arrange;
    ExchangeOutcome outcome;
    Box box;
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class EndsEarly : public Exchange, public ::testing::WithParamInterface<EarlyEndCase> {};

// These failures must leave no trace of a sale. A journal row or a queue file would stand for a
// sale the trader still has to send, and the number would look used.
TEST_P(EndsEarly, NothingIsPostedQueuedOrStored)
{
    rig.start_gateway();
    // A signed request of an earlier exchange is still there; it must never go out instead.
    rig.folder.write("vystup.xml", read_file(official("CZ00000019.v3.valid.v3.1.1.xml")));
    GetParam().arrange(rig, page);
    receipts::uctenka receipt;
    // Read here and not through fresh(), after arrange has had its chance to change the page.
    receipts::read_page_receipt(page, receipt, rig.settings.sazby_dph);
    EXPECT_EQ(odeslanieet(rig.eet, receipt), GetParam().outcome);

    EXPECT_EQ(rig.posted(), 0);
    EXPECT_THAT(rig.queue(), IsEmpty());
    EXPECT_THAT(rig.receipts_rows(), IsEmpty());
    EXPECT_FALSE(fs::exists(rig.folder / "sjetina.txt"));
    EXPECT_THAT(page_calls(page.scripts, "pridej"), IsEmpty());
    // No answer file either, as nothing was asked. The vystup.xml put there above is what a
    // careless post would have picked up.
    EXPECT_FALSE(fs::exists(rig.folder / "vysledek.xml"));
    EXPECT_THAT(dialogs.boxes, ::testing::Contains(GetParam().box));
    EXPECT_FALSE(rig.flags.bezodpovedi);
    // With nothing in the queue there is nothing to resend, so the timer stays off.
    EXPECT_THAT(rig.timer.log, IsEmpty());
}

// The first case sets the total to 127.00 while the lines still come to 126.00. The other cases
// spoil the certificate or the extra attributes, and each must be told with a text that names the
// setting or the file concerned.
INSTANTIATE_TEST_SUITE_P(
    Failures, EndsEarly,
    ::testing::Values(
        EarlyEndCase{"ReceiptDoesNotAddUp",
                     [](ExchangeRig&, RecordingPage& page) { page.source = summed_page("1", "127.00"); },
                     ExchangeOutcome::stopped,
                     {"question", "Nesedí součet", "Nesedí součet základ DPH + DPH na částku celkem. Pokračovat?"}},
        EarlyEndCase{"CertificateFileMissing",
                     [](ExchangeRig& rig, RecordingPage&) { rig.settings.certifikat_soubor = "chybi.p12"; },
                     ExchangeOutcome::stopped,
                     {"message", "Chyba",
                      "Účtenka 1 nebyla odeslána do EET: Soubor s certifikátem nebyl nalezen. Prosím zkontrolujte, "
                      "zda v konfiguračním souboru (na řádku certifikat_soubor) je správně uveden název souboru s "
                      "certifikátem. Název souboru musí končit na .p12 (např. 1234567890.p12). Opravený název v "
                      "souboru konfigurace.ini platí po novém spuštění programu; soubor vložený pod uvedeným názvem "
                      "platí hned, stačí znovu stisknout tlačítko EET. Dokud to nebude opraveno, účtenky nelze "
                      "zaevidovat v EET."}},
        EarlyEndCase{"WrongPassword",
                     [](ExchangeRig& rig, RecordingPage&) { rig.settings.certifikat_heslo = "spatne"; },
                     ExchangeOutcome::stopped,
                     {"message", "Chyba",
                      "Účtenka 1 nebyla odeslána do EET: Nelze otevřít certifikát. Zkontrolujte zadané heslo v "
                      "konfiguračním souboru. Heslo k souboru obchodnik.p12 je na řádku certifikat_heslo v souboru "
                      "konfigurace.ini; opravené platí po novém spuštění programu. Soubor s certifikátem k tomuto "
                      "heslu, vložený pod stejným názvem, platí hned, stačí znovu stisknout tlačítko EET. Dokud to "
                      "nebude opraveno, účtenky nelze zaevidovat v EET."}},
        EarlyEndCase{"CertificateFileIsNoPkcs12",
                     [](ExchangeRig& rig, RecordingPage&) { rig.folder.write(trader_p12, "neni to certifikat"); },
                     ExchangeOutcome::stopped,
                     {"message", "Chyba",
                      "Účtenka 1 nebyla odeslána do EET: Soubor s certifikátem obchodnik.p12 není certifikát PKCS "
                      "#12 (.p12), nebo je poškozený. Vložte pod tímto názvem správný soubor (např. znovu stažený z "
                      "portálu Finanční správy) a stiskněte znovu tlačítko EET. Dokud to nebude opraveno, účtenky "
                      "nelze zaevidovat v EET."}},
        EarlyEndCase{"CertificateNameIsAFolder",
                     [](ExchangeRig& rig, RecordingPage&) {
                         // The name exists, so this is not the case of a missing file; it is the
                         // reading that fails, and the trader gets a different advice.
                         fs::create_directory(rig.folder / "slozka.p12");
                         rig.settings.certifikat_soubor = "slozka.p12";
                     },
                     ExchangeOutcome::stopped,
                     {"message", "Chyba",
                      "Účtenka 1 nebyla odeslána do EET: Soubor s certifikátem slozka.p12 nelze přečíst (je to "
                      "složka, ne soubor). Povolte obchodníkovi, pod kterým pokladna běží, jeho čtení (vlastník "
                      "obchodník, práva 600) a stiskněte znovu tlačítko EET. Dokud to nebude opraveno, účtenky nelze "
                      "zaevidovat v EET."}},
        EarlyEndCase{"JinapolozkaIsNoListOfAttributes",
                     [](ExchangeRig& rig, RecordingPage&) { rig.settings.jinapolozka = " cerp_zuct=\"1\" />"; },
                     ExchangeOutcome::stopped,
                     {"message", "Message",
                      "Účtenka 1 nebyla odeslána do EET: nastavení jinapolozka v souboru konfigurace.ini není seznam "
                      "atributů XML (jako cerp_zuct=\"100.00\", každý s mezerou na začátku), nebo opakuje atribut, "
                      "který program vyplňuje sám. Opravte ho a účtenku odešlete znovu tlačítkem EET."}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same failed sum as in EndsEarly, but through the send command, which has to report in its
// result and in the status line that the sale is not registered.
TEST_F(Exchange, AReceiptStoppedByItsCheckIsNotRegisteredAndTheStatusLineSaysWhy)
{
    rig.start_gateway();
    page.source = summed_page("1", "127.00");
    dialogs.answers = {false};  // not going on with a sum that does not add up
    EXPECT_EQ(odeslatuctenku(rig.eet), SendEnd::not_registered);
    EXPECT_EQ(rig.posted(), 0);
    EXPECT_THAT(page_calls(page.scripts, "stavevidence"),
                ElementsAre(status_line_call({SaleState::not_registered,
                                              "chyba na účtence, opravte ji a odešlete znovu"}, 0)));
}

// Runs through the send command to show that one wrong password gives one box, although both the
// command and the printing after it deal with the receipt.
TEST_F(Exchange, WrongPasswordIsToldOnceAndTheProgramRunsOn)
{
    rig.start_gateway();
    rig.settings.certifikat_heslo = "spatne";
    // The send command, then printing's late turn, as the page's command 6 runs them.
    EXPECT_EQ(odeslatuctenku(rig.eet), SendEnd::not_registered);
    // Printing goes by this flag when it decides about a late exchange. Left set, it would run
    // into the same password again and show a second box.
    EXPECT_FALSE(rig.flags.novaodeslana) << "printing must not start the exchange again";
    EXPECT_EQ(rig.eet.certifikat.problem(), CertificateProblem::wrong_password);

    EXPECT_EQ(rig.posted(), 0);
    EXPECT_THAT(rig.receipts_rows(), IsEmpty());
    EXPECT_FALSE(fs::exists(rig.folder / "sjetina.txt"));
    // Opening the certificate failed, so no file made from it may be left in the folder.
    EXPECT_FALSE(fs::exists(rig.folder / "certifikat.pem"));
    EXPECT_THAT(rig.queue(), IsEmpty());
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("Nelze otevřít certifikát."));
    EXPECT_THAT(dialogs.boxes[0].text, Not(HasSubstr("ukončí")));
    EXPECT_THAT(dialogs.boxes[0].text, Not(HasSubstr("spatne")));  // the password is never shown
    // The page's number is not used up: the next new receipt keeps it.
    EXPECT_EQ(without_status(page.scripts).back(), "uctenka_odeslano = 0;");
}

// The certificate has to be read again for a new attempt. If the first failure were remembered,
// the trader would have to restart the program after replacing the file.
TEST_F(Exchange, ACertificateFileOpenedWithTheRightPasswordLaterLetsTheNextSaleThrough)
{
    rig.start_gateway();
    // A file for another password stands under the name: each sale is stopped until it is replaced.
    make_trader_p12(rig.folder / "jiny.p12", std::chrono::hours(24 * 365), "jine-heslo");
    // The password in the settings stays right throughout; it is the file under the configured
    // name that changes, first to one with another password and later back.
    fs::copy_file(rig.folder / "jiny.p12", rig.folder / trader_p12, fs::copy_options::overwrite_existing);
    ASSERT_EQ(fresh(), ExchangeOutcome::stopped);
    ASSERT_EQ(fresh(), ExchangeOutcome::stopped);
    EXPECT_THAT(dialogs.boxes, SizeIs(2));  // one box per attempt

    fs::copy_file(SharedFiles::get().folder / trader_p12, rig.folder / trader_p12, fs::copy_options::overwrite_existing);
    dialogs.boxes.clear();
    ASSERT_EQ(fresh(), ExchangeOutcome::accepted);
    // A success also clears the stored problem and its text, so nothing goes on reporting the old
    // failure.
    EXPECT_EQ(rig.eet.certifikat.problem(), CertificateProblem::none);
    EXPECT_TRUE(rig.eet.certifikat.problem_text().empty());
    EXPECT_EQ(rig.posted(), 1);
    EXPECT_THAT(rig.receipts_rows(), SizeIs(1));
    EXPECT_TRUE(fs::exists(rig.folder / "sjetina.txt"));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// A resend that fails before the post, because the queue file is damaged or because the signing
// does not work.
struct FailedResendCase {
    const char* name;
    bool damaged_file;
    Box box;
};

void PrintTo(const FailedResendCase& c, std::ostream* os) { *os << c.name; }

class FailedResend : public Exchange, public ::testing::WithParamInterface<FailedResendCase> {};

// The program cannot tell the trader's sale is lost while its queue file exists, so a request that
// cannot be signed now has to stay for a later attempt.
TEST_P(FailedResend, PostsNothingAndKeepsTheQueueFile)
{
    rig.start_gateway("http500");
    std::string name = queue_receipt("40");
    rig.behave("answer");
    // An older signed request is in vystup.xml: it must not go out in place of this one.
    ASSERT_TRUE(fs::exists(rig.folder / "vystup.xml"));
    if (GetParam().damaged_file) {
        rig.folder.write(name, "to neni xml\n");
    } else {
        rig.settings.certifikat_heslo = "spatne";  // a resend computes no codes: only the signing sees it
    }
    // Read after the damage is done, so in that case the comparison shows that even the unreadable
    // file is left as it is.
    const std::string bytes = rig.folder.read(name);
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    EXPECT_EQ(rig.posted(), 0);
    EXPECT_EQ(rig.folder.read(name), bytes);
    // The copy of the sent request is missing because nothing was sent, in contrast to a resend
    // that was posted and got no answer.
    EXPECT_FALSE(fs::exists(rig.folder / (name + "_vystup.vxml")));
    EXPECT_FALSE(fs::exists(rig.folder / "vystup.xml"));
    EXPECT_THAT(dialogs.boxes, ::testing::Contains(GetParam().box));
    EXPECT_EQ(rig.receipts_rows()[0][3], "");
    // queue_receipt had set the flag. The pass clears it, as a failed signing says nothing about
    // the gateway being silent.
    EXPECT_FALSE(rig.flags.bezodpovedi);
}

INSTANTIATE_TEST_SUITE_P(
    Signing, FailedResend,
    ::testing::Values(FailedResendCase{"WrongPassword", false,
                                       {"message", "Zpráva z DLL", "Error: keys manager creation failed\n"}},
                      FailedResendCase{"DamagedQueueFile", true,
                                       {"message", "Zpráva z DLL", "Error: failed to load template"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The names are built from whole seconds, and the clock does not move between these two sales.
// Without a distinct name the second request would replace the first, and a sale would be lost.
TEST_F(Exchange, TwoQueueFilesInOneSecondGetTheirOwnNames)
{
    rig.start_gateway();
    const std::string first = queue_receipt("51");
    const std::string second = queue_receipt("52");
    const std::string seconds = std::to_string(std::chrono::system_clock::to_time_t(rig.clock.now()));
    EXPECT_EQ(first, seconds + "_odeslat.xml");
    EXPECT_EQ(second, seconds + "-2_odeslat.xml");
    EXPECT_EQ(attribute_in(rig.folder.read(first), "porad_cis"), "51");
    EXPECT_EQ(attribute_in(rig.folder.read(second), "porad_cis"), "52");
    const Rows rows = rig.receipts_rows();
    // The row has to hold the name really given, with its -2, because the resend finds the row to
    // complete by it.
    EXPECT_EQ(rows[0][6], first);
    EXPECT_EQ(rows[1][6], second);

    // Both are resent and each completes its own row.
    rig.flags.jenfronta = true;
    // The order of the two posts is left open: by plain name order the file with -2 would come
    // before the other, since a hyphen sorts before an underscore.
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    EXPECT_EQ(rig.posted(), 2);
    EXPECT_THAT(rig.queue(), IsEmpty());
    for (const auto& row : rig.receipts_rows()) EXPECT_EQ(row[3].size(), 39u) << row[0];
}

// An expired certificate still signs, so the sale goes out and it is the gateway that refuses it.
// The trader is warned in one box for the two sales, and both receipts show the refusal.
TEST_F(Exchange, ExpiredCertificateIsReportedOnceAndTheGatewayRefusesItsSignatures)
{
    rig.start_gateway();
    // Issued by the trader's authority, run out three days ago.
    make_trader_p12(rig.folder / "prosly.p12", -72h, "heslo");
    rig.settings.certifikat_soubor = "prosly.p12";
    rig.settings.certifikat_heslo = "heslo";
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    page.source = summed_page("2");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_EQ(dialogs.boxes[0].caption, "Certifikát vypršel!");
    EXPECT_EQ(rig.posted(), 2);
    // The text has 27 characters, fewer than the 34 that fit after "info: ", so it stays on one
    // line.
    const std::string refused = "pridejfik(\"\\r\\ninfo: Neplatny podpis SOAP zpravy\");";
    EXPECT_THAT(page_calls(page.scripts, "pridejfik"), ElementsAre(refused, refused));
    EXPECT_THAT(rig.queue(), IsEmpty());
}

/// The statement is exactly one call whose single argument is one string literal.
bool one_call_with_one_literal(const std::string& statement, const std::string& function)
{
    const std::string start = function + "(\"";
    if (statement.rfind(start, 0) != 0 || !statement.ends_with("\");")) return false;
    // Steps over the literal: a backslash takes the next character with it, so an escaped quote
    // does not end the walk. The first bare quote must then be the third character from the end,
    // just before the bracket and the semicolon. For f("a"); g("b"); the walk stops at 4 while 12
    // is wanted, so two calls are told from one.
    size_t i = start.size();
    while (i < statement.size() && statement[i] != '"') i += statement[i] == '\\' ? 2 : 1;
    return i == statement.size() - 3 && statement.find("</") == std::string::npos &&
           statement.find('\n') == std::string::npos && statement.find('\r') == std::string::npos;
}

// The text comes from outside and is pasted into a script, so a quote, a backslash, a line end or
// a closing tag in it must not end the literal. The page test with the real web view checks the
// same from the page's side.
TEST_F(Exchange, AnswerTextReachesThePageOnlyInsideAStringLiteral)
{
    const std::string hostile = "Chyba \"8\"); alert('x'); (\" \\ </script><script>alert(1)</script>\r\nkonec";
    const auto& files = SharedFiles::get().gateway;
    CannedGateway gateway(files.certificate, files.key,
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope><soapenv:Body><eet:Odpoved>"
                          "<eet:Chyba kod=\"8\">" + hostile + "</eet:Chyba></eet:Odpoved></soapenv:Body>"
                          "</soapenv:Envelope>");
    rig.settings.brana_eet = gateway.url();
    rig.settings.sirkaradku = 0;  // no width: the text stays in one piece
    ASSERT_EQ(fresh(), ExchangeOutcome::refused);
    ASSERT_EQ(gateway.requests(), 1);

    const auto calls = page_calls(page.scripts, "pridejfik");
    ASSERT_THAT(calls, SizeIs(1));
    EXPECT_TRUE(one_call_with_one_literal(calls[0], "pridejfik")) << calls[0];
    // Compared with the literal made by js_string_literal, so nothing of the text is dropped or
    // altered on the way, only escaped.
    EXPECT_EQ(calls[0], "pridejfik(" + js_string_literal("\r\ninfo: " + hostile) + ");");
    for (const auto& s : page.scripts) EXPECT_EQ(s.find("</"), std::string::npos) << s;
    // The journal gets the text as it came, without the escapes that are meant for the script.
    EXPECT_EQ(rig.receipts_rows()[0][3], hostile);
}

/// Every file under the folder, read whole.
std::vector<std::pair<fs::path, std::string>> every_file(const fs::path& folder)
{
    // Goes into the subfolders too, so the requests stored by the simulator are read along with
    // the journal and the trader's files. Folders themselves are passed over.
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.emplace_back(entry.path(), read_file(entry.path()));
    return files;
}

// Takes the program through an accepted sale, a queued one, a resend and failures, then looks for
// the password in the files, in the output and in the boxes.
TEST_F(Exchange, PasswordIsWrittenNowhereAndPrintedNowhere)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    rig.start_gateway();
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);  // accepted
    rig.behave("http500");
    page.source = summed_page("2");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);  // queued
    rig.behave("answer");
    page.source = summed_page("3");
    rig.clock.set(rig.clock.now() + 1min);
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);  // resent, then accepted
    rig.folder.write("9_odeslat.xml", "poskozeny\n");
    // The wrong password begins with the right one, so the search for the right one would also
    // find this one in an error text.
    rig.settings.certifikat_heslo += "x";  // a wrong one: the failures report without it
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    // The capture ends before the first check, so that the messages of failed checks are printed
    // as usual.
    const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

    // One post for sale 1, one for sale 2, and two in the third command, for sale 3 and the
    // waiting sale 2. The last command posts nothing, since its only queue file is damaged.
    ASSERT_EQ(rig.posted(), 4);
    // Guards the search itself: in a nearly empty folder it would find nothing and prove nothing.
    ASSERT_GE(every_file(rig.folder.path()).size(), 12u);
    for (const auto& [path, bytes] : every_file(rig.folder.path()))
        EXPECT_EQ(bytes.find(trader_password), std::string::npos) << path;
    EXPECT_EQ(printed.find(trader_password), std::string::npos) << printed;
    for (const auto& box : dialogs.boxes) EXPECT_EQ(box.text.find(trader_password), std::string::npos) << box.text;
}

// The gateway does answer here, but with an error that it declares to be passing, so the sale is
// treated as if no answer had come. One sale is followed through three posts: the first, a failed
// resend and a successful one.
TEST_F(Exchange, TemporaryErrorQueuesTheReceiptKeepsItWhileItLastsAndResendsItLater)
{
    rig.start_gateway("error -1");
    ASSERT_EQ(fresh(), ExchangeOutcome::no_answer);

    ASSERT_EQ(rig.posted(), 1);
    const std::string name = queue_name_at(rig.clock);
    ASSERT_THAT(rig.queue(), ElementsAre(name));
    EXPECT_EQ(rig.folder.read(name), rig.posted_request(1));
    EXPECT_THAT(page_calls(page.scripts, "pridejfik"), IsEmpty());
    EXPECT_THAT(page_calls(page.scripts, "pridejbkp"), SizeIs(1));
    EXPECT_THAT(page_calls(page.scripts, "pridejpkp"), SizeIs(1));
    // The outcome is "no answer", but the file still keeps what the gateway said.
    EXPECT_THAT(rig.folder.read("vysledek.xml"), HasSubstr("kod=\"-1\""));
    ASSERT_THAT(rig.receipts_rows(), SizeIs(1));
    EXPECT_EQ(rig.receipts_rows()[0][3], "");
    EXPECT_EQ(rig.receipts_rows()[0][6], name);
    EXPECT_TRUE(rig.flags.bezodpovedi);
    EXPECT_THAT(rig.timer.log, ElementsAre("start 600000"));

    // The timer's resend meets the same temporary error: the request stays queued.
    rig.clock.set(rig.clock.now() + 10min);
    rig.flags.jenfronta = true;
    page.scripts.clear();
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    ASSERT_EQ(rig.posted(), 2);
    EXPECT_EQ(attribute_in(rig.posted_request(2), "prvni_zaslani"), "false");
    // The name is unchanged after the failed resend: the request keeps its place and is not queued
    // a second time.
    EXPECT_THAT(rig.queue(), ElementsAre(name));
    EXPECT_EQ(rig.receipts_rows()[0][3], "");
    EXPECT_TRUE(rig.timer.on);

    // Then the gateway takes it.
    rig.behave("answer");
    rig.clock.set(rig.clock.now() + 10min);
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    ASSERT_EQ(rig.posted(), 3);
    EXPECT_THAT(rig.queue(), IsEmpty());
    const std::string fik = fik_in(rig.folder.read("vysledek.xml"));
    ASSERT_EQ(fik.size(), 39u);
    EXPECT_EQ(rig.receipts_rows()[0][3], fik);
    // The scripts were cleared before the first resend, so this covers both resends: neither wrote
    // codes to the page.
    EXPECT_THAT(without_status(page.scripts), IsEmpty());
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// An error code of the gateway and whether the sale waits in the queue after it.
struct ErrorCodeCase {
    int code;
    bool queued;
};

void PrintTo(const ErrorCodeCase& c, std::ostream* os) { *os << "code " << c.code; }

class GatewayErrorCode : public Exchange, public ::testing::WithParamInterface<ErrorCodeCase> {};

// Of these codes only the one marked queued may lead to another attempt. Queuing the others would
// send a refused request again and again; refusing -1 would lose a sale that can still be
// registered.
TEST_P(GatewayErrorCode, OnlyTheTemporaryErrorIsQueuedTheOthersAreRefused)
{
    const ErrorCodeCase& c = GetParam();
    rig.start_gateway("error " + std::to_string(c.code));
    ASSERT_EQ(fresh(), c.queued ? ExchangeOutcome::no_answer : ExchangeOutcome::refused);

    ASSERT_EQ(rig.posted(), 1);
    EXPECT_THAT(rig.queue(), SizeIs(c.queued ? 1 : 0));
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    // An empty column marks the sale as waiting, an error text marks it as refused. The queue file
    // name beside it is there in both cases, so it cannot tell them apart.
    EXPECT_EQ(rows[0][3], c.queued ? std::string() : sim::error_text(c.code));
    EXPECT_EQ(rows[0][6], queue_name_at(rig.clock));
    EXPECT_THAT(page_calls(page.scripts, "pridejfik"), SizeIs(c.queued ? 0 : 1));
    EXPECT_THAT(page_calls(page.scripts, "pridejpkp"), SizeIs(1));
    EXPECT_EQ(rig.flags.bezodpovedi, c.queued);
}

INSTANTIATE_TEST_SUITE_P(Answers, GatewayErrorCode,
                         ::testing::Values(ErrorCodeCase{-1, true}, ErrorCodeCase{0, false}, ErrorCodeCase{2, false},
                                           ErrorCodeCase{4, false}, ErrorCodeCase{8, false}),
                         [](const auto& info) {
                             // Names of parameterised tests may hold only letters, digits and
                             // underscores, so -1 becomes Minus1.
                             return info.param.code < 0 ? "Minus" + std::to_string(-info.param.code)
                                                        : std::to_string(info.param.code);
                         });

// The journal row is the second place for a waiting request. The test covers two sales with an
// unwritable queue, the single warning, and the resend from the rows.
TEST_F(Exchange, QueueFileThatCannotBeWrittenLeavesTheRequestInTheJournalAndTheTraderIsToldOnce)
{
    rig.start_gateway("http500");
    std::vector<fs::path> refused;
    // Replaces the writing of queue files with a failure and notes the paths, so it can be seen
    // that the file was tried for both sales.
    rig.eet.write_queue_file = [&](const fs::path& file, std::string_view) {
        refused.push_back(file);
        return false;
    };
    ASSERT_EQ(fresh(), ExchangeOutcome::no_answer);
    const std::string first_name = queue_name_at(rig.clock);
    const std::string sale_time = rig.now_casovaeet();
    page.source = summed_page("2");
    rig.clock.set(rig.clock.now() + 1s);
    ASSERT_EQ(fresh(), ExchangeOutcome::no_answer);  // straight into the queue: the gateway is silent
    const std::string second_vystup = rig.folder.read("vystup.xml");

    // The first silence set bezodpovedi, so the second sale was signed but not posted. Its request
    // is therefore compared with vystup.xml and not with a stored post.
    ASSERT_EQ(rig.posted(), 1);
    EXPECT_THAT(rig.queue(), IsEmpty());
    EXPECT_THAT(refused, ElementsAre(rig.folder / first_name, rig.folder / queue_name_at(rig.clock)));
    EXPECT_THAT(page_calls(page.scripts, "pridejpkp"), SizeIs(2));
    const Rows rows = rig.kept_rows();
    ASSERT_THAT(rows, SizeIs(2));
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "", first_name, rig.posted_request(1)}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "", queue_name_at(rig.clock), second_vystup}));
    EXPECT_EQ(attribute_in(rows[1][3], "porad_cis"), "2");
    EXPECT_EQ(element_in(rows[1][3], "pkp"), rig.receipts_rows()[1][5]);
    // One box for two sales: the text says already that further receipts will be kept in the same
    // way.
    EXPECT_THAT(dialogs.boxes,
                ElementsAre(Box{"message", "Message",
                                "Účtenka 1 zatím není zaevidována v EET a její požadavek nešlo uložit do fronty "
                                "neodeslaných účtenek (soubor " + first_name + " ve složce " + rig.folder.path().string() +
                                "). Zkontrolujte volné místo na disku a zápis do této složky. Požadavek je uložen v "
                                "databázi účtenek a odešle se při příštím stisknutí tlačítka EET; stejně se uloží i další "
                                "účtenky, dokud zápis do fronty nepůjde."}));

    // The next send command resends both from the journal.
    rig.behave("answer");
    rig.clock.set(rig.clock.now() + 10min);
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    // One post at the sale and two resends make 3, in the order of the rows: first sale 1, then
    // sale 2.
    ASSERT_EQ(rig.posted(), 3);
    EXPECT_EQ(attribute_in(rig.posted_request(2), "porad_cis"), "1");
    EXPECT_EQ(attribute_in(rig.posted_request(2), "dat_trzby"), sale_time);
    EXPECT_EQ(attribute_in(rig.posted_request(2), "prvni_zaslani"), "false");
    // The resend has the PKP of the request kept in the row, so the code printed on the receipt
    // stays true.
    EXPECT_EQ(element_in(rig.posted_request(2), "pkp"), element_in(rows[0][3], "pkp"));
    EXPECT_EQ(attribute_in(rig.posted_request(3), "porad_cis"), "2");
    for (const auto& row : rig.receipts_rows()) EXPECT_EQ(row[3].size(), 39u) << row[0];
    EXPECT_THAT(dialogs.boxes, SizeIs(1));

    // Registered: never sent again.
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    EXPECT_EQ(rig.posted(), 3);
}

// The two places where a request can wait, the queue folder and the journal row; both must lead to
// the same end.
struct LateSaleCase {
    const char* name;
    bool queue_file;  // false: the queue file could not be written, the request waits in the journal row
};

void PrintTo(const LateSaleCase& c, std::ostream* os) { *os << c.name; }

class LateSale : public Exchange, public ::testing::WithParamInterface<LateSaleCase> {};

// A sale past the 48 hours is still sent, and since it is registered in this very command, the
// trader is not warned about it any more.
TEST_P(LateSale, ThreeDaysOldIsResentGetsItsFikAndNothingIsToldOnceItIsRegistered)
{
    rig.start_gateway();
    const auto now = rig.clock.now();
    rig.clock.set(now - 72h);
    if (!GetParam().queue_file) rig.eet.write_queue_file = [](const fs::path&, std::string_view) { return false; };
    rig.flags.bezodpovedi = true;
    ASSERT_EQ(fresh(), ExchangeOutcome::no_answer);
    const std::string name = queue_name_at(rig.clock);
    const std::string sale_time = rig.now_casovaeet();
    if (GetParam().queue_file) {
        ASSERT_THAT(rig.queue(), ElementsAre(name));
        // The real file is only just written, so its time of last change is set to the day of the
        // sale, in keeping with the clock.
        fs::last_write_time(rig.folder / name, fs::file_time_type::clock::from_sys(now - 72h));
    } else {
        ASSERT_THAT(rig.queue(), IsEmpty());
    }
    // A failed queue write is told at the sale. That box is cleared, so the check at the end sees
    // only what the later command shows.
    dialogs.boxes.clear();

    // Three days later the trader presses EET with nothing on the page.
    rig.clock.set(now);
    // A zero total gives the command nothing of its own to send, so what is posted comes from the
    // queue or the journal.
    page.source = summed_page("2", "0.00");
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

    ASSERT_EQ(rig.posted(), 1);
    const std::string resent = rig.posted_request(1);
    EXPECT_EQ(attribute_in(resent, "porad_cis"), "1");
    EXPECT_EQ(attribute_in(resent, "dat_trzby"), sale_time);
    EXPECT_EQ(attribute_in(resent, "dat_odesl"), rig.now_casovaeet());
    EXPECT_EQ(attribute_in(resent, "prvni_zaslani"), "false");
    // The gateway takes it with its warning for a late sale.
    EXPECT_THAT(rig.folder.read("vysledek.xml"), HasSubstr("kod_varov=\"5\""));
    const std::string fik = fik_in(rig.folder.read("vysledek.xml"));
    ASSERT_EQ(fik.size(), 39u);
    const Rows rows = rig.kept_rows();
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_EQ(rows[0][1], fik);
    // The name stays in the row in both cases, even where no file of that name was ever written.
    EXPECT_EQ(rows[0][2], name);
    EXPECT_THAT(rig.queue(), IsEmpty());
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    // This file records the day of the last warning. It is missing because the resend came before
    // the warning was considered.
    EXPECT_FALSE(fs::exists(rig.folder / late_notice_file));

    // Registered: never sent again.
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    EXPECT_EQ(rig.posted(), 1);
}

INSTANTIATE_TEST_SUITE_P(Exchange, LateSale,
                         ::testing::Values(LateSaleCase{"QueueFile", true}, LateSaleCase{"JournalRow", false}),
                         [](const auto& info) { return std::string(info.param.name); });

/// 23:00 of the clock's local day.
std::chrono::system_clock::time_point late_evening(std::chrono::system_clock::time_point at)
{
    // A time of 14:25:10 gives 23:00:00 of the same day. The summer-time field is set to -1 so
    // that mktime finds out for itself what holds at 23:00, which may differ from what holds at
    // the given time on the day of a change.
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    local.tm_hour = 23;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// The warning about late sales has three conditions: a sale has waited more than 48 hours, the
// trader and not the timer gave the command, and no warning was given yet on this local day. The
// test goes through them with the gateway failing, then registers the sales.
TEST_F(Exchange, LateSalesAreToldOncePerLocalDayAtTheTradersCommandUntilTheyAreRegistered)
{
    rig.start_gateway("http500");
    // A start at 23:00 puts 30 minutes later on the same day and 90 minutes later on the next one.
    const auto evening = late_evening(rig.clock.now());
    rig.clock.set(evening);
    const std::string late = queue_receipt_aged("5", 72h);
    ASSERT_FALSE(queue_receipt_aged("6", 1h).empty());  // not late yet
    // A queue file with no journal row, and a request kept in its row.
    const std::string orphan = "1000000000_odeslat.xml";
    // The copy has the contents of sale 5 under a name that no row holds, so the warning can only
    // call it by its file name.
    rig.folder.write(orphan, rig.folder.read(late));
    fs::last_write_time(rig.folder / orphan, fs::file_time_type::clock::from_sys(evening - 72h));
    rig.eet.write_queue_file = [](const fs::path&, std::string_view) { return false; };
    // Sale 7 is made 50 hours back, past the limit, while queue files cannot be written, so its
    // request waits in the row alone.
    rig.clock.set(evening - 50h);
    rig.flags.bezodpovedi = true;
    page.source = summed_page("7");
    ASSERT_EQ(fresh(), ExchangeOutcome::no_answer);
    rig.clock.set(evening);
    dialogs.boxes.clear();

    // Sale 6, one hour old, is missing from the list, and the others are named by number. The same
    // text is expected on both days.
    const Box told{"message", "Message",
                   "Účtenky, které čekají na zaevidování v EET déle než 48 hodin: soubor fronty " + orphan +
                       ", č. 5, č. 7. Tržbu, kterou nešlo zaevidovat hned, je třeba zaevidovat nejpozději do 48 "
                       "hodin od prodeje; tyto účtenky budou zaevidovány pozdě. Program je odesílá dál při každém "
                       "stisknutí tlačítka EET (nebo sám každých 10 minut) a brána EET je přijme s varováním. "
                       "Zkontrolujte připojení k internetu. Upozornění se opakuje jednou denně, dokud účtenky "
                       "nebudou zaevidovány."};
    page.source = summed_page("8", "0.00");
    // Sets jenfronta before each command, as a finished command clears it. The lambda returns
    // nothing because ASSERT needs that.
    auto send = [&](EetContext& eet, bool timer) {
        rig.flags.jenfronta = timer;
        ASSERT_EQ(odeslatuctenku(eet), SendEnd::done);
    };

    // The timer's resends keep quiet: the notice waits for the trader.
    send(rig.eet, true);
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    EXPECT_FALSE(fs::exists(rig.folder / late_notice_file));
    send(rig.eet, false);
    EXPECT_THAT(dialogs.boxes, ElementsAre(told));
    // The day is written to a file and not just remembered, and it is the local day, not the one
    // in UTC.
    EXPECT_EQ(rig.folder.read(late_notice_file), local_time_text(evening, "%Y-%m-%d") + "\r\n");

    // Later that day, and after a restart that day: nothing more.
    rig.clock.set(evening + 30min);
    send(rig.eet, false);
    {
        // A second context over the same folder and journal stands for a restarted program: what
        // the first one had in memory is gone, and the file has to keep it from warning again.
        EetContext restarted(rig.settings, rig.flags, rig.http, rig.journal, page, dialogs, rig.clock, rig.timer,
                             rig.folder.path());
        send(restarted, false);
    }
    EXPECT_THAT(dialogs.boxes, SizeIs(1));

    // Past midnight it is another day, and they are still late.
    rig.clock.set(evening + 90min);
    send(rig.eet, true);
    EXPECT_THAT(dialogs.boxes, SizeIs(1));
    send(rig.eet, false);
    EXPECT_THAT(dialogs.boxes, ElementsAre(told, told));

    // Registered at last: the next day tells nothing. (What a resend does with a queue file
    // that has no row is not this test's business.)
    fs::remove(rig.folder / orphan);
    rig.behave("answer");
    rig.clock.set(evening + 25h);
    send(rig.eet, false);
    EXPECT_THAT(rig.queue(), IsEmpty());
    EXPECT_EQ(rig.posted(), 9);  // one in each of the six passes without answer, then all three
    EXPECT_THAT(dialogs.boxes, SizeIs(2));
}

// A setting with a character that has a meaning in XML, and the value that must come out at the
// other end after parsing.
struct HostileValueCase {
    const char* name;
    std::function<void(ExchangeRig&, RecordingPage&)> arrange;
    const char* attribute;
    std::string value;  // as the gateway's parser reads it
};

void PrintTo(const HostileValueCase& c, std::ostream* os) { *os << c.name; }

class HostileValue : public Exchange, public ::testing::WithParamInterface<HostileValueCase> {};

// Values from the settings are put into attributes. Unescaped, an ampersand or a quote would spoil
// the whole request, and the sale would not even get a refusal with its codes.
TEST_P(HostileValue, ReachesTheGatewayIntactAndTheReceiptGetsItsAnswerAndCodes)
{
    const HostileValueCase& c = GetParam();
    rig.start_gateway();
    c.arrange(rig, page);
    // The state's schema allows none of these characters: the gateway refuses, but it is asked.
    ASSERT_EQ(fresh(), ExchangeOutcome::refused);

    ASSERT_EQ(rig.posted(), 1);
    const auto data = data_as_parsed(rig.posted_request(1));
    ASSERT_TRUE(data);
    // Compared after parsing, so it does not matter which form of escaping was used, but the value
    // itself must be the same.
    EXPECT_EQ(data->at(c.attribute), c.value);
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_EQ(rows[0][3], sim::error_text(3));
    // The request and the journal row, and through it the receipt, must carry the same PKP
    // although the values needed escaping.
    EXPECT_EQ(element_in(rig.posted_request(1), "pkp"), rows[0][5]);
    EXPECT_THAT(page_calls(page.scripts, "pridejfik"), SizeIs(1));
    EXPECT_THAT(page_calls(page.scripts, "pridejbkp"), SizeIs(1));
    EXPECT_THAT(page_calls(page.scripts, "pridejpkp"), SizeIs(1));
}

INSTANTIATE_TEST_SUITE_P(
    Request, HostileValue,
    ::testing::Values(
        HostileValueCase{"IdPoklWithAnAmpersand", [](ExchangeRig& rig, RecordingPage&) { rig.settings.id_pokl = "Kasa&1"; },
                         "id_pokl", "Kasa&1"},
        HostileValueCase{"DicPoplWithAQuoteAndAnAngleBracket",
                         [](ExchangeRig& rig, RecordingPage&) { rig.settings.dic_popl = "CZ12\"<12121218"; },
                         "dic_popl", "CZ12\"<12121218"},
        HostileValueCase{"IdProvozWithAQuoteAndAnAmpersand",
                         [](ExchangeRig& rig, RecordingPage&) { rig.settings.id_provoz = "1\"&1"; }, "id_provoz",
                         "1\"&1"},
        HostileValueCase{"JinapolozkaValueWithAnAmpersand",
                         [](ExchangeRig& rig, RecordingPage&) { rig.settings.jinapolozka = " cerp_zuct=\"1&2\""; },
                         "cerp_zuct", "1&2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The setting goes into the request as attributes, so a word without a value, such as the last one
// here, would make the XML invalid. It is found before the receipt, the folder or the journal is
// changed.
TEST_F(Exchange, JinapolozkaThatIsNoListOfAttributesIsRefusedBeforeAnythingHappens)
{
    rig.start_gateway();
    rig.settings.jinapolozka = " cerp_zuct=\"100.00\" poznamka";
    ASSERT_EQ(fresh(), ExchangeOutcome::stopped);

    EXPECT_EQ(rig.posted(), 0);
    // Not even the date: the receipt stays as it was, and keeps its number for when it is put right.
    EXPECT_THAT(page.scripts, ElementsAre("uctenka_odeslano = 0;"));
    EXPECT_FALSE(rig.flags.novaodeslana);  // so printing does not try it again
    EXPECT_FALSE(fs::exists(rig.folder / "sjetina.txt"));
    EXPECT_FALSE(fs::exists(rig.folder / "tmp.xml"));
    EXPECT_THAT(rig.receipts_rows(), IsEmpty());
    ASSERT_THAT(dialogs.boxes, SizeIs(1));
    EXPECT_THAT(dialogs.boxes[0].text, ::testing::StartsWith("Účtenka 1 nebyla odeslána do EET: nastavení jinapolozka"));
}

// The codes were already computed when the signing of the message failed, so this is not a stopped
// sale: it is journalled, the receipt gets BKP and PKP, and the request waits to be signed by a
// later resend.
TEST_F(Exchange, SigningFailureKeepsTheCodesQueuesTheUnsignedRequestAndTellsTheTrader)
{
    rig.start_gateway();
    // tmp.xml cannot be written: a folder with something in it stands there.
    fs::create_directories(rig.folder / "tmp.xml" / "obsah");
    // A signed request of an earlier exchange is still there; it must never go out instead.
    rig.folder.write("vystup.xml", read_file(official("CZ00000019.v3.valid.v3.1.1.xml")));
    // Different from stopped, which leaves nothing behind. Here a row and a queue file exist, and
    // the number is in use.
    ASSERT_EQ(fresh(), ExchangeOutcome::not_signed);

    EXPECT_EQ(rig.posted(), 0);
    const std::string sale_time = rig.now_casovaeet();
    const std::string name = queue_name_at(rig.clock);
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(1));
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[0][3], "");
    EXPECT_EQ(rows[0][6], name);
    const std::string bkp = rows[0][4];
    const std::string pkp = rows[0][5];
    ASSERT_EQ(pkp.size(), 344u);
    EXPECT_THAT(page_calls(page.scripts, "pridejfik"), IsEmpty());
    EXPECT_THAT(page_calls(page.scripts, "pridejbkp"), ElementsAre(pridejbkp_call(bkp, 40)));
    EXPECT_THAT(page_calls(page.scripts, "pridejpkp"), ElementsAre(pridejpkp_call(pkp, 40)));

    // The queue keeps this sale's request, unsigned.
    ASSERT_THAT(rig.queue(), ElementsAre(name));
    const std::string queued = rig.folder.read(name);
    EXPECT_EQ(attribute_in(queued, "porad_cis"), "1");
    EXPECT_EQ(element_in(queued, "pkp"), pkp);
    // The empty element shows that the queued request is the unsigned one, and not the old signed
    // file that lay in vystup.xml.
    EXPECT_THAT(queued, HasSubstr("<ds:SignatureValue></ds:SignatureValue>"));
    EXPECT_THAT(dialogs.boxes, ::testing::Contains(Box{"message", "Zpráva z DLL", "Error: failed to load template"}));
    EXPECT_THAT(dialogs.boxes,
                ::testing::Contains(Box{
                    "message", "Message",
                    "Účtenka 1 zatím není zaevidována v EET: její požadavek se nepodařilo podepsat. Na účtence jsou "
                    "kódy BKP a PKP a požadavek čeká na odeslání; podepíše se a odešle při příštím stisknutí tlačítka "
                    "EET (nebo sám do 10 minut). Opakuje-li se chyba, zkontrolujte certifikát v souboru "
                    "konfigurace.ini a zápis do složky " + rig.folder.path().string() + "."}));
    // The timer runs, but the gateway is not marked as silent: it was not asked, so the next sale
    // should still be posted.
    EXPECT_FALSE(rig.flags.bezodpovedi);
    EXPECT_THAT(rig.timer.log, ElementsAre("start 600000"));
    // Kept for the comparison at the end, as the resend must not enter the sale a second time.
    const std::string sjetina = rig.folder.read("sjetina.txt");

    // Once tmp.xml can be written again, the resend signs it and the gateway takes it.
    fs::remove_all(rig.folder / "tmp.xml");
    rig.clock.set(rig.clock.now() + 10min);
    rig.flags.jenfronta = true;
    ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);
    // The first post of all; the sale reaches the gateway only now, with its old time of sale and
    // the PKP printed on the receipt.
    ASSERT_EQ(rig.posted(), 1);
    const std::string resent = rig.posted_request(1);
    EXPECT_EQ(attribute_in(resent, "porad_cis"), "1");
    EXPECT_EQ(attribute_in(resent, "dat_trzby"), sale_time);
    EXPECT_EQ(element_in(resent, "pkp"), pkp);
    EXPECT_THAT(rig.folder.read("vysledek.xml"), Not(HasSubstr("Varovani")));
    const std::string fik = fik_in(rig.folder.read("vysledek.xml"));
    ASSERT_EQ(fik.size(), 39u);
    EXPECT_EQ(rig.receipts_rows()[0][3], fik);
    EXPECT_THAT(rig.receipts_rows(), SizeIs(1));
    EXPECT_THAT(rig.queue(), IsEmpty());
    EXPECT_EQ(rig.folder.read("sjetina.txt"), sjetina);
}

// A locked journal must not hold up a sale: it is registered and its codes are shown, while the
// row waits in a file beside the journal until the next use writes it.
TEST_F(Exchange, SaleWhileAnotherProgramWritesToTheJournalIsJournalledAtTheNextUse)
{
    rig.start_gateway();
    {
        nobrel::testing::WriteTransaction writer(rig.folder / "data.sqlite");
        // The journal waits its busy timeout for the other writer, then keeps the row beside itself.
        ASSERT_EQ(fresh(), ExchangeOutcome::accepted);
        // No row yet, although the gateway has accepted the sale. No box is shown, because the row
        // is kept and not lost.
        EXPECT_THAT(rig.receipts_rows(), IsEmpty());
        EXPECT_THAT(page_calls(page.scripts, "pridejfik"), SizeIs(1));
        writer.release();
    }
    EXPECT_THAT(dialogs.boxes, IsEmpty());
    const std::string first_fik = fik_in(rig.folder.read("vysledek.xml"));

    page.source = summed_page("2");
    rig.clock.set(rig.clock.now() + 1min);
    ASSERT_EQ(fresh(), ExchangeOutcome::accepted);
    const Rows rows = rig.receipts_rows();
    ASSERT_THAT(rows, SizeIs(2));
    // The waiting row goes in before the new one, with the FIK it got meanwhile, so the order by
    // id stays the order of the sales.
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[0][3], first_fik);
    EXPECT_EQ(rows[1][0], "2");
    EXPECT_EQ(rows[1][3], fik_in(rig.folder.read("vysledek.xml")));
    // The lines of the receipt waited together with the row: all three items of receipt 1 are
    // there.
    EXPECT_EQ(nobrel::testing::query_file(rig.folder / "data.sqlite",
                                          "SELECT count(*) FROM polozky WHERE cislo_uctenky = '1'"),
              (Rows{{"3"}}));
    EXPECT_THAT(every_file(rig.journal.pending_folder()), IsEmpty());
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// Blocks the three places one by one: the queue folder, the files beside the journal and the
// journal itself. The request is then held in memory alone, and the trader must be told not to
// close the program.
TEST_F(Exchange, RequestThatCanBeKeptNowhereIsToldWithWhatToDo)
{
    rig.start_gateway("http500");
    rig.eet.write_queue_file = [](const fs::path&, std::string_view) { return false; };
    // Nothing can wait beside the journal either: a file stands where its folder would be.
    rig.folder.write("data.sqlite-nezapsane", "soubor");
    nobrel::testing::WriteTransaction writer(rig.folder / "data.sqlite");
    ASSERT_EQ(fresh(), ExchangeOutcome::no_answer);
    // The lock is released before the rows are read, so an empty journal means that nothing was
    // written, not that it could not be opened.
    writer.release();

    EXPECT_THAT(rig.receipts_rows(), IsEmpty());
    ASSERT_THAT(dialogs.boxes, SizeIs(2));
    EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("Účtenku 1 se nepodařilo uložit do databáze účtenek data.sqlite, "
                                                 "kterou drží jiný program"));
    EXPECT_EQ(dialogs.boxes[1].text,
              "Účtenka 1 není zaevidována v EET a její požadavek se nepodařilo uložit ani do fronty neodeslaných "
              "účtenek (soubor " + queue_name_at(rig.clock) + " ve složce " + rig.folder.path().string() +
              "), ani do databáze účtenek. Uvolněte místo na disku a povolte zápis do složky; účtenka čeká v "
              "paměti programu, zapíše se sama a potom se odešle. Program do té doby nezavírejte a účtenku znovu "
              "nemarkujte.");
    // What is held in memory is the complete row. Once the obstacle is removed, write_kept()
    // stores it with its request, and the sale can be sent like any other.
    EXPECT_THAT(rig.journal.held_in_memory(), SizeIs(1));
    fs::remove(rig.folder / "data.sqlite-nezapsane");
    EXPECT_TRUE(rig.journal.write_kept());
    EXPECT_THAT(rig.receipts_rows(), SizeIs(1)) << "written by itself once the disk takes it";
    EXPECT_THAT(rig.journal.kept_requests(), SizeIs(1)) << "and its request waits to be sent";
}

// The gateway accepts a resend, but the journal has no matching row to take the FIK. The queue
// file then stays as the record of the sale, and the box gives the trader the FIK and the warning
// not to enter the sale again.
TEST_F(Exchange, AResendWhoseSaleHasNoRowKeepsItsQueueFileAndTellsTheFik)
{
    struct Case {
        const char* name;
        std::string number;
        const char* change;  ///< what happened to the sale's row before the resend
    };
    // In the second case a row with the queue file's name exists, but its BKP differs. The name
    // alone is thus not enough: the FIK must not be written to another sale's row.
    const std::vector<Case> cases = {
        {"no row (killed before the commit)", "31", "DELETE FROM uctenky;"},
        {"the queue name's row is another sale", "32",
         "UPDATE uctenky SET bkp = 'FFFFFFFF-00000000-00000000-00000000-00000000';"},
    };
    rig.start_gateway();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        dialogs.boxes.clear();
        const std::vector<std::string> queue = {queue_receipt(each.number)};
        ASSERT_THAT(rig.queue(), ElementsAre(queue[0]));
        // The change is made between the queuing and the resend, directly in the database file,
        // without the program's knowledge.
        nobrel::testing::sqlite3_cli(rig.folder / "data.sqlite", each.change);

        rig.clock.set(rig.clock.now() + 10min);
        rig.flags.jenfronta = true;
        ASSERT_EQ(odeslatuctenku(rig.eet), SendEnd::done);

        const std::string fik = fik_in(rig.folder.read("vysledek.xml"));
        ASSERT_FALSE(fik.empty());
        EXPECT_THAT(rig.queue(), ElementsAre(queue[0])) << "the queue file stays";
        // No row has a FIK: in the first case there is none left, and in the second the foreign
        // row must stay as it was.
        EXPECT_EQ(nobrel::testing::query_file(rig.folder / "data.sqlite", "SELECT count(*) FROM uctenky WHERE fik_kod <> ''"),
                  (nobrel::testing::Rows{{"0"}}));
        ASSERT_THAT(dialogs.boxes, SizeIs(1));
        EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("(soubor fronty " + queue[0] + ") je zaevidována v EET s FIK " + fik));
        EXPECT_THAT(dialogs.boxes[0].text, HasSubstr("Tržba JE zaevidována: účtenku znovu nemarkujte ani neposílejte"));
        EXPECT_THAT(dialogs.boxes[0].text, ::testing::StartsWith("Účtenka " + each.number + " "));
        // Both are cleared for the next case, which expects its own queue file to be the only one
        // and changes the rows without naming a sale.
        fs::remove(rig.folder / queue[0]);
        nobrel::testing::sqlite3_cli(rig.folder / "data.sqlite", "DELETE FROM uctenky;");
    }
}

}  // namespace
}  // namespace nobrel::eet
