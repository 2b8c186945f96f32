// The file-open dialog, answered as a person answers it: typing a name or picking one
// of the folder's files, the file types of the filter, the default extension, folders
// typed into the name, and a name that names no file.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/MessageLoop.h"
#include "testkit/DialogDriver.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace vcl;

// Answers file dialogs from inside their own modal run: a test queues a script under the title it
// expects, calls Execute, then checks the result and the file name left in the dialog. Queueing
// comes first, because Execute returns only once the script has closed the dialog. The fixture is
// built anew for each test, with a scratch folder of six files and one empty subfolder, and a
// dialog already given its title, filter and starting folder. Tests that need a bare dialog or a
// save dialog make their own over the same folder.
class OpenDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = Scratch.Path("pick");
        // Creating the subfolder creates Root with it, so this has to precede the file writes
        // below.
        rtl::ForceDirectories(Root + "/sub");
        // The names are chosen for the edge cases: B.pem and d.CER test matching and sorting
        // across upper and lower case, and plain beside plain.pem makes the default extension
        // choose between two files that both exist.
        for (const char* name : {"a.crt", "B.pem", "c.txt", "plain", "plain.pem", "d.CER"})
            rtl::WriteFileAtomic(Root + "/" + name, "x");
        Dialog.SetTitle("Choose one");
        // Label and masks alternate between the bars, and masks within one type are split by
        // semicolons. The first type is in force when the dialog opens, which hides c.txt and
        // plain until the type is changed.
        Dialog.SetFilter("Certificates (*.crt;*.cer;*.pem)|*.crt;*.cer;*.pem|All files (*.*)|*.*");
        Dialog.SetInitialDir(Root);
    }

    // Reads the list box afresh on each call, so a script can compare it before and after a
    // change. The cast to a reference throws if the control is of another class.
    static std::vector<std::string> Rows(TDialogUser& u) {
        auto& list = dynamic_cast<TListBox&>(u.Control("Files"));
        std::vector<std::string> rows;
        for (int i = 0; i < list.Count(); ++i) rows.push_back(list.Items().Strings(i));
        return rows;
    }

    win::TVirtualMessageLoop Loop;
    testkit::TDialogDriver Dialogs;
    testkit::ScratchFolder Scratch;
    std::string Root;
    TOpenDialog Dialog{nullptr};
};

