// eet_gateway_sim: a local stand-in for the state's EET gateway, for tests and the demo.
#include "core/atomic_file.h"
#include "eet/simulator/certificates.h"
#include "eet/simulator/gateway.h"
#include "eet/simulator/server.h"

#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace nobrel::eet::sim;

// Goes to standard error even for --help, because main itself writes nothing but the port to
// standard output.
constexpr const char* usage =
    "usage: eet_gateway_sim [options]\n"
    "  --port N          listen on 127.0.0.1:N (default 0: a free port); the port is printed on stdout\n"
    "  --cert FILE       the server's certificate (PEM), with --key FILE its private key\n"
    "  --make-cert DIR   make (once) an authority brana-ca.pem and a certificate for localhost and\n"
    "                    127.0.0.1 in DIR and use them; give brana-ca.pem to the client as brana_ca;\n"
    "                    make (once) an EET authority eet-ca.pem in DIR too and accept its traders\n"
    "  --make-trader DIC FILE\n"
    "                    with --make-cert: write a trader's PKCS #12 FILE for the DIC, issued by the\n"
    "                    EET authority of DIR, with the password read from the first line of\n"
    "                    standard input, and end\n"
    "  --schema FILE     EETXMLSchema.xsd (default: the one beside this program, as installed,\n"
    "                    else the source tree's official EET material);\n"
    "                    \"none\" skips the schema check\n"
    "  --eet-ca FILE     an EET certificate authority (PEM or DER) whose trader certificates are\n"
    "                    accepted, valid at the time of each request; may be given more than once\n"
    "                    (default without it and --make-cert: the official playground authority\n"
    "                    EET_CA1_Playground-ca.crt, found as the schema is)\n"
    "  --received DIR    keep every request in DIR as NNNN.xml and NNNN.headers, and what was\n"
    "                    answered to it as NNNN.odpoved\n"
    "  --control FILE    re-read per request; its first line overrides the behaviour below\n"
    "  --silent | --delay SECONDS | --http500 | --error CODE\n"
    "                    behaviour (default: check and answer as the gateway does); the control file\n"
    "                    takes the words answer, silent, delay SECONDS, http500, error CODE, and\n"
    "                    garbage (bytes that are neither HTTP nor XML), garbage 200 (such bytes as\n"
    "                    an HTTP 200 answer), tls (TLS broken by an alert), cutoff (an answer cut\n"
    "                    short, the connection broken), mix PERCENT DRAW (that share of requests\n"
    "                    gets one of the faults at random, the same for the same DRAW)\n"
    "  --tally FILE      on stopping, write how many requests got each behaviour\n"
    "Stops on SIGTERM or SIGINT.\n";

// At file scope because a signal handler is given only the signal number. The read end goes to
// Server::serve, the write end to on_signal; both are -1 until main creates the pipe.
int stop_pipe[2] = {-1, -1};

// write is async-signal-safe, which streams and locks are not, so the handler does nothing else.
// The byte is polled for but not read, so the pipe stays readable and the accept loop and the
// connection threads can all see the stop.
void on_signal(int)
{
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
}

// A file that cannot be opened gives an empty string, not an error; main hands the contents to
// Gateway and then asks ready().
std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An installed simulator has the official files beside it; one run from the build tree uses the source tree's.
std::filesystem::path official_file(const char* name, const char* in_source_tree)
{
    std::error_code error;
    // On Linux this link names the running program, so the search does not depend on the working
    // directory. If reading it fails, the path is only the bare name, which is why the error is
    // tested before the file is looked for.
    auto beside = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / name;
    if (!error && std::filesystem::is_regular_file(beside, error)) return beside;
    return in_source_tree;
}

}  // namespace

