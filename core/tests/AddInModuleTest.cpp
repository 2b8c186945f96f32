/*
 * Tests the add-in module between attach and detach against a fake host and a simulated clock. The
 * kit creates and attaches the module, and Advance moves the time by milliseconds, so a test can
 * look just before a timer is due and again when it fires. Deferred work waits in a queue for a
 * 400 ms timer and for the configuration, which an Office host loads 500 ms after attach. Detach
 * stops the timers, drops waiting work and, for document hosts, deletes leftover working copies.
 * The module is also reached through the global AddInModule, which is set only while it is
 * attached.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/win/FileInUse.h"
#include "protection/TdfWorkingCopy.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace sorvane;

// Counted from attach, work is queued at 0 and 100 ms, held back by the tick at 400, and run at
// 900, which is 400 ms after the load at 500. A failed load follows the same times, so waiting
// work is not stuck behind it.
TEST(AddInModule, WorkDeferredBeforeTheLoadRunsInOrderAtTheFirstTickAfterIt) {
    for (const bool loadFails : {false, true}) {
        SCOPED_TRACE(loadFails ? "failed load" : "load");
        testkit::TModuleKit kit;
        TAddInModule& module = kit.Attach(ohaWord);
        // Attach creates the user-data file; without it the start-up load fails.
        if (loadFails) kit.RemoveUserData();
        std::vector<std::string> ran;
        module.Defer([&] { ran.push_back("first"); });
        kit.Advance(100);
        module.Defer([&] { ran.push_back("second"); });

        // The tick at 400 ms finds the configuration not ready and keeps the queue; the
        // load at 500 ms arms the timer again.
        kit.Advance(399);
        // 100 + 399 = 499 ms, one short of the load.
        EXPECT_FALSE(module.ConfigurationReady());
        kit.Advance(1);
        // Ready means that the load has been tried; it is true after a failed one too.
        EXPECT_TRUE(module.ConfigurationReady());
        EXPECT_TRUE(ran.empty());
        kit.Advance(399);
        EXPECT_TRUE(ran.empty());
        kit.Advance(1);
        EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

        const std::vector<std::string> log = kit.LogTexts();
        if (loadFails) {
            // Both quick-select refills of the load, then the user data.
            ASSERT_EQ(log.size(), 3u);
            EXPECT_TRUE(
                log[0].starts_with("ERROR - could not populate user Quick Select entries: "))
                << log[0];
            EXPECT_TRUE(log[2].starts_with("ERROR - loading the configuration failed: ")) << log[2];
            // The host is told about a loaded configuration only when the load succeeded, although
            // the module counts as ready in both cases.
            EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 0);
        } else {
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 1);
            EXPECT_EQ(ClassificationFormat.app, "Word");
        }
    }
}

TEST(AddInModule, DeferCallsWithinOneArmingRunTogether) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaExcel);
    kit.FinishStartup();
    kit.Advance(1000);  // the start-up recovery has had its tick

    std::vector<int> ran;
    module.Defer([&] { ran.push_back(1); });
    kit.Advance(300);
    // The second call does not restart the timer. Both run 400 ms after the first call, which is
    // only 100 ms after the second.
    module.Defer([&] { ran.push_back(2); });
    kit.Advance(99);
    EXPECT_TRUE(ran.empty());
    kit.Advance(1);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // The queue was emptied by its tick, so nothing runs twice.
    kit.Advance(2000);
    EXPECT_EQ(ran.size(), 2u);
}

TEST(AddInModule, WorkDeferredByDeferredWorkRunsAtTheNextTick) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaNone);
    std::vector<std::string> ran;
    // Without an Office host the configuration is ready once attach returns, so the first tick
    // already runs the work. What that work defers goes into a new round and waits another 400 ms.
    module.Defer([&] {
        ran.push_back("outer");
        module.Defer([&] { ran.push_back("inner"); });
    });
    kit.Advance(400);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer"}));
    kit.Advance(399);
    EXPECT_EQ(ran.size(), 1u);
    kit.Advance(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
}

TEST(AddInModule, FailingDeferredWorkIsLoggedAndTheRestRuns) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaNone);
    bool after = false;
    // Each piece of work is guarded on its own: the exception ends only this one, is logged, and
    // is shown to the user as a single toast.
    module.Defer([] { throw rtl::Exception("disk gone"); });
    module.Defer([&] { after = true; });
    kit.Advance(400);
    EXPECT_TRUE(after);
    EXPECT_EQ(kit.LogTexts(), (std::vector<std::string>{"ERROR - deferred work failed: disk gone"}));
    ASSERT_EQ(kit.Toasts().size(), 1u);
}

TEST(AddInModule, ProtectedStatusTimerOnlyForDocumentHosts) {
    for (const TOfficeHostApp host : {ohaNone, ohaExcel, ohaWord, ohaOutlook, ohaPowerPoint}) {
        SCOPED_TRACE(testkit::HostAppName(host));
        testkit::TModuleKit kit;
        TAddInModule& module = kit.Attach(host);
        EXPECT_EQ(module.ActiveHost(), host);
        EXPECT_EQ(AddInModule, &module);
        if (IsDocumentHost(host)) {
            ASSERT_NE(module.ProtectedStatusTimer(), nullptr);
            EXPECT_TRUE(module.ProtectedStatusTimer()->Enabled());
            EXPECT_EQ(module.ProtectedStatusTimer()->Interval(), 1000u);
        } else {
            EXPECT_EQ(module.ProtectedStatusTimer(), nullptr);
        }
        // The tool's agent returns from attach with its configuration loaded.
        EXPECT_EQ(module.ConfigurationReady(), host == ohaNone);
        // An Office host still has its load ahead of it when attach returns, so the timer for it
        // must be running.
        EXPECT_EQ(module.TimerLoadConfig().Enabled(), host != ohaNone);
        if (host == ohaNone) {
            EXPECT_EQ(ClassificationFormat.app, "");
        }
    }
}

TEST(AddInModule, DetachOfAModuleNeverAttachedDoesNothing) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Create();
    auto host = std::make_unique<testkit::TFakeHost>(&module, "Word");
    // Ownership moves into the module below, so this plain pointer is kept for the comparison
    // after the detach.
    testkit::TFakeHost* kept = host.get();
    module.SetHost(std::move(host));
    module.DetachNativeHost();
    // The module was never attached, so detaching does not free the host that was set on it.
    EXPECT_EQ(module.Host(), kept);
    EXPECT_EQ(module.ActiveHost(), ohaNone);
    EXPECT_EQ(AddInModule, nullptr);
}

TEST(AddInModule, DetachStopsTheTimersAndFreesWhatTheModuleMade) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaPowerPoint);
    kit.FinishStartup();
    int refreshes = 0;
    module.SetOnNativeRibbonInvalidate([&](vcl::TObject*) { ++refreshes; });
    bool ran = false;
    // Still waiting when the module is detached. It must be dropped and not run later.
    module.Defer([&] { ran = true; });

    module.DetachNativeHost();
    EXPECT_EQ(module.Host(), nullptr);
    EXPECT_FALSE(module.OnNativeRibbonInvalidate());
    EXPECT_EQ(module.ActiveHost(), ohaNone);
    EXPECT_EQ(AddInModule, nullptr);
    // The timer objects outlive the detach and are only switched off, so they can still be asked.
    EXPECT_FALSE(module.ProtectedStatusTimer()->Enabled());
    EXPECT_FALSE(module.DeferTimer()->Enabled());
    kit.Advance(5000);
    EXPECT_FALSE(ran);
    // Detaching has cleared the handler set above, so this call finds nothing to run.
    module.NotifyNativeRibbon();
    EXPECT_EQ(refreshes, 0);
    // A second detach finds nothing attached.
    module.DetachNativeHost();
}

class WorkingCopySweep : public ::testing::Test {
protected:
    // A working copy with its note; modified copies carry changes their container lacks.
    std::string Copy(const std::string& name, bool modified = false) {
        const std::string folder = WorkingFolder();
        rtl::ForceDirectories(folder, true);
        const std::string path = folder + name;
        rtl::WriteFileAtomic(path, "content");
        // The note stores the file time of the last save. Dates count in days, so 1.0 / 86400 is
        // one second: a modified copy has a file time one second later than its note says.
        const rtl::TDateTime saved = FileTimeOf(path) - (modified ? 1.0 / 86400 : 0);
        CreateWorkingCopyNote(path, kit.ScratchPath(name + ".tdf"), saved, "");
        return path;
    }
    testkit::TModuleKit kit;
};

// The upper-case extension must not protect a copy, while a window title must protect one even if
// its case differs, as with Report.rtf. The workbook stays because the attached host is Word.
TEST_F(WorkingCopySweep, DetachKeepsCopiesInUseModifiedOrOfAnotherApplication) {
    const std::string stale = Copy("stale.docx");
    const std::string upper = Copy("Upper.DOCX");
    const std::string held = Copy("held.docm");
    const std::string shown = Copy("Report.rtf");
    const std::string modified = Copy("modified.docx", true);
    const std::string workbook = Copy("book.xlsx");
    const std::string opened = Copy("opened.docx");
    rtl::SetFileHeldForTests(held, true);
    win::SetVisibleWindowTitlesForTests({"", "report.rtf - Word"});
    // Open in a process without any share lock: nothing but the in-use test keeps it.
    const int fd = ::open(opened.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    kit.Attach(ohaWord);
    // The sweep belongs to the detach, so the file opened above must stay open until this has
    // returned.
    kit.Detach();
    ::close(fd);

    EXPECT_FALSE(rtl::FileExists(stale));
    // The note goes together with its copy; for the copies that are kept, both must remain.
    EXPECT_FALSE(rtl::FileExists(WorkingCopyNotePath(stale)));
    EXPECT_FALSE(rtl::FileExists(upper));
    for (const std::string& kept : {held, opened, shown, modified, workbook}) {
        EXPECT_TRUE(rtl::FileExists(kept)) << kept;
        EXPECT_TRUE(rtl::FileExists(WorkingCopyNotePath(kept))) << kept;
    }
}

TEST_F(WorkingCopySweep, OutlookAndTheToolSweepNothing) {
    for (const TOfficeHostApp host : {ohaOutlook, ohaNone}) {
        const std::string copy = Copy("letter.docx");
        kit.Attach(host);
        kit.Detach();
        EXPECT_TRUE(rtl::FileExists(copy)) << testkit::HostAppName(host);
    }
}

TEST(AddInModule, QuickSelectSlotsOutsideOneToTenAreEmpty) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaWord);
    // Slots are numbered from 1, so the loop fills 1 to 10 and makes an answer for 0, 11 or -1
    // recognisable as empty.
    for (int n = 1; n <= 10; ++n) QuickSelectSlots[n] = {true, "Slot " + std::to_string(n), "{}", "", "", ""};
    for (const int idx : {0, 11, -1}) EXPECT_EQ(module.QuickSelectSlot(idx), TQuickSelectSlot{}) << idx;
    EXPECT_EQ(module.QuickSelectSlot(1).Caption, "Slot 1");
    EXPECT_EQ(module.QuickSelectSlot(10).Caption, "Slot 10");
    // A copy: changing it leaves the slot alone.
    TQuickSelectSlot copy = module.QuickSelectSlot(3);
    copy.Caption = "changed";
    EXPECT_EQ(QuickSelectSlots[3].Caption, "Slot 3");

    // A click on a hidden slot or on an index out of range must not apply a classification to the
    // host.
    QuickSelectSlots[2].Visible = false;
    for (const int idx : {0, 2, 11}) module.QuickSelectSlotClick(idx);
    EXPECT_TRUE(kit.Host()->Applied.empty());
}

TEST(AddInModule, RibbonRefreshFailureIsLogged) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaExcel);
    module.NotifyNativeRibbon();  // nothing set: nothing happens

    vcl::TObject* sender = nullptr;
    module.SetOnNativeRibbonInvalidate([&](vcl::TObject* s) { sender = s; });
    module.NotifyNativeRibbon();
    EXPECT_EQ(sender, &module);

    // The exception must stay inside NotifyNativeRibbon and show up only in the log.
    module.SetOnNativeRibbonInvalidate([](vcl::TObject*) { throw rtl::Exception("ribbon gone"); });
    module.NotifyNativeRibbon();
    EXPECT_EQ(kit.LogTexts(), (std::vector<std::string>{"ERROR - could not refresh the native ribbon: ribbon gone"}));
}

}  // namespace
