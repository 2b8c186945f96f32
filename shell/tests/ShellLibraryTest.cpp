// The real libSorvaneShell.so, loaded as Explorer loads it, and the test Explorer run
// against it. The library has its own copy of every stand-in, so these tests talk to it
// only through its exports and the files both sides read: a scratch registry (hive
// files), a scratch APPDATA with "Sorvane.json", the marked fixtures. The PNGs stay in
// the build folder (shell/png/<test>/) for a person to look at.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComServer.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/shellapi/Gdi.h"
#include "platform/shellapi/ShellInterfaces.h"
#include "platform/vcl/codec/PngCodec.h"
#include "platform/win/Registry.h"
#include "shell/ShellClassIds.h"
#include "shell/ShellIconHandler.h"
#include "shell/StampRendering.h"
#include "shell/tests/ShellTestSupport.h"

// POSIX leaves this declaration to the program. RunProgram hands it to posix_spawn, so a child
// sees the APPDATA and SORVANE_REGISTRY that the fixture set with setenv.
extern char** environ;

namespace {

using namespace sorvane;
using com::HRESULT;
using shelltest::Fixture;

// ---- the library --------------------------------------------------------------------

class TShellLibrary {
  public:
    // RTLD_NOW resolves the symbols during the load, so an undefined one fails here and not in the
    // middle of a test. RTLD_LOCAL keeps the library's symbols out of the lookup of objects loaded
    // later. If the load fails, the function pointers stay null, so Create and CanUnloadNow need a
    // successful load.
    TShellLibrary() {
        FHandle = ::dlopen(SORVANE_SHELL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(FHandle, nullptr) << ::dlerror();
        if (!FHandle) return;
        FGetClassObject =
            reinterpret_cast<com::TDllGetClassObject>(::dlsym(FHandle, "DllGetClassObject"));
        FCanUnloadNow =
            reinterpret_cast<com::TDllCanUnloadNow>(::dlsym(FHandle, "DllCanUnloadNow"));
    }
    ~TShellLibrary() { Unload(); }

    // Takes the COM route: the export gives the class factory, the factory gives the object. The
    // factory is released on return, so afterwards only the object holds on to the library. A
    // failure is recorded as a test failure and gives an empty pointer, which callers must check
    // before use.
    template <class I>
    com::TComPtr<I> Create(const com::CLSID& clsid) {
        com::TComPtr<com::IClassFactory> factory;
        EXPECT_EQ(FGetClassObject(clsid, com::IClassFactory::InterfaceId, factory.put_void()),
                  com::S_OK);
        com::TComPtr<I> object;
        if (factory) {
            EXPECT_EQ(factory->CreateInstance(nullptr, I::InterfaceId, object.put_void()),
                      com::S_OK);
        }
        return object;
    }
    HRESULT CanUnloadNow() const { return FCanUnloadNow(); }
    // May be called early; clearing the handle keeps the destructor from closing it a second time.
    // Release the objects from Create first, because their code and vtables go with the library.
    // The two function pointers are not cleared and must not be called afterwards.
    void Unload() {
        if (FHandle) ::dlclose(FHandle);
        FHandle = nullptr;
    }

  private:
    void* FHandle = nullptr;
    com::TDllGetClassObject FGetClassObject = nullptr;
    com::TDllCanUnloadNow FCanUnloadNow = nullptr;
};

bool LibraryMapped() {
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process.
    // That handle counts as one more reference, so it is closed again at once; otherwise the
    // question itself would keep the library mapped.
    void* h = ::dlopen(SORVANE_SHELL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

// Names of the shared objects in this process at the moment, as a set so that two snapshots can be
// compared directly. The main program usually reports an empty name, and a null name is stored as
// empty too.
std::set<std::string> MappedObjects() {
    std::set<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name ? info->dlpi_name
                                                                             : "");
            // Zero tells dl_iterate_phdr to go on; another value would end the walk after the
            // first object.
            return 0;
        },
        &names);
    return names;
}

// ---- programs -----------------------------------------------------------------------

struct TRun {
    // Stays -1 if the program could not be started, a value that no exit status or signal gives.
    int Code = -1;
    std::string Output;
};

// Runs a program to its end and returns its exit code with stdout and stderr together. posix_spawn
// does not search PATH, so argv[0] must be a path. The output goes to a file and not a pipe, so a
// talkative child cannot block on a full pipe while the parent waits for it.
TRun RunProgram(const std::vector<std::string>& argv, const std::string& outputFile) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn. The const_cast is there because
    // posix_spawn takes char* const[], though it doesn't change the strings.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the order they are added. Descriptor 1 must be the file before 2 is made a
    // copy of it; the other way round, stderr would still go to the parent's stdout. As copies
    // they share one file offset, so the two streams don't overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    TRun run;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal gets 128 plus the signal number, as shells report it: signal
        // 11 gives 139. So a crash cannot pass for exit code 0.
        run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.Output = rtl::FileExists(outputFile) ? rtl::ReadFileBytes(outputFile) : std::string();
    return run;
}

// One report line of the test Explorer as its fields.
using TFields = std::map<std::string, std::string>;

// What one run of the test Explorer left behind, parsed from its report.txt by RunExplorer. Values
// remain text, so tests compare them as the report spells them, for example "0x80004005".
struct TReport {
    int Code = -1;
    std::map<std::string, TFields> Files;  // by file name
    // Files keeps one entry for a name, so a file listed more than once is counted through these
    // lines instead.
    std::vector<std::string> Lines;        // all lines
    TFields Totals;                        // extracts, gdi-*, errors
    std::string Folder;

