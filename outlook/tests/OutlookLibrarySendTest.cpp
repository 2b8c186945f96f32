// Outlook hosting the real library as Office hosts it, after a start-up load that found
// no configuration it may trust (the test library trusts no signer): a mail sent through
// the stand-in is refused by the library's send gate. Nobody can answer its box here, so
// the box gets its cancel answer and the library's log says so; the mail stays open,
// unsent, and no message file is written. Outlook then closes with the mail open, and
// nothing of the library stays behind.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/ConnectionPoints.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/ModuleInfo.h"
#include "testkit/ZipBuilder.h"
#include "testkit/office_host/HostSession.h"

namespace {

namespace ol = om::outlook;

std::vector<std::string> LinesOf(const std::string& path) {
    std::vector<std::string> lines;
    if (!rtl::FileExists(path)) return lines;
    const std::string text = rtl::ReadFileBytes(path);
    for (std::string_view line : rtl::SplitLines(text, false))
        if (!line.empty()) lines.emplace_back(line);
    return lines;
}

TEST(OutlookLibrarySend, UnconfiguredLibraryRefusesTheSendHeadless) {
    testkit::ScratchFolder dir;
    ASSERT_EQ(::setenv("SORVANE_REGISTRY", dir.Path("registry").c_str(), 1), 0);
    rtl::ForceDirectories(dir.Path("registry"), true);
    rtl::ForceDirectories(dir.Path("roaming"), true);
    rtl::ForceDirectories(dir.Path("local"), true);
    ASSERT_EQ(::setenv("APPDATA", dir.Path("roaming").c_str(), 1), 0);
    ASSERT_EQ(::setenv("LOCALAPPDATA", dir.Path("local").c_str(), 1), 0);
    ASSERT_EQ(::setenv("SORVANE_EVENTLOG", dir.Path("eventlog.jsonl").c_str(), 1), 0);
    ASSERT_EQ(::setenv("SORVANE_UI", "headless", 1), 0);
    // The library's timers and clock run on this loop, as on Outlook's UI thread.
    win::TVirtualMessageLoop loop;

    auto outlook = com::MakeComObject<ol::TOlApplication>();
    outlook->OutboxFolder = dir.Path("sent");
    ol::TOutlookDriver driver(*outlook);
    driver.NewExplorer();
    testkit::THostSession session("Outlook", static_cast<ol::IOlApplication*>(outlook.get()));
    session.SetRibbonOutput([](const std::string&) {});
    session.Start(
        rtl::PathJoin(rtl::ExtractFileDir(win::GetModuleFileName(nullptr)), "libSorvane64.so"),
        "Microsoft.Outlook.Explorer");
    // Past the start-up load, which finds no configuration it may trust.
    session.Pump(1000);
    const std::string log = dir.Path("roaming/Sorvane.log");
    const std::vector<std::string> started = LinesOf(log);
    ASSERT_TRUE(std::any_of(started.begin(), started.end(), [](const std::string& line) {
        return line.find("ERROR - loading the configuration failed") != std::string::npos;
    })) << testing::PrintToString(started);

    ol::TOlInspector& window = driver.Compose();
    const com::TComPtr<ol::TOlInspector> keepWindow(&window);
    session.ShowRibbon("Microsoft.Outlook.Mail.Compose");
    session.Pump(2000);  // the activation tick and the compose scan, had they work
    ol::TOlItem& mail = window.Item();
    mail.Subject = "Quarterly figures";
    driver.AddRecipient(mail, "bob@example.org");
    mail.SetBody("The figures are attached.");

    const std::size_t before = LinesOf(log).size();
    EXPECT_FALSE(driver.Send(mail));
    EXPECT_TRUE(outlook->Sent.empty());
    EXPECT_FALSE(rtl::DirectoryExists(outlook->OutboxFolder) &&
                 !rtl::ListFiles(outlook->OutboxFolder, "*").empty());
    EXPECT_FALSE(window.IsDeleted()) << "the refused mail stays open";
    EXPECT_TRUE(mail.Unsent());
    EXPECT_EQ(mail.Subject, "Quarterly figures");

    const std::vector<std::string> lines = LinesOf(log);
    std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                   lines.end());
    ASSERT_EQ(added.size(), 1u) << testing::PrintToString(added);
    EXPECT_NE(added[0].find(" - WARNING - No one can answer the dialog \""), std::string::npos)
        << added[0];
    EXPECT_NE(added[0].find("The item is not classified. Select a classification before sending."),
              std::string::npos)
        << added[0];
    EXPECT_NE(added[0].find("it got its cancel answer"), std::string::npos) << added[0];

    // Refused again on a second try: nothing was learned from the cancelled box.
    EXPECT_FALSE(driver.Send(mail));
    EXPECT_TRUE(outlook->Sent.empty());

    // Outlook closes with the refused mail still open: the add-in lets go of the window
    // and the mail, and nothing of the unloaded library runs on the loop any more (its
    // compose timers would run unmapped code).
    EXPECT_GE(testkit::SinkCount(window, ol::IID_InspectorEvents_10), 1u);
    EXPECT_GE(testkit::SinkCount(mail, ol::IID_ItemEvents), 1u);
    EXPECT_EQ(session.Stop(), com::S_OK);
    EXPECT_EQ(testkit::SinkCount(window, ol::IID_InspectorEvents_10), 0u);
    EXPECT_EQ(testkit::SinkCount(mail, ol::IID_ItemEvents), 0u);
    const std::vector<std::string> closed = LinesOf(log);
    loop.Advance(60000);
    EXPECT_EQ(LinesOf(log), closed);
}

}  // namespace
