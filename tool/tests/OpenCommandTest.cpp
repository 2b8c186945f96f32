// Opening a decrypted working copy with its program on a scratch desktop: the question
// for types that run code, the text-editor warning with its footnote per editor and the
// user's "don't show this again", and a failing open.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Strings.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/win/Registry.h"
#include "platform/win/tests/XdgTree.h"
#include "tool/FileCommands.h"
#include "tool/tests/ToolWorld.h"

namespace {

using namespace sorvane;

const char* const NotepadLine =
    "Notepad: Settings > Opening Notepad > \"Open a new window\", and \"Continue previous "
    "session\" off.";
const char* const NotepadPlusPlusLine =
    "Notepad++: Preferences > Backup > \"Remember current session\" and \"Enable session "
    "snapshot\" off.";

// A desktop whose programs record the file they were given; plain text, scripts and
// desktop entries have a default program.
class OpenCommandTest : public XdgTreeTest {
  protected:
    // The order matters: the base class comes first because the paths below are built on its
    // folders, and the world comes last so that it starts with the finished desktop and
    // environment.
    void SetUp() override {
        XdgTreeTest::SetUp();
        // The scratch desktop names a display; the dialogs still go to the script.
        setenv("SORVANE_UI", "headless", 1);
        FBin = FRoot + "/bin";
        FRecord = FRoot + "/record";
        // Each program writes its first argument to the file named by SV_RECORD. printf '%s' adds
        // no line break, so the record can be compared with the path as it is.
        for (const char* program : {"svrecord", "notepad", "notepad++", "gedit"})
            Write(FBin + "/" + program, "#!/bin/sh\nprintf '%s' \"$1\" > \"$SV_RECORD\"\n", 0755);
        Editor("Text Editor", "gedit");
        Write(FData + "/applications/svrecord.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=svrecord %f\n");
        // Each line is weight, type and pattern. The .svnothing type is known but is given no
        // program, which the test of a failing open relies on.
        Write(FData + "/mime/globs2",
              "50:text/plain:*.txt\n50:application/x-shellscript:*.sh\n"
              "50:application/x-desktop:*.desktop\n50:application/x-sorvane-nothing:*.svnothing\n");
        FOldPath = getenv("PATH") ? getenv("PATH") : "";
        // The scratch folder goes in front, so its notepad or gedit wins over an installed one,
        // while the rest of the path stays usable.
        setenv("PATH", (FBin + ":" + FOldPath).c_str(), 1);
        setenv("SV_RECORD", FRecord.c_str(), 1);
        // A value inherited from the surrounding environment must not influence how the files are
        // opened.
        unsetenv("SORVANE_OPENER");
        World = std::make_unique<tooltest::TToolWorld>();
    }
    void TearDown() override {
        // The world goes first, while the scratch desktop and the changed path are still in place,
        // in the reverse order of SetUp.
        World.reset();
        setenv("PATH", FOldPath.c_str(), 1);
        XdgTreeTest::TearDown();
    }

