// The end of a day in the real window: a sale registered with the gateway simulator, then a copy
// of its receipt and the day close from the menu, printed to a file as kalmora wires them.
#include "app/tests/simulated_till.h"
#include "core/code_pages.h"
#include "core/local_time.h"
#include "core/utf8.h"
#include "devices/day_reports.h"
#include "devices/pdf_copy.h"
#include "storage/backup.h"

#include <gmock/gmock.h>

#include <regex>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string printed(const fs::path& path) { return from_default_code_page(read_file(path)); }

std::size_t requests_in(const fs::path& folder)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".xml";
    return count;
}

TEST(DayWindow, CopyAndDayCloseSendNothingToTheGateway)
{
    const fs::path folder = fs::current_path();
    SimulatedTill till({"--received", (folder / "prijato").string()});
    ASSERT_TRUE(till.started);
    auto& page = till.page();

    page.run_script("novauctenka(); $('.polozka').val('Rohlík'); $('.pocet').val('2'); $('.dph').val('12'); "
                    "$('.castka').val('3.50'); pridej();");
    page.run_script("$('input[value=\"Součet, EET, tisk\"]').click();");
    ASSERT_TRUE(pump_until([&] { return printed(folder / "vystup.txt").find("fik: ") != std::string::npos; }, 60));
    const std::string receipt = printed(folder / "vystup.txt");
    std::smatch fik;
    ASSERT_TRUE(std::regex_search(receipt, fik, std::regex("fik: [^\r]+\r\n[^\r]+\r\n")));
    ASSERT_EQ(requests_in(folder / "prijato"), 1u);

    // The copy: the menu's overlay, the receipt's number, its button.
    page.run_script("hornimenu(); ukazkopii(); $('#kopiecislo').val('1');");
    page.run_script("$('#kopieuctenky input[type=button]').first().click();");
    ASSERT_TRUE(pump_until([&] { return printed(folder / "vystup.txt").find("KOPIE") != std::string::npos; }, 30));
    const std::string copy = printed(folder / "vystup.txt");
    const std::string today = local_time_text(std::chrono::system_clock::now(), "%d.%m.%Y");
    EXPECT_THAT(copy, ::testing::StartsWith("*****************KOPIE******************\r\nKopie vytištěna: " + today));
    EXPECT_THAT(copy, HasSubstr("Rohlík                    2    12   7.00\r\n"));
    EXPECT_THAT(copy, HasSubstr(fik.str()));
    EXPECT_EQ(requests_in(folder / "prijato"), 1u);
    // The box tells what it did, in itself: no box of its own holds the next sale.
    EXPECT_TRUE(pump_until([&] { return page.evaluate("$('#kopieuctenky .potvrzeni:visible').text()") ==
                                        "Kopie účtenky 1 vytištěna."; }, 10))
        << *page.evaluate("$('#kopieuctenky .potvrzeni').text()");

    // The day close, from the cash state the trader entered.
    page.run_script("$('#pocatecnikc').val('1 000'); ukazuzaverku();");  // written the Czech way
    // Today, as the trader writes it.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(page.evaluate("$('#uzaverkaden').val()"), std::to_string(std::stoi(local_time_text(now, "%d"))) + "." +
                                                             std::to_string(std::stoi(local_time_text(now, "%m"))) + "." +
                                                             local_time_text(now, "%Y"));
    page.run_script("$('#uzaverkaden').val('" + today + "'); $('#uzaverka input[type=button]').first().click();");
    ASSERT_TRUE(pump_until([&] { return printed(folder / "vystup.txt").find("UZÁVĚRKA") != std::string::npos; }, 30));
    const std::string report = printed(folder / "vystup.txt");
    EXPECT_THAT(report, HasSubstr("Počet účtenek                          1\r\nPrvní účtenka                          1\r\n"));
    EXPECT_THAT(report, HasSubstr("Celkem Kč                           7.00\r\n"));
    EXPECT_THAT(report, HasSubstr("V kase má být                    1007.00\r\n"));
    EXPECT_EQ(requests_in(folder / "prijato"), 1u);
    EXPECT_TRUE(fs::exists(folder / "zaloha" / local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d") / "data.sqlite"));
    const fs::path pdf = devices::day_close_pdf_path(devices::executable_folder(),
                                                     local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d"));
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_TRUE(pump_until([&] { return page.evaluate("$('#uzaverka .potvrzeni:visible').text()") ==
                                        "Uzávěrka vytištěna a uložena: " + pdf.lexically_normal().string(); }, 10))
        << *page.evaluate("$('#uzaverka .potvrzeni').text()");
    fs::remove(pdf);
    // Opened again, the box no longer shows what the last close did.
    page.run_script("zavriokno('uzaverka'); ukazuzaverku();");
    EXPECT_EQ(page.evaluate("$('#uzaverka .potvrzeni').is(':visible')"), "false");
    page.run_script("zavriokno('uzaverka');");

    // The accountant's export tells its files in its box too.
    page.run_script("ukazexport(); $('#exportod').val('" + today + "'); $('#exportdo').val('" + today + "');"
                    " $('#exportucetni input.potvrdit').click();");
    EXPECT_TRUE(pump_until([&] { return page.evaluate("$('#exportucetni .potvrzeni:visible').text()")
                                            .value_or("")
                                            .starts_with("Export je uložen v souborech export/uctenky-"); }, 10))
        << *page.evaluate("$('#exportucetni .potvrzeni').text()");
    EXPECT_THAT(till.wiring.dialogs.boxes, ::testing::IsEmpty());
}

/// The lines of printed text (CR LF or LF) and their widths in characters, the feed after the
/// receipt left out.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void expect_within(const std::string& what, const std::string& text, int width)
{
    for (const std::string& line : lines_of(text))
        EXPECT_LE(utf8_characters(line), static_cast<std::size_t>(width)) << what << " at " << width << ": " << line;
}

/// The text printed, without the feed the printer gets after it.
std::string without_feed(std::string text)
{
    while (text.ends_with("\n\n")) text.pop_back();
    return text;
}

/// A sale with a long item name and a returned bottle, registered and printed, its copy and the
/// day close, at a line width: every printed line fits, and the copy is the receipt as printed.
void sale_copy_and_close_at(int width)
{
    const fs::path folder = fs::current_path();
    // The shop's texts (UTF-8) with lines longer than any paper, and no VAT number in the header.
    std::ofstream(folder / "hlavicka.txt", std::ios::binary)
        << "Potraviny U Lípy s.r.o., Nádražní 1234/56, 602 00 Brno-střed, tel. 541 123 456\r\n";
    std::ofstream(folder / "paticka.txt", std::ios::binary)
        << "Děkujeme za nákup a přejeme příjemný den, těšíme se na Vaši další návštěvu\r\n";
    SimulatedTill till({"--received", (folder / "prijato").string()},
                       "sirkaradku = \"" + std::to_string(width) + "\";\r\n");
    ASSERT_TRUE(till.started);
    auto& page = till.page();

    page.run_script("novauctenka();");
    for (const char* line : {"'Čokoládové bonbony s lískovými oříšky a karamelovou náplní v dárkové krabičce', '2', '21', '149.90'",
                             "'Vratka lahve', '1', '21', '-3'", "'Hřebíky', '0,125', '21', '4'"})
        page.run_script("(function (t, p, d, c) { $('.polozka').val(t); $('.pocet').val(p); $('.dph').val(d); "
                        "$('.castka').val(c); pridej(); })(" + std::string(line) + ");");
    page.run_script("$('input[value=\"Součet, EET, tisk\"]').click();");
    ASSERT_TRUE(pump_until([&] { return printed(folder / "vystup.txt").find("fik: ") != std::string::npos; }, 60));
    const std::string receipt = without_feed(printed(folder / "vystup.txt"));
    EXPECT_THAT(receipt, HasSubstr("\r\nDIČ: CZ00000019\r\n"));
    EXPECT_THAT(receipt, HasSubstr("Celkem Kč"));
    EXPECT_THAT(receipt, HasSubstr("\r\nRežim tržby: běžný\r\n"));
    expect_within("receipt", receipt, width);

    page.run_script("hornimenu(); ukazkopii(); $('#kopiecislo').val('1');");
    page.run_script("$('#kopieuctenky input[type=button]').first().click();");
    ASSERT_TRUE(pump_until([&] { return printed(folder / "vystup.txt").find("KOPIE") != std::string::npos; }, 30));
    const std::string copy = without_feed(printed(folder / "vystup.txt"));
    expect_within("copy", copy, width);
    // Beneath its heading, the copy is the receipt as the sale printed it.
    ASSERT_TRUE(copy.ends_with(receipt)) << copy;
    const std::vector<std::string> heading = lines_of(copy.substr(0, copy.size() - receipt.size()));
    ASSERT_GE(heading.size(), 2u);
    EXPECT_EQ(utf8_characters(heading[0]), static_cast<std::size_t>(width)) << heading[0];
    EXPECT_THAT(heading[0], HasSubstr("KOPIE"));
    EXPECT_THAT(heading[1], ::testing::StartsWith("Kopie vytištěna:"));

    page.run_script("$('#pocatecnikc').val('1000'); ukazuzaverku();");
    page.run_script("$('#uzaverka input[type=button]').first().click();");
    ASSERT_TRUE(pump_until([&] { return printed(folder / "vystup.txt").find("UZÁVĚRKA") != std::string::npos; }, 30));
    const std::string report = printed(folder / "vystup.txt");
    expect_within("day close", report, width);
    // 2 × 149.90 + 0.50 − 3.00 = 297.30, rounded to 297.00; the bottle on a line of its own.
    for (const char* figure : {"Uzávěrka č.", "CZ00000019", "273", "/5546/RO24", "Vratky Kč", "-3.00", "Celkem Kč",
                               "297.00", "1297.00"})
        EXPECT_THAT(report, HasSubstr(figure));
    EXPECT_EQ(requests_in(folder / "prijato"), 1u);
    fs::remove(devices::day_close_pdf_path(devices::executable_folder(),
                                           local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d")));
    EXPECT_THAT(till.wiring.dialogs.boxes, ::testing::IsEmpty());
}

TEST(DayWindow, EveryPrintedLineFitsAt32) { sale_copy_and_close_at(32); }
TEST(DayWindow, EveryPrintedLineFitsAt40) { sale_copy_and_close_at(40); }
TEST(DayWindow, EveryPrintedLineFitsAt48) { sale_copy_and_close_at(48); }

TEST(DayWindow, TheFirstBackupOfTheDayIsMadeOnceThePageIsReady)
{
    const fs::path folder = fs::current_path();
    const fs::path today = folder / "zaloha" / local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d");
    fs::remove_all(folder / "zaloha");
    SimulatedTill till;
    ASSERT_TRUE(till.started);
    // Made beside the page on a thread of its own; the page answers meanwhile.
    EXPECT_EQ(till.page().evaluate("1 + 1"), "2");
    ASSERT_TRUE(pump_until([&] { return fs::exists(today / storage::backup_manifest); }, 60));
    EXPECT_EQ(storage::check_backup(today), std::nullopt);
    EXPECT_THAT(till.wiring.dialogs.boxes, ::testing::IsEmpty());
}

}  // namespace
}  // namespace nobrel::testing
