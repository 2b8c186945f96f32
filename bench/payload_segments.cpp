// Encrypting a file into payload segments and decrypting it back, for incompressible and
// office-like files of 1 MiB, 64 MiB and (with --large) 512 MiB, once on one thread and
// once on every core. Beside each figure stand the limits of the primitives measured on
// the same file in the same run and the ratio to the one-thread limit of the work that
// cannot be split: zlib level 6 for writing (the blocks are spread over the cores, so
// the ratio is the gain), inflate for reading. Every run reports its peak resident
// memory, which must not grow with the size of the file.
//
//   bench_payload_segments [--large] [benchmark flags]

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Streams.h"
#include "protection/TDF.PayloadPipeline.h"
#include "protection/TDF.PayloadProcessor.h"

namespace {

using bench::Scratch;
using bench::TInput;
using bench::TPeakMemory;
using sorvane::TBytes;
using sorvane::TPayloadProcessor;

constexpr std::int32_t SegmentSize = 1048576;
const TBytes Dek(32, 0x5A);
const TBytes BaseIV(12, 0xA5);

struct TPayloadFile {
    std::string Path;
    sorvane::TSegmentList List;
};

const TPayloadFile& PayloadOf(TInput AKind, std::int64_t AMiB) {
    static std::map<std::pair<int, std::int64_t>, TPayloadFile> made;
    const auto key = std::make_pair(static_cast<int>(AKind), AMiB);
    if (auto it = made.find(key); it != made.end()) return it->second;
    TPayloadFile file;
    file.Path = Scratch().Path(std::string("payload-") + bench::InputName(AKind) + "-" +
                               std::to_string(AMiB));
    rtl::TFileStream input(bench::InputFile(AKind, AMiB), rtl::TFileMode::fmOpenRead);
    rtl::TFileStream output(file.Path, rtl::TFileMode::fmCreate);
    std::string hash;
    TPayloadProcessor::EncryptFile(input, output, Dek, BaseIV, sorvane::BuildSegmentAad("bench"),
                                   SegmentSize, file.List, hash);
    return made.emplace(key, std::move(file)).first->second;
}

// range(0): MiB, range(1): threads (0: one per core).
void BM_PayloadEncrypt(benchmark::State& AState, TInput AKind) {
    const std::int64_t mib = AState.range(0);
    const std::string& source = bench::InputFile(AKind, mib);
    const bench::TLimits& limits = bench::LimitsOf(AKind, mib);
    const TBytes aad = sorvane::BuildSegmentAad("bench");
    const std::string path = Scratch().Path("payload-out.bin");
    sorvane::SetPayloadThreads(static_cast<int>(AState.range(1)));
    AState.counters["threads"] = sorvane::PayloadThreads();
    const TPeakMemory memory;
    const double seconds = bench::Seconds([&] {
        for (auto _ : AState) {
            rtl::TFileStream input(source, rtl::TFileMode::fmOpenRead);
            rtl::TFileStream output(path, rtl::TFileMode::fmCreate);
            sorvane::TSegmentList list;
            std::string hash;
            TPayloadProcessor::EncryptFile(input, output, Dek, BaseIV, aad, SegmentSize, list,
                                           hash);
            benchmark::DoNotOptimize(hash);
        }
    });
    memory.Report(AState, mib << 20);
    bench::ReportAgainst(AState, mib << 20, seconds, limits.Zlib6, limits);
    sorvane::SetPayloadThreads(0);
}

void BM_PayloadDecrypt(benchmark::State& AState, TInput AKind) {
    const std::int64_t mib = AState.range(0);
    const TPayloadFile& payload = PayloadOf(AKind, mib);
    const bench::TLimits& limits = bench::LimitsOf(AKind, mib);
    const TBytes aad = sorvane::BuildSegmentAad("bench");
    const std::string output = Scratch().Path("payload-plain.bin");
    sorvane::SetPayloadThreads(static_cast<int>(AState.range(1)));
    AState.counters["threads"] = sorvane::PayloadThreads();
    const TPeakMemory memory;
    const double seconds = bench::Seconds([&] {
        for (auto _ : AState) {
            if (!TPayloadProcessor::DecryptFile(payload.Path, output, Dek, BaseIV, aad,
                                                payload.List, mib << 20) ||
                rtl::FileSize(output) != (mib << 20))
                AState.SkipWithError("decrypted output is wrong");
        }
    });
    memory.Report(AState, mib << 20);
    bench::ReportAgainst(AState, mib << 20, seconds, limits.Inflate, limits);
    sorvane::SetPayloadThreads(0);
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunSizedBenchmarks(argc, argv, [](std::int64_t AMiB) {
        for (const TInput kind : {TInput::Incompressible, TInput::Office}) {
            const std::string suffix = std::string("/") + bench::InputName(kind);
            for (const int threads : {1, 0}) {
                benchmark::RegisterBenchmark(("BM_PayloadEncrypt" + suffix).c_str(),
                                             BM_PayloadEncrypt, kind)
                    ->Args({AMiB, threads})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(("BM_PayloadDecrypt" + suffix).c_str(),
                                             BM_PayloadDecrypt, kind)
                    ->Args({AMiB, threads})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    });
}