    // The default program of plain text: a desktop entry of that name running program.
    void Editor(const std::string& name, const std::string& program) {
        // Both files are written anew on each call, so a test can change editors midway. The shown
        // name and the program are separate, which allows an entry called "Editor Plus" that runs
        // notepad++. Scripts and desktop entries stay with the recorder.
        Write(FData + "/applications/editor.desktop",
              "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program + " %f\n");
        Write(
            FConfig + "/mimeapps.list",
            "[Default Applications]\ntext/plain=editor.desktop\n"
            "application/x-shellscript=svrecord.desktop\napplication/x-desktop=svrecord.desktop\n");
    }

    // The file the program was given; '' when none was opened.
    std::string Opened() {
        // The program runs as a process of its own and may write its record late, so this looks up
        // to 100 times, 20 ms apart. A test that expects nothing to open therefore waits the full
        // two seconds.
        for (int i = 0; i < 100 && !rtl::FileExists(FRecord); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!rtl::FileExists(FRecord)) return {};
        const std::string path = rtl::ReadFileBytes(FRecord);
        // Without this, the next call could return the path of an earlier open.
        rtl::DeleteFile(FRecord);
        return path;
    }

    // The text-editor warning: its instruction and footnote, answered by button.
    void ExpectWarning(const std::string& instruction, const std::string& footnote,
                       const std::string& button) {
        // The texts are captured by value because the handler runs after this function has
        // returned.
        World->Kit.Dialogs().Expect("Sorvane", [=](vcl::TDialogUser& u) {
            EXPECT_EQ(u.Control("Instruction").Caption(), instruction);
            EXPECT_EQ(u.Control("Footnote").Caption(), footnote);
            EXPECT_EQ(u.Control("Button0").Caption(), "&OK");
            u.Click(button);
        });
    }

    std::string Copy(const std::string& name, mode_t mode = 0600,
                     const std::string& content = "content\n") {
        const std::string path = FRoot + "/" + name;
        Write(path, content, mode);
        return path;
    }

    std::string FBin, FRecord, FOldPath;
    std::unique_ptr<tooltest::TToolWorld> World;
};

// Each file goes through a No and then a Yes. Its content is the single word "content", so if it
// were executed instead of being handed to the recorder, no record would appear.
TEST_F(OpenCommandTest, FilesThatRunCodeOpenOnlyAfterYesAndNeverRunThemselves) {
    for (const char* name : {"run.sh", "launch.desktop"}) {
        SCOPED_TRACE(name);
        const std::string path = Copy(name, 0755);
        const std::string question = std::string("\"") + name +
                                     "\" is a program, script or shortcut - opening it can run "
                                     "code on this computer.\r\rOpen it only if you trust the "
                                     "sender and expected this file.\rOpen it anyway?";
        World->Kit.Dialogs().Expect({}, [&](vcl::TDialogUser& u) {
            EXPECT_EQ(u.Text(), question);
            // The ASSERT keeps the next line from using a null button. With No as the default,
            // pressing Enter does not open the file.
            ASSERT_NE(u.Form().DefaultButton(), nullptr);
            EXPECT_EQ(u.Form().DefaultButton()->Name(), "No");
            u.Click("No");
        });
        EXPECT_FALSE(OpenWithProgram(path));
        EXPECT_EQ(Opened(), "");
        EXPECT_EQ(tooltest::TToolWorld::ModeOf(path), 0755u) << "nothing is touched on No";

        World->Kit.Dialogs().ExpectMessage(vcl::mtWarning, question, vcl::mrYes);
        EXPECT_TRUE(OpenWithProgram(path));
        EXPECT_EQ(Opened(), path) << "handed to its program, not run";
        // Agreeing takes the execute bits away, 0755 becoming 0644, so the program receives a file
        // that can no longer be started directly.
        EXPECT_EQ(tooltest::TToolWorld::ModeOf(path), 0644u);
    }
}

TEST_F(OpenCommandTest, TheTextEditorWarningNamesTheWayOffForTheEditor) {
    // An editor that is not recognised gets the advice for both known ones, on separate lines.
    const std::string other =
        std::string(
            "To turn this off, switch off session restore and backups in the editor, e.g.\r\n") +
        NotepadLine + "\r\n" + NotepadPlusPlusLine;
    // "Editor Plus" shows that the program counts even when the shown name does not match. As
    // "notepad" is also the beginning of "notepad++", a loose comparison would give the second and
    // third cases the wrong footnote.
    const struct {
        const char* name;
        const char* program;
        std::string footnote;
    } cases[] = {
        {"Notepad", "notepad", std::string("To turn this off - ") + NotepadLine},
        {"Notepad++", "notepad++", std::string("To turn this off - ") + NotepadPlusPlusLine},
        {"Editor Plus", "notepad++", std::string("To turn this off - ") + NotepadPlusPlusLine},
        {"Text Editor", "gedit", other},
    };
    // The capital extension checks that case does not matter, as the pattern in globs2 is *.txt.
    const std::string path = Copy("notes.TXT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Editor(c.name, c.program);
        ExpectWarning(std::string(c.name) + " may keep an unencrypted copy", c.footnote, "OK");
        EXPECT_TRUE(OpenWithProgram(path));
        EXPECT_EQ(Opened(), path);
    }
    // Other types get no warning.
    const std::string script = Copy("data.bin.sh");
    World->Kit.Dialogs().ExpectMessage(vcl::mtWarning,
                                       "\"data.bin.sh\" is a program, script or shortcut - "
                                       "opening it can run code on this computer.\r\rOpen it only "
                                       "if you trust the sender and expected this file.\rOpen it "
                                       "anyway?",
                                       vcl::mrYes);
    EXPECT_TRUE(OpenWithProgram(script));
    EXPECT_EQ(Opened(), script);
}

TEST_F(OpenCommandTest, DontShowThisAgainIsRememberedForTheUser) {
    Editor("Notepad", "notepad");
    // The scratch globs2 has no pattern for .md, yet the file is expected to get the text-editor
    // warning and to open.
    const std::string path = Copy("notes.md");
    World->Kit.Dialogs().Expect("Sorvane", [](vcl::TDialogUser& u) {
        EXPECT_NE(u.Text().find("Press Ctrl+S before you close it - Sorvane then offers to save "
                                "it back into the container."),
                  std::string::npos)
            << u.Text();
        u.Click("OK, don't show this again");
    });
    EXPECT_TRUE(OpenWithProgram(path));
    EXPECT_EQ(Opened(), path);

    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The choice is read back from the current user's registry key, which shows that it was stored
    // and not merely remembered in memory.
    ASSERT_TRUE(reg.OpenKeyReadOnly(UserSettingsKey));
    EXPECT_EQ(reg.ReadInteger("HideTextEditorWarning"), 1);

    // Another file with another extension is used, so the choice must hold for the user and not
    // just for the first document. No dialog is queued, so a second warning would have no answer.
    const std::string txt = Copy("again.txt");
    EXPECT_TRUE(OpenWithProgram(txt)) << "no warning any more";
    EXPECT_EQ(Opened(), txt);
}

// The content begins with zero bytes, so its length of 7 is given explicitly; built from the bare
// literal, the string would end at the first zero and be empty. The bytes also keep the file from
// passing as text and opening in the editor.
TEST_F(OpenCommandTest, AFailingOpenShowsTheErrorAndGivesFalse) {
    // Bytes that no program takes, of a type without a program.
    const std::string path =
        Copy("data.svnothing", 0600,
             std::string("\x00\x01\x02\xff\xfe\x00\x10", 7) + std::string(200, '\x07'));
    // The failure reaches the user as an error box with the full path, and the caller merely sees
    // false.
    World->Kit.Dialogs().ExpectMessage(
        vcl::mtError, "The decrypted file could not be opened: " + path, vcl::mrOk);
    EXPECT_FALSE(OpenWithProgram(path));
    EXPECT_EQ(Opened(), "");
}

}  // namespace
