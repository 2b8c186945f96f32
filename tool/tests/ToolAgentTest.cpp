// The agent on the virtual clock: its own module in the module kit's world, requests
// from later launches through its window, the real file commands, containers written by
// the container manager and opened into real working copies, and a desktop opener that
// records what it was given. Saving back and the offer of kept changes are recorded.

#include "tool/ToolAgent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "labels/LabelReader.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/AgentChannel.h"
#include "platform/win/Registry.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/zelCrypt.h"
#include "testkit/TdfTamper.h"
#include "tool/AgentModule.h"
#include "tool/AgentRendezvous.h"
#include "tool/FileCommands.h"
#include "tool/ToolMain.h"
#include "tool/tests/ToolWorld.h"

namespace {

using namespace sorvane;

// A minute in milliseconds, the unit of the virtual clock and of the times given to At.
constexpr std::int64_t Minute = 60 * 1000;
// Shared by the containers built here, so a PIN typed for the first one also opens the next from
// the cache, without a second prompt.
const char* const Pin = "pin 4711";
// The warning's start and end. A test puts a carriage return and a file name between them for each
// copy still in use.
const char* const QuitHead =
    "Sorvane is being updated. These documents from SV-TDF containers are still open:";
const char* const QuitTail =
    "\r\rSave and close them, then choose OK - their changes are saved into their "
    "containers.\rCancel keeps Sorvane running.";

struct TSaved {
    std::string Doc;
    std::string Marking;
    std::int64_t At;  // ms since the run began
};

// Runs a real agent on simulated time. A test scripts its dialogs with the Expect helpers, plans
// later launches and edits with At, then calls RunAgent, which returns when the agent has ended.
// Opened files, saves and events are recorded on the way and compared afterwards.
class ToolAgentTest : public ::testing::Test {
  protected:
    // The environment, the configuration and the replaced agent calls must be in place before the
    // agent is created in RunAgent.
    void SetUp() override {
        rtl::ForceDirectories(Kit.ScratchPath("run"), true);
        ::setenv("XDG_RUNTIME_DIR", Kit.ScratchPath("run").c_str(), 1);
        ::setenv("SORVANE_EVENTLOG", Kit.ScratchPath("eventlog.jsonl").c_str(), 1);
        ::setenv("SORVANE_UI", "headless", 1);
        rtl::ForceDirectories(Kit.ScratchPath("files"));
        rtl::ForceDirectories(Kit.ScratchPath("bin"));
        Kit.InstallConfiguration(tooltest::ToolConfiguration({tooltest::LabelsOff}));
        win::SetAgentChannel(&Channel);
        // Names, passwords and cached PINs live for the whole process. Clearing them keeps an
        // earlier test from opening a container without the prompt that this one expects.
        TECCCert.myECCCertName.clear();
        ClearIdentityPassword();
        ForgetCachedPin();
        // Opening any container needs the generic recipient installed.
        tooltest::InstallGenericRecipient(Kit);

        // The desktop's opener: it notes the file it was given.
        Opened = Kit.ScratchPath("opened");
        const std::string opener = Kit.ScratchPath("bin/opener");
        // The script appends its first argument as one line to the file named in SV_OPENED, so
        // repeated openings of one copy stay visible as repeated lines. The mode makes it
        // executable.
        rtl::WriteFileAtomic(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$SV_OPENED\"\n", 0755);
        ::setenv("SORVANE_OPENER", opener.c_str(), 1);
        ::setenv("SV_OPENED", Opened.c_str(), 1);
        // The text-editor warning is another unit's; here it stays silent.
        win::TRegistry reg(win::KEY_WRITE);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        EXPECT_TRUE(reg.OpenKey(UserSettingsKey, true));
        reg.WriteInteger(HideTextEditorWarningValue, 1);

        // Replaces the real save, so the container keeps its old content. The call is recorded
        // before the hook runs, which keeps the order in Events right when the hook causes more.
        AgentSeams().SaveBack = [this](const std::string& doc, const std::string& marking) {
            Saved.push_back({doc, marking, Elapsed()});
            Events.push_back("save back");
            if (DuringSaveBack) DuringSaveBack();
        };
        // Checks the arguments on each call and notes the moment, so tests can show that recovery
        // comes before the first batch.
        AgentSeams().RecoverWorkingCopies = [this](const std::string& types, bool others) {
            EXPECT_EQ(types, "");
            EXPECT_TRUE(others);
            Events.push_back("recover");
        };
    }
    void TearDown() override {
        // The replaced calls hold a pointer to this fixture, and the channel is a member of it.
        // Both are process-wide settings and must be taken back before the fixture is destroyed.
        AgentSeams() = {};
        win::SetAgentChannel(nullptr);
        rtl::SetClock(&Kit.Loop().Clock());
    }

