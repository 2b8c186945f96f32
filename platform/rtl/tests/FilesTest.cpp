#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/TempFiles.h"

namespace {

using namespace rtl;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/files-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        FDir = name;
    }
    void TearDown() override { DeleteTree(FDir); }

    std::string Path(const std::string& name) const { return FDir + "/" + name; }
    std::string Make(const std::string& name, const std::string& content, mode_t mode = 0644) const {
        const std::string p = Path(name);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
        ::chmod(p.c_str(), mode);
        return p;
    }
    static mode_t ModeOf(const std::string& p) {
        struct stat st{};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Every entry of the folder, dot files included, to catch leftovers.
    std::vector<std::string> Entries() const { return ListFiles(FDir, "*"); }

    std::string FDir;
};

// The EOSError raised by f, with its code and the system's text checked.
template <class F>
void ExpectOSError(F&& f, int code) {
    try {
        f();
        ADD_FAILURE() << "no error raised";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), code) << e.what();
        EXPECT_NE(std::string(e.what()).find(SysErrorMessage(code)), std::string::npos) << e.what();
    }
}

TEST_F(FilesTest, ReplaceKeepsTheOriginalsModeAndOwnerAndRemovesTheReplacement) {
    const std::string original = Make("doc.docx", "old", 0640);
    const std::string replacement = Make("doc.docx.sorvane", "new content", 0600);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(original.c_str(), 4321, 4322), 0);
    }
    ReplaceFile(original, replacement);
    EXPECT_EQ(ReadFileBytes(original), "new content");
    EXPECT_EQ(ModeOf(original), 0640u);
    if (::geteuid() == 0) {
        struct stat st{};
        ASSERT_EQ(::stat(original.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_FALSE(FileExists(replacement));
    EXPECT_EQ(Entries(), std::vector<std::string>{"doc.docx"});
}

TEST_F(FilesTest, ReplaceRefusesAndLeavesBothFilesWhenTheOriginalCannotBeReplaced) {
    const std::string original = Make("a.pdf", "old", 0444);
    const std::string replacement = Make("a.pdf.sorvane", "new");
    ExpectOSError([&] { ReplaceFile(original, replacement); }, EACCES);
    std::string error;
    EXPECT_FALSE(TryReplaceFile(original, replacement, &error));
    EXPECT_NE(error.find(SysErrorMessage(EACCES)), std::string::npos);

    ::chmod(original.c_str(), 0644);
    SetFileHeldForTests(original, true);
    ExpectOSError([&] { ReplaceFile(original, replacement); }, EBUSY);
    SetFileHeldForTests(original, false);

    ExpectOSError([&] { ReplaceFile(Path("missing.pdf"), replacement); }, ENOENT);
    ExpectOSError([&] { ReplaceFile(original, Path("missing.tmp")); }, ENOENT);
    EXPECT_EQ(ReadFileBytes(original), "old");
    EXPECT_EQ(ReadFileBytes(replacement), "new");
}

TEST_F(FilesTest, ReplaceThroughALinkReplacesTheFileItNames) {
    ForceDirectories(Path("real"));
    const std::string real = Make("real/report.docx", "old", 0640);
    const std::string link = Path("report.docx");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ReplaceFile(link, Make("report.docx.sorvane", "new"));
    struct stat st{};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(real), "new");
    EXPECT_EQ(ModeOf(real), 0640u);
}

TEST_F(FilesTest, AtomicWriteKeepsAnExistingModeAndLeavesNothingBehindOnFailure) {
    const std::string fresh = Path("new.json");
    WriteFileAtomic(fresh, "{}");
    EXPECT_EQ(ReadFileBytes(fresh), "{}");
    EXPECT_EQ(ModeOf(fresh), 0600u);

    const std::string shared = Make("shared.json", "old", 0664);
    WriteFileAtomic(shared, "newer");
    EXPECT_EQ(ReadFileBytes(shared), "newer");
    EXPECT_EQ(ModeOf(shared), 0664u);

    const std::string locked = Make("locked.json", "keep", 0444);
    try {
        WriteFileAtomic(locked, "lost");
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Code(), EACCES);
    }
    EXPECT_EQ(ReadFileBytes(locked), "keep");
    EXPECT_THROW(WriteFileAtomic(Path("no/such/folder.json"), "x"), EFCreateError);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"locked.json", "new.json", "shared.json"}));
}

