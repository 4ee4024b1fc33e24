/*
 * Brings the cash register page and the host settings in line with the configuration files when a
 * page reports that it has loaded. Statements for the page collect in a batch that is flushed at
 * the end of the run, and also before the window is resized or a service is started, so the page
 * has received everything produced up to then. Each configuration line goes through one fixed
 * sequence of steps, in which a setting is stored before its statement is built. Flags kept
 * between runs make sure the window is sized and each service started only once.
 */
#include "startup.h"

#include "config/receipt_texts.h"
#include "core/js_string.h"
#include "core/text_file.h"
#include "devices/printers.h"

#include <fstream>

namespace nobrel::config {
namespace {

// The entries are placed inside double-quoted script literals, where a single backslash would
// start an escape: `\\srv\hp` becomes `\\\\srv\\hp`, which the page reads as the original.
std::string double_backslashes(const std::string& text)
{
    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '\\') doubled += '\\';
    }
    return doubled;
}

// A Windows USB printer interface path ends in "}"; here usblp devices stand for them too.
bool is_usb_printer_path(const std::string& printer)
{
    return printer.ends_with("}") || printer.starts_with("/dev/usb/lp");
}

// For the last rule this gives a value without an enumerator, which the enumeration's int type can
// hold; it serves only as the end mark of the loop over rules.
Rule next(Rule rule) { return static_cast<Rule>(static_cast<int>(rule) + 1); }

}  // namespace

StartupRun::StartupRun(Settings& settings, PageBridge& page, const std::vector<std::string>& printer_choices,
                       StartupServices& services, std::filesystem::path working_folder)
    : settings_(settings), page_(page), printer_choices_(printer_choices), services_(services),
      folder_(std::move(working_folder))
{
}

void StartupRun::send(const std::string& statement) { batch_.push_back(statement); }

void StartupRun::flush()
{
    if (batch_.empty()) return;
    page_.run_scripts(batch_);
    batch_.clear();
}

void StartupRun::on_page_loaded(const std::string& address)
{
    // If a blank page loads first, it gets a full run and the flag stays false; the register page
    // then gets a second run, and later notifications are ignored.
    if (configured_) return;
    // The statements reach the page together, in order, before anything the host does.
    configure(address);
    flush();
}

void StartupRun::configure(const std::string& address)
{
    // A notification for another page (a blank one) gets a run too, but only the address of
    // the load tells whether it was the cash register page's: the view may show it already.
    if (address == embedded_page_address) configured_ = true;

    send("$('#tiskarny').empty().append('<option selected=\"true\" disabled=\"disabled\">"
         "Vyberte tisk&aacute;rnu</option>');");
    // The statement above has just emptied the page's list, so each run has to fill it again; a
    // flag left over from an earlier run would leave only the prompt.
    printer_list_done_ = false;
    send_receipt_number();
    send_header_and_footer();

    auto lines = read_config_lines(folder_ / "konfigurace.ini");
    // The receipt number, header and footer are already in the batch and still reach the page; the
    // printer list and everything else that depends on a line is skipped.
    if (!lines) return;
    for (const auto& line : *lines) pass(line);
    // The empty line selects no rule but still runs the steps that do not depend on a key. For a
    // file holding only its title, this is the pass that sends the printer list.
    pass(ConfigLine{});
}

void StartupRun::send_receipt_number()
{
    auto file = folder_ / "sjetina.txt";
    TextFile sjetina = read_text_file(file);
    if (sjetina.state == TextFileState::missing) {
        std::ofstream create(file, std::ios::app);  // empty, and never truncates a file made meanwhile
        return;
    }
    // Without a number nothing is sent, and the page's field keeps what it holds.
    if (sjetina.lines.empty() || sjetina.lines.front().text.empty()) return;
    send("$(\"#cislouctenky\").val(\"" + sjetina.lines.front().text + "\")");
}

void StartupRun::send_header_and_footer()
{
    HeaderText header = build_header_text(folder_ / "hlavicka.txt");
    if (!header.has_vat_number) send("hlavickadic = 1");
    // Any text may stand in the files: a line ending in a backslash must not end the literal.
    send("hlavicka = " + js_string_literal(header.text) + ";");
    send("hlavickadelka = \"" + std::to_string(header.line_count) + "\";");
    send("paticka = " + js_string_literal(build_footer_text(folder_ / "paticka.txt")) + ";");
}

