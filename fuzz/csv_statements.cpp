// CSV lines: every statement built from them is valid script whose string literals give the
// page exactly the field texts, and the receipt number the page counts with is the file's.
#include "core/percent.h"
#include "fuzz/script_oracle.h"
#include "receipts/csv_import.h"

#include <cstdint>

using namespace nobrel;

namespace {

constexpr std::string_view page_stubs = R"(
var uctenka_cislo;
var __element = { val: function () { __record("val", arguments); return __element; } };
function $(selector) { __record("$", arguments); return __element; }
function pridej() { __record("pridej", arguments); }
function novauctenka() { __record("novauctenka", arguments); }
function secti() { __record("secti", arguments); }
)";

// The values a statement hands to the page's fields, in order.
std::vector<std::string> field_values(const fuzz::ScriptOracle::Result& result)
{
    std::vector<std::string> values;
    for (const auto& call : result.calls)
        if (call.size() == 2 && call[0] == "val") values.push_back(call[1]);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The import reads files through the text reader, which hands on UTF-8 only.
    if (!is_valid_utf8(input)) return 0;
    static fuzz::ScriptOracle oracle(page_stubs);

    std::string previous;
    receipts::CsvVatSums sums;
    for (auto raw : fuzz::lines_of(input)) {
        auto line = receipts::split_csv_line(raw, previous);
        previous = line.cislo;
        sums.add(line);
        const std::vector<std::string> fields = {line.text, line.pocet, line.dph, line.cena};

        auto item = oracle.run(receipts::item_statement(line));
        fuzz::require(item.ok, "an item statement does not run: " + item.error, raw);
        fuzz::require(field_values(item) == fields, "an item statement changes a field's text", raw);

        if (line.cislo.empty()) continue;
        auto start = oracle.run(receipts::start_statement(line));
        fuzz::require(start.ok, "a start statement does not run: " + start.error, raw);
        auto values = field_values(start);
        fuzz::require(values.size() == 5 && values[0] == line.cislo &&
                          std::vector<std::string>(values.begin() + 1, values.end()) == fields,
                      "a start statement changes a field's text", raw);
        // The page counts on from this number: it must be the one in the number field.
        fuzz::require(oracle.value_of("String(uctenka_cislo) === String(Number(" + std::string("\"") + line.cislo +
                                      "\"))") == "true",
                      "the page counts from another number than the receipt's", raw);
    }
    auto end = oracle.run(sums.end_statement());
    fuzz::require(end.ok, "the sums statement does not run: " + end.error, input);
    fuzz::require(!end.calls.empty() && end.calls.back()[0] == "secti", "the sums statement does not sum", input);
    return 0;
}
