// The page at a touch screen, in the real window: menus that open on a tap and close after a
// choice, Enter in the Kasa boxes, fields as tall as the buttons, and "Konec" that asks before a
// keyed receipt or a queued sale is left behind. One window per process (see CMakeLists.txt).
#include "app/tests/page_fixture.h"

#include "eet/work_files.h"

#include <gmock/gmock.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace nobrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kasa = "#hornimenu > li:nth-child(1)";
const std::string napoveda = "#hornimenu > li:nth-child(3)";

class TouchPage : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        run("hornimenu();");
    }

    /// The computed display of a menu's list of entries.
    std::string entries_of(const std::string& menu) { return js("$('" + menu + " > ul').css('display')"); }

    /// Keys a receipt with one line, as the trader does before summing it.
    void key_a_receipt()
    {
        run("novauctenka(); $('.polozka').val('Rohlik'); $('.pocet').val('2'); $('.dph').val('0');"
            " $('.castka').val('3.50'); pridej();");
        ASSERT_THAT(preview(), HasSubstr("Rohlik"));
    }

    /// "Konec" pressed on the keypad; returns once its command has been handled.
    void press_konec()
    {
        run("$('input[value=\"Konec\"]').click();");
        sync_commands();
    }
};

TEST_F(TouchPage, AMenuOpensOnAClickAndClosesAfterAChoice)
{
    ASSERT_EQ(entries_of(kasa), "none");
    real_click(kasa + " > a", 20, 10);
    EXPECT_EQ(entries_of(kasa), "block");

    real_click(kasa + " li:nth-child(2) > a", 20, 10);  // "Uzávěrka dne"
    EXPECT_EQ(entries_of(kasa), "none") << "the menu stays over the box it opened";
    EXPECT_EQ(js("$('#uzaverka').is(':visible')"), "true");
    run("zavriokno('uzaverka');");

    // A second menu's name moves the open menu there; its own name again, or a tap beside it, closes it.
    real_click(napoveda + " > a", 20, 10);
    real_click(kasa + " > a", 20, 10);
    EXPECT_EQ(entries_of(napoveda), "none");
    EXPECT_EQ(entries_of(kasa), "block");
    real_click(kasa + " > a", 20, 10);
    EXPECT_EQ(entries_of(kasa), "none");
    real_click(kasa + " > a", 20, 10);
    real_click("#ucet", 300, 20);  // beside the open entries, which lie over the preview's left
    EXPECT_EQ(entries_of(kasa), "none");
}

TEST_F(TouchPage, AMenuDoesNotOpenWhenThePointerOnlyPassesOverIt)
{
    run("window.__over = 0; document.querySelector('" + napoveda +
        " > a').addEventListener('mouseover', function () { window.__over++; });");
    move_pointer(napoveda + " > a", 20, 10);
    ASSERT_TRUE(wait_for([&] { return js("window.__over") != "0"; })) << "the pointer never reached the menu";
    EXPECT_EQ(entries_of(napoveda), "none");
}

TEST_F(TouchPage, EnterInAKasaBoxFieldRunsTheBoxButtonOnce)
{
    struct Case {
        std::string open;     ///< the menu entry's function, and the values the trader typed
        std::string field;    ///< the field that has the focus when Enter comes
        std::string close;
        std::string call;     ///< the work the box's button hands on
    };
    const Case cases[] = {
        {"stavpokladny(); $('#pocatecnikc').val('1500'); $('#datumden').val('15.12.2026');", "#datumden",
         "zavritstav();", "takings [1500] [15.12.2026]"},
        {"ukazuzaverku(); $('#uzaverkakc').val('1500'); $('#uzaverkaden').val('15.12.2026');", "#uzaverkakc",
         "zavriokno('uzaverka');", "day close [1500] [15.12.2026]"},
        {"ukazkopii(); $('#kopiecislo').val('12');", "#kopiecislo", "zavriokno('kopieuctenky');", "copy [12]"},
        {"ukazexport(); $('#exportod').val('1.12.2026'); $('#exportdo').val('15.12.2026');", "#exportdo",
         "zavriokno('exportucetni');", "export [1.12.2026] [15.12.2026]"},
    };
    wxUIActionSimulator keys;
    for (const Case& c : cases) {
        operations().calls.clear();
        run(c.open);
        real_click(c.field, 10, 10);
        ASSERT_EQ(js("document.activeElement === $('" + c.field + "')[0]"), "true") << c.field;
        keys.Char(WXK_RETURN);
        EXPECT_TRUE(wait_for([&] { return !operations().calls.empty(); })) << "Enter in " << c.field;
        sync_commands();
        EXPECT_THAT(operations().calls, ElementsAre(c.call)) << c.field;
        run(c.close);
    }
    EXPECT_THAT(dialogs().boxes, IsEmpty());
}

