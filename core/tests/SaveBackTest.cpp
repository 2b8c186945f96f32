// Saving working copies back into their containers, on real containers with every dialog
// answered by the scripted driver: each way an attempt fails (container, copy and note
// untouched, nothing left behind), saves of the four modes read back by the independent
// reader, two writers of one container, the choices after a failure, the recovery of kept
// changes, and the file hash.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/EventAudit.h"
#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/EventLog.h"
#include "protection/FingerprintWords.h"
#include "protection/TDF.Manifest.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/tests/ZelCryptFixture.h"
#include "testkit/TdfReader.h"

namespace {

using namespace sorvane;

// Content of the source file and of a working copy as it was opened. It differs from Edited in
// bytes and length, so a byte comparison shows which of the two a container or a copy ends up
// with.
const char* const Original = "Quarterly figures: 1, 2, 3.";
const char* const Edited = "Quarterly figures: 1, 2, 3, 4 (edited).";
// Export hands this PIN over for each mode, while the tests expect a PIN prompt just for the
// containers that are opened by it.
const char* const Pin = "pin 4711 x";
// Its org equals the originator set in SetUp, which is why the plain question carries no "It comes
// from" line. The tests that need that line or another class bring their own marking.
const char* const Marking = R"({"org":"ACME","class":"R","rel":["GBR"]})";
// A fixed id, so that a save can be checked to keep it and a new container to get a different one.
const char* const ObjectId = "6f1c7a52-0000-4000-8000-0000000000aa";

// Reads the manifest entry straight out of the container and parses it with the product's own
// parser. Nothing is saved through the tamper helper, so the container stays as it was.
std::unique_ptr<TZTDFManifest> Manifest(const std::string& box) {
    testkit::TdfTamper t(box);
    const testkit::Bytes& bytes = t.Entry("0.manifest.json");
    return TZTDFManifest::FromJson(std::string(bytes.begin(), bytes.end()));
}

// Every entry of a folder, folders included.
std::set<std::string> Entries(const std::string& folder) {
    // Bare names, not paths, and not recursive. A folder that does not exist gives the empty set
    // instead of an exception, so a removed folder and an empty one compare equal.
    std::set<std::string> names;
    if (std::filesystem::is_directory(folder))
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.insert(e.path().filename().string());
    return names;
}

// Public, so that the rows of a table can build their own worlds.
class SaveBackTest : public zeltest::ZelCryptTest {
  public:
    using ZelCryptTest::ExpectSecret;
    using ZelCryptTest::File;
    using ZelCryptTest::Folder;
    using ZelCryptTest::Kit;
    using ZelCryptTest::MakeParty;

    // The base fixture comes first because everything below uses its folders and parties. The
    // originator and the own identity are set after FinishStartup, and the recovery test has to
    // set both again after its second startup. The working folder must exist before Copy writes
    // into it.
    void SetUp() override {
        ZelCryptTest::SetUp();
        InstallGeneric();
        Kit.Attach(ohaWord);
        Kit.FinishStartup();
        testkit::InstallEventSource();
        Module().GetAudit().Configure(true);
        Alice = MakeParty("alice", "alice password 1");
        Bob = MakeParty("bob", "bob password 1");
        BeOwn(Alice, true);
        ClassificationFormat.originator = "ACME";
        Source = File("report.docx");
        rtl::WriteFileAtomic(Source, Original);
        rtl::ForceDirectories(WorkingFolder(), true);
    }
    TAddInModule& Module() { return Kit.Module(); }

