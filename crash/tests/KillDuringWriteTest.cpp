// Every writer that replaces a file, killed at random moments while it writes in a
// loop: the file reads as the old or the new content with its attributes, the next
// write succeeds, and no temporary file stays once that write has run.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/JsonUtils.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Secret.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/TempFiles.h"
#include "platform/win/Registry.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/TdfWorkingCopy.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/PdfFixture.h"
#include "testkit/TdfTamper.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace sorvane;

constexpr int Rounds = 24;

// Every entry of a folder, dot files and links included.
std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

std::vector<std::string> TempNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : FolderEntries(folder))
        if (name.rfind(rtl::TempFilePrefix, 0) == 0) names.push_back(name);
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Version numbers are written as "v<n>"; -1 for anything else.
int VersionOf(const std::string& text) {
    if (text.size() < 2 || text[0] != 'v') return -1;
    int n = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || n > 100000000) return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

// One replacing writer as the test drives it.
struct TWriter {
    // The folder the writer replaces its file in, watched for leftovers.
    std::string Folder;
    // One complete write of version n.
    std::function<void(int n)> Write;
    // The version the target reads as (checking its attributes too); -1 with a reason
    // in *fault when it is not a complete version.
    std::function<int(std::string* fault)> Read;
    // Versions only grow (false where the writer alternates between fixed contents or
    // the target may be absent between writes).
    bool Monotonic = true;
    // Checks a temporary file left between its link and its rename: it must be whole.
    std::function<bool(const std::string& path)> Whole;
    // A check of the target once the next write has run ("" when it passes).
    std::function<std::string()> Settled;
};

class KillDuringWriteTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        rtl::SetNamedTempFilesForTests(GetParam());
        rtl::ForceDirectories(FScratch.Path("run"), true);
        ::setenv("XDG_RUNTIME_DIR", FScratch.Path("run").c_str(), 1);
    }
    void TearDown() override { rtl::SetNamedTempFilesForTests(false); }

    std::string Path(const std::string& name) const { return FScratch.Path(name); }
    bool Named() const { return GetParam(); }

    // Forks a child that writes versions first, first + 1, ... until it is killed after
    // delay microseconds; false when the child ended by itself (a failing write).
    static bool KillChildAfter(const TWriter& w, int first, long delayUs) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                for (int n = first;; ++n) w.Write(n);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child write failed: %s\n", e.what());
            }
            ::_exit(3);
        }
        ::usleep(static_cast<useconds_t>(delayUs));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    void Run(const TWriter& w, unsigned seed) {
        // Kill moments spread over a few writes, measured here first.
        const auto t0 = std::chrono::steady_clock::now();
        for (int n = 1; n <= 3; ++n) w.Write(n);
        const long writeUs =
            static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - t0)
                                  .count() /
                              3);
        const std::set<std::string> settled = FolderEntries(w.Folder);
        std::string fault;
        ASSERT_EQ(w.Read(&fault), 3) << fault;

        std::mt19937 rng(seed);
        std::uniform_int_distribution<long> delay(0, 3 * writeUs + 500);
        int floor = 3;
        int leftAfterKill = 0;
        for (int round = 0; round < Rounds; ++round) {
            const int first = (round + 1) * 1000;
            ASSERT_TRUE(KillChildAfter(w, first, delay(rng))) << "round " << round;
            const int version = w.Read(&fault);
            ASSERT_GE(version, w.Monotonic ? floor : 0) << "round " << round << ": " << fault;
            for (const std::string& name : TempNames(w.Folder)) {
                ++leftAfterKill;
                // Without O_TMPFILE a kill leaves partial files; with it only a whole
                // file between its link and its rename.
                if (!Named() && w.Whole) {
                    EXPECT_TRUE(w.Whole(w.Folder + "/" + name)) << name;
                }
            }
            // The next write in the folder succeeds and clears what the kill left.
            const int next = first + 999;
            ASSERT_NO_THROW(w.Write(next)) << "round " << round;
            ASSERT_EQ(w.Read(&fault), next) << "round " << round << ": " << fault;
            floor = next;
            if (w.Settled) {
                ASSERT_EQ(w.Settled(), "") << "round " << round;
            }
            ASSERT_EQ(FolderEntries(w.Folder), settled) << "round " << round;
        }
        // Naming happens only in the short step between link and rename.
        if (!Named()) {
            EXPECT_LE(leftAfterKill, Rounds / 4);
        }
        std::printf("[ kills    ] %d rounds, %d with a temporary file left, kill within %ld us\n",
                    Rounds, leftAfterKill, 3 * writeUs + 500);
    }

    testkit::ScratchFolder FScratch;
};