    std::string File(const std::string& name) const { return Kit.ScratchPath("files/" + name); }
    std::string Word(const std::string& name) {
        testkit::OoxmlBuilder(testkit::OoxmlKind::okWord).WriteFile(File(name));
        return File(name);
    }
    std::string Container(const std::string& name, const std::string& payload,
                          const std::string& content = "first version\n") {
        // The payload's name is separate from the container's, since the working copy and the quit
        // warning show the payload name.
        testkit::ContainerSpec spec;
        spec.Password = Pin;
        spec.FileName = payload;
        spec.Content = content;
        testkit::WriteContainer(File(name), spec);
        return File(name);
    }
    // The PIN asked when nothing cached opens the container.
    void ExpectPin() {
        Kit.Dialogs().Expect("Sorvane - PIN", [](vcl::TDialogUser& u) {
            u.Type("Secret", Pin);
            u.Click("OK");
        });
    }
    void ExpectClassification(bool ok) {
        // The InDialog hook runs while the dialog is still open, which lets a test advance time or
        // send a request inside it before the button is pressed.
        Kit.Dialogs().Expect(tooltest::ClassificationDialog, [this, ok](vcl::TDialogUser& u) {
            Events.push_back("classification dialog");
            if (InDialog) InDialog();
            u.Click(ok ? "Apply classification" : "Cancel");
        });
    }

