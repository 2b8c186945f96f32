// Walking Paragraphs(1 .. Count) of the Word stand-in through late binding, as the
// paragraph-marking batches do: the cost per paragraph must not grow with the
// document (20,000 paragraphs at most 3 times the cost per item of 2,000).

#include <benchmark/benchmark.h>

#include <string>

#include "platform/com/LateBound.h"
#include "platform/om/word/WordObjects.h"

namespace {

void WalkParagraphs(benchmark::State& state) {
    auto app = com::MakeComObject<om::word::TWordApplication>();
    auto doc = app->AddDocument(false);
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) text += "Paragraph " + std::to_string(i) + "\r";
    com::DispPut(com::DispGetObject(doc.get(), "Content").get(), "Text", com::TVariant(text));
    auto paras = com::DispGetObject(doc.get(), "Paragraphs");
    for (auto _ : state) {
        const std::int32_t n = com::DispGet(paras.get(), "Count").AsInteger();
        for (std::int32_t i = 1; i <= n; ++i) {
            auto p = com::DispGet(paras.get(), "Item", {com::TVariant(i)}).AsDispatch();
            benchmark::DoNotOptimize(
                com::DispGet(com::DispGetObject(p.get(), "Range").get(), "Start").AsInteger());
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(WalkParagraphs)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