TEST_F(FilesTest, MoveReplacesAnExistingTargetButNotAReadOnlyOne) {
    const std::string target = Make("c.tdf", "old");
    MoveFileReplacing(Make("c.tdf.new", "new"), target);
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_FALSE(FileExists(Path("c.tdf.new")));

    MoveFileReplacing(Make("fresh.new", "fresh"), Path("fresh.tdf"));
    EXPECT_EQ(ReadFileBytes(Path("fresh.tdf")), "fresh");

    ::chmod(target.c_str(), 0444);
    const std::string source = Make("c.tdf.new2", "newer");
    std::string error;
    EXPECT_FALSE(TryMoveFileReplacing(source, target, &error));
    EXPECT_NE(error.find(SysErrorMessage(EACCES)), std::string::npos);
    EXPECT_EQ(ReadFileBytes(target), "new");
    ExpectOSError([&] { MoveFileReplacing(Path("gone"), target); }, ENOENT);
}

TEST_F(FilesTest, MoveAndReplaceAcrossFileSystemsStillEndInOneRename) {
    char name[] = "/dev/shm/files-test-XXXXXX";
    struct stat shm{}, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(FDir.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        !::mkdtemp(name))
        GTEST_SKIP() << "no second file system at hand";
    const std::string other = name;
    const std::string moved = other + "/out.bin";
    WriteFileAtomic(moved, "decrypted", 0600);
    MoveFileReplacing(moved, Path("out.docx"));
    EXPECT_EQ(ReadFileBytes(Path("out.docx")), "decrypted");
    EXPECT_EQ(ModeOf(Path("out.docx")), 0600u);
    EXPECT_FALSE(FileExists(moved));

    const std::string original = Make("a.docx", "old", 0640);
    WriteFileAtomic(other + "/a.new", "new");
    ReplaceFile(original, other + "/a.new");
    EXPECT_EQ(ReadFileBytes(original), "new");
    EXPECT_EQ(ModeOf(original), 0640u);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.docx", "out.docx"}));
    EXPECT_TRUE(ListFiles(other, "*").empty());
    DeleteTree(other);
}

TEST_F(FilesTest, CopyFailsOnAnExistingTargetOrReplacesItWhole) {
    const std::string source = Make("src.docx", "payload", 0640);
    const std::string target = Make("dst.docx", "other");
    ExpectOSError([&] { CopyFile(source, target, true); }, EEXIST);
    EXPECT_EQ(ReadFileBytes(target), "other");

    CopyFile(source, target, false);
    EXPECT_EQ(ReadFileBytes(target), "payload");
    EXPECT_EQ(ModeOf(target), 0640u);

    CopyFile(source, Path("copy.docx"), true);
    EXPECT_EQ(ReadFileBytes(Path("copy.docx")), "payload");
    ExpectOSError([&] { CopyFile(Path("none"), Path("x"), false); }, ENOENT);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"copy.docx", "dst.docx", "src.docx"}));
}

TEST_F(FilesTest, DeleteRefusesReadOnlyFilesUntilTheirAttributesAreNormal) {
    const std::string file = Make("copy.docx", "x", 0644);
    FileSetAttr(file, faReadOnly | faHidden);
    ExpectOSError([&] { DeleteFile(file); }, EACCES);
    FileSetAttr(file, faNormal);
    DeleteFile(file);
    EXPECT_FALSE(FileExists(file));
    std::string error;
    EXPECT_FALSE(TryDeleteFile(file, &error));
    EXPECT_NE(error.find(SysErrorMessage(ENOENT)), std::string::npos);
}