    // An unknown file fails the test but still returns a usable reference, to an empty static map;
    // a following at() on it then throws. For a known file the reference points into this report,
    // so the report must outlive it.
    const TFields& Of(const std::string& file) const {
        static const TFields none;
        const auto it = Files.find(file);
        EXPECT_NE(it, Files.end()) << file;
        return it == Files.end() ? none : it->second;
    }
};

TReport RunExplorer(const std::string& name, const std::vector<std::string>& options,
                    const std::vector<std::string>& files) {
    TReport r;
    r.Folder = std::string(SHELL_PNG_DIR) + "/" + name;
    // Pictures and the report of an earlier run must go first, or a run that wrote nothing could
    // be judged by old files.
    rtl::DeleteTree(r.Folder);
    std::vector<std::string> argv = {SORVANE_TEST_EXPLORER, "--out", r.Folder};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), files.begin(), files.end());
    // The log lies beside the run's own folder, and opening it with O_CREAT makes the file but no
    // missing folders.
    rtl::ForceDirectories(std::string(SHELL_PNG_DIR));
    const TRun run = RunProgram(argv, std::string(SHELL_PNG_DIR) + "/" + name + ".log");
    r.Code = run.Code;
    EXPECT_EQ(run.Code, 0) << run.Output;
    const std::string path = r.Folder + "/report.txt";
    // Without a report the result has no files, lines or totals. The exit code is already set and
    // checked, so the caller sees why.
    if (!rtl::FileExists(path)) return r;
    std::istringstream in(rtl::ReadFileBytes(path));
    for (std::string line; std::getline(in, line);) {
        r.Lines.push_back(line);
        if (!line.starts_with("file=")) {
            // Totals are separated by spaces, and words without "=" are dropped: "unload
            // LIBRARY=0x00000000" becomes the key LIBRARY. Cutting at the last "=" leaves an
            // equals sign in a path with the key. If a key comes twice, the later value wins.
            for (const std::string& part : rtl::SplitString(line, ' ')) {
                const std::size_t eq = part.rfind('=');
                if (eq != std::string::npos) r.Totals[part.substr(0, eq)] = part.substr(eq + 1);
            }
            continue;
        }
        TFields f;
        // File lines are separated by tabs, so paths and texts may contain spaces. Here the first
        // "=" cuts, which leaves further ones in the value. A part without "=" becomes a field
        // whose name and value are both the whole part, since npos + 1 wraps to 0.
        for (const std::string& part : rtl::SplitString(line, '\t')) {
            const std::size_t eq = part.find('=');
            f[part.substr(0, eq)] = part.substr(eq + 1);
        }
        r.Files[f["file"]] = f;
    }
    return r;
}

