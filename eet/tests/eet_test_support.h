#pragma once
// Helpers shared by the EET tests: official data, time zones, commands, the EET authority of the
// tests and the simulator process.
#include "config/settings.h"
#include "core/testing/fixed_clock.h"
#include "core/testing/temp_folder.h"
#include "core/user_dialogs.h"
#include "eet/certificate.h"
#include "eet/request.h"
#include "eet/security_codes.h"
#include "eet/signing.h"
#include "eet/simulator/certificates.h"
#include "eet/tests/test_keys.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobrel::eet::testing {

namespace fs = std::filesystem;

/// The official EET test data (playground certificate, sample request, schema, answers).
inline fs::path official(const std::string& name) { return fs::path(NOBREL_EET_TESTDATA) / name; }
inline const std::string playground_p12 = "EET_CA1_Playground-CZ00000019.p12";

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// The value of the first attribute `name="…"` in the text.
inline std::string attribute_in(const std::string& text, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("[ :]" + name + "=\"([^\"]*)\""))) return {};
    return m[1];
}

/// The content of the first element `…name …>content</…name>` in the text.
inline std::string element_in(const std::string& text, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("<([a-zA-Z]+:)?" + name + "( [^>]*)?>([^<]*)</"))) return {};
    return m[3];
}

/// The moment of a UTC time "YYYY-MM-DD HH:MM:SS".
inline std::chrono::system_clock::time_point utc_moment(const std::string& text)
{
    std::tm t{};
    strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t);
    return std::chrono::system_clock::from_time_t(timegm(&t));
}

/// Sets TZ for one test and puts the old value back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

/// Remembers on which thread each box was shown.
class ThreadRecordingDialogs final : public UserDialogs {
public:
    struct Box {
        std::string caption;
        std::string text;
        std::thread::id thread;
    };
    void message(const std::string& caption, const std::string& text) override
    {
        boxes.push_back({caption, text, std::this_thread::get_id()});
    }
    bool ask(const std::string& caption, const std::string& text) override
    {
        boxes.push_back({caption, text, std::this_thread::get_id()});
        return false;
    }
    std::vector<Box> boxes;
};

/// Runs a program without a shell; its exit status, with standard output and error collected.
inline int run_program(const std::vector<std::string>& args, std::string* output = nullptr,
                       const std::string& input = {})
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(in[1]);
    std::string collected;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) collected.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) *output = collected;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The EET authority of the tests, standing in for the state's: it issues every trader
/// certificate the tests make, and every simulator the tests start trusts it. Made once per process.
class TestAuthority {
public:
    static const TestAuthority& get()
    {
        static const TestAuthority authority;
        return authority;
    }
    /// Its certificate as a PEM file, for the simulator's --eet-ca.
    const fs::path& pem() const { return pem_; }
    X509* certificate() const { return certificate_.get(); }
    EVP_PKEY* key() const { return key_.get(); }

    /// A trader certificate for the key, issued by this authority to the DIC (its common name).
    X509Ptr issue(EVP_PKEY* trader_key, const std::string& dic, std::chrono::seconds valid_from,
                  std::chrono::seconds valid_until) const
    {
        sim::CertificateProfile profile;
        profile.common_name = dic;
        profile.valid_from = valid_from;
        profile.valid_until = valid_until;
        return sim::make_certificate(profile, trader_key, certificate_.get(), key_.get());
    }

private:
    TestAuthority() : key_(test_rsa_key("authority"))
    {
        sim::CertificateProfile profile;
        profile.common_name = "EET CA Nobrel Test";
        profile.authority = true;
        profile.valid_from = std::chrono::hours(-24 * 800);
        profile.valid_until = std::chrono::hours(24 * 3650);
        certificate_ = sim::make_certificate(profile, key_.get());
        if (!certificate_) throw std::runtime_error("the test authority");
        pem_ = folder_ / "eet-ca.pem";
        std::ofstream(pem_, std::ios::binary) << sim::certificate_pem(certificate_.get());
    }

    nobrel::testing::TempFolder folder_;
    PkeyPtr key_;
    X509Ptr certificate_;
    fs::path pem_;
};