    // A container of report.docx written by the protection layer, in the files folder.
    std::string Export(const std::string& mode, const std::vector<std::string>& recipients = {},
                       const std::string& name = "report.docx.tdf") {
        // The same name gives the same path, so exporting again within a test replaces the earlier
        // container.
        const std::string box = File(name);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. After a failed export the path is still returned and the test runs on.
        EXPECT_EQ(ExportProtectedFile(Source, box, mode, rtl::SecretString(Pin), "ACME", recipients,
                                      Marking, "", ObjectId),
                  crDone);
        return box;
    }
    // The working copy of the container as opening it leaves it, then edited and saved.
    std::string Copy(const std::string& box, const std::string& name = "report.docx",
                     const std::string& warning = {}) {
        // The order makes the copy count as changed. The note is created while the file's time is
        // 10 s before the base second (1699999990), then the edit is written and the time set to
        // the base second (1700000000). Note and file thus differ by 10 s, and WorkingCopyModified
        // is true however fast the test runs.
        const std::string doc = WorkingFolder() + name;
        rtl::WriteFileAtomic(doc, Original);
        SetTime(doc, -10000);
        CreateWorkingCopyNote(doc, box, FileTimeOf(doc), warning);
        rtl::WriteFileAtomic(doc, Edited);
        SetTime(doc, 0);
        return doc;
    }
    // Sets access and write time to a fixed second plus ms, which may be negative. For -10000, t
    // is 1699999990000, giving 1699999990 s and 0 ns; for 5000 it gives 1700000005 s. Explicit
    // times keep the comparisons independent of the real clock and of the file system's
    // resolution.
    static void SetTime(const std::string& path, std::int64_t ms) {
        const std::int64_t t = 1700000000000 + ms;
        const struct timespec at = {static_cast<time_t>(t / 1000),
                                    static_cast<long>(t % 1000 * 1000000)};
        const struct timespec times[2] = {at, at};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // Builds the complete text, which ExpectQuestion compares for equality, so every optional part
    // must be asked for. The tail takes the lines on origin and signer, each starting with its own
    // "\r"; changed inserts the warning before the last sentence.
    std::string Question(const std::string& box, const std::string& tail = {},
                         bool changed = false) const {
        return "Save your changes back into the SV-TDF container?\r" + box + "\r\r" +
               (changed ? "The container was changed elsewhere after you opened the document - "
                          "overwriting it loses those changes.\r\r"
                        : "") +
               "The container is overwritten with this document." + tail;
    }
    // The question, answered; during is what happens while it is open.
    void ExpectQuestion(const std::string& text, int answer, std::function<void()> during = {},
                        const char* defaultButton = "Yes") {
        // Captures by value because the handler runs later, inside SaveBack, when the parameters
        // of this call are gone. What a during function itself captures by reference must still
        // live until then.
        Kit.Dialogs().Expect({}, [=](vcl::TDialogUser& u) {
            // The cast tells the message box from any other form that might turn up in its place.
            // On a mismatch the ASSERT leaves the handler without clicking a button.
            const auto* box = dynamic_cast<const vcl::TMessageForm*>(&u.Form());
            ASSERT_NE(box, nullptr) << u.Caption() << ": " << u.Text();
            EXPECT_EQ(box->Kind(), vcl::mtWarning);
            EXPECT_EQ(box->Message(), text);
            // The default button is part of the behaviour under test: "Yes" normally, "No" when
            // the container was changed elsewhere, so that Enter does not overwrite someone's
            // changes.
            EXPECT_TRUE(dynamic_cast<vcl::TButton&>(u.Control(defaultButton)).Default());
            if (during) during();
            // Any answer other than mrYes clicks "No".
            u.Click(answer == vcl::mrYes ? "Yes" : "No");
        });
    }
    void ExpectPin(const std::string& box, const std::string& typed, bool cancel = false) {
        // The prompt names the container by its file name alone, unlike the question, which shows
        // the full path.
        ExpectSecret(
            "Sorvane - PIN",
            "Enter the PIN of " + rtl::ExtractFileName(box) + " to save your changes into it:",
            typed, cancel);
    }
    // The choice after a failure: its reason, whether Retry is offered, the proposed
    // button, and the button clicked.
    void ExpectChoice(const std::string& doc, const std::string& reason, bool retry,
                      const std::string& proposed, const std::string& click) {
        // Queues the handler for the dialog that follows a failed attempt. It has to be queued
        // after the attempt's own dialogs, because the expectations are met in the order they
        // appear.
        Kit.Dialogs().Expect("Sorvane", [=](vcl::TDialogUser& u) {
            EXPECT_EQ(u.Control("Instruction").Caption(), "Your changes to " +
                                                              rtl::ExtractFileName(doc) +
                                                              " are not in the SV-TDF container");
            const std::string text = u.Control("Text").Caption();
            // The reason must start right after a blank line, but the text may go on behind it. A
            // test can therefore pass just the beginning of a long reason, such as "The original
            // integrity was not validated."
            EXPECT_NE(text.find("\r\n\r\n" + reason), std::string::npos) << text;
            // Looking up a control that is not on the form throws, and that is the way a missing
            // Retry button is recognised.
            bool hasRetry = true;
            try {
                u.Control("Retry");
            } catch (const std::exception&) {
                // No Retry button on this form; whether that is right is decided by the comparison
                // below, not here.
                hasRetry = false;
            }
            EXPECT_EQ(hasRetry, retry);
            // The proposed button is the one Enter would press, so a wrong proposal shows up here
            // even though the test clicks another button.
            EXPECT_TRUE(dynamic_cast<vcl::TButton&>(u.Control(proposed)).Default()) << proposed;
            u.Click(click);
        });
    }
    // What a failed attempt must leave: the container's folder and the working folder as
    // they were, nothing in the private temporary folder.
    void ExpectNothingLeft(const std::set<std::string>& files, const std::set<std::string>& work) {
        // Compares names only. Whether the container and the copy kept their bytes is for the
        // caller to check.
        EXPECT_EQ(Entries(Scratch("files")), files);
        EXPECT_EQ(Entries(WorkingFolder()), work);
        EXPECT_TRUE(TempLeftovers().empty());
    }
    // Picks the events by the word "Save" in their text. The failure table requires this list to
    // be empty after each row.
    std::vector<std::string> Saves() const {
        std::vector<std::string> out;
        for (const win::TEventRecord& e : Log.Events())
            if (e.Text.find("Save") != std::string::npos) out.push_back(e.Text);
        return out;
    }

    // SetUp makes alice the own identity, the one that signs. Bob is the other recipient, and in
    // one test the earlier signer.
    zeltest::TParty Alice, Bob;
    std::string Source;
    // Collects events for the whole test, not per row, so counts taken after a loop cover all its
    // rows.
    win::TEventLogRecorder Log;
};

// ---- the failure table -----------------------------------------------------------------

TEST_F(SaveBackTest, FailedAttemptsChangeNothing) {
    // A row describes one failing attempt. The loop below resets the folders, calls Make, takes a
    // snapshot, queues Dialogs and then the choice, runs SaveBack and compares with the snapshot.
    // A row without Dialogs claims that the attempt is refused before anything is asked.
    struct TRow {
        const char* What;
        // Makes the container and the working copy; returns the copy.
        std::function<std::string(SaveBackTest&)> Make;
        // The dialogs of the attempt (the choice is expected after them).
        std::function<void(SaveBackTest&, const std::string& doc, const std::string& box)> Dialogs;
        // Matched by ExpectChoice as the text after a blank line, so it may be just the start of
        // the full reason.
        std::string Reason;
        // The defaults describe a failure that may pass by itself: Retry is offered and also
        // proposed. Rows name these fields only where they differ.
        bool Retry = true;
        std::string Proposed = "Retry";
        // The container afterwards: as before unless this says otherwise.
        std::function<std::string(const std::string& before)> ContainerAfter;
        // Undoes what Make did outside the files, and runs before the container is read for the
        // comparison.
        std::function<void(SaveBackTest&, const std::string& box)> After;
    };
    // The ordinary starting point: a container for both parties, signed by alice, with an edited
    // copy. Nothing stands in the way of a save, so the failure must come from the row's dialogs.
    const auto certificates = [](SaveBackTest& t) {
        return t.Copy(t.Export("ECC", {"alice", "bob"}));
    };
    // Declines the plain question.
    const auto no = [](SaveBackTest& t, const std::string&, const std::string& box) {
        t.ExpectQuestion(t.Question(box), vcl::mrNo);
    };
    // Agrees to the plain question, so the attempt goes on to the step at which the row wants it
    // to fail.
    const auto yes = [](SaveBackTest& t, const std::string&, const std::string& box) {
        t.ExpectQuestion(t.Question(box), vcl::mrYes);
    };
    const std::vector<TRow> rows = {
        {.What = "opened without validated integrity",
         .Make =
             [](SaveBackTest& t) {
                 // The third argument stores an integrity warning in the note. That alone makes
                 // SaveBack refuse without a question, and no Retry is offered since another
                 // attempt would meet the same note.
                 return t.Copy(t.Export("ECC", {"bob"}), "report.docx",
                               "The user chose to open this file after integrity validation "
                               "failed.");
             },
         .Reason = "The original integrity was not validated. Use Save as new container to keep "
                   "your changes separately.",
         .Retry = false,
         .Proposed = "Save as new container..."},
        {.What = "no working copy",
         .Make =
             [](SaveBackTest& t) {
                 // The container is exported although the copy does not refer to it, because the
                 // loop reads report.docx.tdf before and after each row. The document has no note,
                 // which the loop remembers in hadNote.
                 t.Export("ECC", {"bob"});
                 const std::string doc = WorkingFolder() + "plain.docx";
                 rtl::WriteFileAtomic(doc, Edited);
                 return doc;
             },
         .Reason = "The document is not a working copy of a container.",
         .Proposed = "Save as new container..."},
        {.What = "container gone",
         .Make =
             [](SaveBackTest& t) {
                 // The note points to a container that was never written. The real one is exported
                 // just to give the loop something to compare.
                 const std::string doc = t.Copy(t.File("gone.docx.tdf"));
                 t.Export("ECC", {"bob"});
                 return doc;
             },
         .Reason = "The container is no longer there - it was moved, renamed or deleted.",
         .Proposed = "Save as new container..."},
        {.What = "answered No",
         .Make = certificates,
         .Dialogs = no,
         .Reason = "You chose not to overwrite the container.",
         .Proposed = "Keep for later"},
        {.What = "changed elsewhere, answered No",
         .Make =
             [](SaveBackTest& t) {
                 // The recorded container time is moved back in the note while the container
                 // itself stays untouched. The two times no longer match, which is what a change
                 // by someone else looks like to SaveBack.
                 const std::string doc = t.Copy(t.Export("ECC", {"alice", "bob"}));
                 TWorkingCopyNote note;
                 EXPECT_TRUE(ReadWorkingCopyNote(doc, note));
                 note.containerTime -= 1.0;
                 WriteWorkingCopyNote(doc, note);
                 return doc;
             },
         .Dialogs =
             [](SaveBackTest& t, const std::string&, const std::string& box) {
                 // The changed form of the question, with "No" as the default button.
                 t.ExpectQuestion(t.Question(box, {}, true), vcl::mrNo, {}, "No");
             },
         .Reason = "The container was changed elsewhere after you opened the document; you chose "
                   "not to overwrite it.",
         .Proposed = "Save as new container..."},
        {.What = "PIN not given",
         .Make = [](SaveBackTest& t) { return t.Copy(t.Export("SessionKeyConfidential")); },
         .Dialogs =
             [](SaveBackTest& t, const std::string&, const std::string& box) {
                 // The overwrite question comes before the PIN prompt, so a person who declines is
                 // not asked for a PIN.
                 t.ExpectQuestion(t.Question(box), vcl::mrYes);
                 t.ExpectPin(box, "", true);
             },
         .Reason = "The container's PIN was not entered.",
         .Proposed = "Keep for later"},
        {.What = "wrong PIN abandoned",
         .Make = [](SaveBackTest& t) { return t.Copy(t.Export("SessionKeyConfidential")); },
         .Dialogs =
             [](SaveBackTest& t, const std::string&, const std::string& box) {
                 // A wrong PIN leads to a warning with Retry and Cancel. Cancel ends the attempt
                 // with the same reason as leaving the prompt itself; the Retry branch is taken in
                 // AnHmacPinContainerIsProvenByItsPin.
                 t.ExpectQuestion(t.Question(box), vcl::mrYes);
                 t.ExpectPin(box, "not the pin");
                 t.Kit.Dialogs().ExpectMessage(
                     vcl::mtWarning, "This is not the PIN of the container.", vcl::mrCancel);
             },
         .Reason = "The container's PIN was not entered.",
         .Proposed = "Keep for later"},
        {.What = "missing recipients not accepted",
         .Make =
             [](SaveBackTest& t) {
                 // The certificate has to exist for the export and is deleted after it. Of the
                 // three recipients alice and bob can still be found, so the warning must say 1.
                 // With bob2.crt there are again three certificate files for these parties, which
                 // must not lower that number to 0.
                 t.MakeParty("carol", "carol password 1");
                 const std::string doc = t.Copy(t.Export("ECC", {"alice", "bob", "carol"}));
                 rtl::DeleteFile(t.Folder() + "carol.crt");
                 // A second file of bob's certificate does not stand in for carol's.
                 rtl::CopyFile(t.Folder() + "bob.crt", t.Folder() + "bob2.crt", false);
                 return doc;
             },
         .Dialogs =
             [yes](SaveBackTest& t, const std::string& doc, const std::string& box) {
                 yes(t, doc, box);
                 t.Kit.Dialogs().ExpectMessage(
                     vcl::mtWarning,
                     "1 recipient(s) of the container are not in your trusted certificates and "
                     "would lose access.\rSave anyway?",
                     vcl::mrNo);
             },
         .Reason = "Recipients of the container are not in your trusted certificates; you chose "
                   "not to save.",
         .Proposed = "Keep for later"},
        {.What = "no recipient certificate at all",
         .Make =
             [](SaveBackTest& t) {
                 // Bob is the only recipient, so the warning says 1 although two certificates are
                 // deleted. Alice's is removed as well to show that her own signature is then
                 // described like a stranger's. The loop restores both files before the next row.
                 const std::string doc = t.Copy(t.Export("ECC", {"bob"}));
                 for (const char* name : {"alice.crt", "bob.crt"})
                     rtl::DeleteFile(t.Folder() + name);
                 return doc;
             },
         .Dialogs =
             [](SaveBackTest& t, const std::string&, const std::string& box) {
                 // Without the own certificate the signer cannot be recognised.
                 t.ExpectQuestion(t.Question(box, "\rIt was created by alice (" +
                                                      FingerprintToWords(t.Alice.Id) +
                                                      "); the new container is signed by you."),
                                  vcl::mrYes);
                 // Accepting the loss does not help here: with no recipient left there is nobody
                 // to encrypt for, and the attempt fails after the answer Yes.
                 t.Kit.Dialogs().ExpectMessage(
                     vcl::mtWarning,
                     "1 recipient(s) of the container are not in your trusted certificates and "
                     "would lose access.\rSave anyway?",
                     vcl::mrYes);
             },
         .Reason = "None of the container's recipients is in your trusted certificates."},
        {.What = "export failed",
         .Make =
             [](SaveBackTest& t) {
                 // The password is cleared only after the export. The save back must then ask for
                 // it again in order to sign, and the row cancels that prompt.
                 const std::string doc = t.Copy(t.Export("ECC", {"alice", "bob"}));
                 ClearIdentityPassword();
                 return doc;
             },
         .Dialogs =
             [yes](SaveBackTest& t, const std::string& doc, const std::string& box) {
                 yes(t, doc, box);
                 // Three dialogs follow each other after the question: the password prompt, the
                 // error of the export and, queued by the loop, the choice.
                 t.ExpectSecret("Sorvane - Certificate Password", "", "", true);
                 t.Kit.Dialogs().ExpectMessage(
                     vcl::mtError,
                     "Export to SV-TDF failed.\r" + CryptResultText(crWrongPasswordNotEncrypted),
                     vcl::mrOk);
             },
         .Reason = "The new container could not be written."},
        {.What = "container rewritten by another program during the question",
         .Make = certificates,
         .Dialogs =
             [](SaveBackTest& t, const std::string&, const std::string& box) {
                 // The other write happens while the question is open, thus after SaveBack has
                 // looked at the container. The answer Yes was given for the older content, so it
                 // must not be applied to the new one; ContainerAfter checks that the added bytes
                 // survive.
                 t.ExpectQuestion(t.Question(box), vcl::mrYes, [box] {
                     rtl::WriteFileAtomic(box, rtl::ReadFileBytes(box) + "another writer");
                 });
             },
         .Reason = "The container changed during this save. Your working copy is retained; retry "
                   "or save a new container.",
         .Proposed = "Save as new container...",
         .ContainerAfter = [](const std::string& before) { return before + "another writer"; }},
        {.What = "read-only container",
         .Make =
             [](SaveBackTest& t) {
                 // The attribute is set last, when the export and the copy are done. The new
                 // container can be produced, and it is the replacement of the old one that fails.
                 const std::string doc = t.Copy(t.Export("ECC", {"alice", "bob"}));
                 rtl::FileSetAttr(t.File("report.docx.tdf"), rtl::faReadOnly);
                 return doc;
             },
         .Dialogs = yes,
         .Reason = "The container could not be replaced - is it open elsewhere?"},
        {.What = "container held by another program",
         .Make =
             [](SaveBackTest& t) {
                 // Holding the file simulates another program that has it open. After releases it,
                 // as the loop needs to read the container and the next row to delete it.
                 const std::string doc = t.Copy(t.Export("ECC", {"alice", "bob"}));
                 rtl::SetFileHeldForTests(t.File("report.docx.tdf"), true);
                 return doc;
             },
         .Dialogs = yes,
         .Reason = "The container could not be replaced - is it open elsewhere?",
         .After = [](SaveBackTest&,
                     const std::string& box) { rtl::SetFileHeldForTests(box, false); }},
        {.What = "tampered root signature: refused before any question",
         .Make =
             [](SaveBackTest& t) {
                 // The manifest is altered before Copy, so the note is made for the altered
                 // container. The refusal then comes from the signature and not from a container
                 // that changed after opening.
                 const std::string box = t.Export("ECC", {"alice", "bob"});
                 testkit::TdfTamper tamper(box);
                 tamper.EditManifest([](rtl::TJSONObject& m) {
                     // Another originator slipped into a signed container.
                     testkit::SetMember(m, "assertions.oRIVA", "org", testkit::Json("\"EVIL\""));
                 });
                 tamper.Save();
                 return t.Copy(box);
             },
         .Reason = "Error: Root signature validation failed."},
        {.What = "HMAC root without a PIN: cannot be proven",
         .Make =
             [](SaveBackTest& t) {
                 // The spec keeps a plain pointer to the certificate, so bob has to outlive
                 // WriteContainer. No password is set in the spec, which leaves the HMAC root with
                 // nothing the person could enter to prove it.
                 const auto bob = LoadPublicCertificate(t.Folder() + "bob.crt");
                 testkit::ContainerSpec spec;
                 spec.Recipients = {bob.get()};
                 spec.FileName = "report.docx";
                 testkit::WriteContainer(t.File("report.docx.tdf"), spec);
                 return t.Copy(t.File("report.docx.tdf"));
             },
         .Reason = "Error: The container's root signature is an HMAC and it has no PIN: its "
                   "recipients, sender and classification cannot be verified."},
    };
    // Names and bytes of the identity files are taken before the first row, since rows delete
    // certificates and add carol's.
    const std::set<std::string> identities = Entries(Folder());
    std::map<std::string, std::string> identityFiles;
    for (const std::string& name : identities)
        identityFiles[name] = rtl::ReadFileBytes(Folder() + name);
    // Each row starts from the same state: an empty working folder, a files folder with just
    // report.docx, and the original identity files.
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.What);
        rtl::DeleteTree(WorkingFolder());
        rtl::ForceDirectories(WorkingFolder(), true);
        for (const std::string& name : Entries(Scratch("files")))
            if (name != "report.docx") rtl::TryDeleteFile(File(name));
        // Files that a row added go first, then the originals are written back, which also
        // replaces any that were deleted.
        for (const std::string& name : Entries(Folder()))
            if (!identities.contains(name)) rtl::TryDeleteFile(Folder() + name);
        for (const auto& [name, bytes] : identityFiles)
            rtl::WriteFileAtomic(Folder() + name, bytes);
        // Needed again for each row, because one of them clears the identity's password.
        BeOwn(Alice, true);