// ---- settings merge-save ---------------------------------------------------------

int SettingsVersion(const std::string& path, std::string* fault) {
    try {
        const std::unique_ptr<rtl::TJSONObject> o = LoadJsonFile(path);
        const rtl::TJSONValue* keep = o->Get("keep");
        const rtl::TJSONValue* n = o->Get("n");
        if (!keep || keep->Value() != "yes" || !n) return *fault = "members missing", -1;
        return VersionOf(n->Value());
    } catch (const std::exception& e) {
        *fault = e.what();
        return -1;
    }
}

TEST_P(KillDuringWriteTest, SettingsMergeSave) {
    const std::string file = Path("settings/Sorvane.json");
    rtl::ForceDirectories(Path("settings"));
    rtl::WriteFileAtomic(file, R"({"keep":"yes","n":"v0"})", 0640);
    TWriter w;
    w.Folder = Path("settings");
    w.Write = [&](int n) {
        // What a dialog does: read, change one member, merge it into the file as it is now.
        const std::unique_ptr<rtl::TJSONObject> base = LoadJsonFile(file);
        std::unique_ptr<rtl::TJSONValue> mineValue = CloneJsonValue(base.get());
        auto& mine = static_cast<rtl::TJSONObject&>(*mineValue);
        JsonRemoveKey(mine, "n");
        mine.Add("n", std::make_unique<rtl::TJSONString>("v" + std::to_string(n)));
        SaveJsonFile(&mine, file, base.get(), false);
    };
    w.Read = [&](std::string* fault) {
        if (ModeOf(file) != 0640) return *fault = "mode lost", -1;
        return SettingsVersion(file, fault);
    };
    w.Whole = [](const std::string& path) {
        std::string fault;
        return SettingsVersion(path, &fault) >= 0;
    };
    Run(w, 1);
}

// ---- registry hive -----------------------------------------------------------------

// The registry settles its hive's file name on first use, so one folder serves every
// case run in this process.
const std::string& RegistryFolder() {
    static const testkit::ScratchFolder folder;
    return folder.Dir();
}

TEST_P(KillDuringWriteTest, RegistryWrite) {
    ::setenv("SORVANE_REGISTRY", RegistryFolder().c_str(), 1);
    const std::string hive = win::RegistryHiveFile(win::HKEY_CURRENT_USER);
    ASSERT_EQ(rtl::ExtractFileDir(hive), RegistryFolder());
    {
        win::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Sorvane\\Crash", true));
        reg.WriteString("keep", "yes");
    }
    TWriter w;
    w.Folder = RegistryFolder();
    w.Write = [](int n) {
        win::TRegistry reg;
        if (!reg.OpenKey("Software\\Sorvane\\Crash", true))
            throw rtl::Exception("cannot open the key");
        reg.WriteString("n", "v" + std::to_string(n));
    };
    w.Read = [&](std::string* fault) {
        try {
            if (ModeOf(hive) != 0600) return *fault = "mode lost", -1;
            win::TRegistry reg;
            if (!reg.OpenKeyReadOnly("Software\\Sorvane\\Crash")) return *fault = "key lost", -1;
            if (reg.ReadString("keep") != "yes") return *fault = "value lost", -1;
            return VersionOf(reg.ReadString("n"));
        } catch (const std::exception& e) {
            *fault = e.what();
            return -1;
        }
    };
    w.Whole = [](const std::string& path) {
        return rtl::ParseJSONValue(rtl::ReadFileBytes(path)) != nullptr;
    };
    Run(w, 2);
}

// ---- containers --------------------------------------------------------------------

