#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <regex.h>

namespace nobrel::receipts {

/// A POSIX extended regular expression, case-sensitive, in which "." also matches line breaks.
/// Texts are UTF-8 and "." matches one whole character, so the Czech letters of receipt words
/// count as one character each, as on the original single-byte code page.
class PosixRegex {
public:
    /// Compiles the expression; throws std::invalid_argument when it is not valid.
    explicit PosixRegex(const std::string& expression);
    ~PosixRegex();
    PosixRegex(const PosixRegex&) = delete;
    PosixRegex& operator=(const PosixRegex&) = delete;

    /// The leftmost-longest match: the whole match first, then every group (empty when a group
    /// took part in no match); nullopt without a match.
    std::optional<std::vector<std::string>> search(std::string_view text) const;

private:
    regex_t compiled_;
    std::size_t groups_ = 0;
};

}  // namespace nobrel::receipts