vcl::TRgbaImage ReadPng(const std::string& path) {
    const std::string bytes = rtl::ReadFileBytes(path);
    return vcl::DecodePng(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Straight red, green, blue, alpha of a pixel.
std::vector<int> Rgba(const vcl::TRgbaImage& image, int x, int y) {
    // Rows lie one after another, four bytes to a pixel: in a picture 48 wide, (29, 19) starts at
    // byte (19 * 48 + 29) * 4 = 3764. Nothing checks the range, so x and y must lie inside the
    // picture; tests assert the size before they probe.
    const std::uint8_t* p = &image.Pixels[(static_cast<std::size_t>(y) * image.Width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// An icon's pixels as its PNG holds them (straight alpha).
vcl::TRgbaImage IconImage(shellapi::HICON icon) {
    // The result is used without a test for empty, so the icon must be a live one that can be
    // read.
    const std::optional<shellapi::TIconPixels> p = shellapi::ReadIconPixels(icon);
    vcl::TRgbaImage image(p->Width, p->Height);
    for (std::size_t i = 0; i < p->Pixels.size(); ++i) {
        // The icon holds a pixel as 0xAARRGGBB and the image wants the bytes red, green, blue,
        // alpha: 0xFF2463A6 becomes 36, 99, 166, 255.
        const std::uint32_t v = p->Pixels[i];
        image.Pixels[i * 4] = static_cast<std::uint8_t>(v >> 16);
        image.Pixels[i * 4 + 1] = static_cast<std::uint8_t>(v >> 8);
        image.Pixels[i * 4 + 2] = static_cast<std::uint8_t>(v);
        image.Pixels[i * 4 + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    return image;
}

// ---- the scratch world --------------------------------------------------------------

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char tmpl[] = "/tmp/shelllib-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        FDir = tmpl;
        rtl::ForceDirectories(FDir + "/appdata");
        rtl::ForceDirectories(FDir + "/registry");
        ::setenv("APPDATA", (FDir + "/appdata").c_str(), 1);
        // The hive files every process here reads: this one, the library, the programs.
        ::setenv("SORVANE_REGISTRY", (FDir + "/registry").c_str(), 1);
        // The configuration cache outlives a test within this process. Without the reset,
        // rendering done here could still use the classes of the test before.
        ResetShellConfigCacheForTests();
        // The starting point for TearDown, which expects the same number again: a test has to
        // destroy the icons it makes in this process.
        FGdi = shellapi::GdiObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(shellapi::GdiObjectCount(), FGdi);
        rtl::DeleteTree(FDir);
    }

    void WriteConfig(const std::string& text) {
        rtl::WriteFileAtomic(FDir + "/appdata/Sorvane.json", text);
    }
    // A PDF whose newest metadata line holds the marking (no metadata stream needed).
    std::string MarkedPdf(const std::string& name, const std::string& marking) {
        const std::string path = FDir + "/" + name;
        rtl::WriteFileAtomic(path, "%PDF-1.4\n% a page\noRIVA=" + marking + "\n%%EOF\n");
        return path;
    }

    std::string FDir;
    std::size_t FGdi = 0;
};

// Today moved by a number of days, in the form the markings use. The due dates are computed at run
// time, so the expected results don't change as the calendar moves on.
std::string Day(int offset) {
    return rtl::FormatDateTime("yyyy-mm-dd", rtl::Date() + offset);
}

// The answer to one GetIconLocation call. Index and Flags start at -1 and 99, which no row of the
// tests expects, so an output the handler left unwritten shows up as a mismatch even when the call
// returns S_FALSE or E_PENDING.
struct TLocation {
    HRESULT Result = 0;
    std::string Text;
    int Index = -1;
    shellapi::UINT Flags = 99;
};

// Goes through the steps Explorer takes for one file: create a handler, Load the path, ask the
// second interface of the same object for the location. The handler is new for each call, so
// whatever two calls share lives in the library itself. If no object could be created, the start
// values come back.
TLocation AskLibrary(TShellLibrary& lib, const std::string& file, shellapi::UINT flags,
                     shellapi::UINT length = 260) {
    com::TComPtr<shellapi::IPersistFile> persist =
        lib.Create<shellapi::IPersistFile>(CLSID_SorvaneIconHandler);
    TLocation l;
    if (!persist) return l;
    const std::u16string wide = rtl::Utf8ToUtf16(file);
    EXPECT_EQ(persist->Load(wide.c_str(), 0), com::S_OK);
    com::TComPtr<shellapi::IExtractIconW> icon = persist.As<shellapi::IExtractIconW>();
    // One unit longer than the handler is told, and filled with "#". If the last unit has changed
    // after the call, the handler wrote past the length it was given.
    std::vector<char16_t> buffer(length + 1, u'#');
    l.Result = icon->GetIconLocation(flags, buffer.data(), length, &l.Index, &l.Flags);
    // The buffer is read as a terminated string only on success; for other results Text stays
    // empty and what the buffer holds is not looked at.
    if (l.Result == com::S_OK) l.Text = rtl::Utf16ToUtf8(buffer.data());
    EXPECT_EQ(buffer[length], u'#');
    return l;
}

// An empty name sets the default value of the key.
void PutString(const win::HKEY& root, const std::string& key, const std::string& name,
               const std::string& value) {
    shelltest::SetRegString(root, key, name, value);
}

// ---- the library's shape ------------------------------------------------------------

TEST(ShellLibrary, FourExportsAndNoForbiddenDependency) {
    const std::string out = std::string(SHELL_PNG_DIR) + "/nm.txt";
    rtl::ForceDirectories(SHELL_PNG_DIR);
    const TRun exports =
        RunProgram({"/usr/bin/nm", "-D", "--defined-only", SORVANE_SHELL_LIBRARY}, out);
    ASSERT_EQ(exports.Code, 0);
    // nm prints the name last on a line, so the text after the last space is the name. Comparing
    // whole sets catches an extra export as well as a missing one.
    std::set<std::string> names;
    std::istringstream in(exports.Output);
    for (std::string line; std::getline(in, line);) names.insert(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                            "DllRegisterServer", "DllUnregisterServer"}));

    const TRun needed = RunProgram({"/usr/bin/readelf", "-d", SORVANE_SHELL_LIBRARY}, out);
    ASSERT_EQ(needed.Code, 0);
    // Shows that readelf really listed dependencies. On empty output the searches below would find
    // nothing and pass without proof.
    EXPECT_NE(needed.Output.find("(NEEDED)"), std::string::npos);
    for (const char* forbidden : {"libcrypto", "libssl", "Sorvane64", "Qt", "libcurl"})
        EXPECT_EQ(needed.Output.find(forbidden), std::string::npos) << forbidden;

    // The whole symbol table (not only the exports): the readers are there, no writer.
    const TRun symbols = RunProgram({"/usr/bin/nm", "-C", SORVANE_SHELL_LIBRARY}, out);
    ASSERT_EQ(symbols.Code, 0);
    // The two names that must be present guard the search for the writers: in a library stripped
    // of its symbols, no writer would be found either.
    EXPECT_NE(symbols.Output.find("sorvane::ReadClassificationProperty"), std::string::npos);
    EXPECT_NE(symbols.Output.find("sorvane::TTdfIconHandler::GetIconLocation"), std::string::npos);
    for (const char* writer :
         {"WriteClassificationProperty", "SetPdfMetadataValue", "ClearClassificationFile"})
        EXPECT_EQ(symbols.Output.find(writer), std::string::npos) << writer;
}

TEST_F(LibraryTest, LoadUseUnloadAndLoadAgain) {
    // The same file gives "icon:red" with this configuration and "oriva:0x009AD9" without it, so
    // the location text tells which configuration the library is working with.
    WriteConfig(R"({"classifications":[{"class":"C","icon":"red"}]})");
    // Taken before the load, so that the comparison at the end also covers libraries that came in
    // as dependencies.
    const std::set<std::string> before = MappedObjects();
    {
        TShellLibrary lib;
        const std::set<std::string> loaded = MappedObjects();
        {
            // Held to the end of this block on purpose: it is the object that makes CanUnloadNow
            // answer S_FALSE. The objects made by AskLibrary are already gone by then.
            com::TComPtr<shellapi::IPersistFile> kept =
                lib.Create<shellapi::IPersistFile>(CLSID_SorvaneIconHandler);
            EXPECT_EQ(AskLibrary(lib, Fixture("word-lower-c.docx"), 0).Text,
                      "Sorvane.Stamp|.docx|icon:red|");
            // Explorer draws it too: the stamp picture comes from the library's own table.
            com::TComPtr<shellapi::IExtractIconW> icon = kept.As<shellapi::IExtractIconW>();
            shellapi::HICON large = nullptr, small = nullptr;
            EXPECT_EQ(icon->Extract(u"Sorvane.Stamp|.docx|icon:red|", 0, &large, &small, 32),
                      com::S_OK);
            shellapi::DestroyIcon(large);
            shellapi::DestroyIcon(small);
            // A broken copy keeps what was read, as long as the library stays loaded.
            WriteConfig("{\"classifications\": [");
            EXPECT_EQ(AskLibrary(lib, Fixture("word-lower-c.docx"), 0).Text,
                      "Sorvane.Stamp|.docx|icon:red|");
            EXPECT_EQ(lib.CanUnloadNow(), com::S_FALSE);  // an object lives
        }
        // The block above has released its interface pointers, so no object is left to keep the
        // library in use.
        EXPECT_EQ(lib.CanUnloadNow(), com::S_OK);
        // Using it loaded nothing more.
        EXPECT_EQ(MappedObjects(), loaded);
        lib.Unload();
        EXPECT_FALSE(LibraryMapped());
    }
    EXPECT_EQ(MappedObjects(), before);
    TShellLibrary again;
    // A fresh cache: the broken copy gives no classes, C gets its built-in badge.
    EXPECT_EQ(AskLibrary(again, Fixture("word-lower-c.docx"), 0).Text,
              "Sorvane.Stamp|.docx|oriva:0x009AD9|");
}

// What Explorer receives for the situations of the icon handler, through the library.
TEST_F(LibraryTest, IconLocationsThroughTheLibrary) {
    // An existing file to stand as the icon that was in use before. The number after the comma is
    // the icon index, and the rows below expect it back: 3 for .xlsx, 0 for .docx.
    const std::string icons = Fixture("preview-800x600.png");
    PutString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.xlsx", "Excel.Sheet.12");
    PutString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon.xlsx", icons + ",3");
    PutString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.docx", "Word.Document.12");
    PutString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon.docx", icons + ",0");
    // The default value of an extension's key names its ProgID. Nothing is stored under
    // ShellIconsKey for .docm itself; only the ProgID it has in common with .docx leads to the
    // icon.
    PutString(win::HKEY_LOCAL_MACHINE, "Software\\Classes\\.docm", "", "Word.Document.12");
    const std::string docm = FDir + "/unmarked.docm";
    rtl::CopyFile(Fixture("plain.docx"), docm, true);
    const std::string pdfDue =
        MarkedPdf("yesterday.pdf", R"({"class":"R","rev":")" + Day(-1) + "\"}");
    // The review date is still a day away, but the successor's date is today, and that alone makes
    // the file due. The next marking has the same review date and no successor, and is not due.
    const std::string pdfSuccessor =
        MarkedPdf("successor.pdf",
                  R"({"class":"R","rev":")" + Day(1) + R"(","suc":{"dat":")" + Day(0) + "\"}}");
    const std::string pdfLater =
        MarkedPdf("tomorrow.pdf", R"({"class":"R","rev":")" + Day(1) + "\"}");
    const std::string weird = FDir + "/a.do|cx";
    rtl::CopyFile(Fixture("word-R.docx"), weird, true);

    const shellapi::UINT async = shellapi::GIL_FORSHELL | shellapi::GIL_ASYNC;
    struct Row {
        std::string File;
        shellapi::UINT Flags;
        HRESULT Result;
        std::string Text;
        shellapi::UINT ResultFlags;
        int Index;
    };
    // The parts of a stamp location, split at "|", are the fixed name, the extension, the badge,
    // the frame colour and the word "due". A stamp comes with flags 8 and index 0, a former icon
    // with flags 0 and its own index. The network path appears twice: only with the async flag is
    // the answer put off.
    const std::vector<Row> rows = {
        {Fixture("word-R.docx"), async, com::S_OK, "Sorvane.Stamp|.docx|oriva:0xA66324|", 8, 0},
        {Fixture("excel-C.xlsx"), 0, com::S_OK, "Sorvane.Stamp|.xlsx|oriva:0x009AD9|", 8, 0},
        {Fixture("seventeen.tdf"), 0, com::S_OK, "Sorvane.Stamp|.bin||0x808080", 8, 0},
        {Fixture("not-a-zip.tdf"), 0, com::S_OK, "Sorvane.Stamp|.bin||0x808080", 8, 0},
        {Fixture("damaged.tdf"), 0, com::S_FALSE, "", 0, 0},
        {Fixture("inner.tdf"), 0, com::S_OK, "Sorvane.Stamp|.bin|oriva:0x009AD9|0x009AD9|due", 8,
         0},
        {Fixture("pipe.tdf"), 0, com::S_OK, "Sorvane.Stamp|.bin|oriva:0x009AD9|0x009AD9|due", 8, 0},
        {Fixture("no-assertion.tdf"), 0, com::S_OK, "Sorvane.Stamp|.docx||0x808080", 8, 0},
        {pdfDue, 0, com::S_OK, "Sorvane.Stamp|.pdf|oriva:0xA66324||due", 8, 0},
        {pdfSuccessor, 0, com::S_OK, "Sorvane.Stamp|.pdf|oriva:0xA66324||due", 8, 0},
        {pdfLater, 0, com::S_OK, "Sorvane.Stamp|.pdf|oriva:0xA66324|", 8, 0},
        {Fixture("word-SECRET.docx"), 0, com::S_OK, icons, 0, 0},  // no stamp: the former icon
        {Fixture("plain.xlsx"), 0, com::S_OK, icons, 0, 3},
        {Fixture("plain.pptx"), 0, com::S_FALSE, "", 0, 0},  // never hooked
        {docm, 0, com::S_OK, icons, 0, 0},                   // shares the hooked ProgID
        {weird, 0, com::S_FALSE, "", 0, 0},  // not read, and "|" never reaches a location
        {"//server/share/report.tdf", async, com::E_PENDING, "", 0, 0},
        {"//server/share/report.tdf", 0, com::S_OK, "Sorvane.Stamp|.bin||0x808080", 8, 0},
    };
    // One library serves all the rows, so its caches carry over from row to row as they do in
    // Explorer.
    TShellLibrary lib;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.File + " flags " + std::to_string(r.Flags));
        const TLocation l = AskLibrary(lib, r.File, r.Flags);
        EXPECT_EQ(l.Result, r.Result);
        EXPECT_EQ(l.Text, r.Text);
        EXPECT_EQ(l.Flags, r.ResultFlags);
        EXPECT_EQ(l.Index, r.Index);
    }
    // The buffer: one unit longer than the text succeeds, exactly its length does not
    // (lengths in UTF-16 units: the folder holds a two-unit character).
    const std::string text = "Sorvane.Stamp|.docx|oriva:0xA66324|";
    // The text has 35 units. A length of 36 leaves room for the terminating zero; with 35 the zero
    // has no place, and the handler answers S_FALSE instead of cutting the text short. The text is
    // plain ASCII, so its bytes and its UTF-16 units are equal in number.
    const auto n = static_cast<shellapi::UINT>(text.size());
    EXPECT_EQ(AskLibrary(lib, Fixture("word-R.docx"), 0, n + 1).Result, com::S_OK);
    EXPECT_EQ(AskLibrary(lib, Fixture("word-R.docx"), 0, n).Result, com::S_FALSE);
    const std::string wideName = FDir + "/\xF0\x9F\x93\x84.xlsx";  // U+1F4C4, two UTF-16 units
    rtl::CopyFile(Fixture("plain.xlsx"), wideName, true);
    // Replaces the value set above while the library is loaded. The next call must return the new
    // path, so the former icon may not be remembered from the earlier rows.
    PutString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon.xlsx", wideName + ",1");
    // Counted in UTF-16 units, since the byte count is larger here: the character takes four bytes
    // in UTF-8 but two units. A length based on bytes would leave room to spare and miss the
    // boundary.
    const auto units = static_cast<shellapi::UINT>(rtl::Utf16Length(wideName));
    EXPECT_EQ(AskLibrary(lib, Fixture("plain.xlsx"), 0, units + 1).Text, wideName);
    EXPECT_EQ(AskLibrary(lib, Fixture("plain.xlsx"), 0, units).Result, com::S_FALSE);
    // Network stamps switched off: answered at once.
    shelltest::SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "NetworkFiles", 0);
    EXPECT_EQ(AskLibrary(lib, "//server/share/report.tdf", async).Result, com::S_OK);
}

