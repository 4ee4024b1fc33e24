#pragma once
#include "core/code_pages.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <stdexcept>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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

/// Another program in a transaction on the database: the sqlite3 tool, holding its lock until
/// release() (or the end of the object, which ends the tool).
class ToolTransaction {
public:
    ToolTransaction(const std::filesystem::path& file, const std::string& begin)
    {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            ::execlp("sqlite3", "sqlite3", file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        // The count is printed once the lock is taken; a write under way is waited for.
        send(".timeout 5000\n" + begin + "; SELECT 'drzeno:' || count(*) FROM sqlite_master;\n");
        if (!read_until("drzeno:")) throw std::runtime_error("sqlite3 took no lock: " + output_);
    }
    ~ToolTransaction()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (to_ >= 0) ::close(to_);
        ::close(from_);
    }
    ToolTransaction(const ToolTransaction&) = delete;
    ToolTransaction& operator=(const ToolTransaction&) = delete;

    /// Ends the transaction and the tool.
    void release()
    {
        send("COMMIT;\n.quit\n");
        ::close(to_);
        to_ = -1;
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    void send(const std::string& text) const
    {
        if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("sqlite3 input");
    }
    bool read_until(const std::string& text)
    {
        while (output_.find(text) == std::string::npos) {
            pollfd wait{from_, POLLIN, 0};
            if (::poll(&wait, 1, 10000) <= 0) return false;
            char buffer[256];
            const ssize_t n = ::read(from_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string output_;
};

/// Another program writing to the database: other writers wait for it; readers of a journal
/// with a write-ahead log do not.
class WriteTransaction : public ToolTransaction {
public:
    explicit WriteTransaction(const std::filesystem::path& file) : ToolTransaction(file, "BEGIN IMMEDIATE") {}
};

/// Another program reading the database, holding its snapshot.
class ReadTransaction : public ToolTransaction {
public:
    explicit ReadTransaction(const std::filesystem::path& file) : ToolTransaction(file, "BEGIN; SELECT 1 FROM uctenky LIMIT 1") {}
};

}  // namespace nobrel::testing
