#include "shell/TdfIconHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/shellapi/Gdi.h"
#include "platform/win/PathQueries.h"
#include "platform/win/ProcessIdentity.h"
#include "shell/ShellClassFactories.h"
#include "shell/ShellClassIds.h"
#include "shell/StampRendering.h"
#include "shell/tests/ShellTestSupport.h"

namespace {

using namespace sorvane;
using com::HRESULT;
using shelltest::Fixture;
using shelltest::SetRegInteger;
using shelltest::SetRegString;
using shelltest::ShellTest;

struct TAnswer {
    HRESULT Result = 0;
    std::string Text;
    int Index = -1;
    shellapi::UINT Flags = 99;
};

TAnswer Ask(const std::string& file, shellapi::UINT flags = shellapi::GIL_FORSHELL,
            shellapi::UINT length = 260) {
    com::TComPtr<TTdfIconHandler> handler = com::MakeComObject<TTdfIconHandler>();
    const std::u16string wide = rtl::Utf8ToUtf16(file);
    EXPECT_EQ(handler->Load(wide.c_str(), 0), com::S_OK);
    std::vector<char16_t> buffer(length + 1, u'#');
    TAnswer a;
    a.Result = handler->GetIconLocation(flags, buffer.data(), length, &a.Index, &a.Flags);
    if (a.Result == com::S_OK) a.Text = rtl::Utf16ToUtf8(buffer.data());
    EXPECT_EQ(buffer[length], u'#') << "written past the buffer";
    return a;
}

const std::string NoFrame;

TEST_F(ShellTest, LocationsOfFilesTheHandlerCannotRead) {
    // An offline container is never opened: grey frame, packed type unknown.
    win::SetFileAttributeOverrides(
        {{Fixture("report.tdf"), win::FILE_ATTRIBUTE_OFFLINE}, {Fixture("word-R.docx"), 0x400000}});
    TAnswer a = Ask(Fixture("report.tdf"));
    EXPECT_EQ(a.Result, com::S_OK);
    EXPECT_EQ(a.Text, "Sorvane.Stamp|.bin||0x808080");
    EXPECT_EQ(a.Flags, shellapi::GIL_NOTFILENAME);
    // A cloud placeholder of an unmarked-looking type that was never hooked.
    EXPECT_EQ(Ask(Fixture("word-R.docx")).Result, com::S_FALSE);
    // Hooked, it gets its former icon back.
    SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.docx", "Word.Document.12");
    SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon.docx", "\"/icons/word.png\",-2");
    a = Ask(Fixture("word-R.docx"));
    EXPECT_EQ(a.Result, com::S_OK);
    EXPECT_EQ(a.Text, "/icons/word.png");
    EXPECT_EQ(a.Index, -2);
    EXPECT_EQ(a.Flags, 0u);
    win::SetFileAttributeOverrides({});
}

TEST_F(ShellTest, NetworkFilesAreDeferredOnlyWhenTheyMayBeRead) {
    win::SetDriveTable({{'Z', {win::DRIVE_REMOTE, "\\\\server\\share"}}});
    for (const std::string path : {"//server/share/report.tdf", "Z:\\report.tdf"}) {
        EXPECT_EQ(Ask(path, shellapi::GIL_FORSHELL | shellapi::GIL_ASYNC).Result, com::E_PENDING)
            << path;
        // Asked again from Explorer's background thread: answered (nothing to read there).
        const TAnswer later = Ask(path);
        EXPECT_EQ(later.Result, com::S_OK) << path;
        EXPECT_EQ(later.Text, "Sorvane.Stamp|.bin||0x808080");
    }
    // Switched off: answered at once, without reading the file.
    SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "NetworkFiles", 0);
    const TAnswer now = Ask("//server/share/report.tdf", shellapi::GIL_ASYNC);
    EXPECT_EQ(now.Result, com::S_OK);
    EXPECT_EQ(now.Text, "Sorvane.Stamp|.bin||0x808080");
    // A local file never waits.
    EXPECT_EQ(Ask(Fixture("word-R.docx"), shellapi::GIL_ASYNC).Result, com::S_OK);
    win::SetDriveTable({});
}

TEST_F(ShellTest, ATypeSharingAHookedProgIdKeepsItsIcon) {
    const std::string docm = FDir + "/macro.docm";
    rtl::CopyFile(Fixture("plain.docx"), docm, true);
    SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.docx", "Word.Document.12");
    SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon.docx", "/icons/word.png,1");
    // Not hooked and no ProgID of its own in the classes: nothing to fall back to.
    EXPECT_EQ(Ask(docm).Result, com::S_FALSE);
    SetRegString(win::HKEY_LOCAL_MACHINE, "Software\\Classes\\.docm", "", "word.document.12");
    TAnswer a = Ask(docm);
    EXPECT_EQ(a.Result, com::S_OK);
    EXPECT_EQ(a.Text, "/icons/word.png");
    EXPECT_EQ(a.Index, 1);
    EXPECT_EQ(a.Flags, 0u);
    EXPECT_EQ(GetOriginalIconLocation(".docm"), "/icons/word.png,1");
    // The machine's icon of the ProgID still comes first, as for the hooked type.
    SetRegString(win::HKEY_LOCAL_MACHINE, "Software\\Classes\\Word.Document.12\\DefaultIcon", "",
                 "/machine/word.png,4");
    EXPECT_EQ(GetOriginalIconLocation(".docm"), "/machine/word.png,4");
    // A per-user ProgID of another name hides the shared one.
    SetRegString(win::HKEY_CURRENT_USER, "Software\\Classes\\.docm", "", "Other.Macro");
    EXPECT_EQ(GetOriginalIconLocation(".docm"), "");
    EXPECT_EQ(GetOriginalIconLocation(""), "");
}

