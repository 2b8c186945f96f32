// Decoding a large JPEG photograph (6000 x 4000) for a 256-pixel thumbnail against
// decoding it at its full size, through the imaging chain the thumbnail provider uses:
// the small decode must be at least 4 times faster, and its peak memory below a tenth
// of the full-size pixel buffer. The run ends with a summary line and fails (exit 1)
// when either does not hold.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/rtl/Files.h"
#include "platform/shellapi/Imaging.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace shellapi;

constexpr UINT SourceWidth = 6000;
constexpr UINT SourceHeight = 4000;

// A photograph-like picture (gradients with a fine grain of 0 to 3 levels), encoded by
// cjpeg at quality 85: about 1 MB. Entropy decoding is the part DCT scaling cannot
// skip, so a much grainier picture (a 5 MB file) is decoded only about 2.6 times faster
// at 1/8 scale, as libjpeg's own djpeg shows for it.
std::vector<std::uint8_t>& Jpeg() {
    static std::vector<std::uint8_t> bytes = [] {
        std::string ppm =
            "P6\n" + std::to_string(SourceWidth) + " " + std::to_string(SourceHeight) + "\n255\n";
        ppm.reserve(ppm.size() + static_cast<std::size_t>(SourceWidth) * SourceHeight * 3);
        std::uint32_t noise = 12345;
        for (UINT y = 0; y < SourceHeight; ++y)
            for (UINT x = 0; x < SourceWidth; ++x) {
                noise = noise * 1103515245u + 12345u;
                const int n = static_cast<int>((noise >> 16) & 3);
                ppm += static_cast<char>((x * 255 / SourceWidth + n) & 0xFF);
                ppm += static_cast<char>((y * 255 / SourceHeight + n) & 0xFF);
                ppm += static_cast<char>(((x + y) / 40 + n) & 0xFF);
            }
        const std::string path = bench::Scratch().Path("photo.ppm");
        rtl::WriteFileAtomic(path, ppm, 0644);
        const testkit::ProgramResult r =
            testkit::RunProgram({"/usr/bin/cjpeg", "-quality", "85", path});
        if (r.exitCode != 0) {
            std::fprintf(stderr, "cjpeg failed: %s\n", r.output.c_str());
            std::exit(2);
        }
        return std::vector<std::uint8_t>(r.output.begin(), r.output.end());
    }();
    return bytes;
}

// Decodes the picture to width x height (its own size when 0) as premultiplied BGRA.
bool DecodeTo(UINT width, UINT height, std::vector<std::uint8_t>& out) {
    com::TComPtr<IWICImagingFactory> factory;
    if (com::FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                     IWICImagingFactory::InterfaceId, factory.put_void())))
        return false;
    com::TComPtr<IWICStream> stream;
    factory->CreateStream(stream.put());
    std::vector<std::uint8_t>& jpeg = Jpeg();
    stream->InitializeFromMemory(jpeg.data(), static_cast<DWORD>(jpeg.size()));
    com::TComPtr<IWICBitmapDecoder> decoder;
    if (com::FAILED(factory->CreateDecoderFromStream(
            stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())))
        return false;
    com::TComPtr<IWICBitmapFrameDecode> frame;
    decoder->GetFrame(0, frame.put());
    com::TComPtr<IWICBitmapSource> source(frame.get());
    UINT w = SourceWidth, h = SourceHeight;
    if (width) {
        com::TComPtr<IWICBitmapScaler> scaler;
        factory->CreateBitmapScaler(scaler.put());
        scaler->Initialize(frame.get(), width, height, WICBitmapInterpolationModeFant);
        source = scaler;
        w = width;
        h = height;
    }
    com::TComPtr<IWICFormatConverter> converter;
    factory->CreateFormatConverter(converter.put());
    converter->Initialize(source.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                          nullptr, 0, WICBitmapPaletteTypeCustom);
    out.assign(static_cast<std::size_t>(w) * h * 4, 0);
    return com::SUCCEEDED(
        converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.size()), out.data()));
}

constexpr UINT ThumbWidth = 256;
constexpr UINT ThumbHeight = 171;  // 4000 * 256 / 6000, rounded

void BM_JpegFullSize(benchmark::State& state) {
    Jpeg();
    std::vector<std::uint8_t> out;
    bench::TPeakMemory peak;
    for (auto _ : state) {
        if (!DecodeTo(0, 0, out)) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(out.data());
    }
    peak.Report(state, static_cast<std::int64_t>(Jpeg().size()));
}

void BM_JpegTo256(benchmark::State& state) {
    Jpeg();
    std::vector<std::uint8_t> out;
    bench::TPeakMemory peak;
    for (auto _ : state) {
        if (!DecodeTo(ThumbWidth, ThumbHeight, out)) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(out.data());
    }
    peak.Report(state, static_cast<std::int64_t>(Jpeg().size()));
}

BENCHMARK(BM_JpegFullSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegTo256)->Unit(benchmark::kMillisecond);

// The best of a few runs, in seconds.
double BestSeconds(UINT width, UINT height, std::vector<std::uint8_t>& out) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!DecodeTo(width, height, out)) return -1;
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::vector<std::uint8_t> out;
    const double full = BestSeconds(0, 0, out);
    out.clear();
    out.shrink_to_fit();
    // The high-water mark is set back to the current size before the small decodes.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double baseline = bench::StatusMiB("VmRSS");
    const double small = BestSeconds(ThumbWidth, ThumbHeight, out);
    const double peakGrowth = bench::StatusMiB("VmHWM") - baseline;
    const double fullBufferMiB = SourceWidth * 4.0 * SourceHeight / (1 << 20);
    const double speedUp = full / small;
    std::printf(
        "summary: full %.1f ms, to %ux%u %.1f ms, %.1fx faster; peak growth %.2f MiB of a %.1f MiB "
        "full buffer\n",
        full * 1000, ThumbWidth, ThumbHeight, small * 1000, speedUp, peakGrowth, fullBufferMiB);
    const bool ok = full > 0 && small > 0 && speedUp >= 4 && peakGrowth < fullBufferMiB / 10;
    std::printf("%s\n", ok ? "summary: holds" : "summary: DOES NOT HOLD");
    return ok ? 0 : 1;
}
