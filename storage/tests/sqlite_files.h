#pragma once
#include "core/code_pages.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nobrel::testing {

using Rows = std::vector<std::vector<std::string>>;

/// Every row of a query on the SQLite file, each value read back from windows-1250 to UTF-8
/// ("NULL" for a null).
inline Rows query_file(const std::filesystem::path& file, const std::string& sql)
{
    soci::session db(*soci::factory_sqlite3(), "db=\"" + file.string() + "\"");
    Rows rows;
    soci::rowset<soci::row> result = db.prepare << sql;
    for (const soci::row& row : result) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row.get_indicator(i) == soci::i_null)
                values.push_back("NULL");
            else if (row.get_properties(i).get_data_type() == soci::dt_string)
                values.push_back(from_default_code_page(row.get<std::string>(i)));
            else if (row.get_properties(i).get_data_type() == soci::dt_integer)
                values.push_back(std::to_string(row.get<int>(i)));
            else
                values.push_back(std::to_string(row.get<long long>(i)));
        }
        rows.push_back(values);
    }
    return rows;
}

/// What the sqlite3 command-line tool prints for the statements on the file.
inline std::string sqlite3_cli(const std::filesystem::path& file, const std::string& sql)
{
    const std::string command = "sqlite3 '" + file.string() + "' \"" + sql + "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

}  // namespace nobrel::testing
