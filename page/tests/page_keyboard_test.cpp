// The keyboard on the main screen and in the change overlay.
#include "page/tests/cash_register_page.h"
#include "receipts/receipt_reading.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks where key strokes end up: in the entry fields, in the editable receipt preview or in the
// change overlay. The value of klavesnice steers this: 1 for the main screen, 2 for the change
// overlay and 0 when the page leaves keys alone. Tests using key() deliver events to the page's
// handlers without the engine typing anything, while real_type and real_enter also bring in the
// engine's own editing. The second kind is needed where the page and the engine could both act on
// one stroke.
class Keyboard : public CashRegisterPage {
protected:
    // The entry fields are told apart by class, so the class name is the fallback when the focused
    // element's id is empty.
    std::string focused() { return js("document.activeElement.id || document.activeElement.className"); }

    // A summed receipt of 155.00 with the change overlay open.
    void open_change()
    {
        // The order matters: the overlay opens only if kolikvratitint is set and the receipt is
        // already summed.
        run("kolikvratitint = 1;");
        click(keypad, "Nová účtenka");
        add_line("Chléb", "1", "21", "100");
        add_line("Sýr", "1", "10", "55");
        click(keypad, "Součet");
        run("kolikvratit();");
        ASSERT_EQ(js("$('#kolikvratit3').is(':visible') + '|' + klavesnice"), "true|2");
    }
};

TEST_F(Keyboard, EnterWalksThroughTheFieldsAndAddsTheLine)
{
    click(keypad, "Nová účtenka");
    fill("Rohlík", "2", "15", "3.5");
    run("$('.polozka').focus();");
    key(".polozka", 13);
    EXPECT_EQ(focused(), "pocet");
    key(".pocet", 13);
    EXPECT_EQ(focused(), "dph");
    key(".dph", 13);
    EXPECT_EQ(focused(), "castka");
    // Enter in the first three fields just moves on; the line is added by Enter in the price
    // field, which then returns the focus to the item for the next line.
    EXPECT_EQ(preview(), started({}));
    key(".castka", 13);
    EXPECT_EQ(preview(), started({"Rohlík                    2    15   7.00"}));
    EXPECT_EQ(focused(), "polozka");
}

TEST_F(Keyboard, KeysOutsideTheFieldsGoToTheItemField)
{
    click(keypad, "Nová účtenka");
    run("$('#tlacitko1').focus();");
    // The key lands on a button, outside any field, and the page moves the focus to the item field
    // so that typing starts there.
    key("#tlacitko1", 65);
    EXPECT_EQ(focused(), "polozka");

    // Inside a field keys work normally, Enter in the number field included.
    run("$('.pocet').focus();");
    key(".pocet", 65);
    EXPECT_EQ(focused(), "pocet");
    // The receipt number is not one of the four entry fields, so Enter there must not walk on or
    // jump to the item.
    run("$('#cislouctenky').focus();");
    key("#cislouctenky", 13);
    EXPECT_EQ(focused(), "cislouctenky");

    // With an overlay open the page leaves the keys alone.
    run("stavpokladny(); $('#tlacitko1').focus();");
    key("#tlacitko1", 65);
    EXPECT_EQ(focused(), "tlacitko1");
}

TEST_F(Keyboard, RealEnterInThePreviewIsOneLineOfTheReceipt)
{
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    real_click("#ucet", 60, 30);
    ASSERT_EQ(focused(), "ucet") << "the preview did not get the focus";
    // The caret at the end, as after clicking behind the last line.
    run("var u = document.getElementById('ucet'); var r = document.createRange(); r.selectNodeContents(u);"
        " r.collapse(false); var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);");
    real_enter();
    real_type("Obal 21 5");
    // entrovano at 1 shows that the page noticed the Enter.
    ASSERT_EQ(js("entrovano"), "1");
    EXPECT_EQ(js("$('#ucet').children().length"), "0") << "the engine's own <div> must not appear";
    EXPECT_THAT(preview(), EndsWith("100.00\r\nObal 21 5"));

    // The typed line counts in the sum as 5.00 at 21 %, giving 105.00. The tax is 105 x 21 / 121 =
    // 18.223, cut to 18.22, which leaves 86.78.
    click(keypad, "Součet");
    EXPECT_EQ(receipt(), summed({
                             "Chléb                     1    21 100.00",
                             "Obal 21 5",
                             "                         ---------------",
                             "Součet Kč                         105.00",
                             "Zaokrouhlení                        0.00",
                             "Celkem Kč                         105.00",
                             "",
                             "DPH rekapitulace",
                             "          Brutto     DPH                ",
                             "DPH 21%   86.78      18.22              ",  // floored, it was 86.77 + 18.23
                         }));
    // What the host cuts out of the live document holds the typed line as a line of its own.
    EXPECT_THAT(window().page().live_source(), HasSubstr("100.00\r\nObal 21 5\r\n"));
}

