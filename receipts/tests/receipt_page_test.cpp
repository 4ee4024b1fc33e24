// Receipts keyed into the real page in the real web view, read back from its live document.
// With NOBREL_CAPTURE_DIR set, each sample's live source is also written there as NAME.html:
// that is how the files in testdata/ were made.
#include "app/tests/page_fixture.h"
#include "receipts/receipt_reading.h"
#include "receipts/tests/receipt_samples.h"

#include <wx/uiaction.h>
#include <wx/webview.h>

#include <cstdlib>
#include <fstream>

namespace nobrel::testing {
namespace {

using receipts::uctenka;

class ReceiptPage : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        run("odsazeni = 40; hlavicka = \"Obchod U L\\u00edpy\\r\\nTel. 12 345678\"; hlavickadelka = \"2\";"
            " paticka = \"D\\u011bkujeme za n\\u00e1kup\"; platce_dph = 1;"
            " window.addLine = function (t, q, v, c) { $('.polozka').val(t); $('.pocet').val(q); $('.dph').val(v);"
            " $('.castka').val(c); pridej(); };"
            // The samples are receipts at the rates before 2024.
            " nastavsazby([21, 15, 10, 0]);");
    }

    /// Real key strokes: Enter at the end of the preview, then the text.
    void type_line(const std::string& text)
    {
        // A real click gives the window the keyboard focus.
        real_click("#ucet", 60, 30);
        run("var u = document.getElementById('ucet'); var r = document.createRange(); r.selectNodeContents(u);"
            " r.collapse(false); var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);");
        ASSERT_EQ(js("document.activeElement.id"), "ucet");
        // Real keys reach the web process long after the X server took them on a loaded machine:
        // wait until the page has seen every key released.
        run("window.__keysReleased = 0; document.addEventListener('keyup', function (e) {"
            " if (['Shift', 'Control', 'Alt'].indexOf(e.key) < 0) window.__keysReleased++; }, true);");
        wxUIActionSimulator keys;
        keys.Char(WXK_RETURN);
        keys.Text(text.c_str());
        ASSERT_TRUE(wait_for([&] { return js("window.__keysReleased") == std::to_string(text.size() + 1); }))
            << "the page did not receive every key";
        ASSERT_EQ(js("entrovano"), "1") << "the page did not see the Enter key";
    }

    /// The receipt as the page's own summing reads its preview, lines ending CR LF.
    std::string shown_text() { return js("ucettext().replace(/\\r\\n|\\r|\\n/g, '\\r\\n')"); }

    static void capture(const std::string& name, const std::string& source)
    {
        const char* folder = std::getenv("NOBREL_CAPTURE_DIR");
        if (!folder) return;
        std::ofstream(std::string(folder) + "/" + name + ".html", std::ios::binary) << source;
    }
};

class ReceiptSamples : public ReceiptPage, public ::testing::WithParamInterface<ReceiptSample> {};

TEST_P(ReceiptSamples, ReadBackAsThePageShowsIt)
{
    const ReceiptSample& sample = GetParam();
    run(sample.keying);
    if (sample.typed_line) type_line(sample.typed_line);
    run(sample.finishing);
    capture(sample.name, window().page().live_source());

    uctenka receipt;
    receipts::read_page_receipt(window().page(), receipt, rates_before_2024);
    EXPECT_EQ(receipt.receipt_text, shown_text());
    EXPECT_EQ(receipt.cenacelkem, js("trzba"));
    expect_reading(receipt, sample.expected);
}

INSTANTIATE_TEST_SUITE_P(Keyed, ReceiptSamples, ::testing::ValuesIn(receipt_samples()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiptPage, TheBlankPageHasNoReceipt)
{
    run("novauctenka(); addLine('Chl\\u00e9b', '1', '21', '100'); secti();");
    uctenka receipt;
    receipts::read_page_receipt(window().page(), receipt);
    ASSERT_EQ(receipt.cenacelkem, "100.00");

    tap().loads.clear();
    window().page().web_view()->LoadURL("about:blank");
    ASSERT_TRUE(wait_for([&] { return !tap().loads.empty(); }, 20000));
    capture("blank", window().page().live_source());
    receipts::read_page_receipt(window().page(), receipt);
    expect_reading(receipt, {});
}

}  // namespace
}  // namespace nobrel::testing
