#pragma once
#include "config/config_line.h"
#include "config/settings.h"

#include <string_view>
#include <vector>

namespace nobrel::config {

/// The rules of konfigurace.ini, numbered and ordered as they are tested against a key.
enum class Rule {
    tlacitko = 1,
    dalsitlacitko,
    sirkaradku,
    tiskarna,
    dic_popl,
    jinapolozka,
    platce_dph,
    certifikat_soubor,
    certifikat_heslo,
    brana_eet,
    id_provoz,
    id_pokl,
    prefix_uctenky,
    zvetsit,
    testovaci_odeslani,
    okno_sirka,
    tiskvelikost,
    vedlesebe,
    okno_vyska,
    kodovani,
    nasirku,
    tiskpdf,
    okrtisk,
    velikostpisma,
    tiskarny_skryt,
    sleva_procenta1,
    pouzite_par_90,
    hornimenu,
    prikaz_tisk,
    kolikvratit,
    zaokr_dph_cel,  ///< the rounding rule: "zaok", "dph" and "cel" within the key's first 20 characters
    jednoduchy_rezim,
    usbtisk,
    csv_auto,
    displejport,
    ctecka_com,
    ctecka_usb,
    slevy_ven,
    ctecka_vlozit,
    sklady_beta,
    brana_ca,  ///< our addition: PEM file of the authorities trusted for the gateway
    sazby_dph,  ///< our addition: the VAT rates offered, such as "21;12;0"
    limit_odeslani,  ///< our addition: seconds a sale waits for the gateway before it is queued
};

/// The first and the last rule, for walking the table in order.
inline constexpr Rule first_rule = Rule::tlacitko;
inline constexpr Rule last_rule = Rule::limit_odeslani;

/// The name a key must begin with for the rule (the rounding rule has none and gives "").
std::string_view rule_name(Rule rule);

/// True when the key selects the rule: it begins with the rule's name, case-sensitive.
bool rule_matches(Rule rule, std::string_view key);

/// Every rule the key matches, in table order; one key can match several.
std::vector<Rule> matching_rules(std::string_view key);

/// The switch form: the rule acts only on the value "1" exactly.
bool switch_on(std::string_view value);

/// Stores the line in the host setting of the rule, by the rule's value form; rules without a
/// host setting change nothing. The reader rules ctecka_com and ctecka_usb are not stored here:
/// the start-up run sets them together with starting their reader, once per process.
void apply_setting(Settings& settings, Rule rule, const ConfigLine& line);

}  // namespace nobrel::config
