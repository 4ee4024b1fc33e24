// The private PostgreSQL server that tests/with-postgres.sh starts for a test program.
#pragma once
#include "config/central_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace nobrel::storage {

inline std::string env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string(name) + " is not set: run under tests/with-postgres.sh");
    return value;
}

inline std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string password() { return read_file(env("NOBREL_PG_PASSWORD_FILE")); }

inline std::string configured(const std::string& user = "pokladna", const std::string& extra = "")
{
    return "host=127.0.0.1 port=" + env("NOBREL_PG_PORT") + " dbname=obchod user=" + user + extra;
}

/// The connection a till builds from konfigurace.ini with the password file of the test server.
inline std::string till_connection(const std::string& user = "pokladna", const std::string& extra = "")
{
    config::CentralSettings settings{configured(user, extra), env("NOBREL_PG_PASSWORD_FILE"), {}};
    std::string problem;
    auto connection = config::central_connection(settings, ".", problem);
    if (!connection) throw std::runtime_error(problem);
    return *connection;
}

/// psql as the server's superuser, one value out.
inline std::string admin(const std::string& query)
{
    std::string command = env("NOBREL_PG_ADMIN") + " -c \"" + query + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline void control(const std::string& what)
{
    ASSERT_EQ(std::system((env("NOBREL_PG_CONTROL") + " " + what).c_str()), 0) << what;
}

/// Boxes come from the worker thread.

}  // namespace nobrel::storage
