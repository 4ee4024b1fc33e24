// The checks made at start, without a window: the certificate and its days left on real PKCS #12
// files, the chosen printer against real folders and devices, the VAT rates setting of a real
// konfigurace.ini, and the gateway probe against the real simulator over TLS on loopback.
#include "app/start_checks.h"

#include "app/host.h"
#include "app/tests/recorders.h"
#include "core/testing/fixed_clock.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/recording_page.h"
#include "core/testing/temp_folder.h"
#include "eet/tests/exchange_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace nobrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nobrel::eet::testing::SharedFiles;
using nobrel::eet::testing::Simulator;
using nobrel::eet::testing::make_trader_p12;
using nobrel::testing::FixedClock;
using nobrel::testing::RecordingDialogs;
using nobrel::testing::TempFolder;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// One row of the table behind the parameterised test. An expired certificate still has `problem`
// none, because it opens and can be used; only the box differs. `told` is read only when `caption`
// is set, so both are null together.
struct CertificateCase {
    const char* name;
    // A negative span makes a file whose validity has already ended.
    std::chrono::hours valid_for;  // from now
    const char* password;          // the file's is "tajne"
    eet::CertificateProblem problem;
    const char* caption;  // of the one box told; nullptr: nothing told
    const char* told;     // a piece of its text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CertificateCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const CertificateCase& c, std::ostream* os) { *os << c.name; }

class CertificateAtStart : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateAtStart, IsToldOnceAndTheFirstSaleDoesNotWarnAgain)
{
    const CertificateCase& c = GetParam();
    TempFolder folder;
    // The file's password is the same in each row; a wrong one comes from the settings below. A
    // row thus tests what the trader typed, not a different file.
    make_trader_p12(folder / "obchodnik.p12", c.valid_for, "tajne");
    config::Settings settings;
    settings.certifikat_soubor = "obchodnik.p12";
    settings.certifikat_heslo = c.password;
    // Taken from the real time because the file's validity was counted from it, then frozen so
    // that the check and the later read agree on the days left.
    FixedClock clock(std::chrono::system_clock::now());
    RecordingDialogs tell;
    eet::Certifikat certifikat;

    check_certificate(certifikat, settings, folder.path(), clock, tell);
    EXPECT_EQ(certifikat.problem(), c.problem);
    if (!c.caption) {
        EXPECT_THAT(tell.boxes, IsEmpty());
    } else {
        ASSERT_THAT(tell.boxes, SizeIs(1));
        EXPECT_EQ(tell.boxes[0].caption, c.caption);
        EXPECT_THAT(tell.boxes[0].text, HasSubstr(c.told));
    }
    // The rows that go on include the expired and the nearly expired certificate: for these too
    // the sale's read must succeed without a second warning.
    if (c.problem != eet::CertificateProblem::none) return;
    // The first sale's read of certifikat.pem finds the certificate taken and says nothing.
    tell.boxes.clear();
    EXPECT_TRUE(certifikat.nacticertifikat(folder / "certifikat.pem", clock, tell));
    EXPECT_THAT(tell.boxes, IsEmpty());
    EXPECT_FALSE(certifikat.certifikatb64().empty());
}

