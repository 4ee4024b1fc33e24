// What the page tells the host: command addresses and title messages.
#include "page/tests/cash_register_page.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the page as the trader and the host would, then compares what comes back: addresses the
// page navigates to and titles it sets. Addresses are collected with wait_commands, which counts
// from the page load, so the expected numbers grow within a test. Titles are reported with a
// delay, so the tests poll for them with wait_for. The host's part is played by running its
// scripts directly, for example ctecka for a read code or nastavsazby for the rates. Several tests
// also follow klavesnice, which is 0 while an overlay opened from the menu is up and 1 again after
// it closes.
class Commands : public CashRegisterPage {
protected:
    // Demands exactly one entry with this exact text before clicking. jQuery's click() does
    // nothing on an empty set and clicks every element of a larger one, so without the length
    // check a renamed or doubled label would show up later as a puzzling command mismatch.
    void click_menu(const std::string& label)
    {
        std::string entry = "$('#hornimenu a').filter(function () { return $(this).text() == " + js_string(label) + "; })";
        ASSERT_EQ(js(entry + ".length"), "1") << label;
        run(entry + ".click();");
    }
    // Title messages only: the page's own title may still be reported late from the load.
    std::vector<std::string> messages()
    {
        // Drops the page's own title wherever it stands in the list and keeps the rest in order of
        // arrival.
        std::vector<std::string> out;
        for (const auto& t : titles())
            if (t != "Trelwin Nobrel") out.push_back(t);
        return out;
    }
    std::string last_title()
    {
        // Gives an empty string while no message has arrived, so a wait_for condition can call it
        // from the first poll on; back() on an empty vector would be undefined.
        auto all = messages();
        return all.empty() ? std::string() : all.back();
    }
};

TEST_F(Commands, KeypadAndMenuCommands)
{
    struct {
        const char* label;
        bool menu;
        const char* address;
    } const presses[] = {
        {"Tisk", false, "memory:html.htm#2"},
        {"EET", false, "memory:html.htm#3"},
        {"EET", false, "memory:html.htm#3"},  // the same address twice in a row reaches the host twice
        {"O programu", false, "memory:html.htm#4"},
        {"O programu", true, "memory:html.htm#4"},
        {"Součet, EET, tisk", false, "memory:html.htm#6"},
        {"Konec", false, "memory:html.htm#1"},
    };
    // Holds the whole history, not just the newest address: after the third press it is #2, #3,
    // #3. Comparing all of it each time pins a missing, extra or reordered command to the press
    // that caused it.
    std::vector<std::string> expected;
    for (const auto& p : presses) {
        // One at a time: the host's work on a command runs scripts of its own.
        if (p.menu)
            click_menu(p.label);
        else
            click(keypad, p.label);
        expected.push_back(p.address);
        EXPECT_EQ(wait_commands(expected.size()), expected) << p.label;
    }
}

TEST_F(Commands, NothingIsSentAtLoadOrOnResizeInThisEngine)
{
    // No document modes and no device resolution here: neither command 5 nor rozliseni.
    run("$(window).trigger('resize');");
    // An empty list proves nothing while a command may still be on its way, so this has to come
    // before the check.
    sync_commands();
    EXPECT_THAT(commands(), IsEmpty());
    EXPECT_EQ(js("typeof document.documentMode + '|' + typeof screen.deviceXDPI"), "undefined|undefined");
}

// One pair of screen resolutions; sends says whether a resize must produce the zoom command for
// it.
struct ResolutionCase {
    const char* name;
    int device_dpi;
    int logical_dpi;
    bool sends;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const ResolutionCase& c, std::ostream* out) { *out << c.name; }

class Resolution : public Commands, public ::testing::WithParamInterface<ResolutionCase> {};

// The ratio of device to logical resolution decides. 120/96 is 1.25 and 97/96 about 1.01, and both
// send; 9601/9600 is about 1.0001 and counts as unscaled although the two numbers differ. The
// command is the same rozliseni100 for either scaled ratio.
TEST_P(Resolution, ResizeAsksForZoomOnlyWhenTheScreenIsScaled)
{
    const auto& c = GetParam();
    // An engine that reports both resolutions, as the Windows one does.
    run("Object.defineProperty(screen, 'deviceXDPI', {value: " + std::to_string(c.device_dpi) +
        ", configurable: true});"
        "Object.defineProperty(screen, 'logicalXDPI', {value: " +
        std::to_string(c.logical_dpi) + ", configurable: true});");
    // The test's own address goes last. It gives the unscaled cases something to wait for, and as
    // the sole entry it proves that the resize before it sent nothing.
    run("$(window).trigger('resize'); window.location.href = 'memory:html.htm#konec-testu';");
    auto sent = wait_commands(c.sends ? 2 : 1);
    if (c.sends)
        EXPECT_THAT(sent, ElementsAre("memory:html.htm#rozliseni100", "memory:html.htm#konec-testu"));
    else
        EXPECT_THAT(sent, ElementsAre("memory:html.htm#konec-testu"));
}