TEST_F(LibraryTest, ExtractThroughTheLibrary) {
    TShellLibrary lib;
    com::TComPtr<shellapi::IExtractIconW> icon =
        lib.Create<shellapi::IExtractIconW>(CLSID_SorvaneIconHandler);
    ASSERT_TRUE(icon);
    struct Row {
        std::u16string Location;
        shellapi::UINT Sizes;
        HRESULT Result;
        int Large, Small;
    };
    // Sizes holds the large side in the low 16 bits and the small side in the high 16: 48 | (16 <<
    // 16) asks for 48 and 16. A side below 16, zero included, is raised to 16, while 300 is drawn
    // as asked. The name must match in case and be followed by "|", otherwise the result is
    // S_FALSE.
    const std::vector<Row> rows = {
        {u"Sorvane.Stamp|.docx|oriva:0xA66324|", 0, com::S_OK, 16, 16},
        {u"Sorvane.Stamp|.docx|oriva:0xA66324|", 48 | (16u << 16), com::S_OK, 48, 16},
        {u"Sorvane.Stamp|.bin", 15 | (300u << 16), com::S_OK, 16, 300},
        {u"Sorvane.Stamp", 32, com::S_FALSE, 0, 0},
        {u"sorvane.stamp|.docx", 32, com::S_FALSE, 0, 0},
        {u"/usr/share/icons/x.png", 32, com::S_FALSE, 0, 0},
        {u"", 32, com::S_FALSE, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(r.Location));
        // The handles start as a value that is neither null nor a real icon. Only if Extract
        // itself stores null on refusal do the checks below hold.
        shellapi::HICON large = reinterpret_cast<shellapi::HICON>(1);
        shellapi::HICON small = reinterpret_cast<shellapi::HICON>(1);
        // The index 7 has no meaning for a stamp; the rows that succeed show that it is ignored.
        EXPECT_EQ(icon->Extract(r.Location.c_str(), 7, &large, &small, r.Sizes), r.Result);
        if (r.Result != com::S_OK) {
            EXPECT_EQ(large, nullptr);
            EXPECT_EQ(small, nullptr);
            continue;
        }
        EXPECT_EQ(shellapi::ReadIconPixels(large)->Width, r.Large);
        EXPECT_EQ(shellapi::ReadIconPixels(small)->Width, r.Small);
        shellapi::DestroyIcon(large);
        shellapi::DestroyIcon(small);
    }
    // "due" in capitals is no due flag: the icon equals the one without a ring.
    auto draw = [&](const char16_t* location) {
        shellapi::HICON large = nullptr, small = nullptr;
        EXPECT_EQ(icon->Extract(location, 0, &large, &small, 32 | (32u << 16)), com::S_OK);
        // The pixels are copied out before the icons are destroyed, so the returned vector does
        // not depend on them.
        const vcl::TRgbaImage image = IconImage(large);
        shellapi::DestroyIcon(large);
        shellapi::DestroyIcon(small);
        return image.Pixels;
    };
    const auto capitals = draw(u"Sorvane.Stamp|.docx|oriva:0xA66324||DUE");
    EXPECT_EQ(capitals, draw(u"Sorvane.Stamp|.docx|oriva:0xA66324|"));
    // Shows that a lower-case "due" does change the picture; without this, the equality above
    // would also hold if the ring were never drawn.
    EXPECT_NE(capitals, draw(u"Sorvane.Stamp|.docx|oriva:0xA66324||due"));
}

