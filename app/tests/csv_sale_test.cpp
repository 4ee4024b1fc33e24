// Unattended sales end to end: the real kalmora on the test's display, in a working folder
// whose csv folder is watched, registering with our gateway simulator over TLS and printing
// to a text file.
#include "app/tests/shop_folder.h"
#include "storage/tests/sqlite_files.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace nobrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

bool eventually(const std::function<bool()>& condition, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/// A fiscal code as the gateway gives it: groups of hexadecimal digits joined by hyphens.
const std::string fik = "[0-9a-fA-F]{8}(-[0-9a-fA-F]+)+";

/// A shop's working folder with its own certificate, and the gateway simulator it talks to.
class Shop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trader's certificate comes from the EET authority that the simulator accepts.
        const std::string port = start_shop_gateway(GATEWAY_PATH, folder, "tajne-heslo-obchodnika", gateway);
        ASSERT_FALSE(port.empty()) << (gateway ? gateway->output : std::string());
        folder.write("brana.ctl", "answer\n");
        folder.write("konfigurace.ini", shop_configuration(port, "tajne-heslo-obchodnika") + extra_configuration());
        folder.write("hlavicka.txt", header());
        folder.write("paticka.txt", "Děkujeme\r\n");
        fs::create_directories(folder / "csv");
        kalmora = std::make_unique<Child>(KALMORA_PATH, folder.path());
        ASSERT_TRUE(kalmora->read_until("(memory:html.htm)", 60000)) << kalmora->output;
    }

    /// Lines a shop adds at the end of its konfigurace.ini.
    virtual std::string extra_configuration() const { return {}; }
    /// The shop's hlavicka.txt.
    virtual std::string header() const { return "Pekárna U Rohlíku\r\nDIČ: CZ00000019\r\n"; }

    void TearDown() override
    {
        if (kalmora) {
            kalmora->signal(SIGTERM);
            EXPECT_EQ(kalmora->wait_exit(20000), 0);
        }
        if (gateway) {
            gateway->signal(SIGTERM);
            gateway->wait_exit(10000);
        }
    }

    /// The journal's receipts: number, FIK and queue file, one line each.
    std::string journal()
    {
        return run_command("cd '" + folder.path().string() +
                           "' && sqlite3 -cmd '.timeout 5000' -separator '|' data.sqlite "
                           "'select cislo_uctenky, fik_kod, fallback from uctenky order by id' 2>/dev/null");
    }
    std::string printed() { return folder.read("vytisky.txt"); }
    /// The requests the gateway received, in order.
    std::vector<std::string> requests()
    {
        std::vector<fs::path> files;
        if (fs::exists(folder / "brana"))
            for (const auto& e : fs::directory_iterator(folder / "brana"))
                if (e.path().extension() == ".xml") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(folder.read(fs::relative(f, folder.path()).string()));
        return out;
    }
    bool queue_empty()
    {
        for (const auto& e : fs::directory_iterator(folder.path()))
            if (e.path().filename().string().ends_with("_odeslat.xml")) return false;
        return true;
    }

    TempFolder folder;
    std::unique_ptr<Child> gateway;
    std::unique_ptr<Child> kalmora;
};

