// The exchange against the real page in the real web view: what the trader's receipt shows.
#include "app/tests/page_fixture.h"
#include "devices/printers.h"
#include "devices/receipt_printing.h"
#include "eet/exchange.h"
#include "eet/page_texts.h"
#include "eet/send_command.h"
#include "eet/tests/canned_gateway.h"
#include "eet/tests/exchange_rig.h"
#include "receipts/receipt_reading.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using namespace nobrel::eet::testing;
using nobrel::eet::ExchangeOutcome;
using nobrel::eet::SendEnd;
using ::testing::HasSubstr;

// Joins the rig's exchange to the page of the real window, so the scripts the exchange sends
// really run there. The three lines keyed in SetUp come to 100 + 2 times 3.5 + 19 = 126, in three
// VAT rates.
class ExchangeInThePage : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        // What the start-up run sets, then three lines keyed and summed.
        run("odsazeni = 40; hlavicka = \"Obchod U L\\u00edpy\"; hlavickadelka = \"1\";"
            " paticka = \"D\\u011bkujeme za n\\u00e1kup\"; platce_dph = 1;"
            " oznaceni_provozovny = '11'; oznaceni_pokladny = 'Kasa1';"
            " window.addLine = function (t, q, v, c) { $('.polozka').val(t); $('.pocet').val(q); $('.dph').val(v);"
            " $('.castka').val(c); pridej(); };"
            " nastavsazby([21, 15, 10, 0]); novauctenka(); addLine('Chl\\u00e9b', '1', '21', '100'); addLine('Rohl\\u00edk', '2', '15', '3.5');"
            " addLine('Ml\\u00e9ko', '1', '10', '19'); secti();");
        // Comes last because the rig's constructor takes the page and the dialogs by reference.
        // That is why the rig is a pointer filled in here and dropped in TearDown, and not a plain
        // member.
        rig = std::make_unique<ExchangeRig>(window().page(), dialogs());
    }
    void TearDown() override { rig.reset(); }

    /// The receipt as the page shows it, lines ending CR LF.
    std::string shown_text() { return js("ucettext().replace(/\\r\\n|\\r|\\n/g, '\\r\\n')"); }

    std::unique_ptr<ExchangeRig> rig;
};

// The whole path of an accepted sale: the send command reads the page, posts, and writes the codes
// back into the page, whose text is then compared with the answer file and the journal row.
TEST_F(ExchangeInThePage, AcceptedReceiptShowsTimeFikBkpAndThePremisesWithinTheLineWidth)
{
    rig->start_gateway();
    ASSERT_EQ(odeslatuctenku(rig->eet), SendEnd::done);
    ASSERT_EQ(js("uctenka_odeslano"), "1");

    const std::string answer = rig->folder.read("vysledek.xml");
    const std::string fik = attribute_in(answer, "fik");
    ASSERT_EQ(fik.size(), 39u) << answer;
    // Column 4 of receipts_rows is the BKP; the journal holds it in one piece, while the page
    // shows it split.
    const std::string bkp = rig->receipts_rows().at(0)[4];
    const std::string text = shown_text();
    EXPECT_THAT(text, HasSubstr("Datum: " + eet::receipt_date_text(rig->clock.now()) + "\r\n"));
    // The width is 40: "fik: " and "bkp: " take 5 characters and 33 of the code follow, which
    // makes 38. The remaining 6 characters of the FIK and the rest of the BKP go on a line of
    // their own.
    EXPECT_TRUE(text.ends_with("Děkujeme za nákup\r\nfik: " + fik.substr(0, 33) + "\r\n" + fik.substr(33) +
                               "\r\nbkp: " + bkp.substr(0, 33) + "\r\n" + bkp.substr(33) +
                               "\r\nProvozovna: 11\r\nPokladna: Kasa1\r\nRežim tržby: běžný\r\n"))
        << text;

    // What printing reads back: the receipt now counts as registered.
    receipts::uctenka receipt;
    receipts::read_page_receipt(window().page(), receipt, rig->settings.sazby_dph);
    EXPECT_EQ(receipt.bkp_line, "bkp: " + bkp.substr(0, 33));
}