TEST_F(ShellTest, ExtensionsThatMayStandInALocation) {
    for (const char* ext : {".docx", ".a", ".tar_x-1", ".abcdefghijklmnop", ".DOCX"})
        EXPECT_TRUE(IsPlainExtension(ext)) << ext;
    for (const char* ext :
         {"", ".", "docx", ".do|cx", ".d ocx", ".abcdefghijklmnopq", ".x.y", ".\xC3\xA9"})
        EXPECT_FALSE(IsPlainExtension(ext)) << ext;
    EXPECT_EQ(StampIconLocation(".docx", "oriva:0xA66324", "", false),
              "Sorvane.Stamp|.docx|oriva:0xA66324|");
    EXPECT_EQ(StampIconLocation(".bin", "", "0x808080", true), "Sorvane.Stamp|.bin||0x808080|due");
}

TEST_F(ShellTest, PersistFileMethods) {
    com::TComPtr<TTdfIconHandler> handler = com::MakeComObject<TTdfIconHandler>();
    com::CLSID id{};
    EXPECT_EQ(handler->GetClassID(&id), com::S_OK);
    EXPECT_EQ(id, CLSID_SorvaneIconHandler);
    EXPECT_EQ(handler->IsDirty(), com::S_FALSE);
    EXPECT_EQ(handler->Save(u"x", 1), com::E_NOTIMPL);
    EXPECT_EQ(handler->SaveCompleted(u"x"), com::E_NOTIMPL);
    char16_t* name = reinterpret_cast<char16_t*>(1);
    EXPECT_EQ(handler->GetCurFile(&name), com::E_NOTIMPL);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(handler->Load(u"/x/\u00e9.docx", 7), com::S_OK);
    EXPECT_EQ(handler->FileName(), "/x/\xC3\xA9.docx");
    int index = 0;
    shellapi::UINT flags = 0;
    EXPECT_EQ(handler->GetIconLocation(0, nullptr, 10, &index, &flags), com::E_POINTER);
}

TEST_F(ShellTest, ExtractDrawsOnlyWhatWasAskedFor) {
    com::TComPtr<TTdfIconHandler> handler = com::MakeComObject<TTdfIconHandler>();
    const std::size_t before = shellapi::GdiObjectCount();
    shellapi::HICON small = nullptr;
    EXPECT_EQ(handler->Extract(u"Sorvane.Stamp|.docx|oriva:0xA66324|", 0, nullptr, &small,
                               48 | (20u << 16)),
              com::S_OK);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(shellapi::ReadIconPixels(small)->Width, 20);
    shellapi::DestroyIcon(small);
    EXPECT_EQ(handler->Extract(nullptr, 0, nullptr, &small, 0), com::S_FALSE);
    EXPECT_EQ(shellapi::GdiObjectCount(), before);
}

TEST_F(ShellTest, FactoriesInTheirOrder) {
    const std::vector<com::TComObjectFactory*>& all = com::ComServer().Factories();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], &IconHandlerFactory());
    EXPECT_EQ(all[1], &ThumbnailFactory());
    struct Row {
        com::TComObjectFactory* Factory;
        com::CLSID Id;
        const char* Name;
        const char* Description;
    };
    for (const Row& r : {Row{&IconHandlerFactory(), CLSID_SorvaneIconHandler,
                             "SorvaneTdfIconHandler", "Sorvane classification icon handler"},
                         Row{&ThumbnailFactory(), CLSID_SorvaneThumbnailProvider,
                             "SorvaneThumbnail", "Sorvane classification thumbnail provider"}}) {
        EXPECT_EQ(r.Factory->ClassID(), r.Id);
        EXPECT_EQ(r.Factory->ClassName(), r.Name);
        EXPECT_EQ(r.Factory->Description(), r.Description);
        EXPECT_EQ(r.Factory->Instancing(), com::ciMultiInstance);
        EXPECT_EQ(r.Factory->ThreadingModel(), com::tmApartment);
    }
    // A new object for every request.
    com::TComPtr<shellapi::IPersistFile> a, b;
    ASSERT_EQ(IconHandlerFactory().CreateInstance(nullptr, shellapi::IPersistFile::InterfaceId,
                                                  a.put_void()),
              com::S_OK);
    ASSERT_EQ(IconHandlerFactory().CreateInstance(nullptr, shellapi::IPersistFile::InterfaceId,
                                                  b.put_void()),
              com::S_OK);
    EXPECT_FALSE(com::SameObject(a.get(), b.get()));
    EXPECT_TRUE(a.As<shellapi::IExtractIconW>());
}

}  // namespace