TEST_F(OpenDialogTest, TypedNamesAndTheirOutcome) {
    struct TCase {
        const char* What;
        TOpenOptions Options;
        std::string DefaultExt;
        std::string Typed;
        bool Chosen;
        std::string Path;  // relative to Root
    };
    // With ".pem", plain becomes plain.pem although plain exists too; with "crt" there is no
    // plain.crt, so the bare name is kept. Without must-exist nothing is looked up, and fresh
    // simply becomes fresh.pem.
    const std::vector<TCase> cases = {
        {"a name in the folder", ofFileMustExist, "", "a.crt", true, "a.crt"},
        {"blanks around it", ofFileMustExist, "", "  a.crt ", true, "a.crt"},
        {"a full path elsewhere", 0, "", "/nowhere/new.pem", true, "/nowhere/new.pem"},
        {"a missing name may be new without must-exist", 0, "", "new.crt", true, "new.crt"},
        {"default extension added", ofFileMustExist, ".pem", "plain", true, "plain.pem"},
        {"default extension without its dot", 0, "pem", "fresh", true, "fresh.pem"},
        {"a bare name kept when only it exists", ofFileMustExist, "crt", "plain", true, "plain"},
        {"no extension added to a name that has one", ofFileMustExist, "pem", "c.txt", true,
         "c.txt"},
        {"a relative path out of the folder", ofFileMustExist, "", "sub/../a.crt", true, "a.crt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Dialog.SetOptions(c.Options);
        Dialog.SetDefaultExt(c.DefaultExt);
        // One dialog serves all the cases, so the name chosen by the previous one is cleared
        // before the next.
        Dialog.SetFileName("");
        Dialogs.Expect("Choose one", [&](TDialogUser& u) {
            u.Type("FileName", c.Typed);
            u.Click("Open");
        });
        EXPECT_EQ(Dialog.Execute(), c.Chosen);
        // An absolute expectation is compared as it stands, any other below Root. Path must not be
        // empty, since front() needs a first character.
        EXPECT_EQ(Dialog.FileName(), c.Path.front() == '/' ? c.Path : Root + "/" + c.Path);
    }
}

TEST_F(OpenDialogTest, AMissingFileKeepsTheDialogOpenAndSaysSo) {
    Dialog.SetOptions(ofFileMustExist);
    // The dialog splits a full path: the folder part is where it opens, and only keep.crt shows in
    // the name field. The file need not exist for that.
    Dialog.SetFileName(Root + "/keep.crt");
    Dialogs.Expect("Choose one", [&](TDialogUser& u) {
        EXPECT_EQ(u.Control("FileName").Text(), "keep.crt");
        EXPECT_FALSE(u.Control("Problem").Visible());
        u.Type("FileName", "missing.crt");
        u.Click("Open");
        EXPECT_EQ(u.Form().ModalResult(), mrNone);
        // Only the end of the path is matched, together with the CR LF pairs that separate the
        // three lines of the message.
        EXPECT_NE(
            u.Text().find("missing.crt\r\nFile not found.\r\nCheck the file name and try again."),
            std::string::npos)
            << u.Text();
        u.Type("FileName", "");
        u.PressEnter();  // nothing typed: nothing happens
        EXPECT_EQ(u.Form().ModalResult(), mrNone);
        u.Click("Cancel");
    });
    EXPECT_FALSE(Dialog.Execute());
    EXPECT_EQ(Dialog.FileName(), Root + "/keep.crt");  // unchanged by Cancel

    Dialogs.Expect("Choose one", [](TDialogUser& u) { u.PressEsc(); });
    EXPECT_FALSE(Dialog.Execute());
}

TEST_F(OpenDialogTest, TheFolderListsWhatTheFileTypeMatchesAndAPickIsTaken) {
    Dialog.SetOptions(ofFileMustExist);
    Dialogs.Expect("Choose one", [&](TDialogUser& u) {
        EXPECT_EQ(u.Control("Folder").Text(), Root);
        // The order ignores case, so B.pem comes between a.crt and d.CER, and *.cer matches d.CER.
        // The subfolder is not among the rows.
        EXPECT_EQ(Rows(u), (std::vector<std::string>{"a.crt", "B.pem", "d.CER", "plain.pem"}));
        u.Select("FileType", "All files (*.*)");
        EXPECT_EQ(Rows(u), (std::vector<std::string>{"a.crt", "B.pem", "c.txt", "d.CER", "plain",
                                                     "plain.pem"}));
        // A folder typed as the name opens it.
        u.Type("FileName", "sub");
        u.Click("Open");
        EXPECT_EQ(u.Form().ModalResult(), mrNone);
        EXPECT_EQ(u.Control("Folder").Text(), Root + "/sub");
        EXPECT_TRUE(Rows(u).empty());
        u.Type("FileName", "..");
        u.Click("Open");
        // c.txt can be picked here only because the file type chosen earlier stays in force
        // through both folder changes.
        u.Select("Files", "c.txt");
        EXPECT_EQ(u.Control("FileName").Text(), "c.txt");
        u.DoubleClick("Files");
    });
    EXPECT_TRUE(Dialog.Execute());
    EXPECT_EQ(Dialog.FileName(), Root + "/c.txt");
}

TEST_F(OpenDialogTest, WithoutTitleOrFilterOrFolder) {
    TOpenDialog plain(nullptr);
    plain.SetFileName(Root + "/a.crt");
    Dialogs.Expect("Open", [&](TDialogUser& u) {
        // The folder of the file name, every file.
        EXPECT_EQ(u.Control("Folder").Text(), Root);
        // All six files are listed without a filter; the subfolder is not counted.
        EXPECT_EQ(Rows(u).size(), 6u);
        u.PressEnter();
    });
    EXPECT_TRUE(plain.Execute());
    EXPECT_EQ(plain.FileName(), Root + "/a.crt");
}

}  // namespace

namespace {

TEST_F(OpenDialogTest, TheSaveDialogAsksBeforeReplacingAndNeedsAnExistingFolder) {
    TSaveDialog save(nullptr);
    save.SetInitialDir(Root);
    save.SetOptions(ofOverwritePrompt | ofPathMustExist);
    const std::string replace = "a.crt already exists.\rDo you want to replace it?";
    Dialogs.Expect("Save As", [&](TDialogUser& u) {
        // A missing folder keeps the dialog open and says so.
        u.Type("FileName", "missing/new.crt");
        u.Click("Save");
        EXPECT_EQ(u.Form().ModalResult(), mrNone);
        EXPECT_NE(u.Text().find(Root + "/missing\r\nPath does not exist."), std::string::npos)
            << u.Text();
        // An existing file only when the person agrees: No keeps the dialog open.
        u.Type("FileName", "a.crt");
        u.Click("Save");
        EXPECT_EQ(u.Form().ModalResult(), mrNone);
        u.Click("Save");
    });
    // The two answers are used in the order queued: No for the first Save on a.crt, Yes for the
    // second. Both must be queued before Execute, as the questions come up while the script above
    // is running.
    Dialogs.ExpectMessage(mtConfirmation, replace, mrNo);
    Dialogs.ExpectMessage(mtConfirmation, replace, mrYes);
    EXPECT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName(), Root + "/a.crt");

    // A new name asks nothing; without the options nothing is asked either.
    Dialogs.Expect("Save As", [](TDialogUser& u) {
        u.Type("FileName", "new.crt");
        u.Click("Save");
    });
    EXPECT_TRUE(save.Execute());
    // Dropping both options lets the existing a.crt through with no question queued for it.
    save.SetOptions(0);
    Dialogs.Expect("Save As", [](TDialogUser& u) {
        u.Type("FileName", "a.crt");
        u.PressEnter();
    });
    EXPECT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName(), Root + "/a.crt");
}

}  // namespace
