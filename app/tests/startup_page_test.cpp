// The start-up configuration as the trader sees it: the real page, filled by the run for its
// load, the way the window does it at start.
#include "app/tests/page_fixture.h"

#include "config/startup.h"
#include "core/testing/temp_folder.h"
#include "receipts/receipt_reading.h"

#include <gmock/gmock.h>
#include <wx/webview.h>

#include <filesystem>
#include <optional>

namespace nobrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class NoServices final : public config::StartupServices {
public:
    void resize_window(int, int) override {}
    double screen_dpi() override { return 96; }
    void ensure_goods_table() override {}
    void start_serial_reader(int) override {}
    void start_usb_reader(const std::string&) override {}
    void start_folder_watch() override {}
};

class StartupPage : public PageFixture {
protected:
    void write_konfigurace(const std::vector<std::string>& lines)
    {
        // This title takes line one of the file, so the first entry of `lines` lands on line two.
        // The two printer tests depend on that offset.
        std::string text = "Nastaveni pokladny\r\n";
        for (const auto& l : lines) text += l + "\r\n";
        folder.write("konfigurace.ini", text);
    }

    void load(const std::string& address)
    {
        // Tests that call start() in a loop load the same address again; an entry left from the
        // previous load would end the wait below at once.
        tap().loads.clear();
        window().page().web_view()->LoadURL(address);
        ASSERT_TRUE(wait_for([&] {
            for (const auto& l : tap().loads)
                if (l == address) return true;
            return false;
        }, 20000)) << address;
    }

    /// A program start: the view opens on the cash register page, whose load starts the run.
    void start(const std::vector<std::string>& printers = {"Canon_iP", "Tisk do souboru", "USB kabel",
                                                          "COM port, Bluetooth"})
    {
        choices = printers;
        // Files and settings must be in place before start(), because the run is both built and
        // carried out here. A repeated call replaces the previous run.
        startup = std::make_unique<config::StartupRun>(settings, window().page(), choices, services, folder.path());
        load("memory:html.htm");
        // The test hands the run its notification itself, after load() has seen the page arrive.
        startup->on_page_loaded("memory:html.htm");
        ASSERT_TRUE(startup->configured());
    }