TEST_F(Keyboard, RealEnterAtTheEndOfASummedReceiptAddsOnlyTheTypedBreak)
{
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    click(keypad, "Součet");
    // The baseline comes from the same reader as the later comparisons, so the date and number in
    // it match whatever the clock says.
    receipts::uctenka summed_receipt;
    receipts::read_page_receipt(window().page(), summed_receipt);
    const std::string printed = summed_receipt.receipt_text;
    ASSERT_THAT(printed, EndsWith(footer));

    real_click("#ucet", 60, 30);
    run("var u = document.getElementById('ucet'); var r = document.createRange(); r.selectNodeContents(u);"
        " r.collapse(false); var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);");
    // What printing reads back: one Enter is one break, nothing more.
    auto read_back = [&] {
        // A fresh object for each reading, so nothing is carried over from the one before.
        receipts::uctenka receipt;
        receipts::read_page_receipt(window().page(), receipt);
        return receipt.receipt_text;
    };
    real_enter();
    EXPECT_EQ(read_back(), printed + "\r\n");
    // The page's own text function must agree with what the host reads.
    EXPECT_EQ(js("ucettext()"), printed + "\r\n");
    real_type("Karta");
    EXPECT_EQ(read_back(), printed + "\r\nKarta");
    real_enter();
    real_enter();
    EXPECT_EQ(read_back(), printed + "\r\nKarta\r\n\r\n");

    // Summing again (command 6 sums before it prints) keeps exactly that.
    click(keypad, "Součet");
    EXPECT_EQ(read_back(), printed + "\r\nKarta\r\n\r\n");
    // Text the host appends starts where the trader's empty lines end.
    run("pridejfik('fik: 1');");
    EXPECT_EQ(read_back(), printed + "\r\nKarta\r\n\r\nfik: 1");
}

TEST_F(Keyboard, RealEnterSplitsALineAtTheCaret)
{
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    real_click("#ucet", 60, 30);
    // The caret right after "Chléb".
    run("var u = document.getElementById('ucet'); var t = u.lastChild;"
        " var r = document.createRange(); r.setStart(t, t.nodeValue.indexOf('Chl') + 5); r.collapse(true);"
        " var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);");
    // The caret was set five characters after the start of "Chl", which is just past "Chléb". The
    // break goes in there, and the rest of the line keeps its padding.
    real_enter();
    EXPECT_EQ(preview(), started({"Chléb", "                     1    21 100.00"}));
    EXPECT_EQ(js("entrovano"), "1");
}

TEST_F(Keyboard, ChangeOverlayOpensOnlyWhenUsedAndSummed)
{
    click(keypad, "Nová účtenka");
    add_line("Chléb", "1", "21", "100");
    run("kolikvratit();");
    EXPECT_EQ(js("$('#kolikvratit3').is(':visible') + '|' + klavesnice"), "false|1") << "not configured";

    run("kolikvratitint = 1; kolikvratit();");
    EXPECT_EQ(js("$('#kolikvratit3').is(':visible') + '|' + klavesnice"), "false|1") << "not summed yet";

    click(keypad, "Součet");
    // The leftover 9 must be gone once the overlay opens; the empty last part of the final check
    // shows it.
    run("$('#prijato').val('9'); kolikvratit();");
    EXPECT_EQ(js("$('#kolikvratit3').is(':visible') && $('#kolikvratit2').is(':visible')"), "true");
    EXPECT_EQ(js("klavesnice + '|' + $('#cenacelkem').text() + '|' + $('#prijato').val()"), "2|100.00|");
}

// The total is 155.00. Paid amounts below it leave the change blank, 1000 gives 845.00 and 200
// gives 45.00. C must clear the amount and the change together, or the next digits would be added
// to the old ones.
TEST_F(Keyboard, ChangeKeypad)
{
    open_change();
    const char* within = "#kolikvratit3";
    click(within, "1");
    click(within, "0");
    click(within, "0");
    EXPECT_EQ(js("$('#prijato').val() + '|' + $('#vratit').text()"), "100|") << "too little: no change shown";
    click(within, "0");
    EXPECT_EQ(js("$('#prijato').val() + '|' + $('#vratit').text()"), "1000|845.00");
    EXPECT_EQ(focused(), "prijato");

    click(within, "C");
    EXPECT_EQ(js("$('#prijato').val() + '|' + $('#vratit').text()"), "|");
    click(within, "2");
    click(within, "0");
    click(within, "0");
    EXPECT_EQ(js("$('#vratit').text()"), "45.00");

    click(within, "OK");
    EXPECT_EQ(js("$('#kolikvratit3').is(':visible')"), "true") << "OK acts on the mouse press";
    press(within, "OK");
    EXPECT_EQ(js("$('#kolikvratit3').is(':visible') || $('#kolikvratit2').is(':visible')"), "false");
    EXPECT_EQ(js("klavesnice"), "1");
}

