// The send gate as Outlook drives it: every stage that refuses a mail, with its box,
// the stage recorded and the blocked event; repairs that let the next send pass;
// another sendable kind judged by its banner; banned attachment names; attachments
// read at their levels; and a passed send as the recipient and the event log see it.

#include <dirent.h>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "dialogs/ProgressBar.h"
#include "labels/LabelWriter.h"
#include "outlook/OutlookHost.h"
#include "outlook/tests/OutlookTestKit.h"
#include "platform/om/word/WordDriver.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/vcl/Dialogs.h"
#include "protection/zelCrypt.h"
#include "testkit/ChildProcess.h"

namespace {

using namespace outlooktest;
using com::TVariant;

constexpr const char* U = R"({"class":"U"})";
constexpr const char* R = R"({"class":"R"})";
constexpr const char* C = R"({"class":"C"})";

// Builds on the sample configuration with two insertions, each a replace of length 0. Both
// searched texts must occur in the sample, or replace throws std::out_of_range.
std::string Configuration() {
    std::string json = testkit::SampleConfiguration();
    const std::string restricted = R"({ "real": "RESTRICTED")";
    json.replace(
        json.find(restricted), 0,
        R"({ "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "class-level": 4, "enabled": true },
    )");
    // Turns event logging on, which the tests depend on when they count the events of each send.
    json.replace(json.find(R"("admin_mode": false)"), 0, R"("logEvents": true, )");
    return json;
}

// One line of the event log. Id is 1003 for a sent item and 1004 for a blocked one. Inserts go by
// position: 1 is the verdict, 2 the reason, 4 the subject, 5 to 7 the To, Cc and Bcc addresses,
// and the last the marking.
struct TEvent {
    int Id = 0;
    std::vector<std::string> Inserts;
};