        // The snapshot is taken after Make and before the attempt. What Make did counts as the
        // starting state, and any later difference is the attempt's doing.
        const std::string doc = r.Make(*this);
        const std::string box = File("report.docx.tdf");
        const std::string before = rtl::ReadFileBytes(box);
        TWorkingCopyNote noteBefore;
        const bool hadNote = ReadWorkingCopyNote(doc, noteBefore);
        const std::set<std::string> files = Entries(Scratch("files"));
        const std::set<std::string> work = Entries(WorkingFolder());
        // Toasts add up over the rows, so the number before the attempt is compared rather than
        // zero.
        const std::size_t toasts = Kit.Toasts().size();

        // Everything is queued before SaveBack, which shows its dialogs before it returns. "Keep
        // for later" ends the attempt without changing anything, so the checks below see what the
        // failure itself left.
        if (r.Dialogs) r.Dialogs(*this, doc, box);
        ExpectChoice(doc, r.Reason, r.Retry, r.Proposed, "Keep for later");
        Module().SaveBack(doc, Marking);
        // Proves that each expected dialog really appeared; a step that was skipped would leave
        // its expectation pending.
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        // Must come before the container is read, or the row that holds the file would still be
        // holding it.
        if (r.After) r.After(*this, box);

        // Undoes the read-only row, so that the attribute does not get in the way when the next
        // row clears the folder.
        rtl::FileSetAttr(box, rtl::faNormal);
        EXPECT_EQ(rtl::ReadFileBytes(box), r.ContainerAfter ? r.ContainerAfter(before) : before);
        EXPECT_EQ(rtl::ReadFileBytes(doc), Edited);
        TWorkingCopyNote noteAfter;
        // The document without a note must not have gained one, and an existing note must still
        // record the same times. Otherwise the copy could pass for saved and its changes would not
        // be offered again.
        EXPECT_EQ(ReadWorkingCopyNote(doc, noteAfter), hadNote);
        EXPECT_EQ(noteAfter.saved, noteBefore.saved);
        EXPECT_EQ(noteAfter.containerTime, noteBefore.containerTime);
        ExpectNothingLeft(files, work);
        EXPECT_EQ(Kit.Toasts().size(), toasts);
        EXPECT_TRUE(Saves().empty());
    }
}