    // Every file the opener was given, in order.
    std::vector<std::string> OpenedFiles() const {
        std::vector<std::string> out;
        // No file means that the opener has not run yet, which is an ordinary result and not a
        // failure.
        if (!rtl::FileExists(Opened)) return out;
        const std::string text = rtl::ReadFileBytes(Opened);
        for (std::string_view line : rtl::SplitLines(text, false))
            if (!line.empty()) out.emplace_back(line);
        return out;
    }
    // A program writes the copy: its time moves on by a few seconds.
    static void Edit(const std::string& path, const std::string& content, int seconds = 5) {
        // The old times are read before the write, because the new modification time is counted
        // from them.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(fd);
        // Real time hardly moves during a test, so the write alone might leave the same time stamp
        // and the change could go unseen. A copy written at 10:00:00 gets 10:00:05 by default,
        // while its access time is put back.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        times[1].tv_sec += seconds;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // What a later launch does: hands a request to the agent's window.
    bool Launch(const std::string& request) { return SendToAgent(request); }

    // Runs the agent with the launch's request; the actions run when their time (ms
    // since the start) has come, between ticks. Gives Run's result.
    bool RunAgent(const std::string& request, TAgentMode mode = TAgentMode::amPublished,
                  std::int64_t limit = 40 * Minute) {
        // Times given to At count from here, whatever the clock showed during the set-up.
        Start = Kit.Loop().NowMs();
        Kit.Loop().OnIdle = [this, limit] {
            // The map is sorted by time, so the loop stops at the first action that is not yet
            // due. Elapsed is read again each round, as an action may itself advance the clock.
            for (auto it = Actions.begin(); it != Actions.end() && it->first <= Elapsed();) {
                const std::function<void()> action = it->second;
                // Copied and removed before it runs, so an action that lets the loop idle again
                // cannot be started twice.
                it = Actions.erase(it);
                action();
            }
            // Turns an agent that never ends into a test failure. The default of 40 minutes is
            // simulated and leaves room for the tests that wait out the 15-minute periods.
            if (Elapsed() > limit) {
                ADD_FAILURE() << "the agent did not end";
                Kit.Loop().Terminate();
                return;
            }
            // Time moves in steps of 50 ms, so an action may start that much late. The upper
            // limits in the tests allow for it.
            Kit.Loop().Advance(50);
        };
        TToolAgent agent;
        const bool ok = agent.Run(request, mode);
        // Taken as soon as Run returns, so Ended measures the agent's own running time.
        Ended = Elapsed();
        Kit.Loop().OnIdle = nullptr;
        return ok;
    }
    // Call it before RunAgent or from another action. Actions planned for the same moment run in
    // the order they were added.
    void At(std::int64_t ms, std::function<void()> action) {
        Actions.emplace(ms, std::move(action));
    }
    // Measured on the loop's running time and not on its UTC clock, so it stays right in the test
    // that shifts the local time.
    std::int64_t Elapsed() { return Kit.Loop().NowMs() - Start; }

    // The working copy the opener was last given.
    std::string LastCopy() const {
        const std::vector<std::string> files = OpenedFiles();
        return files.empty() ? std::string() : files.back();
    }

    testkit::TModuleKit Kit;
    win::TMemoryAgentChannel Channel;
    std::string Opened;
    std::multimap<std::int64_t, std::function<void()>> Actions;
    std::int64_t Start = 0;
    std::int64_t Ended = 0;
    std::vector<TSaved> Saved;
    std::vector<std::string> Events;
    std::function<void()> DuringSaveBack;
    std::function<void()> InDialog;
};

std::string Marking(const std::string& path) {
    return ReadClassificationProperty(path, "SorvaneMarking");
}

// The second launch comes 300 ms after the first, and one classification dialog is scripted for
// both files. A second dialog would mean that the requests had been handled apart.
TEST_F(ToolAgentTest, LaunchesWithinHalfASecondFormOneBatchAfterTheRecovery) {
    const std::string a = Word("a.docx");
    const std::string b = Word("b.docx");
    At(300, [&] { EXPECT_TRUE(Launch("classify\n" + b)); });
    At(3000, [&] { EXPECT_TRUE(Launch("/quit")); });
    ExpectClassification(true);
    EXPECT_TRUE(RunAgent("classify\n" + a));

    EXPECT_EQ(Events, (std::vector<std::string>{"recover", "classification dialog"}));
    EXPECT_NE(Marking(a), "");
    EXPECT_NE(Marking(b), "");
    // The quit ends at once: nothing is watched.
    EXPECT_LT(Ended, 3000 + 1500 + 500);
    // The agent's module must be gone once Run has returned.
    EXPECT_EQ(AgentModule(), nullptr);
}

TEST_F(ToolAgentTest, AGroupTakesEachExistingFileOnceAndUnknownWordsAreIgnored) {
    const std::string lower = Word("x.docx");
    const std::string upper = Word("X.docx");  // another file here
    // A hard link is a second name for the same file, so it must not count as another one.
    ASSERT_EQ(::link(lower.c_str(), File("link.docx").c_str()), 0);
    rtl::ForceDirectories(File("folder.docx"));
    // An unknown word and an empty request are still accepted from the sender. They are dropped
    // later and must not disturb the classify group that is waiting.
    At(100, [&] { EXPECT_TRUE(Launch("frobnicate\n" + lower)); });
    At(200, [&] { EXPECT_TRUE(Launch("")); });
    At(3000, [&] { EXPECT_TRUE(Launch("/quit")); });
    ExpectClassification(true);
    // Six paths name two files: the missing one and the folder drop out, and the link and the
    // repeated path are the same file as x.docx.
    EXPECT_TRUE(RunAgent("classify\n" + File("missing.docx") + "\n" + lower + "\n" +
                         File("link.docx") + "\n" + upper + "\n" + lower + "\n" +
                         File("folder.docx")));

    EXPECT_FALSE(rtl::FileExists(File("missing.docx")));
    EXPECT_NE(Marking(lower), "");
    EXPECT_NE(Marking(upper), "");
    std::vector<std::string> texts;
    for (const win::TShownToast& t : Kit.Toasts()) texts.push_back(t.Content);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("2 file(s): "), std::string::npos) << texts[0];
}

// Three requests for one container give two copies. The second finds the first copy unchanged and
// the container as it was, and the third finds a newer container. One PIN prompt is enough, as the
// PIN is cached.
TEST_F(ToolAgentTest, OpenReusesAnUnchangedCopyAndDecryptsAgainAfterTheContainerChanged) {
    const std::string box = Container("notes.txt.tdf", "notes.txt");
    ExpectPin();
    At(1000, [&] { EXPECT_TRUE(Launch("open\n" + box)); });
    // Its program holds the copy; the container's new version needs a copy of its own.
    At(1500, [&] { rtl::SetFileHeldForTests(LastCopy(), true); });
    At(2000, [&] {
        // Another program writes the container.
        testkit::ContainerSpec spec;
        spec.Password = Pin;
        spec.FileName = "notes.txt";
        spec.Content = "second version\n";
        testkit::WriteContainer(box, spec);
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        // Thirty seconds ahead of real time, so the container's time surely differs from that of
        // the first version even if both were written within one second. The access time is left
        // alone.
        times[1].tv_sec = ::time(nullptr) + 30;
        times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, box.c_str(), times, 0), 0);
        EXPECT_TRUE(Launch("open\n" + box));
    });
    // Let go before the quit, which would otherwise ask about a document still open.
    At(3500, [&] { rtl::SetFileHeldForTests(OpenedFiles().at(0), false); });
    At(4000, [&] { EXPECT_TRUE(Launch("/quit")); });
    EXPECT_TRUE(RunAgent("open\n" + box));

    const std::vector<std::string> opened = OpenedFiles();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], opened[1]) << "the watched copy is opened again";
    EXPECT_NE(opened[2], opened[0]);
    EXPECT_EQ(rtl::ReadFileBytes(opened[0]), "first version\n");
    EXPECT_EQ(rtl::ReadFileBytes(opened[2]), "second version\n");
    EXPECT_EQ(rtl::ExtractFileDir(opened[0]), rtl::ExcludeTrailingPathDelimiter(WorkingFolder()));
    // Opening again and decrypting again are not edits, so nothing may be saved back.
    EXPECT_TRUE(Saved.empty());
}

