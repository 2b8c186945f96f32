// Signing and verifying the label binding of a Word package with 1 and 64 MiB of media,
// beside the floor they stand on: inflating and hashing the same bound parts. Signing
// also writes the new package, whose cost is shown alone beside it. Target: both at
// least half the floor's throughput.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "labels/LabelWriter.h"
#include "labels/OoxmlBinding.h"
#include "labels/OoxmlPackage.h"
#include "platform/rtl/Files.h"
#include "testkit/CertFactory.h"
#include "testkit/OoxmlBuilder.h"

namespace {

using namespace sorvane;

// Random bytes, as compressed images are: deflate cannot shrink them.
std::string Media(std::int64_t bytes) {
    // A fixed seed makes mt19937_64 give the same bytes in every run, so figures from different
    // runs rest on the same input.
    std::mt19937_64 rng(42);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    // Fills whole 8-byte words only; a tail shorter than 8 bytes would stay zero, but callers ask
    // for whole MiB, which leave none.
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

// Makes each package on first request and keeps its path by size, because the benchmark library
// may call a benchmark several times while it settles the iteration count. std::map never moves
// its entries, so the returned references stay valid when other sizes are added.
class Packages {
  public:
    // A classified Word package with mib MiB of media in four images, and its signed copy.
    const std::string& Source(std::int64_t mib) {
        auto it = FSources.find(mib);
        if (it != FSources.end()) return it->second;
        testkit::OoxmlBuilder b(testkit::OoxmlKind::okWord);
        b.CustomProperty("Classification", R"({"class":"R"})")
            .CustomXml(WrapStanagXml(R"({"ocl":{"pol":"NATO","cls":"RESTRICTED"}})"));
        const std::string media = Media(mib << 20);
        // For mib = 1 this is 1048576 / 4 = 262144 bytes an image; whole MiB divide evenly, so the
        // four images hold all of the media.
        const std::size_t quarter = media.size() / 4;
        for (int i = 0; i < 4; ++i)
            b.Part("word/media/image" + std::to_string(i + 1) + ".png",
                   media.substr(i * quarter, quarter), "");
        const std::string path = bench::Scratch().Path("src" + std::to_string(mib) + ".docx");
        b.WriteFile(path);
        // The path is recorded only once the file is written, and the reference returned is to the
        // map's own entry, not to the local string.
        return FSources[mib] = path;
    }
    const std::string& Signed(std::int64_t mib) {
        auto it = FSigned.find(mib);
        if (it != FSigned.end()) return it->second;
        const std::string path = bench::Scratch().Path("signed" + std::to_string(mib) + ".docx");
        // Builds the source package and the key first if they are not there yet. A failed signing
        // throws before anything is recorded for this size.
        if (!CreateBinding(Source(mib), path, &Key())) throw std::runtime_error("signing failed");
        return FSigned[mib] = path;
    }
    const TOpenSSLCert& Key() {
        if (!FKey) {
            testkit::KeyAndCert made = testkit::MakeSelfSigned("EC:P-256", "Bench Signer");
            // release() hands both handles over, so made no longer frees them when it goes out of
            // scope. The P-256 curve is the one ES256 uses, the algorithm the floor names when it
            // hashes.
            FKey = std::make_unique<TOpenSSLCert>(made.Key.release(), true, made.Cert.release(),
                                                  "bench.pem");
        }
        return *FKey;
    }

  private:
    std::map<std::int64_t, std::string> FSources, FSigned;
    std::unique_ptr<TOpenSSLCert> FKey;
};

Packages& Files() {
    static Packages p;
    return p;
}

// Adds up the inflated sizes from the archive's entries without inflating them, so throughput
// counts bytes of content and not of the compressed file.
std::int64_t BoundBytes(const std::string& path) {
    auto archive = OpenPackage(path);
    std::int64_t total = 0;
    for (const std::string& name : BoundParts(*archive))
        total +=
            static_cast<std::int64_t>(archive->FileInfo(archive->IndexOf(name)).UncompressedSize);
    return total;
}

// The floor: every bound part inflated and hashed, nothing else.
void BM_InflateAndHash(benchmark::State& state) {
    const std::string& path = Files().Signed(state.range(0));
    // Made after the package exists: the constructor resets the high-water mark, which keeps the
    // memory spent on building the media out of the peak.
    const bench::TPeakMemory peak;
    for (auto _ : state) {
        // Opening the package is timed too, since VerifyBinding is given only a path and has to
        // open it as well.
        auto archive = OpenPackage(path);
        for (const std::string& name : BoundParts(*archive))
            benchmark::DoNotOptimize(HashPart(ReadPartBytes(*archive, name), "ES256"));
    }
    peak.Report(state, BoundBytes(path));
}

void BM_CreateBinding(benchmark::State& state) {
    const std::string& source = Files().Source(state.range(0));
    const std::string out = bench::Scratch().Path("out.docx");
    const bench::TPeakMemory peak;
    for (auto _ : state) {
        if (!CreateBinding(source, out, &Files().Key())) state.SkipWithError("signing failed");
        // Deleting the output is not part of signing, so the clock stops for it; the next
        // iteration again writes to a path with no file.
        state.PauseTiming();
        rtl::DeleteFile(out);
        state.ResumeTiming();
    }
    // Measured on the source because the output of each iteration is already deleted.
    peak.Report(state, BoundBytes(source));
}

// The write step of signing alone: the package copied with its label item replaced.
void BM_ReplacePackagePart(benchmark::State& state) {
    const std::string& source = Files().Source(state.range(0));
    const std::string out = bench::Scratch().Path("copy.docx");
    // The same label text the source was built with, so the replacement does not change the size
    // of the label.
    const std::string xml = WrapStanagXml(R"({"ocl":{"pol":"NATO","cls":"RESTRICTED"}})");
    const std::vector<std::uint8_t> item(xml.begin(), xml.end());
    const bench::TPeakMemory peak;
    for (auto _ : state) {
        if (!ReplacePackagePart(source, out, "customXml/item1.xml", item))
            state.SkipWithError("copy failed");
        state.PauseTiming();
        rtl::DeleteFile(out);
        state.ResumeTiming();
    }
    // Uses the same byte count as BM_CreateBinding, so the two throughputs can be compared
    // directly although this one hashes nothing itself.
    peak.Report(state, BoundBytes(source));
}

void BM_VerifyBinding(benchmark::State& state) {
    const std::string& path = Files().Signed(state.range(0));
    const bench::TPeakMemory peak;
    for (auto _ : state) {
        // A verification that gave up early would look fast, so any state but bsValid turns the
        // run into an error.
        if (VerifyBinding(path).State != TBindingState::bsValid) state.SkipWithError("not valid");
    }
    peak.Report(state, BoundBytes(path));
}

}  // namespace

int main(int argc, char** argv) {
    // Called once per size, before any benchmark runs; the packages are made later, when a
    // benchmark first asks for them.
    return bench::RunSizedBenchmarks(argc, argv, [](std::int64_t mib) {
        const std::string suffix = "/" + std::to_string(mib) + "MiB";
        // Arg hands over the size in MiB as state.range(0), and the library also appends it to the
        // name, as in BM_InflateAndHash/64MiB/64, which is what a filter has to match.
        benchmark::RegisterBenchmark(("BM_InflateAndHash" + suffix).c_str(), BM_InflateAndHash)
            ->Arg(mib)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_CreateBinding" + suffix).c_str(), BM_CreateBinding)
            ->Arg(mib)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_ReplacePackagePart" + suffix).c_str(),
                                     BM_ReplacePackagePart)
            ->Arg(mib)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_VerifyBinding" + suffix).c_str(), BM_VerifyBinding)
            ->Arg(mib)
            ->Unit(benchmark::kMillisecond);
    });
}
