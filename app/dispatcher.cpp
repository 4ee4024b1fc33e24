#include "app/dispatcher.h"

#include "app/closing.h"
#include "config/setting_rewrite.h"
#include "config/startup.h"
#include "core/percent.h"
#include "devices/printers.h"
#include "devices/usb_printers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace nobrel::app {
namespace {

constexpr const char* clear_title = " $(document).prop('title', '');";
const std::string blank_display_line(16, ' ');

std::string trim(std::string_view text)
{
    const char* space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

/// The argument after a command's name and the page's ";", as its two pieces around the first
/// "|", each decoded and trimmed. Split before decoding: a "|" typed into a field arrives encoded
/// and belongs to its piece.
std::pair<std::string, std::string> two_pieces(const std::string& command, std::size_t name_length)
{
    std::string argument = command.size() > name_length + 1 ? command.substr(name_length + 1) : std::string();
    auto bar = argument.find('|');
    std::string first = trim(decode_argument(argument.substr(0, bar)));
    std::string second = bar == std::string::npos ? std::string() : trim(decode_argument(argument.substr(bar + 1)));
    return {first, second};
}

/// The pieces after the first "|", split at every "|"; empty pieces count.
std::vector<std::string> title_pieces(const std::string& title)
{
    std::vector<std::string> pieces;
    auto bar = title.find('|');
    if (bar == std::string::npos) return pieces;
    size_t start = bar + 1;
    while (true) {
        auto next = title.find('|', start);
        pieces.push_back(title.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos) break;
        start = next + 1;
    }
    return pieces;
}

/// The decimal number at the start of the text (sign, digits, fraction); nullopt when the text
/// does not begin with one, so "NaN" or "abc" never become an amount, nor does a number too
/// large for a double (the page could send hundreds of digits).
std::optional<double> leading_number(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    size_t start = i;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + i || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

/// A whole number at the start of the text, as atoi reads it; nullopt without digits.
std::optional<long> leading_whole_number(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    if (digits == 0) return std::nullopt;
    return negative ? -value : value;
}

/// The par. 90 amounts of a "rezim90-" title (hundredths of a crown); false for another title.
bool apply_rezim90(const std::string& title, config::Settings& settings)
{
    if (!title.starts_with("rezim90-")) return false;
    auto pieces = title_pieces(title);
    for (size_t i = 0; i < 4 && i < pieces.size(); ++i) {
        if (auto hundredths = leading_number(pieces[i])) settings.par90_amounts[i] = *hundredths / 100;
    }
    return true;
}

}  // namespace

std::string decode_argument(std::string_view argument)
{
    std::string bytes = percent_decode(argument);
    return is_valid_utf8(bytes) ? bytes : std::string();
}

Dispatcher::Dispatcher(Host& host, PageBridge& page, std::function<void()> close_window,
                       std::filesystem::path working_folder)
    : host_(host), page_(page), close_window_(std::move(close_window)), folder_(std::move(working_folder))
{
}

void Dispatcher::on_command(const std::string& address)
{
    const std::string prefix(command_prefix);
    if (!address.starts_with(prefix)) return;
    const std::string command = address.substr(prefix.size());
    auto argument_after = [&](std::string_view name) -> std::optional<std::string> {
        if (!command.starts_with(name)) return std::nullopt;
        return command.substr(name.size());
    };

    if (auto arg = argument_after("rozliseni")) return zoom(*arg);
    if (auto arg = argument_after("kategorie")) return host_.dialogs.message("Message", decode_argument(*arg));
    for (const char* name : {"totempol", "totemcel", "totemvra", "totemnov"}) {
        if (auto arg = argument_after(name)) {
            if (!host_.settings.displejport.empty()) display(name, *arg);
            return;
        }
    }
    if (auto arg = argument_after("tisk")) return choose_printer(decode_argument(*arg));
    for (const char* key : {"nasirku", "pdftisk", "okrtisk"}) {
        std::string name = key;
        std::string setting = name == "pdftisk" ? "tiskpdf" : name;
        if (argument_after(name + "a")) return toggle(setting, true);
        if (argument_after(name + "n")) return toggle(setting, false);
    }
    if (command == "1") return konec();
    if (command == "2" || command == "3" || command == "6") {
        sale_command(command);
        // The page ignored the sale buttons from their tap until now.
        page_.run_script(sale_done);
        return;
    }
    if (command == "4") {
        return host_.dialogs.message("O programu", std::string(about_first_line) +
                                                       "\nPokladna pro evidenci tržeb (EET) pro Linux.");
    }
    if (command == "5") return;  // the engine check has nothing to check on WebKit
    // These put a ";" between the name and an argument of two pieces.
    if (command.starts_with("stav")) {
        auto [cash, day] = two_pieces(command, 4);
        return host_.operations.takings(cash, day);
    }
    if (command.starts_with("uzaverkaobchodu")) {
        auto [cash, day] = two_pieces(command, 15);
        return host_.operations.shop_day_close(cash, day);
    }
    if (command.starts_with("uzaverka")) {
        auto [cash, day] = two_pieces(command, 8);
        return host_.operations.day_close(cash, day);
    }
    if (command.starts_with("export")) {
        auto [first, last] = two_pieces(command, 6);
        return host_.operations.export_receipts(first, last);
    }
    if (auto arg = argument_after("kopie")) return host_.operations.receipt_copy(trim(decode_argument(*arg)));
}

void Dispatcher::sale_command(const std::string& command)
{
    if (command == "2") return host_.operations.print();
    if (command == "3") return (void)host_.operations.send(false);
    page_.run_script("secti();");
    // A receipt stopped before it could be registered is not printed: the trader mends it.
    if (host_.operations.send(false)) host_.operations.print();
}

void Dispatcher::choose_printer(const std::string& choice)
{
    auto& settings = host_.settings;
    std::string printer;
    if (choice == devices::tisk_do_souboru) {
        printer = settings.print_to_file_target;
    } else if (choice == devices::usb_kabel) {
        settings.detected_printer = devices::detect_usb_printer(settings.detected_printer, usb_folder_);
        printer = settings.detected_printer;
    } else if (choice == devices::com_port) {
        host_.operations.find_serial_printer();
        printer = settings.detected_printer;
    } else {
        printer = choice;
    }
    // A line break in the name would write a setting line of its own into konfigurace.ini.
    if (!config::fits_setting_line(printer)) {
        host_.dialogs.message("Message", "Název tiskárny obsahuje konec řádku nebo jiný řídicí znak, proto tiskárna "
                                         "nebyla změněna. Vyberte jinou tiskárnu.");
        return;
    }
    settings.tiskarna = printer;
    if (!config::rewrite_printer_line(folder_ / "konfigurace.ini", printer)) konfigurace_not_written();
}

void Dispatcher::toggle(const std::string& key, bool on)
{
    auto& settings = host_.settings;
    (key == "nasirku" ? settings.nasirku : key == "tiskpdf" ? settings.tiskpdf : settings.okrtisk) = on;
    if (!config::rewrite_toggle_line(folder_ / "konfigurace.ini", key, on)) konfigurace_not_written();
}

void Dispatcher::konec()
{
    // A receipt being keyed would be lost, and queued sales wait for the next start.
    const bool keyed = receipt_keyed_ && receipt_keyed_();
    if (!konec_confirmed(host_.dialogs, keyed, unsent_receipts(folder_, host_.journal.get()))) return;
    close_window_();
}

void Dispatcher::konfigurace_not_written()
{
    // The setting holds for this run; the trader must know it will not survive a restart.
    host_.dialogs.message("Message", "Nastavení se nepodařilo uložit do souboru konfigurace.ini.");
}

void Dispatcher::display(const std::string& name, const std::string& argument)
{
    auto& ops = host_.operations;
    if (name == "totempol") {
        auto bar = argument.rfind('|');
        std::string item = bar == std::string::npos ? std::string() : argument.substr(0, bar);
        std::string amount = bar == std::string::npos ? argument : argument.substr(bar + 1);
        ops.display_line(decode_argument(item), 0);
        ops.display_line(decode_argument(amount) + " Kč", 1);
    } else if (name == "totemcel") {
        auto dot = argument.rfind('.');
        std::string crowns = dot == std::string::npos ? std::string() : argument.substr(0, dot);
        ops.display_line("Celkem " + decode_argument(crowns) + " Kč", 0);
        ops.display_line(blank_display_line, 1);
    } else if (name == "totemvra") {
        ops.display_line("Vratit " + decode_argument(argument) + " Kč", 1);
    } else {
        ops.display_line(blank_display_line, 0);
        ops.display_line(blank_display_line, 1);
    }
}

void Dispatcher::zoom(const std::string& argument)
{
    auto n = leading_whole_number(argument);
    if (!n) return;
    double dpi = host_.settings.screen_dpi;
    long percent = dpi == 96 ? *n : static_cast<long>(dpi) * *n / 96;
    // Before the resolution is known the zoom would hide the page.
    if (percent <= 0) return;
    page_.set_zoom(static_cast<int>(percent));
}

bool take_rezim90_title(PageBridge& page, config::Settings& settings)
{
    if (!apply_rezim90(page.title(), settings)) return false;
    page.run_script(clear_title);
    return true;
}

void Dispatcher::on_title()
{
    std::string title = page_.title();
    if (apply_rezim90(title, host_.settings)) {
        page_.run_script(clear_title);
    } else if (title.starts_with("ctecka-")) {
        auto pieces = title_pieces(title);
        std::array<std::string, 6> fields;
        for (size_t i = 0; i < fields.size() && i < pieces.size(); ++i) fields[i] = pieces[i];
        // Only the learning loop stores: never the fields of a known item read meanwhile.
        if (host_.learning.take(host_.poslednikod)) host_.operations.store_goods_record(fields);
        page_.run_script(clear_title);
    }
}

void Dispatcher::on_loaded(const std::string& address)
{
    if (loaded_) loaded_(address);
    // Only the cash register page's load is announced, not that of any page before it.
    if (address != config::embedded_page_address) return;
    // Lets a technician (and the headless demo) see from a terminal that the program is up.
    std::printf("kalmora: stránka načtena (%s)\n", address.c_str());
    std::fflush(stdout);
}

}  // namespace nobrel::app
