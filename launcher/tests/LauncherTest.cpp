// The launcher as a real program: copied with stand-in libraries into scratch folders,
// started with explicit working folders and variables.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testkit/ChildProcess.h"
#include "testkit/ZipBuilder.h"

namespace {

namespace fs = std::filesystem;

const std::string LibraryName = "libSorvane64.so";
const std::string NotLoadedLine = "The Sorvane add-in could not be loaded from";

void CopyInto(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

class LauncherTest : public ::testing::Test {
  protected:
    std::string Folder(const std::string& name) const {
        const std::string path = Temp.Path(name);
        fs::create_directories(path);
        return path;
    }
    // The program copied into the folder under that name.
    std::string Program(const std::string& folder, const std::string& name = "SorvaneTool") const {
        const std::string path = folder + "/" + name;
        CopyInto(SORVANE_TOOL_PROGRAM, path);
        return path;
    }
    // Puts a stand-in library into the folder as the add-in library.
    static void Library(const std::string& folder, const char* library) {
        CopyInto(library, folder + "/" + LibraryName);
    }

    testkit::TChildResult Run(const std::string& program, const std::string& workingFolder = "",
                              std::optional<std::string> libraryPath = std::nullopt) const {
        testkit::TChildRun run;
        run.Argv = {program, "show", "file.docx"};
        run.WorkingFolder = workingFolder;
        run.Environment["LD_LIBRARY_PATH"] = libraryPath;
        return testkit::RunChild(run);
    }

    // The refusal for the library at that path: the message, the path, then the reason.
    static void ExpectRefused(const testkit::TChildResult& r, const std::string& library,
                              const std::string& reasonPart) {
        EXPECT_EQ(r.ExitCode, 1);
        const std::string head = NotLoadedLine + "\n" + library + "\n";
        ASSERT_EQ(r.Errors.substr(0, head.size()), head) << r.Errors;
        const std::string reason = r.Errors.substr(head.size());
        EXPECT_NE(reason.find(reasonPart), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), reason.size() - 1) << "one reason line: " << reason;
        EXPECT_EQ(r.Output, "");
    }

    testkit::ScratchFolder Temp;
};

TEST_F(LauncherTest, TheLibraryBesideTheRealProgramRunsAndItsStatusIsTheExitCode) {
    const std::string home = Folder("home");
    const std::string elsewhere = Folder("elsewhere");
    Library(home, SORVANE_LAUNCHER_RUNTOOL7);
    // Every other place holds a library that would fail: only the one beside the real
    // program may be loaded.
    Library(elsewhere, SORVANE_LAUNCHER_NORUN);
    const std::string program = Program(home);
    const std::string renamed = Program(home, "Renamed Tool");
    const std::string links = Folder("links");
    Library(links, SORVANE_LAUNCHER_NORUN);
    ASSERT_EQ(::symlink(program.c_str(), (links + "/SorvaneTool").c_str()), 0);

    struct TCase {
        const char* What;
        std::string Program;
        std::string WorkingFolder;
        std::optional<std::string> LibraryPath;
    } cases[] = {
        {"from its own folder", program, home, std::nullopt},
        {"from another working folder", program, elsewhere, std::nullopt},
        {"through a link in another folder", links + "/SorvaneTool", links, std::nullopt},
        {"under another name", renamed, elsewhere, std::nullopt},
        {"with LD_LIBRARY_PATH naming another library", program, elsewhere, elsewhere},
    };
    for (const TCase& c : cases) {
        const testkit::TChildResult r = Run(c.Program, c.WorkingFolder, c.LibraryPath);
        EXPECT_EQ(r.ExitCode, 7) << c.What << ": " << r.Errors;
        EXPECT_EQ(r.Errors, "") << c.What;
    }
}

TEST_F(LauncherTest, AMissingLibraryOrEntryIsReportedWithTheLoadersReasonAndExitCodeOne) {
    const std::string bare = Folder("bare");
    const std::string program = Program(bare);
    ExpectRefused(Run(program), bare + "/" + LibraryName, "No such file or directory");

    // A search path holding a usable library does not stand in for the missing one.
    const std::string other = Folder("other");
    Library(other, SORVANE_LAUNCHER_RUNTOOL7);
    ExpectRefused(Run(program, other, other), bare + "/" + LibraryName,
                  "No such file or directory");

    const std::string unrelated = Folder("unrelated");
    Library(unrelated, SORVANE_LAUNCHER_NORUN);
    ExpectRefused(Run(Program(unrelated), other, other), unrelated + "/" + LibraryName,
                  "undefined symbol: RunTool");
}

// A folder below base whose library path is exactly `units` UTF-16 code units long:
// names of `filler` (worth fillerUnits units each), the last one padded with ASCII.
std::string FolderForLibraryPath(const std::string& base, std::size_t units,
                                 const std::string& filler, std::size_t fillerUnits) {
    // base and the separators are ASCII: one unit a byte.
    std::size_t rest = units - base.size() - 1 - LibraryName.size();  // for "/" + name each
    std::string folder = base;
    while (rest > 61) {
        // Leave at least "/x" for the next name.
        const std::size_t count = std::min<std::size_t>(60 / fillerUnits, (rest - 3) / fillerUnits);
        std::string name;
        for (std::size_t i = 0; i < count; ++i) name += filler;
        folder += "/" + name;
        rest -= 1 + count * fillerUnits;
    }
    if (rest > 0) folder += "/" + std::string(rest - 1, 'x');
    fs::create_directories(folder);
    return folder;
}

TEST_F(LauncherTest, ALibraryPathOverTheLimitIsRefusedWithoutLoadingAnything) {
    struct TCase {
        const char* What;
        std::size_t Units;
        std::string Filler;
        std::size_t FillerUnits;
        bool Loads;
    } cases[] = {
        {"260 units", 260, "a", 1, true},
        {"261 units", 261, "a", 1, false},
        // Three bytes, one unit each: over 260 bytes, within 260 units.
        {"260 units of euro signs", 260, "\xE2\x82\xAC", 1, true},
        // Four bytes, two units each (a surrogate pair).
        {"261 units of emoji", 261, "\xF0\x9F\x98\x80", 2, false},
    };
    for (const TCase& c : cases) {
        const std::string base = Folder(std::string("limit-") + std::to_string(&c - cases));
        const std::string folder = FolderForLibraryPath(base, c.Units, c.Filler, c.FillerUnits);
        Library(folder, SORVANE_LAUNCHER_RUNTOOL7);
        const std::string program = Program(folder);
        const testkit::TChildResult r = Run(program, Temp.Dir());
        if (c.Loads) {
            EXPECT_EQ(r.ExitCode, 7) << c.What << ": " << r.Errors;
        } else {
            // The usable library there is not loaded: the path is refused whole.
            ExpectRefused(r, folder + "/" + LibraryName, "the path is longer than 260 characters");
        }
    }
}

}  // namespace
