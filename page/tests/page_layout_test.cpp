// What the host relies on in the page: declarations, elements, labels, start-up statements, layout.
#include "page/tests/cash_register_page.h"

#include "eet/page_texts.h"

#include <gmock/gmock.h>

namespace nobrel::testing {
namespace {

using ::testing::HasSubstr;

// Reads the loaded page from outside: a test evaluates a script expression through js() and
// compares the returned text, or first changes the page with run(), click() or add_line() and then
// reads the result back. The early tests look at the markup as loaded, so their literal strings
// must change together with it. The later ones run statements of the host or press buttons and
// then check text, visibility and geometry. Pixel positions go through number(), so two measured
// places can be compared as integers.
class Page : public CashRegisterPage {
protected:
    // The page rounds the whole expression first, because offsets and heights can be fractional,
    // so std::stoi gets plain integer text such as "-2". Text that starts with no number, such as
    // "NaN", makes stoi throw, which fails the test.
    int number(const std::string& expression) { return std::stoi(js("Math.round(" + expression + ")")); }
};

TEST_F(Page, DocumentDeclarations)
{
    EXPECT_EQ(js("document.title"), "Trelwin Nobrel");
    EXPECT_EQ(js("document.doctype.publicId"), "-//W3C//DTD HTML 4.01 Transitional//EN");
    EXPECT_EQ(js("$('meta[http-equiv=\"X-UA-Compatible\"]').attr('content')"), "IE=EmulateIE7");
    EXPECT_EQ(js("$('meta[http-equiv=\"Content-Type\"]').attr('content')"), "text/html; charset=windows-1250");
    EXPECT_EQ(js("$('body').css('overflow')"), "hidden");
    // getAttribute gives the text as written in the markup, where the src property would give a
    // resolved address. The values are joined in document order, so this also holds the load
    // order, with jQuery first.
    EXPECT_EQ(js("$('script').map(function () { return this.getAttribute('src'); }).get().join(' ')"),
              "memory:jquery.js memory:penize.js memory:kasa.js");
}

TEST_F(Page, ElementsTheHostAndScriptUseExistOnce)
{
    std::vector<std::string> selectors = {
        "#hornimenu", "#hornimenu2", "#menu_sklady", "#dalsitlacitko", "#prvnisloupec", "#cislouctenky",
        "#tabulka1", "#tabulka", "#ucet", ".polozka", ".pocet", ".dph", ".castka", "#tlacdph", "#tlaczaokr",
        "#radekslevy", "#poukazy", "#sleva", "#tabulkapaticka", "#tiskarny2", "#tiskarny", "#nasirku", "#tiskpdf",
        "#okrtisk", "#vouchery", "#slevy", "#kategorie", "#cislokategorie", "#nazevkategorie", "#kategorieseznam",
        "#polozky", ".skladpolozka", ".skladpocet", ".skladkategorie", ".skladdph", ".skladcastka", ".skladskladem",
        "#pocatecni_stav2", "#pocatecni_stav", "#pocatecnikc", "#datumden", "#vkasemabyt", "#kolikvratit2",
        "#kolikvratit3", "#cenacelkem", "#prijato", "#vratit", "#OK2"};
    for (int i = 1; i <= 12; ++i) selectors.push_back("#tlacitko" + std::to_string(i));
    for (int i = 13; i <= 22; ++i) {
        selectors.push_back("#dalsitlacitko" + std::to_string(i));
        // The entry must be a direct child of the list item whose id adds an "l", as in
        // li#dalsitlacitko13l > #dalsitlacitko13. The start-up statements show the outer element
        // and put text and handler on the inner one.
        selectors.push_back("li#dalsitlacitko" + std::to_string(i) + "l > #dalsitlacitko" + std::to_string(i));
    }
    // A missing element gives "0". For the class selectors one match matters as well: val() reads
    // the first match but writes to all of them.
    for (const auto& selector : selectors) EXPECT_EQ(js("$('" + selector + "').length"), "1") << selector;
}

TEST_F(Page, FunctionsTheHostCallsExist)
{
    // typeof gives "undefined" for an undeclared name instead of raising a script error, so a
    // missing function shows up as a plain mismatch with its name.
    for (const char* name : {"pridejtiskarnu", "pridejtiskarnu2", "hornimenu", "zvetsit", "novauctenka", "pridej",
                             "secti", "pridejfik", "pridejpkp", "pridejbkp", "vymenitdatum", "kolikvratit", "ctecka",
                             "pridejpolozku2"})
        EXPECT_EQ(js(std::string("typeof ") + name), "function") << name;
}

TEST_F(Page, KeypadLabels)
{
    // The child selectors take only buttons standing directly in a row's own cells. A row without
    // such a button returns null, which map() drops, so it leaves no empty line. add() merges the
    // discount row into the set in document order, which is why that row is expected last.
    std::string rows = js("$('#tabulka > tbody > tr').add('#radekslevy tr').map(function () {"
                          " var l = $(this).children('td').children('input:button').map(function () { return this.value; });"
                          " return l.length ? l.get().join(' | ') : null; }).get().join('\\n')");
    EXPECT_EQ(rows,
              "Nová účtenka | 1 | 2 | 3 | Součet\n"
              "Plus/Minus | 4 | 5 | 6 | EET\n"
              "O programu | 7 | 8 | 9 | Tisk\n"
              "Konec | C | 0 | OK | Součet, EET, tisk\n"
              "Přičíst DPH | 10% | 15% | 21% | Zaokr. zapnuto\n"
              "Poukazy | 0% | - | + | Slevy");
    EXPECT_EQ(js("$('#tlacitko1').val()"), "Vypnuty_JavaScript!");
    // All the values joined equal the first button's text alone, so the other buttons whose id
    // starts with "tlacitko" have empty labels at load.
    EXPECT_EQ(js("$('#tabulka [id^=tlacitko]').map(function () { return this.value; }).get().join('')"),
              "Vypnuty_JavaScript!");
    EXPECT_EQ(js("$('#tabulka .popis td').map(function () { return $(this).text(); }).get().join('|')"),
              "Položka|počet|DPH|Kč");
}

TEST_F(Page, OtherLabels)
{
    auto labels = [&](const std::string& within) {
        return js("$('" + within + " :button').map(function () { return this.value; }).get().join('|')");
    };
    EXPECT_EQ(labels("#slevy"), "Sleva 0%|Sleva 3%|Sleva 4%|Sleva 5%");
    EXPECT_EQ(labels("#vouchery"), "Poukaz prodej|Čerpání poukazu");
    EXPECT_EQ(labels("#kategorie"), "Nová|Uložit|Smazat|Zavřít");
    EXPECT_EQ(labels("#polozky"), "Nová|Uložit|Smazat|Zavřít");
    EXPECT_EQ(labels("#pocatecni_stav"), "Zobrazit stav|Zavřít");
    EXPECT_EQ(labels("#kolikvratit3"), "1|2|3|4|5|6|7|8|9|C|0|OK");
    EXPECT_EQ(js("$('#kategorieseznam option').map(function () { return this.value + '=' + $(this).text(); }).get().join(',')"),
              "1=A,2=B,3=C");
    EXPECT_EQ(js("$('#tiskarny2').text()"), "Tisk: ");
    EXPECT_EQ(js("$('.skladdph').val()"), "21");
    // Spelling out std::pair in the first element fixes the list's element type; the bare braces
    // after it then convert to the same pair.
    for (auto [box, label] : {std::pair{"nasirku", "Tisk na šířku"}, {"tiskpdf", "Kopie účtenky v PDF"},
                              {"okrtisk", "Tisk s okraji"}}) {
        EXPECT_EQ(js("$('#" + std::string(box) + "').val()"), box);
        EXPECT_EQ(js("$('label[for=" + std::string(box) + "]').text()"), label);
    }
    EXPECT_EQ(js("$('#hornimenu > li > a').map(function () { return $(this).text(); }).get().join('|')"),
              "Kasa|Sklady|Nápověda|Další položky");
    // slice() excludes its end index, so links 0 to 7 are compared and further entries in the
    // submenus do not matter here.
    EXPECT_EQ(js("$('#hornimenu ul a').slice(0, 8).map(function () { return $(this).text(); }).get().join('|')"),
              "Stav pokladny|Uzávěrka dne|Uzávěrka obchodu|Kopie účtenky|Export pro účetní|Kategorie|Položky|"
              "O programu");
    // text() also returns the text of hidden elements, so labels inside closed overlays are found
    // without opening them.
    std::string texts = js("$('body').text()");
    for (const char* text : {"Účtenka číslo", "Číslo kategorie:", "Název kategorie:", "Název položky:", "Pocet:",
                             "Kategorie", "DPH %", "Cena za jednotku:", "Skladem:", "Počáteční stav",
                             "Počáteční stav v kase:", "Stav za den:", "V kase má být:", "Celkem", "Přijato",
                             "Vrátit"})
        EXPECT_THAT(texts, HasSubstr(text));
}

TEST_F(Page, HiddenAndDisabledAtStart)
{
    // is(':visible') is also false when an ancestor is hidden, so an element inside a closed menu
    // passes without being hidden itself.
    for (const char* hidden : {"#hornimenu", "#menu_sklady", "#menu_uzaverkaobchodu", "#dalsitlacitko", "#radekslevy", "#sleva", "#vouchery",
                               "#slevy", "#kategorie", "#polozky", "#pocatecni_stav", "#pocatecni_stav2",
                               "#kolikvratit2", "#kolikvratit3", "#dalsitlacitko13l"})
        EXPECT_EQ(js("$('" + std::string(hidden) + "').is(':visible')"), "false") << hidden;
    EXPECT_EQ(js("$('#hornimenu2').is(':visible') && $('#ucet').is(':visible')"), "true");
    EXPECT_EQ(js("$('#poukazy').prop('disabled')"), "true");
    EXPECT_EQ(js("$('#ucet').attr('contenteditable')"), "true");
    EXPECT_EQ(js("$('#ucet').css('background-color')"), "rgb(229, 229, 195)");
}

TEST_F(Page, PreviewSitsBetweenTheMarkers)
{
    click(keypad, "Nová účtenka");
    add_line("Chléb & <máslo>", "1", "21", "100");
    std::string source = window().page().live_source();
    auto begin = source.find("<!--nekoukej-->");
    auto end = source.find("<!--nekoukej2-->");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The opening marker is 15 characters long, so this cuts out exactly what stands between the
    // two markers. The check below uses rfind with position 0 as a "starts with" test: the
    // preview's tag must follow the marker with nothing in between.
    std::string between = source.substr(begin + 15, end - begin - 15);
    // The host drops everything up to the first ">" and from the last "<".
    ASSERT_EQ(between.rfind("<pre id=\"ucet\"", 0), 0u) << between;
    std::string text = between.substr(between.find('>') + 1);
    // The last "<" belongs to the closing tag, because a "<" keyed into an item stands in the
    // source as &lt; and cannot end the text early.
    text = text.substr(0, text.rfind('<'));
    // Columns are counted in visible characters, not in escaped ones: "Chléb & <máslo>" is 15
    // characters plus 11 spaces, which puts the quantity in column 27 as for any short text.
    EXPECT_EQ(text, started({"Chléb &amp; &lt;máslo&gt;           1    21 100.00"}));
}

TEST_F(Page, QuickItemButtonsAsTheHostBindsThem)
{
    // The statements of the start-up run, for a button and a further menu entry.
    run("$('#tlacitko2').attr('value', 'Rohlík'); $('#tlacitko2').off('click');"
        " $('#tlacitko2').click(function(){pridejpolozku2(this.value,2,15,3.5,1);});");
    // A menu entry has no value, so its handler passes $(this).text() where the button passes
    // this.value. Calling off() before click() replaces an earlier handler; otherwise both would
    // run on one click.
    run("$('#dalsitlacitko').css('display', 'inline'); $('#dalsitlacitko13l').css('display', 'inline');"
        " $('#dalsitlacitko13').text('Pivo'); $('#dalsitlacitko13').off('click');"
        " $('#dalsitlacitko13').click(function(){pridejpolozku2($(this).text(),1,21,39,1);});");
    run("hornimenu();");
    EXPECT_EQ(js("$('#hornimenu').is(':visible') + '|' + $('#hornimenu2').is(':visible')"), "true|false");
    EXPECT_EQ(js("$('#dalsitlacitko').is(':visible')"), "true");

    click(keypad, "Nová účtenka");
    run("$('#tlacitko2').click();");
    EXPECT_EQ(js("[$('.polozka').val(), $('.pocet').val(), $('.dph').val(), $('.castka').val()].join('|')"),
              "Rohlík|2|15|3.5");
    EXPECT_EQ(js("document.activeElement.className"), "polozka");

    // A quantity already keyed is kept.
    run("$('.pocet').val('6'); $('#dalsitlacitko13').click();");
    // The entry passes 1 as its quantity, yet the 6 stays, while text, VAT and price from the
    // first button are all replaced.
    EXPECT_EQ(js("[$('.polozka').val(), $('.pocet').val(), $('.dph').val(), $('.castka').val()].join('|')"),
              "Pivo|6|21|39");
}

// outerHeight(true) counts the status line's margins too. The zoom test repeats the same relation,
// so a change to the layout has to keep both in step.
TEST_F(Page, PreviewIsAsHighAsTheKeypadColumn)
{
    // The status line stands under the preview.
    EXPECT_EQ(number("$('#ucet').height()"),
              number("$('#tabulka').height() - $('#tabulka1').height() - $('#stav').outerHeight(true) - 14"));
    EXPECT_GT(number("$('#stav').height()"), 0);
    EXPECT_EQ(number("$('#tabulkapaticka').width()"), number("$('#prvnisloupec').width()"));
}

TEST_F(Page, ZoomScalesEveryButtonOnce)
{
    int preview_before = number("$('#ucet').height()");
    run("zvetsit(150);");
    auto size = [&](const std::string& selector) {
        return js("(function () { var b = $('" + selector + "'); return [b.css('width'), b.css('height'),"
                  " b.css('font-size')].join(' '); })()");
    };
    // 225, 60 and 24 are 1.5 times 150, 40 and 16. A button scaled twice would come out at 337.5px
    // wide.
    EXPECT_EQ(size("#tlacdph"), "225px 60px 24px");
    EXPECT_EQ(size("#tlacitko12"), "225px 60px 24px");
    EXPECT_EQ(size("#OK2"), "75px 60px 24px");
    EXPECT_EQ(js("$('#tabulka :button').filter(function () { return this.value == '7'; }).css('width')"), "75px");
    EXPECT_EQ(js("$('#hornimenu').css('font-size') + ' ' + $('#hornimenu > li > a').css('width')"), "24px 225px");
    int preview_after = number("$('#ucet').height()");
    // Nothing but zvetsit() ran in between, so the zoom itself has to refit the preview to the
    // taller keypad column.
    EXPECT_GT(preview_after, preview_before);
    EXPECT_EQ(preview_after,
              number("$('#tabulka').height() - $('#tabulka1').height() - $('#stav').outerHeight(true) - 14"));
}

TEST_F(Page, DiscountRowShownByTheHostKeepsTheKeypadColumns)
{
    // Both elements are hidden at load, and a hidden button has no position worth comparing.
    run("$('#radekslevy').css('display', 'block'); $('#sleva').show();");
    auto left = [&](const std::string& label) {
        return number("$('#tabulka :button').filter(function () { return this.value == " + js_string(label) +
                      "; }).offset().left");
    };
    EXPECT_EQ(left("Poukazy"), left("Přičíst DPH"));
    EXPECT_EQ(left("0%"), left("10%"));
    EXPECT_EQ(left("-"), left("15%"));
    EXPECT_EQ(left("+"), left("21%"));
    EXPECT_EQ(left("Slevy"), left("Zaokr. zapnuto"));
    EXPECT_EQ(left("1"), left("10%"));
}

TEST_F(Page, DiscountOverlayOpensUnderItsButton)
{
    run("$('#radekslevy').css('display', 'block'); $('#sleva').show();");
    click(keypad, "Slevy");
    ASSERT_EQ(js("$('#slevy').is(':visible')"), "true");
    auto button_top = number("$('#sleva').offset().top");
    auto button_left = number("$('#sleva').offset().left");
    auto cell_height = number("$('#sleva').parent().outerHeight()");
    auto cell_width = number("$('#sleva').parent().outerWidth()");
    // The overlay is placed from the button but measured by its cell. With a button at top 300 and
    // left 400 in a cell 44 high, it opens at top 342 and left 398.
    EXPECT_EQ(number("$('#slevy').offset().top"), button_top + cell_height - 2);
    EXPECT_EQ(number("$('#slevy').offset().left"), button_left - 2);
    EXPECT_EQ(number("$('#slevy').outerHeight()"), 2 * cell_height);
    EXPECT_EQ(number("$('#slevy').outerWidth()"), cell_width);

    // The button toggles: the second click closes the overlay and the third opens it again.
    click(keypad, "Slevy");
    EXPECT_EQ(js("$('#slevy').is(':visible')"), "false");
    click(keypad, "Slevy");
    EXPECT_EQ(js("$('#slevy').is(':visible') + '|' + slevynastaveno"), "true|1");
}

TEST_F(Page, VoucherButtonsStartANewReceipt)
{
    run("$('#radekslevy').css('display', 'block'); $('#poukazy').prop('disabled', false);");
    click(keypad, "Poukazy");
    ASSERT_EQ(js("$('#vouchery').is(':visible')"), "true");
    EXPECT_EQ(number("$('#vouchery').offset().top"),
              number("$('#poukazy').offset().top + $('#poukazy').parent().outerHeight() - 2"));
    click("#vouchery", "Čerpání poukazu");
    EXPECT_EQ(js("$('#vouchery').is(':visible')"), "false");
    // The voucher button alone started the receipt; "Nová účtenka" was never pressed here.
    EXPECT_EQ(preview(), started({}));
}

TEST_F(Page, EveryLineOfAReceiptFitsThePapersWidth)
{
    for (int width : {32, 40, 48}) {
        // A header and footer longer than any paper, without the VAT number (the host says so).
        run("odsazeni = " + std::to_string(width) +
            "; hlavickadic = 1; dic_popl = 'CZ00000019'; oznaceni_provozovny = 'Provozovna u hlavního nádraží';"
            " oznaceni_pokladny = '/5546/RO24/pokladna-12'; hlavicka = 'Potraviny U Lípy s.r.o., Nádražní 1234/56, "
            "602 00 Brno-střed'; paticka = 'Děkujeme za nákup a přejeme příjemný den, těšíme se na Vaši návštěvu';");
        click(keypad, "Nová účtenka");
        // The lines come to 299.80 + 12345.00 + 0.50 - 3.00 + 10.50, less a discount of 3 × 0.18
        // on the coffee only, because the discount is set after the others. That is 12652.26,
        // rounded to the 12652.00 expected below.
        add_line("Čokoládové bonbony s lískovými oříšky a karamelovou náplní", "2", "21", "149.90");
        add_line("Televizor", "1", "21", "12345");
        add_line("Hřebíky", "0.125", "21", "4");
        add_line("Vratka lahve", "1", "21", "-3");
        run("nastavslevu(5);");
        add_line("Káva", "3", "15", "3.50");
        click(keypad, "Součet");
        // The codes in the host's pieces.
        run(eet::pridejfik_fik_call("b3a09b52-7c87-4014-a496-4c7a53cf9125-ff", width));
        // The width goes into the host's own functions, so the breaks in the codes are theirs. The
        // 344 characters below need several lines on each of the three papers.
        run(eet::pridejbkp_call("01234567-89ABCDEF-01234567-89ABCDEF-01234567", width));
        run(eet::pridejpkp_call(std::string(344, 'A'), width));
        const std::string text = receipt();
        EXPECT_EQ(js("Math.max.apply(null, ucettext().split(/\\r\\n|\\n/).map(function (l) { return l.length; }))"),
                  std::to_string(width))
            << "the widest lines are the columns, exactly the width:\n" << text;
        EXPECT_THAT(text, HasSubstr("\r\nDIČ: CZ00000019\r\n\r\nPoložka"));
        EXPECT_THAT(text, HasSubstr("\r\nRežim tržby: běžný\r\n"));
        // Summing still finds every amount, however the lines were broken.
        EXPECT_EQ(js("trzba"), "12652.00");
        // A wide amount takes its room from the text.
        if (width == 32) {
            // 12345.00 takes 8 characters where 100.00 takes 6. The text part shrinks to 16 (9
            // letters and 7 spaces), and the line still ends at column 32.
            EXPECT_THAT(text, HasSubstr("\r\nTelevizor       1    21 12345.00\r\n"));
        }
    }
}

}  // namespace
}  // namespace nobrel::testing