TEST_F(ToolAgentTest, AWatchedCopyOutlivesTheSweepOfALaterOpenThatTakesStaleOnes) {
    // Editors here keep no lock: the first copy is watched, unchanged and not in use
    // when the second container is opened.
    const std::string one = Container("one.txt.tdf", "one.txt");
    const std::string two = Container("two.txt.tdf", "two.txt");
    ExpectPin();
    std::string first, stale;
    At(1000, [&] {
        first = LastCopy();
        // Both must be false, or the copy would survive the sweep for another reason than being
        // watched.
        ASSERT_FALSE(FileInUse(first));
        ASSERT_FALSE(WorkingCopyModified(first));
        // An earlier session's copy that nobody watches.
        stale = WorkingFolder() + "left.txt";
        rtl::WriteFileAtomic(stale, "old\n");
        EXPECT_TRUE(Launch("open\n" + two));
    });
    // The second container has been opened by now, so its sweep is over. The same moment is used
    // to edit the first copy and show that it is still watched.
    At(2500, [&] {
        EXPECT_NE(LastCopy(), first);
        EXPECT_TRUE(rtl::FileExists(first)) << "the watched copy stays";
        EXPECT_TRUE(rtl::FileExists(WorkingCopyNotePath(first)));
        EXPECT_FALSE(rtl::FileExists(stale)) << "the sweep still takes what nobody watches";
        Edit(first, "edited in the editor\n");
    });
    At(6000, [&] { EXPECT_TRUE(Launch("/quit")); });
    EXPECT_TRUE(RunAgent("open\n" + one));
    ASSERT_EQ(OpenedFiles().size(), 2u);
    // The person's later save still goes back into its container.
    ASSERT_EQ(Saved.size(), 1u);
    // Just one save, and it names the first copy: the sweep did not end the watch on it.
    EXPECT_EQ(Saved[0].Doc, first);
}

TEST_F(ToolAgentTest, ExportAndExtractRunAsGroupsOfTheBatch) {
    const std::string notes = File("notes.txt");
    rtl::WriteFileAtomic(notes, "my notes\n", 0644);
    // Export: the classification for the unclassified file, then the PIN mode.
    ExpectClassification(true);
    // Dialogs are scripted in the order the export asks: classification, recipients, then the PIN
    // for the new container.
    Kit.Dialogs().Expect("Sorvane - Export", [](vcl::TDialogUser& u) {
        u.Select("Modes", "Anyone with the PIN");
        u.Click("OK");
    });
    ExpectPin();
    rtl::ForceDirectories(File("out"));
    const std::string box = File("out/notes.txt.tdf");
    At(2000, [&] {
        // Moved to another folder, so the extracted notes.txt does not meet the original, which
        // still lies beside the old place.
        ASSERT_EQ(std::rename((notes + ".tdf").c_str(), box.c_str()), 0);
        // The export left its PIN in the cache. Without this the extraction would open the
        // container silently and the second PIN prompt would not come.
        ForgetCachedPin();
        EXPECT_TRUE(Launch("extract\n" + box));
    });
    // Extract: the container's PIN.
    ExpectPin();
    At(4000, [&] { EXPECT_TRUE(Launch("/quit")); });
    EXPECT_TRUE(RunAgent("export\n" + notes));
    EXPECT_EQ(rtl::ReadFileBytes(File("out/notes.txt")), "my notes\n");
    // One classification dialog in all: extracting asks for none.
    EXPECT_EQ(Events, (std::vector<std::string>{"recover", "classification dialog"}));
}