TEST_F(Shop, ReceiptsFromACsvFileAreRegisteredPrintedAndJournalledOnceHoweverOftenItComes)
{
    // Written in place, as a till program would.
    const std::string content = "101;Rohlík;2;12;3,50\r\n"
                                "101;Pivo \"Ležák\" \\ </script><b>;1;21;45\r\n"
                                "\r\n"
                                "102;Obal;2;21;12.10;10.00;2.10\r\n"
                                "102;Chléb;1;12;32.90\r\n";
    folder.write("csv/prodej.csv", content);
    ASSERT_TRUE(eventually([&] { return count(journal(), "\n") >= 2 && count(printed(), "fik: ") >= 2; }, 90))
        << journal() << "\n" << printed();

    std::string rows = journal();
    EXPECT_THAT(rows, ::testing::ContainsRegex("^101\\|" + fik + "\\|\n102\\|" + fik + "\\|\n$"));
    std::string out = printed();
    // 2 × "3,50" is 7 only when the decimal comma arrived as a full stop.
    EXPECT_THAT(out, ::testing::ContainsRegex("Rohl.k +2 +12 +7\\.00\r\n"));
    EXPECT_THAT(out, HasSubstr("Pivo \"Le"));
    EXPECT_THAT(out, HasSubstr("\" \\ </script><b>"));
    EXPECT_THAT(out, ::testing::ContainsRegex("DPH 21% +20\\.00 +4\\.20"));
    EXPECT_EQ(count(out, "bkp: "), 2u);
    EXPECT_EQ(count(out, "Provozovna: 273"), 2u);
    EXPECT_TRUE(queue_empty());
    // Done with, the file leaves the folder whole.
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "csv/zpracovane/prodej.csv"); }, 30));
    EXPECT_EQ(folder.read("csv/zpracovane/prodej.csv"), content);
    EXPECT_FALSE(fs::exists(folder / "csv/prodej.csv"));

    // Delivered again, as a trader does when unsure: nothing is registered or printed twice.
    // Imports run in the order the files came, so once a file delivered afterwards is
    // journalled, the second delivery has been dealt with.
    folder.write("csv/prodej.csv", content);
    folder.write("csv/dalsi.csv", "103;Káva;1;21;45\r\n");
    const std::regex next_sale("(^|\n)103\\|" + fik + "\\|\n");
    ASSERT_TRUE(eventually([&] { return std::regex_search(journal(), next_sale); }, 90)) << journal();
    EXPECT_EQ(journal().substr(0, rows.size()), rows);
    EXPECT_EQ(count(journal(), "\n"), 3u) << journal();
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "csv/zpracovane/dalsi.csv"); }, 30));
    EXPECT_EQ(folder.read("csv/zpracovane/prodej-2.csv"), content);
    EXPECT_EQ(count(printed(), "bkp: "), 3u);
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(Shop, ReceiptsWithoutAnAnswerArePrintedWithPkpAndRegisteredLater)
{
    folder.write("brana.ctl", "silent\n");
    folder.write("csv/a.csv", "103;Rohlík;1;12;3.50\r\n");
    ASSERT_TRUE(eventually([&] { return count(printed(), "pkp:") >= 1 && !queue_empty(); }, 90)) << printed();
    EXPECT_THAT(journal(), ::testing::ContainsRegex("^103\\|\\|[0-9-]+_odeslat\\.xml\n$"));

    // The next sale sends the queue first, now that the gateway answers again.
    folder.write("brana.ctl", "answer\n");
    folder.write("csv/b.csv", "104;Chléb;1;12;32.90\r\n");
    ASSERT_TRUE(eventually([&] { return queue_empty() && count(journal(), "\n") >= 2 && count(printed(), "fik: ") >= 1; }, 90))
        << journal();
    EXPECT_THAT(journal(), ::testing::ContainsRegex("^103\\|" + fik + "\\|[0-9-]+_odeslat\\.xml\n104\\|" + fik + "\\|\n$"));
}

TEST_F(Shop, TheCertificatePasswordIsWrittenNowhereButTheConfiguration)
{
    folder.write("csv/a.csv", "105;Rohlík;1;12;3.50\r\n");
    ASSERT_TRUE(eventually([&] { return count(printed(), "fik: ") >= 1; }, 90));
    for (const auto& e : fs::recursive_directory_iterator(folder.path())) {
        if (!e.is_regular_file() || e.path().filename() == "konfigurace.ini") continue;
        EXPECT_THAT(folder.read(fs::relative(e.path(), folder.path()).string()),
                    ::testing::Not(HasSubstr("tajne-heslo-obchodnika")))
            << e.path();
    }
    EXPECT_THAT(kalmora->output, ::testing::Not(HasSubstr("tajne-heslo-obchodnika")));
}

TEST_F(Shop, AFileMovedIntoTheFolderIsImportedOnceAndAFileKeptOpenIsImportedWhenClosed)
{
    // Written beside the folder and moved in whole, the way careful programs deliver files.
    folder.write("prodej.part", "201;Rohlík;1;12;3.50\r\n");
    fs::rename(folder / "prodej.part", folder / "csv/prodej.csv");
    ASSERT_TRUE(eventually([&] { return count(journal(), "\n") >= 1 && count(printed(), "fik: ") >= 1; }, 90))
        << journal() << kalmora->output;

    // A slow writer: the first line, a pause longer than the import's quiet time, then the rest.
    // The receipt is imported once the writer has closed the file, whole.
    {
        std::ofstream slow(folder / "csv/pomalu.csv", std::ios::binary);
        slow << "202;Chléb;1;12;32.90\r\n" << std::flush;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the writer's own pace
        slow << "202;Káva;1;21;45\r\n" << std::flush;
    }
    // Both lines, 32.90 + 45, rounded to whole crowns as this shop's receipts are.
    const std::regex next_sale("(^|\n)202\\|78\\.00\\|");
    auto totals = [&] {
        return run_command("cd '" + folder.path().string() +
                           "' && sqlite3 -cmd '.timeout 5000' -separator '|' data.sqlite "
                           "'select cislo_uctenky, cenacelkem, fik_kod from uctenky order by id' 2>/dev/null");
    };
    ASSERT_TRUE(eventually([&] { return std::regex_search(totals(), next_sale) && count(printed(), "fik: ") >= 2; }, 90))
        << totals();
    EXPECT_THAT(totals(), ::testing::ContainsRegex("^201\\|4\\.00\\|" + fik + "\n202\\|78\\.00\\|" + fik + "\n$"));
    EXPECT_EQ(count(printed(), "fik: "), 2u);
}