// Drives the gate through a handler that also audits, so one send can be checked from four sides:
// the box shown, the reason held by the host, the event written and the items in app->Sent.
// Exceptions from the gate are collected in Errors.
class OutlookGate : public OutlookWorld {
  protected:
    void SetUp() override {
        rtl::ForceDirectories(kit.ScratchPath("run"), true);
        ::setenv("XDG_RUNTIME_DIR", kit.ScratchPath("run").c_str(), 1);
        // The log lies in this test's own scratch folder, so counts start at zero. The variable is
        // set before the event source is installed and before the host exists.
        FEventLog = kit.ScratchPath("state/eventlog.jsonl");
        ::setenv("SORVANE_EVENTLOG", FEventLog.c_str(), 1);
        testkit::InstallEventSource();
        kit.InstallConfiguration(Configuration());
        OutlookWorld::SetUp();
        olApp.ConnectTo(app.get());
        host = std::make_unique<sorvane::TOutlookHost>(&kit.Module(), &olApp);
        // The add-in's send handler: an error cancels, every send is audited.
        olApp.OnItemSend = [this](ol::TOutlookApplication&, com::IDispatch* item,
                                  com::VARIANT_BOOL& cancel) {
            // A send that arrives cancelled skips the gate completely. It is audited with its own
            // reason and the handler returns, so the audit at the end does not record it twice.
            if (cancel != com::VARIANT_FALSE) {
                host->AuditSend(item, false, "AlreadyCancelled");
                return;
            }
            try {
                host->ItemSend(item, cancel);
            } catch (const std::exception& e) {
                // An exception becomes a cancelled send and its text is kept for the test. Control
                // then reaches the audit below, so a raise leaves one event like an ordinary
                // refusal.
                cancel = com::VARIANT_TRUE;
                Errors.push_back(e.what());
            }
            // The empty reason leaves the choice to the host: a blocked send is logged with the
            // stage from SendAuditReason, a passed one with "-".
            host->AuditSend(item, cancel == com::VARIANT_FALSE, "");
        };
    }
    void TearDown() override {
        ::unsetenv("SORVANE_EVENTLOG");
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    std::string Prop(ol::TOlItem& mail, std::string_view name) {
        return sorvane::GetItemProperty(mail.Dispatch(), name);
    }
    void SetPropText(ol::TOlItem& mail, std::string_view name, const std::string& v) {
        sorvane::SetItemProperty(mail.Dispatch(), name, v);
    }
    // A mail marked as composing leaves it: banner, subject prefix, current marking.
    ol::TOlItem& MarkedMail(const std::string& marking, const std::string& last = "",
                            ol::TOutlookDriver::TComposeOptions options = {}) {
        // Subject and body are set first because WriteBodyMarking adds to both: "Budget" becomes
        // "[R] Budget", and the banner goes in front of the text. A SetBody after it would wipe
        // the banner.
        ol::TOlItem& mail = driver.Compose(ol::TItemKind::ikMail, options).Item();
        mail.Subject = "Budget";
        mail.SetBody("The figures.");
        driver.AddRecipient(mail, "bob@example.org").Resolve();
        // The marking of the original item, against which the gate compares the new one. Left
        // unset when last is empty, so the mail counts as having no original.
        if (!last.empty()) SetPropText(mail, sorvane::LastMarkProperty, last);
        SetPropText(mail, sorvane::NextMarkProperty, marking);
        host->WriteBodyMarking(mail.Dispatch());
        Composed(mail);
        return mail;
    }
    // What composing leaves on a mail it has prepared and marked.
    void Composed(ol::TOlItem& mail) {
        SetPropText(mail, sorvane::PreparedProperty, "yes");
        SetPropText(mail, sorvane::HandledProperty, "yes");
    }
    // Must be called before the send, because the box is modal and gets its answer while Send is
    // still running.
    void ExpectError(const std::string& text) {
        kit.Dialogs().ExpectMessage(vcl::mtError, text, vcl::mrOk);
    }
    // Reads the whole log again at each call, so the result covers all sends of the test so far.
    // Before the first event there is no file, which gives an empty list.
    std::vector<TEvent> Events() const {
        std::vector<TEvent> events;
        if (!rtl::FileExists(FEventLog)) return events;
        const std::string text = rtl::ReadFileBytes(FEventLog);
        for (std::string_view line : rtl::SplitLines(text, false)) {
            const auto o = sorvane::ParseJsonObject(std::string(line), "event");
            TEvent e;
            e.Id = std::stoi(sorvane::JsonGetStr(o.get(), "id", "0"));
            // The array belongs to o, which lasts for this one line, so the texts are copied into
            // the event before the next line is parsed.
            const rtl::TJSONArray* a = sorvane::JsonGetArray(o.get(), "inserts");
            for (int i = 0; i < sorvane::JsonArrayCount(a); ++i)
                e.Inserts.push_back(sorvane::JsonArrayStr(a, i, ""));
            events.push_back(e);
        }
        return events;
    }
    // The files left in the private temporary folder (its sub-folders included).
    std::vector<std::string> TempLeftovers() const {
        std::vector<std::string> out;
        // A std::function rather than auto, because the lambda calls itself through the captured
        // name. A folder that cannot be opened adds nothing, so a missing temporary folder gives
        // an empty list.
        const std::function<void(const std::string&)> walk = [&](const std::string& folder) {
            DIR* d = ::opendir(folder.c_str());
            if (!d) return;
            while (const dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                const std::string path = folder + "/" + n;
                // Folders are entered but not listed, so an empty sub-folder is no leftover here;
                // a file at any depth is.
                if (rtl::DirectoryExists(path))
                    walk(path);
                else
                    out.push_back(path);
            }
            ::closedir(d);
        };
        walk(rtl::PrivateTempFolder());
        return out;
    }

    // Declared before host so that it outlives it, as host keeps working with the address it was
    // given.
    ol::TOutlookApplication olApp;
    std::unique_ptr<sorvane::TOutlookHost> host;
    std::vector<std::string> Errors;
    std::string FEventLog;
};

// ---- the stages -----------------------------------------------------------------------

TEST_F(OutlookGate, EachStageRefusesWithItsBoxAndIsRecorded) {
    // A named string, because a row below keeps its c_str() and the text must live as long as the
    // table.
    const std::string bodyChanged =
        "The classification of the email body has been changed.\r(the classification will "
        "be reapplied.)";
    // Mail is a function so that each item is built when its row's turn comes. Some builders
    // change global settings, so the order of the rows matters: the last two set switch 4 on and
    // then off, and the final one clears the property name.
    struct TRow {
        const char* Name;
        std::function<ol::TOlItem&()> Mail;
        const char* Box;  // '' for none
        const char* Reason;
    };
    const std::vector<TRow> rows = {
        {"unclassified",
         [&]() -> ol::TOlItem& {
             ol::TOlItem& m = driver.Compose().Item();
             m.Subject = "Hello";
             return m;
         },
         "The item is not classified. Select a classification before sending.", "Unclassified"},
        {"lower than the original", [&]() -> ol::TOlItem& { return MarkedMail(R, C); },
         "The classification is lower than the original item. Select an equal or higher "
         "classification.",
         "ClassificationLowerThanOriginal"},
        {"categories dropped",
         [&]() -> ol::TOlItem& { return MarkedMail(R, R"({"class":"R","cat":["X"]})"); },
         "The categories of the original item must be kept. Select them again before sending.",
         "OriginalCategoriesNotKept"},
        {"banner gone",
         [&]() -> ol::TOlItem& {
             ol::TOlItem& m = MarkedMail(R);
             // Replaces the whole body and with it the banner, while the item's properties still
             // say R. That mismatch is what the gate has to notice.
             m.SetBody("The figures.");
             return m;
         },
         bodyChanged.c_str(), "BodyMarkingInvalid"},
        {"banned attachment",
         [&]() -> ol::TOlItem& {
             ol::TOlItem& m = MarkedMail(R);
             // The contents are harmless text; the extension alone makes the file banned.
             const std::string f = kit.ScratchPath("run.bat");
             rtl::WriteFileAtomic(f, "echo", 0600);
             driver.Attach(m, f);
             return m;
         },
         "An disapproved filetype is attached to the email\r(delete the file(s))\r\rrun.bat",
         "AttachmentValidationFailed"},
        {"attachment above the mail",
         [&]() -> ol::TOlItem& {
             ol::TOlItem& m = MarkedMail(U);
             const std::string docx = kit.ScratchPath("plan.docx");
             const std::string plain = kit.ScratchPath("plain.docx");
             testkit::RunProgram({"/usr/bin/python3", "-c",
                                  "import docx,sys; docx.Document().save(sys.argv[1])", plain});
             EXPECT_TRUE(
                 sorvane::WriteClassificationProperty(plain, docx, "SorvaneMarking", R, ""));
             driver.Attach(m, docx);
             return m;
         },
         "An attached file has a higher classification than the email!\r(delete file or increase "
         "email classification)\r\rplan.docx: RESTRICTED\r",
         "AttachmentClassificationNotPermitted"},
        // Without a generic recipient the protection raises, and the raise cancels.
        {"automatic protection without a generic recipient",
         [&]() -> ol::TOlItem& {
             // Switch 4 turns on the automatic protection, which needs a generic recipient that
             // the configuration does not give. The result is an exception and not a box, hence
             // the empty Box.
             sorvane::OutlookSwitches[4] = true;
             ol::TOlItem& m = MarkedMail(R);
             // Built in memory with its bytes and names, without a file on disk. To reach the
             // protection stage, notes.txt has to get through the earlier attachment checks.
             auto att = com::MakeComObject<ol::TOlAttachment>(m);
             att->Bytes = "notes";
             att->FileName = att->DisplayName = "notes.txt";
             m.Attachments().push_back(att);
             return m;
         },
         "", "AttachmentEncryptionFailedOrCancelled"},
        {"no property key",
         [&]() -> ol::TOlItem& {
             sorvane::OutlookSwitches[4] = false;
             // With no name for the marking there is no header to write, so the last stage fails.
             // It shows no box and raises nothing; its trace is the log line checked at the end,
             // with an empty name between the quotes.
             sorvane::MarkingPropertyName.clear();
             return MarkedMail(R);
         },
         "", "ClassificationHeaderWriteFailed"},
    };
    std::size_t seen = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        ol::TOlItem& mail = row.Mail();
        if (*row.Box) ExpectError(row.Box);
        EXPECT_FALSE(driver.Send(mail));
        EXPECT_EQ(host->SendAuditReason(), row.Reason);
        EXPECT_TRUE(app->Sent.empty());
        const std::vector<TEvent> events = Events();
        // Exactly one more event than after the previous row. This is an ASSERT because the checks
        // below take back() to be the event of this send.
        ASSERT_EQ(events.size(), seen + 1);
        EXPECT_EQ(events.back().Id, 1004);
        ASSERT_GE(events.back().Inserts.size(), 3u);
        EXPECT_EQ(events.back().Inserts[1], "Blocked");
        EXPECT_EQ(events.back().Inserts[2], row.Reason);
        seen = events.size();
        // A refused mail keeps its working properties.
        if (row.Reason != std::string("Unclassified")) {
            EXPECT_FALSE(Prop(mail, sorvane::CurrentMarkProperty).empty());
        }
        EXPECT_TRUE(TempLeftovers().empty());
    }
    // Only the protection without generic recipient raised.
    ASSERT_EQ(Errors.size(), 1u);
    // The message has to name the configuration key, so that whoever reads it knows which setting
    // is absent.
    EXPECT_NE(Errors[0].find(sorvane::GenericRecipientKeyValue), std::string::npos) << Errors[0];
    const auto log = LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "ERROR - could not write outgoing header \"\": the header name is empty"),
              log.end());
}

