#pragma once
#include "app/tests/page_fixture.h"

#include <string>
#include <vector>

namespace nobrel::testing {

/// The text as a JavaScript string literal.
std::string js_string(const std::string& text);

/// The lines joined with CR LF, as the page writes receipts.
std::string crlf(const std::vector<std::string>& lines);

/// The cash register page driven the way the trader and the host drive it.
class CashRegisterPage : public PageFixture {
protected:
    /// Loads the page and sets what the host sets at start-up: line width 40, a two-line
    /// header (its second line looks like an item line, so skipping it matters), a footer, and
    /// the rates 21, 15, 10 and 0 %.
    void SetUp() override;

    /// Fills the four entry fields.
    void fill(const std::string& item, const std::string& quantity, const std::string& vat,
              const std::string& price);
    /// Clicks the button with this label inside the element that the selector names.
    void click(const std::string& within, const std::string& label);
    /// Presses the mouse on such a button (OK acts on the press, not the click).
    void press(const std::string& within, const std::string& label);
    /// Fills the fields and presses the keypad's OK.
    void add_line(const std::string& item, const std::string& quantity, const std::string& vat,
                  const std::string& price);
    /// A key going down and up on the element that the selector names, as jQuery delivers it.
    void key(const std::string& selector, int code, bool shift = false);
    /// Real key strokes typing the text into whatever has the keyboard focus.
    void real_type(const std::string& ascii_text);
    /// A real Enter key.
    void real_enter();
    /// Keys (other than Shift, Control and Alt) released in the page since the first call.
    int keys_released();
    /// The preview with the clock-dependent date line checked and replaced by "Datum: D".
    std::string receipt();
    /// The commands sent since the page loaded, once the expected number has arrived and a marker
    /// sent after them has too (so that one too many shows).
    std::vector<std::string> wait_commands(std::size_t count);

    /// The preview of a started receipt with these lines under the column heading.
    static std::string started(const std::vector<std::string>& lines);
    /// The preview of a summed receipt: header, heading, the lines, then number, date and footer.
    static std::string summed(const std::vector<std::string>& lines, const std::string& number = "1");

    static constexpr const char* keypad = "#tabulka";
    static constexpr const char* header = "Obchod U Lípy\r\nTel. 12 345678";
    static constexpr const char* footer = "Děkujeme za nákup";
};

}  // namespace nobrel::testing