TEST_F(Shop, AFileDeliveredWhileTheTillWasStoppedIsImportedAtStart)
{
    kalmora->signal(SIGTERM);
    ASSERT_EQ(kalmora->wait_exit(20000), 0);
    folder.write("csv/noc.csv", "301;Rohlík;1;12;3.50\r\n");
    kalmora = std::make_unique<Child>(KALMORA_PATH, folder.path());
    ASSERT_TRUE(eventually([&] { return count(journal(), "\n") >= 1 && count(printed(), "fik: ") >= 1; }, 90))
        << journal() << kalmora->output;
    EXPECT_THAT(journal(), ::testing::ContainsRegex("^301\\|" + fik + "\\|\n$"));
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "csv/zpracovane/noc.csv"); }, 30));
    EXPECT_FALSE(fs::exists(folder / "csv/noc.csv"));
}

TEST_F(Shop, ARepeatedNumberInAnotherFileIsToldAndNeitherRegisteredNorPrintedAgain)
{
    folder.write("csv/rano.csv", "7;Rohlík;1;12;3.50\r\n");
    ASSERT_TRUE(eventually([&] { return count(printed(), "fik: ") >= 1 && fs::exists(folder / "csv/zpracovane/rano.csv"); }, 90))
        << journal() << kalmora->output;
    // Another exporter's file that starts its numbering again.
    folder.write("csv/odpoledne.csv", "7;Káva;1;21;45\r\n");
    // The trader is told in a box: the program's one top-level window without a title (no window
    // manager runs); its text is checked in app_repeat_tests.
    ASSERT_TRUE(eventually([&] {
        return run_command("xwininfo -root -tree").find("(has no name): (\"kalmora\" \"Kalmora\")") != std::string::npos;
    }, 90)) << run_command("xwininfo -root -tree");
    EXPECT_THAT(journal(), ::testing::ContainsRegex("^7\\|" + fik + "\\|\n$"));
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(count(printed(), "tenky: 7"), 1u);
    EXPECT_THAT(printed(), ::testing::Not(HasSubstr("K\xe1va")));
    // Nobody is there to close the box.
    kalmora->signal(SIGKILL);
    kalmora->wait_exit(10000);
    kalmora.reset();
}

/// A shop whose header file has a blank line, the kind that once cost receipts their first item.
class ShopWithABlankHeaderLine : public Shop {
protected:
    std::string header() const override { return "Obchod U Lipy\r\nTel 123\r\n\r\n"; }
};

TEST_F(ShopWithABlankHeaderLine, EveryPrintedSaleEndsJournalledWithItsWholeTotalAndItsFik)
{
    // The gateway asks for a later resend; the file is moved in whole.
    folder.write("brana.ctl", "error -1\n");
    folder.write("a.part", "401;Rohlík;1;12;100\r\n401;Káva;2;21;3\r\n");
    fs::rename(folder / "a.part", folder / "csv/a.csv");
    ASSERT_TRUE(eventually([&] { return count(printed(), "pkp:") >= 1 && !queue_empty(); }, 90))
        << printed() << journal();

    {
        // Another program writes to the journal, longer than the program waits for it.
        WriteTransaction writer(folder / "data.sqlite");
        folder.write("brana.ctl", "answer\n");
        folder.write("csv/b.csv", "402;Chléb;1;12;33\r\n402;Pivo;2;21;45\r\n");
        ASSERT_TRUE(eventually([&] { return count(printed(), "fik: ") >= 1; }, 90)) << printed();
        writer.release();
    }
    folder.write("csv/c.csv", "403;Voda;3;0;10\r\n");

    const std::string expected = "^401\\|106\\.00\\|" + fik + "\n402\\|123\\.00\\|" + fik + "\n403\\|30\\.00\\|" + fik + "\n$";
    auto totals = [&] {
        return run_command("cd '" + folder.path().string() +
                           "' && sqlite3 -cmd '.timeout 5000' -separator '|' data.sqlite "
                           "'select cislo_uctenky, cenacelkem, fik_kod from uctenky order by cislo_uctenky' 2>/dev/null");
    };
    ASSERT_TRUE(eventually([&] {
        return std::regex_search(totals(), std::regex(expected)) && queue_empty() && count(printed(), "Provozovna: 273") >= 3;
    }, 120))
        << totals() << "\n" << printed() << kalmora->output;
    EXPECT_FALSE(fs::exists(folder / "data.sqlite-nezapsane") && !fs::is_empty(folder / "data.sqlite-nezapsane"));

    // What was printed and what the gateway was told carry the same whole totals.
    const std::string out = printed();
    for (const char* total : {"106.00", "123.00", "30.00"}) EXPECT_THAT(out, HasSubstr(total)) << out;
    std::map<std::string, std::set<std::string>> sent;
    for (const auto& request : requests()) {
        std::smatch number, total;
        ASSERT_TRUE(std::regex_search(request, number, std::regex("porad_cis=\"([0-9]+)\"")));
        ASSERT_TRUE(std::regex_search(request, total, std::regex("celk_trzba=\"([0-9.]+)\"")));
        sent[number[1]].insert(total[1]);
    }
    EXPECT_EQ(sent, (std::map<std::string, std::set<std::string>>{
                        {"401", {"106.00"}}, {"402", {"123.00"}}, {"403", {"30.00"}}}));
}