TEST_F(TouchPage, EntryFieldsAndCheckBoxesAreAsTallAsTheButtons)
{
    // Every visible field, list and check box of a screen against the keypad's button.
    struct Case {
        std::string open;    ///< the function that shows the screen
        std::string screen;  ///< what holds its fields
        std::string result;  ///< the button's height, how many were compared, those lower than it
    };
    const Case cases[] = {
        {"", "body", "40 9 []"},
        {"stavpokladny();", "#pocatecni_stav", "40 2 []"},
        {"ukazuzaverku();", "#uzaverka", "40 2 []"},
        {"ukazkopii();", "#kopieuctenky", "40 1 []"},
        {"ukazexport();", "#exportucetni", "40 2 []"},
        {"kolikvratitint = 1; trzba = '7.00'; kolikvratit();", "#kolikvratit3", "40 1 []"},
    };
    for (const Case& c : cases) {
        run("$('.okno, .pozadi').hide();" + c.open);
        EXPECT_EQ(js("(function () { var tlacitko = $('input.tl:visible')[0].getBoundingClientRect().height;"
                     " var nizsi = [], pocet = 0;"
                     " $('" + c.screen + "').find('input:text:visible, input:checkbox:visible, select:visible')"
                     "  .each(function () { pocet++;"
                     "   if (this.getBoundingClientRect().height < tlacitko) nizsi.push(this.id || this.className); });"
                     " return tlacitko + ' ' + pocet + ' [' + nizsi.join(',') + ']'; })()"),
                  c.result)
            << c.screen;
    }
}

TEST_F(TouchPage, ATapAnywhereOnACheckBoxTicksIt)
{
    // The three lie on the printer's line, beyond the left column's cell.
    for (const char* box : {"#nasirku", "#tiskpdf", "#okrtisk"}) real_click(box, 34, 34);
    sync_commands();
    EXPECT_THAT(commands(), ElementsAre("memory:html.htm#nasirkuanasirku", "memory:html.htm#pdftiskatiskpdf",
                                        "memory:html.htm#okrtiskaokrtisk"));
}

TEST_F(TouchPage, KonecAsksAboutAKeyedReceiptAndNoKeepsIt)
{
    key_a_receipt();
    dialogs().answers = {false};
    press_konec();
    ASSERT_EQ(dialogs().boxes.size(), 1u);
    EXPECT_EQ(dialogs().boxes[0].kind, "question");
    EXPECT_EQ(dialogs().boxes[0].caption, "Konec");
    EXPECT_THAT(dialogs().boxes[0].text, HasSubstr("rozpracovaná účtenka"));
    EXPECT_THAT(dialogs().boxes[0].text, ::testing::Not(HasSubstr("front")));
    EXPECT_TRUE(window().IsShown());
    EXPECT_THAT(preview(), HasSubstr("Rohlik"));
    EXPECT_EQ(js("$('#cislouctenky').val()"), "1");

    // Yes closes.
    dialogs().answers = {true};
    press_konec();
    EXPECT_EQ(dialogs().boxes.size(), 2u);
    EXPECT_FALSE(window().IsShown());
}

TEST_F(TouchPage, KonecClosesAtOnceWhenNothingIsKeyedOrQueued)
{
    // A receipt that went out (sent or printed) is no longer being keyed.
    key_a_receipt();
    run("uctenka_odeslano = 1;");
    press_konec();
    EXPECT_THAT(dialogs().boxes, IsEmpty());
    EXPECT_FALSE(window().IsShown());
}

TEST_F(TouchPage, KonecAsksWhileSalesWaitInTheQueue)
{
    const std::filesystem::path queued = std::string("20261215120000_1") + std::string(eet::queue_file_ending);
    std::ofstream(queued) << "<request/>";
    dialogs().answers = {false};
    press_konec();
    std::filesystem::remove(queued);
    ASSERT_EQ(dialogs().boxes.size(), 1u);
    EXPECT_THAT(dialogs().boxes[0].text, HasSubstr("Neodeslané účtenky ve frontě: 1."));
    EXPECT_THAT(dialogs().boxes[0].text, ::testing::Not(HasSubstr("rozpracovaná")));
    EXPECT_TRUE(window().IsShown());
}

}  // namespace
}  // namespace nobrel::testing
