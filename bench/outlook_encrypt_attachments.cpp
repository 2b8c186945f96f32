// Protecting the attachments of a mail on Outlook's stand-in: EncryptAttachments on a
// compose mail with four 32 MiB incompressible attachments, against ExportProtectedFile
// on the same four files, both for the generic recipient, one after the other in each
// iteration of the same run. The host's extra work (saving each attachment, reading its
// marking, attaching the container and deleting the original) should cost at most 1.3
// times the bare export: "ratio" is host time over export time. Every run reports its
// peak resident memory.
//
//   bench_outlook_encrypt_attachments [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/Sorvane_IMPL.h"
#include "outlook/OutlookHost.h"
#include "outlook/OutlookItems.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Secret.h"
#include "platform/win/Registry.h"
#include "protection/zelCrypt.h"
#include "testkit/CertFactory.h"
#include "testkit/ModuleKit.h"

namespace {

namespace ol = om::outlook;

constexpr std::int64_t AttachmentMiB = 32;
constexpr int AttachmentCount = 4;
constexpr const char* GenericMode = "Table";
constexpr const char* MailMarking = R"({"class":"U","org":"ACME"})";

// The module attached for Outlook with the sample configuration, an unlocked own identity
// (every container is signed), the generic recipient in the machine setting, and the
// Outlook stand-in with its driver and the host.
struct TWorld {
    TWorld() {
        rtl::ForceDirectories(Kit.ScratchPath("run"), true);
        ::setenv("XDG_RUNTIME_DIR", Kit.ScratchPath("run").c_str(), 1);
        ::setenv("SORVANE_EVENTLOG", Kit.ScratchPath("eventlog.jsonl").c_str(), 1);

        const testkit::KeyAndCert generic =
            testkit::MakeSelfSigned("EC:P-256", "Generic Recipient");
        rtl::ForceDirectories(Kit.ScratchPath("install"));
        const std::string genericKey = Kit.ScratchPath("install/generic.key");
        rtl::WriteFileAtomic(genericKey, testkit::PrivateKeyPEM(generic.Key.get()));
        rtl::WriteFileAtomic(Kit.ScratchPath("install/generic.crt"),
                             testkit::CertificatePEM(generic.Cert.get()), 0644);
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        reg.OpenKey("\\SOFTWARE\\SOR_VANE", true);
        reg.WriteString(sorvane::GenericRecipientKeyValue, genericKey);

        Kit.Attach(sorvane::ohaOutlook);
        Kit.FinishStartup();

        const std::string password = "bench password";
        const testkit::KeyAndCert own = testkit::MakeSelfSigned("EC:P-256", "bench");
        const std::string folder = sorvane::IdentityFolder();
        rtl::ForceDirectories(folder, true);
        rtl::WriteFileAtomic(folder + "bench.crt", testkit::CertificatePEM(own.Cert.get()), 0644);
        rtl::WriteFileAtomic(folder + "bench.key", testkit::PrivateKeyPEM(own.Key.get(), password));
        sorvane::TECCCert.myECCCertName = "bench";
        sorvane::TECCCert.myECCCertPasswd.Assign(password);
        Kit.WriteUserData(R"({"categories":[],"ECC":{"myCert":"bench"}})");
        sorvane::ClassificationFormat.originator = "ACME";

        App->OutboxFolder = Kit.ScratchPath("outbox");
        OlApp.ConnectTo(App.get());
        Host = std::make_unique<sorvane::TOutlookHost>(&Kit.Module(), &OlApp);
    }
    ~TWorld() {
        Host.reset();
        OlApp.Disconnect();
    }

    testkit::TModuleKit Kit;
    com::TComPtr<ol::TOlApplication> App = com::MakeComObject<ol::TOlApplication>();
    ol::TOutlookDriver Driver{*App};
    ol::TOutlookApplication OlApp;
    std::unique_ptr<sorvane::TOutlookHost> Host;
};

// Four different incompressible files: each the input block turned by its own offset.
const std::vector<std::string>& Inputs() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> made;
        const std::string& block = bench::InputBlock(bench::TInput::Incompressible);
        for (int i = 0; i < AttachmentCount; ++i) {
            std::string turned = block.substr(static_cast<std::size_t>(i) * 4099) +
                                 block.substr(0, static_cast<std::size_t>(i) * 4099);
            const std::string path =
                bench::Scratch().Path("attachment-" + std::to_string(i + 1) + ".dat");
            std::string content;
            content.reserve(static_cast<std::size_t>(AttachmentMiB) << 20);
            for (std::int64_t m = 0; m < AttachmentMiB; ++m) content += turned;
            rtl::WriteFileAtomic(path, content, 0600);
            made.push_back(path);
        }
        return made;
    }();
    return files;
}

// Made in main and freed before it returns, ahead of the module's own statics.
std::unique_ptr<TWorld> World;

void BM_EncryptAttachments(benchmark::State& AState) {
    TWorld& world = *World;
    const std::vector<std::string>& inputs = Inputs();
    std::vector<std::string> contents;
    for (const std::string& path : inputs) contents.push_back(rtl::ReadFileBytes(path));
    const std::string exported = bench::Scratch().Path("exported.tdf");
    const bench::TPeakMemory memory;
    double hostSeconds = 0;
    double exportSeconds = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        ol::TOlItem& mail = world.Driver.Compose().Item();
        sorvane::SetItemProperty(mail.Dispatch(), sorvane::CurrentMarkProperty, MailMarking);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            auto att = com::MakeComObject<ol::TOlAttachment>(mail);
            att->Bytes = contents[i];
            att->FileName = att->DisplayName = rtl::ExtractFileName(inputs[i]);
            mail.Attachments().push_back(att);
        }
        AState.ResumeTiming();

        bool done = false;
        hostSeconds += bench::Seconds([&] {
            done = world.Host->EncryptAttachments(GenericMode, rtl::SecretString(), nullptr,
                                                  mail.Dispatch());
        });
        if (!done) {
            AState.SkipWithError("EncryptAttachments failed");
            break;
        }
        for (const auto& att : mail.Attachments()) {
            if (!att->FileName.ends_with(".tdf")) {
                AState.SkipWithError("an attachment was left unprotected");
                break;
            }
        }

        std::int32_t code = sorvane::crDone;
        exportSeconds += bench::Seconds([&] {
            for (const std::string& path : inputs) {
                code =
                    sorvane::ExportProtectedFile(path, exported, GenericMode, rtl::SecretString(),
                                                 "ACME", {}, MailMarking, "", "");
                if (code != sorvane::crDone) return;
            }
        });
        if (code != sorvane::crDone) {
            AState.SkipWithError("ExportProtectedFile failed");
            break;
        }

        AState.PauseTiming();
        mail.Attachments().clear();
        rtl::DeleteFile(exported);
        AState.ResumeTiming();
    }
    const std::int64_t bytes = std::int64_t{AttachmentCount} * (AttachmentMiB << 20);
    memory.Report(AState, bytes);
    const double n = static_cast<double>(AState.iterations());
    AState.counters["host_s"] = hostSeconds / n;
    AState.counters["export_s"] = exportSeconds / n;
    AState.counters["host_MBps"] = static_cast<double>(bytes) / 1e6 * n / hostSeconds;
    AState.counters["export_MBps"] = static_cast<double>(bytes) / 1e6 * n / exportSeconds;
    AState.counters["ratio"] = hostSeconds / exportSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_EncryptAttachments/4x32MiB/generic", BM_EncryptAttachments)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    World = std::make_unique<TWorld>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    World.reset();
    return 0;
}
