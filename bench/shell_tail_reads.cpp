// The stamp readers on small and large files: a PDF's tail lines and a container's
// manifest must cost a bounded read (256 KiB of a PDF, the ZIP tail and one manifest of
// a container), whatever the file's size. Each runs on a 20 KiB and a 200 MiB file; the
// summary after the benchmarks times both again and fails (exit 1) when the large file
// costs more than 3 times the small one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/Files.h"
#include "shell/ShellIconHandler.h"
#include "testkit/PdfFixture.h"
#include "testkit/TdfTamper.h"

namespace {

constexpr std::int64_t kSmall = 20 << 10;
constexpr std::int64_t kLarge = 200 << 20;

const std::string kMarking = R"({"org":"ACME","class":"R","rel":["GBR"]})";

// A marked PDF of about size bytes: one large image stream before the document's objects.
std::string MakePdf(std::int64_t size) {
    const std::string path = bench::Scratch().Path("tail" + std::to_string(size) + ".pdf");
    if (rtl::FileExists(path)) return path;
    testkit::PdfWriter w;
    w.Stream(
        4, "/Type/XObject/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray",
        std::string(static_cast<std::size_t>(std::max<std::int64_t>(size - 1024, 0)), '\0'));
    w.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    w.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    w.Object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
    w.XRefTable({"/Root 1 0 R"});
    w.SaveTo(path);
    sorvane::SetPdfMetadataValue(path, "oRIVA", kMarking);
    return path;
}

// A container of a file of about size bytes.
std::string MakeContainer(std::int64_t size) {
    const std::string path = bench::Scratch().Path("tail" + std::to_string(size) + ".tdf");
    if (rtl::FileExists(path)) return path;
    testkit::ContainerSpec spec;
    spec.Password = "benchmark";
    spec.Marking = kMarking;
    spec.FileName = "report.docx";
    spec.Content = std::string(static_cast<std::size_t>(size), 'x');
    testkit::WriteContainer(path, spec);
    return path;
}

void ReadPdf(const std::string& path) {
    const std::string v = sorvane::ReadPdfTailProperty(path, "oRIVA");
    if (v != kMarking) throw std::runtime_error("wrong marking read from " + path);
    benchmark::DoNotOptimize(v);
}

void ReadContainer(const std::string& path) {
    std::string ext;
    std::string marking;
    sorvane::ReadTdfManifestInfo(path, ext, marking);
    if (ext != ".docx" || marking.empty()) throw std::runtime_error("nothing read from " + path);
    benchmark::DoNotOptimize(marking);
}

void BM_ReadPdfTailProperty(benchmark::State& state) {
    const std::string path = MakePdf(state.range(0));
    bench::TPeakMemory memory;
    for (auto _ : state) ReadPdf(path);
    memory.Report(state, 0);
}

void BM_ReadTdfManifestInfo(benchmark::State& state) {
    const std::string path = MakeContainer(state.range(0));
    bench::TPeakMemory memory;
    for (auto _ : state) ReadContainer(path);
    memory.Report(state, 0);
}

BENCHMARK(BM_ReadPdfTailProperty)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_ReadTdfManifestInfo)->Arg(kSmall)->Arg(kLarge);

// The median time of one read, in microseconds.
double MedianMicros(const std::function<void()>& read) {
    std::vector<double> times;
    for (int i = 0; i < 201; ++i) {
        const auto start = std::chrono::steady_clock::now();
        read();
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(times.begin(), times.begin() + 100, times.end());
    return times[100];
}

bool Compare(const char* what, const std::function<void(const std::string&)>& read,
             const std::string& small, const std::string& large) {
    const double s = MedianMicros([&] { read(small); });
    const double l = MedianMicros([&] { read(large); });
    const bool ok = l <= 3 * s;
    std::printf("%-22s 20 KiB %8.1f us   200 MiB %8.1f us   ratio %5.2f   %s\n", what, s, l, l / s,
                ok ? "ok (at most 3)" : "FAILED (more than 3)");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nSummary, medians of 201 reads of each file:\n");
    bool ok = Compare("ReadPdfTailProperty", ReadPdf, MakePdf(kSmall), MakePdf(kLarge));
    ok = Compare("ReadTdfManifestInfo", ReadContainer, MakeContainer(kSmall),
                 MakeContainer(kLarge)) &&
         ok;
    return ok ? 0 : 1;
}
