// The send gate's attachment check: the allow and warn switches over attachments that
// are higher, unclassified, of a foreign class, old PowerPoint, archives, PIN
// containers, encrypted Word files and a cancelled scan; and real files read at their
// levels (python-docx, openpyxl, qpdf, a signed container, a binary Word document, a
// binary workbook converted by LibreOffice).

#include <dirent.h>

#include "dialogs/ProgressBar.h"
#include "labels/LabelWriter.h"
#include "outlook/OutlookHost.h"
#include "outlook/tests/OutlookTestKit.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/TempFiles.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ModalDriver.h"
#include "testkit/ChildProcess.h"
#include "testkit/LegacyOffice.h"
#include "testkit/TdfTamper.h"

namespace {

using namespace outlooktest;

constexpr const char* U = R"({"class":"U"})";
constexpr const char* R = R"({"class":"R"})";
constexpr const char* C = R"({"class":"C"})";
// The form used inside the two containers. It carries an org beside the class, while the other
// files and the mails use the bare class.
constexpr const char* OrgR = R"({"org":"ACME","class":"R"})";

// Adds a level above RESTRICTED to the sample configuration, so a mail can be marked high enough
// for R attachments to pass: C is given level 4, and the container marked R reads as level 3.
std::string Configuration() {
    std::string json = testkit::SampleConfiguration();
    const std::string restricted = R"({ "real": "RESTRICTED")";
    // A replaced length of 0 makes this an insertion in front of the RESTRICTED entry. The
    // searched text must occur in the sample, because replace throws std::out_of_range when find
    // returns npos.
    json.replace(
        json.find(restricted), 0,
        R"({ "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "class-level": 4, "enabled": true },
    )");
    return json;
}

