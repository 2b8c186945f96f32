/*
 * Checks which icon a file name gets from the system image lists, and how icons are taken from a
 * PNG file. Most tests write a small MIME database and icon themes into a scratch folder, ask for
 * the list index of a name, then fetch that index from a list of a given size. Every test icon has
 * one flat colour, so its red byte survives scaling and shows which file was chosen. The lists are
 * process-wide state that depends on the environment, so they are reset whenever the data folders
 * change.
 */
#include "platform/shellapi/ShellIcons.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/shellapi/IconTheme.h"
#include "platform/shellapi/tests/GdiSupport.h"
#include "platform/vcl/codec/PngCodec.h"

namespace {

using namespace shellapi;

// A scratch desktop: its own home and data folders with the MIME database and icon
// themes the test writes.
class ShellIconsTest : public shellapi::testing::GdiTest {
  protected:
    // The environment has to point at the scratch folders before the lists are reset, so that
    // nothing is looked up in the user's real themes in between. No test writes to the
    // XDG_DATA_HOME folder; what the lookup finds comes from FSys alone.
    void SetUp() override {
        GdiTest::SetUp();
        char tmpl[] = "/tmp/svicons-XXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FRoot = tmpl;
        FSys = FRoot + "/sys";
        rtl::ForceDirectories(FRoot + "/home");
        setenv("HOME", (FRoot + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (FRoot + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", FSys.c_str(), 1);
        ResetSystemImageLists();
    }
    void TearDown() override {
        // Dropping the lists here keeps icons and indexes of this desktop from reaching the next
        // test in the same process.
        ResetSystemImageLists();
        rtl::DeleteTree(FRoot);
        GdiTest::TearDown();
    }

    void Write(const std::string& path, const std::string& text) {
        rtl::ForceDirectories(rtl::ExtractFileDir(path));
        rtl::WriteFileAtomic(path, text, 0644);
    }
    // A square PNG of one colour whose red byte tells which file it is.
    void Icon(const std::string& path, int side, std::uint8_t tag) {
        vcl::TRgbaImage image(side, side);
        for (int i = 0; i < side * side; ++i) {
            std::uint8_t* p = &image.Pixels[static_cast<std::size_t>(i) * 4];
            p[0] = tag, p[1] = 10, p[2] = 20, p[3] = 255;
        }
        const std::vector<std::uint8_t> png = vcl::EncodePng(image);
        Write(path, std::string(png.begin(), png.end()));
    }

    // Each extension stands for one step of the lookup: .docx has a generic icon in every size,
    // .svgen a generic icon at 48 only, .svo an own icon as SVG plus a generic PNG, and .svh an
    // own icon in hicolor only. The tests rely on the red tags given here, so a changed tag must
    // be changed there too.
    void WriteTestDesktop() {
        Write(FSys + "/mime/globs2",
              "50:application/vnd.openxmlformats-officedocument.wordprocessingml.document:*.docx\n"
              "50:application/x-sv-generic:*.svgen\n"
              "50:application/x-sv-svgonly:*.svo\n"
              "50:application/x-sv-hicolor:*.svh\n");
        // There is no line for application/x-sv-hicolor on purpose of the lookup order: without a
        // generic name, .svh can only fall back to the theme's application-x-generic.
        Write(FSys + "/mime/generic-icons",
              "application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document:x-office-document\n"
              "application/x-sv-generic:x-office-spreadsheet\n"
              "application/x-sv-svgonly:x-office-presentation\n");
        const std::string icons = FSys + "/icons";
        // The default theme has no icons of its own and leads to SvTest through Inherits; SvTest
        // in turn inherits hicolor.
        Write(icons + "/default/index.theme", "[Icon Theme]\nName=Default\nInherits=SvTest\n");
        Write(icons + "/SvTest/index.theme",
              "[Icon Theme]\nName=SvTest\nInherits=hicolor\n"
              "Directories=16x16/mimetypes,32x32/mimetypes,48x48/mimetypes,256x256/"
              "mimetypes,scalable/mimetypes\n"
              "[16x16/mimetypes]\nSize=16\nType=Fixed\n"
              "[32x32/mimetypes]\nSize=32\nType=Threshold\n"
              "[48x48/mimetypes]\nSize=48\nType=Fixed\n"
              "[256x256/mimetypes]\nSize=256\nType=Fixed\n"
              "[scalable/mimetypes]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        Write(icons + "/hicolor/index.theme",
              "[Icon "
              "Theme]\nName=Hicolor\nDirectories=48x48/mimetypes\n[48x48/"
              "mimetypes]\nSize=48\nType=Threshold\n");
        // The tag is the side itself, except for 256, which does not fit in a byte and would wrap
        // to 0; that file gets 200.
        for (int side : {16, 32, 48, 256})
            Icon(icons + "/SvTest/" + std::to_string(side) + "x" + std::to_string(side) +
                     "/mimetypes/x-office-document.png",
                 side, static_cast<std::uint8_t>(side == 256 ? 200 : side));
        Icon(icons + "/SvTest/48x48/mimetypes/x-office-spreadsheet.png", 48, 101);
        Write(icons + "/SvTest/scalable/mimetypes/application-x-sv-svgonly.svg", "<svg/>");
        Icon(icons + "/SvTest/32x32/mimetypes/x-office-presentation.png", 32, 102);
        Icon(icons + "/hicolor/48x48/mimetypes/application-x-sv-hicolor.png", 48, 103);
        Icon(icons + "/SvTest/32x32/mimetypes/application-x-generic.png", 32, 104);
    }

    // The system image list index of a file name's extension.
    int IndexOf(const std::u16string& name) {
        // The attributes are passed in with SHGFI_USEFILEATTRIBUTES, so the named files need not
        // exist. A failed query is recorded as a test failure and gives -1.
        SHFILEINFOW info{};
        const DWORD_PTR list = SHGetFileInfoW(name.c_str(), 0x80, &info, sizeof info,
                                              SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
        EXPECT_NE(list, 0u);
        return list ? info.iIcon : -1;
    }
    // The entry's icon from the list: its size and its first pixel's red byte, or -1
    // for a fully transparent icon.
    std::pair<int, int> Entry(int imageList, int index) {
        HIMAGELIST list = nullptr;
        EXPECT_EQ(SHGetImageList(imageList, &list), com::S_OK);
        HICON icon = ImageList_GetIcon(list, index, ILD_TRANSPARENT);
        EXPECT_NE(icon, nullptr);
        if (!icon) return {0, 0};
        // The pixels are copied out before the icon is destroyed; the caller of ImageList_GetIcon
        // owns the icon it gets.
        const std::optional<TIconPixels> px = ReadIconPixels(icon);
        DestroyIcon(icon);
        if (!px->HasAlpha) return {px->Width, -1};
        // The sample is taken at half the pixel count: for 48 x 48 that is pixel 1152, the start
        // of row 24. Pixels are 0xAARRGGBB, so shifting by 16 leaves red in the low byte.
        return {px->Width, static_cast<int>((px->Pixels[px->Pixels.size() / 2] >> 16) & 0xFF)};
    }

    std::string FRoot;
    std::string FSys;
};

TEST_F(ShellIconsTest, FileTypeIconsComeFromTheThemeInTheDesktopsOrder) {
    WriteTestDesktop();
    const int docx = IndexOf(u"x.docx");
    // Each list takes the file of its own size.
    EXPECT_EQ(Entry(SHIL_SMALL, docx), std::make_pair(16, 16));
    // The tags 16, 32, 48 and 200 differ, so a scaled neighbour could not pass for the file of the
    // right size.
    EXPECT_EQ(Entry(SHIL_LARGE, docx), std::make_pair(32, 32));
    EXPECT_EQ(Entry(SHIL_EXTRALARGE, docx), std::make_pair(48, 48));
    EXPECT_EQ(Entry(SHIL_JUMBO, docx), std::make_pair(256, 200));
    EXPECT_EQ(IndexOf(u"C:\\Docs\\REPORT.DOCX"), docx);  // the same type, the same entry

    // Known only by its generic icon, which the theme has at 48 only: the closest size.
    const int generic = IndexOf(u"a.svgen");
    EXPECT_NE(generic, docx);
    // The single 48 pixel file, tag 101, is scaled down to 16 here and up to 256 below; the entry
    // always has the size of its list.
    EXPECT_EQ(Entry(SHIL_SMALL, generic), std::make_pair(16, 101));
    EXPECT_EQ(Entry(SHIL_JUMBO, generic), std::make_pair(256, 101));
    // Its own icon only as SVG: the next name, the generic PNG.
    EXPECT_EQ(Entry(SHIL_EXTRALARGE, IndexOf(u"a.svo")), std::make_pair(48, 102));
    // Theme by theme: the theme's generic file icon comes before the specific icon that
    // only hicolor, the last resort, has (hicolor alone: the next test).
    EXPECT_EQ(Entry(SHIL_LARGE, IndexOf(u"a.svh")), std::make_pair(32, 104));
    // An unknown type and a name without extension: the generic file icon.
    EXPECT_EQ(Entry(SHIL_LARGE, IndexOf(u"a.zzqq")), std::make_pair(32, 104));
    // The only generic file icon is the 32 pixel one, so tag 104 also shows up in the 16 pixel
    // list.
    EXPECT_EQ(Entry(SHIL_SMALL, IndexOf(u"/home/ann/README")), std::make_pair(16, 104));
}

TEST_F(ShellIconsTest, WithoutAnyIconOfTheTypeTheEntryIsTransparentAndHicolorServesWithoutDefault) {
    Write(FSys + "/mime/globs2", "50:application/x-sv-hicolor:*.svh\n");
    Write(FSys + "/icons/hicolor/index.theme",
          "[Icon "
          "Theme]\nName=Hicolor\nDirectories=48x48/mimetypes\n[48x48/"
          "mimetypes]\nSize=48\nType=Threshold\n");
    Icon(FSys + "/icons/hicolor/48x48/mimetypes/application-x-sv-hicolor.png", 48, 103);
    // No default/index.theme was written in this test, so the lookup settles on hicolor itself.
    EXPECT_EQ(TIconLookup().ThemeName(), "hicolor");
    EXPECT_EQ(Entry(SHIL_EXTRALARGE, IndexOf(u"a.svh")), std::make_pair(48, 103));
    // The MIME database written above has no line for .docx and hicolor has no generic file icon,
    // so no candidate is left. The entry still exists at full size, and Entry reports its missing
    // alpha as -1.
    EXPECT_EQ(Entry(SHIL_EXTRALARGE, IndexOf(u"a.docx")), std::make_pair(48, -1));
}

TEST_F(ShellIconsTest, TestsCanFixTheIconOfAnExtension) {
    WriteTestDesktop();
    vcl::TRgbaImage image(8, 8);
    for (std::size_t i = 0; i < image.Pixels.size(); i += 4)
        image.Pixels[i] = 77, image.Pixels[i + 3] = 255;
    // The extension is given in upper case and without a dot, yet applies to x.docx. The theme's
    // own 48 pixel icon would have given 48, so 77 shows that the fixed picture wins, scaled up
    // from 8 x 8.
    SetFileTypeIcon("DOCX", image);
    EXPECT_EQ(Entry(SHIL_EXTRALARGE, IndexOf(u"x.docx")), std::make_pair(48, 77));
}

TEST_F(ShellIconsTest, OnlyTheIndexQueryWithoutTouchingFilesAndTheFourListsExist) {
    SHFILEINFOW info{};
    EXPECT_EQ(SHGetFileInfoW(u"x.docx", 0x80, &info, sizeof info, SHGFI_SYSICONINDEX),
              0u);  // would read the file
    // Even with the attributes passed in, a query with 0x10 in place of 0x80 is refused.
    EXPECT_EQ(SHGetFileInfoW(u"dir", 0x10, &info, sizeof info,
                             SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES),
              0u);
    // With SHGFI_SMALLICON the returned value is the handle of the small list, the same one
    // SHGetImageList gives.
    const DWORD_PTR small =
        SHGetFileInfoW(u"x.docx", 0x80, &info, sizeof info,
                       SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON);
    HIMAGELIST list = nullptr;
    ASSERT_EQ(SHGetImageList(SHIL_SMALL, &list), com::S_OK);
    EXPECT_EQ(small, reinterpret_cast<DWORD_PTR>(list));
    // The variable still holds the small list from the call above, so the null check proves that a
    // failed call clears it.
    EXPECT_EQ(SHGetImageList(3, &list), com::E_INVALIDARG);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(SHGetImageList(SHIL_LARGE, &list), com::S_OK);
    // An index past the end and a null list both give a null icon instead of failing harder.
    EXPECT_EQ(ImageList_GetIcon(list, 999, ILD_TRANSPARENT), nullptr);
    EXPECT_EQ(ImageList_GetIcon(nullptr, 0, ILD_TRANSPARENT), nullptr);
}

TEST_F(ShellIconsTest, AnIconFileIsAPngWithOneIcon) {
    const std::string file = FRoot + "/doc.png";
    Icon(file, 64, 55);
    const std::u16string name = rtl::Utf8ToUtf16(file);
    HICON large = nullptr;
    HICON small = nullptr;
    // The size argument packs two sizes: the low word, 48, is for the large icon and the high
    // word, 16, for the small one. Shifting binds tighter than the bitwise or, so no parentheses
    // are needed.
    ASSERT_EQ(SHDefExtractIconW(name.c_str(), 0, 0, &large, &small, 48 | 16 << 16), com::S_OK);
    EXPECT_EQ(ReadIconPixels(large)->Width, 48);
    EXPECT_EQ(ReadIconPixels(small)->Width, 16);
    EXPECT_EQ((ReadIconPixels(small)->Pixels[0] >> 16) & 0xFF, 55u);
    DestroyIcon(large);
    DestroyIcon(small);
    // The file has only icon 0. Asking for index 1 is answered with S_FALSE, not an error, and the
    // old handle in large, already destroyed, is overwritten with null.
    EXPECT_EQ(SHDefExtractIconW(name.c_str(), 1, 0, &large, &small, 48), com::S_FALSE);
    EXPECT_EQ(large, nullptr);
    Write(FRoot + "/not.png", "not a picture");
    // Undecodable content and a missing file give the same E_FAIL; the small icon's pointer may be
    // null.
    EXPECT_EQ(
        SHDefExtractIconW(rtl::Utf8ToUtf16(FRoot + "/not.png").c_str(), 0, 0, &large, nullptr, 32),
        com::E_FAIL);
    EXPECT_EQ(SHDefExtractIconW(rtl::Utf8ToUtf16(FRoot + "/missing.png").c_str(), 0, 0, &large,
                                nullptr, 32),
              com::E_FAIL);
    EXPECT_EQ(large, nullptr);
}

TEST_F(ShellIconsTest, TheInstalledThemeGivesOpaqueIconsForOfficeDocumentsAndPdf) {
    // This test depends on the icon themes installed on the machine. The lists must be reset after
    // the variable is removed, or they could still answer from the scratch folders.
    unsetenv("XDG_DATA_DIRS");  // the system's data folders
    ResetSystemImageLists();
    for (const char16_t* name : {u"a.docx", u"a.xlsx", u"a.pdf"}) {
        HIMAGELIST list = nullptr;
        ASSERT_EQ(SHGetImageList(SHIL_EXTRALARGE, &list), com::S_OK);
        HICON icon = ImageList_GetIcon(list, IndexOf(name), ILD_TRANSPARENT);
        ASSERT_NE(icon, nullptr);
        const std::optional<TIconPixels> px = ReadIconPixels(icon);
        DestroyIcon(icon);
        ASSERT_EQ(px->Width, 48);
        int opaque = 0;
        for (std::uint32_t v : px->Pixels) opaque += (v >> 24) == 255;
        // At least a quarter of the picture, more than 576 of 2304 pixels, must be fully opaque; a
        // transparent placeholder entry would count 0.
        EXPECT_GT(opaque, 48 * 48 / 4) << rtl::Utf16ToUtf8(name);
    }
}

}  // namespace
