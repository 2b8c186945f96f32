// Page numbers of the Word stand-in after an edit: one edit, then
// Paragraphs(i).Range.Information(3) of every paragraph through late binding, as the
// paragraph-mark clean-up asks for them. The layout is built once after the edit, so
// the cost per query must not grow with the document: 20,000 paragraphs at most 3
// times the cost per query of 2,000, measured in the same run (the summary after the
// benchmarks fails the program otherwise).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/com/LateBound.h"
#include "platform/om/word/WordObjects.h"

namespace {

struct TDocument {
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    com::TComPtr<om::word::TWordDocument> Doc;
    com::TComPtr<com::IDispatch> Paragraphs;

    explicit TDocument(std::int64_t paragraphs) {
        Doc = App->AddDocument(false);
        std::string text;
        for (std::int64_t i = 0; i < paragraphs; ++i)
            text += "Paragraph " + std::to_string(i) + "\r";
        com::DispPut(com::DispGetObject(Doc.get(), "Content").get(), "Text", com::TVariant(text));
        Paragraphs = com::DispGetObject(Doc.get(), "Paragraphs");
    }

    // One edit at the start, then the page of every paragraph.
    std::int32_t EditAndQuery() {
        auto start = com::DispCall(Doc.get(), "Range", {com::TVariant(0), com::TVariant(0)});
        com::DispCall(start.AsDispatch().get(), "InsertAfter", {com::TVariant("x")});
        const std::int32_t n = com::DispGet(Paragraphs.get(), "Count").AsInteger();
        std::int32_t last = 0;
        for (std::int32_t i = 1; i <= n; ++i) {
            auto p = com::DispGet(Paragraphs.get(), "Item", {com::TVariant(i)}).AsDispatch();
            last = com::DispGet(com::DispGetObject(p.get(), "Range").get(), "Information",
                                {com::TVariant(3)})
                       .AsInteger();
        }
        return last;
    }
};

void PagesAfterAnEdit(benchmark::State& state) {
    TDocument doc(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(doc.EditAndQuery());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The best time per query of a few rounds, in seconds.
double BestPerQuery(std::int64_t paragraphs) {
    TDocument doc(paragraphs);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(doc.EditAndQuery());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds / static_cast<double>(paragraphs));
    }
    return best;
}

}  // namespace

BENCHMARK(PagesAfterAnEdit)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double small = BestPerQuery(2000), large = BestPerQuery(20000);
    const double ratio = large / small;
    std::printf(
        "Information(3) per query: %.3f us at 2,000 paragraphs, %.3f us at 20,000: %.2f x "
        "(at most 3)\n",
        small * 1e6, large * 1e6, ratio);
    return ratio <= 3 ? 0 : 1;
}
