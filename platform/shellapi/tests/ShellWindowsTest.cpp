#include "platform/shellapi/ShellWindows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/rtl/Files.h"
#include "platform/win/Processes.h"
#include "testkit/ShellStandIn.h"

namespace {

using com::TVariant;
using shellapi::OleCall;
using shellapi::OleGet;
using testkit::TShellStandIn;

// The created object is a temporary that lives until the whole expression ends, so it is still
// there while the property is read.
TVariant Windows() {
    return OleGet(TVariant(shellapi::CreateOleObject("Shell.Application").get()), "Windows");
}

std::int32_t Count() {
    return OleGet(Windows(), "Count").AsInteger();
}

TEST(ShellWindows, WithoutARunningShellThereAreNoWindows) {
    TShellStandIn shell;
    EXPECT_EQ(Count(), 0);
    EXPECT_THROW(OleGet(Windows(), "Item", {TVariant(0)}), com::EOleSysError);
    EXPECT_EQ(shellapi::FindWindow(shellapi::TaskbarWindowClass), 0u);
    EXPECT_EQ(shellapi::GetShellWindow(), 0u);
    EXPECT_EQ(shellapi::GetWindowThreadProcessId(0), 0u);
    shellapi::WINDOWPLACEMENT p;
    EXPECT_FALSE(shellapi::GetWindowPlacement(0x1234, p));
    EXPECT_FALSE(shellapi::SetWindowPlacement(0x1234, p));
    EXPECT_FALSE(shellapi::SendShellCommand({"Open", "/"}));
}

TEST(ShellWindows, AFileLeftByAShellThatIsGoneDoesNotCount) {
    TShellStandIn shell;
    // SIGKILL leaves the shell no chance to remove its file. The waitpid matters too: until it is
    // reaped, a killed child remains as a zombie and its process id still exists.
    const pid_t pid = shell.StartExplorer();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Without the leftover file the checks below would pass for the wrong reason.
    ASSERT_TRUE(rtl::FileExists(shellapi::ShellWindowsFile()));
    EXPECT_FALSE(shellapi::RunningShell());
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(shellapi::FindWindow(shellapi::TaskbarWindowClass), 0u);

    // Nor one whose process id now runs another program.
    shellapi::TPublishedShell other;
    // The test's own process id is certainly alive, but its program is not the image path written
    // below. A live id alone must therefore not be enough. The file lists a taskbar window, so
    // FindWindow would find it if the file were accepted.
    other.ProcessId = static_cast<std::uint32_t>(::getpid());
    other.ImagePath = shell.ExplorerProgram();
    other.Windows.push_back({1, shellapi::TaskbarWindowClass, "", "", {}});
    rtl::WriteFileAtomic(shellapi::ShellWindowsFile(), shellapi::FormatPublishedShell(other));
    EXPECT_FALSE(shellapi::RunningShell());
    EXPECT_EQ(shellapi::FindWindow(shellapi::TaskbarWindowClass), 0u);
}

TEST(ShellWindows, TheCollectionShowsTheShellsFolderAndBrowserWindows) {
    TShellStandIn shell;
    const pid_t pid = shell.StartExplorer({"--browser", "https://example.org/"});
    const std::string docs = shell.MakeFolder("Docs");
    const shellapi::HWND folder = shell.OpenFolder(docs);
    shell.OpenFolder("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    EXPECT_EQ(shellapi::GetWindowThreadProcessId(shellapi::GetShellWindow()),
              static_cast<std::uint32_t>(pid));
    EXPECT_NE(shellapi::FindWindow(shellapi::FolderWindowClass), 0u);

    const TVariant windows = Windows();
    // The collection holds the browser page and the two folders in the order they were opened. The
    // desktop window that GetShellWindow found above is not counted.
    ASSERT_EQ(OleGet(windows, "Count").AsInteger(), 3);
    const TVariant browser = OleGet(windows, "Item", {TVariant(0)});
    // The program name in FullName is what tells a browser window from a folder window, though one
    // shell process shows both.
    EXPECT_EQ(rtl::ExtractFileName(OleGet(browser, "FullName").AsString()), "iexplore.exe");
    // A page has no folder.
    EXPECT_THROW(OleGet(OleGet(browser, "Document"), "Folder"), com::EOleSysError);

    const TVariant window = OleGet(windows, "Item", {TVariant(1)});
    EXPECT_EQ(OleGet(window, "FullName").AsString(), shell.ExplorerProgram());
    EXPECT_EQ(static_cast<shellapi::HWND>(OleGet(window, "HWND").AsInteger()), folder);
    const TVariant self = OleGet(OleGet(OleGet(window, "Document"), "Folder"), "Self");
    EXPECT_EQ(OleGet(self, "Path").AsString(), docs);
    // A location without a directory of its own reports its ::{...} name as the path, unchanged
    // from the one it was opened with.
    const TVariant virtualWindow = OleGet(windows, "Item", {TVariant(2)});
    EXPECT_EQ(OleGet(OleGet(OleGet(OleGet(virtualWindow, "Document"), "Folder"), "Self"), "Path")
                  .AsString(),
              "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    EXPECT_THROW(OleGet(windows, "Item", {TVariant(3)}), com::EOleSysError);
    EXPECT_THROW(OleGet(window, "Colour"), com::EOleSysError);

    shellapi::WINDOWPLACEMENT placement;
    placement.showCmd = shellapi::SW_SHOWMAXIMIZED;
    // Four different numbers, so that swapped edges would be noticed in the comparison.
    placement.rcNormalPosition = {1, 2, 300, 400};
    ASSERT_TRUE(shellapi::SetWindowPlacement(folder, placement));
    shellapi::WINDOWPLACEMENT read;
    ASSERT_TRUE(shellapi::GetWindowPlacement(folder, read));
    EXPECT_EQ(read, placement);

    OleCall(window, "Refresh");
    OleCall(window, "Quit");
    // The collection was fetched before the window closed and now counts 2, so it follows the
    // shell and is not a snapshot.
    EXPECT_EQ(OleGet(windows, "Count").AsInteger(), 2);
    // A window that has gone fails its calls.
    EXPECT_THROW(OleCall(window, "Refresh"), com::EOleSysError);
    // The last event is still the quit: the failed Refresh after it left no trace in the shell.
    EXPECT_EQ(shell.EventsOf(pid).back(), "quit " + docs);
}

TEST(ShellWindows, ASecondStartHandsItsFolderToTheRunningShellAndEnds) {
    TShellStandIn shell;
    const pid_t pid = shell.StartExplorer();
    const std::string docs = shell.MakeFolder("Docs");
    const pid_t second = shell.Start({shell.ExplorerProgram(), docs});
    // The second process must end by itself with code 0 once the folder is handed over. The checks
    // below show that the window belongs to the first shell, whose process id is still the
    // published one.
    EXPECT_EQ(win::WaitProgram(second, 5000), 0);
    const auto windows = shell.WindowsOf(shellapi::FolderWindowClass);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].Path, docs);
    EXPECT_EQ(shellapi::RunningShell()->ProcessId, static_cast<std::uint32_t>(pid));
    // A folder that does not exist opens nothing.
    EXPECT_NE(win::WaitProgram(shell.Start({shell.ExplorerProgram(), docs + "/missing"}), 5000), 0);
}

