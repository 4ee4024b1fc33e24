/*
 * Derives the paper layout from the settings and wraps receipt text into an HTML page. The
 * printer's layout starts from the PDF's, so a change to margins or orientation there reaches
 * both.
 */
#include "devices/print_page.h"

namespace nobrel::devices {

PrintLayout printer_layout(const config::Settings& settings)
{
    PrintLayout layout = pdf_layout(settings);
    if (settings.tiskvelikost > 0) layout.base_size = settings.tiskvelikost;
    return layout;
}

PrintLayout pdf_layout(const config::Settings& settings)
{
    return {8, settings.okrtisk ? 10 : 0, settings.nasirku};
}

// Works in one pass over the input, so the ampersands of entities it has just written are not
// escaped again.
std::string escape_for_print_page(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r':
            out += '\n';
            // Skips the line feed of a CR LF pair: "a\r\nb" gives one break, "a\r\rb" gives two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            break;
        default: out += text[i];
        }
    }
    return out;
}

std::string print_page(std::string_view receipt_text, bool side_by_side)
{
    const std::string head =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\"></head><body>";
    // Escaped before the tags are added, so the markup itself stays intact.
    const std::string copy = "<pre>" + escape_for_print_page(receipt_text) + "\n\n\n\n</pre>";
    if (!side_by_side) return head + copy + "&nbsp;</body></html>";
    return head + "<table><tr><td>" + copy + "</td><td> &nbsp; &nbsp; &nbsp;  &nbsp; &nbsp; &nbsp; </td><td>" + copy
           + "</td></tr></table>&nbsp;</body></html>";
}

}  // namespace nobrel::devices