// ---- saved -----------------------------------------------------------------------------

TEST_F(SaveBackTest, SavedContainersOpenToTheCopyForEveryRecipient) {
    // One row per mode. Openers holds the argument lists for the independent reader; each of them
    // has to open the saved container, so the row with two recipients is read twice.
    struct TRow {
        const char* Mode;
        std::vector<std::string> Recipients;
        std::vector<std::vector<std::string>> Openers;
    };
    const TRow rows[] = {
        {"None", {}, {{"none"}}},
        {"Generic", {}, {{"key", GenericKey, GenericId}}},
        {"SessionKeyConfidential", {}, {{"pass", Pin}}},
        {"ECC",
         {"alice", "bob"},
         {{"key", Bob.PlainKey, Bob.Id}, {"key", Alice.PlainKey, Alice.Id}}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Mode);
        const std::string box = Export(r.Mode, r.Recipients);
        ::chmod(box.c_str(), 0640);
        // A second copy of the same container got the time-stamped name.
        const std::string doc = Copy(box, "report_101010123.docx");
        // Read before the save, as the container is replaced at the same path.
        const std::unique_ptr<TZTDFManifest> before = Manifest(box);

        // Alice made the container for the current originator, so no mode adds a line on origin or
        // signer. Only the PIN mode asks for something more.
        ExpectQuestion(Question(box), vcl::mrYes);
        if (std::string(r.Mode) == "SessionKeyConfidential") ExpectPin(box, Pin);
        Module().SaveBack(doc, Marking);
        ASSERT_EQ(Kit.Dialogs().Pending(), 0u);

        rtl::WriteFileAtomic(File("expected.docx"), Edited);
        for (const std::vector<std::string>& opener : r.Openers) {
            // The reader gets the container, the file with the expected content and one way to
            // open it. Its output is shown when the exit code is not 0.
            const testkit::ProgramResult read =
                testkit::RunTdfReader(box, File("expected.docx"), opener);
            EXPECT_EQ(read.exitCode, 0) << read.output;
        }
        const std::unique_ptr<TZTDFManifest> after = Manifest(box);
        // The working copy is called report_101010123.docx here. The name in the container must
        // come from the old manifest, not from the copy.
        EXPECT_EQ(after->payload->source->fileName, "report.docx");
        EXPECT_EQ(after->objectId, ObjectId);
        EXPECT_EQ(after->payload->isEncrypted, before->payload->isEncrypted);
        // Access mode and key id are joined into one string per recipient and compared as
        // multisets: the order may change, but a lost, added or doubled recipient is noticed. For
        // a container without encryption information both lists stay empty.
        std::vector<std::string> kidsBefore, kidsAfter;
        for (const auto* m : {before.get(), after.get()})
            if (m->encryptionInformation)
                for (const TRecipientKeyAccess& e : m->encryptionInformation->keyAccess)
                    (m == before.get() ? kidsBefore : kidsAfter).push_back(e.accessMode + e.kid);
        EXPECT_EQ(std::multiset<std::string>(kidsAfter.begin(), kidsAfter.end()),
                  std::multiset<std::string>(kidsBefore.begin(), kidsBefore.end()));
        // The file is replaced by a new one, so its permissions have to be carried over; a default
        // mode would differ from the 0640 set above.
        EXPECT_EQ(ModeOf(box), 0640u);

        // The note matches the new container; nothing is left beside it.
        EXPECT_FALSE(WorkingCopyModified(doc));
        EXPECT_FALSE(ContainerChanged(doc));
        EXPECT_EQ(Entries(Scratch("files")),
                  (std::set<std::string>{"expected.docx", "report.docx", "report.docx.tdf"}));
        EXPECT_TRUE(TempLeftovers().empty());
        ASSERT_FALSE(Kit.Toasts().empty());
        EXPECT_NE(Kit.Toasts().back().Content.find("Saved into the SV-TDF container"),
                  std::string::npos);
        // The next row uses the same document name and must not find this row's copy or note.
        rtl::DeleteTree(WorkingFolder());
        rtl::ForceDirectories(WorkingFolder(), true);
    }
    // One "Save" event for each, naming the container with the marking it replaced.
    const std::vector<win::TEventRecord> events = Log.Events();
    // Four rows give exactly four events: neither the exports that prepared the containers nor the
    // openings by the reader are recorded here.
    ASSERT_EQ(events.size(), 4u);
    for (const win::TEventRecord& e : events) {
        EXPECT_EQ(e.EventId, 1002u);
        EXPECT_NE(e.Text.find("Save"), std::string::npos);
        // The path is searched among all insert strings, so the test does not depend on its
        // position.
        EXPECT_NE(std::find(e.Inserts.begin(), e.Inserts.end(), File("report.docx.tdf")),
                  e.Inserts.end());
    }
}