/// A PKCS #12 file of a trader (the DIC is its certificate's common name) whose certificate,
/// issued by the test authority, ends `valid_until` from now.
inline X509Ptr make_trader_p12(const fs::path& path, std::chrono::seconds valid_until, const std::string& password,
                               const std::string& dic = "CZ1212121218")
{
    PkeyPtr key = next_test_rsa_key("trader");
    X509Ptr certificate = TestAuthority::get().issue(key.get(), dic, std::chrono::hours(-24 * 400), valid_until);
    write_file(path, sim::pkcs12_der(key.get(), certificate.get(), {}, password));
    return certificate;
}

/// Validates the first element with that local name in the EET namespace against the official schema.
inline bool valid_by_schema(const std::string& document, const char* element, std::string* errors = nullptr)
{
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET), xmlFreeDoc);
    if (!doc) return false;
    std::function<xmlNodePtr(xmlNodePtr)> find = [&](xmlNodePtr node) -> xmlNodePtr {
        for (; node; node = node->next) {
            if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST element) && node->ns &&
                xmlStrEqual(node->ns->href, BAD_CAST "http://fs.mfcr.cz/eet/schema/v3"))
                return node;
            if (xmlNodePtr found = find(node->children)) return found;
        }
        return nullptr;
    };
    xmlNodePtr target = find(xmlDocGetRootElement(doc.get()));
    if (!target) return false;
    std::unique_ptr<xmlSchemaParserCtxt, void (*)(xmlSchemaParserCtxtPtr)> parser(
        xmlSchemaNewParserCtxt(official("EETXMLSchema.xsd").c_str()), xmlSchemaFreeParserCtxt);
    std::unique_ptr<xmlSchema, void (*)(xmlSchemaPtr)> schema(xmlSchemaParse(parser.get()), xmlSchemaFree);
    std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxtPtr)> context(xmlSchemaNewValidCtxt(schema.get()),
                                                                                  xmlSchemaFreeValidCtxt);
    if (!schema || !context) return false;
    if (errors) {
        xmlSchemaSetValidStructuredErrors(
            context.get(), [](void* out, xmlErrorPtr e) { *static_cast<std::string*>(out) += e->message; }, errors);
    }
    return xmlSchemaValidateOneElement(context.get(), target) == 0;
}

/// Every attribute of the request's Data element as an XML parser reads it; nullopt when the
/// request does not parse.
inline std::optional<std::map<std::string, std::string>> data_as_parsed(const std::string& request)
{
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(request.data(), static_cast<int>(request.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) return std::nullopt;
    std::function<xmlNodePtr(xmlNodePtr)> find = [&](xmlNodePtr node) -> xmlNodePtr {
        for (; node; node = node->next) {
            if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST "Data")) return node;
            if (xmlNodePtr found = find(node->children)) return found;
        }
        return nullptr;
    };
    xmlNodePtr data = find(xmlDocGetRootElement(doc.get()));
    if (!data) return std::nullopt;
    std::map<std::string, std::string> attributes;
    for (xmlAttrPtr attribute = data->properties; attribute; attribute = attribute->next) {
        std::unique_ptr<xmlChar, void (*)(void*)> value(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)),
                                                       xmlFree);
        attributes[reinterpret_cast<const char*>(attribute->name)] = reinterpret_cast<const char*>(value.get());
    }
    return attributes;
}

/// Verifies the signature of a signed request file with the xmlsec1 command-line tool.
inline bool xmlsec1_verifies(const fs::path& signed_file, const fs::path& certificate_pem, std::string* output = nullptr)
{
    return run_program({"xmlsec1", "--verify", "--pubkey-cert-pem", certificate_pem.string(), "--id-attr:Id",
                        "http://schemas.xmlsoap.org/soap/envelope/:Body", signed_file.string()},
                       output) == 0;
}

/// The trader of the tests: the playground certificate, CZ00000019.
inline config::Settings playground_settings()
{
    config::Settings s;
    s.dic_popl = "CZ00000019";
    s.id_provoz = "273";
    s.id_pokl = "/5546/RO24";
    s.certifikat_soubor = playground_p12;
    s.certifikat_heslo = "eet";
    return s;
}