// The order of the steps is part of the behaviour: the rules are acted on in ranges, with the
// window, the printer list and the barcode readers handled between them at fixed points.
void StartupRun::pass(const ConfigLine& line)
{
    const std::string& k = line.key;
    const std::string& v = line.value;
    auto matches = [&](Rule rule) { return rule_matches(rule, k); };

    // A button is set up only when the third extra field has text. `tlacitko1 = "Káva";25;21;1`
    // gives a click handler calling pridejpolozku2(this.value,25,21,1,1).
    if (!line.extra3.empty()) {
        const std::string item = "," + line.extra1 + "," + line.extra2 + "," + line.extra3 + ",1);});";
        if (matches(Rule::tlacitko)) {
            // The old click handler is removed before the new one is added; otherwise a repeated
            // run or a second line for the same button would add the item twice per click.
            send("$('#" + k + "').attr('value', '" + v + "'); $('#" + k + "').off('click'); $('#" + k +
                 "').click(function(){pridejpolozku2(this.value" + item);
        }
        if (matches(Rule::dalsitlacitko)) {
            // The entry's text, not its markup, in which "&" stands as "&amp;".
            send("$('#dalsitlacitko').css('display', 'inline'); $('#" + k + "l').css('display', 'inline'); $('#" + k +
                 "').text('" + v + "'); $('#" + k + "').off('click'); $('#" + k +
                 "').click(function(){pridejpolozku2($(this).text()" + item);
        }
    }

    act_on_rules(Rule::sirkaradku, Rule::okrtisk, line);

    // Width and height come from separate lines, so this fires in the pass of whichever comes
    // second. It has to follow the range above, which stores both.
    if (settings_.okno_sirka > 0 && settings_.okno_vyska > 0 && !window_sized_) {
        flush();
        services_.resize_window(settings_.okno_sirka, settings_.okno_vyska);
        window_sized_ = true;
    }

    act_on_rules(Rule::velikostpisma, Rule::tiskarny_skryt, line);

    send("window.name = \"data=jedna|dva\";");
    send("if(window.name.substring(0,4) != \"data\") alert(\"Nelze ulozit data.\");");

    act_on_rules(Rule::sleva_procenta1, Rule::displejport, line);

    // Reached already in the pass of the first line, so the printer known by then decides which
    // entry is preselected. A tiskarny_skryt switched on in that line has set the flag above and
    // suppresses the list.
    if (!printer_list_done_) send_printer_list();

    // Both reader rules lie between the ranges before and after this step, so act never sees them.
    // The goods table is ensured before a reader starts, and once one runs, further lines change
    // neither it nor its setting.
    if (!serial_reader_started_ && matches(Rule::ctecka_com)) {
        flush();
        services_.ensure_goods_table();
        settings_.ctecka_com = number_value(v);
        services_.start_serial_reader(settings_.ctecka_com);
        serial_reader_started_ = true;
    }
    if (!usb_reader_started_ && matches(Rule::ctecka_usb)) {
        flush();
        services_.ensure_goods_table();
        settings_.ctecka_usb = v;
        services_.start_usb_reader(v);
        usb_reader_started_ = true;
    }

    act_on_rules(Rule::slevy_ven, last_rule, line);

    settings_.screen_dpi = services_.screen_dpi();
    // Must follow the velikostpisma rule in the same pass: a line with "1.2" sends 1.2em above and
    // then fails this test, so its size stands. While the setting is "0", the 14px statement is
    // repeated with each line.
    if (settings_.velikostpisma == "0" && (settings_.screen_dpi == 120 || settings_.screen_dpi == 96))
        send("$('#ucet').css('font-size', '14px');");
}

void StartupRun::act_on_rules(Rule first, Rule last, const ConfigLine& line)
{
    // The end mark lies one past last, so last itself is included.
    for (Rule rule = first; rule != next(last); rule = next(rule)) {
        if (rule_matches(rule, line.key)) act(rule, line);
    }
}

