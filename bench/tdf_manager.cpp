// Making and opening whole containers, for incompressible and office-like files of 1 MiB,
// 64 MiB and (with --large) 512 MiB. Beside each figure stand the limits of the
// primitives measured on the same file in the same run, and the ratio to the one that
// bounds it: zlib level 6 on one thread for making a container, inflate and SHA-256 on
// one thread one after the other for opening one (the payload's hash and its one zlib
// stream each take one thread, overlapped in one pass). Every run reports its peak
// resident memory. With --large, a 512 MiB incompressible file, whose payload cannot fit,
// is refused; the run reports how long that took beside the time it takes to write
// 256 MiB of payload.
//
//   bench_tdf_manager [--large] [benchmark flags]

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Secret.h"
#include "platform/rtl/Streams.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/TDF.PayloadProcessor.h"
#include "testkit/TdfTamper.h"

namespace {

using bench::Scratch;
using bench::TInput;
using bench::TPeakMemory;
using sorvane::TTDFManager;

constexpr std::int32_t SegmentSize = 1048576;
const char* const Marking = R"({"org":"ACME","class":"R","rel":["GBR"]})";

const sorvane::TOpenSSLCert& Recipient() {
    static const std::unique_ptr<sorvane::TOpenSSLCert> recipient =
        testkit::MakeParty("EC:P-256", "bench.crt");
    return *recipient;
}

void Protect(rtl::TStream& AInput, const std::string& AContainer) {
    TTDFManager::EncryptFile(AInput, "input.bin", AContainer, {&Recipient()}, nullptr, SegmentSize,
                             Marking, true, rtl::SecretString(), "application/octet-stream", "", "",
                             "");
}

void Protect(const std::string& ASource, const std::string& AContainer) {
    rtl::TFileStream input(ASource, rtl::TFileMode::fmOpenRead);
    Protect(input, AContainer);
}

std::string ContainerOf(TInput AKind, std::int64_t AMiB) {
    const std::string path = Scratch().Path(std::string("container-") + bench::InputName(AKind) +
                                            "-" + std::to_string(AMiB) + ".tdf");
    if (!rtl::FileExists(path)) Protect(bench::InputFile(AKind, AMiB), path);
    return path;
}

void BM_ContainerEncrypt(benchmark::State& AState, TInput AKind) {
    const std::int64_t mib = AState.range(0);
    const std::string& source = bench::InputFile(AKind, mib);
    const bench::TLimits& limits = bench::LimitsOf(AKind, mib);
    const std::string container = Scratch().Path("out.tdf");
    const TPeakMemory memory;
    const double seconds = bench::Seconds([&] {
        for (auto _ : AState) Protect(source, container);
    });
    memory.Report(AState, mib << 20);
    bench::ReportAgainst(AState, mib << 20, seconds, limits.Zlib6, limits);
}

void BM_ContainerDecrypt(benchmark::State& AState, TInput AKind) {
    const std::int64_t mib = AState.range(0);
    const std::string container = ContainerOf(AKind, mib);
    const bench::TLimits& limits = bench::LimitsOf(AKind, mib);
    const std::string output = Scratch().Path("container-plain.bin");
    const TPeakMemory memory;
    const double seconds = bench::Seconds([&] {
        for (auto _ : AState) {
            TTDFManager::DecryptFile(container, output, &Recipient(), rtl::SecretString(), false);
            if (rtl::FileSize(output) != (mib << 20))
                AState.SkipWithError("decrypted output is wrong");
        }
    });
    memory.Report(AState, mib << 20);
    bench::ReportAgainst(AState, mib << 20, seconds, limits.Inflate + limits.Sha256, limits);
}

// A 512 MiB incompressible file: refused once the payload passes 256 MiB, with nothing
// left behind, against the time it takes to write 256 MiB of its payload.
void BM_ContainerRefusal(benchmark::State& AState) {
    const std::string& source = bench::InputFile(TInput::Incompressible, 512);
    rtl::ForceDirectories(Scratch().Path("refused"));
    const std::string container = Scratch().Path("refused/out.tdf");
    const TPeakMemory memory;
    double refused = 0;
    for (auto _ : AState) {
        refused += bench::Seconds([&] {
            try {
                Protect(source, container);
                AState.SkipWithError("the oversized payload was written");
            } catch (const std::exception& e) {
                if (std::string(e.what()) != "TDF resource limit: compressed payload is too large.")
                    AState.SkipWithError(e.what());
            }
        });
        if (!rtl::ListFiles(Scratch().Path("refused"), "*").empty())
            AState.SkipWithError("files were left behind");
    }
    memory.Report(AState, std::int64_t{512} << 20);
    // 256 MiB of payload: the first 255 MiB of the same file make a container just below the cap.
    const double write256 = bench::Seconds([&] {
        rtl::TFileStream file(source, rtl::TFileMode::fmOpenRead);
        rtl::TStreamView input(file, 0, std::int64_t{255} << 20);
        Protect(input, Scratch().Path("refused/fits.tdf"));
    });
    rtl::DeleteFile(Scratch().Path("refused/fits.tdf"));
    AState.counters["refused_after_s"] = refused / static_cast<double>(AState.iterations());
    AState.counters["write_256MiB_s"] = write256;
    AState.counters["ratio"] = refused / static_cast<double>(AState.iterations()) / write256;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunSizedBenchmarks(
        argc, argv,
        [](std::int64_t AMiB) {
            for (const TInput kind : {TInput::Incompressible, TInput::Office}) {
                // 512 MiB of incompressible input cannot fit a container: see the refusal.
                if (kind == TInput::Incompressible && AMiB > 256) continue;
                const std::string suffix = std::string("/") + bench::InputName(kind);
                benchmark::RegisterBenchmark(("BM_ContainerEncrypt" + suffix).c_str(),
                                             BM_ContainerEncrypt, kind)
                    ->Arg(AMiB)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(("BM_ContainerDecrypt" + suffix).c_str(),
                                             BM_ContainerDecrypt, kind)
                    ->Arg(AMiB)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        },
        [] {
            benchmark::RegisterBenchmark("BM_ContainerRefusal/incompressible", BM_ContainerRefusal)
                ->Arg(512)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        });
}