// Wires the host's ItemSend straight to the application's send event, with no audit and no catch
// around it. The tests therefore judge a send by what driver.Send returns and by the host's
// SendAuditReason.
class OutlookGateAttachments : public OutlookWorld {
  protected:
    void SetUp() override {
        rtl::ForceDirectories(kit.ScratchPath("run"), true);
        ::setenv("XDG_RUNTIME_DIR", kit.ScratchPath("run").c_str(), 1);
        rtl::ForceDirectories(kit.ScratchPath("files"), true);
        kit.InstallConfiguration(Configuration());
        OutlookWorld::SetUp();
        om::word::RegisterWordAutomation();
        om::excel::RegisterExcelAutomation();
        olApp.ConnectTo(app.get());
        host = std::make_unique<sorvane::TOutlookHost>(&kit.Module(), &olApp);
        // The handler looks host up at the time of the send, so host must be set before the first
        // one. The verdict travels back through cancel, which is passed by reference.
        olApp.OnItemSend = [this](ol::TOutlookApplication&, com::IDispatch* item,
                                  com::VARIANT_BOOL& cancel) { host->ItemSend(item, cancel); };
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    std::string File(const std::string& name) const { return kit.ScratchPath("files/" + name); }
    // A failed ASSERT_EQ leaves Run and not its caller. The test is marked as failed but carries
    // on, so later errors may just follow from the file that was not made.
    void Run(std::vector<std::string> args) {
        const testkit::ProgramResult r = testkit::RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // A python-docx document, marked by the label writer unless marking is empty.
    std::string Docx(const std::string& name, const std::string& marking) {
        // The unmarked file keeps its own prefixed name, and that is the name a report shows:
        // Docx("bare.docx", "") is reported as plain-bare.docx.
        const std::string plain = File("plain-" + name);
        if (!rtl::FileExists(plain))
            Run({"/usr/bin/python3", "-c", "import docx,sys; docx.Document().save(sys.argv[1])",
                 plain});
        if (marking.empty()) return plain;
        const std::string marked = File(name);
        // An existing file is returned without comparing its marking, so within one test a name
        // must go with one marking. plan.docx is asked for twice in the table below, both times at
        // R.
        if (rtl::FileExists(marked)) return marked;
        EXPECT_TRUE(
            sorvane::WriteClassificationProperty(plain, marked, "SorvaneMarking", marking, ""));
        return marked;
    }
    std::string Bytes(const std::string& name, const std::string& bytes) {
        rtl::WriteFileAtomic(File(name), bytes, 0600);
        return File(name);
    }
    // The body is set before the banner is written, since a later SetBody would replace the banner
    // too. WriteBodyMarking is handed just the item, so the marking has to be on it as
    // NextMarkProperty by then.
    ol::TOlItem& Mail(const std::string& marking, const std::vector<std::string>& files) {
        ol::TOlItem& mail = driver.Compose().Item();
        mail.Subject = "Files";
        mail.SetBody("See attached.");
        sorvane::SetItemProperty(mail.Dispatch(), sorvane::NextMarkProperty, marking);
        host->WriteBodyMarking(mail.Dispatch());
        // As composing leaves a prepared, marked mail.
        sorvane::SetItemProperty(mail.Dispatch(), sorvane::PreparedProperty, "yes");
        sorvane::SetItemProperty(mail.Dispatch(), sorvane::HandledProperty, "yes");
        for (const std::string& f : files) driver.Attach(mail, f);
        return mail;
    }
    // A folder that cannot be opened counts as empty. Sub-folders are not entered but count as
    // entries, so even an empty one left behind makes this false.
    bool TempEmpty() const {
        DIR* d = ::opendir(rtl::PrivateTempFolder().c_str());
        if (!d) return true;
        int n = 0;
        while (const dirent* e = ::readdir(d))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") ++n;
        ::closedir(d);
        return n == 0;
    }

    // Members are destroyed in reverse order, so host goes before olApp, whose address it was
    // given.
    ol::TOutlookApplication olApp;
    std::unique_ptr<sorvane::TOutlookHost> host;
};

// Runs nine kinds of file under four switch settings, 36 sends of a mail marked U. Allow without
// warn passes everything with no box; allow with warn shows a warning that OK overrides; without
// allow the send is refused, whatever warn says.
TEST_F(OutlookGateAttachments, AllowAndWarnOverEachKindOfAttachment) {
    // Starts with a colon because the file's name is put in front of it. The cancelled text below
    // stands alone, as it concerns the whole scan.
    const std::string none = ": WARNING: FILE HAS NO CLASSIFICATION (open and classify it)\r";
    const std::string cancelled =
        "Classification check was cancelled before all attachments were scanned.\r";
    // The container does carry a marking, but it is locked with a PIN, and the expected report is
    // the one for a file without classification.
    const std::string pin = File("pin.docx.tdf");
    testkit::WriteContainer(pin, {.Password = "1234", .Marking = OrgR});
    struct TKind {
        const char* Name;
        std::string File;
        std::string Report;  // '' when never reported
        bool Higher;         // above the mail rather than unclassified
        bool Cancel = false;
    };
    // The files are built once and shared by all four settings. The .ppt is reported although its
    // bytes are no presentation, and the .zip has an empty report, so it passes under every
    // setting.
    const std::vector<TKind> kinds = {
        {"higher", Docx("plan.docx", R), "plan.docx: RESTRICTED\r", true},
        {"unclassified", Docx("bare.docx", ""), "plain-bare.docx" + none, false},
        {"foreign class", Docx("odd.docx", R"({"class":"S"})"),
         "odd.docx: WARNING: FILE HAS NO PROPER CLASSIFICATION (open and classify it)\r", false},
        {"old PowerPoint", Bytes("deck.ppt", "not read"), "deck.ppt" + none, false},
        {"archive", Bytes("all.zip", "PK"), "", false},
        {"PIN container", pin, "pin.docx.tdf" + none, false},
        {"encrypted Word file",
         Bytes("locked.doc", testkit::WordBinaryDocument({{"SorvaneMarking", R}}, true)),
         "locked.doc" + none, false},
        {"encrypted Excel file", Bytes("locked.xls", testkit::ExcelBinaryWorkbook(true)),
         "locked.xls" + none, false},
        {"cancelled scan", Docx("plan.docx", R), cancelled, false, true},
    };
    for (const bool allow : {false, true})
        for (const bool warn : {false, true})
            for (const TKind& kind : kinds) {
                SCOPED_TRACE(std::string(kind.Name) + (allow ? " allow" : "") +
                             (warn ? " warn" : ""));
                // The switches live outside the fixture, so both are set on every pass rather than
                // relying on what the previous one left.
                sorvane::OutlookSwitches[2] = allow;
                sorvane::OutlookSwitches[3] = warn;
                ol::TOlItem& mail = Mail(U, {kind.File});
                // False just for allow without warn. No box is expected then, and no click on
                // Cancel is posted, because there is no scan for it to interrupt.
                const bool read = !(allow && !warn);
                if (kind.Cancel && read)
                    kit.Loop().Post(
                        [] { vcl::TDialogUser(*sorvane::ProgressForm).Click("Cancel"); });
                bool sent = true;
                // The lead depends on the switch and on Higher. The cancelled scan has Higher
                // false, so its text follows the lead for unclassified files even though plan.docx
                // is at R.
                if (read && !kind.Report.empty()) {
                    const std::string lead =
                        allow ? (kind.Higher ? "An attached file has a higher classification than "
                                               "the email.\r(press OK to send anyway)\r\r"
                                             : "An attachment is not classified.\r(press OK to "
                                               "send anyway)\r\r")
                              : (kind.Higher ? "An attached file has a higher classification than "
                                               "the email!\r(delete file or increase email "
                                               "classification)\r\r"
                                             : "An attached file does not have a classification "
                                               "marking\r(delete the file or open it and mark "
                                               "it)\r\r");
                    kit.Dialogs().ExpectMessage(allow ? vcl::mtWarning : vcl::mtError,
                                                lead + kind.Report, allow ? vcl::mrOk : vcl::mrOk);
                    // OK on the warning sends the mail, whereas OK on the error merely closes the
                    // box.
                    sent = allow;
                }
                EXPECT_EQ(driver.Send(mail), sent);
                // The reason names a stage, not a verdict: after a passed send it still reads
                // ClassificationHeaderWriteFailed. Whether the mail went out must be taken from
                // the result of Send.
                EXPECT_EQ(host->SendAuditReason(), sent ? "ClassificationHeaderWriteFailed"
                                                        : "AttachmentClassificationNotPermitted");
                EXPECT_FALSE(sorvane::ProgressForm->Visible());
                EXPECT_TRUE(TempEmpty());
            }
}

// Cancel on the warning has the same outcome as a refusal without the allow switch, down to the
// recorded reason.
TEST_F(OutlookGateAttachments, AWarnedPersonMayStillCancel) {
    sorvane::OutlookSwitches[2] = sorvane::OutlookSwitches[3] = true;
    ol::TOlItem& mail = Mail(U, {Docx("plan.docx", R)});
    kit.Dialogs().ExpectMessage(vcl::mtWarning,
                                "An attached file has a higher classification than the email.\r"
                                "(press OK to send anyway)\r\rplan.docx: RESTRICTED\r",
                                vcl::mrCancel);
    EXPECT_FALSE(driver.Send(mail));
    EXPECT_EQ(host->SendAuditReason(), "AttachmentClassificationNotPermitted");
}

TEST_F(OutlookGateAttachments, RealFilesAreReadAtTheirLevels) {
    const std::string docx = Docx("report.docx", R);
    const std::string plainXlsx = File("plain.xlsx");
    Run({"/usr/bin/python3", "-c",
         "import openpyxl,sys; wb=openpyxl.Workbook(); wb.active['A1']='x'; wb.save(sys.argv[1])",
         plainXlsx});
    const std::string xlsx = File("sheet.xlsx");
    ASSERT_TRUE(sorvane::WriteClassificationProperty(plainXlsx, xlsx, "SorvaneMarking", R, ""));
    const std::string plainPdf = File("plain.pdf");
    // Produces a valid PDF without pages, so the marking is the one thing in it to be read.
    Run({"/usr/bin/qpdf", "--empty", plainPdf});
    const std::string pdf = File("scan.pdf");
    ASSERT_TRUE(sorvane::WriteClassificationProperty(plainPdf, pdf, "SorvaneMarking", R, ""));
    const auto sender = testkit::MakeParty("EC:P-256", kit.ScratchPath("sender.pem"));
    const std::string tdf = File("box.docx.tdf");
    // Signed but not encrypted, so unlike the PIN container above its marking can be read without
    // a password.
    testkit::WriteContainer(tdf, {.Sender = sender.get(), .Encrypted = false, .Marking = OrgR});
    // Another property comes first, so a reader that took the first entry instead of looking for
    // the name would return "x".
    const std::string doc =
        Bytes("old.doc", testkit::WordBinaryDocument({{"Other", "x"}, {"SorvaneMarking", R}}));
    const testkit::ProgramResult ole =
        testkit::RunProgram({"/usr/bin/python3", "-c",
                             "import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                             "print(sorted('/'.join(e) for e in o.listdir()))",
                             doc});
    // An independent OLE reader confirms that the generated document is a well-formed compound
    // file with exactly two streams. The properties are therefore not in a stream of their own.
    ASSERT_EQ(ole.exitCode, 0) << ole.output;
    EXPECT_EQ(ole.output, "['1Table', 'WordDocument']\n");
    // LibreOffice keeps the custom property when it writes the old format.
    const testkit::ProgramResult converted = testkit::RunProgram(
        {"/usr/bin/soffice", "-env:UserInstallation=file://" + kit.ScratchPath("lo"), "--headless",
         "--convert-to", "xls", "--outdir", File("xls"), xlsx});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    // soffice names its output after the input, so sheet.xlsx becomes xls/sheet.xls. The file is
    // checked as well, since the exit code alone does not show that it was written.
    const std::string xls = File("xls/sheet.xls");
    ASSERT_TRUE(rtl::FileExists(xls)) << converted.output;

    for (const std::string& f : {docx, xlsx, pdf, doc, xls})
        EXPECT_EQ(host->ReadFileClassification(rtl::ExtractFileName(f), f), R) << f;
    // Compared by level, because this marking also holds an org and so would not equal R as text.
    EXPECT_EQ(kit.Module().getClassLevel(host->ReadFileClassification("box.docx.tdf", tdf)), 3);

    // At C they all pass; at U every one is reported at its level.
    EXPECT_TRUE(driver.Send(Mail(C, {docx, xlsx, pdf, tdf, doc, xls})));
    // The same six files on a lower mail. The single box lists them in the order they were
    // attached.
    ol::TOlItem& low = Mail(U, {docx, xlsx, pdf, tdf, doc, xls});
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "An attached file has a higher classification than the email!\r(delete file or "
        "increase email classification)\r\rreport.docx: RESTRICTED\rsheet.xlsx: "
        "RESTRICTED\rscan.pdf: RESTRICTED\rbox.docx.tdf: RESTRICTED\rold.doc: "
        "RESTRICTED\rsheet.xls: RESTRICTED\r",
        vcl::mrOk);
    EXPECT_FALSE(driver.Send(low));
    EXPECT_TRUE(TempEmpty());
}

}  // namespace