// Bob signs the first container for the originator OTHER, and alice saves it back with a marking
// of her own. The question must name both differences, and the write made while it is open must
// not be taken for saved.
TEST_F(SaveBackTest, TheQuestionNamesAnotherOriginAndSignerAndAWriteDuringItStaysUnsaved) {
    // Bob made the container for another originator; alice saves it back.
    BeOwn(Bob, true);
    const std::string box = File("report.docx.tdf");
    ASSERT_EQ(ExportProtectedFile(Source, box, "ECC", {}, "OTHER", {"alice", "bob"},
                                  R"({"class":"R","rel":["GBR"]})", "", ObjectId),
              crDone);
    BeOwn(Alice, true);
    const std::string doc = Copy(box);
    // Differs from the container's marking in org and class, so the old and the new one can be
    // told apart afterwards.
    const std::string marking = R"({"org":"ACME","class":"C","rel":["GBR"]})";

    ExpectQuestion(
        Question(box, "\rIt comes from OTHER.\rIt was created by bob (" +
                          FingerprintToWords(Bob.Id) + "); the new container is signed by you."),
        vcl::mrYes, [&] {
            // The person saves once more while the question is open.
            rtl::WriteFileAtomic(doc, Edited);
            // Copy left the file at the base second and this moves it 5 s on. The content is the
            // same, so it is the time alone that must keep the copy marked as changed after the
            // save.
            SetTime(doc, 5000);
        });
    Module().SaveBack(doc, marking);
    ASSERT_EQ(Kit.Dialogs().Pending(), 0u);

    // The container has the new marking, now signed by alice; the later save still counts
    // as not in the container.
    const std::unique_ptr<TZTDFManifest> after = Manifest(box);
    // The class comes from the marking given to SaveBack and the signature from the identity that
    // saved, no longer from bob.
    EXPECT_EQ(after->oRIVA->class_, "C");
    EXPECT_EQ(after->rootSignature->kid, Alice.Id);
    EXPECT_TRUE(WorkingCopyModified(doc));
    EXPECT_FALSE(ContainerChanged(doc));
    // The save event carries the marking the container had.
    ASSERT_EQ(Log.Events().size(), 1u);
    const win::TEventRecord e = Log.Events().front();
    EXPECT_NE(std::find(e.Inserts.begin(), e.Inserts.end(), box), e.Inserts.end());
    // Joins the inserts so that the old originator is found even as part of a longer string.
    std::string inserts;
    for (const std::string& i : e.Inserts) inserts += i + "\n";
    EXPECT_NE(inserts.find("OTHER"), std::string::npos) << inserts;
}