// ---- the test Explorer --------------------------------------------------------------

TEST_F(LibraryTest, ExplorerPngsFollowTheFormulas) {
    // S as a configured colour disc; R and C keep their built-in badges.
    WriteConfig(R"({"classifications":[{"class":"S","color":"0x0000FF"}]})");
    const std::vector<std::string> files = {Fixture("word-R.docx"),    Fixture("report.tdf"),
                                            Fixture("unicode.tdf"),    Fixture("thumb-R.docx"),
                                            Fixture("thumb-due.docx"), Fixture("plain.pptx")};
    // The large icon is 48 pixels and the small one 24. The pixel positions below and the sides in
    // the comparison loop depend on these numbers and must change with them.
    const TReport r = RunExplorer(
        "formulas", {"--library", SORVANE_SHELL_LIBRARY, "--sizes", "48,24", "--thumbnail", "256"},
        files);
    ASSERT_EQ(r.Files.size(), files.size());
    auto png = [&](const std::string& file, const char* field) {
        return ReadPng(r.Folder + "/" + r.Of(file).at(field));
    };
    // R's badge body: (36, 99, 166), opaque, in the top-right 24 x 24 square.
    const vcl::TRgbaImage word = png(Fixture("word-R.docx"), "large");
    // An assertion and not an expectation, because the probes that follow would read outside a
    // smaller picture.
    ASSERT_EQ(word.Width, 48);
    // Colours in a location have red in the lowest byte: 0xA66324 is red 0x24 = 36, green 0x63 =
    // 99, blue 0xA6 = 166. In the same way 0x009AD9 gives the frame's (217, 154, 0).
    EXPECT_EQ(Rgba(word, 24 + 5, 19), (std::vector<int>{36, 99, 166, 255}));
    // The container's frame in C's colour (217, 154, 0) on its left edge, the due ring's
    // orange on its centre line below the badge's centre.
    const vcl::TRgbaImage container = png(Fixture("report.tdf"), "large");
    EXPECT_EQ(Rgba(container, 1, 40), (std::vector<int>{217, 154, 0, 255}));
    EXPECT_EQ(Rgba(container, 35, 22), (std::vector<int>{224, 112, 0, 255}));
    // The configured disc leaves its corners transparent (and the frame's corner is round).
    const vcl::TRgbaImage disc = png(Fixture("unicode.tdf"), "large");
    // The outermost pixel of the badge square, which spans x 24 to 47 and y 0 to 23. The next
    // probe, (36, 12), is the middle of that square.
    EXPECT_EQ(Rgba(disc, 47, 0)[3], 0);
    EXPECT_EQ(Rgba(disc, 36, 12), (std::vector<int>{255, 0, 0, 255}));  // "0x0000FF" is red
    // The thumbnail: a square with the picture at the bottom and the grey border.
    const vcl::TRgbaImage thumb = png(Fixture("thumb-R.docx"), "thumb");
    ASSERT_EQ(thumb.Width, 256);
    ASSERT_EQ(thumb.Height, 256);
    EXPECT_EQ(Rgba(thumb, 10, 10)[3], 0);
    EXPECT_EQ(Rgba(thumb, 0, 255), (std::vector<int>{160, 160, 160, 255}));
    EXPECT_EQ(Rgba(thumb, 128 + 25, 102), (std::vector<int>{36, 99, 166, 255}));
    // In the thumbnail the badge square is 128 wide and starts at x = 128. So (192, 120) is
    // halfway across and near its lower edge, the place that (35, 22) has in the icon.
    EXPECT_EQ(Rgba(png(Fixture("thumb-due.docx"), "thumb"), 192, 120),
              (std::vector<int>{224, 112, 0, 255}));
    // No thumbnail of a package without preview, of a container: the icon stands in.
    EXPECT_EQ(r.Of(Fixture("report.tdf")).at("thumbnail"), "0x80004005");
    // The report names the same picture for both fields when there is no thumbnail, so comparing
    // the names is enough.
    EXPECT_EQ(r.Of(Fixture("report.tdf")).at("thumb"), r.Of(Fixture("report.tdf")).at("large"));
    EXPECT_EQ(r.Of(Fixture("plain.pptx")).at("icon"), "system");

    // Every drawn icon is what the renderer draws here for the same location.
    ShellConfig();  // this process reads the same configuration copy and registry
    int compared = 0;
    for (const auto& [file, f] : r.Files) {
        // A file with a system icon has no stamp location to draw again.
        if (f.at("icon") != "extract") continue;
        const std::vector<std::string> fields = rtl::SplitString(f.at("text"), '|');
        // The renderer call needs fields 1 to 3. A text that ends in "|" still has four, the last
        // one empty, which stands for no frame.
        ASSERT_GE(fields.size(), 4u);
        // The fifth field exists only if something follows the fourth, so the count is tested
        // before the field is read.
        const bool due = fields.size() > 4 && fields[4] == "due";
        for (const auto& [field, side] :
             {std::pair<const char*, int>{"large", 48}, {"small", 24}}) {
            const shellapi::HICON mine = BuildStampIcon(fields[1], fields[2], fields[3], due, side);
            EXPECT_EQ(png(file, field).Pixels, IconImage(mine).Pixels) << file << " " << field;
            shellapi::DestroyIcon(mine);
            ++compared;
        }
    }
    // Six files, of which plain.pptx has the system icon, leave five with two sizes each. The
    // count keeps the loop from passing without having compared anything.
    EXPECT_EQ(compared, 2 * 5);
}

