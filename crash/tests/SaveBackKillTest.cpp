// A save back killed at any moment: at each step of the replacing writers, inside each
// dialog, and while a large copy is being encrypted. Each attempt runs in a child that is
// killed with SIGKILL; afterwards the container is the old file or opens to the copy's
// bytes, the copy is untouched, the container's lock is free, the kept changes are offered
// again (or the note matches the new container) and the next attempt succeeds.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/tests/ZelCryptFixture.h"

namespace {

using namespace sorvane;

const char* const Pin = "pin 4711 x";
const char* const Marking = R"({"org":"ACME","class":"R","rel":["GBR"]})";

// The replace step at which the child kills itself (0: none), and the steps seen.
int GKillAtStep = 0;
int GSteps = 0;
void KillAtStep(const char*) {
    if (++GSteps == GKillAtStep) ::kill(::getpid(), SIGKILL);
}

void KillSelf() {
    ::kill(::getpid(), SIGKILL);
}

struct TChildEnd {
    bool Killed = false;
    int ExitCode = -1;
};

// Public, so that the rows of a table can script the dialogs.
class SaveBackKillTest : public zeltest::ZelCryptTest {
  public:
    using ZelCryptTest::ExpectSecret;
    using ZelCryptTest::Kit;

    void SetUp() override {
        ZelCryptTest::SetUp();
        InstallGeneric();
        Kit.Attach(ohaWord);
        Kit.FinishStartup();
        Alice = MakeParty("alice", "alice password 1");
        Bob = MakeParty("bob", "bob password 1");
        BeOwn(Alice, true);
        ClassificationFormat.originator = "ACME";
        BobKey = LoadCertificateWithKey(Folder() + "bob.crt", Folder() + "bob.key",
                                        rtl::SecretString("bob password 1"));
        rtl::ForceDirectories(WorkingFolder(), true);
        rtl::ForceDirectories(Scratch("opened"), true);
    }
    TAddInModule& Module() { return Kit.Module(); }

    // A container of mode for alice and bob (or a PIN), and its working copy.
    void Make(const std::string& mode, const std::string& content) {
        const std::string source = File("report.docx");
        rtl::WriteFileAtomic(source, content);
        Box = File("report.docx.tdf");
        ASSERT_EQ(ExportProtectedFile(source, Box, mode, rtl::SecretString(Pin), "ACME",
                                      {"alice", "bob"}, Marking, "", ""),
                  crDone);
        rtl::TryDeleteFile(source);
        Doc = WorkingFolder() + "report.docx";
        rtl::WriteFileAtomic(Doc, content);
        CreateWorkingCopyNote(Doc, Box, FileTimeOf(Doc), {});
        Pinned = mode == "SessionKeyConfidential";
    }
    // The person saves new content into the copy.
    void Edit(const std::string& content) {
        rtl::WriteFileAtomic(Doc, content);
        const std::int64_t t = 1700000000000 + static_cast<std::int64_t>(++FEdits) * 1000;
        const struct timespec at = {static_cast<time_t>(t / 1000), 0};
        const struct timespec times[2] = {at, at};
        ASSERT_EQ(::utimensat(AT_FDCWD, Doc.c_str(), times, 0), 0);
        CopyHash = FileSha256Hex(Doc);
    }