TEST(ShellWindows, OnlyTheShellsAutomationObjectAndThumbnailCleanerExist) {
    // A try block is used because EXPECT_THROW could not look at the message and error code. FAIL
    // returns from the test and does not throw, so the handler cannot swallow it.
    try {
        shellapi::CreateOleObject("Word.Application");
        FAIL() << "created";
    } catch (const com::EOleSysError& e) {
        EXPECT_STREQ(e.what(), "Invalid class string");
        EXPECT_EQ(e.ErrorCode(), shellapi::CO_E_CLASSSTRING);
    }
    // The pointer starts out non-null so that the check below proves the failed call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        shellapi::CoCreateInstance(com::CLSID{1, 2, 3, {}}, nullptr, shellapi::CLSCTX_INPROC_SERVER,
                                   shellapi::IEmptyVolumeCache::InterfaceId, &object),
        shellapi::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    com::TComPtr<shellapi::IEmptyVolumeCache> cleaner;
    EXPECT_EQ(shellapi::CoCreateInstance(
                  shellapi::CLSID_ThumbnailCacheCleaner, nullptr, shellapi::CLSCTX_INPROC_SERVER,
                  shellapi::IEmptyVolumeCache::InterfaceId, cleaner.put_void()),
              com::S_OK);
    EXPECT_TRUE(cleaner);
}

TEST(ShellWindows, APublishedFileIsReadBackOrRefusedWhole) {
    shellapi::TPublishedShell shell;
    shell.ProcessId = 42;
    shell.ImagePath = "/w/explorer.exe";
    shellapi::TPublishedWindow w{
        7, shellapi::FolderWindowClass, "/w/explorer.exe", "/home/ü \"x\"", {}};
    w.Placement.rcNormalPosition = {-5, -6, 7, 8};
    shell.Windows.push_back(w);
    const auto back = shellapi::ParsePublishedShell(shellapi::FormatPublishedShell(shell));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Windows.size(), 1u);
    EXPECT_EQ(back->Windows[0].Path, w.Path);
    EXPECT_EQ(back->Windows[0].Placement, w.Placement);

    // A single bad value refuses the whole file; the window is not just skipped. The cases are:
    // empty text, an array at the top, a missing process id, a process id of 0, a window handle of
    // 0, nine placement numbers where ten are needed, and 3000000000, which exceeds the 32-bit
    // signed limit of 2147483647.
    for (
        const char* bad : {
            "",
            "[]",
            R"({"image":"/x","windows":[]})",
            R"({"pid":0,"image":"/x","windows":[]})",
            R"({"pid":1,"image":"/x","windows":[{"hwnd":0,"class":"a","fullName":"","path":"","placement":[0,1,0,0,0,0,0,0,0,0]}]})",
            R"({"pid":1,"image":"/x","windows":[{"hwnd":2,"class":"a","fullName":"","path":"","placement":[0,1,0,0,0,0,0,0,0]}]})",
            R"({"pid":1,"image":"/x","windows":[{"hwnd":2,"class":"a","fullName":"","path":"","placement":[0,1,0,0,0,0,0,0,0,3000000000]}]})",
        })
        EXPECT_FALSE(shellapi::ParsePublishedShell(bad)) << bad;
}

}  // namespace