TEST_F(Shop, WithoutSazbyDphTheLawsVatIsRegisteredAndEveryRequestAddsUp)
{
    // Without sazby_dph the till offers today's rates. 100 Kč at 12 % was 89.28 + 10.72 floored;
    // 18.15 at 21 % with 0.56 at 12 % was 14.99 + 3.16 and 0.01 VAT at 0 % in doubles, with a
    // question that stopped the import; a quantity 0,5 was no number and left its line out.
    folder.write("csv/zakon.csv",
                 "601;Chléb;1;12;100\r\n"
                 "602;Šunka;1;21;18.15\r\n"
                 "602;Bonbon;1;12;0.56\r\n"
                 "603;Pivo;1;21;24\r\n"
                 "603;Sýr;0,5;12;292\r\n");
    ASSERT_TRUE(eventually([&] { return count(journal(), "\n") >= 3 && count(printed(), "fik: ") >= 3; }, 90))
        << journal() << printed() << kalmora->output;
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_THAT(sent[0], HasSubstr(" celk_trzba=\"100.00\" zakl_dan2=\"89.29\" dan2=\"10.71\""));
    EXPECT_THAT(sent[1], HasSubstr(" celk_trzba=\"19.00\" zakl_nepodl_dph=\"0.29\" zakl_dan1=\"15.00\" dan1=\"3.15\""
                                   " zakl_dan2=\"0.50\" dan2=\"0.06\""));
    EXPECT_THAT(sent[2], HasSubstr(" celk_trzba=\"170.00\" zakl_dan1=\"19.83\" dan1=\"4.17\" zakl_dan2=\"130.36\""
                                   " dan2=\"15.64\""));
    const std::regex amount(" (celk_trzba|zakl_nepodl_dph|zakl_dan[123]|dan[123])=\"(-?[0-9]+)\\.([0-9]{2})\"");
    for (const std::string& request : sent) {
        long long total = 0;
        long long parts = 0;
        for (std::sregex_iterator m(request.begin(), request.end(), amount), end; m != end; ++m)
            ((*m)[1] == "celk_trzba" ? total : parts) += std::stoll((*m)[2]) * 100 + std::stoll((*m)[3]);
        EXPECT_EQ(parts, total) << request;
    }
}

/// A shop with today's Czech VAT rates.
class ShopWithTodaysRates : public Shop {
protected:
    std::string extra_configuration() const override { return "sazby_dph = \"21;12;0\";\r\n"; }
};

