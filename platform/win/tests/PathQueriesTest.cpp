#include "platform/win/PathQueries.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/vfs.h>

#include <string>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/ProcessIdentity.h"

namespace {

bool IsNetwork(const std::string& path) {
    return win::PathIsNetworkPathW(rtl::Utf8ToUtf16(path).c_str()) != 0;
}

win::DWORD Attributes(const std::string& path) {
    return win::GetFileAttributesW(rtl::Utf8ToUtf16(path).c_str());
}

TEST(PathQueries, UncNamesAndRemoteDrivesAreNetworkPathsLocalFilesAreNot) {
    win::SetDriveTable(
        {{'Z', {win::DRIVE_REMOTE, "\\\\server\\share"}}, {'C', {win::DRIVE_FIXED, ""}}});
    struct Case {
        std::string Path;
        bool Network;
    } cases[] = {
        {"//host/share/x", true},
        {"\\\\host\\share\\x.docx", true},
        {"\\/host/share", true},
        {"Z:\\docs\\a.docx", true},
        {"z:", true},
        {"C:\\docs\\a.docx", false},
        {"Y:\\nothing", false},  // no such drive
        {"/dev/shm", false},     // tmpfs
        {"/dev/shm/not/there/yet.docx", false},
        {"/", false},
        {"relative/name.docx", false},
        {"/x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsNetwork(c.Path), c.Network) << c.Path;
    EXPECT_EQ(win::PathIsNetworkPathW(nullptr), 0);
    win::SetDriveTable({});
    EXPECT_FALSE(IsNetwork("Z:\\docs\\a.docx"));
}

TEST(PathQueries, TmpfsReallyIsTheFileSystemTheLocalCaseUses) {
    struct statfs info {};
    ASSERT_EQ(statfs("/dev/shm", &info), 0);
    EXPECT_EQ(static_cast<unsigned long>(info.f_type), 0x01021994ul);  // tmpfs
}

TEST(PathQueries, AttributesOfRealFilesAndOfflineBitsOnlyFromTheTable) {
    char tmpl[] = "/dev/shm/svattr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string file = dir + "/a.docx";
    rtl::WriteFileAtomic(file, "x", 0644);

    EXPECT_EQ(Attributes(file), win::FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Attributes(dir), win::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Attributes(dir + "/missing"), win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win::GetFileAttributesW(nullptr), win::INVALID_FILE_ATTRIBUTES);

    const win::DWORD cloud =
        win::FILE_ATTRIBUTE_OFFLINE | win::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS;
    win::SetFileAttributeOverrides(
        {{file, cloud}, {dir + "/missing", win::FILE_ATTRIBUTE_OFFLINE}});
    EXPECT_EQ(Attributes(file), cloud);
    // The table adds bits to files that exist; it makes no file appear.
    EXPECT_EQ(Attributes(dir + "/missing"), win::INVALID_FILE_ATTRIBUTES);
    win::SetFileAttributeOverrides({});
    EXPECT_EQ(Attributes(file), win::FILE_ATTRIBUTE_NORMAL);
    rtl::DeleteTree(dir);
}

}  // namespace
