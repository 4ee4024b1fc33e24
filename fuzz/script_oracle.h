#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nobrel::fuzz {

/// Runs page statements in a real JavaScript engine (JavaScriptCore, the page's own engine)
/// against stubs that record every call: the fuzz targets' judge of what a statement does.
class ScriptOracle {
public:
    /// `prelude` defines the stubs; it may call __record(name, arguments) and use __calls.
    explicit ScriptOracle(std::string_view prelude);
    ~ScriptOracle();
    ScriptOracle(const ScriptOracle&) = delete;
    ScriptOracle& operator=(const ScriptOracle&) = delete;

    struct Result {
        bool ok = false;     ///< the statement parsed and ran without an exception
        std::string error;   ///< the exception's text otherwise
        /// Every recorded call: the stub's name, then each argument as a string.
        std::vector<std::vector<std::string>> calls;
    };
    /// Runs one statement with an empty call record.
    Result run(std::string_view statement);
    /// Evaluates an expression after the last run and gives its value as a string.
    std::string value_of(std::string_view expression);

private:
    struct Engine;
    Engine* engine_;
};

/// Splits text into lines at LF, dropping one CR before it.
std::vector<std::string_view> lines_of(std::string_view text);

/// Aborts the fuzz run with the message when the property does not hold.
void require(bool property, std::string_view message, std::string_view input = {});

}  // namespace nobrel::fuzz
