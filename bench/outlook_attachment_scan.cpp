// The send gate's attachment scan on a mail with ten 20 MiB attachments, five Word
// packages and five PDFs, each marked RESTRICTED and padded with 20 MiB of incompressible
// bytes (a stored picture in the package, an image stream in the PDF), against copying
// the same files in the same run. The scan saves each attachment into the private scratch
// folder and reads its marking; the copy reads and writes the same bytes. Beside the two
// figures stand their ratio and whether it is within 3, over three scans and three copies.
//
//   bench_outlook_attachment_scan [benchmark flags]

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "dialogs/ProgressBar.h"
#include "labels/LabelWriter.h"
#include "outlook/OutlookHost.h"
#include "outlook/OutlookItems.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "platform/rtl/Files.h"
#include "testkit/ModuleKit.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/PdfFixture.h"

namespace {

namespace ol = om::outlook;

constexpr int AttachmentCount = 10;
constexpr std::int64_t PaddingMiB = 20;
constexpr double Target = 3.0;
constexpr const char* R = R"({"class":"R"})";

std::string Padding() {
    const std::string& block = bench::InputBlock(bench::TInput::Incompressible);
    std::string padding;
    padding.reserve(static_cast<std::size_t>(PaddingMiB) << 20);
    for (std::int64_t i = 0; i < PaddingMiB; ++i) padding += block;
    return padding;
}

// A Word package marked by its custom property, its picture stored as pictures are.
std::string MarkedDocx(const std::string& name, const std::string& padding) {
    const std::string path = bench::Scratch().Path(name);
    testkit::ZipBuilder zip =
        testkit::OoxmlBuilder(testkit::OoxmlKind::okWord).CustomProperty("SorvaneMarking", R).Zip();
    zip.Add("word/media/image1.png", std::string_view(padding), false);
    zip.WriteFile(path);
    return path;
}

// A one-page PDF with a large image stream, marked by the label writer.
std::string MarkedPdf(const std::string& name, const std::string& padding) {
    const std::string plain = bench::Scratch().Path("plain-" + name);
    testkit::PdfWriter w = testkit::PdfMinimal();
    w.Stream(
        4, "/Type/XObject/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray",
        padding);
    w.XRefTable({"/Root 1 0 R"});
    w.SaveTo(plain);
    const std::string path = bench::Scratch().Path(name);
    if (!sorvane::WriteClassificationProperty(plain, path, "SorvaneMarking", R, ""))
        throw std::runtime_error("the PDF could not be marked");
    rtl::DeleteFile(plain);
    return path;
}

// Copies the file in 1 MiB blocks.
void CopyFile(const std::string& ASource, const std::string& ADestination) {
    std::ofstream out(ADestination, std::ios::binary);
    bench::ForEachBlock(ASource, [&](const unsigned char* d, std::size_t n) {
        out.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
    });
}

void BM_ScanAttachments(benchmark::State& AState) {
    testkit::TModuleKit kit;
    kit.Attach(sorvane::ohaOutlook);
    kit.FinishStartup();
    const com::TComPtr<ol::TOlApplication> app = com::MakeComObject<ol::TOlApplication>();
    app->OutboxFolder = kit.ScratchPath("outbox");
    ol::TOutlookDriver driver{*app};
    ol::TOutlookApplication olApp;
    olApp.ConnectTo(app.get());
    sorvane::TOutlookHost host(&kit.Module(), &olApp);

    const std::string padding = Padding();
    std::vector<std::string> files;
    for (int i = 0; i < AttachmentCount; ++i)
        files.push_back(i % 2 == 0 ? MarkedDocx("report" + std::to_string(i) + ".docx", padding)
                                   : MarkedPdf("scan" + std::to_string(i) + ".pdf", padding));
    std::int64_t bytes = 0;
    for (const std::string& f : files) {
        bytes += rtl::FileSize(f);
        if (host.ReadFileClassification(rtl::ExtractFileName(f), f) != R) {
            AState.SkipWithError(("not read as RESTRICTED: " + f).c_str());
            return;
        }
    }

    // A mail at RESTRICTED: every attachment is read and none is reported.
    ol::TOlItem& mail = driver.Compose().Item();
    mail.Subject = "Files";
    mail.SetBody("See attached.");
    sorvane::SetItemProperty(mail.Dispatch(), sorvane::CurrentMarkProperty, R);
    for (const std::string& f : files) driver.Attach(mail, f);
    const std::int32_t restricted = kit.Module().getClassLevel(R);

    const bench::TPeakMemory memory;
    double scan = 0;
    for (auto _ : AState) {
        std::string report;
        std::int32_t maxLevel = -1;
        scan += bench::Seconds([&] { host.ScanAttachments(report, maxLevel, mail.Dispatch()); });
        if (!report.empty() || maxLevel != restricted)
            AState.SkipWithError("the scan read a wrong level");
    }
    memory.Report(AState, bytes);

    // The same bytes copied as often, file by file.
    const std::string copy = bench::Scratch().Path("copy.bin");
    const double copied = bench::Seconds([&] {
        for (benchmark::IterationCount i = 0; i < AState.iterations(); ++i)
            for (const std::string& f : files) CopyFile(f, copy);
    });
    rtl::DeleteFile(copy);

    const double mb = static_cast<double>(bytes) / 1e6 * static_cast<double>(AState.iterations());
    AState.counters["scan_MBps"] = mb / scan;
    AState.counters["copy_MBps"] = mb / copied;
    AState.counters["ratio"] = scan / copied;
    AState.counters["target"] = Target;
    AState.counters["met"] = scan / copied <= Target ? 1 : 0;
    for (const std::string& f : files) rtl::DeleteFile(f);
}

}  // namespace

int main(int argc, char** argv) {
    // The scan's copies go to the private temporary folder, kept on the inputs' file system.
    ::setenv("XDG_RUNTIME_DIR", bench::Scratch().Dir().c_str(), 1);
    benchmark::RegisterBenchmark("BM_ScanAttachments/10x20MiB", BM_ScanAttachments)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