TEST_F(FilesTest, AttributesReadOnlyIsNoWriteBitAndHiddenIsAnExtendedAttribute) {
    const std::string file = Make("note.svtdf", "x", 0664);
    EXPECT_EQ(FileGetAttr(file), faNormal);

    FileSetAttr(file, faHidden);
    EXPECT_EQ(FileGetAttr(file), faHidden);
    EXPECT_GE(::getxattr(file.c_str(), "user.sorvane.hidden", nullptr, 0), 0);
    EXPECT_EQ(ModeOf(file), 0664u);

    FileSetAttr(file, faReadOnly);
    EXPECT_EQ(FileGetAttr(file), faReadOnly);
    EXPECT_EQ(ModeOf(file), 0444u);

    FileSetAttr(file, faNormal);
    EXPECT_EQ(FileGetAttr(file), faNormal);
    EXPECT_EQ(ModeOf(file), 0644u);

    EXPECT_EQ(FileGetAttr(Path("missing")), faInvalid);
    EXPECT_EQ(FileGetAttr(FDir), faDirectory);
    ExpectOSError([&] { FileSetAttr(Path("missing"), faHidden); }, ENOENT);
}

TEST_F(FilesTest, LastWriteTimeIsRoundedToMillisecondsInUtcAndLocalTime) {
    ::setenv("TZ", "XST-2", 1);
    ::tzset();
    const std::string file = Make("t.docx", "x");
    // 2024-03-01 12:34:56.7896 UTC
    const timespec times[2] = {{1709296496, 789600000}, {1709296496, 789600000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto utc = FileLastWriteUtc(file);
    ASSERT_TRUE(utc.has_value());
    EXPECT_EQ(DateTimeToUnixMs(*utc), 1709296496790);
    EXPECT_EQ(*utc, EncodeDateTime(2024, 3, 1, 12, 34, 56, 790));
    const auto local = FileLastWriteLocal(file);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, EncodeDateTime(2024, 3, 1, 14, 34, 56, 790));
    EXPECT_FALSE(FileLastWriteUtc(Path("missing")).has_value());
    EXPECT_FALSE(FileLastWriteLocal("").has_value());
}

TEST_F(FilesTest, ListingMatchesWildcardsWithoutRegardToCaseFilesOnlySorted) {
    for (const char* name : {"b.svtdf", "A.SVTDF", "c.Svtdf", "d.svtdfx", "e.txt", "noext", ".hidden.svtdf",
                             "\xC3\x84rger.DOCX", "report_142503117.docx"})
        Make(name, "x");
    ForceDirectories(Path("folder.svtdf"));
    ASSERT_EQ(::symlink(Path("b.svtdf").c_str(), Path("link.svtdf").c_str()), 0);
    ASSERT_EQ(::symlink(Path("gone").c_str(), Path("dangling.svtdf").c_str()), 0);

    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"*.svtdf", {".hidden.svtdf", "A.SVTDF", "b.svtdf", "c.Svtdf", "link.svtdf"}},
        {"*.SVTDF", {".hidden.svtdf", "A.SVTDF", "b.svtdf", "c.Svtdf", "link.svtdf"}},
        {"?.svtdf", {"A.SVTDF", "b.svtdf", "c.Svtdf"}},
        {"*.svtdf?", {"d.svtdfx"}},
        {"noext", {"noext"}},
        {"*.*", {".hidden.svtdf", "A.SVTDF", "b.svtdf", "c.Svtdf", "d.svtdfx", "e.txt", "link.svtdf", "noext",
                 "report_142503117.docx", "\xC3\x84rger.DOCX"}},
        {"\xC3\xA4*.docx", {"\xC3\x84rger.DOCX"}},
        {"report_*.docx", {"report_142503117.docx"}},
        {"*.tdf", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ListFiles(FDir, c.pattern), c.names) << c.pattern;
    EXPECT_EQ(ListFiles(FDir, "*"), ListFiles(FDir, "*.*"));
    ExpectOSError([&] { ListFiles(Path("missing"), "*"); }, ENOENT);
}

