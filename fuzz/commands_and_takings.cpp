// Page commands, title messages and the takings' day text: whatever the page sends, the host
// throws nothing, tells the trader only valid text, and every statement it runs in the page
// calls only what the host means to call (the page's texts stay inside string literals).
#include "app/dispatcher.h"
#include "app/tests/recorders.h"
#include "core/percent.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "fuzz/script_oracle.h"
#include "receipts/daily_takings.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>

using namespace nobrel;
namespace fs = std::filesystem;

namespace {

// Any name resolves to a recording stand-in, so statements run without the page; what they
// call is recorded and compared with the functions the host uses.
constexpr std::string_view any_page = R"js(
function __any(name) {
  return new Proxy(function () {}, {
    get: function (target, property) {
      if (typeof property !== "string") return undefined;
      return __any(property);
    },
    apply: function (target, self, args) { __record(name, args); return __any(name + "()"); },
    set: function () { return true; },
    has: function (target, property) { return typeof property === "string" && property.indexOf("__") !== 0; }
  });
}
var __page = __any("");
)js";

const std::set<std::string> host_calls = {
    "$", "val", "prop", "text", "html", "empty", "show", "hide", "css", "append", "attr", "click", "prepend",
    "secti", "pridejfik", "pridejbkp", "pridejpkp", "vymenitdatum", "ctecka", "novauctenka", "pridej",
    "zobrazvratit", "focus", "remove", "off", "on", "children", "eq", "find", "first", "last", "parent",
};

struct FixedDay final : receipts::DayTotals {
    std::optional<std::vector<std::string>> totals_like(const std::string& pattern) override
    {
        fuzz::require(pattern.size() != 11 || pattern.back() == '%', "a day pattern without its wildcard", pattern);
        return std::vector<std::string>{"100.50", "-20", "x"};
    }
};

const fs::path& folder()
{
    static const fs::path path = [] {
        char pattern[] = "/tmp/fuzz-commands-XXXXXX";
        fs::path made = ::mkdtemp(pattern);
        fs::create_directories(made / "usb");
        std::atexit([] { fs::remove_all(folder()); });
        return made;
    }();
    return path;
}

void check_statements(fuzz::ScriptOracle& oracle, const std::vector<std::string>& scripts, std::string_view input)
{
    for (const auto& script : scripts) {
        if (!is_valid_utf8(script)) continue;  // the engine reads scripts as UTF-8
        auto result = oracle.run("with (__page) {\n" + script + "\n}");
        fuzz::require(result.ok, "a page statement does not run: " + result.error + "\n" + script, input);
        for (const auto& call : result.calls)
            fuzz::require(host_calls.count(call[0]) == 1, "a page statement calls " + call[0] + ":\n" + script, input);
    }
}

void check_dialogs(const testing::RecordingDialogs& dialogs, std::string_view input)
{
    for (const auto& box : dialogs.boxes)
        fuzz::require(is_valid_utf8(box.text) && is_valid_utf8(box.caption), "a box with text that is not UTF-8", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static fuzz::ScriptOracle oracle(any_page);
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    testing::RecordingPage page;
    testing::RecordingDialogs dialogs;
    switch (data[0] % 3) {
    case 0: {  // a command
        testing::FixedPrinters printers;
        testing::RecordingOperations operations;
        app::Host host{dialogs, printers, operations};
        app::Dispatcher dispatcher{host, page, [] {}, folder()};
        dispatcher.set_usb_printer_folder(folder() / "usb");
        dispatcher.on_command("memory:html.htm#" + rest);
        for (const auto& call : operations.calls)
            fuzz::require(is_valid_utf8(call), "work handed on with text that is not UTF-8: " + call, rest);
        break;
    }
    case 1: {  // a title message
        testing::FixedPrinters printers;
        testing::RecordingOperations operations;
        app::Host host{dialogs, printers, operations};
        app::Dispatcher dispatcher{host, page, [] {}, folder()};
        page.current_title = rest;
        dispatcher.on_title();
        for (double amount : host.settings.par90_amounts)
            fuzz::require(amount == amount, "a par. 90 amount that is not a number", rest);
        break;
    }
    default: {  // the takings: starting cash, a zero byte, the day
        auto zero = rest.find('\0');
        FixedDay journal;
        receipts::denni_trzba(journal, page, dialogs, rest.substr(0, zero),
                              zero == std::string::npos ? std::string() : rest.substr(zero + 1));
        break;
    }
    }
    check_statements(oracle, page.scripts, rest);
    check_dialogs(dialogs, rest);
    return 0;
}
