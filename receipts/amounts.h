#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nobrel::receipts {

/// Reads a whole text as a decimal number with a full stop, whatever the process locale;
/// nullopt when the text is empty, not wholly a number, or not finite.
std::optional<double> read_number(std::string_view text);

/// Reads the number at the start of a text as the C library does: leading white space is
/// skipped and the number ends at the first character that cannot continue it (a comma too);
/// 0 when the text does not begin with a finite number.
double read_number_prefix(std::string_view text);

/// The amount in whole hundredths of a crown, halves away from zero; nullopt when it is not
/// finite or too large to count. Amounts are compared and added in hundredths, so that 0.1 + 0.2
/// is 0.30 exactly.
std::optional<long long> to_hundredths(double amount);

/// Hundredths written as "%.2lf" writes the amount: two decimals, a full stop, no thousands
/// separator, a minus sign when negative.
std::string format_hundredths(long long hundredths);

}  // namespace nobrel::receipts