// Counterpart to the table's last row: here the root HMAC can be checked, because the container
// has a PIN to ask for. An HMAC names no signer, hence "someone else" in the question.
TEST_F(SaveBackTest, AnHmacPinContainerIsProvenByItsPin) {
    testkit::ContainerSpec spec;
    spec.Password = Pin;
    spec.Content = Original;
    spec.FileName = "report.docx";
    const std::string box = File("report.docx.tdf");
    testkit::WriteContainer(box, spec);
    const std::string doc = Copy(box);

    ExpectQuestion(Question(box,
                            "\rIt was created by someone else; the new container is signed "
                            "by you."),
                   vcl::mrYes);
    // A wrong PIN followed by Retry brings back the prompt alone. The overwrite question is
    // expected once, so its answer is kept.
    ExpectPin(box, "wrong");
    Kit.Dialogs().ExpectMessage(vcl::mtWarning, "This is not the PIN of the container.",
                                vcl::mrRetry);
    ExpectPin(box, Pin);
    Module().SaveBack(doc, "");
    ASSERT_EQ(Kit.Dialogs().Pending(), 0u);
    rtl::WriteFileAtomic(File("expected.docx"), Edited);
    const testkit::ProgramResult read =
        testkit::RunTdfReader(box, File("expected.docx"), {"pass", Pin});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    // An empty marking keeps the container's.
    EXPECT_EQ(Manifest(box)->oRIVA->org, "ACME");
    EXPECT_TRUE(TempLeftovers().empty());
}

// The generic setting is removed after the export. A save for certificate recipients must not
// depend on it, while the mode "Anyone with Sorvane" does, as
// AFailureOnOneCopyIsLoggedAndTheWalkGoesOn shows.
TEST_F(SaveBackTest, ACertificateContainerNeedsNoGenericRecipient) {
    const std::string box = Export("ECC", {"alice", "bob"});
    const std::string doc = Copy(box);
    SetGenericSetting("");
    ExpectQuestion(Question(box), vcl::mrYes);
    Module().SaveBack(doc, Marking);
    ASSERT_EQ(Kit.Dialogs().Pending(), 0u);
    rtl::WriteFileAtomic(File("expected.docx"), Edited);
    const testkit::ProgramResult read =
        testkit::RunTdfReader(box, File("expected.docx"), {"key", Bob.PlainKey, Bob.Id});
    EXPECT_EQ(read.exitCode, 0) << read.output;
}

// ---- two writers -----------------------------------------------------------------------

