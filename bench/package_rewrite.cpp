// Rewriting a large Office package (one part replaced, or the marking and label
// written) beside a plain copy of the same file in the same run: unchanged entries are
// copied as they are stored, so a rewrite should run at a good share of the copy's
// throughput, and its memory must not grow with the package. Both flush the new file
// to the disk, as the writers do.
//
//   bench_package_rewrite [benchmark flags]

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "labels/LabelWriter.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"
#include "testkit/OoxmlBuilder.h"

namespace {

using bench::Scratch;
using bench::TPeakMemory;

constexpr std::size_t EntryBytes = 4u << 20;

// A Word package of about AMiB MiB: the usual parts, then deflated media entries of
// 4 MiB each, taking turns between text (which deflates to about two fifths) and
// noise (which does not deflate, like pictures). Written once per size.
const std::string& PackageFile(std::int64_t AMiB) {
    static std::map<std::int64_t, std::string> made;
    if (auto it = made.find(AMiB); it != made.end()) return it->second;
    const std::string path = Scratch().Path("package-" + std::to_string(AMiB) + ".docx");
    std::uint64_t x = 88172645463325252ull;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<std::string> words(4096);
    for (std::string& w : words) {
        w.resize(2 + next() % 9);
        for (char& c : w) c = static_cast<char>('a' + next() % 26);
    }
    rtl::TFileStream out(path, rtl::TFileMode::fmCreate);
    rtl::TZipWriter zip(out);
    for (const testkit::OoxmlPart& p :
         testkit::OoxmlBuilder(testkit::OoxmlKind::okWord).CustomProperty("Other", "o").Parts())
        zip.Add(p.content, p.name, rtl::TZipCompression::zcDeflate);
    std::string data(EntryBytes, '\0');
    for (int n = 0; out.Position() < (AMiB << 20); ++n) {
        if (n % 2 == 0) {
            std::size_t i = 0;
            while (i < data.size()) {
                const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
                const std::string& w =
                    words[static_cast<std::size_t>(static_cast<double>(words.size()) * u * u * u)];
                for (std::size_t k = 0; k < w.size() && i < data.size(); ++k) data[i++] = w[k];
                if (i < data.size()) data[i++] = ' ';
            }
        } else {
            for (char& c : data) c = static_cast<char>(next() >> 56);
        }
        zip.Add(data, "word/media/image" + std::to_string(n) + ".bin",
                rtl::TZipCompression::zcDeflate);
    }
    zip.Close();
    return made.emplace(AMiB, path).first->second;
}

std::int64_t FileBytes(const std::string& APath) {
    return rtl::TFileStream(APath, rtl::TFileMode::fmOpenRead).Size();
}

// The baseline: the file's bytes read and written in large blocks, then flushed.
void CopyRaw(const std::string& ASource, const std::string& ADestination) {
    const int in = ::open(ASource.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(ADestination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) throw std::runtime_error("cannot open the copy's files");
    std::vector<char> buf(1 << 18);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n)
            throw std::runtime_error("short write");
    ::fsync(out);
    ::close(out);
    ::close(in);
}

template <typename F>
void RunRewrite(benchmark::State& AState, F&& ARewrite) {
    const std::string& source = PackageFile(AState.range(0));
    const std::string target = Scratch().Path("out.docx");
    rtl::TryDeleteFile(target);
    const TPeakMemory memory;
    for (auto _ : AState) {
        ARewrite(source, target);
        AState.PauseTiming();
        rtl::DeleteFile(target);
        AState.ResumeTiming();
    }
    memory.Report(AState, FileBytes(source));
    AState.counters["package_MiB"] = static_cast<double>(FileBytes(source)) / 1048576.0;
}

void BM_CopyRaw(benchmark::State& AState) {
    RunRewrite(AState, [](const std::string& s, const std::string& t) { CopyRaw(s, t); });
}

void BM_ReplacePackagePart(benchmark::State& AState) {
    const std::string settings =
        "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>";
    const std::vector<std::uint8_t> bytes(settings.begin(), settings.end());
    RunRewrite(AState, [&](const std::string& s, const std::string& t) {
        if (!sorvane::ReplacePackagePart(s, t, "word/settings.xml", bytes))
            throw std::runtime_error("rewrite failed");
    });
}

void BM_WriteClassificationProperty(benchmark::State& AState) {
    RunRewrite(AState, [](const std::string& s, const std::string& t) {
        if (!sorvane::WriteClassificationProperty(s, t, "Classification", "{\"class\":\"R\"}",
                                                  "{\"ocl\":{\"pol\":\"NATO\",\"cls\":\"R\"}}"))
            throw std::runtime_error("write failed");
    });
}

}  // namespace

BENCHMARK(BM_CopyRaw)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplacePackagePart)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteClassificationProperty)
    ->Arg(1)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