TEST_F(ToolAgentTest, AChangedCopyIsSavedBackOnceOnTheCheckAfterItsFirstSighting) {
    // A text file, and an Office document: no add-in watches those here, so the agent
    // saves them too and a quit names them.
    const std::string text = Container("notes.txt.tdf", "notes.txt");
    const std::string word = Container("report.docx.tdf", "report.docx");
    ExpectPin();
    At(1000, [&] {
        // Held while the second container is opened, then let go before the edits so that a save
        // can go ahead.
        rtl::SetFileHeldForTests(LastCopy(), true);  // its program holds it
        EXPECT_TRUE(Launch("open\n" + word));
    });
    At(2000, [&] { rtl::SetFileHeldForTests(OpenedFiles().at(0), false); });
    std::int64_t textEdited = 0, wordEdited = 0;
    // The time is noted just before the edit, as the allowed delay of the save is counted from it.
    At(5300, [&] {
        textEdited = Elapsed();
        Edit(OpenedFiles().at(0), "edited\n");
    });
    At(8700, [&] {
        wordEdited = Elapsed();
        Edit(OpenedFiles().at(1), "edited\n");
    });
    At(20 * 1000, [&] {
        // Both copies were saved long before, but a copy in use is enough to make the quit ask.
        for (const std::string& copy : OpenedFiles()) rtl::SetFileHeldForTests(copy, true);
        EXPECT_TRUE(Launch("/quit"));
    });
    // The copies in use are named; they are let go before OK.
    Kit.Dialogs().Expect({}, [&](vcl::TDialogUser& u) {
        EXPECT_EQ(u.Text(), std::string(QuitHead) + "\rnotes.txt\rreport.docx" + QuitTail);
        for (const std::string& copy : OpenedFiles()) rtl::SetFileHeldForTests(copy, false);
        u.Click("OK");
    });
    EXPECT_TRUE(RunAgent("open\n" + text));

    const std::vector<std::string> copies = OpenedFiles();
    ASSERT_EQ(copies.size(), 2u);
    // One save for each edit. The quit must not save the same change again.
    ASSERT_EQ(Saved.size(), 2u);
    EXPECT_EQ(Saved[0].Doc, copies[0]);
    EXPECT_EQ(Saved[0].Marking, "");
    // At least 1000 ms and at most 2250 ms after the edit. This leaves time for a first sighting
    // and one further check, and rules out a save at the first sighting. An edit at 5300 ms must
    // be saved between 6300 and 7550 ms.
    EXPECT_GE(Saved[0].At - textEdited, 1000);
    EXPECT_LE(Saved[0].At - textEdited, 2250);
    EXPECT_EQ(Saved[1].Doc, copies[1]);
    EXPECT_GE(Saved[1].At - wordEdited, 1000);
    EXPECT_LE(Saved[1].At - wordEdited, 2250);
}

TEST_F(ToolAgentTest, QuitWhileAPdfIsHeldOpenWarnsAndCancelKeepsTheAgent) {
    const std::string box = Container("form.pdf.tdf", "form.pdf");
    ExpectPin();
    // The copy was never edited, so it is the open reader alone that holds up the quit.
    At(2000, [&] {
        rtl::SetFileHeldForTests(LastCopy(), true);
        EXPECT_TRUE(Launch("/quit"));
    });
    Kit.Dialogs().ExpectMessage(vcl::mtWarning, std::string(QuitHead) + "\rform.pdf" + QuitTail,
                                vcl::mrCancel);
    At(5000, [&] { EXPECT_TRUE(Launch("/quit")) << "the agent still runs"; });
    Kit.Dialogs().Expect({}, [&](vcl::TDialogUser& u) {
        // Shows that this is the second quit's question and that the cancelled one did not come
        // back by itself in between.
        EXPECT_EQ(Elapsed() >= 5000, true);
        rtl::SetFileHeldForTests(LastCopy(), false);  // the reader was closed
        u.Click("OK");
    });
    EXPECT_TRUE(RunAgent("open\n" + box));
    EXPECT_LT(Ended, 5000 + 1500 + 500);
}