/// The trader of the gateway tests: CZ00000019, as the playground's, with a certificate of the
/// test authority valid for a year more, in the file named in its settings.
inline config::Settings issued_trader_settings()
{
    config::Settings s = playground_settings();
    s.certifikat_soubor = "obchodnik-CZ00000019.p12";
    s.certifikat_heslo = "eet";
    return s;
}

/// Puts the trader of issued_trader_settings into the folder (made once per process).
inline void copy_issued_trader(const fs::path& folder)
{
    struct Made {
        nobrel::testing::TempFolder folder;
        Made() { make_trader_p12(folder / "trader.p12", std::chrono::hours(24 * 365), "eet", "CZ00000019"); }
    };
    static const Made made;
    fs::copy_file(made.folder / "trader.p12", folder / issued_trader_settings().certifikat_soubor);
}

/// The gateway's certificates in the folder, made with the shared test keys.
inline bool make_gateway_certificates(const fs::path& folder, sim::GatewayCertificateFiles& files)
{
    return sim::ensure_gateway_certificates(folder, files, test_rsa_key("gateway-authority").get(),
                                            test_rsa_key("gateway").get());
}

/// A receipt of 121.00 with 21 % VAT only.
inline receipts::uctenka receipt_121(const std::string& number = "15")
{
    receipts::uctenka u;
    u.cislo_uctenky = number;
    u.cenacelkem = "121.00";
    u.fragment_dph21 = " zakl_dan1=\"100.00\" dan1=\"21.00\"";
    return u;
}

/// What a fresh exchange does up to vystup.xml: codes on vlaknossl, the certificate, the request
/// into tmp.xml, signing on vlaknoxml. The certificate file must be in the working folder.
inline bool make_signed_request(const fs::path& folder, const config::Settings& settings,
                                const receipts::uctenka& receipt, const std::string& time, UserDialogs& dialogs)
{
    vlaknossl codes(folder, settings.certifikat_soubor, settings.certifikat_heslo,
                    make_textpkp(settings.dic_popl, settings.id_provoz, settings.id_pokl, receipt.cislo_uctenky, time,
                                 receipt.cenacelkem));
    std::optional<Kody> kody = rozdel_kody(codes.run(dialogs));
    if (!kody) return false;
    Certifikat certifikat;
    nobrel::testing::FixedClock clock(utc_moment("2020-01-01 00:00:00"));
    if (!certifikat.nacticertifikat(folder / "certifikat.pem", clock, dialogs)) return false;
    write_file(folder / "tmp.xml", vyplnpozadavek(receipt, *kody, certifikat.certifikatb64(), time, settings));
    vlaknoxml signing(folder, settings.certifikat_soubor, settings.certifikat_heslo);
    return signing.run(dialogs);
}

/// The simulator as a child process; stopped with SIGTERM (then killed) when the test ends. It
/// trusts the test authority unless the arguments name EET authorities of their own. Its
/// messages go to the log file when one is named.
class Simulator {
public:
    explicit Simulator(std::vector<std::string> args, const fs::path& log = {})
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (std::find(args.begin(), args.end(), "--eet-ca") == args.end())
            args.insert(args.end(), {"--eet-ca", TestAuthority::get().pem().string()});
        args.insert(args.begin(), EET_GATEWAY_SIM);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that crashed
            dup2(out[1], STDOUT_FILENO);
            if (!log.empty()) {
                int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                if (fd >= 0) dup2(fd, STDERR_FILENO);
            }
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            char c[64];
            ssize_t n = poll(&p, 1, 20000) == 1 ? read(out_, c, sizeof c) : 0;
            if (n <= 0) throw std::runtime_error("the simulator did not start");
            line.append(c, static_cast<size_t>(n));
        }
        port_ = std::stoi(line);
    }
    ~Simulator()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (wait_exit(10000) == -2) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        close(out_);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& host = "127.0.0.1") const
    {
        return "https://" + host + ":" + std::to_string(port_) + "/eet/services/EETServiceSOAP/v3";
    }

    /// Sends SIGTERM and waits: the exit status, -1 for a signal, -2 when it did not end in time.
    int stop(int timeout_ms = 10000)
    {
        kill(pid_, SIGTERM);
        return wait_exit(timeout_ms);
    }

private:
    int wait_exit(int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 20) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20 * 1000);
        }
        return -2;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

}  // namespace nobrel::eet::testing
