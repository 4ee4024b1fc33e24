// One fresh EET exchange's work on this machine (codes, signing, a post to the simulator on
// loopback, sjetina.txt and the journal row with its completion) beside its floor: the two
// RSA-2048 signatures and the durable writes it cannot do without.
#include "bench/median.h"
#include "core/atomic_file.h"
#include "core/testing/recording_dialogs.h"
#include "core/testing/temp_folder.h"
#include "eet/tests/eet_test_support.h"
#include "eet/transport.h"
#include "storage/denik.h"
#include "storage/journal.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace nobrel;
using namespace nobrel::eet;
using namespace nobrel::eet::testing;

/// A working folder with a trader the simulator trusts and a simulator with its own TLS authority.
struct Bench {
    Bench()
    {
        copy_issued_trader(folder.path());
        sim::GatewayCertificateFiles files;
        sim::ensure_gateway_certificates(folder / "brana", files);
        simulator.emplace(std::vector<std::string>{"--cert", files.certificate.string(), "--key", files.key.string()});
        settings.brana_eet = simulator->url();
        settings.brana_ca = files.authority.string();
    }

    nobrel::testing::TempFolder folder;
    config::Settings settings = issued_trader_settings();
    std::string time = casovaeet(SystemClock());  // the sale's, in the codes and the request alike
    std::optional<Simulator> simulator;
    nobrel::testing::RecordingDialogs dialogs;
    storage::Denik denik{folder / "sjetina.txt"};
    storage::Journal journal{folder / "data.sqlite", dialogs};
};

Bench& bench()
{
    static Bench b;
    return b;
}

std::string textpkp(const Bench& b, int number)
{
    const config::Settings& s = b.settings;
    return make_textpkp(s.dic_popl, s.id_provoz, s.id_pokl, std::to_string(number), b.time,
                        "121.00");
}

/// What must survive a crash: the sale in sjetina.txt, its journal row before the post and the
/// answer completing it.
bool durable_writes(Bench& b, int number, const std::string& bkp)
{
    receipts::uctenka sale = receipt_121(std::to_string(number));
    sale.polozky = "Chleb                      1    21    121";
    sale.bkp = bkp;
    sale.fallback = std::to_string(number) + "_odeslat.xml";
    return b.denik.zapisdenik(sale, "15.12.2026 10:00:00", b.dialogs) && b.journal.zapisuctenku(sale) &&
           b.journal.complete_fresh(sale.fallback, bkp, "b3a09b52-7c87-4014-a496-4c7a53cf9125-ff", sale.cislo_uctenky);
}

/// What one fresh exchange needs beyond the bench: the connection, the gateway and the certificate.
struct Exchanger {
    HttpHandle http;
    Brana brana;
    Certifikat certifikat;

    explicit Exchanger(Bench& b) { brana.predpreklad(b.settings.brana_eet); }

    /// One sale's exchange; the simulator's complaint when it did not answer or the row failed.
    std::optional<std::string> exchange(Bench& b, int number)
    {
        vlaknossl codes(b.folder.path(), b.settings.certifikat_soubor, b.settings.certifikat_heslo,
                        textpkp(b, number));
        std::optional<Kody> kody = rozdel_kody(codes.run(b.dialogs));
        certifikat.nacticertifikat(b.folder / "certifikat.pem", SystemClock(), b.dialogs);
        write_file_whole(b.folder / "tmp.xml", vyplnpozadavek(receipt_121(std::to_string(number)), *kody,
                                                              certifikat.certifikatb64(), b.time, b.settings));
        vlaknoxml signing(b.folder.path(), b.settings.certifikat_soubor, b.settings.certifikat_heslo);
        signing.run(b.dialogs);
        GatewayAnswer answer = brana.poslinabranu(http, b.settings, false, b.folder.path());
        if (answer.outcome != PostOutcome::answered || !durable_writes(b, number, kody->bkp))
            return "no answer from the simulator or no journal row: " + answer.error;
        return std::nullopt;
    }
};