TEST_F(ShopWithTodaysRates, ACsvSaleAt21_12And0PercentAgreesEverywhere)
{
    // Receipt 501: the page computes the recapitulation. Receipt 502 hands over base and VAT.
    folder.write("csv/dnes.csv",
                 "501;Káva;1;21;45\r\n"
                 "501;Rohlík;4;12;3,50\r\n"
                 "501;Chléb;1;12;32.90\r\n"
                 "501;Voda;2;0;10\r\n"
                 "502;Mouka;2;12;22.40;20.00;2.40\r\n"
                 "502;Víno;1;21;121;100.00;21.00\r\n");
    ASSERT_TRUE(eventually([&] { return count(journal(), "\n") >= 2 && count(printed(), "fik: ") >= 2; }, 90))
        << journal() << printed() << kalmora->output;

    struct Expected {
        const char* number;
        const char* total;
        const char* recapitulation;  ///< as printed
        std::map<std::string, std::string> request;  ///< VAT attributes of Data
        const char* row;  ///< cenacelkem, dph0zaklad, dph12zaklad, dph12, dph21zaklad, dph21, then the old rates'
    };
    const Expected table[] = {
        {"501", "112.00",
         "DPH 0%    20.10      0.00               \r\n"
         "DPH 12%   41.88      5.02               \r\n"
         "DPH 21%   37.19      7.81               \r\n",
         {{"zakl_nepodl_dph", "20.10"}, {"zakl_dan2", "41.88"}, {"dan2", "5.02"}, {"zakl_dan1", "37.19"}, {"dan1", "7.81"}},
         "501|112.00|20.10|41.88|5.02|37.19|7.81|"},
        {"502", "166.00",
         "DPH 0%    0.20       0.00               \r\n"
         "DPH 12%   40.00      4.80               \r\n"
         "DPH 21%   100.00     21.00              \r\n",
         {{"zakl_nepodl_dph", "0.20"}, {"zakl_dan2", "40.00"}, {"dan2", "4.80"}, {"zakl_dan1", "100.00"}, {"dan1", "21.00"}},
         "502|166.00|0.20|40.00|4.80|100.00|21.00|"},
    };

    const std::string out = printed();
    const std::string rows = run_command(
        "cd '" + folder.path().string() + "' && sqlite3 -cmd '.timeout 5000' -separator '|' data.sqlite "
        "'select cislo_uctenky, cenacelkem, dph0zaklad, dph12zaklad, dph12, dph21zaklad, dph21, "
        "dph10zaklad || dph10 || dph15zaklad || dph15 from uctenky order by id'");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < std::size(table); ++i) {
        const Expected& e = table[i];
        EXPECT_THAT(out, HasSubstr(e.recapitulation)) << e.number;
        EXPECT_THAT(rows, HasSubstr(std::string(e.row) + "\n")) << rows;

        const std::string& request = sent[i];
        EXPECT_THAT(request, HasSubstr(std::string("porad_cis=\"") + e.number + "\""));
        EXPECT_THAT(request, HasSubstr(std::string("celk_trzba=\"") + e.total + "\""));
        std::map<std::string, std::string> attributes;
        const std::regex vat(" (zakl_nepodl_dph|zakl_dan[123]|dan[123])=\"([^\"]*)\"");
        for (std::sregex_iterator m(request.begin(), request.end(), vat), end; m != end; ++m)
            attributes[(*m)[1]] = (*m)[2];
        EXPECT_EQ(attributes, e.request) << e.number;

        const fs::path file = folder / ("request-" + std::string(e.number) + ".xml");
        std::ofstream(file, std::ios::binary) << request;
        EXPECT_EQ(std::system(("xmllint --xpath \"//*[local-name()='Trzba']\" '" + file.string() +
                               "' | xmllint --noout --schema '" NOBREL_EET_SCHEMA "' - 2>/dev/null")
                                  .c_str()),
                  0)
            << e.number;
    }
}

/// A shop selling used goods in the par. 90 regime.
class UsedGoodsShop : public Shop {
protected:
    std::string extra_configuration() const override { return "pouzite_par_90 = \"1\";\r\n"; }
};

TEST_F(UsedGoodsShop, EachImportedReceiptIsRegisteredWithItsOwnUsedGoodsAmounts)
{
    folder.write("csv/bazar.csv",
                 "301;Kniha;1;21;100\r\n"
                 "302;Hodinky;1;21;250\r\n"
                 "302;Váza;2;12;20\r\n");
    ASSERT_TRUE(eventually([&] { return count(journal(), "\n") >= 2 && count(printed(), "fik: ") >= 2; }, 90))
        << journal() << printed() << kalmora->output;
    EXPECT_THAT(journal(), ::testing::ContainsRegex("^301\\|" + fik + "\\|\n302\\|" + fik + "\\|\n$"));

    auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_THAT(sent[0], HasSubstr("porad_cis=\"301\""));
    EXPECT_THAT(sent[0], HasSubstr(" pouzit_zboz1=\"100.00\""));
    EXPECT_THAT(sent[0], ::testing::Not(HasSubstr("pouzit_zboz2")));
    EXPECT_THAT(sent[1], HasSubstr("porad_cis=\"302\""));
    EXPECT_THAT(sent[1], HasSubstr(" pouzit_zboz1=\"250.00\""));
    EXPECT_THAT(sent[1], HasSubstr(" pouzit_zboz2=\"40.00\""));
}

}  // namespace
}  // namespace nobrel::testing