// Switches 0 and 1 allow and warn about a lower classification, yet a mail at R whose original was
// at C gets the same error box under all four settings.
TEST_F(OutlookGate, LowerThanTheOriginalWhateverTheLowerSwitchesSay) {
    for (const bool allow : {false, true})
        for (const bool warn : {false, true}) {
            SCOPED_TRACE(std::to_string(allow) + std::to_string(warn));
            sorvane::OutlookSwitches[0] = allow;
            sorvane::OutlookSwitches[1] = warn;
            ol::TOlItem& mail = MarkedMail(R, C);
            ExpectError(
                "The classification is lower than the original item. Select an equal or higher "
                "classification.");
            EXPECT_FALSE(driver.Send(mail));
            EXPECT_EQ(host->SendAuditReason(), "ClassificationLowerThanOriginal");
        }
}

// Three damaged mails. In the first two the refused send itself repairs the marking, so sending
// the same item again passes without a box. The third has its banner put in during the send and is
// not refused at all.
TEST_F(OutlookGate, RepairedMarkingsPassTheNextSend) {
    // The subject prefix removed: refused once, prefix back.
    ol::TOlItem& subject = MarkedMail(R);
    // Overwrites "[R] Budget", which MarkedMail had left, and so drops the prefix.
    subject.Subject = "Budget";
    ExpectError(
        "The classification of the email subject has been changed.\r(the classification will be "
        "reapplied.)");
    EXPECT_FALSE(driver.Send(subject));
    EXPECT_EQ(subject.Subject, "[R] Budget");
    EXPECT_TRUE(driver.Send(subject));

    // A banner written where the editor has no controls, then edited by the person.
    ol::TOlItem& edited = MarkedMail(R, "", {.PlainText = true});
    // The edit below goes by position, so the banner must really stand at the start of the body.
    ASSERT_TRUE(edited.Body().starts_with("RESTRICTED"));
    om::word::TWordDriver word(app->Word());
    // Selects "RES", and typing over it turns RESTRICTED into UNRTRICTED. Type must succeed, which
    // it can here because the plain-text banner has no control around it to refuse the edit.
    word.Select(edited.Editor(), 0, 3);
    ASSERT_TRUE(word.Type(edited.Editor(), "UNR"));
    ExpectError(
        "The classification of the email body has been changed.\r(the classification will be "
        "reapplied.)");
    EXPECT_FALSE(driver.Send(edited));
    EXPECT_TRUE(edited.Body().starts_with("RESTRICTED")) << edited.Body();
    EXPECT_TRUE(driver.Send(edited));

    // No editor: the banner goes into the plain body and the mail passes.
    ol::TOlInspector& late = driver.Compose(ol::TItemKind::ikMail, {.EditorLate = true});
    // Set up by hand and not through MarkedMail, which would write the banner. Prefix and current
    // marking are already there, so the banner is the one part the send has to add.
    ol::TOlItem& plain = late.Item();
    plain.Subject = "[R] Notes";
    plain.SetBody("Notes.");
    SetPropText(plain, sorvane::CurrentMarkProperty, R);
    Composed(plain);
    EXPECT_TRUE(driver.Send(plain));
    EXPECT_TRUE(plain.Body().starts_with("RESTRICTED \r\n\r\nNotes.")) << plain.Body();

    // One entry for each of the three mails: the two refused attempts left nothing in Sent.
    ASSERT_EQ(app->Sent.size(), 3u);
    EXPECT_TRUE(Errors.empty());
    EXPECT_TRUE(TempLeftovers().empty());
}