    std::vector<std::string> printer_options() const
    {
        std::vector<std::string> out;
        // A star marks the selected option, and options are joined by line breaks. The doubled
        // backslash lets the script receive the escape \n; a raw line break inside its quoted
        // string would be a syntax error.
        std::string joined = const_cast<StartupPage*>(this)->js(
            "$('#tiskarny option').map(function(){ return (this.selected ? '*' : '') + $(this).text(); }).get().join('\\n')");
        size_t start = 0;
        // Splits at each line break: "*A\nB" gives "*A", then "B", where no further break is found
        // and the loop ends. An empty result still gives one empty entry.
        while (start <= joined.size()) {
            auto end = joined.find('\n', start);
            out.push_back(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }

    TempFolder folder;
    config::Settings settings;
    NoServices services;
    std::vector<std::string> choices;
    // Declared last, so it is destroyed first, while the settings, services and choices it was
    // given still exist.
    std::unique_ptr<config::StartupRun> startup;
};

TEST_F(StartupPage, FillsHeaderFooterAndReceiptNumber)
{
    folder.write("hlavicka.txt", "Pekárna U Rohlíku\r\nDIČ: CZ00000019\r\n");
    folder.write("paticka.txt", "Děkujeme \"za\" nákup\r\n");
    folder.write("sjetina.txt", "57\r\n");
    write_konfigurace({"sirkaradku = \"40\";", "platce_dph = \"1\";"});
    start();
    EXPECT_EQ(js("$('#cislouctenky').val()"), "57");
    // The number comes from sjetina.txt as 57; with the flag set before novauctenka(), the new
    // receipt gets 58.
    run("uctenka_odeslano = 1; novauctenka();");
    EXPECT_EQ(js("$('#cislouctenky').val()"), "58");
    EXPECT_THAT(preview(), ::testing::StartsWith("Pekárna U Rohlíku\r\nDIČ: CZ00000019\r\n\r\nPoložka"));
    run("$('.polozka').val('Rohlík'); $('.pocet').val('1'); $('.dph').val('15'); $('.castka').val('3.50'); pridej(); secti();");
    EXPECT_THAT(preview(), HasSubstr("Číslo účtenky: 58\r\n"));
    EXPECT_THAT(preview(), ::testing::EndsWith("Děkujeme \"za\" nákup"));
    EXPECT_EQ(js("hlavickadelka"), "3");
}

// Each case adds the same two items under a different header, then checks the total twice: in the
// preview, and in the receipt read back from the page.
TEST_F(StartupPage, EveryItemIsSummedWhateverTheHeaderFileHolds)
{
    struct Case {
        const char* name;
        // nullopt means that no file is written, which is a different case from an empty file.
        std::optional<std::string> file;
        std::string shown;  // the header as the receipt shows it
    };
    // Expected of the header: blank lines in the middle and at the end disappear, one at the very
    // start stays, a line holding just a space counts as blank, and LF becomes CRLF.
    const Case cases[] = {
        {"a blank line at the end", "Obchod U Lipy\r\nTel 123\r\n\r\n", "Obchod U Lipy\r\nTel 123"},
        // "Tel 12 345678" looks like an item at 12 %: it must stay out of the sum too.
        {"blank lines in the middle and at the end, LF", "Obchod U Lipy\n\nTel 12 345678\n\n\n",
         "Obchod U Lipy\r\nTel 12 345678"},
        {"a VAT number line between blank lines", "Pekárna\r\n\r\nDIČ: CZ00000019\r\n\r\n", "Pekárna\r\nDIČ: CZ00000019"},
        {"one line only", "Obchod", "Obchod"},
        {"one line and blank lines", "Obchod CZ12345678\r\n \r\n\r\n", "Obchod CZ12345678"},
        {"an empty first line", "\r\nObchod\r\n", "\r\nObchod"},
        {"lines ending in a backslash", "Obchod \\\r\n\r\nTel\\\r\n", "Obchod \\\r\nTel\\"},
        {"no header file", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the previous header would otherwise still be there for
        // the case without a file. Removing a file that does not exist is no error.
        std::filesystem::remove(folder / "hlavicka.txt");
        if (c.file) folder.write("hlavicka.txt", *c.file);
        folder.write("paticka.txt", "Děkujeme \\\r\n");
        write_konfigurace({"sirkaradku = \"40\";", "platce_dph = \"1\";"});
        // Starts from default settings, so nothing read in the previous case carries over.
        settings = {};
        start();
        run("novauctenka();"
            " $('.polozka').val('Rohlík'); $('.pocet').val('1'); $('.dph').val('12'); $('.castka').val('100'); pridej();"
            " $('.polozka').val('Káva'); $('.pocet').val('2'); $('.dph').val('21'); $('.castka').val('3'); pridej();"
            " secti();");

        const std::string shown = preview();
        // With no header, `shown` is empty and the receipt has to begin with the two line breaks
        // themselves.
        EXPECT_THAT(shown, ::testing::StartsWith(c.shown + "\r\n\r\nPoložka"));
        // 1 × 100 + 2 × 3 = 106.00; a header line taken for an item, or an item skipped, would
        // change it.
        EXPECT_THAT(shown, ::testing::ContainsRegex("Součet Kč +106.00\r\n"));
        EXPECT_THAT(shown, ::testing::EndsWith("Děkujeme \\"));

        // What the request is made of: the receipt read back from the live page.
        receipts::uctenka receipt;
        receipts::read_page_receipt(window().page(), receipt);
        EXPECT_EQ(receipt.cenacelkem, "106.00");
        // Today's rates without sazby_dph; the law's split (floored it was 89.28 + 10.72, 4.95 + 1.05).
        EXPECT_EQ(receipts::vat_amounts(receipt, 12), (receipts::VatAmounts{"89.29", "10.71"}));
        // Káva is 2 × 3 = 6.00 including VAT: 6 × 21 / 121 = 1.041, so 1.04 tax and 4.96 base.
        // Likewise above, 100 × 12 / 112 = 10.714 gives 10.71 and 89.29.
        EXPECT_EQ(receipt.dph21zaklad + " " + receipt.dph21, "4.96 1.04");
        // The leading anchor requires the items to begin with Rohlík, so no header line has
        // slipped in before them.
        EXPECT_THAT(receipt.polozky, ::testing::ContainsRegex("^Rohlík .*\r\nKáva .*$"));
    }
}

TEST_F(StartupPage, PreselectsTheConfiguredPrinterOnLineTwo)
{
    struct Case {
        std::string tiskarna;
        std::string selected;
    };
    // The form of the value decides the entry: a file path, a COM port and a USB device path each
    // map to a general choice, while a printer's name selects itself.
    const Case cases[] = {
        {"uctenky/vystup.txt", "Tisk do souboru"},
        {"COM3", "COM port, Bluetooth"},
        {"\\\\?\\usb#vid_0416&pid_5011#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", "USB kabel"},
        {"Canon_iP", "Canon_iP"},
    };
    for (const auto& c : cases) {
        settings = {};
        write_konfigurace({"tiskarna = \"" + c.tiskarna + "\";", "sirkaradku = \"40\";"});
        start();
        // Exactly one entry may carry the star; the prompt in first place must have lost it.
        EXPECT_THAT(printer_options(), ElementsAre("Vyberte tiskárnu", c.selected == "Canon_iP" ? "*Canon_iP" : "Canon_iP",
                                                   c.selected == "Tisk do souboru" ? "*Tisk do souboru" : "Tisk do souboru",
                                                   c.selected == "USB kabel" ? "*USB kabel" : "USB kabel",
                                                   c.selected == "COM port, Bluetooth" ? "*COM port, Bluetooth"
                                                                                       : "COM port, Bluetooth"))
            << c.tiskarna;
    }
}

TEST_F(StartupPage, APrinterFurtherDownIsListedWithoutASelection)
{
    // The printer is the second entry here and so stands on line three of the file. It still
    // reaches the settings, but the list keeps its prompt selected.
    write_konfigurace({"sirkaradku = \"40\";", "tiskarna = \"Canon_iP\";"});
    // One run on the cash register page alone shows what the first pass sends.
    choices = {"Canon_iP", "Tisk do souboru"};
    startup = std::make_unique<config::StartupRun>(settings, window().page(), choices, services, folder.path());
    startup->on_page_loaded("memory:html.htm");
    EXPECT_THAT(printer_options(), ElementsAre("*Vyberte tiskárnu", "Canon_iP", "Tisk do souboru"));
    EXPECT_EQ(settings.tiskarna, "Canon_iP");
}

TEST_F(StartupPage, EnlargesTheButtonsExactlyOnce)
{
    const std::string width = "$('input.tl').last().css('width')";
    std::string before = js(width);
    ASSERT_EQ(before, "150px");
    write_konfigurace({"zvetsit = \"150\";"});
    start();
    // 150 % of 150px is 225px; enlarging a second time would give 337.5px.
    EXPECT_EQ(js(width), "225px");
    startup->on_page_loaded("memory:html.htm");  // later notifications change nothing
    EXPECT_EQ(js(width), "225px");
}

TEST_F(StartupPage, ALateNotificationOfTheBlankPageDoesNotEndTheStartUp)
{
    // The embedded page is shown already when the blank page's run starts; its statements
    // land in the embedded page, and the embedded page's own run still follows.
    write_konfigurace({"zvetsit = \"150\";", "sirkaradku = \"40\";"});
    startup = std::make_unique<config::StartupRun>(settings, window().page(), choices, services, folder.path());
    startup->on_page_loaded("about:blank");
    EXPECT_FALSE(startup->configured());
    startup->on_page_loaded("memory:html.htm");
    EXPECT_TRUE(startup->configured());
    // Both notifications worked on the same page, yet the width shows a single enlargement.
    EXPECT_EQ(js("$('input.tl').last().css('width')"), "225px");
}

TEST_F(StartupPage, QuickItemButtonsAddTheirLine)
{
    // The values after the label are count, VAT rate and price, in that order, as the fields
    // checked below show.
    write_konfigurace({"sirkaradku = \"40\";", "platce_dph = \"1\";", "tlacitko3 = \"Káva\";1;21;45;"});
    start();
    EXPECT_EQ(js("$('#tlacitko3').val()"), "Káva");
    run("novauctenka(); $('#tlacitko3').click();");
    EXPECT_EQ(js("[$('.polozka').val(), $('.pocet').val(), $('.dph').val(), $('.castka').val()].join('|')"),
              "Káva|1|21|45");
    // The click has just filled the input fields; the line joins the receipt with pridej().
    run("pridej();");
    // The line is 40 characters wide, as sirkaradku sets: 26 for the padded name, then the count,
    // rate and price.
    EXPECT_THAT(preview(), ::testing::EndsWith("\r\nKáva                      1    21  45.00"));
}

TEST_F(StartupPage, AMenuItemAddsItsLabelAsWritten)
{
    // The label holds characters that HTML treats as markup, so it would come back changed or cut
    // if it were inserted unescaped.
    write_konfigurace({"sirkaradku = \"40\";", "platce_dph = \"1\";", "dalsitlacitko13 = \"Káva & <čaj>\";1;21;45;"});
    start();
    run("novauctenka(); $('#dalsitlacitko13').click();");
    EXPECT_EQ(js("$('.polozka').val()"), "Káva & <čaj>");
    run("pridej();");
    EXPECT_THAT(preview(), ::testing::EndsWith("\r\nKáva & <čaj>              1    21  45.00"));
}

}  // namespace
}  // namespace nobrel::testing
