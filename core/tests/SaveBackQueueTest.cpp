// The save-back queue on the module's virtual clock: which sequences of last-write times
// hand a save over (told to the shell), which are dropped and which wait; Save As of a
// working copy; the question before a working copy is closed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "platform/win/CallRecorder.h"
#include "platform/win/ShellCalls.h"
#include "protection/TdfWorkingCopy.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace sorvane;

const char* const Marking = R"({"class":"R"})";
constexpr std::int64_t Tick = 500;

// A module of its own, the shell's recorder and two plain documents a and b (written at
// the time 0).
struct TWorld {
    TWorld() {
        Kit.Attach(ohaWord);
        Kit.FinishStartup();
        A = Kit.ScratchPath("a.docx");
        B = Kit.ScratchPath("b.docx");
        for (const std::string& path : {A, B}) {
            rtl::WriteFileAtomic(path, "content");
            SetWriteTime(path, 0);
        }
    }
    TAddInModule& Module() { return Kit.Module(); }

    // The file's last-write time: a fixed second plus ms.
    static void SetWriteTime(const std::string& path, std::int64_t ms) {
        const std::int64_t t = 1700000000000 + ms;
        const struct timespec at = {static_cast<time_t>(t / 1000),
                                    static_cast<long>(t % 1000 * 1000000)};
        const struct timespec times[2] = {at, at};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The files the shell was told about, in order.
    std::vector<std::string> Told() const {
        std::vector<std::string> out;
        for (const win::TRecordedCall& c : Calls.Calls()) {
            EXPECT_EQ(c.Name, "SHChangeNotify");
            EXPECT_EQ(c.Args.at(0), std::to_string(win::SHCNE_UPDATEITEM));
            EXPECT_EQ(c.Args.at(1), std::to_string(win::SHCNF_PATH));
            out.push_back(c.Args.at(2));
        }
        return out;
    }
    bool Queued() {
        return Module().SaveBackTimer() != nullptr && Module().SaveBackTimer()->Enabled();
    }

    testkit::TModuleKit Kit;
    win::TCallRecorder Calls;
    std::string A, B;
};

TEST(SaveBackQueue, LastWriteSequences) {
    // Before tick n (from 1) the test does Steps[n - 1]; Told is the number of hand-overs
    // after each tick, up to the last step's tick and then for Extra more ticks.
    using TStep = std::function<void(TWorld&)>;
    const TStep none = [](TWorld&) {};
    const auto write = [](std::int64_t ms) {
        return TStep([ms](TWorld& t) { TWorld::SetWriteTime(t.A, ms); });
    };
    const TStep saveAgain = [](TWorld& t) {
        ASSERT_TRUE(t.Module().TdfBeforeSave(t.A, Marking, false));
    };
    struct TRow {
        const char* Name;
        std::vector<TStep> Steps;
        std::vector<int> Told;  // after each tick
        bool QueuedAtEnd;
    };
    std::vector<TStep> everyTick, noChange(121, none), noChangeButOne(120, none);
    for (int i = 1; i <= 130; ++i) everyTick.push_back(write(i * 10));
    const std::vector<int> told130(130, 0);
    const TRow rows[] = {
        {"written before the first tick: handed over at the second",
         {write(1000), none, none},
         {0, 1, 1},
         false},
        {"written on three ticks: handed over once it held",
         {write(1000), write(2000), write(3000), none, none},
         {0, 0, 0, 1, 1},
         false},
        {"saved twice within a second: one entry, handed over once",
         {write(1000), saveAgain, write(1500), none, none, none},
         {0, 0, 0, 1, 1, 1},
         false},
        {"no change: kept for 60 s", noChangeButOne, std::vector<int>(120, 0), true},
        {"no change: dropped just after 60 s", noChange, std::vector<int>(121, 0), false},
        {"a time that changes on every tick is kept", everyTick, told130, true},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        TWorld w;
        ASSERT_TRUE(w.Module().TdfBeforeSave(w.A, Marking, false));
        ASSERT_TRUE(w.Queued());
        std::vector<int> told;
        for (const TStep& step : r.Steps) {
            step(w);
            w.Kit.Advance(Tick);
            told.push_back(static_cast<int>(w.Told().size()));
        }
        EXPECT_EQ(told, r.Told);
        EXPECT_EQ(w.Queued(), r.QueuedAtEnd);
        for (const std::string& path : w.Told()) EXPECT_EQ(path, w.A);
    }
}

TEST(SaveBackQueue, TheWaitIsMeasuredOnTheMonotonicClock) {
    TWorld w;
    ASSERT_TRUE(w.Module().TdfBeforeSave(w.A, Marking, false));
    // The wall clock jumps a day ahead, then a day back: neither drops nor keeps the entry.
    rtl::TTestClock& clock = w.Kit.Loop().Clock();
    clock.SetUtc(clock.NowUtc() + 1);
    w.Kit.Advance(Tick);
    EXPECT_TRUE(w.Queued());
    clock.SetUtc(clock.NowUtc() - 2);
    w.Kit.Advance(60000 - Tick);
    EXPECT_TRUE(w.Queued());
    w.Kit.Advance(Tick);
    EXPECT_FALSE(w.Queued());
}

TEST(SaveBackQueue, OneHandOverPerTickLastQueuedFirst) {
    TWorld w;
    ASSERT_TRUE(w.Module().TdfBeforeSave(w.A, Marking, false));
    ASSERT_TRUE(w.Module().TdfBeforeSave(w.B, Marking, false));
    TWorld::SetWriteTime(w.A, 1000);
    TWorld::SetWriteTime(w.B, 1000);
    w.Kit.Advance(Tick);
    EXPECT_TRUE(w.Told().empty());
    w.Kit.Advance(Tick);
    EXPECT_EQ(w.Told(), (std::vector<std::string>{w.B}));
    EXPECT_TRUE(w.Queued());
    w.Kit.Advance(Tick);
    EXPECT_EQ(w.Told(), (std::vector<std::string>{w.B, w.A}));
    EXPECT_FALSE(w.Queued());
    w.Kit.Advance(10 * Tick);
    EXPECT_EQ(w.Told().size(), 2u);
}

TEST(SaveBackQueue, WhatIsQueued) {
    TWorld w;
    // A file not written yet: nothing to wait for.
    EXPECT_TRUE(w.Module().TdfBeforeSave(w.Kit.ScratchPath("new.docx"), Marking, false));
    EXPECT_EQ(w.Module().SaveBackTimer(), nullptr);

    // A working copy and a plain document both queue, and both are told to the shell.
    const std::string container = w.Kit.ScratchPath("a.docx.tdf");
    rtl::WriteFileAtomic(container, "container");
    CreateWorkingCopyNote(w.B, container, FileTimeOf(w.B), {});
    ASSERT_TRUE(w.Module().TdfBeforeSave(w.A, Marking, false));
    ASSERT_TRUE(w.Module().TdfBeforeSave(w.B, Marking, false));
    ASSERT_NE(w.Module().SaveBackTimer(), nullptr);
    EXPECT_EQ(w.Module().SaveBackTimer()->Interval(), 500u);
    TWorld::SetWriteTime(w.A, 1000);
    TWorld::SetWriteTime(w.B, 1000);
    // Only the working copy is saved back: its container is no container, so the person
    // is offered the choices.
    w.Kit.Dialogs().Expect("Sorvane", [](vcl::TDialogUser& u) {
        EXPECT_NE(u.Text().find("Error: "), std::string::npos) << u.Text();
        u.Click("Keep for later");
    });
    w.Kit.Advance(3 * Tick);
    EXPECT_EQ(w.Told(), (std::vector<std::string>{w.B, w.A}));
}

TEST(SaveBackQueue, SaveAsOfAWorkingCopyAsksAndQueuesNothing) {
    TWorld w;
    const std::string container = w.Kit.ScratchPath("a.docx.tdf");
    rtl::WriteFileAtomic(container, "container");
    CreateWorkingCopyNote(w.A, container, FileTimeOf(w.A), {});
    const std::string question =
        "This document belongs to the SV-TDF container\r" + container +
        "\r\rSaving it under another name creates an UNENCRYPTED copy outside the "
        "container.\rContinue?";
    w.Kit.Dialogs().ExpectMessage(vcl::mtWarning, question, vcl::mrYes);
    EXPECT_TRUE(w.Module().TdfBeforeSave(w.A, Marking, true));
    w.Kit.Dialogs().ExpectMessage(vcl::mtWarning, question, vcl::mrNo);
    EXPECT_FALSE(w.Module().TdfBeforeSave(w.A, Marking, true));
    // Not a working copy: no question.
    EXPECT_TRUE(w.Module().TdfBeforeSave(w.B, Marking, true));
    EXPECT_EQ(w.Module().SaveBackTimer(), nullptr);
}

TEST(SaveBackQueue, CloseChoice) {
    TWorld w;
    const std::string container = w.Kit.ScratchPath("a.docx.tdf");
    rtl::WriteFileAtomic(container, "container");
    CreateWorkingCopyNote(w.A, container, FileTimeOf(w.A), {});
    for (const int answer : {vcl::mrYes, vcl::mrNo, vcl::mrCancel}) {
        w.Kit.Dialogs().ExpectMessage(vcl::mtConfirmation,
                                      "Save your changes into the SV-TDF container?\r" + container,
                                      answer);
        EXPECT_EQ(w.Module().TdfCloseChoice(w.A, false), answer);
    }
    EXPECT_EQ(vcl::mrYes, 6);
    EXPECT_EQ(vcl::mrNo, 7);
    EXPECT_EQ(vcl::mrCancel, 2);
    // No box: a saved working copy, and any other document.
    EXPECT_EQ(w.Module().TdfCloseChoice(w.A, true), 0);
    EXPECT_EQ(w.Module().TdfCloseChoice(w.B, false), 0);
}

}  // namespace

