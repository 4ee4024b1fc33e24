/*
 * Decides which rules a key selects and stores a line's value in the settings field of a given
 * rule. Names are found by the rule's number, so the name table and the enumeration must keep the
 * same order. Matching and storing are separate steps: storing does not look at the key, so the
 * caller has to match first. The rule also fixes how the value is read: as text, as a number, as a
 * switch, or not at all.
 */
#include "key_rules.h"

#include <algorithm>
#include <iterator>

namespace nobrel::config {
namespace {

// The entry at index n belongs to the rule numbered n + 1. A new name must go to the same place
// here as in Rule, or every rule after it would answer to its neighbour's name.
constexpr std::string_view names[] = {
    "tlacitko", "dalsitlacitko", "sirkaradku", "tiskarna", "dic_popl", "jinapolozka", "platce_dph",
    "certifikat_soubor", "certifikat_heslo", "brana_eet", "id_provoz", "id_pokl", "prefix_uctenky",
    "zvetsit", "testovaci_odeslani", "okno_sirka", "tiskvelikost", "vedlesebe", "okno_vyska",
    "kodovani", "nasirku", "tiskpdf", "okrtisk", "velikostpisma", "tiskarny_skryt",
    "sleva_procenta1", "pouzite_par_90", "hornimenu", "prikaz_tisk", "kolikvratit", "",
    "jednoduchy_rezim", "usbtisk", "csv_auto", "displejport", "ctecka_com", "ctecka_usb",
    "slevy_ven", "ctecka_vlozit", "sklady_beta", "brana_ca", "sazby_dph",
    "limit_odeslani",
};
// Catches a name or rule added on one side only; two swapped entries would still compile.
static_assert(std::size(names) == static_cast<size_t>(last_rule));

// The first n characters of UTF-8 text (a character being one code point).
std::string_view first_characters(std::string_view text, size_t n)
{
    size_t i = 0;
    for (size_t seen = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls on the lead byte of the
        // next character and never inside one. With n = 1, "čaj" is cut at byte 2 and gives "č".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == n) break;
    }
    return text.substr(0, i);
}

}  // namespace

std::string_view rule_name(Rule rule) { return names[static_cast<size_t>(rule) - 1]; }

bool rule_matches(Rule rule, std::string_view key)
{
    // This rule has no name to begin with, so it must be decided before the prefix test. Its three
    // fragments may stand in any order within the 20 characters.
    if (rule == Rule::zaokr_dph_cel) {
        std::string_view start = first_characters(key, 20);
        return start.find("zaok") != start.npos && start.find("dph") != start.npos && start.find("cel") != start.npos;
    }
    return key.starts_with(rule_name(rule));
}

// For example, "tiskpdf_zaok_dph_cel" is exactly 20 characters long and gives tiskpdf followed by
// zaokr_dph_cel.
std::vector<Rule> matching_rules(std::string_view key)
{
    std::vector<Rule> rules;
    for (int r = static_cast<int>(first_rule); r <= static_cast<int>(last_rule); ++r) {
        if (rule_matches(static_cast<Rule>(r), key)) rules.push_back(static_cast<Rule>(r));
    }
    return rules;
}

bool switch_on(std::string_view value) { return value == "1"; }

// Called once per line and rule, so for text and number settings a later line replaces an earlier
// one. The switches are only ever set to true here: a second line with "0" does not undo an
// earlier "1".
void apply_setting(Settings& settings, Rule rule, const ConfigLine& line)
{
    const std::string& v = line.value;
    switch (rule) {
    case Rule::sirkaradku: settings.sirkaradku = number_value(v); break;
    case Rule::tiskarna: settings.tiskarna = v; break;
    case Rule::dic_popl: settings.dic_popl = v; break;
    case Rule::jinapolozka:
        // The value is delimited by double quotes, so the file writes the attributes' quotes as apostrophes.
        settings.jinapolozka = v;
        std::replace(settings.jinapolozka.begin(), settings.jinapolozka.end(), '\'', '"');
        break;
    case Rule::platce_dph: settings.platce_dph = v; break;
    case Rule::certifikat_soubor: settings.certifikat_soubor = v; break;
    case Rule::certifikat_heslo: settings.certifikat_heslo = v; break;
    case Rule::brana_eet: settings.brana_eet = v; break;
    case Rule::id_provoz: settings.id_provoz = v; break;
    case Rule::id_pokl: settings.id_pokl = v; break;
    case Rule::prefix_uctenky: settings.prefix_uctenky = v; break;
    case Rule::testovaci_odeslani: if (switch_on(v)) settings.testovaci_odeslani = true; break;
    case Rule::okno_sirka: settings.okno_sirka = number_value(v); break;
    case Rule::tiskvelikost: settings.tiskvelikost = number_value(v); break;
    // The presence of the line is the switch and its value is not read; nasirku, tiskpdf, okrtisk
    // and ctecka_vlozit work the same way.
    case Rule::vedlesebe: settings.vedlesebe = true; break;
    case Rule::okno_vyska: settings.okno_vyska = number_value(v); break;
    case Rule::kodovani: settings.kodovani = number_value(v); break;
    case Rule::nasirku: settings.nasirku = true; break;
    case Rule::tiskpdf: settings.tiskpdf = true; break;
    case Rule::okrtisk: settings.okrtisk = true; break;
    case Rule::velikostpisma: settings.velikostpisma = v; break;
    case Rule::pouzite_par_90: if (switch_on(v)) settings.pouzite_par_90 = true; break;
    case Rule::prikaz_tisk: settings.prikaz_tisk = v; break;
    case Rule::jednoduchy_rezim: if (switch_on(v)) settings.jednoduchy_rezim = true; break;
    case Rule::usbtisk: settings.usbtisk = v; break;
    case Rule::displejport: settings.displejport = "COM" + v; break;
    case Rule::ctecka_vlozit: settings.ctecka_vlozit = true; break;
    case Rule::brana_ca: settings.brana_ca = v; break;
    // A value that cannot be used leaves the rates that apply without the setting.
    case Rule::sazby_dph: settings.sazby_dph = parse_vat_rates(v).rates.value_or(VatRates{}); break;
    // "5" gives 5000 ms; "abc" reads as 0 and leaves the field as it was.
    case Rule::limit_odeslani:
        // Whole seconds; anything else keeps the default rather than a sale that never waits.
        if (const int seconds = number_value(v); seconds > 0) settings.limit_odeslani = std::chrono::seconds(seconds);
        break;
    default: break;  // rules that only talk to the page or start a service
    }
}

}  // namespace nobrel::config