std::string PlainContent(int n) {
    // Large enough that a write takes a while: the kill lands inside the payload.
    std::string text = "v" + std::to_string(n) + "\n";
    text.resize(300000, 'x');
    return text;
}

int PlainVersion(const std::string& text) {
    return VersionOf(text.substr(0, text.find('\n')));
}

TEST_P(KillDuringWriteTest, ContainerEncrypt) {
    const auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    rtl::ForceDirectories(Path("box"));
    rtl::ForceDirectories(Path("opened"), true);
    const std::string box = Path("box/report.tdf");
    testkit::WriteContainer(box, {.Content = PlainContent(0), .Recipients = {bob.get()}});
    ::chmod(box.c_str(), 0640);
    TWriter w;
    w.Folder = Path("box");
    w.Write = [&](int n) {
        const std::string plain = PlainContent(n);
        rtl::TMemoryStream input(std::vector<std::uint8_t>(plain.begin(), plain.end()));
        TTDFManager::EncryptFile(input, "report.txt", box, {bob.get()}, nullptr, 65536,
                                 R"({"org":"ACME","class":"U"})", true, rtl::SecretString(), "", "",
                                 "", "");
    };
    auto versionOf = [&](const std::string& path, std::string* fault) {
        try {
            TTDFManager::DecryptFile(path, Path("opened/plain.txt"), bob.get(), rtl::SecretString(),
                                     false);
            return PlainVersion(rtl::ReadFileBytes(Path("opened/plain.txt")));
        } catch (const std::exception& e) {
            *fault = e.what();
            return -1;
        }
    };
    w.Read = [&](std::string* fault) {
        if (ModeOf(box) != 0640) return *fault = "mode lost", -1;
        return versionOf(box, fault);
    };
    w.Whole = [&](const std::string& path) {
        std::string fault;
        return versionOf(path, &fault) >= 0;
    };
    Run(w, 3);
}

TEST_P(KillDuringWriteTest, ContainerDecrypt) {
    const auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    rtl::ForceDirectories(Path("boxes"));
    rtl::ForceDirectories(Path("plain"));
    const std::string even = Path("boxes/even.tdf");
    const std::string odd = Path("boxes/odd.tdf");
    testkit::WriteContainer(even, {.Content = PlainContent(2), .Recipients = {bob.get()}});
    testkit::WriteContainer(odd, {.Content = PlainContent(1), .Recipients = {bob.get()}});
    const std::string output = Path("plain/report.txt");
    rtl::WriteFileAtomic(output, "older and more open", 0644);
    TWriter w;
    w.Folder = Path("plain");
    w.Monotonic = false;
    w.Write = [&](int n) {
        TTDFManager::DecryptFile(n % 2 ? odd : even, output, bob.get(), rtl::SecretString(), false);
    };
    // The plaintext is 1 or 2, whole; the driver's versions only say which container.
    auto versionOf = [](const std::string& path, std::string* fault) {
        const std::string text = rtl::ReadFileBytes(path);
        const int v = PlainVersion(text);
        if (text != PlainContent(v)) return *fault = "not a whole plaintext", -1;
        return v;
    };
    int lastWritten = 0;
    const auto write = w.Write;
    w.Write = [&, write](int n) {
        write(n);
        lastWritten = n;
    };
    w.Read = [&](std::string* fault) {
        if (ModeOf(output) != 0600) return *fault = "decrypted output is not private", -1;
        const int v = versionOf(output, fault);
        if (v < 0) return -1;
        // The parent's own writes are checked exactly; after a kill either file is fine.
        return v == (lastWritten % 2 ? 1 : 2) ? lastWritten : 0;
    };
    w.Whole = [&](const std::string& path) {
        std::string fault;
        return versionOf(path, &fault) >= 0;
    };
    Run(w, 4);
    // The scratch copy of the payload never shows in the private temporary folder.
    EXPECT_TRUE(TempNames(Path("run/sorvane")).empty());
}

// ---- label writing (package rewrite) ------------------------------------------------