// The two spare hours keep the day counts off a boundary. The clock is read after the file is
// made, so exactly 10 days would already be slightly less, while 10 days and 2 hours still tells
// 10. The last argument names each test after its row, and GoogleTest accepts only letters, digits
// and underscores there, without duplicates.
INSTANTIATE_TEST_SUITE_P(
    Files, CertificateAtStart,
    ::testing::Values(
        CertificateCase{"ValidForAYear", 24h * 365, "tajne", eet::CertificateProblem::none, nullptr, nullptr},
        CertificateCase{"TenDaysLeft", 24h * 10 + 2h, "tajne", eet::CertificateProblem::none, "Certifikát brzy vyprší!",
                        "Zbývající počet dnů do expirace: 10"},
        CertificateCase{"ExpiredThreeDaysAgo", -(24h * 3 + 2h), "tajne", eet::CertificateProblem::none,
                        "Certifikát vypršel!", "Počet dní po platnosti: 3"},
        CertificateCase{"WrongPassword", 24h * 365, "spatne", eet::CertificateProblem::wrong_password, "Chyba",
                        "Nelze otevřít certifikát. Zkontrolujte zadané heslo v konfiguračním souboru."}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share this suite name because the parameterised suite is registered under its
// prefix, as Files/CertificateAtStart.
TEST(CertificateAtStart, AFileThatCannotBeReadIsToldWithWhatToDo)
{
    TempFolder folder;
    // A folder under the certificate's name exists but cannot be read as a file. Unlike removed
    // permissions, this also holds when the tests run as root.
    fs::create_directory(folder / "obchodnik.p12");
    folder.write("poskozeny.p12", "neni to certifikat");
    FixedClock clock(std::chrono::system_clock::now());
    struct Case {
        const char* soubor;
        eet::CertificateProblem problem;
        const char* told;
    };
    for (const Case& c : {Case{"obchodnik.p12", eet::CertificateProblem::unreadable, "nelze přečíst (je to složka"},
                          Case{"poskozeny.p12", eet::CertificateProblem::damaged, "není certifikát PKCS #12"},
                          Case{"chybi.p12", eet::CertificateProblem::missing, "Soubor s certifikátem nebyl nalezen."}}) {
        // Settings, recorder and certificate are new in each round, so the count of one box and
        // the problem belong to this file alone.
        config::Settings settings;
        settings.certifikat_soubor = c.soubor;
        settings.certifikat_heslo = "tajne";
        RecordingDialogs tell;
        eet::Certifikat certifikat;
        check_certificate(certifikat, settings, folder.path(), clock, tell);
        EXPECT_EQ(certifikat.problem(), c.problem) << c.soubor;
        ASSERT_THAT(tell.boxes, SizeIs(1)) << c.soubor;
        EXPECT_EQ(tell.boxes[0].caption, "Chyba");
        EXPECT_THAT(tell.boxes[0].text, HasSubstr(c.told)) << c.soubor;
        // Whatever is wrong with the file, the message must also point to the EET button, with
        // which the trader tries again.
        EXPECT_THAT(tell.boxes[0].text, HasSubstr("tlačítko EET")) << c.soubor;
    }
}

/// A working folder with what printers stand for: a folder for files, device stand-ins, links.
struct PrinterFolder {
    PrinterFolder()
    {
        fs::create_directories(folder / "usb");
        // Plain empty files stand in for device nodes, so the test needs neither hardware nor
        // rights to /dev.
        folder.write("usb/lp0", "");
        folder.write("lp0", "");
        fs::create_directory(folder / "tisk");
        fs::create_symlink(folder / "usb/lp0", folder / "com3");        // a serial printer's link
        // The link itself exists and only its target does not, so COM4 counts as missing only if
        // the look-up follows the link.
        fs::create_symlink(folder / "nikde", folder / "com4");          // a link to a device unplugged
        // The last two are path prefixes without a port number. With only lp0 made, LPT1 is
        // expected to be found and LPT2 to be missing, so the Windows number is one higher than
        // the device's.
        places = devices::PrintPlaces{folder.path(), {}, folder / "usb", (folder / "ttyS").string(),
                                      (folder / "lp").string()};
    }
    TempFolder folder;
    devices::PrintPlaces places;
};

TEST(MissingPrinter, ThePrinterChosenIsLookedForWhereItsKindLives)
{
    PrinterFolder where;
    // Two printers of the system, followed by the three choices that are not system printers.
    // "Bar" is left out on purpose, so that it counts as not listed.
    const std::vector<std::string> choices = {"Kuchyne", "Pokladna", "Tisk do souboru", "USB kabel",
                                              "COM port, Bluetooth"};
    struct Case {
        const char* tiskarna;
        const char* device;  // the print-to-file target or the detected device the choice stands for
        bool missing;
    };
    for (const Case& c : {
             Case{"Pokladna", "", false},
             Case{"Bar", "", true},                                 // a system printer the system did not list
             Case{"Tisk do souboru", "vystup.txt", false},
             Case{"Tisk do souboru", "tisk/vystup.txt", false},
             Case{"Tisk do souboru", "smazana/vystup.txt", true},   // its folder is gone
             Case{"LPT1", "", false},
             Case{"LPT2", "", true},
             Case{"COM port, Bluetooth", "COM3", false},
             Case{"COM port, Bluetooth", "COM4", true},
             Case{"USB kabel", "{}", false},                         // made at the first print
         }) {
        config::Settings settings;
        settings.tiskarna = c.tiskarna;
        // The row's one device goes into both settings; the printer chosen decides which of them
        // matters, so the table needs no second column.
        settings.print_to_file_target = c.device;
        settings.detected_printer = c.device;
        const auto told = missing_printer(settings, choices, where.places);
        EXPECT_EQ(told.has_value(), c.missing) << c.tiskarna << " " << c.device;
        if (told) {
            EXPECT_THAT(*told, HasSubstr("nebyla nalezena")) << c.tiskarna;
        }
    }
    // A USB printer may also be chosen by its device path. Such a path is not among the choices,
    // so the device itself decides: usb/lp0 exists, usb/lp1 was never made.
    config::Settings usb;
    usb.tiskarna = (where.folder / "usb/lp0").string();
    EXPECT_FALSE(missing_printer(usb, choices, where.places));
    usb.tiskarna = (where.folder / "usb/lp1").string();
    ASSERT_TRUE(missing_printer(usb, choices, where.places));
    EXPECT_THAT(*missing_printer(usb, choices, where.places), HasSubstr("„" + usb.tiskarna + "“"));
}

// An empty list means that the listing failed, since a successful one would hold at least the
// three fixed choices. "Bar" is therefore not reported here, though it is when the list has other
// names. An empty printer name is not reported either, even when no system printer is listed.
TEST(MissingPrinter, NothingIsSaidWhenTheSystemCouldNotListItsPrinters)
{
    PrinterFolder where;
    config::Settings settings;
    settings.tiskarna = "Bar";
    EXPECT_FALSE(missing_printer(settings, {}, where.places));
    settings.tiskarna.clear();  // the system's default printer
    EXPECT_FALSE(missing_printer(settings, {"Tisk do souboru", "USB kabel", "COM port, Bluetooth"}, where.places));
}

/// A loopback port with nothing listening on it.
int closed_port()
{
    // The zeroed address asks for port 0, for which the system picks a free one; getsockname then
    // tells which. The socket never listens, and it is closed before the number is used.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is kept in network byte order. Port 40000 is stored as the bytes 9C 40, which a
    // little-endian machine would read as 16540 without the conversion.
    return ntohs(address.sin_port);
}

// Each test gets its own simulator and settings that reach it over TLS, so a test starts from a
// working gateway and breaks only what it is about.
class GatewayProbe : public ::testing::Test {
protected:
    GatewayProbe()
    {
        const auto& gateway = SharedFiles::get().gateway;
        simulator = std::make_unique<Simulator>(
            std::vector<std::string>{"--cert", gateway.certificate.string(), "--key", gateway.key.string()});
        settings.brana_eet = simulator->url();
        // The authority behind the simulator's certificate. Verification succeeds only with it,
        // which the AnotherAuthority row below uses by naming a different one.
        settings.brana_ca = gateway.authority.string();
    }

    GatewayReach probe() const { return probe_gateway(settings, folder.path(), start_gateway_limit, never); }

    TempFolder folder;
    std::unique_ptr<Simulator> simulator;
    config::Settings settings;
    // The stop flag for probes that are to run to their own end.
    const std::atomic<bool> never{false};
};

TEST_F(GatewayProbe, TheSimulatorOverVerifiedTlsIsReached)
{
    EXPECT_EQ(probe(), GatewayReach::reached);
    EXPECT_FALSE(gateway_problem(GatewayReach::reached, settings.brana_eet));
    // The probe posts nothing: the simulator received no request.
    EXPECT_FALSE(fs::exists(folder / "prijate"));
}

TEST_F(GatewayProbe, WhatKeepsTheGatewayOutOfReachIsToldWithWhatToDo)
{
    struct Case {
        const char* name;
        std::function<void(config::Settings&)> arrange;
        GatewayReach reach;
        const char* told;
    };
    const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port()) + "/eet/services/EETServiceSOAP/v3";
    // Names under .invalid are reserved and never resolve, so UnknownHost needs no network. The
    // rows come to the same verdict for a refused connection and an unknown host, but a
    // certificate that fails verification has its own, as does an empty address.
    for (const Case& c : {
             Case{"NothingListens", [&](config::Settings& s) { s.brana_eet = closed; }, GatewayReach::unreachable,
                  "teď není dostupná. Zkontrolujte připojení k internetu"},
             Case{"UnknownHost", [](config::Settings& s) { s.brana_eet = "https://neexistuje.invalid/eet"; },
                  GatewayReach::unreachable, "https://neexistuje.invalid/eet teď není dostupná."},
             Case{"AnotherAuthority",
                  [](config::Settings& s) { s.brana_ca = nobrel::eet::testing::TestAuthority::get().pem().string(); },
                  GatewayReach::certificate_refused, "její certifikát nelze ověřit"},
             Case{"NoAddress", [](config::Settings& s) { s.brana_eet.clear(); }, GatewayReach::no_address,
                  "chybí adresa brány EET (řádek brana_eet)"},
         }) {
        // Each row changes a copy, so its one fault is not carried into the next row and the other
        // settings still lead to the running simulator.
        config::Settings changed = settings;
        c.arrange(changed);
        const GatewayReach reach = probe_gateway(changed, folder.path(), start_gateway_limit, never);
        EXPECT_EQ(reach, c.reach) << c.name;
        const auto text = gateway_problem(reach, changed.brana_eet);
        ASSERT_TRUE(text) << c.name;
        EXPECT_THAT(*text, HasSubstr(c.told)) << c.name;
        // Each of these messages must also say that the receipts will be sent by themselves later,
        // so that the trader keeps selling.
        EXPECT_THAT(*text, HasSubstr("odešlou se samy")) << c.name;
    }
}

// The flag is set before the probe begins and the gateway is within reach, so the verdict can come
// only from the stop. It gives no text, because a till being closed has nothing to tell.
TEST_F(GatewayProbe, AStoppedProbeReportsNothing)
{
    const std::atomic<bool> stop{true};
    EXPECT_EQ(probe_gateway(settings, folder.path(), start_gateway_limit, stop), GatewayReach::stopped);
    EXPECT_FALSE(gateway_problem(GatewayReach::stopped, settings.brana_eet));
}

/// The gateway's verdict as it comes from the probe's thread.
struct Verdicts {
    // Called on the probe's thread while the test's thread waits, hence the lock around the list.
    void add(GatewayReach reach)
    {
        std::lock_guard lock(mutex);
        reaches.push_back(reach);
        arrived.notify_all();
    }
    bool wait_for_one(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so a verdict that came before the wait is not
        // missed, and a spurious wake-up does not end it. False means that the limit ran out.
        return arrived.wait_for(lock, limit, [&] { return !reaches.empty(); });
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<GatewayReach> reaches;
};

/// The host of a till without a window, with the EET client of the folder and its trader's certificate.
struct TillHost {
    explicit TillHost(const fs::path& folder, const std::string& certifikat_heslo)
        : journal(folder / "data.sqlite", dialogs)
    {
        // copy_file throws when the target exists, so each TillHost needs a folder of its own.
        fs::copy_file(SharedFiles::get().folder / nobrel::eet::testing::trader_p12, folder / "obchodnik.p12");
        // The names come first, because the list of choices on the next line is made from them.
        printers.names = std::vector<std::string>{"Pokladna"};
        host.printer_choices = devices::printer_choice_list(printers);
        host.settings.certifikat_soubor = "obchodnik.p12";
        host.settings.certifikat_heslo = certifikat_heslo;
        // Made in the body and not with the host, because it takes the journal, page, timer and
        // clock, which are declared after the host and do not exist yet when the host is built.
        host.eet = std::make_unique<eet::EetContext>(host.settings, host.flags, http, journal, page, dialogs, clock,
                                                     timer, folder);
    }
    // The host's initialiser takes these three, so they must stay declared above it.
    RecordingDialogs dialogs;
    nobrel::testing::FixedPrinters printers;
    nobrel::testing::RecordingOperations operations;
    Host host{dialogs, printers, operations};
    storage::Journal journal;
    eet::HttpHandle http;
    nobrel::testing::RecordingPage page;
    nobrel::eet::testing::RecordingTimer timer;
    FixedClock clock{std::chrono::system_clock::now()};
};

TEST_F(GatewayProbe, StartChecksTellEachProblemOnceAndTheGatewaysFromTheBackground)
{
    TillHost till(folder.path(), "spatne");
    // The rates are read from the file and not from the host's settings, so it must be written
    // before the checks are made.
    folder.write("konfigurace.ini", "Nastaveni\r\nsazby_dph = \"21;15;10;5\";\r\n");
    till.host.settings.tiskarna = "Bar";
    till.host.settings.brana_eet = "https://127.0.0.1:" + std::to_string(closed_port()) + "/eet";
    FixedClock clock(std::chrono::system_clock::now());
    RecordingDialogs tell;
    // Declared outside the block, so that it outlives the checks whose background callback writes
    // to it.
    Verdicts gateway;
    {
        StartChecks checks(till.host, folder.path(), clock, tell, [&](GatewayReach reach) { gateway.add(reach); });
        // The quick checks have spoken before the constructor returns; the gateway's comes later.
        ASSERT_THAT(tell.boxes, SizeIs(3));
        // The order is fixed: certificate, printer, VAT rates. Each of the three faults arranged
        // above gives exactly one box.
        EXPECT_EQ(tell.boxes[0].caption, "Chyba");
        EXPECT_THAT(tell.boxes[0].text, HasSubstr("Nelze otevřít certifikát."));
        EXPECT_EQ(tell.boxes[1].caption, "Tiskárna");
        EXPECT_THAT(tell.boxes[1].text, HasSubstr("„Bar“ nebyla nalezena"));
        EXPECT_EQ(tell.boxes[2].caption, "Message");
        EXPECT_THAT(tell.boxes[2].text, HasSubstr("Nastavení sazby_dph = \"21;15;10;5\" nelze použít"));
        // Waited for while the checks still live, so the verdict does not depend on what their
        // destruction does to a running probe.
        ASSERT_TRUE(gateway.wait_for_one(20s));
    }
    EXPECT_THAT(gateway.reaches, ::testing::ElementsAre(GatewayReach::unreachable));
    EXPECT_THAT(till.dialogs.boxes, IsEmpty());  // no modal box
    // The sales know why they cannot be registered.
    EXPECT_EQ(till.host.eet->certifikat.problem(), eet::CertificateProblem::wrong_password);
}

TEST_F(GatewayProbe, AWellSetTillHearsNothingAtStart)
{
    TillHost till(folder.path(), nobrel::eet::testing::trader_password);
    folder.write("konfigurace.ini", "Nastaveni\r\nsazby_dph = \"21;12;0\";\r\n");
    till.host.settings.tiskarna = "Pokladna";
    // The fixture's simulator and its authority, so that the probe started by the checks gets
    // through.
    till.host.settings.brana_eet = settings.brana_eet;
    till.host.settings.brana_ca = settings.brana_ca;
    FixedClock clock(std::chrono::system_clock::now());
    RecordingDialogs tell;
    Verdicts gateway;
    {
        StartChecks checks(till.host, folder.path(), clock, tell, [&](GatewayReach reach) { gateway.add(reach); });
        EXPECT_THAT(tell.boxes, IsEmpty());
        ASSERT_TRUE(gateway.wait_for_one(20s));
    }
    EXPECT_THAT(gateway.reaches, ::testing::ElementsAre(GatewayReach::reached));
    EXPECT_THAT(till.dialogs.boxes, IsEmpty());
    EXPECT_EQ(till.host.eet->certifikat.problem(), eet::CertificateProblem::none);
    EXPECT_FALSE(till.host.eet->certifikat.certifikatb64().empty());  // taken at start, for the first sale

    // Without the EET client (no journal) neither the certificate nor the gateway is looked at.
    fs::create_directory(folder / "bez");
    // The wrong password is deliberate: if the certificate were looked at after all, a box would
    // show it.
    TillHost bare(folder / "bez", "spatne");
    bare.host.eet.reset();
    RecordingDialogs quiet;
    {
        StartChecks checks(bare.host, folder / "bez", clock, quiet, [&](GatewayReach reach) { gateway.add(reach); });
    }
    EXPECT_THAT(quiet.boxes, IsEmpty());
    // Still the one verdict from the first till: the callback here adds to the same list, so a
    // probe reporting for the bare till would make it two.
    EXPECT_THAT(gateway.reaches, SizeIs(1));
}

}  // namespace
}  // namespace nobrel::app
