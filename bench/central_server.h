// The private PostgreSQL server of tests/with-postgres.sh, for the central journal's benchmarks.
#pragma once
#include "core/user_dialogs.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace nobrel::bench {

/// Boxes nobody reads: a benchmark has no trader.
class QuietDialogs final : public UserDialogs {
public:
    void message(const std::string&, const std::string&) override {}
    bool ask(const std::string&, const std::string&) override { return false; }
};

/// The till role's connection to the server, password included.
inline std::string connection()
{
    const char* port = std::getenv("NOBREL_PG_PORT");
    const char* password_file = std::getenv("NOBREL_PG_PASSWORD_FILE");
    if (!port || !password_file) throw std::runtime_error("run under tests/with-postgres.sh");
    std::ifstream in(password_file);
    const std::string password{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return std::string("host=127.0.0.1 dbname=obchod user=pokladna port=") + port + " password='" + password + "'";
}

}  // namespace nobrel::bench
