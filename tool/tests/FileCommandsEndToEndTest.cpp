// One batch of files written by independent programs (python-docx, openpyxl, a PDF
// rewritten by qpdf with object and cross-reference streams) classified with labels and
// an own identity, read back by independent readers, reported by "assertions", then
// cleared, exported and extracted again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/OoxmlBinding.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/StdCtrls.h"
#include "protection/FingerprintWords.h"
#include "protection/zelCrypt.h"
#include "testkit/ZipBuilder.h"
#include "tool/FileCommands.h"
#include "tool/ShowCommands.h"
#include "tool/tests/ToolWorld.h"

namespace {

using namespace sorvane;

// Takes one batch through its whole life: outside programs make the files, ClassifyFiles marks and
// signs them, outside readers confirm the result, ClearFiles removes the marking, and ExportFiles
// and ExportTdfPayload pack and unpack them. The stages run in one test because each works on the
// files the one before it left. Dialog answers are queued on the world before the command that
// asks for them, so moving a command above its Expect calls breaks the script. Run starts the
// outside programs, and FLastOutput carries their output into the failure messages.
class FileCommandsEndToEnd : public testkit::OracleTest {};

// The answer is queued first and runs inside ShowAssertions, which opens the dialog. The handler
// fills a local variable by reference, so it has to run before this function returns.
std::vector<std::string> AssertionLines(tooltest::TToolWorld& w, const std::string& file) {
    std::vector<std::string> lines;
    w.Kit.Dialogs().Expect("Sorvane - Assertions", [&](vcl::TDialogUser& u) {
        lines = rtl::SplitString(u.Control("Memo").Text(), '\n');
        // The split is at '\n' alone, so a line that ended in "\r\n" still carries its '\r'. Left
        // in place, it would make the whole-line comparisons further down fail.
        for (std::string& l : lines)
            if (!l.empty() && l.back() == '\r') l.pop_back();
        u.Click("Close");
    });
    ShowAssertions({file});
    return lines;
}

TEST_F(FileCommandsEndToEnd, ClassifiedByOneBatchAndReadBackIndependently) {
    tooltest::TToolWorld w;
    // The identity has to exist before the batch is classified, as the packages are expected to
    // come out signed with it. The id is kept to build the expected signer line.
    const std::string id = w.OwnIdentity(true);

    const std::string docx = w.File("report.docx");
    rtl::ForceDirectories(w.File("real"));
    const std::string realXlsx = w.File("real/budget.xlsx");
    // The batch gets this link while the workbook itself lies in another folder. Checks on content
    // therefore use realXlsx, and the check on the link uses this path.
    const std::string linkXlsx = w.File("budget.xlsx");
    const std::string pdf = w.File("scan.pdf");
    // With "-c", Python puts "-c" in sys.argv[0], so docx arrives as argv[1] and realXlsx as
    // argv[2]. An ASSERT is used because no later stage makes sense without these files.
    ASSERT_EQ(Run({"/usr/bin/python3", "-c",
                   "import sys, docx, openpyxl\n"
                   "d = docx.Document(); d.add_paragraph('Quarterly report'); d.save(sys.argv[1])\n"
                   "b = openpyxl.Workbook(); s = b.active; s['A1'] = 'Budget'; s['B2'] = 42\n"
                   "b.save(sys.argv[2])\n",
                   docx, realXlsx}),
              0)
        << FLastOutput;
    ASSERT_EQ(::symlink(realXlsx.c_str(), linkXlsx.c_str()), 0);
    ::chmod(docx.c_str(), 0640);
    // The PDF is first written with a classic cross-reference table, then qpdf packs its objects
    // into streams under the name the batch uses.
    testkit::PdfWriter plain = testkit::PdfMinimal();
    plain.XRefTable({"/Root 1 0 R"});
    plain.SaveTo(Path("plain.pdf"));
    ASSERT_EQ(Run({"/usr/bin/qpdf", "--object-streams=generate", Path("plain.pdf"), pdf}), 0)
        << FLastOutput;
    // Without this check, a qpdf that kept the classic table would let the test pass without
    // touching the harder layout.
    ASSERT_NE(rtl::ReadFileBytes(pdf).find("/Type /XRef"), std::string::npos)
        << "a cross-reference stream";

    w.ExpectClassification();
    ClassifyFiles({docx, linkXlsx, pdf});
    // The marking read from the .docx becomes the expected value for the other two files. It must
    // not be empty, or two unmarked files would compare as equal.
    const std::string marking = FileMarking(docx);
    ASSERT_NE(marking, "");
    using TNote = std::pair<std::string, std::string>;
    // The batch ends in a single notification with the total, not one for each file.
    EXPECT_EQ(w.Notifications(),
              (std::vector<TNote>{{"Classified", "3 file(s): " + MarkingSummary(marking)}}));
    EXPECT_EQ(MarkingSummary(marking), "RESTRICTED, released to GBR");

    // The modes and the link stay; the file behind the link was replaced.
    EXPECT_EQ(tooltest::TToolWorld::ModeOf(docx), 0640u);
    // lstat describes the link itself. stat would follow it to the workbook, and S_ISLNK would
    // then be false even with the link intact.
    struct stat st {};
    ASSERT_EQ(::lstat(linkXlsx.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Had the command replaced the link's target anywhere but in the "real" folder, this path
    // would still hold the unmarked workbook.
    EXPECT_EQ(FileMarking(realXlsx), marking);

    // Python's zipfile and xml.etree find the property and the label part; python-docx
    // and openpyxl still read the text and the cells.
    ASSERT_EQ(
        Run({"/usr/bin/python3", "-c",
             "import sys, zipfile, json, docx, openpyxl\n"
             "import xml.etree.ElementTree as ET\n"
             "for f in sys.argv[1:3]:\n"
             "    z = zipfile.ZipFile(f)\n"
             "    root = ET.fromstring(z.read('docProps/custom.xml'))\n"
             "    vals = [p[0].text for p in root if p.get('name') == 'SorvaneMarking']\n"
             "    assert len(vals) == 1 and json.loads(vals[0]) == json.loads(sys.argv[3]), vals\n"
             "    items = [n for n in z.namelist() if n.startswith('customXml/item')]\n"
             "    labels = [n for n in items if b'stanag4774' in z.read(n)]\n"
             "    assert labels, items\n"
             "    ET.fromstring(z.read(labels[0]))\n"
             "assert docx.Document(sys.argv[1]).paragraphs[0].text == 'Quarterly report'\n"
             "s = openpyxl.load_workbook(sys.argv[2]).active\n"
             "assert (s['A1'].value, s['B2'].value) == ('Budget', 42)\n",
             docx, realXlsx, marking}),
        0)
        << FLastOutput;
    ASSERT_EQ(Run({"/usr/bin/pdfinfo", "-meta", pdf}), 0) << FLastOutput;
    // The marking is searched for as plain text, so it must stand in the PDF metadata character
    // for character. The Python check of the packages is looser: it compares parsed JSON.
    EXPECT_NE(FLastOutput.find("SorvaneMarking=" + marking), std::string::npos) << FLastOutput;
    EXPECT_NE(FLastOutput.find("STANAG4774={"), std::string::npos) << FLastOutput;
    // qpdf gives 0 only when it finds neither errors nor warnings, so a damaged cross-reference
    // that a viewer would silently repair still fails here.
    EXPECT_EQ(Run({"/usr/bin/qpdf", "--check", pdf}), 0) << FLastOutput;

    // Both packages are signed; "assertions" says so, trusted only while the
    // certificate is in the user's folder.
    const TBindingCheck check = VerifyBinding(docx);
    EXPECT_EQ(check.State, TBindingState::bsValid) << check.Detail;
    EXPECT_EQ(VerifyBinding(realXlsx).State, TBindingState::bsValid);
    // This is the part of the signer line that both passes share; the ending about trust is added
    // in the loop.
    const std::string signer = "Signed by Ann Owner (" + FingerprintToWords(id) + ")";
    // The trusted pass has to come first, because the second one deletes the certificate and
    // nothing puts it back. The VALID line is expected both times: trust changes what is said
    // about the signer, not whether the binding holds.
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "not trusted");
        if (!trusted) rtl::DeleteFile(IdentityFolder() + "ann.crt");
        const std::vector<std::string> lines = AssertionLines(w, docx);
        // Whole lines are compared, so a line with the expected text and something added does not
        // count.
        auto has = [&](const std::string& l) {
            return std::find(lines.begin(), lines.end(), l) != lines.end();
        };
        EXPECT_TRUE(has(
            "VALID - the label is bound to the document, which is unchanged since it was signed."));
        EXPECT_TRUE(has(signer + (trusted ? " - in your trusted certificates"
                                          : " - NOT in your trusted certificates")));
    }

    // Clear (Yes): no marking, the cleared marker set.
    w.Kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("Yes"); });
    // The workbook is again given through its link, while the loop below reads the file behind it.
    ClearFiles({docx, linkXlsx, pdf});
    for (const std::string& f : {docx, realXlsx, pdf}) {
        EXPECT_EQ(FileMarking(f), "") << f;
        // An empty marking alone would also fit a file that was never classified; the marker is
        // what shows that it was cleared.
        EXPECT_NE(ReadClassificationProperty(f, std::string(ClassificationClearedProperty)), "")
            << f;
    }
    EXPECT_EQ(Run({"/usr/bin/qpdf", "--check", pdf}), 0) << FLastOutput;
    EXPECT_EQ(Run({"/usr/bin/python3", "-c", "import sys, docx; docx.Document(sys.argv[1])", docx}),
              0)
        << FLastOutput;

    // Export the PDF, classified again, with the cleared .docx (the dialog for it, then a
    // PIN), and extract both containers elsewhere: the PDF comes back byte for byte, the
    // .docx as its copy with the chosen marking; export changed neither file.
    w.InstallGenericRecipient();
    // Only the PDF is classified again, so the export batch mixes a marked file with a cleared one
    // and has to ask about the second.
    w.ExpectClassification();
    ClassifyFiles({pdf});
    // Both files are read after the last change to them and before the export. An earlier copy of
    // the PDF would lack the new marking and could not match.
    const std::string pdfBytes = rtl::ReadFileBytes(pdf);
    const std::string docxBytes = rtl::ReadFileBytes(docx);
    const char* const pin = "export pin 1";
    // One handler serves the export and both extractions, so all of them type the same PIN.
    const auto typePin = [pin](vcl::TDialogUser& u) {
        u.Type("Secret", pin);
        u.Click("OK");
    };
    // The answers follow the order in which the export is expected to ask: its own window, the
    // classification for the .docx, the kind of protection, then the PIN.
    w.Kit.Dialogs().Expect("Sorvane - Export to TDF",
                           [](vcl::TDialogUser& u) { u.Click("Export"); });
    w.ExpectClassification();
    w.Kit.Dialogs().Expect("Sorvane - Export", [](vcl::TDialogUser& u) {
        u.Select("Modes", "Anyone with the PIN");
        u.Click("OK");
    });
    w.Kit.Dialogs().Expect("Sorvane - PIN", typePin);
    w.ExpectBox(vcl::mtInformation, "2 of 2 files exported as SV-TDF.");
    ExportFiles({pdf, docx});
    EXPECT_EQ(rtl::ReadFileBytes(pdf), pdfBytes);
    EXPECT_EQ(rtl::ReadFileBytes(docx), docxBytes);

    rtl::ForceDirectories(w.File("elsewhere"));
    for (const std::string name : {"scan.pdf", "report.docx"}) {
        const std::string box = w.File("elsewhere/" + name + ".tdf");
        // Moving the container away from the source means the extracted file cannot be mistaken
        // for the original, which still lies in the first folder.
        ASSERT_EQ(std::rename(w.File(name + ".tdf").c_str(), box.c_str()), 0) << name;
        // The PIN typed a moment ago must not be reused, since the answer queued next expects the
        // PIN dialog for this container too.
        ForgetCachedPin();
        w.Kit.Dialogs().Expect("Sorvane - PIN", typePin);
        ASSERT_TRUE(RequireAgentModule().ExportTdfPayload(box)) << name;
    }
    EXPECT_EQ(rtl::ReadFileBytes(w.File("elsewhere/scan.pdf")), pdfBytes);
    const std::string copy = w.File("elsewhere/report.docx");
    // The extracted .docx cannot be compared with docxBytes: the source is still cleared, while
    // the copy carries the marking chosen during export.
    EXPECT_EQ(MarkingSummary(FileMarking(copy)), "RESTRICTED, released to GBR");
    EXPECT_EQ(Run({"/usr/bin/python3", "-c",
                   "import sys, docx\n"
                   "assert docx.Document(sys.argv[1]).paragraphs[0].text == 'Quarterly report'\n",
                   copy}),
              0)
        << FLastOutput;
}

}  // namespace