// A task carries no marking properties here; the first line of its body decides. "Please." alone
// is refused as unclassified, while "oRIVA//RESTRICTED" gets the item as far as the attachment
// check.
TEST_F(OutlookGate, OtherSendableKindsAreJudgedByTheirBanner) {
    ol::TOlItem& bare = NewItem(ol::TItemKind::ikTask);
    bare.Subject = "Do it";
    bare.SetBody("Please.");
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "The item is not classified. Write its classification as the first line of the body "
        "before sending.\r(for example oRIVA//UNCLASSIFIED)",
        vcl::mrOk);
    EXPECT_FALSE(driver.Send(bare));
    EXPECT_EQ(host->SendAuditReason(), "Unclassified");

    ol::TOlItem& banner = NewItem(ol::TItemKind::ikTask);
    banner.Subject = "Do it";
    banner.SetBody("oRIVA//RESTRICTED\r\nPlease.");
    const std::string bat = kit.ScratchPath("x.bat");
    rtl::WriteFileAtomic(bat, "x", 0600);
    driver.Attach(banner, bat);
    ExpectError("An disapproved filetype is attached to the email\r(delete the file(s))\r\rx.bat");
    EXPECT_FALSE(driver.Send(banner));
    EXPECT_EQ(host->SendAuditReason(), "AttachmentValidationFailed");
    // Removing the attachment is enough for the same item to pass, as its banner was not touched
    // by the refusal.
    banner.Attachments().clear();
    EXPECT_TRUE(driver.Send(banner));
    ASSERT_EQ(app->Sent.size(), 1u);
    // No header and no property steps for a kind that has none.
    EXPECT_EQ(app->Sent[0].File.empty(), false);
    const std::vector<TEvent> events = Events();
    // Two refusals and then the pass, so index 2 is the sent task. Its marking is logged as R
    // although no property was set, so it was derived from the banner line.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].Id, 1003);
    EXPECT_EQ(events[2].Inserts.back(), R);
}

