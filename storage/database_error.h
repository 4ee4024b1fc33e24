#pragma once
#include <exception>
#include <string>

namespace nobrel::storage {

/// What went wrong with a database statement, in SQLite's own words: without the statement and
/// values that SOCI appends and without the back end's function name in front.
std::string database_error_text(const std::exception& error);

}  // namespace nobrel::storage
