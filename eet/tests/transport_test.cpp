/*
 * Posts a signed request through Brana to a simulated gateway on loopback, then compares the
 * GatewayAnswer with what the simulator stored on its side. The stored files prove whether a
 * request really went out, so failures are checked at both ends. The fixture signs one request and
 * makes one set of certificates for a suite, and gives a test its own copy of the request to
 * change or delete. A test adjusts settings, time limits or the control file around start(), which
 * must come before post() because it puts the simulator's URL into the settings. The pinning tests
 * also use a port on which connects hang and a resolver that the test controls.
 */
#include "eet/transport.h"

#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/tests/eet_test_support.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace nobrel::eet {
namespace {

using namespace nobrel::eet::testing;
using namespace std::chrono_literals;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;

// Counts the requests that the simulator stored, by their .xml files; the .headers file beside a
// request has another extension and adds nothing. With the error_code overload, a folder that
// cannot be opened gives an empty range, so a folder that does not exist yet counts as 0 instead
// of throwing.
size_t received_count(const fs::path& folder)
{
    size_t n = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) n += entry.path().extension() == ".xml";
    return n;
}

/// A working folder with a signed request of a trader the simulator trusts, and a simulator with
/// its own TLS authority.
class Transport : public ::testing::Test {
protected:
    // GatewayBehaviour, Trust and StuckPin inherit this function, so gtest runs it once for those
    // suites too. TearDownTestSuite deletes the folder in between, and shared then points to a new
    // one.
    static void SetUpTestSuite()
    {
        // One trader folder with one signed request and one set of gateway certificates for the suite.
        shared = new TempFolder;
        copy_issued_trader(shared->path());
        RecordingDialogs dialogs;
        // The signed request ends up as vystup.xml in the shared folder, where SetUp expects it.
        ASSERT_TRUE(make_signed_request(shared->path(), issued_trader_settings(), receipt_121(),
                                        casovaeet(std::chrono::system_clock::now()), dialogs));
        ASSERT_TRUE(make_gateway_certificates(*shared / "brana", certificates));
    }
    static void TearDownTestSuite() { delete shared; }

    // Works on a copy of the request, because some tests overwrite or remove vystup.xml and the
    // shared one must stay as signed for the next test.
    void SetUp() override
    {
        fs::copy_file(*shared / "vystup.xml", folder / "vystup.xml");
        settings.brana_ca = certificates.authority.string();
        // Short limits keep the cases without an answer quick. The "delay 5" case relies on them
        // being shorter than the simulator's delay.
        brana.timeouts = {2s, 2s};
    }

    /// Starts the simulator with our certificates unless others are given.
    void start(std::vector<std::string> args = {})
    {
        // Looks for --cert alone, so a caller that brings its own certificate must pass --key as
        // well. Other arguments, such as --silent or --port, keep the suite's certificates.
        if (std::find(args.begin(), args.end(), "--cert") == args.end()) {
            args.insert(args.end(), {"--cert", certificates.certificate.string(), "--key", certificates.key.string()});
        }
        args.insert(args.end(), {"--received", (folder / "prijate").string(), "--control", (folder / "rizeni").string()});
        simulator = std::make_unique<Simulator>(args);
        // The URL is taken from the running simulator, since its port may differ from one start to
        // the next.
        settings.brana_eet = simulator->url();
    }

    // The false says that the last exchange was not left without an answer; with true the post is
    // skipped, as a test further down checks.
    GatewayAnswer post() { return brana.poslinabranu(http, settings, false, folder.path()); }

    static inline TempFolder* shared = nullptr;
    static inline sim::GatewayCertificateFiles certificates;
    TempFolder folder;
    config::Settings settings = issued_trader_settings();
    HttpHandle http;
    Brana brana;
    // Declared last and so destroyed first: the simulator goes before the folder into which it
    // stores requests.
    std::unique_ptr<Simulator> simulator;
};

