#include "receipts/posix_regex.h"

#include <locale.h>

#include <stdexcept>

namespace nobrel::receipts {
namespace {

// The C library reads multi-byte text by the thread's locale; a UTF-8 locale with C rules
// (ranges in code point order, no local collation) keeps [A-Z] and [0-9] what they say.
locale_t utf8_locale()
{
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) throw std::runtime_error("the C.UTF-8 locale is not available");
        return l;
    }();
    return locale;
}

/// Puts the UTF-8 locale in force on this thread for its lifetime.
class Utf8Scope {
public:
    Utf8Scope() : previous_(uselocale(utf8_locale())) {}
    ~Utf8Scope() { uselocale(previous_); }
    Utf8Scope(const Utf8Scope&) = delete;
    Utf8Scope& operator=(const Utf8Scope&) = delete;

private:
    locale_t previous_;
};

}  // namespace

PosixRegex::PosixRegex(const std::string& expression)
{
    Utf8Scope scope;
    // Without REG_NEWLINE "." and negated brackets match line breaks too.
    if (regcomp(&compiled_, expression.c_str(), REG_EXTENDED) != 0)
        throw std::invalid_argument("invalid regular expression: " + expression);
    groups_ = compiled_.re_nsub;
}

PosixRegex::~PosixRegex() { regfree(&compiled_); }

std::optional<std::vector<std::string>> PosixRegex::search(std::string_view text) const
{
    Utf8Scope scope;
    std::vector<regmatch_t> spans(groups_ + 1);
    // REG_STARTEND lets the text hold any byte and need no terminating zero.
    spans[0].rm_so = 0;
    spans[0].rm_eo = static_cast<regoff_t>(text.size());
    // A terminated copy: sanitizer builds check the text up to its zero byte whatever the flag says.
    const std::string bytes(text);
    if (regexec(&compiled_, bytes.c_str(), spans.size(), spans.data(), REG_STARTEND) != 0) return std::nullopt;
    std::vector<std::string> found;
    found.reserve(spans.size());
    for (const auto& span : spans) {
        if (span.rm_so < 0) {
            found.emplace_back();
        } else {
            found.emplace_back(text.substr(static_cast<std::size_t>(span.rm_so),
                                           static_cast<std::size_t>(span.rm_eo - span.rm_so)));
        }
    }
    return found;
}

}  // namespace nobrel::receipts