void fresh_exchange(benchmark::State& state)
{
    Bench& b = bench();
    Exchanger exchanger(b);
    int number = 0;
    for (auto _ : state) {
        if (auto error = exchanger.exchange(b, ++number)) {
            state.SkipWithError(error->c_str());
            break;
        }
    }
}
BENCHMARK(fresh_exchange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three steps on their own, to see where the time of an exchange goes.
void codes_only(benchmark::State& state)
{
    Bench& b = bench();
    int number = 0;
    for (auto _ : state) {
        vlaknossl codes(b.folder.path(), b.settings.certifikat_soubor, b.settings.certifikat_heslo,
                        textpkp(b, ++number));
        benchmark::DoNotOptimize(codes.run(b.dialogs));
    }
}
BENCHMARK(codes_only)->Unit(benchmark::kMillisecond)->UseRealTime();

void signing_only(benchmark::State& state)
{
    Bench& b = bench();
    for (auto _ : state) {
        vlaknoxml signing(b.folder.path(), b.settings.certifikat_soubor, b.settings.certifikat_heslo);
        benchmark::DoNotOptimize(signing.run(b.dialogs));
    }
}
BENCHMARK(signing_only)->Unit(benchmark::kMillisecond)->UseRealTime();

void post_only(benchmark::State& state)
{
    Bench& b = bench();
    HttpHandle http;
    Brana brana;
    for (auto _ : state) {
        GatewayAnswer answer = brana.poslinabranu(http, b.settings, false, b.folder.path());
        if (answer.outcome != PostOutcome::answered) {
            state.SkipWithError(("no answer from the simulator: " + answer.error).c_str());
            break;
        }
    }
}
BENCHMARK(post_only)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The floor's work: the two RSA-2048 signatures with the parsed key and the durable writes.
struct Floor {
    explicit Floor(const Bench& b)
    {
        std::string p12 = read_file(b.folder / b.settings.certifikat_soubor);
        BioPtr bio(BIO_new_mem_buf(p12.data(), static_cast<int>(p12.size())));
        Pkcs12Ptr parsed(d2i_PKCS12_bio(bio.get(), nullptr));
        EVP_PKEY* key_raw = nullptr;
        X509* cert_raw = nullptr;
        PKCS12_parse(parsed.get(), "eet", &key_raw, &cert_raw, nullptr);
        key.reset(key_raw);
        cert.reset(cert_raw);
    }

    /// False when the journal took no row.
    bool run(Bench& b)
    {
        for (int i = 0; i < 2; ++i) {
            std::string text = textpkp(b, ++number);
            MdCtxPtr context(EVP_MD_CTX_new());
            unsigned char signature[256];
            size_t length = sizeof signature;
            EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get());
            EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size());
            benchmark::DoNotOptimize(signature);
        }
        return durable_writes(b, 1'000'000 + number, "AAAAAAAA-BBBBBBBB-CCCCCCCC-DDDDDDDD-EEEEEEEE");
    }

    PkeyPtr key;
    X509Ptr cert;
    int number = 0;
};

void floor_two_signatures_and_durable_writes(benchmark::State& state)
{
    Bench& b = bench();
    Floor floor(b);
    for (auto _ : state) {
        if (!floor.run(b)) {
            state.SkipWithError("no journal row");
            break;
        }
    }
}
BENCHMARK(floor_two_signatures_and_durable_writes)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The two side by side: each round does an exchange, then the floor's work, so that both meet
/// the same disk and the same load of this shared machine (the disk's flush, most of the floor,
/// drifts from one minute to the next). The time reported is the exchange's; the counters give
/// the medians of both and their ratio.
void fresh_exchange_beside_its_floor(benchmark::State& state)
{
    Bench& b = bench();
    Exchanger exchanger(b);
    Floor floor(b);
    std::vector<double> exchanges;
    std::vector<double> floors;
    int number = 2'000'000;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        if (auto error = exchanger.exchange(b, ++number)) {
            state.SkipWithError(error->c_str());
            break;
        }
        const auto exchanged = std::chrono::steady_clock::now();
        if (!floor.run(b)) {
            state.SkipWithError("no journal row");
            break;
        }
        const std::chrono::duration<double, std::milli> exchange = exchanged - started;
        const std::chrono::duration<double, std::milli> floor_took = std::chrono::steady_clock::now() - exchanged;
        exchanges.push_back(exchange.count());
        floors.push_back(floor_took.count());
        state.SetIterationTime(exchange.count() / 1000);
    }
    const double exchange_ms = bench::median(exchanges);
    const double floor_ms = bench::median(floors);
    state.counters["exchange_ms"] = exchange_ms;
    state.counters["floor_ms"] = floor_ms;
    state.counters["ratio"] = bench::ratio(exchange_ms, floor_ms);
}
BENCHMARK(fresh_exchange_beside_its_floor)->Unit(benchmark::kMillisecond)->Iterations(300)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