TEST_F(OutlookGate, BannedNamesAreWholeExtensions) {
    // The entries differ on purpose in dot and case, and both forms must match. Trailing dots and
    // spaces in a file name are ignored, so "tool.exe . " is banned. The last extension counts:
    // archive.tar.exe is banned and tool.exe.txt is not, nor is "exe" without a dot.
    sorvane::BannedFileTypes = {".EXE", "COM"};
    const struct {
        const char* Name;
        bool Banned;
    } rows[] = {
        {"tool.exe", true}, {"tool.EXE", true},   {"tool.exe.", true}, {"tool.exe . ", true},
        {"tool.ex", false}, {"tool.exes", false}, {"tool", false},     {"tool.exe.txt", false},
        {"run.com", true},  {"run.COM", true},    {"exe", false},      {"archive.tar.exe", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(sorvane::IsBannedFileName(row.Name), row.Banned) << row.Name;
}

// ---- a passed send ----------------------------------------------------------------------

TEST_F(OutlookGate, APassedSendAsTheRecipientAndTheEventLogSeeIt) {
    // All three are Exchange entries with a directory path as address. Ann's SMTP address can be
    // read directly; for Ben and the Team list that read is blocked, yet the event below must
    // still show their SMTP addresses.
    app->AddressBook = {
        {.Name = "Ann", .Type = "EX", .Address = "/o=Org/cn=ann", .Smtp = "ann@example.org"},
        {.Name = "Ben",
         .Type = "EX",
         .Address = "/o=Org/cn=ben",
         .Smtp = "ben@example.org",
         .SmtpReadable = false},
        {.Name = "Team",
         .Type = "EX",
         .Address = "/o=Org/cn=team",
         .Smtp = "team@example.org",
         .DistributionList = true,
         .SmtpReadable = false},
    };
    ol::TOlItem& mail = MarkedMail(R);
    // The number is Outlook's recipient type: 1 is To, 2 is Cc and 3 is Bcc. Bob, added by
    // MarkedMail without a number, is expected among the To addresses.
    driver.AddRecipient(mail, "Ann", 2).Resolve();
    driver.AddRecipient(mail, "Ben", 3).Resolve();
    driver.AddRecipient(mail, "Team", 1).Resolve();
    ASSERT_TRUE(driver.Send(mail));
    EXPECT_TRUE(Errors.empty());
    ASSERT_EQ(app->Sent.size(), 1u);
    EXPECT_FALSE(app->Sent[0].UseTnef);
    // A passed send strips the working properties from the item, so they do not travel with it. A
    // refused mail keeps them for the next try.
    EXPECT_TRUE(mail.UserProperties().empty());

    // The marking is looked up through the email module, which ignores the case of header names.
    // The version line is searched in the raw bytes, so its exact spelling counts; if it is
    // absent, the [0] raises and the exit code is not 0.
    const char* read = R"(
import email, sys
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw)
print(msg['SorvaneMarking'])
print([l for l in raw.split(b'\r\n') if l.startswith(b'xSorvaneVersion:')][0].decode())
)";
    const testkit::ProgramResult shown =
        testkit::RunProgram({"/usr/bin/python3", "-c", read, app->Sent[0].File});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_EQ(shown.output, std::string(R) + "\nxSorvaneVersion: " + sorvane::VersionTitle + "\n");

    const std::vector<TEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Id, 1003);
    // A reference into events, which therefore has to stay alive and unchanged until the last
    // check.
    const std::vector<std::string>& in = events[0].Inserts;
    ASSERT_EQ(in.size(), 10u);
    EXPECT_EQ(in[1], "Allowed");
    EXPECT_EQ(in[2], "-");
    EXPECT_EQ(in[4], "[R] Budget");
    // Two To recipients are joined with "; " in the order they were added, Bob first and the list
    // after him.
    EXPECT_EQ(in[5], "bob@example.org; team@example.org");
    EXPECT_EQ(in[6], "ann@example.org");
    EXPECT_EQ(in[7], "ben@example.org");
    EXPECT_EQ(in[9], R);

    // Reads the same log through the command-line script, to check that the stored inserts turn
    // into the text an administrator sees.
    const testkit::ProgramResult log =
        testkit::RunProgram({"/usr/bin/python3", SORVANE_SOURCE_DIR "/scripts/eventlog", "--file",
                             FEventLog, "--id", "1003"});
    ASSERT_EQ(log.exitCode, 0) << log.output;
    EXPECT_NE(log.output.find("Sorvane: an email was sent."), std::string::npos) << log.output;
    EXPECT_NE(log.output.find(std::string("oRIVA: ") + R), std::string::npos) << log.output;
}

