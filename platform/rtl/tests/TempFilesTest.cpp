#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/TempFiles.h"

namespace {

using namespace rtl;

class TempFilesTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        char name[] = "/tmp/tempfiles-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        FDir = name;
        SetNamedTempFilesForTests(GetParam());
    }
    void TearDown() override {
        SetNamedTempFilesForTests(false);
        DeleteTree(FDir);
    }

    std::string Path(const std::string& name) const { return FDir + "/" + name; }
    std::vector<std::string> Entries() const { return ListFiles(FDir, "*"); }
    static mode_t ModeOf(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    static void Write(const TTempFile& f, const std::string& text) {
        ASSERT_EQ(::pwrite(f.Handle(), text.data(), text.size(), 0),
                  static_cast<ssize_t>(text.size()));
    }
    bool Named() const { return GetParam(); }

    std::string FDir;
};

TEST_P(TempFilesTest, AFileGetsItsNameOnlyWhenCommitted) {
    const std::string target = Path("doc.json");
    {
        TTempFile f(target);
        EXPECT_EQ(f.Unnamed(), !Named());
        Write(f, "first");
        // Open by its name, as the stream writers do.
        EXPECT_EQ(ReadFileBytes(f.Path()), "first");
        EXPECT_EQ(Entries().size(), Named() ? 1u : 0u);
        if (Named()) {
            EXPECT_EQ(ExtractFileName(f.Path()).rfind(TempFilePrefix, 0), 0u) << f.Path();
            EXPECT_EQ(ModeOf(f.Path()), 0600u);
        }
        // Discarded: nothing stays.
    }
    EXPECT_TRUE(Entries().empty());

    TTempFile f(target);
    Write(f, "second");
    f.Commit();
    EXPECT_EQ(ReadFileBytes(target), "second");
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"doc.json"});
    EXPECT_EQ(f.TryCommit(), EINVAL);  // once only
}

TEST_P(TempFilesTest, AttributesGoOnBeforeTheFileReplacesTheOldOne) {
    const std::string target = Path("note.svtdf");
    WriteFileAtomic(target, "old", 0640);
    FileSetAttr(target, faHidden);
    // Kept from the replaced file: mode, owner and the hidden mark.
    WriteFileAtomic(target, "new");
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(FileGetAttr(target), faHidden);

    // Given explicitly, and private content over a more open file.
    TPlaceOptions place;
    place.Hidden = false;
    place.NewMode = 0600;
    place.PrivateMode = true;
    WriteFileAtomic(target, "plain", place);
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(FileGetAttr(target), faNormal);

    // A new file: the given mode and mark.
    TPlaceOptions fresh;
    fresh.NewMode = 0644;
    fresh.Hidden = true;
    WriteFileAtomic(Path("fresh"), "x", fresh);
    EXPECT_EQ(ModeOf(Path("fresh")), 0644u);
    EXPECT_EQ(FileGetAttr(Path("fresh")), faHidden);
    EXPECT_EQ(Entries().size(), 2u);
}

TEST_P(TempFilesTest, RefusalsLeaveTheTargetAndNoTemporaryFile) {
    const std::string target = Path("t.docx");
    WriteFileAtomic(target, "old", 0644);

    TPlaceOptions createOnly;
    createOnly.Place = TPlace::CreateOnly;
    {
        TTempFile f(target);
        Write(f, "new");
        EXPECT_EQ(f.TryCommit(createOnly), EEXIST);
        EXPECT_THROW(f.Commit(createOnly), EFCreateError);
    }
    {
        FileSetAttr(target, faReadOnly);
        TTempFile f(target);
        Write(f, "new");
        EXPECT_EQ(f.TryCommit(), EACCES);
        FileSetAttr(target, faNormal);
    }
    {
        SetFileHeldForTests(target, true);
        TTempFile f(target);
        EXPECT_EQ(f.TryCommit(), EBUSY);
        SetFileHeldForTests(target, false);
    }
    ForceDirectories(Path("sub"));
    {
        TTempFile f(Path("sub"));
        EXPECT_EQ(f.TryCommit(), EISDIR);
    }
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"t.docx"});
    EXPECT_THROW(TTempFile(Path("missing/x")), EFCreateError);
    // A scratch file is never placed.
    TTempFile scratch = TTempFile::Scratch(FDir);
    EXPECT_EQ(scratch.TryCommit(), EINVAL);

    // Create-only onto a free name works, also through a dangling link's name: refused.
    TTempFile f(Path("new.docx"));
    Write(f, "n");
    f.Commit(createOnly);
    EXPECT_EQ(ReadFileBytes(Path("new.docx")), "n");
    ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("link.docx").c_str()), 0);
    TTempFile g(Path("link.docx"));
    EXPECT_EQ(g.TryCommit(createOnly), EEXIST);
    EXPECT_FALSE(FileExists(Path("nowhere")));
}