TEST_F(LibraryTest, ExplorerThumbnailTable) {
    struct Row {
        const char* File;
        const char* Result;
        int Width, Height;
    };
    // An unmarked picture keeps its own proportions, 256 x 192, while a marked one is placed in a
    // full square. A width of 0 marks the rows where the provider must fail with 0x80004005, the
    // COM code E_FAIL.
    const std::vector<Row> rows = {
        {"thumb-plain.docx", "0x00000000", 256, 192},
        {"thumb-R.docx", "0x00000000", 256, 256},
        {"thumb-png-R.docx", "0x00000000", 256, 256},
        {"thumb-upper-type.docx", "0x00000000", 256, 192},
        {"thumb-slash.docx", "0x00000000", 256, 192},
        {"thumb-lower-target.docx", "0x80004005", 0, 0},
        {"thumb-dotdot.docx", "0x80004005", 0, 0},
        {"thumb-tall.docx", "0x80004005", 0, 0},
        {"thumb-large.docx", "0x80004005", 0, 0},
        {"plain.docx", "0x80004005", 0, 0},
    };
    std::vector<std::string> files;
    for (const Row& row : rows) files.push_back(Fixture(row.File));
    const TReport r = RunExplorer(
        "thumbnails", {"--library", SORVANE_SHELL_LIBRARY, "--thumbnail", "256"}, files);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.File);
        const TFields& f = r.Of(Fixture(row.File));
        EXPECT_EQ(f.at("thumbnail"), row.Result);
        // Expected for the failed rows too, so it stands before the branch on the width.
        EXPECT_EQ(f.at("alpha"), "2");
        if (row.Width == 0) {
            EXPECT_EQ(f.at("thumb"), f.at("large"));
            continue;
        }
        const vcl::TRgbaImage image = ReadPng(r.Folder + "/" + f.at("thumb"));
        EXPECT_EQ(image.Width, row.Width);
        EXPECT_EQ(image.Height, row.Height);
    }
}