TEST(FilesMask, WildcardRules) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"report.docx", "*.DOCX", true},   {"report.docx", "*.doc", false},  {"report.doc", "*.doc?", false},
        {"a.b.c", "*.c", true},            {"abc", "a?c", true},             {"ac", "a?c", false},
        {"abc", "*.*", true},              {"", "*", true},                  {"x", "", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
        {"\xC3\x9F" "x", "?x", true},      {"STRASSE", "stra*", true},       {"\xC3\x84", "\xC3\xA4", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST(FilesPath, PartsOfNames) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
        const char* filePath;
        const char* dir;
    };
    const Case cases[] = {
        {"/x/a.b.docx.svtdf", "a.b.docx.svtdf", ".svtdf", "/x/", "/x"},
        {"/x.y/file", "file", "", "/x.y/", "/x.y"},
        {"/home/u/.bashrc", ".bashrc", ".bashrc", "/home/u/", "/home/u"},
        {"name.", "name.", ".", "", ""},
        {"/top", "top", "", "/", "/"},
        {"/folder/", "", "", "/folder/", "/folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(ExtractFilePath(c.path), c.filePath) << c.path;
        EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
    }
    EXPECT_EQ(ChangeFileExt("/x/a.b.docx.svtdf", ""), "/x/a.b.docx");
    EXPECT_EQ(ChangeFileExt("/x.y/report", ".tdf"), "/x.y/report.tdf");
    EXPECT_EQ(ChangeFileExt("key.KEY", ".crt"), "key.crt");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a//"), "/a");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST_F(FilesTest, ExpandFileNameNormalisesNamesThatNeedNotExist) {
    ASSERT_EQ(::chdir(FDir.c_str()), 0);
    char* cwd = ::getcwd(nullptr, 0);
    const std::string here = cwd;
    std::free(cwd);
    EXPECT_EQ(ExpandFileName("a/../b.docx"), here + "/b.docx");
    EXPECT_EQ(ExpandFileName("./missing/x.tdf"), here + "/missing/x.tdf");
    EXPECT_EQ(ExpandFileName("/x//y/./z/../w"), "/x/y/w");
    EXPECT_EQ(ExpandFileName("/../.."), "/");
    EXPECT_EQ(ExpandFileName("/work/dir/"), "/work/dir/");
    EXPECT_EQ(ExpandFileName(""), "");
}

TEST(FilesPath, JoinRefusesAnEmptyFolder) {
    EXPECT_EQ(PathJoin("/home/u/.config/sorvane", "Certificates/alice.key"), "/home/u/.config/sorvane/Certificates/alice.key");
    EXPECT_EQ(PathJoin("/data/", "/zel_temp_import/"), "/data/zel_temp_import/");
    ExpectOSError([] { PathJoin("", "Certificates/alice.key"); }, ENOENT);
}

TEST_F(FilesTest, ForceDirectoriesCreatesPrivateLevelsAndDeleteTreeNeverFollowsLinks) {
    const std::string deep = Path("one/two/three");
    ForceDirectories(deep, true);
    ForceDirectories(deep + "/", true);
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_EQ(ModeOf(Path("one")), 0700u);
    EXPECT_EQ(ModeOf(deep), 0700u);
    Make("file", "x");
    ExpectOSError([&] { ForceDirectories(Path("file/sub")); }, ENOTDIR);

    ForceDirectories(Path("outside"));
    const std::string kept = Make("outside/keep.txt", "x");
    Make("one/two/readonly.txt", "x", 0444);
    ASSERT_EQ(::symlink(Path("outside").c_str(), Path("one/two/link").c_str()), 0);
    DeleteTree(Path("one"));
    EXPECT_FALSE(DirectoryExists(Path("one")));
    EXPECT_TRUE(FileExists(kept));
    DeleteTree(Path("one"));  // already gone
    ExpectOSError([&] { DeleteTree(Path("file")); }, ENOTDIR);
}

TEST_F(FilesTest, ExistsAndSize) {
    const std::string file = Make("f.bin", std::string(1234, 'x'));
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(FDir));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(DirectoryExists(FDir));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_EQ(FileSize(file), 1234);
    try {
        FileSize(Path("missing"));
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(SysErrorMessage(ENOENT)), std::string::npos);
    }
    EXPECT_THROW(ReadFileBytes(FDir), EFOpenError);
    try {
        ReadFileBytes(Path("gone.json"));
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + Path("gone.json") + "\". No such file or directory");
    }
}