TEST_F(SaveBackTest, ASecondWriterFailsAtOnceAndRetryWaitsForIt) {
    const std::string box = Export("ECC", {"alice", "bob"});
    const std::string doc = Copy(box);
    const std::string before = rtl::ReadFileBytes(box);

    // Two pipes set the order between the processes: the child reports on ready that it holds the
    // lock, and waits on release until it may let go.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The lock is held by a real second process, as it would be with two programs saving into the
    // same container.
    const pid_t pid = ::fork();
    if (pid == 0) {
        {
            // The inner block matters: _exit runs no destructors, so the lock object has to go out
            // of scope before it. _exit also keeps the child from running the test program's own
            // shutdown.
            TFileUpdateLock held(box);
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);
        }
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has the lock. Without this the first attempt could get there first
    // and succeed.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    // EWOULDBLOCK is the error of a lock request that does not wait. The attempt reports at once
    // instead of hanging until the other writer is done.
    const std::string locked = "Error: Cannot lock \"" + box + "\" for updating (" +
                               rtl::SysErrorMessage(EWOULDBLOCK) +
                               "). Retry after other writers finish.";
    // Three attempts in all: the first two fail on the lock, and the second failure's dialog lets
    // the other writer finish before it clicks Retry. The question appears only in the third, so
    // the lock is taken before anything is asked.
    ExpectChoice(doc, locked, true, "Retry", "Retry");
    Kit.Dialogs().Expect("Sorvane", [&](vcl::TDialogUser& u) {
        EXPECT_EQ(rtl::ReadFileBytes(box), before);
        // The other writer finishes.
        (void)!::write(release[1], &c, 1);
        // Waiting for the child to end makes sure the lock is gone before Retry is clicked; the
        // byte written to the pipe alone would not guarantee that.
        int status = -1;
        ::waitpid(pid, &status, 0);
        u.Click("Retry");
    });
    ExpectQuestion(Question(box), vcl::mrYes);
    Module().SaveBack(doc, Marking);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    EXPECT_FALSE(WorkingCopyModified(doc));
    EXPECT_NE(rtl::ReadFileBytes(box), before);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// ---- the choices -----------------------------------------------------------------------

TEST_F(SaveBackTest, RetryAsksAgain) {
    // Retry repeats the whole attempt. The earlier No is not remembered, so the question appears a
    // second time and can be answered differently.
    const std::string box = Export("ECC", {"alice", "bob"});
    const std::string doc = Copy(box);
    ExpectQuestion(Question(box), vcl::mrNo);
    ExpectChoice(doc, "You chose not to overwrite the container.", true, "Keep for later", "Retry");
    ExpectQuestion(Question(box), vcl::mrYes);
    Module().SaveBack(doc, Marking);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    EXPECT_FALSE(WorkingCopyModified(doc));
}

// Follows the way out of a copy whose integrity was not validated: the origin is refused as a
// target, another name is accepted, and the note is then tied to the new container.
TEST_F(SaveBackTest, ANewContainerIsNeverTheOriginAndTheCopyThenBelongsToIt) {
    const std::string box = Export("ECC", {"alice", "bob"});
    const std::string doc = Copy(
        box, "report.docx", "The user chose to open this file after integrity validation failed.");
    const std::string before = rtl::ReadFileBytes(box);

    ExpectChoice(doc, "The original integrity was not validated.", false,
                 "Save as new container...", "Save as new container...");
    const char* const title = "Sorvane - Save as a new SV-TDF container";
    Kit.Dialogs().Expect(title, [&](vcl::TDialogUser& u) {
        // The dialog proposes the folder of the origin and a changed name, so accepting it as it
        // stands does not hit the origin.
        EXPECT_EQ(u.Control("Folder").Caption(), Scratch("files"));
        EXPECT_EQ(u.Control("FileName").Text(), "report (changed).docx.tdf");
        u.Type("FileName", "report.docx.tdf");
        u.Click("Save");
    });
    // Agreeing to replace the file is not enough: the check for the origin follows the dialog's
    // own question and refuses all the same, after which the dialog opens again.
    Kit.Dialogs().ExpectMessage(vcl::mtConfirmation,
                                "report.docx.tdf already exists.\rDo you want to replace it?",
                                vcl::mrYes);
    Kit.Dialogs().ExpectMessage(
        vcl::mtWarning, "This is the container the document came from - choose another name.",
        vcl::mrOk);
    // A name with another extension gets ".tdf" added.
    Kit.Dialogs().Expect(title, [&](vcl::TDialogUser& u) {
        u.Type("FileName", "copy.docx");
        u.Click("Save");
    });
    Kit.Dialogs().Expect("Sorvane - Export", [](vcl::TDialogUser& u) {
        u.Select("Modes", "No encryption");
        u.Click("OK");
    });
    Module().SaveBack(doc, Marking);
    ASSERT_EQ(Kit.Dialogs().Pending(), 0u);

    const std::string fresh = File("copy.docx.tdf");
    // The origin keeps its bytes, although its name was typed and its replacement confirmed.
    EXPECT_EQ(rtl::ReadFileBytes(box), before);
    TWorkingCopyNote note;
    ASSERT_TRUE(ReadWorkingCopyNote(doc, note));
    // The note now names the new container and has lost its warning. Left in place, the warning
    // would refuse every later save back, as the first row of the failure table shows.
    EXPECT_EQ(note.container, fresh);
    EXPECT_EQ(note.integrityWarning, "");
    EXPECT_FALSE(WorkingCopyModified(doc));
    const std::unique_ptr<TZTDFManifest> m = Manifest(fresh);
    // The inner name is the new container's without ".tdf", and the object id is new, since this
    // is a separate container and not a new state of the old one.
    EXPECT_EQ(m->payload->source->fileName, "copy.docx");
    EXPECT_NE(m->objectId, ObjectId);
    EXPECT_EQ(Entries(WorkingFolder()),
              (std::set<std::string>{"report.docx", "report.docx.svtdf"}));

    // An existing file of the name with ".tdf" added is replaced only when the person
    // agrees.
    Kit.Dialogs().Expect(title, [&](vcl::TDialogUser& u) {
        // No file copy.docx exists, so the dialog itself has nothing to ask. Only after ".tdf" is
        // added does the name meet an existing file, which is why a separate question is needed.
        // The answer No returns to the dialog.
        u.Type("FileName", "copy.docx");
        u.Click("Save");
    });
    Kit.Dialogs().ExpectMessage(
        vcl::mtWarning,
        "\"copy.docx.tdf\" already exists in\r" + Scratch("files") + ".\r\rReplace it?", vcl::mrNo);
    Kit.Dialogs().Expect(title, [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    // Cancelling gives the empty string, so callers can tell it from a chosen path.
    EXPECT_EQ(Module().ChooseNewContainer(fresh), "");
}

// Calls the choice directly, without an attempt before it. The third argument selects the proposed
// button: 3 expects "Retry" and 1 expects "Keep for later".
TEST_F(SaveBackTest, KeepAndDiscard) {
    const std::string box = Export("ECC", {"alice", "bob"});
    const std::string doc = Copy(box);
    const std::string question =
        "Discard your changes to report.docx?\r\rThey are not saved into "
        "the container, and are deleted with the working copy. This "
        "cannot be undone.";

    // Keep: nothing changes. Closing the dialog keeps too.
    ExpectChoice(doc, "reason", true, "Retry", "Keep for later");
    EXPECT_FALSE(Module().OfferUnsavedChanges(doc, Marking, 3, "reason"));
    // Esc must count as keeping. Treating it as a discard would delete work the person did not
    // agree to lose.
    Kit.Dialogs().Expect("Sorvane", [](vcl::TDialogUser& u) { u.PressEsc(); });
    EXPECT_FALSE(Module().OfferUnsavedChanges(doc, Marking, 1, "reason"));
    EXPECT_TRUE(WorkingCopyModified(doc));

    // Discard declined, then accepted while the copy is open: only marked.
    ExpectChoice(doc, "reason", true, "Keep for later", "Discard changes");
    // Declining the confirmation leads back to the choice, so a second choice is expected within
    // the same call.
    Kit.Dialogs().ExpectMessage(vcl::mtWarning, question, vcl::mrNo);
    ExpectChoice(doc, "reason", true, "Keep for later", "Discard changes");
    Kit.Dialogs().ExpectMessage(vcl::mtWarning, question, vcl::mrYes);
    // A held file cannot be deleted. The note is marked as discarded instead, and the copy stays
    // on disk with its edited content.
    rtl::SetFileHeldForTests(doc, true);
    EXPECT_FALSE(Module().OfferUnsavedChanges(doc, Marking, 1, "reason"));
    rtl::SetFileHeldForTests(doc, false);
    TWorkingCopyNote note;
    ASSERT_TRUE(ReadWorkingCopyNote(doc, note));
    EXPECT_TRUE(note.discarded);
    // The discarded mark outweighs the times: the file is still newer than the note says, yet it
    // no longer counts as changed and is not offered again.
    EXPECT_FALSE(WorkingCopyModified(doc));
    EXPECT_EQ(rtl::ReadFileBytes(doc), Edited);

    // Not in use: deleted with its note.
    ExpectChoice(doc, "reason", true, "Keep for later", "Discard changes");
    // With the file free, the same answers now remove both the copy and its note. The container is
    // not part of the discard.
    Kit.Dialogs().ExpectMessage(vcl::mtWarning, question, vcl::mrYes);
    EXPECT_FALSE(Module().OfferUnsavedChanges(doc, Marking, 1, "reason"));
    EXPECT_TRUE(Entries(WorkingFolder()).empty());
    EXPECT_TRUE(rtl::FileExists(box));
}

// ---- recovery --------------------------------------------------------------------------

TEST_F(SaveBackTest, ANewModuleOffersKeptChangesOfItsOwnTypes) {
    // Four copies of one container: a Word document to be offered, a sheet of another type, one
    // already saved and one in use. Only the first may lead to a dialog when the Word module
    // starts.
    const std::string box = Export("ECC", {"alice", "bob"});
    // The copies are made while no module is attached, like changes left over from an earlier
    // session.
    Kit.Detach();
    const std::string word = Copy(box, "report.docx");
    const std::string sheet = Copy(box, "figures.xlsx");
    const std::string saved = Copy(box, "saved.docx");
    // A second note, made after the edit, records the file's present time, so this copy counts as
    // saved.
    CreateWorkingCopyNote(saved, box, FileTimeOf(saved), {});
    const std::string open = Copy(box, "open.docx");
    // Being held stands for a document that is open in an application. It is changed as well, but
    // has to be left alone.
    rtl::SetFileHeldForTests(open, true);

    Kit.Attach(ohaWord);
    const std::string reason =
        "They were saved into the working copy, but not into the container - Office, Sorvane or "
        "Windows was closed first, or you chose to keep them for later.";
    // Queued before the startup ends, since from there on the recovery may run. Retry goes
    // straight to a new save attempt with its question.
    ExpectChoice(word, reason, true, "Retry", "Retry");
    ExpectQuestion(Question(box), vcl::mrYes);
    Kit.FinishStartup();
    // The identity and originator as the other tests have them; the recovery is queued.
    BeOwn(Alice, true);
    ClassificationFormat.originator = "ACME";
    // Lets the virtual clock run far enough for the queued recovery, which also proves that it
    // does not run inside FinishStartup.
    Kit.Advance(1000);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    EXPECT_FALSE(WorkingCopyModified(word));
    // The sheet is still unsaved: its type does not belong to Word, so this module did not offer
    // it.
    EXPECT_TRUE(WorkingCopyModified(sheet));

    // The tool's way: every type but the ones named.
    // Its container was saved by the other copy since: a new container is proposed.
    ExpectChoice(sheet, reason, true, "Save as new container...", "Keep for later");
    // With true the list of types is turned round, so the Word documents are left out and the
    // sheet is offered.
    Module().RecoverWorkingCopies(WorkingCopyTypes(ohaWord), true);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    rtl::SetFileHeldForTests(open, false);
}

// Two changed copies, walked in the order a, b. Saving the first into a new container throws; the
// second must be offered nevertheless.
TEST_F(SaveBackTest, AFailureOnOneCopyIsLoggedAndTheWalkGoesOn) {
    const std::string box = Export("ECC", {"alice", "bob"});
    const std::string first = Copy(box, "a.docx");
    const std::string second = Copy(box, "b.docx");
    const std::string reason = "They were saved into the working copy";
    // A new container for the generic recipient, which this installation has lost.
    ExpectChoice(first, reason, true, "Retry", "Save as new container...");
    // Accepts the proposed name, so the failure comes from the chosen mode and not from the
    // target.
    Kit.Dialogs().Expect("Sorvane - Save as a new SV-TDF container",
                         [](vcl::TDialogUser& u) { u.Click("Save"); });
    Kit.Dialogs().Expect("Sorvane - Export", [](vcl::TDialogUser& u) {
        u.Select("Modes", "Anyone with Sorvane");
        u.Click("OK");
    });
    ExpectChoice(second, reason, true, "Retry", "Keep for later");
    // Removed after the container and both copies exist, so that only the export in the generic
    // mode is affected.
    SetGenericSetting("");
    // The exception must not leave this call. It ends up in the log, and because that entry is the
    // last one, offering b.docx adds no further text.
    Module().RecoverWorkingCopies(WorkingCopyTypes(ohaWord), false);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    ASSERT_FALSE(Kit.LogTexts().empty());
    EXPECT_TRUE(Kit.LogTexts().back().starts_with(
        "ERROR - offering the changes of a working copy failed: "))
        << Kit.LogTexts().back();
    // The staged copy went with the failure.
    EXPECT_EQ(Entries(WorkingFolder()),
              (std::set<std::string>{"a.docx", "a.docx.svtdf", "b.docx", "b.docx.svtdf"}));
}

// ---- the hash --------------------------------------------------------------------------

TEST_F(SaveBackTest, FileSha256HexEqualsSha256sum) {
    // 10000 bytes that repeat every 251, a prime, so the pattern does not line up with blocks of a
    // power of two and a block read twice or left out changes the hash. 10000 is 156 times 64 plus
    // 16, so the last SHA-256 block is a partial one.
    std::string big;
    for (int i = 0; i < 10000; ++i) big += static_cast<char>(i * 7 % 251);
    for (const std::string& content : {std::string(), std::string("abc"), big}) {
        rtl::WriteFileAtomic(File("hashed"), content);
        // The system's sha256sum serves as the independent reference. Its line begins with the 64
        // hex digits, followed by the file name, which is cut off for the comparison.
        const testkit::ProgramResult r =
            testkit::RunProgram({"/usr/bin/sha256sum", File("hashed")});
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(FileSha256Hex(File("hashed")), r.output.substr(0, 64));
    }
    // A missing file must throw. Returning the hash of empty input instead would make it look like
    // an empty file, the first case of the loop.
    EXPECT_ANY_THROW(FileSha256Hex(File("missing")));
}

}  // namespace
