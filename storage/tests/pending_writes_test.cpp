/*
 * Checks the text form of journal writes that are kept for later and the folder that keeps them.
 * The first tests turn a write into text and back, or feed hand-written text to the parser, which
 * has to give either the whole write or nothing. The later ones keep writes as files in a
 * temporary folder and read them back in the order they were asked for.
 */
#include "storage/pending_writes.h"

#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace nobrel::storage {
namespace {

using nobrel::testing::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The XML holds CRLF, quotes, an equals sign, a backslash and a final line feed, so even a receipt
// with plain arguments exercises the escaping.
PendingWrite receipt_write(const std::string& number, const std::string& text)
{
    PendingWrite write;
    write.receipt.cislo_uctenky = number;
    write.receipt.datum_trzby = "2024-03-05T10:00:00+01:00";
    write.receipt.cenacelkem = "126.00";
    write.receipt.polozky = text;
    write.receipt.xml = "<?xml version=\"1.0\"?>\r\n<a b=\"c\\d\"/>\n";
    write.receipt.fallback = "1709629200_odeslat.xml";
    return write;
}

TEST(PendingWrite, EveryValueComesBackExactly)
{
    // The text form is a line with the kind followed by key=value lines, so these values hold what
    // could be mistaken for its structure: equals signs, backslashes, line ends. The last one
    // would read as a second line with a key if its line feed were written unescaped.
    const std::vector<std::string> values = {"", "=", "a=b=c", "\\", "\\n", "\r\n", "\n\n\\r", "Příliš žluťoučký",
                                             "zapisuctenku\ndoplnfik=1"};
    for (const std::string& value : values) {
        PendingWrite receipt = receipt_write(value, value);
        receipt.receipt.pkp = value;
        const std::optional<PendingWrite> back = parse_pending_write(pending_write_text(receipt));
        ASSERT_TRUE(back) << value;
        EXPECT_EQ(back->kind, PendingWrite::Kind::receipt);
        EXPECT_EQ(back->receipt.cislo_uctenky, value);
        EXPECT_EQ(back->receipt.polozky, value);
        EXPECT_EQ(back->receipt.pkp, value);
        EXPECT_EQ(back->receipt.xml, receipt.receipt.xml);
        EXPECT_EQ(back->receipt.cenacelkem, "126.00");

        PendingWrite fik;
        fik.kind = PendingWrite::Kind::fik;
        fik.queue_file = "/kasa/" + value;
        fik.casovaeet = value;
        fik.fik_kod = value;
        // The suffixes make these fields differ from the others, so a parser that swapped two of
        // them would fail; with the empty value they are still "B" and "C".
        fik.bkp = value + "B";
        fik.cislo_uctenky = value + "C";
        const std::optional<PendingWrite> fik_back = parse_pending_write(pending_write_text(fik));
        ASSERT_TRUE(fik_back) << value;
        EXPECT_EQ(fik_back->kind, PendingWrite::Kind::fik);
        EXPECT_EQ(fik_back->queue_file, "/kasa/" + value);
        EXPECT_EQ(fik_back->casovaeet, value);
        EXPECT_EQ(fik_back->fik_kod, value);
        EXPECT_EQ(fik_back->bkp, value + "B");
        EXPECT_EQ(fik_back->cislo_uctenky, value + "C");

        PendingWrite printed;
        printed.kind = PendingWrite::Kind::printed;
        printed.cislo_uctenky = value;
        printed.id_pokl = value + "P";
        printed.bkp = value + "B";
        const std::optional<PendingWrite> printed_back = parse_pending_write(pending_write_text(printed));
        ASSERT_TRUE(printed_back) << value;
        EXPECT_EQ(printed_back->kind, PendingWrite::Kind::printed);
        EXPECT_EQ(printed_back->cislo_uctenky, value);
        EXPECT_EQ(printed_back->id_pokl, value + "P");
        EXPECT_EQ(printed_back->bkp, value + "B");
    }
}

TEST(PendingWrite, AResultKeptByAnEarlierVersionReadsWithoutItsSale)
{
    const std::optional<PendingWrite> old =
        parse_pending_write("doplnfik\nqueue_file=/kasa/1_odeslat.xml\ncasovaeet=t\nfik_kod=f\n");
    // Lines for bkp and cislo_uctenky may be absent: the write is accepted and those fields stay
    // empty.
    ASSERT_TRUE(old);
    EXPECT_EQ(old->queue_file, "/kasa/1_odeslat.xml");
    EXPECT_EQ(old->bkp, "");
    EXPECT_EQ(old->cislo_uctenky, "");
}

TEST(PendingWrite, TextThatIsNoWriteIsRefused)
{
    // Dropping the last line feed imitates a file cut off while being written. The other texts
    // have no kind or an unknown one, an unknown key, a line without an equals sign, an unknown or
    // unfinished escape, and a key that a print mark does not take.
    const std::string whole = pending_write_text(receipt_write("1", "Chléb   1  21  100"));
    for (const std::string& text :
         {std::string(), std::string("zapisuctenku"), std::string("smazat\n"), whole.substr(0, whole.size() - 1),
          std::string("zapisuctenku\nneznamy=1\n"), std::string("zapisuctenku\nbez rovnitka\n"),
          std::string("doplnfik\nfik_kod=a\\x\n"), std::string("doplnfik\nfik_kod=a\\\n"),
          std::string("vytisteno\nfik_kod=a\n")}) {
        EXPECT_EQ(parse_pending_write(text), std::nullopt) << text;
    }
}

TEST(PendingWrites, KeptInTheOrderAskedForAlsoPastTenAndAfterGaps)
{
    TempFolder folder;
    const PendingWrites pending(folder / "data.sqlite-nezapsane");
    EXPECT_THAT(pending.files(), IsEmpty());
    // Eleven writes reach two digits, where names sorted as plain text without padding would put
    // 10 before 2.
    for (int i = 1; i <= 11; ++i) ASSERT_TRUE(pending.keep(receipt_write(std::to_string(i), "")));
    // Written ones are removed; a new one still comes after those that are left.
    for (int i = 1; i <= 9; ++i) std::filesystem::remove(pending.files().front());
    // Only 10 and 11 are left here. A name taken from the number of files would be the third and
    // sort before them.
    ASSERT_TRUE(pending.keep(receipt_write("12", "")));
    // Neither a foreign file nor one with a further ending after .txt may be listed as a write.
    folder.write("data.sqlite-nezapsane/poznamka.txt", "x");
    folder.write("data.sqlite-nezapsane/0000000003.txt.chyba", "x");

    std::vector<std::string> numbers;
    for (const auto& file : pending.files()) {
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        numbers.push_back(parse_pending_write(text).value().receipt.cislo_uctenky);
    }
    EXPECT_THAT(numbers, ElementsAre("10", "11", "12"));
}

TEST(PendingWrites, AFolderThatCannotBeMadeKeepsNothing)
{
    TempFolder folder;
    // A plain file occupies the folder's path, so the folder cannot be created; keep has to report
    // that by returning false, and listing has to give nothing.
    folder.write("data.sqlite-nezapsane", "soubor");
    const PendingWrites pending(folder / "data.sqlite-nezapsane");
    EXPECT_FALSE(pending.keep(receipt_write("1", "")));
    EXPECT_THAT(pending.files(), IsEmpty());
}

}  // namespace
}  // namespace nobrel::storage