TEST_F(ExchangeInThePage, ErrorTextFromTheGatewayIsShownAsTextAndNeverRun)
{
    // Tries two ways out of the text: the quote and bracket would end the script call and set
    // napaden to 1, the closing tags would open a new script element and set it to 2. The bold tag
    // shows whether the text is parsed as HTML.
    const std::string hostile = "Chyba \"8\"); window.napaden = 1; (\" \\ </pre></script><script>window.napaden = 2;"
                                "</script><b>tucne</b>";
    const auto& files = SharedFiles::get().gateway;
    CannedGateway gateway(files.certificate, files.key,
                          "<eet:Odpoved><eet:Chyba kod=\"8\">" + hostile + "</eet:Chyba></eet:Odpoved>");
    rig->settings.brana_eet = gateway.url();
    rig->settings.sirkaradku = 0;  // the text in one piece
    receipts::uctenka receipt;
    receipts::read_page_receipt(window().page(), receipt, rig->settings.sazby_dph);
    ASSERT_EQ(eet::odeslanieet(rig->eet, receipt), ExchangeOutcome::refused);

    // Had either script run, the type would be "number".
    EXPECT_EQ(js("typeof window.napaden"), "undefined");
    EXPECT_EQ(js("$('#ucet b').length"), "0");
    const std::string text = shown_text();
    EXPECT_THAT(text, HasSubstr("Děkujeme za nákup\r\ninfo: " + hostile + "\r\nbkp: "));
    EXPECT_THAT(text, HasSubstr("Režim tržby: běžný\r\npkp:\r\n"));
}

class NoSystemPrinter final : public devices::SystemPrinter {
public:
    void print(const std::string&, const std::string&, const devices::PrintLayout&) override {}
};

// A sale that could not be signed already has its BKP and PKP on the page, so printing must not
// start a second exchange for it. A second one would show as another journal row or another entry
// in sjetina.txt.
TEST_F(ExchangeInThePage, ReceiptWhoseSigningFailsIsPrintedWithItsCodesAndJournalledOnce)
{
    rig->start_gateway();
    // tmp.xml cannot be written: a folder with something in it stands there.
    fs::create_directories(rig->folder / "tmp.xml" / "obsah");
    rig->settings.tiskarna = devices::tisk_do_souboru;

    // Command 6: the send command, then printing with its late exchange for a receipt without codes.
    ASSERT_EQ(odeslatuctenku(rig->eet), SendEnd::done);
    receipts::uctenka receipt;
    NoSystemPrinter system_printer;
    int late_exchanges = 0;
    // The late exchange is counted and also really carried out, so an unwanted call would leave
    // its traces in the files checked below.
    devices::PrintServices services{window().page(), dialogs(), rig->clock, system_printer, [&] {
                                        ++late_exchanges;
                                        (void)eet::odeslanieet(rig->eet, receipt);
                                    },
                                    [](std::chrono::milliseconds) {}};
    devices::ReceiptPrinter printer(services, {rig->folder.path(), rig->folder.path()});
    printer.vytiskniuctenku(rig->settings, rig->flags, receipt);

    EXPECT_EQ(late_exchanges, 0);
    EXPECT_EQ(rig->posted(), 0);
    const Rows rows = rig->receipts_rows();
    ASSERT_THAT(rows, ::testing::SizeIs(1));
    const std::string bkp = rows[0][4];
    const std::string pkp = rows[0][5];
    const std::string printed = rig->folder.read("vystup.txt");
    EXPECT_THAT(printed, HasSubstr("bkp: " + bkp.substr(0, 33) + "\r\n" + bkp.substr(33) + "\r\n"));
    EXPECT_THAT(printed, HasSubstr("pkp:\r\n" + pkp.substr(0, 40) + "\r\n"));
    // The sale is in sjetina.txt once.
    const std::string sjetina = rig->folder.read("sjetina.txt");
    const std::string date_line = eet::receipt_date_text(rig->clock.now()) + "\r\n";
    // Equal first and last positions mean the date line does not occur twice. They are also equal
    // when it is missing altogether, which the next check rules out.
    EXPECT_EQ(sjetina.find(date_line), sjetina.rfind(date_line)) << sjetina;
    EXPECT_NE(sjetina.find(date_line), std::string::npos) << sjetina;
    EXPECT_THAT(rig->queue(), ::testing::SizeIs(1));
    // Looks for this box among the others, as the failed signing may put up a box of its own.
    EXPECT_THAT(dialogs().boxes, ::testing::Contains(::testing::Field(
                                     &RecordingDialogs::Box::text,
                                     ::testing::StartsWith("Účtenka 1 zatím není zaevidována v EET: její požadavek "
                                                           "se nepodařilo podepsat."))));
}

}  // namespace
}  // namespace nobrel::testing
