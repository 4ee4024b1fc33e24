/*
 * Drives the cash register page for tests: it fills fields, works buttons and keys through
 * scripts, and reads the receipt and the page's commands back. Synthetic events run the page's
 * jQuery handlers directly, while the real_ methods send input through the window system and wait
 * until the page has counted the key releases. Expected receipts are built with a fixed date mark,
 * which receipt() also puts in place of the real date, so the two can be compared as text.
 */
#include "page/tests/cash_register_page.h"

#include <wx/uiaction.h>

#include <filesystem>
#include <regex>

namespace nobrel::testing {
namespace {

/// The host writes its files (konfigurace.ini, sjetina.txt) into the working folder: give it a fresh one.
class WorkingFolder final : public ::testing::Environment {
public:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "page-tests-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        std::filesystem::current_path(folder_);
    }
    void TearDown() override
    {
        // Leave the folder before removing it; otherwise the process would stand in a folder that
        // no longer exists.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path folder_;
};

// Exists for its initializer: the environment must be registered before the tests are run.
// GoogleTest takes ownership of the object, so nothing deletes it here.
const auto* const working_folder = ::testing::AddGlobalTestEnvironment(new WorkingFolder);

}  // namespace

std::string js_string(const std::string& text)
{
    // A bare quote or line break would end the literal early, and a bare backslash would change
    // the next character. Other bytes, UTF-8 included, pass unchanged.
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string crlf(const std::vector<std::string>& lines)
{
    // Breaks stand between lines only: "a", "", "b" gives "a\r\n\r\nb", with none at the end.
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += lines[i];
    }
    return out;
}

std::string CashRegisterPage::started(const std::vector<std::string>& lines)
{
    std::vector<std::string> all{"Obchod U Lípy", "Tel. 12 345678", "", "Položka                 počet DPH     Kč"};
    all.insert(all.end(), lines.begin(), lines.end());
    return crlf(all);
}

std::string CashRegisterPage::summed(const std::vector<std::string>& lines, const std::string& number)
{
    std::vector<std::string> all(lines);
    all.insert(all.end(), {"", "Číslo účtenky: " + number, "Datum: D", footer});
    return started(all);
}

void CashRegisterPage::SetUp()
{
    PageFixture::SetUp();
    run("odsazeni = 40; hlavicka = " + js_string(header) + "; hlavickadelka = \"2\"; paticka = " +
        js_string(footer) + "; platce_dph = 1;");
    // Most receipts here are keyed at the rates before 2024 (sazby_dph = "21;15;10;0").
    run("nastavsazby([21, 15, 10, 0]);");
}

void CashRegisterPage::fill(const std::string& item, const std::string& quantity, const std::string& vat,
                            const std::string& price)
{
    // Setting values with val() fires no input, change or key events; handlers waiting for those
    // do not run.
    run("$('.polozka').val(" + js_string(item) + "); $('.pocet').val(" + js_string(quantity) + "); $('.dph').val(" +
        js_string(vat) + "); $('.castka').val(" + js_string(price) + ");");
}

static std::string button(const std::string& within, const std::string& label)
{
    // Gives a script expression, not an element, so callers can append .length or an event. The
    // whole label must match: "1" does not find "10".
    return "$(" + js_string(within + " input:button") + ").filter(function () { return this.value == " +
           js_string(label) + "; })";
}

void CashRegisterPage::click(const std::string& within, const std::string& label)
{
    // jQuery does nothing on an empty set and acts on every element of a larger one, so exactly
    // one match is required. A failed assertion leaves this method only, not the calling test.
    ASSERT_EQ(js(button(within, label) + ".length"), "1") << "button " << label << " in " << within;
    run(button(within, label) + ".click();");
}

void CashRegisterPage::press(const std::string& within, const std::string& label)
{
    ASSERT_EQ(js(button(within, label) + ".length"), "1") << "button " << label << " in " << within;
    // Fires mousedown alone; no mouseup or click follows.
    run(button(within, label) + ".mousedown();");
}

void CashRegisterPage::add_line(const std::string& item, const std::string& quantity, const std::string& vat,
                                const std::string& price)
{
    fill(item, quantity, vat, price);
    press(keypad, "OK");
}

void CashRegisterPage::key(const std::string& selector, int code, bool shift)
{
    std::string event = "{which: " + std::to_string(code) + ", keyCode: " + std::to_string(code) +
                        ", shiftKey: " + (shift ? "true" : "false") + "}";
    // Each trigger gets a fresh event object. These events reach jQuery handlers only: they type
    // no character and do not raise the count in keys_released.
    run("$(" + js_string(selector) + ").trigger($.Event('keydown', " + event + ")).trigger($.Event('keyup', " +
        event + "));");
}

// Real keys reach the web process some time after the X server took them; a loaded machine (or a
// sanitizer build) can take far longer than any fixed pause, so wait until the page saw them all.
int CashRegisterPage::keys_released()
{
    // Installed once per loaded page, by the first call. Listening in the capture phase on the
    // document counts a key even if a handler further down stops the event. Modifiers are left out
    // so that typing "Ab" counts 2, not 3 with Shift.
    run("if (window.__keysReleased === undefined) { window.__keysReleased = 0;"
        " document.addEventListener('keyup', function (e) {"
        " if (['Shift', 'Control', 'Alt'].indexOf(e.key) < 0) window.__keysReleased++; }, true); }");
    return std::stoi(js("window.__keysReleased"));
}

void CashRegisterPage::real_type(const std::string& ascii_text)
{
    // Must come before the typing, since the first call also installs the counter. With 3 releases
    // so far, "12" waits for 5; one byte counts as one key, hence ASCII only.
    const int before = keys_released();
    wxUIActionSimulator().Text(ascii_text.c_str());
    EXPECT_TRUE(wait_for([&] { return keys_released() >= before + static_cast<int>(ascii_text.size()); }))
        << "the page did not receive every key of " << ascii_text;
}

void CashRegisterPage::real_enter()
{
    const int before = keys_released();
    wxUIActionSimulator().Char(WXK_RETURN);
    EXPECT_TRUE(wait_for([&] { return keys_released() >= before + 1; })) << "the page did not receive Enter";
}

std::string CashRegisterPage::receipt()
{
    // Day, month and hour have no leading zero, minutes and seconds have two digits: "5.3.2024
    // 9:05:07" is replaced, while "05.3.2024" stays and fails the comparison.
    static const std::regex date(R"(Datum: [1-9][0-9]?\.[1-9][0-9]?\.[0-9]{4} (?:[0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\r\n)");
    return std::regex_replace(preview(), date, "Datum: D\r\n");
}

std::vector<std::string> CashRegisterPage::wait_commands(std::size_t count)
{
    // A timeout records a failure but does not stop here; the caller gets whatever has arrived,
    // which may also be more than count.
    EXPECT_TRUE(wait_for([&] { return commands().size() >= count; }))
        << count << " commands expected, " << commands().size() << " arrived";
    sync_commands();
    return commands();
}

}  // namespace nobrel::testing