TEST_F(ToolAgentTest, TheAgentEndsOnItsOwnAfterFifteenMinutesWhateverTheLocalClockDoes) {
    // Nothing opened; the local clock goes back an hour, later forward two.
    const std::string a = Word("a.docx");
    std::int64_t sentAt = 0;
    At(100, [&] {
        // Times are in days, so 1/24 is one hour. The shift comes just before the request, to show
        // that neither the batch delay nor the 15 minutes follow the local clock.
        Kit.Loop().Clock().SetUtc(Kit.Loop().Clock().NowUtc() - 1.0 / 24);
        sentAt = Elapsed();
        EXPECT_TRUE(Launch("classify\n" + a));
    });
    std::int64_t shownAt = 0;
    InDialog = [&] { shownAt = Elapsed(); };
    ExpectClassification(false);
    At(10 * Minute, [&] { Kit.Loop().Clock().SetUtc(Kit.Loop().Clock().NowUtc() + 2.0 / 24); });
    // A show request without files opens nothing, so no copy keeps the agent running.
    EXPECT_TRUE(RunAgent("show"));
    // The half second counts from the latest request. The run began 100 ms earlier, so a delay
    // counted from its first request would give 400 ms here and fail.
    EXPECT_GE(shownAt - sentAt, 500);
    EXPECT_LE(shownAt - sentAt, 800);
    EXPECT_GT(Ended, 15 * Minute);
    // The 300 ms allow for one tick of the agent and one step of the loop. The batch comes about
    // 600 ms into the run, so the 15 minutes are counted from the start and not from that batch.
    EXPECT_LE(Ended, 15 * Minute + 250 + 50);
}

TEST_F(ToolAgentTest, AnUnusedCopyIsCleanedUpAndThePasswordForgottenAfterFifteenMinutes) {
    const std::string box = Container("notes.txt.tdf", "notes.txt");
    ExpectPin();
    std::string copy;
    At(2000, [&] {
        copy = LastCopy();
        rtl::SetFileHeldForTests(copy, true);
    });
    At(3 * Minute, [&] { TECCCert.myECCCertPasswd.Assign("identity password"); });
    // The same password is set once more at 17 minutes. This must not extend its life: set first
    // at 3 minutes, it has to be gone soon after 18, which the next two checks enclose.
    At(17 * Minute, [&] { TECCCert.myECCCertPasswd.Assign("identity password"); });  // used
    At(18 * Minute - 100, [&] { EXPECT_FALSE(TECCCert.myECCCertPasswd.Empty()); });
    At(18 * Minute + 600, [&] { EXPECT_TRUE(TECCCert.myECCCertPasswd.Empty()); });
    At(19 * Minute, [&] {
        EXPECT_TRUE(rtl::FileExists(copy)) << "a copy in use stays";
        rtl::SetFileHeldForTests(copy, false);
    });
    EXPECT_TRUE(RunAgent("open\n" + box));
    // The first clean-up pass after the copy was let go ends the agent.
    EXPECT_GT(Ended, 19 * Minute);
    // Let go at 19 minutes, the copy must be removed by a pass within the next minute or so. Its
    // 15 minutes were already over, so no new period begins.
    EXPECT_LE(Ended, 20 * Minute + 300);
    EXPECT_FALSE(rtl::FileExists(copy));
    // The note beside the copy has to go with it.
    EXPECT_FALSE(rtl::FileExists(WorkingCopyNotePath(copy)));
}

