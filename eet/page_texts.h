#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace nobrel::eet {

/// Cuts a text into consecutive pieces of that many characters (UTF-8 characters, never bytes
/// of one), the last one shorter; an empty text gives no piece. A length below 1 leaves the text
/// in one piece, so a missing line width never loops or drops text.
std::vector<std::string> cut_into_pieces(std::string_view text, int length);

/// One page function call: the name, "(", the argument as a JavaScript string literal, ");".
/// Line breaks in the argument reach the page as the escape \r\n, and whatever the text holds
/// (taken from the gateway's answer, say) stays text inside the literal.
std::string page_call(std::string_view function, std::string_view argument);

/// The exchange's time as the receipt's "Datum:" line shows it: "%d.%m.%Y %H:%M:%S", local time.
std::string receipt_date_text(std::chrono::system_clock::time_point at);

/// vymenitdatum with the date text.
std::string vymenitdatum_call(const std::string& date_text);

/// pridejfik with a FIK: a line break, "fik: " and the FIK in pieces of sirkaradku − 7.
std::string pridejfik_fik_call(const std::string& fik, int sirkaradku);

/// pridejfik with the gateway's error text: a line break, "info: " and the text in pieces of
/// sirkaradku − 6.
std::string pridejfik_info_call(const std::string& error_text, int sirkaradku);

/// pridejbkp: "bkp: " and the BKP in pieces of sirkaradku − 7, each followed by a line break.
std::string pridejbkp_call(const std::string& bkp, int sirkaradku);

/// pridejpkp: the PKP without line breaks in pieces of sirkaradku (its lines carry no prefix),
/// each followed by a line break.
std::string pridejpkp_call(const std::string& pkp, int sirkaradku);

}  // namespace nobrel::eet
