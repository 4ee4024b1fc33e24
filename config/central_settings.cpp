/*
 * Reads the shop's central journal settings from konfigurace.ini and turns them into a connection
 * string for libpq, without connecting. read_central_settings collects the raw values;
 * central_connection takes them with the same folder, adds time limits, server checks and the
 * password from its file, or gives a message for the user instead of a string. central_tls_warning
 * looks at the same settings on its own and changes nothing. Both leave the parsing of the string
 * to libpq, so they see the options as the later connection will.
 */
#include "config/central_settings.h"

#include "config/config_line.h"
#include "config/key_rules.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace nobrel::config {
namespace {

const char* const connection_key = "centralni_denik";
const char* const password_file_key = "centralni_denik_heslo_soubor";
const char* const authority_key = "centralni_denik_ca";

/// A value for a libpq connection string: quoted, with quotes and backslashes escaped.
std::string connection_value(const std::string& value)
{
    // The value a'b\c becomes 'a\'b\\c', and an empty one becomes ''.
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// libpq allocates the option array, so it must go back through PQconninfoFree and not through
// delete.
struct ConninfoOptionsFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

/// The options written in the connection string, by keyword; nullopt when it is not one.
std::optional<std::map<std::string, std::string>> written_options(const std::string& connection)
{
    char* error = nullptr;
    // The parser fills in only what the string itself says; defaults and environment variables
    // such as PGSSLMODE do not show up here.
    std::unique_ptr<PQconninfoOption, ConninfoOptionsFree> options(PQconninfoParse(connection.c_str(), &error));
    if (!options) {
        // libpq's reason may quote the string; it is left out, since the string may hold a password.
        PQfreemem(error);
        return std::nullopt;
    }
    std::map<std::string, std::string> written;
    // The array lists every option libpq knows and ends with a null keyword. Options without a
    // value, or with an empty one, count as not written.
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option)
        if (option->val && *option->val) written[option->keyword] = option->val;
    return written;
}

}  // namespace

// Gives nullopt when the file cannot be read or names no connection, which means that this till
// has no central journal. When a key comes twice, the later line wins.
std::optional<CentralSettings> read_central_settings(const std::filesystem::path& folder)
{
    const auto lines = read_config_lines(folder / "konfigurace.ini");
    if (!lines) return std::nullopt;
    CentralSettings settings;
    for (const ConfigLine& line : *lines) {
        // `centralni_denik` is also the beginning of the two longer keys, and keys are compared by
        // their beginning. The longer ones must therefore be tried first, or the path of the
        // password file would be taken for the connection.
        if (line.key.starts_with(password_file_key))
            settings.centralni_denik_heslo_soubor = line.value;
        else if (line.key.starts_with(authority_key))
            settings.centralni_denik_ca = line.value;
        else if (line.key.starts_with(connection_key))
            settings.centralni_denik = line.value;
        else if (rule_matches(Rule::dic_popl, line.key))
            settings.till.dic_popl = line.value;
        else if (rule_matches(Rule::id_provoz, line.key))
            settings.till.id_provoz = line.value;
        else if (rule_matches(Rule::id_pokl, line.key))
            settings.till.id_pokl = line.value;
    }
    if (trim(settings.centralni_denik).empty()) return std::nullopt;
    return settings;
}