TEST_F(OutlookGate, ASendArrivingCancelledIsOnlyRecorded) {
    ol::TOlItem& mail = MarkedMail(R);
    // Makes the next send reach the handler with cancel already set, as if another add-in had
    // refused it.
    driver.CancelNextSend();
    EXPECT_FALSE(driver.Send(mail));
    const std::vector<TEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Inserts[2], "AlreadyCancelled");
    // The properties are still there because the gate did not run, so the mail can be sent later
    // with its marking intact.
    EXPECT_FALSE(mail.UserProperties().empty());
}

}  // namespace

namespace {

// While the gate's box is open, the timed work on other mails must hold still. The test moves the
// clock forward inside the box and again after it, and compares the waiting mail both times.
TEST_F(OutlookGate, ComposingWaitsWhileTheGatesBoxIsOpen) {
    host->ConfigLoaded();
    // Another mail waits with its banner pending.
    ol::TOlItem& other = driver.Compose().Item();
    // Prepared and with a next marking, but without HandledProperty or a banner: the state in
    // which the compose scan still has work to do on it.
    SetPropText(other, sorvane::PreparedProperty, "yes");
    SetPropText(other, sorvane::NextMarkProperty, R);
    ol::TOlItem& refused = driver.Compose().Item();
    // Shows that the callback ran. Without it, the check inside the callback could be skipped
    // unnoticed.
    bool shown = false;
    kit.Dialogs().Expect({}, [&](vcl::TDialogUser& u) {
        shown = true;
        // Three seconds pass inside the box, three times what is enough once it is closed, so a
        // marking still empty here means that the scan is waiting and not just slow.
        kit.Advance(3000);
        EXPECT_EQ(Prop(other, sorvane::CurrentMarkProperty), "") << "the compose scan waits";
        u.Click("OK");
    });
    EXPECT_FALSE(driver.Send(refused));
    EXPECT_TRUE(shown);
    EXPECT_EQ(host->SendAuditReason(), "Unclassified");
    // With the box gone, one second is enough for the marking and the banner to appear on the
    // other mail.
    kit.Advance(1000);
    EXPECT_EQ(Prop(other, sorvane::CurrentMarkProperty), R) << "and follows within a second";
    EXPECT_TRUE(other.Body().starts_with("RESTRICTED")) << other.Body();
}

}  // namespace