TEST_P(TempFilesTest, AReplacedLinkStaysALink) {
    ForceDirectories(Path("real"));
    WriteFileAtomic(Path("real/doc"), "old", 0640);
    ASSERT_EQ(::symlink(Path("real/doc").c_str(), Path("doc").c_str()), 0);
    WriteFileAtomic(Path("doc"), "new");
    struct stat st {};
    ASSERT_EQ(::lstat(Path("doc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(Path("real/doc")), "new");
    EXPECT_EQ(ModeOf(Path("real/doc")), 0640u);
    EXPECT_EQ(ListFiles(Path("real"), "*"), std::vector<std::string>{"doc"});
}

TEST_P(TempFilesTest, AnUnfinishedFileAsTargetIsWrittenInPlace) {
    const std::string source = Path("source.pdf");
    WriteFileAtomic(source, "%PDF-1.4 source", 0644);
    TTempFile outer(Path("out.pdf"));
    Write(outer, "stale longer content");
    // Both a writer through the name and a copy onto it land in the outer file.
    {
        TTempFile inner(outer.Path());
        EXPECT_EQ(inner.Path(), outer.Path());
        Write(inner, "inner");
        EXPECT_EQ(inner.TryCommit(), 0);
    }
    EXPECT_EQ(ReadFileBytes(outer.Path()), "inner");
    CopyFile(source, outer.Path(), false);
    EXPECT_EQ(ReadFileBytes(outer.Path()), "%PDF-1.4 source");
    EXPECT_EQ(Entries().size(), Named() ? 2u : 1u);
    TPlaceOptions createOnly;
    createOnly.Place = TPlace::CreateOnly;
    outer.Commit(createOnly);
    EXPECT_EQ(ReadFileBytes(Path("out.pdf")), "%PDF-1.4 source");
    EXPECT_EQ(ModeOf(Path("out.pdf")), 0644u);  // the copy took the source's mode
    EXPECT_EQ(Entries().size(), 2u);
}

// The stem "<prefix><host>.<pid>.<start>." of this process, read off a named file.
std::string OwnStem(const std::string& folder) {
    SetNamedTempFilesForTests(true);
    TTempFile probe = TTempFile::Scratch(folder);
    const std::string name = ExtractFileName(probe.Path());
    return name.substr(0, name.size() - 6);
}

TEST_P(TempFilesTest, StaleTemporaryFilesOfGoneProcessesAreRemovedByTheNextWriter) {
    const std::string stem = OwnStem(FDir);
    const std::string prefix(TempFilePrefix);
    // <prefix><host>.<pid>.<start>.
    const std::string host = stem.substr(prefix.size(), 8);
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    auto make = [&](const std::string& name) { WriteFileAtomic(Path(name), "leftover"); };
    const std::string ofGone = prefix + host + "." + std::to_string(gone) + ".1234.abcdef";
    const std::string reused = prefix + host + "." + std::to_string(::getpid()) + ".1." + "abcdef";
    const std::string live = stem + "abcdef";
    const std::string otherHost = prefix + "0badf00d." + std::to_string(gone) + ".1234.abcdef";
    const std::string malformed = prefix + host + ".x.1.abcdef";
    make(ofGone);
    make(reused);
    make(live);
    make(otherHost);
    make(malformed);
    make("unrelated.tmp");
    // A link under such a name is not followed nor removed.
    const std::string link = prefix + host + "." + std::to_string(gone) + ".1.link";
    ASSERT_EQ(::symlink(Path("unrelated.tmp").c_str(), Path(link).c_str()), 0);

    SetNamedTempFilesForTests(GetParam());
    WriteFileAtomic(Path("settings.json"), "{}");
    std::vector<std::string> left = Entries();
    const std::vector<std::string> expected = {live, otherHost,       malformed,
                                               link, "settings.json", "unrelated.tmp"};
    std::sort(left.begin(), left.end());
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(left, sortedExpected);
    EXPECT_EQ(ReadFileBytes(Path("unrelated.tmp")), "leftover");
}

std::string CaseName(const ::testing::TestParamInfo<bool>& p) {
    return p.param ? "Named" : "Unnamed";
}

INSTANTIATE_TEST_SUITE_P(Both, TempFilesTest, ::testing::Values(false, true), CaseName);

}  // namespace