TEST_F(FilesTest, PrivateTempFolderIsMadeForTheUserAloneAndRefusesAForeignOne) {
    ::setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
    const std::string folder = PrivateTempFolder();
    EXPECT_EQ(folder, FDir + "/sorvane");
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(PrivateTempFolder(), folder);

    ::chmod(folder.c_str(), 0755);
    ExpectOSError([] { PrivateTempFolder(); }, EPERM);
    DeleteTree(folder);
    ForceDirectories(Path("elsewhere"), true);
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), folder.c_str()), 0);
    ExpectOSError([] { PrivateTempFolder(); }, EPERM);
}

TEST_F(FilesTest, AWorkFolderIsMadePrivateAndGoesWithItsFilesWithoutFollowingALink) {
    const std::string work = Path("work");
    EXPECT_EQ(MakePrivateFolder(work), 0);
    EXPECT_EQ(ModeOf(work), 0700u);
    EXPECT_TRUE(IsPrivateFolder(work));
    EXPECT_EQ(MakePrivateFolder(work), EEXIST);
    EXPECT_EQ(MakePrivateFolder(Path("missing/work")), ENOENT);
    ::chmod(work.c_str(), 0750);
    EXPECT_FALSE(IsPrivateFolder(work));
    ::chmod(work.c_str(), 0700);
    ASSERT_EQ(::symlink(work.c_str(), Path("link").c_str()), 0);
    EXPECT_FALSE(IsPrivateFolder(Path("link")));
    EXPECT_FALSE(IsPrivateFolder(Make("plain", "x")));

    // A read-only copy goes too; a link goes without its target; a subfolder stays, and
    // with it the folder.
    const std::string kept = Make("keep.txt", "x");
    Make("work/readonly.txt", "x", 0444);
    ASSERT_EQ(::symlink(kept.c_str(), (work + "/link").c_str()), 0);
    ASSERT_EQ(MakePrivateFolder(work + "/sub"), 0);
    Make("work/sub/inner.txt", "x");
    RemoveFolderFiles(work);
    EXPECT_TRUE(FileExists(kept));
    EXPECT_TRUE(FileExists(work + "/sub/inner.txt"));
    EXPECT_EQ(ListFiles(work, "*"), std::vector<std::string>{});
    RemoveFolderFiles(work + "/sub");
    RemoveFolderFiles(work);
    EXPECT_FALSE(DirectoryExists(work));
}

TEST_F(FilesTest, PrivateTempFilesAre0600NewAndNeverFollowALink) {
    const std::string a = CreatePrivateTempFile(FDir, "payload-", ".bin");
    const std::string b = CreatePrivateTempFile(FDir, "payload-", ".bin");
    EXPECT_NE(a, b);
    EXPECT_EQ(ExtractFileExt(a), ".bin");
    EXPECT_EQ(ModeOf(a), 0600u);
    EXPECT_EQ(FileSize(a), 0);
    EXPECT_THROW(CreatePrivateTempFile(Path("missing")), EFCreateError);

    const std::string named = Path("Sorvane.json." + ProcessIdText() + ".new");
    WriteNewPrivateFile(named, "data");
    EXPECT_EQ(ReadFileBytes(named), "data");
    EXPECT_EQ(ModeOf(named), 0600u);
    try {
        WriteNewPrivateFile(named, "other");
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Code(), EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(named), "data");

    const std::string victim = Make("victim", "keep");
    const std::string planted = Path("x." + NewGuidText() + ".tmp");
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_THROW(WriteNewPrivateFile(planted, "evil"), EFCreateError);
    EXPECT_EQ(ReadFileBytes(victim), "keep");
}

}  // namespace
