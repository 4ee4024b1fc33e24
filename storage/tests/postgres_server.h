// The private PostgreSQL server that tests/with-postgres.sh starts for a test program.
#pragma once
#include "config/central_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <functional>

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
    // The server's own authority: a till checks the certificate unless told otherwise.
    return "host=127.0.0.1 port=" + env("NOBREL_PG_PORT") + " dbname=obchod user=" + user + " sslrootcert=" +
           env("NOBREL_PG_CA") + extra;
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

/// The settings of a till of the premises 11 linked to the test server's central journal.
inline std::string central_till_settings(const std::string& id_pokl)
{
    return "Nastaveni\n"
           "dic_popl = \"CZ00000019\";\n"
           "id_provoz = \"11\";\n"
           "id_pokl = \"" + id_pokl + "\";\n"
           "centralni_denik = \"" + configured() + "\";\n"
           "centralni_denik_heslo_soubor = \"" + env("NOBREL_PG_PASSWORD_FILE") + "\";\n";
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

inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

/// One receipt of a till inserted, and left uncommitted, in a psql session of the superuser's:
/// a till that sends the receipt of that local id waits there until the session ends.
class ReceiptHold {
public:
    ReceiptHold(const std::string& id_pokl, long long mistni_id)
        : ReceiptHold("INSERT INTO nobrel.uctenky (pokladna_dic, pokladna_provoz, pokladna_id, mistni_id) VALUES "
                      "('CZ00000019', '11', '" + id_pokl + "', " + std::to_string(mistni_id) + ");")
    {
    }
    /// Any statements, held in the open transaction.
    explicit ReceiptHold(const std::string& statements)
    {
        // psql stops at an error: writing to it then must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        session_ = popen((env("NOBREL_PG_ADMIN") + " >/dev/null").c_str(), "w");
        if (!session_) return;
        std::fputs(("SET application_name = 'drzak'; BEGIN; " + statements + "\n").c_str(), session_);
        std::fflush(session_);
    }
    ~ReceiptHold() { release(); }
    ReceiptHold(const ReceiptHold&) = delete;
    ReceiptHold& operator=(const ReceiptHold&) = delete;

    /// Until the session has the row.
    bool wait_until_held()
    {
        return session_ && wait_for([] {
                   return admin("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'drzak' AND "
                                "state = 'idle in transaction'") == "1";
               });
    }
    /// Until another session waits for it.
    bool wait_until_waited_for()
    {
        return session_ && wait_for([] { return admin("SELECT count(*) FROM pg_locks WHERE NOT granted") != "0"; });
    }
    void release()
    {
        if (!session_) return;
        std::fputs("ROLLBACK;\n", session_);
        pclose(session_);
        session_ = nullptr;
    }

private:
    FILE* session_ = nullptr;
};

}  // namespace nobrel::storage