    // The person's answers to one attempt: the question, then the PIN when it has one.
    void AnswerAttempt() {
        Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("Yes"); });
        if (Pinned) ExpectSecret("Sorvane - PIN", "", Pin);
    }

    // Runs work in a child; killAtStep > 0 kills it at that replace step, killAfterUs > 0
    // from here after that long.
    static TChildEnd InChild(const std::function<int()>& work, int killAtStep,
                             long killAfterUs = 0) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            GKillAtStep = killAtStep;
            GSteps = 0;
            rtl::SetReplaceStepHookForTests(KillAtStep);
            int code = 1;
            try {
                code = work();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child: %s\n", e.what());
            }
            if (::testing::Test::HasFailure()) code = 2;
            ::_exit(code);
        }
        if (killAfterUs > 0) {
            ::usleep(static_cast<useconds_t>(killAfterUs));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        TChildEnd end;
        end.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        end.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return end;
    }
    // One attempt as the save-back poll makes it, answered by the person.
    int Attempt() {
        AnswerAttempt();
        std::string reason;
        const std::int32_t status = Module().SaveBackToTdf(Doc, Marking, reason);
        if (status != 0) std::fprintf(stderr, "child: status %d, %s\n", status, reason.c_str());
        return status == 0 && Kit.Dialogs().Pending() == 0 ? 0 : 1;
    }

    // The SHA-256 of the container's content; '' when it does not open.
    std::string ContentHash() {
        const std::string plain = Scratch("opened/plain");
        try {
            TTDFManager::DecryptFile(Box, plain, Pinned ? nullptr : BobKey.get(),
                                     Pinned ? rtl::SecretString(Pin) : rtl::SecretString(), false);
        } catch (const std::exception& e) {
            return std::string("does not open: ") + e.what();
        }
        const std::string hash = FileSha256Hex(plain);
        rtl::DeleteFile(plain);
        return hash;
    }

    // What every kill must leave, then the recovery and the next attempt. before is the
    // container's content before the attempt.
    void CheckAfterKill(const std::string& what, const std::string& before) {
        SCOPED_TRACE(what);
        const std::string now = rtl::ReadFileBytes(Box);
        const bool replaced = now != before;
        if (replaced) ++FReplacedKills;
        if (replaced) {
            EXPECT_EQ(ContentHash(), CopyHash) << "a container that is neither";
        }
        EXPECT_EQ(FileSha256Hex(Doc), CopyHash) << "the copy changed";
        EXPECT_NO_THROW(TFileUpdateLock lock(Box)) << "the lock is still held";

        if (WorkingCopyModified(Doc)) {
            // The kept changes are offered, as a fresh module's start-up would.
            Kit.Dialogs().Expect("Sorvane", [](vcl::TDialogUser& u) { u.Click("Retry"); });
            AnswerAttempt();
            Module().RecoverWorkingCopies(WorkingCopyTypes(ohaWord), false);
        } else {
            // Saved: the note matches the container, and a further attempt still works.
            EXPECT_TRUE(replaced);
            EXPECT_FALSE(ContainerChanged(Doc));
            AnswerAttempt();
            std::string reason;
            EXPECT_EQ(Module().SaveBackToTdf(Doc, Marking, reason), 0) << reason;
        }
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        EXPECT_EQ(ContentHash(), CopyHash);
        EXPECT_FALSE(WorkingCopyModified(Doc));
        // The next attempt cleared what the kill left beside the container.
        EXPECT_EQ(rtl::ListFiles(Scratch("files"), "*"),
                  std::vector<std::string>{"report.docx.tdf"});
    }

    zeltest::TParty Alice, Bob;
    std::unique_ptr<TOpenSSLCert> BobKey;
    std::string Box, Doc, CopyHash;
    bool Pinned = false;

  protected:
    int FReplacedKills = 0;

  private:
    int FEdits = 0;
};

TEST_F(SaveBackKillTest, KilledAtEachReplaceStep) {
    for (const char* mode : {"ECC", "SessionKeyConfidential"}) {
        SCOPED_TRACE(mode);
        Make(mode, "version 0");
        int k = 1;
        for (;; ++k) {
            ASSERT_LT(k, 40) << "the attempt never ends";
            Edit("version " + std::to_string(k));
            const std::string before = rtl::ReadFileBytes(Box);
            const TChildEnd end = InChild([this] { return Attempt(); }, k);
            if (!end.Killed) {
                // The attempt made fewer steps than k: it ran to its end.
                EXPECT_EQ(end.ExitCode, 0);
                EXPECT_EQ(ContentHash(), CopyHash);
                break;
            }
            CheckAfterKill("killed at step " + std::to_string(k), before);
        }
        EXPECT_GT(k, 3) << "the attempt replaces at least the new file, the container and the note";
        std::printf(
            "[ kills    ] %s: killed at steps 1 to %d, %d of them after the container "
            "was replaced\n",
            mode, k - 1, FReplacedKills);
        FReplacedKills = 0;
    }
}

