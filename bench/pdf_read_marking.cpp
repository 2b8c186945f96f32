// Reading the marking of a large PDF: parsing must cost the tail (the cross-reference
// section) and the few objects on the way to the metadata stream, whatever else the file
// holds. The files carry one large stream object in front of the catalog's objects.
//
// BM_ParseMarking measures the parse on bytes already in memory; BM_ReadMarking the whole
// reader (open, map, parse); BM_SetMarking a whole update, which reads the file once.
// Each reports its peak memory growth: the file is mapped, so only the pages read count.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "labels/PdfDocument.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/Files.h"
#include "testkit/PdfFixture.h"

namespace {

const std::string kMarking = "{\"class\":\"R\",\"caveats\":[\"REL TO A\"]}";

class PdfFiles {
public:
    // A PDF with a stream of mib MiB (an image, say) and the marking in its metadata.
    const std::string& For(std::int64_t mib) {
        auto it = FFiles.find(mib);
        if (it != FFiles.end()) return it->second;
        testkit::PdfWriter w;
        w.Stream(5, "/Type/XObject/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray",
                 std::string(static_cast<std::size_t>(mib) << 20, '\0'));
        w.Object(1, "<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>>");
        w.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
        w.Object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</XObject<</Im 5 0 R>>>>>>");
        w.Stream(4, "/Type/Metadata/Subtype/XML", "Marking=" + kMarking + "\r\nSTANAG4774={}\r\n");
        w.XRefTable({"/Root 1 0 R"});
        const std::string path = bench::Scratch().Path("m" + std::to_string(mib) + ".pdf");
        w.SaveTo(path);
        return FFiles[mib] = path;
    }

  private:
    std::map<std::int64_t, std::string> FFiles;
};

PdfFiles& Files() {
    static PdfFiles files;
    return files;
}

void BM_ParseMarking(benchmark::State& state) {
    const std::string bytes = rtl::ReadFileBytes(Files().For(state.range(0)));
    for (auto _ : state) {
        // Copying and freeing the file's bytes are not the parse.
        state.PauseTiming();
        auto doc = std::make_unique<sorvane::TPdfDoc>(bytes);
        state.ResumeTiming();
        doc->Load();
        std::string text = sorvane::ReadCatalogMetadata(*doc);
        if (text.find(kMarking) == std::string::npos) state.SkipWithError("marking not found");
        benchmark::DoNotOptimize(text);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.counters["file_MiB"] = static_cast<double>(state.range(0));
}

void BM_ReadMarking(benchmark::State& state) {
    const std::string& path = Files().For(state.range(0));
    const bench::TPeakMemory memory;
    for (auto _ : state) {
        std::string value = sorvane::GetPdfMetadataValue(path, "Marking");
        if (value != kMarking) state.SkipWithError("marking not found");
        benchmark::DoNotOptimize(value);
    }
    state.counters["file_MiB"] = static_cast<double>(state.range(0));
    memory.Report(state, state.range(0) << 20);
}

// Each iteration appends one update of a few hundred bytes to the same file.
void BM_SetMarking(benchmark::State& state) {
    const std::string& path = Files().For(state.range(0));
    const bench::TPeakMemory memory;
    for (auto _ : state) sorvane::SetPdfMetadataValue(path, "Marking", kMarking);
    if (sorvane::GetPdfMetadataValue(path, "Marking") != kMarking)
        state.SkipWithError("marking not found");
    state.counters["file_MiB"] = static_cast<double>(state.range(0));
    memory.Report(state, state.range(0) << 20);
}

}  // namespace

BENCHMARK(BM_ParseMarking)->Arg(1)->Arg(100)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadMarking)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetMarking)->Arg(1)->Arg(100)->Iterations(200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