// Options are collected first and acted on after the loop, so --make-cert works the same before or
// after --port. Returns 2 for a command line that cannot be used, 1 when making, loading or
// listening fails, and 0 for --help, a written trader certificate or a normal stop.
int main(int argc, char** argv)
{
    ServerOptions options;
    std::filesystem::path schema = official_file("EETXMLSchema.xsd", NOBREL_EET_SCHEMA);
    std::vector<std::filesystem::path> authorities;
    std::filesystem::path make_cert;
    std::string trader_dic;
    std::filesystem::path trader_p12;
    std::filesystem::path tally;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i to the value, so the loop's ++i goes on to the next option: with "--port 8443"
        // at 1 and 2, it returns argv[2] and leaves i at 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "eet_gateway_sim: " << arg << " needs a value\n" << usage;
                std::exit(2);
            }
            return argv[++i];
        };
        std::optional<Behaviour> behaviour;
        if (arg == "--port") {
            std::string text = value();
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.port);
            // from_chars stops at the first character it cannot use, so the end is compared too:
            // "80x" parses as 80 but is refused. -1 and 70000 parse whole and fail the range test.
            if (error != std::errc() || end != text.data() + text.size() || options.port < 0 || options.port > 65535) {
                std::cerr << "eet_gateway_sim: bad port " << text << "\n";
                return 2;
            }
        } else if (arg == "--cert") options.certificate = value();
        else if (arg == "--key") options.key = value();
        else if (arg == "--make-cert") make_cert = value();
        else if (arg == "--make-trader") {
            trader_dic = value();
            trader_p12 = value();
        }
        else if (arg == "--schema") schema = value();
        else if (arg == "--eet-ca") authorities.emplace_back(value());
        else if (arg == "--received") options.received = value();
        else if (arg == "--control") options.control = value();
        else if (arg == "--tally") tally = value();
        else if (arg == "--silent") behaviour = parse_behaviour("silent");
        else if (arg == "--http500") behaviour = parse_behaviour("http500");
        else if (arg == "--delay") behaviour = parse_behaviour("delay " + value());
        else if (arg == "--error") behaviour = parse_behaviour("error " + value());
        else {
            std::cerr << (arg == "--help" ? "" : "eet_gateway_sim: unknown option " + arg + "\n") << usage;
            return arg == "--help" ? 0 : 2;
        }
        if (arg == "--silent" || arg == "--http500" || arg == "--delay" || arg == "--error") {
            if (!behaviour) {
                std::cerr << "eet_gateway_sim: bad value for " << arg << "\n";
                return 2;
            }
            options.behaviour = *behaviour;
        }
    }
    if (!trader_dic.empty()) {
        if (make_cert.empty()) {
            std::cerr << "eet_gateway_sim: --make-trader needs --make-cert\n" << usage;
            return 2;
        }
        EetAuthorityFiles authority;
        std::string password;
        std::getline(std::cin, password);
        // The order matters: the authority is filled in first, and && keeps issue_trader from
        // running without it.
        if (!ensure_eet_authority(make_cert, authority) || !issue_trader(authority, trader_dic, password, trader_p12)) {
            std::cerr << "eet_gateway_sim: cannot make the trader's certificate " << trader_p12 << "\n";
            return 1;
        }
        return 0;
    }
    // Runs after the loop, so its certificate and key replace those of --cert and --key, while its
    // authority joins those of --eet-ca.
    if (!make_cert.empty()) {
        GatewayCertificateFiles files;
        EetAuthorityFiles authority;
        if (!ensure_gateway_certificates(make_cert, files) || !ensure_eet_authority(make_cert, authority)) {
            std::cerr << "eet_gateway_sim: cannot make certificates in " << make_cert << "\n";
            return 1;
        }
        options.certificate = files.certificate;
        options.key = files.key;
        authorities.push_back(authority.certificate);
    }
    if (options.certificate.empty() || options.key.empty()) {
        std::cerr << "eet_gateway_sim: give --cert and --key, or --make-cert\n" << usage;
        return 2;
    }
    if (!options.received.empty()) std::filesystem::create_directories(options.received);

    // Only the exact word counts; a file of that name can still be given as ./none.
    if (schema == "none") {
        // Without the official schema (a machine that only has this tree) the other checks still run.
        std::cerr << "eet_gateway_sim: requests are not checked against the schema\n";
        schema.clear();
    }
    // --make-cert has already added its authority by now, so the playground one is used only
    // without it and without --eet-ca.
    if (authorities.empty())
        authorities.push_back(official_file("EET_CA1_Playground-ca.crt", NOBREL_EET_PLAYGROUND_CA));
    std::vector<std::string> authority_files;
    for (const auto& authority : authorities) authority_files.push_back(file_bytes(authority));
    // Gateway gets the files' contents, whereas Server::open loads the same certificate and key
    // from their paths. The server keeps a reference to the gateway, so the gateway is declared
    // first and destroyed after it.
    Gateway gateway(schema, file_bytes(options.certificate), file_bytes(options.key), authority_files);
    if (!gateway.ready()) {
        std::cerr << "eet_gateway_sim: cannot load the schema " << schema << ", the server's key or an EET authority\n";
        return 1;
    }
    Server server(options, gateway);
    if (!server.open()) return 1;

    // Comes before the handlers are installed, so on_signal never writes to descriptor -1.
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return 1;
    // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client hanging up mid-answer would
    // end the whole process; with the signal ignored, the write fails and only that connection
    // ends.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Printed once listening has begun, so a client that reads the port can connect at once.
    // std::endl flushes; into a pipe, the line would otherwise stay in the buffer while serve
    // blocks.
    std::cout << server.port() << std::endl;
    std::cerr << "eet_gateway_sim: https://127.0.0.1:" << server.port() << service_path << "\n";
    server.serve(stop_pipe[0]);
    // serve has joined the connection threads by now, so the counts are final.
    if (!tally.empty()) {
        std::string lines;
        for (const auto& [name, count] : server.tally()) lines += name + " " + std::to_string(count) + "\n";
        if (!nobrel::write_file_atomically(tally, lines)) std::cerr << "eet_gateway_sim: cannot write " << tally << "\n";
    }
    return 0;
}