// On nullopt `problem` holds the message to show; on success it is left as it was.
std::optional<std::string> central_connection(const CentralSettings& settings, const std::filesystem::path& folder,
                                              std::string& problem)
{
    const auto written = written_options(settings.centralni_denik);
    if (!written) {
        problem = "Nastavení centralni_denik v konfigurace.ini není platné připojení k databázi; centrální deník "
                  "účtenek se nepoužije.";
        return std::nullopt;
    }
    // libpq's parser also finds a password inside a URI (user:password@host), so that form is
    // refused too.
    if (written->contains("password")) {
        problem = "Heslo do centrálního deníku účtenek nesmí být v konfigurace.ini. Uložte ho do souboru, který "
                  "čte jen obchodník (centralni_denik_heslo_soubor), nebo do ~/.pgpass; centrální deník se do "
                  "té doby nepoužije.";
        return std::nullopt;
    }
    std::string connection = settings.centralni_denik;
    const bool uri = connection.starts_with("postgres");
    auto add = [&](const std::string& keyword, const std::string& value) {
        if (written->contains(keyword)) return;
        if (uri)
            connection += std::string(connection.find('?') == std::string::npos ? "?" : "&") + keyword + "=" + value;
        else
            connection += " " + keyword + "=" +
                          (value.find_first_of(" '\\") == std::string::npos ? value : connection_value(value));
    };
    // An unreachable server or a dead link must not hold the worker (and the program's end) for
    // minutes, nor the shop's day close.
    add("connect_timeout", "5");
    // In milliseconds, unlike the other times here, which are in seconds.
    add("tcp_user_timeout", "10000");
    // A silent link is probed after 30 s, then every 10 s; three probes without an answer end it,
    // so within about 60 s.
    add("keepalives_idle", "30");
    add("keepalives_interval", "10");
    add("keepalives_count", "3");
    // Receipts and the password go to a server whose name and certificate are checked, unless
    // konfigurace.ini asks for less in so many words.
    if (!written->contains("sslmode")) {
        add("sslmode", "verify-full");
        add("sslrootcert", settings.centralni_denik_ca.empty() ? std::string(system_certificate_authorities)
                                                                : settings.centralni_denik_ca);
    }
    // Without a password file libpq looks for a password itself, for example in ~/.pgpass.
    if (settings.centralni_denik_heslo_soubor.empty()) return connection;
    // The password is appended below as ` password='...'`, which only the keyword form of a
    // connection string understands.
    if (uri) {
        problem = "S heslem ze souboru (centralni_denik_heslo_soubor) zapište centralni_denik ve tvaru "
                  "\"host=... port=... dbname=... user=...\"; centrální deník se nepoužije.";
        return std::nullopt;
    }

    std::filesystem::path file = settings.centralni_denik_heslo_soubor;
    // A relative path counts from the folder of konfigurace.ini, not from the working directory.
    if (file.is_relative()) file = folder / file;
    struct stat status {};
    // stat follows links, so the target is what gets judged. Folders and pipes are refused;
    // opening a pipe could block.
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "Soubor s heslem do centrálního deníku účtenek " + file.string() +
                  " nejde přečíst; centrální deník se nepoužije.";
        return std::nullopt;
    }
    // Any right for group or others is refused: 0640 leaves 0040 and fails, while 0600 and 0400
    // leave nothing and pass.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        problem = "Soubor s heslem do centrálního deníku účtenek " + file.string() +
                  " smí číst jen jeho vlastník (chmod 600 " + file.string() + "); centrální deník se nepoužije.";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string password{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The iterators read the buffer directly and leave the stream's state alone; a file that could
    // not be opened has its fail bit set and is caught here.
    if (!in.good() && !in.eof()) {
        problem = "Soubor s heslem do centrálního deníku účtenek " + file.string() +
                  " nejde přečíst; centrální deník se nepoužije.";
        return std::nullopt;
    }
    // Only the first line counts, so the newline an editor adds does no harm; spaces in the line
    // stay part of the password.
    const std::size_t end = password.find_first_of("\r\n");
    if (end != std::string::npos) password.erase(end);
    // The returned string holds the password in plain text, so it must not get into messages or
    // logs.
    return connection + " password=" + connection_value(password);
}

// Empty when there is nothing to say: with no sslmode written central_connection asks for
// verify-full itself, and it also reports a string that cannot be parsed.
std::string central_tls_warning(const CentralSettings& settings)
{
    const auto written = written_options(settings.centralni_denik);
    if (!written || !written->contains("sslmode")) return {};
    const std::string mode = written->at("sslmode");
    if (mode == "verify-full") return {};
    // These three modes allow a connection without encryption. The rest, such as require and
    // verify-ca, encrypt but do not check the server's name.
    const bool plain = mode == "disable" || mode == "allow" || mode == "prefer";
    return "Centrální deník účtenek je nastaven s sslmode=" + mode + ": " +
           (plain ? "účtenky a heslo mohou jít sítí nešifrované"
                  : std::string("pokladna neověřuje, že mluví se serverem obchodu")) +
           ". Bezpečné je sslmode=verify-full s certifikátem serveru (centralni_denik_ca), nebo nastavení sslmode "
           "vynechat.";
}

}  // namespace nobrel::config