// Copies with different names but the same marking get the same location text, and the icon is
// extracted once for that text. The single extract returns two icons, the large and the small,
// hence "returned" is 2.
TEST_F(LibraryTest, HundredFilesAlikeCostOneExtract) {
    std::vector<std::string> files;
    for (int i = 0; i < 100; ++i) {
        // The names must differ, because the report's Files are keyed by name and would merge
        // equal ones.
        files.push_back(FDir + "/copy" + std::to_string(i) + ".docx");
        rtl::CopyFile(Fixture("word-R.docx"), files.back(), true);
    }
    const TReport r = RunExplorer("hundred", {"--library", SORVANE_SHELL_LIBRARY}, files);
    EXPECT_EQ(r.Files.size(), 100u);
    EXPECT_EQ(r.Totals.at("extracts"), "1");
    EXPECT_EQ(r.Totals.at("returned"), "2");
    EXPECT_EQ(r.Totals.at("gdi-end"), r.Totals.at("gdi-start"));
    for (const auto& [file, f] : r.Files)
        EXPECT_EQ(f.at("text"), "Sorvane.Stamp|.docx|oriva:0xA66324|");
}

TEST_F(LibraryTest, EightWorkersOverTwoThousandFilesWhileTheConfigurationChanges) {
    const std::vector<std::string> kinds = {
        "word-R.docx",    "word-lower-c.docx", "word-SECRET.docx", "excel-C.xlsx",
        "slides-T.pptx",  "word-due.docx",     "plain.docx",       "broken.docx",
        "pdf-R.pdf",      "pdf-C.pdf",         "pdf-cleared.pdf",  "report.tdf",
        "unicode.tdf",    "damaged.tdf",       "seventeen.tdf",    "thumb-R.docx",
        "thumb-due.docx", "thumb-png-R.docx",  "thumb-large.docx"};
    // The paths go to the Explorer in a file, one to a line. Of each ten the last is a network
    // path, 200 in all. The 19 kinds share no factor with 10, so those gaps fall on each kind in
    // turn and none drops out of the test.
    std::string list;
    for (int i = 0; i < 2000; ++i) {
        // Every tenth on a network path: answered by the workers after E_PENDING.
        list += i % 10 == 9 ? "//server/share/f" + std::to_string(i) + ".tdf\n"
                            : Fixture(kinds[static_cast<std::size_t>(i) % kinds.size()]) + "\n";
    }
    rtl::WriteFileAtomic(FDir + "/files.txt", list);
    // Two valid configurations with different classes and one that breaks off in the middle, so
    // that the readers also meet a text they cannot parse.
    const char* configs[] = {
        R"({"classifications":[{"class":"R","icon":"teal"},{"class":"C","color":"0x00FF00"}]})",
        R"({"classifications":[{"class":"S","icon":"navy"}],"sorvane_control":{"propertyKeyName":"oRIVA"}})",
        "{\"classifications\": ["};
    // Written before the thread starts, so the Explorer finds a configuration from its first file
    // on. The thread goes on with number 1.
    WriteConfig(configs[0]);
    std::atomic<bool> done{false};
    // Rewrites the file until the Explorer has ended; RunExplorer waits for that end. Put no
    // ASSERT between here and the join: it would leave the test with the thread still running, and
    // destroying a joinable std::thread ends the whole process.
    std::thread writer([&] {
        for (int i = 1; !done; ++i) {
            WriteConfig(configs[i % 3]);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const TReport r =
        RunExplorer("workers",
                    {"--library", SORVANE_SHELL_LIBRARY, "--threads", "8", "--workers", "8",
                     "--thumbnail", "64", "--list", FDir + "/files.txt"},
                    {});
    done = true;
    // Also needed before TearDown, which deletes the folder the thread writes into.
    writer.join();
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Totals.at("errors"), "0");
    std::size_t lines = 0, pending = 0;
    // Counted over Lines and not Files, since the 19 kinds repeat and equal names would fall
    // together.
    for (const std::string& line : r.Lines) {
        if (!line.starts_with("file=")) continue;
        ++lines;
        if (line.find("\tpending=1\t") == std::string::npos) continue;
        // Deferred on the window thread, answered on a worker.
        ++pending;
        // The expected text is the grey stamp without a badge. No configured class plays a part in
        // it, so it holds whichever configuration was in place at that moment.
        EXPECT_NE(line.find("\tlocation=0x00000000\ttext=Sorvane.Stamp|.bin||0x808080\t"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(lines, 2000u);
    EXPECT_EQ(pending, 200u);
    // While held, the live objects were exactly the returned icons; none is left after.
    EXPECT_EQ(std::stoi(r.Totals.at("gdi-held")) - std::stoi(r.Totals.at("gdi-start")),
              std::stoi(r.Totals.at("returned")));
    EXPECT_EQ(r.Totals.at("gdi-end"), r.Totals.at("gdi-start"));
    EXPECT_EQ(r.Totals.at(SORVANE_SHELL_LIBRARY), "0x00000000");  // "unload LIBRARY=..."
}

TEST_F(LibraryTest, RegisteredHandlersDrawTheSamePngs) {
    // The machine's file types before the registration, with icons of their own.
    const std::string icon = Fixture("preview-800x600.png");
    // The chain Windows uses: the extension's default value names the ProgID, and the DefaultIcon
    // key below that holds the icon. It must be in place before the registration runs, which is
    // how plain.xlsx can get its former icon back.
    for (const auto& [type, progId] :
         std::vector<std::pair<std::string, std::string>>{{".docx", "Word.Document.12"},
                                                          {".xlsx", "Excel.Sheet.12"},
                                                          {".pdf", "AcroExch.Document"}}) {
        PutString(win::HKEY_LOCAL_MACHINE, "Software\\Classes\\" + type, "", progId);
        PutString(win::HKEY_LOCAL_MACHINE, "Software\\Classes\\" + progId + "\\DefaultIcon", "",
                  icon + ",0");
    }
    // The program inherits SORVANE_REGISTRY, so it registers in this test's scratch registry.
    const TRun reg = RunProgram({SORVANE_REGISTER_SHELL, "on"}, FDir + "/register.log");
    ASSERT_EQ(reg.Code, 0) << reg.Output;
    const std::vector<std::string> files = {Fixture("word-R.docx"), Fixture("report.tdf"),
                                            Fixture("plain.xlsx"), Fixture("pdf-C.pdf"),
                                            Fixture("thumb-R.docx")};
    // Without --library the Explorer has to find the handlers through the registry; the second run
    // is given the library directly. The two runs need different names because RunExplorer deletes
    // the folder of its name first, and both sets of pictures are compared below.
    const TReport registered = RunExplorer("registered", {"--thumbnail", "128"}, files);
    const TReport given =
        RunExplorer("given", {"--library", SORVANE_SHELL_LIBRARY, "--thumbnail", "128"}, files);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const TFields& a = registered.Of(file);
        const TFields& b = given.Of(file);
        EXPECT_EQ(a.at("text"), b.at("text"));
        EXPECT_EQ(a.at("icon"), b.at("icon"));
        for (const char* field : {"large", "small", "thumb"})
            EXPECT_EQ(ReadPng(registered.Folder + "/" + a.at(field)).Pixels,
                      ReadPng(given.Folder + "/" + b.at(field)).Pixels)
                << field;
    }
    // Found through the keys the registration wrote: stamps, the former icon, a thumbnail.
    EXPECT_EQ(registered.Of(Fixture("word-R.docx")).at("icon"), "extract");
    EXPECT_EQ(registered.Of(Fixture("report.tdf")).at("icon"), "extract");
    // This file is not marked, so it shows the icon from the DefaultIcon key written above and not
    // a stamp.
    EXPECT_EQ(registered.Of(Fixture("plain.xlsx")).at("icon"), "file");
    EXPECT_EQ(registered.Of(Fixture("thumb-R.docx")).at("thumbnail"), "0x00000000");
    EXPECT_EQ(registered.Of(Fixture("pdf-C.pdf")).at("thumbnail"), "-");  // no provider for PDFs

    // Unregistered, Explorer finds no handler at all.
    ASSERT_EQ(RunProgram({SORVANE_REGISTER_SHELL, "off"}, FDir + "/register.log").Code, 0);
    // Again without --library, as only the registry could lead to a handler here. The file is one
    // that had a stamp while the registration was in place.
    const TReport after = RunExplorer("unregistered", {}, {Fixture("word-R.docx")});
    EXPECT_EQ(after.Of(Fixture("word-R.docx")).at("icon"), "system");
}

}  // namespace
