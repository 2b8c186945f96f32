#include "platform/win/MimeTypes.h"

#include <gtest/gtest.h>

#include "XdgTree.h"
#include "platform/win/Environment.h"

namespace {

using MimeTypesTest = XdgTreeTest;

TEST(Environment, ReferencesAreExpandedAndEverythingElseStays) {
    setenv("SV_ROOT", "/srv/profiles", 1);
    setenv("SV_EMPTY", "", 1);
    unsetenv("SV_UNSET");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"%SV_ROOT%/ann", "/srv/profiles/ann"},
        {"%SV_ROOT%%SV_ROOT%", "/srv/profiles/srv/profiles"},
        {"a%SV_EMPTY%b", "ab"},
        {"%SV_UNSET%/x", "%SV_UNSET%/x"},
        {"%SV_UNSET%%SV_ROOT%", "%SV_UNSET%/srv/profiles"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"50% of %SV_ROOT%", "50% of /srv/profiles"},
        {"%sv_root%", "%sv_root%"},  // names are case-sensitive here
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(win::ExpandEnvironmentStrings(c.in), c.out) << c.in;
}

TEST_F(MimeTypesTest, GlobsOfAllDataFoldersByWeightLengthAndCase) {
    Write(FData + "/mime/globs2",
          "# user globs\n"
          "80:text/x-sorvane-note:*.svn\n"
          "50:application/x-sorvane-cs:*.SVC:cs\n"
          "50:text/x-sorvane-tar:*.tar.svz\n"
          "50:application/x-sorvane-shadow:__NOGLOBS__\n");
    Write(FSys + "/mime/globs2",
          "40:text/x-sorvane-other:*.svn\n"
          "50:application/x-sorvane-z:*.svz\n"
          "50:application/x-sorvane-shadow:*.shd\n"
          "60:text/x-sorvane-readme:README\n"
          "bad line\n"
          "x:text/broken:*.brk\n");
    struct Case {
        const char* name;
        const char* byName;
        const char* byExt;  // extension of the name
    };
    const Case cases[] = {
        {"notes.svn", "text/x-sorvane-note", "text/x-sorvane-note"},
        {"NOTES.SVN", "text/x-sorvane-note", "text/x-sorvane-note"},
        {"a.SVC", "application/x-sorvane-cs", "application/x-sorvane-cs"},
        {"a.svc", "", ""},
        {"b.tar.svz", "text/x-sorvane-tar", "application/x-sorvane-z"},
        {"b.svz", "application/x-sorvane-z", "application/x-sorvane-z"},
        {"c.shd", "", ""},
        {"/some/where/README", "text/x-sorvane-readme", ""},
        {"x.brk", "", ""},
        {"plain", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::MimeTypeOfFileName(c.name), c.byName) << c.name;
        EXPECT_EQ(win::MimeTypeOfExtension(rtl::ExtractFileExt(c.name)), c.byExt) << c.name;
    }
    EXPECT_EQ(win::MimeTypeOfExtension("svn"), "text/x-sorvane-note");
    EXPECT_EQ(win::MimeTypeOfExtension("."), "");
}

TEST_F(MimeTypesTest, KindsFollowAliasesAndSubclassesAtAnyDepth) {
    Write(FSys + "/mime/subclasses",
          "application/x-sorvane-script application/x-shellscript\n"
          "application/x-shellscript application/x-executable\n"
          "application/x-shellscript text/plain\n"
          "application/x-loop-a application/x-loop-b\n"
          "application/x-loop-b application/x-loop-a\n");
    Write(FSys + "/mime/aliases", "application/x-sv-old application/x-sorvane-script\n");
    EXPECT_TRUE(win::MimeTypeIsA("application/x-sorvane-script", "application/x-executable"));
    EXPECT_TRUE(win::MimeTypeIsA("application/x-sv-old", "application/x-executable"));
    EXPECT_TRUE(win::MimeTypeIsA("application/x-sorvane-script", "text/plain"));
    EXPECT_TRUE(win::MimeTypeIsA("text/plain", "text/plain"));
    EXPECT_FALSE(win::MimeTypeIsA("text/plain", "application/x-executable"));
    EXPECT_FALSE(win::MimeTypeIsA("application/x-loop-a", "application/x-executable"));
    EXPECT_FALSE(win::MimeTypeIsA("", "text/plain"));
}

}  // namespace
