// Money to the haléř through the whole till, without sazby_dph (today's rates): receipts keyed at
// the real page (real keys where a slip of the keys matters), summed, registered with the gateway
// simulator, printed and journalled. Every request's parts add up to its total and no box asks.
#include "app/tests/simulated_till.h"
#include "core/money.h"

#include <gmock/gmock.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include <regex>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

/// The amount attributes of a request's Data element and their sum, in haléře.
struct RequestAmounts {
    long long total = 0;
    long long parts = 0;
};

RequestAmounts amounts_of(const std::string& request)
{
    RequestAmounts amounts;
    static const std::regex attribute(" (celk_trzba|zakl_nepodl_dph|zakl_dan[123]|dan[123])=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(request.begin(), request.end(), attribute); it != std::sregex_iterator(); ++it) {
        const long long value = money::halere_of((*it)[2].str()).value_or(-999'999'999);
        ((*it)[1] == "celk_trzba" ? amounts.total : amounts.parts) += value;
    }
    return amounts;
}

class MoneyThroughTheTill : public ::testing::Test {
protected:
    MoneyThroughTheTill() : till({"--received", "brana"}) {}

    app::PageView& page() { return till.page(); }
    std::string js(const std::string& expression) { return page().evaluate(expression).value_or("<exception>"); }

    void add_line(const std::string& item, const std::string& quantity, const std::string& vat, const std::string& price)
    {
        page().run_script("$('.polozka').val('" + item + "'); $('.pocet').val('" + quantity + "'); $('.dph').val('" +
                          vat + "'); $('.castka').val('" + price + "'); $('input[value=\"OK\"]').mousedown();");
    }

    /// "Součet, EET, tisk"; the request the gateway took, once the receipt is printed with its FIK.
    std::string sum_register_and_print()
    {
        const int number = ++requests_;
        page().run_script("$('input[value=\"Součet, EET, tisk\"]').click();");
        char name[32];
        std::snprintf(name, sizeof name, "brana/%04d.xml", number);
        const bool printed = pump_until(
            [&] { return fs::exists(till.folder / name) && read_file(till.folder / "vystup.txt").find("fik: ") != std::string::npos; },
            60);
        EXPECT_TRUE(printed) << js("$('#ucet').text()");
        return printed ? read_file(till.folder / name) : std::string();
    }

    /// A real click into the element: the window gets the keyboard focus.
    void real_click(const std::string& selector)
    {
        page().run_script("if (window.__clicks === undefined) { window.__clicks = 0;"
                          " document.addEventListener('click', function () { window.__clicks++; }, true); }");
        const int before = std::stoi(js("window.__clicks"));
        const std::string element = "document.querySelector(\"" + selector + "\")";
        const int left = std::stoi(js("Math.round(" + element + ".getBoundingClientRect().left)"));
        const int top = std::stoi(js("Math.round(" + element + ".getBoundingClientRect().top)"));
        const wxPoint origin = page().web_view()->GetScreenPosition();
        wxUIActionSimulator simulator;
        simulator.MouseMove(origin.x + left + 5, origin.y + top + 5);
        simulator.MouseClick();
        ASSERT_TRUE(pump_until([&] { return std::stoi(js("window.__clicks")) > before; }, 10)) << selector;
    }

    /// Real key strokes, each text followed by Enter, as the trader walks through the fields.
    void real_keys(const std::vector<std::string>& texts)
    {
        page().run_script("if (window.__keys === undefined) { window.__keys = 0; document.addEventListener('keyup',"
                          " function (e) { if (['Shift', 'Control', 'Alt'].indexOf(e.key) < 0) window.__keys++; }, true); }");
        wxUIActionSimulator keys;
        for (const std::string& text : texts) {
            const int before = std::stoi(js("window.__keys"));
            keys.Text(text.c_str());
            keys.Char(WXK_RETURN);
            ASSERT_TRUE(pump_until([&] { return std::stoi(js("window.__keys")) >= before + static_cast<int>(text.size()) + 1; }, 10))
                << "the page did not receive " << text;
        }
    }

