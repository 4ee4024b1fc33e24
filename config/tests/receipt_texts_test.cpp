#include "config/receipt_texts.h"

#include "core/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>

namespace nobrel::config {
namespace {

using nobrel::testing::TempFolder;

TEST(ReceiptTexts, BuildTheHeaderWithItsLineCountAndVatNumberTest)
{
    struct Case { const char* name; std::optional<std::string> file; std::string text; int count; bool vat; };
    const Case cases[] = {
        {"three lines with a VAT number", "Pekárna U Rohlíku\nHlavní 12, Praha\nDIČ: cz12345678\n",
         "Pekárna U Rohlíku\r\nHlavní 12, Praha\r\nDIČ: cz12345678", 4, true},
        {"three lines without one", "Pekárna U Rohlíku\nHlavní 12, Praha\nDIČ: CZ-neplátce\n",
         "Pekárna U Rohlíku\r\nHlavní 12, Praha\r\nDIČ: CZ-neplátce", 5, false},
        {"two lines and two empty ones", "Pekárna CZ1\r\nPraha\r\n\r\n  \r\n", "Pekárna CZ1\r\nPraha", 5, true},
        {"the same without a VAT number", "Pekárna\r\nPraha\r\n\r\n  \r\n", "Pekárna\r\nPraha", 6, false},
        {"centring kept, trailing space cut", "   Pekárna   \n\t\n  Praha\t\n", "   Pekárna\r\n  Praha", 5, false},
        {"an empty first line is still taken", "\nPraha cZ9", "\r\nPraha cZ9", 3, true},
        {"double quotes and backslashes kept", "Obchod \"U Rohlíku\"\nDIČ CZ00000019 \\\n\\",
         "Obchod \"U Rohlíku\"\r\nDIČ CZ00000019 \\\r\n\\", 4, true},
        {"empty file", "", "", 2, false},
        {"missing file", std::nullopt, "", 2, false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        if (c.file) folder.write("hlavicka.txt", *c.file);
        HeaderText header = build_header_text(folder / "hlavicka.txt");
        EXPECT_EQ(header.text, c.text) << c.name;
        EXPECT_EQ(header.line_count, c.count) << c.name;
        EXPECT_EQ(header.has_vat_number, c.vat) << c.name;
    }
}

TEST(ReceiptTexts, BuildTheFooterTheSameWay)
{
    TempFolder folder;
    EXPECT_EQ(build_footer_text(folder / "paticka.txt"), "");
    // windows-1250 bytes arrive as ISO-8859-1 text; the footer takes them as they come.
    folder.write("paticka.txt", "  D\xECkujeme \"za\" n\xE1kup  \r\n\r\nNashledanou!\r\n");
    EXPECT_EQ(build_footer_text(folder / "paticka.txt"), "  D\xC3\xACkujeme \"za\" n\xC3\xA1kup\r\nNashledanou!");
}

}  // namespace
}  // namespace nobrel::config