TEST_F(Keyboard, EnterClosesTheChangeOverlay)
{
    // Set before the receipt is started, so the display commands add up to five: new receipt, two
    // lines, total and change.
    run("displejport = 1;");
    open_change();
    run("$('#prijato').val('200').focus();");
    key("#prijato", 48);  // releasing a key in the field recomputes the change
    EXPECT_EQ(js("$('#vratit').text()"), "45.00");
    key("#prijato", 13);
    EXPECT_EQ(js("$('#kolikvratit3').is(':visible') + '|' + klavesnice"), "false|1");
    auto sent = wait_commands(5);
    EXPECT_EQ(sent.back(), "memory:html.htm#totemvra45.00");
}

// A key code with the Shift state, and the text the empty amount field must hold afterwards.
struct TypedKey {
    int code;
    bool shift;
    const char* typed;
};

void PrintTo(const TypedKey& k, std::ostream* out) { *out << k.code << (k.shift ? " with Shift" : ""); }

class ChangeTyping : public Keyboard, public ::testing::WithParamInterface<TypedKey> {};

// No character is typed by the engine here, so what appears in the field was put there by the page
// from the key code and Shift.
TEST_P(ChangeTyping, KeyPressedElsewhereStartsTheAmount)
{
    const auto& c = GetParam();
    open_change();
    run("$('#prijato').blur(); $('#tlacitko1').focus();");
    key("#tlacitko1", c.code, c.shift);
    EXPECT_EQ(js("$('#prijato').val()"), c.typed) << "key code " << c.code << (c.shift ? " with Shift" : "");
    EXPECT_EQ(focused(), "prijato");
}

// The main row and the number pad must give the same digit (53 and 101 both "5"), and several
// codes stand for the minus key. Shift with a digit still gives the digit, since an amount is
// being entered. Shift alone types nothing but still moves the focus.
INSTANTIATE_TEST_SUITE_P(Keyboard, ChangeTyping,
                         ::testing::Values(TypedKey{53, false, "5"}, TypedKey{101, false, "5"},
                                           TypedKey{96, false, "0"}, TypedKey{65, false, "a"},
                                           TypedKey{90, false, "z"}, TypedKey{65, true, "A"},
                                           TypedKey{50, true, "2"}, TypedKey{190, false, "."},
                                           TypedKey{188, false, ","}, TypedKey{188, true, "<"},
                                           TypedKey{191, true, "?"}, TypedKey{189, false, "-"},
                                           TypedKey{109, false, "-"}, TypedKey{173, true, "_"},
                                           TypedKey{187, false, "="}, TypedKey{187, true, "+"},
                                           TypedKey{222, true, "\""}, TypedKey{192, true, "~"},
                                           TypedKey{219, true, "{"}, TypedKey{221, true, "}"},
                                           TypedKey{220, true, "|"}, TypedKey{186, true, ":"},
                                           TypedKey{16, true, ""}));

TEST_F(Keyboard, OnlyTheFirstCharacterIsTypedForTheUser)
{
    open_change();
    // With an amount already there, adding the character would alter what the trader entered.
    run("$('#prijato').val('2').blur();");
    key("body", 53);
    EXPECT_EQ(js("$('#prijato').val()"), "2") << "a filled amount only takes the focus";
    EXPECT_EQ(focused(), "prijato");
}

TEST_F(Keyboard, RealKeysTypeTheAmountOnceAndEnterCloses)
{
    open_change();
    run("$('#prijato').blur();");
    // Clicking the overlay's backdrop puts the real focus outside the amount field, so the first
    // stroke has to be redirected.
    real_click("#kolikvratit2", 5, 5);
    real_type("200");
    // The page supplies the first character while the engine delivers the stroke as well; if both
    // counted, the field would read 2200.
    EXPECT_EQ(js("$('#prijato').val() + '|' + $('#vratit').text()"), "200|45.00");
    real_enter();
    EXPECT_EQ(js("$('#kolikvratit3').is(':visible') + '|' + klavesnice"), "false|1");
    EXPECT_THAT(preview(), Not(HasSubstr("200"))) << "nothing reached the receipt";
}

}  // namespace
}  // namespace nobrel::testing