TEST_F(SaveBackKillTest, KilledInsideEachDialog) {
    // The dialogs of a save back that fails once, and of writing a new container; the
    // last one kills.
    using TScript = std::function<void(SaveBackKillTest&)>;
    const auto killIn = [](const std::string& caption) {
        return [caption](SaveBackKillTest& t) {
            t.Kit.Dialogs().Expect(caption, [](vcl::TDialogUser&) { KillSelf(); });
        };
    };
    const auto no = [](SaveBackKillTest& t) {
        t.Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("No"); });
    };
    struct TRow {
        const char* What;
        const char* Mode;
        std::vector<TScript> Dialogs;
    };
    const std::vector<TRow> rows = {
        {"the question", "ECC", {killIn("Warning")}},
        {"the PIN prompt",
         "SessionKeyConfidential",
         {[](SaveBackKillTest& t) {
              t.Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("Yes"); });
          },
          killIn("Sorvane - PIN")}},
        {"the wrong PIN box",
         "SessionKeyConfidential",
         {[](SaveBackKillTest& t) {
              t.Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("Yes"); });
              t.ExpectSecret("Sorvane - PIN", "", "wrong");
          },
          killIn("Warning")}},
        {"the choice", "ECC", {no, killIn("Sorvane")}},
        {"the new container's save dialog",
         "ECC",
         {no,
          [](SaveBackKillTest& t) {
              t.Kit.Dialogs().Expect(
                  "Sorvane", [](vcl::TDialogUser& u) { u.Click("Save as new container..."); });
          },
          killIn("Sorvane - Save as a new SV-TDF container")}},
        {"the new container's mode",
         "ECC",
         {no,
          [](SaveBackKillTest& t) {
              t.Kit.Dialogs().Expect(
                  "Sorvane", [](vcl::TDialogUser& u) { u.Click("Save as new container..."); });
              t.Kit.Dialogs().Expect("Sorvane - Save as a new SV-TDF container",
                                     [](vcl::TDialogUser& u) { u.Click("Save"); });
          },
          killIn("Sorvane - Export")}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.What);
        Make(r.Mode, "version 0");
        Edit(std::string("edited in ") + r.What);
        const std::string before = rtl::ReadFileBytes(Box);
        const TChildEnd end = InChild(
            [&] {
                for (const TScript& d : r.Dialogs) d(*this);
                Module().SaveBack(Doc, Marking);
                return 0;
            },
            0);
        ASSERT_TRUE(end.Killed) << end.ExitCode;
        EXPECT_EQ(rtl::ReadFileBytes(Box), before);
        CheckAfterKill(r.What, before);
    }
}

TEST_F(SaveBackKillTest, KilledWhileALargeCopyIsEncrypted) {
    // 64 MiB that does not compress, so that encrypting it takes a while.
    std::mt19937_64 rng(46);
    auto content = [&rng](int version) {
        std::string bytes(64u << 20, '\0');
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(&bytes[i], &v, 8);
        }
        bytes.replace(0, 16, "version " + std::to_string(version) + "       ");
        return bytes;
    };
    Make("ECC", content(0));

    // How long one whole attempt takes here.
    Edit(content(1));
    const auto t0 = std::chrono::steady_clock::now();
    const TChildEnd whole = InChild([this] { return Attempt(); }, 0);
    const long attemptUs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    ASSERT_FALSE(whole.Killed);
    ASSERT_EQ(whole.ExitCode, 0);
    ASSERT_EQ(ContentHash(), CopyHash);

    std::uniform_int_distribution<long> moment(attemptUs / 10, attemptUs * 9 / 10);
    for (int round = 2; round <= 4; ++round) {
        Edit(content(round));
        const std::string before = rtl::ReadFileBytes(Box);
        const long at = moment(rng);
        const TChildEnd end = InChild([this] { return Attempt(); }, 0, at);
        if (!end.Killed) {
            EXPECT_EQ(end.ExitCode, 0);
        }
        CheckAfterKill("killed after " + std::to_string(at) + " us of " + std::to_string(attemptUs),
                       before);
        std::printf("[ kills    ] after %ld of %ld us: %s\n", at, attemptUs,
                    !end.Killed      ? "ended first"
                    : FReplacedKills ? "replaced"
                                     : "old container");
        FReplacedKills = 0;
    }
}

}  // namespace