TEST_F(Transport, PostsTheRequestWholeWithTheGatewaysHeadersAndReturnsTheAnswer)
{
    start();
    GatewayAnswer answer = post();
    EXPECT_EQ(answer.outcome, PostOutcome::answered) << answer.error;
    EXPECT_EQ(answer.http_status, 200);
    EXPECT_FALSE(answer.no_answer());
    // The closing quote in the pattern makes the length exact: 39 characters, all lower-case hex
    // digits or hyphens.
    EXPECT_TRUE(std::regex_search(answer.text, std::regex("<eet:Potvrzeni fik=\"[0-9a-f-]{39}\""))) << answer.text;

    ASSERT_EQ(received_count(folder / "prijate"), 1u);
    // Compares the body as received with the file on disk, so a changed line end or a lost byte
    // fails the test.
    EXPECT_EQ(folder.read("prijate/0001.xml"), folder.read("vystup.xml"));
    std::string headers = folder.read("prijate/0001.headers");
    // With position 0, rfind tries a match at the start of the text and nowhere else, so the
    // request line has to come first.
    EXPECT_EQ(headers.rfind("POST /eet/services/EETServiceSOAP/v3 HTTP/1.1\r\n", 0), 0u) << headers;
    // The line ends on both sides make this match a whole header line, not part of a longer value.
    EXPECT_NE(headers.find("\r\nContent-Type: text/xml; charset=utf-8\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("\r\nAccept: text/plain\r\n"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("SOAPAction"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("Expect"), std::string::npos) << headers;

    // The same handle, renewed as the send command does after a failure, posts again.
    http.renew();
    // Both posts must be stored, so the count goes from 1 to 2.
    EXPECT_EQ(post().outcome, PostOutcome::answered);
    EXPECT_EQ(received_count(folder / "prijate"), 2u);
}

// One behaviour of the simulator and the answer expected from it. The control text is written to
// the simulator's control file; a status of 0 means that no HTTP response came in time.
struct BehaviourCase {
    const char* name;
    const char* control;
    PostOutcome outcome;
    long http_status;
    const char* answer_piece;  // empty: no answer text
};

// gtest finds this by argument-dependent lookup and prints the case's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const BehaviourCase& c, std::ostream* os) { *os << c.name; }

class GatewayBehaviour : public Transport, public ::testing::WithParamInterface<BehaviourCase> {};

TEST_P(GatewayBehaviour, OnlyAnAnswerGivesText)
{
    start();
    // Written after start(), so the running simulator picks its behaviour up from the file and
    // needs no arguments for it.
    folder.write("rizeni", GetParam().control);
    GatewayAnswer answer = post();
    EXPECT_EQ(answer.outcome, GetParam().outcome) << answer.error;
    EXPECT_EQ(answer.http_status, GetParam().http_status);
    // Tests the first character: an empty piece means that no answer text may come back, even
    // where there was an HTTP status, as in the Http500 case.
    if (*GetParam().answer_piece) EXPECT_NE(answer.text.find(GetParam().answer_piece), std::string::npos) << answer.text;
    else EXPECT_TRUE(answer.no_answer()) << answer.text;
    EXPECT_EQ(received_count(folder / "prijate"), 1u);  // it did reach the gateway
}

// An error reported by the gateway is still an answer: "error 8" gives status 200 and a Chyba
// element. With http500 the post fails but keeps its status of 500, while silence and a late
// answer leave the status at 0.
INSTANTIATE_TEST_SUITE_P(
    Told, GatewayBehaviour,
    ::testing::Values(BehaviourCase{"Answer", "answer\n", PostOutcome::answered, 200, "<eet:Potvrzeni fik="},
                      BehaviourCase{"ErrorCode", "error 8\n", PostOutcome::answered, 200, "<eet:Chyba kod=\"8\""},
                      BehaviourCase{"Http500", "http500\n", PostOutcome::failed, 500, ""},
                      BehaviourCase{"Silent", "silent\n", PostOutcome::failed, 0, ""},
                      BehaviourCase{"LaterThanTheTimeOut", "delay 5\n", PostOutcome::failed, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The cases set one flag each, so a refusal can be traced to a single cause.
struct TrustCase {
    const char* name;
    bool other_host;       // the server's certificate names another host
    bool other_authority;  // the client trusts another authority
    bool system_store;     // the client trusts the system's authorities only
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class Trust : public Transport, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(Trust, AnUntrustedServerIsNeverPostedTo)
{
    const TrustCase& c = GetParam();
    // The key is asked for by a fixed name, so later runs in the same build tree read it from disk
    // instead of making it again.
    PkeyPtr ca_key = test_rsa_key("other-authority");
    sim::CertificateProfile ca_profile;
    ca_profile.common_name = "Jina autorita";
    ca_profile.authority = true;
    X509Ptr ca = sim::make_certificate(ca_profile, ca_key.get());
    write_file(folder / "jina-ca.pem", sim::certificate_pem(ca.get()));

    // The server's certificate is signed by the other authority, and the client is told to trust
    // that same authority. The chain therefore holds, and what remains wrong is the host name:
    // brana.jinde.example is not the host in the simulator's URL.
    if (c.other_host) {
        PkeyPtr key = test_rsa_key("other-server");
        sim::CertificateProfile profile;
        profile.common_name = "brana.jinde.example";
        profile.dns_names = {"brana.jinde.example"};
        X509Ptr cert = sim::make_certificate(profile, key.get(), ca.get(), ca_key.get());
        write_file(folder / "jiny.pem", sim::certificate_pem(cert.get()));
        write_file(folder / "jiny-key.pem", sim::private_key_pem(key.get()));
        start({"--cert", (folder / "jiny.pem").string(), "--key", (folder / "jiny-key.pem").string()});
        settings.brana_ca = (folder / "jina-ca.pem").string();
    } else {
        start();
    }
    // Here the server keeps the suite's certificate, and the client is given an authority that did
    // not sign it.
    if (c.other_authority) settings.brana_ca = (folder / "jina-ca.pem").string();
    if (c.system_store) settings.brana_ca.clear();

    GatewayAnswer answer = post();
    EXPECT_EQ(answer.outcome, PostOutcome::failed);
    EXPECT_TRUE(answer.no_answer());
    EXPECT_EQ(answer.http_status, 0);
    // A failed outcome alone would not show that the request stayed unsent; the simulator must
    // have stored nothing.
    EXPECT_EQ(received_count(folder / "prijate"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Certificates, Trust,
                         ::testing::Values(TrustCase{"CertificateForAnotherHost", true, false, false},
                                           TrustCase{"UnknownAuthority", false, true, false},
                                           TrustCase{"NotInTheSystemsStore", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, PinsTheHostsAddressOncePerRun)
{
    start();
    // Uses a host name instead of an address, so that there is something to resolve and pin.
    settings.brana_eet = simulator->url("localhost");
    brana.predpreklad(settings.brana_eet);
    // A pin has the form host:port:address, with the port taken from the URL.
    EXPECT_EQ(brana.pin(), "localhost:" + std::to_string(simulator->port()) + ":127.0.0.1");
    EXPECT_EQ(post().outcome, PostOutcome::answered);

    // The first pin stays: a second call with another host and port changes nothing.
    brana.predpreklad("https://127.0.0.2:1/jinam");
    EXPECT_EQ(brana.pin(), "localhost:" + std::to_string(simulator->port()) + ":127.0.0.1");

    // A first attempt that reaches nothing makes no pin, and none is tried later in the run.
    Brana other;
    other.predpreklad("https://localhost:1/eet/services/EETServiceSOAP/v3");
    EXPECT_EQ(other.pin(), "");
    other.predpreklad(settings.brana_eet);
    EXPECT_EQ(other.pin(), "");
    // A run without a pin can still post to the same localhost URL, so a failed pin costs no
    // receipt its exchange.
    EXPECT_EQ(other.poslinabranu(http, settings, false, folder.path()).outcome, PostOutcome::answered);
}

/// A loopback port whose listener never takes a connection: once its one-place queue is full,
/// the kernel drops every further SYN, so a connect to it stays in progress.
class HangingPort {
public:
    HangingPort()
    {
        // The port is left at 0, so the kernel picks a free one on bind. getsockname then writes
        // it back into the same address, which the connects below use.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        // Fills the queue: connects until one does not complete.
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, so connect returns at once and poll can tell the outcome: a client
            // that becomes writable has finished connecting and holds a place in the queue. When
            // 500 ms pass without an event, the connect is stuck, the queue is full and the port
            // is ready for use. Eight attempts bound the loop.
            int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            clients_.push_back(client);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p{client, POLLOUT, 0};
            if (poll(&p, 1, 500) == 0) return;
        }
        throw std::runtime_error("the listener's queue does not fill");
    }
    ~HangingPort()
    {
        for (int client : clients_) close(client);
        close(listener_);
    }
    // A copy would close the same descriptors a second time.
    HangingPort(const HangingPort&) = delete;
    HangingPort& operator=(const HangingPort&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    // Kept open until the destructor, because these connections are what keeps the queue full.
    std::vector<int> clients_;
};

struct StuckPinCase {
    const char* name;
    bool resolver_hangs;  // else it gives many addresses, none of which ever connects
};

void PrintTo(const StuckPinCase& c, std::ostream* os) { *os << c.name; }

class StuckPin : public Transport, public ::testing::WithParamInterface<StuckPinCase> {};

// The window is frozen while the address is pinned: the whole step ends after its time limit,
// however long the name resolution or the connects would take, and posts then work as usual.
TEST_P(StuckPin, EndsWithoutAPinAndPostsStillReachTheGateway)
{
    start();
    HangingPort hanging;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const bool hangs = GetParam().resolver_hangs;
    // The lambda holds its own copy of the shared future, so a resolver that is still waiting does
    // not depend on this function's locals. In the other case it returns 20 addresses at once, all
    // leading to the port that hangs.
    brana.resolver = [released, hangs](const std::string&, const std::string&) {
        if (hangs) released.wait();
        return std::vector<std::string>(20, "127.0.0.1");
    };
    const std::string pinned_url = "https://localhost:" + std::to_string(hanging.port()) + "/eet";

    // Runs on another thread so that the test can limit its wait. The destructor of a future from
    // std::async blocks until the task ends.
    auto step = std::async(std::launch::async, [&] { brana.predpreklad(pinned_url); });
    // Declared after step, so it is destroyed first: the resolver is released before step's
    // destructor waits for the task. In the reverse order, a step that hangs in the resolver would
    // block the test for good.
    struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }  // never leave the resolver hanging, whatever happens
    } release_at_end{release};
    // Far beyond the time limit, so that only a step without bound fails it (20 connects of 5 s each).
    ASSERT_EQ(step.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(brana.pin(), "");

    // The settings still name the simulator, not the hanging port. In the first case the resolver
    // is still waiting at this moment, as the release comes at the end of the scope.
    EXPECT_EQ(post().outcome, PostOutcome::answered);
    EXPECT_EQ(received_count(folder / "prijate"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pin, StuckPin,
                         ::testing::Values(StuckPinCase{"NameResolutionHangs", true},
                                           StuckPinCase{"NoAddressEverConnects", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, NothingIsPostedWhileTheLastExchangeGotNoAnswer)
{
    start();
    // The true reports that the last exchange got no answer. The outcome is skipped, not failed,
    // and although the simulator is up and would answer, it receives nothing.
    GatewayAnswer answer = brana.poslinabranu(http, settings, true, folder.path());
    EXPECT_EQ(answer.outcome, PostOutcome::skipped);
    EXPECT_TRUE(answer.no_answer());
    EXPECT_EQ(received_count(folder / "prijate"), 0u);
}

TEST_F(Transport, MissingRequestFileIsCreatedEmptyAndAnEmptyBodyPosted)
{
    start();
    fs::remove(folder / "vystup.xml");
    GatewayAnswer answer = post();
    EXPECT_TRUE(fs::exists(folder / "vystup.xml"));
    EXPECT_EQ(fs::file_size(folder / "vystup.xml"), 0u);
    // An empty body is still a complete request: it reaches the simulator and is stored as an
    // empty file.
    ASSERT_EQ(received_count(folder / "prijate"), 1u);
    EXPECT_EQ(folder.read("prijate/0001.xml"), "");
    EXPECT_EQ(answer.outcome, PostOutcome::failed);  // the gateway answers a SOAP fault with status 500
    EXPECT_EQ(answer.http_status, 500);
}

TEST_F(Transport, LongRequestIsSentWholeNeverCut)
{
    start();
    // A comment after the envelope makes it longer than the 30 000 bytes of the old buffer
    // without touching what is signed.
    std::string request = folder.read("vystup.xml") + "<!--" + std::string(40000, 'x') + "-->\n";
    folder.write("vystup.xml", request);
    GatewayAnswer answer = post();
    EXPECT_EQ(answer.outcome, PostOutcome::answered) << answer.error;
    EXPECT_NE(answer.text.find("<eet:Potvrzeni fik="), std::string::npos) << answer.text;
    // Compares all of the more than 40 000 bytes, so a cut at any length shows.
    EXPECT_EQ(folder.read("prijate/0001.xml"), request);
}

TEST_F(Transport, SimulatorStopsCleanlyWhileHoldingASilentConnection)
{
    start({"--silent"});
    // Longer limits than SetUp gives, so that the post is still waiting when the simulator stops;
    // with two seconds it could end by its own time-out and the test would prove nothing about
    // stopping.
    brana.timeouts = {60s, 5s};
    auto pending = std::async(std::launch::async, [&] { return post(); });
    // Waits until the request is stored, at most about 10 s (500 times 20 ms), so that the
    // simulator is stopped while it holds the connection and not before the request arrived.
    for (int i = 0; i < 500 && received_count(folder / "prijate") == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(received_count(folder / "prijate"), 1u);
    EXPECT_EQ(simulator->stop(), 0);
    // Stopping the simulator has to end the client's wait as a failure without text.
    GatewayAnswer answer = pending.get();
    EXPECT_EQ(answer.outcome, PostOutcome::failed);
    EXPECT_TRUE(answer.no_answer());
}

TEST_F(Transport, ListensOnAFixedPortWhenTold)
{
    // Finds a free port by letting the kernel choose one on bind. The probe never listens or
    // connects, so closing it frees the number for the simulator.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    close(probe);

    start({"--port", std::to_string(port)});
    EXPECT_EQ(simulator->port(), port);
    EXPECT_EQ(post().outcome, PostOutcome::answered);
}

}  // namespace
}  // namespace nobrel::eet