void StartupRun::act(Rule rule, const ConfigLine& line)
{
    // Stored first because the sazby_dph case below reads the parsed rates back from the settings.
    apply_setting(settings_, rule, line);
    const std::string& v = line.value;
    const bool on = switch_on(v);
    switch (rule) {
    case Rule::sirkaradku: send("odsazeni = " + v + ";"); break;
    case Rule::dic_popl: send("dic_popl = '" + v + "';"); break;
    case Rule::platce_dph: send("platce_dph = " + v + ";"); break;
    case Rule::id_provoz: send("oznaceni_provozovny = '" + v + "';"); break;
    case Rule::id_pokl: send("oznaceni_pokladny = '" + v + "';"); break;
    case Rule::zvetsit:
        // The page scales its buttons relative to their size, so the zoom must reach it once:
        // with the run for the cash register page, never with one for a page before it.
        if (configured_ && !zoom_sent_) {
            zoom_sent_ = true;
            send("zvetsit(" + v + ");");
        }
        break;
    case Rule::nasirku: send("$('#nasirku').attr('checked', true);"); break;
    case Rule::tiskpdf: send("$('#tiskpdf').attr('checked', true);"); break;
    case Rule::okrtisk: send("$('#okrtisk').attr('checked', true);"); break;
    case Rule::velikostpisma: send("$('#ucet').css('font-size', '" + v + "em');"); break;
    case Rule::tiskarny_skryt:
        if (on) {
            send("$('#tiskarny').hide();");
            send("$('#tiskarny2').hide();");
            // Keeps the list from being sent if that has not happened yet in this run; after that,
            // only the hiding has an effect.
            printer_list_done_ = true;
        }
        break;
    case Rule::sleva_procenta1: send("$('#sleva').show();"); break;
    case Rule::pouzite_par_90: if (on) send("pouzite_par_90 = 1;"); break;
    case Rule::hornimenu: if (on) send("hornimenu();"); break;
    case Rule::kolikvratit: if (on) send("kolikvratitint = 1;"); break;
    case Rule::zaokr_dph_cel: if (on) send("zaokr_dph_cel = 1;"); break;
    case Rule::csv_auto:
        // The flag is tested along with the switch because a second run or a repeated line would
        // otherwise start another watch.
        if (on && !folder_watch_started_) {
            flush();
            services_.start_folder_watch();
            folder_watch_started_ = true;
        }
        break;
    case Rule::displejport: send("displejport = 1;"); break;
    case Rule::slevy_ven: send("$('#radekslevy').css('display', 'block');"); break;
    case Rule::sklady_beta: send("$('#menu_sklady').css('display', 'inline');"); break;
    // The page gets the rates the host really uses, not the raw value, so an unusable value shows
    // the defaults on both sides. Rates of 21, 12 and 0 are sent as nastavsazby([21, 12, 0]);.
    case Rule::sazby_dph: {
        std::string list;
        for (int rate : settings_.sazby_dph.by_role()) list += (list.empty() ? "" : ", ") + std::to_string(rate);
        send("nastavsazby([" + list + "]);");
        break;
    }
    default: break;  // rules that only set a host setting
    }
}

void StartupRun::send_printer_list()
{
    std::string& tiskarna = settings_.tiskarna;
    // A concrete target is moved to its own setting and replaced by the choice text that stands
    // for it, so the comparison below can find it in the list. "COM3" goes to detected_printer and
    // tiskarna becomes devices::com_port.
    if (tiskarna.ends_with(".txt")) {
        settings_.print_to_file_target = tiskarna;
        tiskarna = devices::tisk_do_souboru;
    } else if (is_usb_printer_path(tiskarna)) {
        settings_.detected_printer = tiskarna;
        tiskarna = devices::usb_kabel;
    } else if (tiskarna.starts_with("COM")) {
        settings_.detected_printer = tiskarna;
        tiskarna = devices::com_port;
    }
    const std::string choice = tiskarna;
    for (const auto& choice_entry : printer_choices_) {
        std::string entry = double_backslashes(choice_entry);
        send((entry == choice ? "pridejtiskarnu2(\"" : "pridejtiskarnu(\"") + entry + "\");");
    }
    // Without a configured printer the host falls back to the first choice. This comes after the
    // loop, so the page is not told of it as a selection.
    if (tiskarna.empty() && !printer_choices_.empty()) tiskarna = printer_choices_.front();
    printer_list_done_ = true;
}

}  // namespace nobrel::config