TEST_F(ToolAgentTest, QuitInABatchKeepsTheGuardAndLaterRequestsAreRefused) {
    const std::string box = Container("notes.txt.tdf", "notes.txt");
    const std::string a = Word("a.docx");
    const std::string pdf = File("p.pdf");
    rtl::WriteFileAtomic(pdf, "%PDF-1.4\n");
    ExpectPin();
    // Late enough to be seen by one check and no more before the quit, so the quit has to save the
    // change itself.
    At(3300, [&] { Edit(LastCopy(), "edited\n"); });
    // Seen once at 4 s; both requests come before the next check.
    At(4100, [&] {
        EXPECT_TRUE(Launch("/quit"));
        EXPECT_TRUE(Launch("classify\n" + a));
    });
    // The save-back's own dialog: a request is still taken.
    DuringSaveBack = [&] { EXPECT_TRUE(Launch("show\n" + pdf)); };
    InDialog = [&] {
        // Ticks come inside the dialog: no second batch runs under it.
        Kit.Loop().Advance(3000);
        EXPECT_FALSE(Launch("show\n" + pdf)) << "the agent decided to end";
    };
    ExpectClassification(false);
    EXPECT_TRUE(RunAgent("open\n" + box));
    // The quit saves first, then the batch that came with it still runs, and the agent ends after
    // that.
    EXPECT_EQ(Events, (std::vector<std::string>{"recover", "save back", "classification dialog"}));
}

TEST_F(ToolAgentTest, RequestsWaitForTheConfigurationLoadAndMalformedOnesAreRefused) {
    Kit.InstallNoConfiguration();
    const std::string pdf = File("p.pdf");
    rtl::WriteFileAtomic(pdf, "%PDF-1.4\n");
    Kit.Dialogs().Expect({}, [&](vcl::TDialogUser& u) {
        EXPECT_TRUE(u.Text().starts_with("Sorvane: Error - No usable configuration.")) << u.Text();
        // Longer than the half-second delay, yet the show request must not run until the box is
        // closed. The order of Events at the end proves it.
        Kit.Loop().Advance(2000);  // ticks inside the box
        Events.push_back("load box");
        u.Click("OK");
    });
    Kit.Dialogs().Expect("Sorvane - Classification", [&](vcl::TDialogUser& u) {
        Events.push_back("show window");
        u.Click("Close");
    });
    At(0, [&] {
        const vcl::HWND agent = vcl::Windows().FindWindow(AgentWindowClass, AgentWindowCaption);
        ASSERT_NE(agent, 0u);
        // Sends raw UTF-16 units straight to the agent's window, since a normal launch would not
        // produce broken text. The result is 1 for a request taken and 0 for one refused.
        const auto send = [&](const std::u16string& units) {
            vcl::COPYDATASTRUCT data;
            // The size is counted in bytes, two for each UTF-16 unit.
            data.cbData = static_cast<std::uint32_t>(2 * units.size());
            data.lpData = units.data();
            return vcl::Windows().SendMessage(agent, vcl::WM_COPYDATA, 0,
                                              reinterpret_cast<vcl::LPARAM>(&data));
        };
        // The zero unit is added separately, because inside the literal it would end the string
        // and never be sent. The next two requests carry half of a surrogate pair: a high one
        // followed by an ordinary letter, then a low one alone.
        EXPECT_EQ(send(std::u16string(u"show\n/tmp/a") + char16_t(0) + u"b"), 0);
        EXPECT_EQ(send(std::u16string(u"show\n/tmp/") + char16_t(0xD800) + u"x"), 0);
        EXPECT_EQ(send(std::u16string(u"show\n/tmp/") + char16_t(0xDC00)), 0);
        // A character outside the basic plane is a complete surrogate pair and must be accepted,
        // so surrogates as such are not refused.
        EXPECT_EQ(send(u"show\n/tmp/\U0001F600"), 1);
    });
    At(2000, [&] { EXPECT_TRUE(Launch("/quit")); });
    EXPECT_TRUE(RunAgent("show\n" + pdf));
    // One show window for both accepted show requests, and recovery runs although the
    // configuration could not be loaded.
    EXPECT_EQ(Events, (std::vector<std::string>{"load box", "recover", "show window"}));
}

