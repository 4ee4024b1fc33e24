/*
 * Runs page statements in a JavaScript engine and reads back which recorded functions they called.
 * The constructor evaluates the recorder script and then the caller's prelude in one global
 * context that lives as long as the oracle, so globals set by one statement are still there for
 * the next one and for value_of. A run empties the script's call list, evaluates the statement and
 * copies the list into C++ strings. Text is converted to UTF-16 on the way in and to UTF-8 on the
 * way out.
 */
#include "fuzz/script_oracle.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace nobrel::fuzz {
namespace {

// JavaScriptCore speaks UTF-16; the statements are UTF-8. Inputs are checked to be valid
// UTF-8 before they get here.
std::u16string to_utf16(std::string_view s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t n;
        // The lead byte gives the sequence length and the top bits. For "ř" (C5 99), C5 gives 5
        // and n = 2, then 99 adds its low six bits: 5 << 6 | 0x19 = 0x159.
        if (c < 0x80) cp = c, n = 1;
        else if ((c >> 5) == 6) cp = c & 0x1f, n = 2;
        else if ((c >> 4) == 14) cp = c & 0x0f, n = 3;
        else cp = c & 0x07, n = 4;
        // The second bound keeps a sequence cut off at the end of the text from reading past it.
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        i += n;
        // Beyond 16 bits a character needs a surrogate pair: U+1F600 leaves 0xF600, which gives
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string to_utf8(const JSChar* chars, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        char32_t cp = chars[i];
        // The ++i consumes the second half of a pair. A half without its partner is not joined and
        // takes the three-byte branch below.
        if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < length && chars[i + 1] >= 0xdc00 && chars[i + 1] < 0xe000)
            cp = 0x10000 + ((cp - 0xd800) << 10) + (chars[++i] - 0xdc00);
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) out += {static_cast<char>(0xc0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3f))};
        else if (cp < 0x10000)
            out += {static_cast<char>(0xe0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
                    static_cast<char>(0x80 | (cp & 0x3f))};
        else
            out += {static_cast<char>(0xf0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
                    static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), static_cast<char>(0x80 | (cp & 0x3f))};
    }
    return out;
}

// The engine's Create and Copy functions hand over a reference that the caller must release; this
// type does so on every path.
struct StringDeleter {
    void operator()(OpaqueJSString* s) const { JSStringRelease(s); }
};
using JsString = std::unique_ptr<OpaqueJSString, StringDeleter>;

JsString js_string(std::string_view text)
{
    std::u16string u = to_utf16(text);
    // The engine copies the characters, so u may die on return. The explicit length keeps a zero
    // character from ending the text.
    return JsString(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(u.data()), u.size()));
}

std::string text_of(JSContextRef context, JSValueRef value)
{
    // Conversion can throw, for example on a symbol; the result is then null and the text empty.
    JsString s(JSValueToStringCopy(context, value, nullptr));
    if (!s) return {};
    return to_utf8(JSStringGetCharactersPtr(s.get()), JSStringGetLength(s.get()));
}

// Needs only a length and indexes, so both an arguments object and an array will do. Objects are
// noted by kind, without running a toString of theirs: __record("val", [3, null]) records val, 3
// and <object>.
constexpr std::string_view recorder = R"(
var __calls = [];
function __record(name, args) {
  var call = [name];
  for (var i = 0; i < args.length; i++) {
    var kind = typeof args[i];
    call.push(kind === "string" || kind === "number" || kind === "boolean" ? String(args[i]) : "<" + kind + ">");
  }
  __calls.push(call);
}
)";

}  // namespace

struct ScriptOracle::Engine {
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    ~Engine() { JSGlobalContextRelease(context); }

    JSValueRef evaluate(std::string_view script, JSValueRef* exception)
    {
        // The temporary string lives until the evaluation has returned. When the script throws,
        // the result is null and the exception goes to the pointer, if one is given.
        return JSEvaluateScript(context, js_string(script).get(), nullptr, nullptr, 1, exception);
    }
};

ScriptOracle::ScriptOracle(std::string_view prelude) : engine_(new Engine)
{
    JSValueRef exception = nullptr;
    // The recorder goes first because the prelude may already call __record while it runs.
    engine_->evaluate(std::string(recorder) + std::string(prelude), &exception);
    require(!exception, "the oracle's prelude does not run", text_of(engine_->context, exception));
}

ScriptOracle::~ScriptOracle() { delete engine_; }

ScriptOracle::Result ScriptOracle::run(std::string_view statement)
{
    Result result;
    JSValueRef exception = nullptr;
    // Replaces only the call list; every other global keeps its value from earlier runs.
    engine_->evaluate("__calls = [];", &exception);
    engine_->evaluate(statement, &exception);
    JSContextRef c = engine_->context;
    if (exception) {
        result.error = text_of(c, exception);
    } else {
        result.ok = true;
    }
    // Read after a failure too, so calls made before the exception are in the result.
    JSValueRef calls = engine_->evaluate("__calls", nullptr);
    JSObjectRef list = JSValueToObject(c, calls, nullptr);
    JsString length_name(JSStringCreateWithUTF8CString("length"));
    auto length_of = [&](JSObjectRef o) {
        return static_cast<unsigned>(JSValueToNumber(c, JSObjectGetProperty(c, o, length_name.get(), nullptr), nullptr));
    };
    for (unsigned i = 0, n = length_of(list); i < n; ++i) {
        JSObjectRef call = JSValueToObject(c, JSObjectGetPropertyAtIndex(c, list, i, nullptr), nullptr);
        std::vector<std::string> parts;
        for (unsigned k = 0, m = length_of(call); k < m; ++k) parts.push_back(text_of(c, JSObjectGetPropertyAtIndex(c, call, k, nullptr)));
        result.calls.push_back(std::move(parts));
    }
    return result;
}

std::string ScriptOracle::value_of(std::string_view expression)
{
    // An exception comes back as marked text, so a comparison with an expected value such as
    // "true" fails instead of passing unnoticed.
    JSValueRef exception = nullptr;
    JSValueRef value = engine_->evaluate(expression, &exception);
    return exception ? "exception: " + text_of(engine_->context, exception) : text_of(engine_->context, value);
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives a and b
    // with no empty line after the last LF, while "a\n\nb" keeps the empty line in the middle.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void require(bool property, std::string_view message, std::string_view input)
{
    if (property) return;
    // The views need not end in a zero byte, hence the explicit lengths.
    std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(input.size()), input.data());
    // Ends the process at once, so no exception handler can swallow the failure and the fuzzer
    // reports the input.
    std::abort();
}

}  // namespace nobrel::fuzz