// The lambda turns the case name into the test name's suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Commands, Resolution,
                         ::testing::Values(ResolutionCase{"Scaled", 120, 96, true},
                                           ResolutionCase{"SlightlyScaled", 97, 96, true},
                                           ResolutionCase{"Unscaled", 96, 96, false},
                                           ResolutionCase{"RoundsToOne", 9601, 9600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, DocumentModeAboveSevenAsksForTheEngineCheck)
{
    // The property appears after the load, when the page has already run without it, so the check
    // is called by hand. Eight is the first whole mode above seven.
    run("Object.defineProperty(document, 'documentMode', {value: 8, configurable: true}); rezimdokumentu();");
    EXPECT_THAT(wait_commands(1), ElementsAre("memory:html.htm#5"));
}

TEST_F(Commands, PrinterSelector)
{
    // Both functions add a name, and pridejtiskarnu2 also selects it; the name added afterwards
    // must not take the selection away. Eight backslashes in the C++ source become four in the
    // script and two in the printer's name.
    run("pridejtiskarnu(\"Tisk do souboru\"); pridejtiskarnu(\"USB kabel\"); pridejtiskarnu2(\"HP LaserJet\");"
        "pridejtiskarnu(\"Tiskárna #2 \\\\\\\\server 100%41\");");
    EXPECT_EQ(js("$('#tiskarny').val()"), "HP LaserJet") << "the host's choice is selected without a command";
    sync_commands();
    EXPECT_THAT(commands(), IsEmpty());

    // The host decodes the argument: a name that looks encoded must still come through as it is.
    run("$('#tiskarny').val('USB kabel').change();");
    // Index 4 counts from zero and reaches the fourth name added, so the list has one option ahead
    // of the added ones.
    run("$('#tiskarny option').eq(4).prop('selected', true); $('#tiskarny').change();");
    EXPECT_THAT(wait_commands(2),
                ElementsAre("memory:html.htm#tiskUSB kabel", "memory:html.htm#tiskTiskárna #2 \\\\server 100%41"));
}

TEST_F(Commands, CheckBoxes)
{
    // Each box is clicked on and off again. The address is a prefix, then a for on or n for off,
    // then the box's id: pdftisk + a + tiskpdf. All six clicks are made without waiting in
    // between, so the list also shows that no command replaces the one before it.
    for (const char* box : {"nasirku", "tiskpdf", "okrtisk"}) {
        run("$('#" + std::string(box) + "').click();");
        run("$('#" + std::string(box) + "').click();");
    }
    EXPECT_THAT(wait_commands(6),
                ElementsAre("memory:html.htm#nasirkuanasirku", "memory:html.htm#nasirkunnasirku",
                            "memory:html.htm#pdftiskatiskpdf", "memory:html.htm#pdftiskntiskpdf",
                            "memory:html.htm#okrtiskaokrtisk", "memory:html.htm#okrtisknokrtisk"));
}

TEST_F(Commands, CashState)
{
    run("hornimenu();");
    click_menu("Stav pokladny");
    // The overlay consists of two elements that must appear and vanish together; the check after
    // closing uses "or" so that either one left behind fails.
    EXPECT_EQ(js("$('#pocatecni_stav').is(':visible') && $('#pocatecni_stav2').is(':visible')"), "true");
    EXPECT_EQ(js("klavesnice"), "0");

    run("$('#pocatecnikc').val('1500'); $('#datumden').val('3.2.2020');");
    click("#pocatecni_stav", "Zobrazit stav");
    // The address carries the amount and the day, separated by a bar, after "stav;".
    EXPECT_THAT(wait_commands(1), ElementsAre("memory:html.htm#stav;1500|3.2.2020"));

    // The host's answer.
    run("$(\"#vkasemabyt\").text(\"1650.00\");");
    // The parent's text includes the currency, which must survive when the host replaces the
    // amount.
    EXPECT_EQ(js("$('#vkasemabyt').parent().text()"), "1650.00 Kč");

    click("#pocatecni_stav", "Zavřít");
    EXPECT_EQ(js("$('#pocatecni_stav').is(':visible') || $('#pocatecni_stav2').is(':visible')"), "false");
    EXPECT_EQ(js("klavesnice"), "1");
}

TEST_F(Commands, DayCloseCopyAndExportOverlays)
{
    run("hornimenu();");
    // Filled before the day close opens, because opening it copies these two values into its own
    // fields.
    run("$('#pocatecnikc').val('1500'); $('#datumden').val('3.2.2020');");
    click_menu("Uzávěrka dne");
    EXPECT_EQ(js("$('#uzaverka').is(':visible') && $('#uzaverka2').is(':visible')"), "true");
    EXPECT_EQ(js("klavesnice"), "0");
    // It starts from the cash state the trader entered.
    EXPECT_EQ(js("$('#uzaverkakc').val() + ' ' + $('#uzaverkaden').val()"), "1500 3.2.2020");
    click("#uzaverka", "Tisk uzávěrky");
    EXPECT_THAT(wait_commands(1), ElementsAre("memory:html.htm#uzaverka;1500|3.2.2020"));
    click("#uzaverka", "Zavřít");
    EXPECT_EQ(js("$('#uzaverka').is(':visible') || $('#uzaverka2').is(':visible')"), "false");
    EXPECT_EQ(js("klavesnice"), "1");

    click_menu("Kopie účtenky");
    EXPECT_EQ(js("$('#kopieuctenky').is(':visible')"), "true");
    run("$('#kopiecislo').val('125');");
    click("#kopieuctenky", "Tisk kopie");
    // The count includes the day close command sent earlier, and back() picks the newest one.
    EXPECT_EQ(wait_commands(2).back(), "memory:html.htm#kopie125");
    click("#kopieuctenky", "Zavřít");

    click_menu("Export pro účetní");
    EXPECT_EQ(js("$('#exportucetni').is(':visible')"), "true");
    // The preset date depends on the clock, so just its start is checked. Index 0 means the first
    // day of a month: "11.3.2020" also contains "1.", but at index 1.
    EXPECT_EQ(js("$('#exportod').val().indexOf('1.')"), "0");
    // Both dates are overwritten so that the expected address does not depend on today.
    run("$('#exportod').val('1.12.2026'); $('#exportdo').val('31.12.2026');");
    click("#exportucetni", "Uložit export");
    EXPECT_EQ(wait_commands(3).back(), "memory:html.htm#export;1.12.2026|31.12.2026");
    click("#exportucetni", "Zavřít");
    EXPECT_EQ(js("$('#exportucetni').is(':visible')"), "false");
}

// Two menu entries open the same overlay, and the entry used last decides both its heading and the
// command its print button sends. The test therefore opens the shop's close first and the till's
// own close second, to show that nothing of the first choice sticks.
TEST_F(Commands, ShopDayCloseSharesTheDayCloseOverlay)
{
    run("hornimenu();");
    EXPECT_EQ(js("$('#menu_uzaverkaobchodu').css('display')"), "none");
    // The host shows the entry to a till linked to the shop's central journal.
    run("$('#menu_uzaverkaobchodu').show();");
    // Shown like the entry before it.
    EXPECT_EQ(js("$('#menu_uzaverkaobchodu').css('display') == $('#menu_uzaverkaobchodu').prev().css('display')"),
              "true");
    run("$('#pocatecnikc').val('1500'); $('#datumden').val('3.2.2020');");
    click_menu("Uzávěrka obchodu");
    EXPECT_EQ(js("$('#uzaverka').is(':visible') + '|' + $('#uzaverka h2').text() + '|' + klavesnice"),
              "true|Uzávěrka obchodu|0");
    EXPECT_EQ(js("$('#uzaverkakc').val() + ' ' + $('#uzaverkaden').val()"), "1500 3.2.2020");
    click("#uzaverka", "Tisk uzávěrky");
    EXPECT_THAT(wait_commands(1), ElementsAre("memory:html.htm#uzaverkaobchodu;1500|3.2.2020"));
    click("#uzaverka", "Zavřít");

    // The till's own close again, whatever was opened before.
    click_menu("Uzávěrka dne");
    EXPECT_EQ(js("$('#uzaverka h2').text()"), "Uzávěrka dne");
    click("#uzaverka", "Tisk uzávěrky");
    // The address must be back to "uzaverka;" with the same amount and day.
    EXPECT_EQ(wait_commands(2).back(), "memory:html.htm#uzaverka;1500|3.2.2020");
}

TEST_F(Commands, Categories)
{
    // The test makes the stock menu visible itself before using an entry from it.
    run("hornimenu(); $('#menu_sklady').css('display', 'inline');");
    click_menu("Kategorie");
    EXPECT_EQ(js("$('#kategorie').is(':visible') + '|' + klavesnice"), "true|0");

    run("$('#kategorieseznam').val('2').change();");
    EXPECT_EQ(js("$('#nazevkategorie').val() + '|' + $('#cislokategorie').val()"), "B|2");

    click("#kategorie", "Nová");
    // A new category starts as an option at the end of the list with value 0 and no text; saving
    // then gives that option its name, which the list check below shows.
    EXPECT_EQ(js("$('#kategorieseznam option:last').val() + '|' + $('#kategorieseznam option:last').text()"), "0|");
    run("$('#nazevkategorie').val('Ovoce'); $('#cislokategorie').val('5');");
    click("#kategorie", "Uložit");
    EXPECT_THAT(wait_commands(1), ElementsAre("memory:html.htm#kategorie|Ovoce|5"));
    EXPECT_EQ(js("$('#kategorieseznam option').map(function () { return $(this).text(); }).get().join(',')"),
              "A,B,C,Ovoce");

    // Setting val() fires no change event, so the selection by itself has to be enough for Smazat
    // to remove B.
    run("$('#kategorieseznam').val('2');");
    click("#kategorie", "Smazat");
    EXPECT_EQ(js("$('#kategorieseznam option').map(function () { return $(this).text(); }).get().join(',')"),
              "A,C,Ovoce");

    click("#kategorie", "Zavřít");
    EXPECT_EQ(js("$('#kategorie').is(':visible') + '|' + klavesnice"), "false|1");
}

// Runs a sale through every step that would feed a customer display, including the change overlay,
// but leaves displejport unset. The marker address sent last must be the sole command.
TEST_F(Commands, NoDisplayCommandsWithoutADisplay)
{
    run("kolikvratitint = 1;");
    click(keypad, "Nová účtenka");
    add_line("Rohlík", "2", "15", "3.5");
    click(keypad, "Součet");
    run("kolikvratit();");
    click("#kolikvratit3", "5");
    press("#kolikvratit3", "OK");
    run("window.location.href = 'memory:html.htm#konec-testu';");
    EXPECT_THAT(wait_commands(1), ElementsAre("memory:html.htm#konec-testu"));
}

TEST_F(Commands, DisplayFollowsTheSale)
{
    run("displejport = 1; kolikvratitint = 1;");
    click(keypad, "Nová účtenka");
    add_line("Rohlík", "2", "15", "3.5");
    add_line("Víno & sýr | 50%", "1", "21", "99.5");
    click(keypad, "Součet");
    run("kolikvratit();");
    // Keying the amount must send nothing: the change goes out once, when OK is pressed, or there
    // would be more than five commands.
    for (const char* digit : {"2", "0", "0"}) click("#kolikvratit3", digit);
    press("#kolikvratit3", "OK");
    EXPECT_THAT(wait_commands(5),
                ElementsAre("memory:html.htm#totemnov", "memory:html.htm#totempolRohlík|7.00",
                            "memory:html.htm#totempolVíno & sýr | 50%|99.50", "memory:html.htm#totemcel107.00",
                            "memory:html.htm#totemvra93.00"));
}

TEST_F(Commands, DisplayGetsLinesEvenAfterSumming)
{
    run("displejport = 1;");
    click(keypad, "Nová účtenka");
    // Summing an empty receipt still reports a total, 0.00, and the line added afterwards is
    // reported like any other.
    click(keypad, "Součet");
    add_line("Rohlík", "2", "15", "3.5");
    EXPECT_THAT(wait_commands(3), ElementsAre("memory:html.htm#totemnov", "memory:html.htm#totemcel0.00",
                                              "memory:html.htm#totempolRohlík|7.00"));
}

TEST_F(Commands, Paragraph90SumsGoByTheRolesOfTodaysRates)
{
    // Replaces the rates from SetUp. The title has four places, in haléře: 12 % falls into the
    // second, where 15 % goes under the old rates, the third stays 0 because there is no second
    // reduced rate, and 0 % goes into the last.
    run("nastavsazby([21, 12, 0]); pouzite_par_90 = 1;");
    click(keypad, "Nová účtenka");
    add_line("Rohlík", "2", "12", "3.5");
    // Each title holds the running sums of the whole receipt, so the steps wait for one another: 2
    // x 3.50 gives 700, and the beer then adds 2500 in the first place while 700 stays.
    ASSERT_TRUE(wait_for([&] { return last_title() == "rezim90-|0|700|0|0"; })) << last_title();
    add_line("Pivo", "1", "21", "25");
    ASSERT_TRUE(wait_for([&] { return last_title() == "rezim90-|2500|700|0|0"; })) << last_title();
    add_line("Vratka", "1", "0", "-10.5");
    ASSERT_TRUE(wait_for([&] { return last_title() == "rezim90-|2500|700|0|-1050"; })) << last_title();
}

TEST_F(Commands, Paragraph90SumsGoToTheTitle)
{
    // Set before the first line, so that every line on the receipt is counted in the sums.
    run("pouzite_par_90 = 1;");
    click(keypad, "Nová účtenka");
    add_line("Rohlík", "2", "15", "3.5");
    ASSERT_TRUE(wait_for([&] { return last_title() == "rezim90-|0|700|0|0"; })) << last_title();
    add_line("Pivo", "1", "21", "25");
    ASSERT_TRUE(wait_for([&] { return last_title() == "rezim90-|2500|700|0|0"; })) << last_title();
    add_line("Kniha", "1", "10", "0.29");
    ASSERT_TRUE(wait_for([&] { return last_title() == "rezim90-|2500|700|29|0"; }))
        << "whole haléře, exactly (a double gives 28.999999999999996): " << last_title();
    // A negative price lowers its own place and leaves the others alone.
    add_line("Vratka", "1", "0", "-10.5");
    ASSERT_TRUE(wait_for([&] { return last_title() == "rezim90-|2500|700|29|-1050"; })) << last_title();

    // The sums stand for the VAT recapitulation, which the receipt then leaves out.
    click(keypad, "Součet");
    // 25.00 + 7.00 + 0.29 - 10.50 is 21.79, rounded to 22.00. Matching from the total to the end
    // shows that the number follows it directly, with no recapitulation between.
    EXPECT_THAT(receipt(), ::testing::EndsWith(crlf({"Celkem Kč                          22.00", "", "Číslo účtenky: 1",
                                                    "Datum: D", footer})));

    click(keypad, "Nová účtenka");
    // A new receipt must clear all four sums, or the next title would include the previous sale.
    EXPECT_EQ(js("[dph9021, dph9015, dph9010, dph900].join('|')"), "0|0|0|0");
}

TEST_F(Commands, ReaderFillsTheFieldsAndLearnsOnlyAnUnknownCodeReadAgain)
{
    click(keypad, "Nová účtenka");
    // A known code fills the fields.
    run("ctecka(\"Rohlík\", \"1\", \"15\", \"3.50\", \"120\", \"Pečivo\");");
    EXPECT_EQ(js("[$('.polozka').val(), $('.pocet').val(), $('.dph').val(), $('.castka').val()].join('|')"),
              "Rohlík|1|15|3.50");
    // Another known code read before OK takes the fields over and stores nothing.
    run("ctecka(\"Chléb\", \"1\", \"15\", \"32\", \"\", \"\");");
    EXPECT_EQ(js("$('.polozka').val()"), "Chléb");

    // An unknown code with empty fields only puts the cursor into the item field.
    run("$('.polozka, .pocet, .dph, .castka').val(''); $('#tlacitko1').focus();");
    // Six empty arguments are how an unknown code is reported.
    run("ctecka(\"\", \"\", \"\", \"\", \"\", \"\");");
    EXPECT_EQ(js("document.activeElement.className"), "polozka");

    // Read again once the trader keyed its fields: the page hands them to the host.
    fill("Rohlík", "1", "15", "3.50");
    run("ctecka(\"\", \"\", \"\", \"\", \"\", \"\");");
    ASSERT_TRUE(wait_for([&] { return !messages().empty(); }));
    // A single message proves that the earlier reads stored nothing. Its last two places are empty
    // here; the stock screen fills them with the stock count and the category.
    EXPECT_THAT(messages(), ElementsAre("ctecka-|Rohlík|1|15|3.50||"));
}

TEST_F(Commands, AKnownCodeReadWithFilledFieldsIsNeverLearnt)
{
    click(keypad, "Nová účtenka");
    run("ctecka(\"Rohlík\", \"1\", \"15\", \"3.50\", \"\", \"\");");
    // The first read of an unknown code while the fields hold a known item: no learning yet.
    run("ctecka(\"\", \"\", \"\", \"\", \"\", \"\");");
    // Read straight from the document because a reported title could simply be late; here a change
    // would show at once.
    EXPECT_EQ(js("document.title"), "Trelwin Nobrel");
    EXPECT_THAT(messages(), ::testing::IsEmpty());
}

TEST_F(Commands, AnItemAtARateNoLongerOfferedIsToldAtTheScan)
{
    // Leaves out 15 %, the rate the scanned item still carries.
    run("nastavsazby([21, 12, 0]);");
    click(keypad, "Nová účtenka");
    run("ctecka(\"Rohlík\", \"1\", \"15\", \"3.50\", \"\", \"\");");
    EXPECT_EQ(js("$('#hlaseni').is(':visible')"), "true");
    EXPECT_EQ(js("$('#hlaseni').text()"),
              "Zboží „Rohlík“ má v katalogu sazbu DPH 15 %, kterou pokladna už nenabízí. Opravte sazbu v poli DPH "
              "a zboží v katalogu.");
    // The message alone does not stop the sale, so OK is pressed on the filled fields to show that
    // the line is refused. The next scan, at 12 %, replaces the fields, is added normally and
    // takes the message away.
    press(keypad, "OK");
    EXPECT_EQ(preview(), started({})) << "not added at a rate no longer offered";
    run("ctecka(\"Chléb\", \"1\", \"12\", \"32\", \"\", \"\");");
    press(keypad, "OK");
    EXPECT_EQ(preview(), started({"Chléb                     1    12  32.00"}));
    EXPECT_EQ(js("$('#hlaseni').is(':visible')"), "false");
}

TEST_F(Commands, ReaderOnTheStockScreen)
{
    run("hornimenu(); $('#menu_sklady').css('display', 'inline');");
    click_menu("Položky");
    // cteckasklad at 1 sends what is read to the stock fields instead of the main ones, and
    // klavesnice at 0 keeps the main screen from taking the keys.
    EXPECT_EQ(js("cteckasklad + '|' + klavesnice + '|' + $('#polozky').is(':visible')"), "1|0|true");

    run("ctecka(\"Rohlík\", \"1\", \"15\", \"3.50\", \"120\", \"Pečivo\");");
    EXPECT_EQ(js("[$('.skladpolozka').val(), $('.skladpocet').val(), $('.skladdph').val(), $('.skladcastka').val(),"
                 " $('.skladskladem').val(), $('.skladkategorie').val()].join('|')"),
              "Rohlík|1|15|3.50|120|Pečivo");
    EXPECT_EQ(js("$('.polozka').val()"), "") << "the main screen is left alone";

    // An unknown code, its fields keyed, read again: the stock screen's values are stored.
    run("ctecka(\"\", \"\", \"\", \"\", \"\", \"\");");
    EXPECT_EQ(js("document.title"), "Trelwin Nobrel") << "a known item's fields are not the unknown code's";
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    // Changes two of the six fields between the two unknown reads. The message must carry these
    // new values beside the four left from the scan, so it reflects the fields as they stand at
    // the second read.
    run("$('.skladskladem').val('80'); $('.skladkategorie').val('Chléb');");
    run("ctecka(\"\", \"\", \"\", \"\", \"\", \"\");");
    ASSERT_TRUE(wait_for([&] { return !messages().empty(); }));
    EXPECT_THAT(messages(), ElementsAre("ctecka-|Rohlík|1|15|3.50|80|Chléb"));

    // Closing must also reset cteckasklad, or later reads would keep going to the hidden stock
    // fields.
    click("#polozky", "Zavřít");
    EXPECT_EQ(js("cteckasklad + '|' + klavesnice + '|' + $('#polozky').is(':visible')"), "0|1|false");
}

}  // namespace
}  // namespace nobrel::testing