TEST_F(ToolAgentTest, AtTheEndOfTheSessionUnchangedCopiesGoAndChangedOnesStay) {
    const std::string one = Container("one.txt.tdf", "one.txt");
    const std::string two = Container("two.txt.tdf", "two.txt");
    ExpectPin();
    std::string first, second;
    At(1000, [&] {
        first = LastCopy();
        EXPECT_TRUE(Launch("open\n" + two));
    });
    At(3000, [&] {
        second = LastCopy();
        // Two different copies are needed, as one is expected to go and the other to stay.
        ASSERT_NE(first, second);
        Edit(second, "changed\n");
        // Ends the session in the same step as the edit, before any check can see the change. The
        // changed copy must stay on disk, since its text is not in the container.
        Kit.Loop().EndSession();
    });
    EXPECT_TRUE(RunAgent("open\n" + one));
    // No quit is sent, so the end of the session alone has to stop the agent within half a second.
    EXPECT_LT(Ended, 3500);
    EXPECT_FALSE(rtl::FileExists(first));
    EXPECT_TRUE(rtl::FileExists(second));
    EXPECT_TRUE(WorkingCopyModified(second));
}

TEST_F(ToolAgentTest, OnATerminalAPlainCommandEndsAfterItsBatchAndPublishesNothing) {
    const std::string pdf = File("p.pdf");
    rtl::WriteFileAtomic(pdf, "%PDF-1.4\n");
    Kit.Dialogs().Expect("Sorvane - Classification", [](vcl::TDialogUser& u) { u.Click("Close"); });
    EXPECT_TRUE(RunAgent("show\n" + pdf, TAgentMode::amTerminal));
    // Room for the batch delay, but far below the 15 minutes of an agent that stays for later
    // launches.
    EXPECT_LE(Ended, 1000);
    // An empty runtime folder and no window name on the channel: a later launch cannot find this
    // run and hand it a request.
    EXPECT_EQ(rtl::ListFiles(Kit.ScratchPath("run"), "*"), std::vector<std::string>{});
    EXPECT_FALSE(Channel.Probe(std::string("wnd#") + AgentWindowClass + "#" + AgentWindowCaption));
}

TEST_F(ToolAgentTest, OnATerminalAnOpenedCopyIsToldAndTheRunStaysUntilItIsCleanedUp) {
    const std::string box = Container("notes.txt.tdf", "notes.txt");
    ExpectPin();
    ::testing::internal::CaptureStderr();
    // No quit is planned, so the run can end only when the unused copy is cleaned up.
    EXPECT_TRUE(RunAgent("open\n" + box, TAgentMode::amTerminal));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string copy = LastCopy();
    // The message names both the copy and its container, because the person has to know which
    // document keeps the terminal busy.
    EXPECT_NE(errors.find("Sorvane: " + copy + " is open from " + box +
                          ". Saved changes go back into the container; keep this running until "
                          "you have closed it (Ctrl+C ends).\n"),
              std::string::npos)
        << errors;
    EXPECT_GT(Ended, 15 * Minute);
    // The copy is removed by the first clean-up pass after its 15 minutes, which may come up to a
    // minute later, plus some slack.
    EXPECT_LE(Ended, 16 * Minute + 1300);
    EXPECT_FALSE(rtl::FileExists(copy));
}

TEST_F(ToolAgentTest, CtrlCOnATerminalSavesAChangeSeenOnceAndEnds) {
    const std::string box = Container("notes.txt.tdf", "notes.txt");
    ExpectPin();
    At(3300, [&] { Edit(LastCopy(), "edited\n"); });
    // Calls the loop's interrupt handler directly, so no real signal is sent to the test process.
    At(4100, [&] { Kit.Loop().OnInterrupt(); });  // seen once, at 4 s
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(RunAgent("open\n" + box, TAgentMode::amTerminal));
    ::testing::internal::GetCapturedStderr();
    // The change must not be lost because a second check never came, and it must not be saved
    // twice.
    ASSERT_EQ(Saved.size(), 1u);
    EXPECT_EQ(Saved[0].Doc, LastCopy());
    EXPECT_LT(Ended, 4100 + 1100 + 300);
}

// The last extension decides, so a.doc.txt is a text file, and a name without a dot has no
// extension even if it reads "docx".
TEST(OfficeDocumentTypesTest, ComparedByExtensionWithoutRegardToCase) {
    EXPECT_TRUE(IsOfficeDocument("/a/report.DOCX"));
    EXPECT_TRUE(IsOfficeDocument("slides.odp"));
    EXPECT_FALSE(IsOfficeDocument("form.pdf"));
    EXPECT_FALSE(IsOfficeDocument("docx"));
    EXPECT_FALSE(IsOfficeDocument("a.doc.txt"));
}

}  // namespace