TEST_P(KillDuringWriteTest, LabelWrite) {
    rtl::ForceDirectories(Path("docs"));
    const std::string source = Path("source.docx");
    testkit::OoxmlBuilder(testkit::OoxmlKind::okWord)
        .CustomProperty("Other", std::string(200000, 'p'))
        .WriteFile(source);
    const std::string dest = Path("docs/marked.docx");
    TWriter w;
    w.Folder = Path("docs");
    w.Monotonic = false;  // the writer creates its file; between writes there is none
    w.Write = [&](int n) {
        rtl::TryDeleteFile(dest);
        if (!WriteClassificationProperty(source, dest, "Classification", "v" + std::to_string(n),
                                         ""))
            throw rtl::Exception("label write refused");
    };
    w.Read = [&](std::string* fault) {
        if (!rtl::FileExists(dest)) return 0;
        const testkit::ProgramResult r = testkit::RunProgram({"/usr/bin/unzip", "-tq", dest});
        if (r.exitCode != 0) return *fault = r.output, -1;
        const int v = VersionOf(ReadClassificationProperty(dest, "Classification"));
        if (v < 0) *fault = "no marking";
        return v;
    };
    Run(w, 5);
}

// ---- working-copy note ----------------------------------------------------------------

TEST_P(KillDuringWriteTest, WorkingCopyNote) {
    rtl::ForceDirectories(Path("work"));
    const std::string doc = Path("work/report.docx");
    const std::string notePath = WorkingCopyNotePath(doc);
    auto note = [&](int n) {
        TWorkingCopyNote w;
        w.container = Path("boxes/v" + std::to_string(n));
        w.saved = 45000.5;
        return w;
    };
    WriteWorkingCopyNote(doc, note(0));
    TWriter w;
    w.Folder = Path("work");
    w.Write = [&](int n) { WriteWorkingCopyNote(doc, note(n)); };
    w.Read = [&](std::string* fault) {
        if (rtl::FileGetAttr(notePath) != rtl::faHidden)
            return *fault = "the note is not hidden", -1;
        if (ModeOf(notePath) != 0600) return *fault = "mode lost", -1;
        TWorkingCopyNote read;
        if (!ReadWorkingCopyNote(doc, read)) return *fault = "the note does not read", -1;
        return VersionOf(rtl::ExtractFileName(read.container));
    };
    w.Whole = [](const std::string& path) {
        return rtl::FileGetAttr(path) == rtl::faHidden &&
               rtl::ReadFileBytes(path).find("v") != std::string::npos;
    };
    Run(w, 6);
}

// ---- PDF metadata update ----------------------------------------------------------------

TEST_P(KillDuringWriteTest, PdfMetadataUpdate) {
    rtl::ForceDirectories(Path("pdf"));
    const std::string file = Path("pdf/report.pdf");
    testkit::PdfWriter pdf = testkit::PdfMinimal();
    pdf.XRefTable({"/Root 1 0 R"});
    pdf.SaveTo(file);
    // A long line makes every update span many pages, so that a kill can cut one.
    SetPdfMetadataValue(file, "Padding", std::string(400000, 'p'));
    SetPdfMetadataValue(file, "Classification", "v0");
    TWriter w;
    w.Folder = Path("pdf");
    w.Write = [&](int n) { SetPdfMetadataValue(file, "Classification", "v" + std::to_string(n)); };
    // A kill may cut an update short: the file reads as of its last complete update,
    // and the next writer cuts the torn bytes before it appends.
    w.Read = [&](std::string* fault) {
        const int v = VersionOf(GetPdfMetadataValue(file, "Classification"));
        if (v < 0) *fault = "no marking";
        return v;
    };
    w.Settled = [&] {
        const testkit::ProgramResult r = testkit::RunProgram({"/usr/bin/qpdf", "--check", file});
        return r.exitCode == 0 ? std::string() : r.output;
    };
    Run(w, 7);
}

std::string CaseName(const ::testing::TestParamInfo<bool>& p) {
    return p.param ? "NamedTemporaries" : "OTmpFile";
}

INSTANTIATE_TEST_SUITE_P(Writers, KillDuringWriteTest, ::testing::Values(false, true), CaseName);

}  // namespace