    std::string journal()
    {
        return run_command("sqlite3 -separator '|' '" + (till.folder / "data.sqlite").string() +
                           "' 'select cenacelkem, dph0zaklad, dph12zaklad, dph12, dph21zaklad, dph21 from uctenky order by id'");
    }

    SimulatedTill till;
    int requests_ = 0;
};

TEST_F(MoneyThroughTheTill, TheLawsVatReachesTheGatewayThePaperAndTheJournal)
{
    ASSERT_TRUE(till.started);
    auto& dialogs = till.wiring.dialogs;

    // 100 Kč at 12 %: floored it went out as 89.28 + 10.72.
    page().run_script("novauctenka();");
    add_line("Chléb", "1", "12", "100");
    const std::string hundred = sum_register_and_print();
    EXPECT_THAT(hundred, HasSubstr(" celk_trzba=\"100.00\" zakl_dan2=\"89.29\" dan2=\"10.71\""));

    // Šunka 18.15 at 21 % and Bonbon 0.56 at 12 %: in doubles it went out as 14.99 + 3.16 and
    // 0.01 VAT at 0 %, and asked "Nesedí součet".
    page().run_script("novauctenka();");
    add_line("Šunka", "1", "21", "18.15");
    add_line("Bonbon", "1", "12", "0.56");
    const std::string rounded = sum_register_and_print();
    EXPECT_THAT(rounded, HasSubstr(" celk_trzba=\"19.00\" zakl_nepodl_dph=\"0.29\" zakl_dan1=\"15.00\" dan1=\"3.15\""
                                   " zakl_dan2=\"0.50\" dan2=\"0.06\""));
    EXPECT_THAT(read_file(till.folder / "vystup.txt"), HasSubstr("DPH 12%   0.50       0.06"));

    page().run_script("novauctenka(); $('#tlaczaokr').click();");
    ASSERT_EQ(js("String(zaokrouhlovat)"), "0");
    add_line("Šunka", "1", "21", "18.15");
    add_line("Bonbon", "1", "12", "0.56");
    const std::string exact = sum_register_and_print();
    EXPECT_THAT(exact, HasSubstr(" celk_trzba=\"18.71\" zakl_dan1=\"15.00\" dan1=\"3.15\" zakl_dan2=\"0.50\" dan2=\"0.06\""));
    page().run_script("$('#tlaczaokr').click();");

    // Real keys: a letter O for a zero in the price is refused and never left out silently; a
    // decimal comma in the quantity is summed right (before: 4.00 and 70.00 for 24 and 170).
    page().run_script("novauctenka();");
    real_click(".polozka");
    real_keys({"Pivo", "1", "21", "2O"});
    EXPECT_EQ(js("$('#hlaseni').text()"), "Cena „2O“ není číslo (např. 24 nebo 24,50).");
    EXPECT_THAT(js("$('#ucet').text()"), ::testing::Not(HasSubstr("Pivo")));
    page().run_script("$('.castka').val('');");
    real_keys({"24"});
    EXPECT_EQ(js("$('#hlaseni').is(':visible')"), "false");
    real_click(".polozka");
    real_keys({"Syr", "0,5", "12", "292"});  // ASCII: the X keyboard types no Czech letters
    EXPECT_THAT(js("$('#ucet').text()"), HasSubstr("Syr                       0.5  12 146.00"));
    const std::string keyed = sum_register_and_print();
    EXPECT_THAT(keyed, HasSubstr(" celk_trzba=\"170.00\" zakl_dan1=\"19.83\" dan1=\"4.17\" zakl_dan2=\"130.36\" dan2=\"15.64\""));

    for (const std::string& request : {hundred, rounded, exact, keyed}) {
        const RequestAmounts amounts = amounts_of(request);
        EXPECT_NE(amounts.total, 0);
        EXPECT_EQ(amounts.parts, amounts.total) << request;
    }
    EXPECT_THAT(dialogs.boxes, ::testing::IsEmpty());
    EXPECT_EQ(journal(), "100.00||89.29|10.71||\n"
                         "19.00|0.29|0.50|0.06|15.00|3.15\n"
                         "18.71||0.50|0.06|15.00|3.15\n"
                         "170.00||130.36|15.64|19.83|4.17\n");
}

}  // namespace
}  // namespace nobrel::testing