TEST(SaveBackQueue, TicksDuringASaveBacksDialogHandNothingOver) {
    TWorld w;
    const std::string container = w.Kit.ScratchPath("a.docx.tdf");
    rtl::WriteFileAtomic(container, "no container");
    CreateWorkingCopyNote(w.A, container, FileTimeOf(w.A), {});
    // b is walked after a: its finished save waits until a's save back has ended.
    ASSERT_TRUE(w.Module().TdfBeforeSave(w.B, Marking, false));
    ASSERT_TRUE(w.Module().TdfBeforeSave(w.A, Marking, false));
    TWorld::SetWriteTime(w.A, 1000);
    TWorld::SetWriteTime(w.B, 1000);
    w.Kit.Dialogs().Expect("Sorvane", [&](vcl::TDialogUser& u) {
        EXPECT_EQ(w.Told(), (std::vector<std::string>{w.A}));
        w.Kit.Advance(10 * Tick);
        EXPECT_EQ(w.Told(), (std::vector<std::string>{w.A}));
        EXPECT_TRUE(w.Queued());
        u.Click("Keep for later");
    });
    w.Kit.Advance(2 * Tick);
    EXPECT_EQ(w.Kit.Dialogs().Pending(), 0u);
    w.Kit.Advance(Tick);
    EXPECT_EQ(w.Told(), (std::vector<std::string>{w.A, w.B}));
    EXPECT_FALSE(w.Queued());
}
