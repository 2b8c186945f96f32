// The show and assertions reports: what each window says about documents, PDF files and
// containers, and the result window itself (caption, size, font, wrapping, its own
// taskbar button and no owner).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Secret.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/Resources.h"
#include "protection/FingerprintWords.h"
#include "protection/TDF.Orchestrator.h"
#include "testkit/ZipBuilder.h"
#include "tool/FileCommands.h"
#include "tool/ShowCommands.h"
#include "tool/ToolWindow.h"
#include "tool/tests/ToolWorld.h"

namespace {

using namespace sorvane;
using tooltest::TToolWorld;

// What a result window showed, read as the person sees it.
struct TShown {
    // The memo's text split at line feeds, with the carriage return taken off each line, so
    // comparisons see the bare words.
    std::vector<std::string> Lines;
    int Width = 0, Height = 0;
    vcl::TSizeConstraints Constraints;
    std::string FontName;
    int FontSize = 0;
    bool WordWrap = false;
    vcl::TScrollStyle ScrollBars = vcl::ssNone;
    bool ReadOnly = false;
    std::uint32_t ExStyle = 0;
    // Starts at a non-zero value, so a test that expects no owner fails if the window's details
    // were never read.
    vcl::HWND Owner = 1;
    bool OnTop = false;
    vcl::TPosition Position = vcl::poDesigned;
    std::string Focused;
    vcl::TRect CloseBounds;
    int PanelHeight = 0;
    std::uintptr_t Icon = 0;
};

// Scripts the answer to a window with this caption and must be called before the code that shows
// it. The record comes back empty and is filled while the window is open. The handler and the
// caller share its ownership, so it stays valid for the checks after the window has gone.
std::shared_ptr<TShown> ExpectWindow(TToolWorld& w, const std::string& caption) {
    auto shown = std::make_shared<TShown>();
    w.Kit.Dialogs().Expect(caption, [shown](vcl::TDialogUser& u) {
        vcl::TForm& f = u.Form();
        const auto& memo = dynamic_cast<const vcl::TMemo&>(u.Control("Memo"));
        shown->Lines = rtl::SplitString(memo.Text(), '\n');
        for (std::string& line : shown->Lines)
            if (!line.empty() && line.back() == '\r') line.pop_back();
        shown->Width = f.Width();
        shown->Height = f.Height();
        shown->Constraints = f.Constraints();
        shown->FontName = memo.Font().Name;
        shown->FontSize = memo.Font().Size();
        shown->WordWrap = memo.WordWrap();
        shown->ScrollBars = memo.ScrollBars();
        shown->ReadOnly = memo.ReadOnly();
        // A non-fatal check is needed here: a fatal one would return from the handler before the
        // click on Close and leave the window open. The fields inside the branch then keep their
        // starting values.
        const vcl::TWindowInfo* info = vcl::Windows().Info(f.Handle());
        EXPECT_NE(info, nullptr);
        if (info) {
            shown->ExStyle = info->ExStyle;
            shown->Owner = info->Owner;
            shown->Icon = info->BigIcon;
        }
        shown->OnTop = f.FormStyle() == vcl::fsStayOnTop;
        shown->Position = f.Position();
        shown->Focused = f.ActiveControl() ? f.ActiveControl()->Name() : "";
        shown->CloseBounds = u.Control("Close").BoundsRect();
        shown->PanelHeight = u.Control("ButtonPanel").Height();
        // The click comes last, because everything above reads live controls of the open form.
        u.Click("Close");
    });
    return shown;
}

// Encrypts a short text from memory into a container that carries the given marking and returns
// its path. The reports show its classification and assertions without a PIN prompt, so the tests
// script none.
std::string Container(TToolWorld& w, const std::string& name, const std::string& marking) {
    rtl::TMemoryStream input(testkit::ToBytes("payload text"));
    const std::string box = w.File(name);
    TTDFManager::EncryptFile(input, "payload.txt", box, {}, nullptr, 1048576, marking, true,
                             rtl::SecretString("pass 1234"), "text/plain", "", "", "");
    return box;
}

// Fills each field that the full report prints. Dates are stored year first. The category "pers"
// has a display name and "XYZ" has none, so the second is shown as stored, and "only" adds the
// closing ONLY to that line.
const char* const FullMarking =
    R"({"org":"Example Agency","class":"C","rel":["GBR","USA"],"cat":["pers","XYZ"],"only":true,)"
    R"("rev":"2030-01-31","suc":{"dat":"2029-06-01","class":"R","rel":["GBR"]},"dat":"2025-06-01"})";

// Four paths go into one call and must come out as blocks in the same order, each closed by an
// empty line.
TEST(ShowFiles, DescribesDocumentsAndContainersInOneWindow) {
    // The configured date format differs from the stored form, so 2030-01-31 has to appear as
    // 31.01.2030.
    TToolWorld w({tooltest::Section("review_control", R"({ "dateFormat": "dd.mm.yyyy" })")});
    const std::string doc = w.Word("doc.docx", FullMarking);
    const std::string box = Container(w, "c.tdf", R"({"org":"ACME","class":"R","rel":["GBR"]})");
    // Content that cannot be read as a container. The report is expected to call it not classified
    // and to carry on with the window, not to fail.
    rtl::WriteFileAtomic(w.File("bad.tdf"), "no zip");
    const auto shown = ExpectWindow(w, "Sorvane - Classification");
    ShowFiles({doc, box, w.Plain("plain.txt", "x"), w.File("bad.tdf")});

    const std::vector<std::string> docLines = {
        "doc.docx",
        "  Classification: CONFIDENTIAL (C)",
        "  Originator: Example Agency",
        "  Release: GBR, USA",
        "  Categories: Personnel, XYZ ONLY",
        "  Review on: 31.01.2030",
        "  Downgrade on 01.06.2029 to RESTRICTED (R), release GBR",
        "  Classified on: 01.06.2025",
        ""};
    // Fatal, because the next check copies nine lines by iterator and would run past the end of a
    // shorter result.
    ASSERT_GT(shown->Lines.size(), docLines.size() + 2);
    // Nine lines are the eight of the document and the empty one that closes its block, which is
    // why the container's name is expected at index 9.
    EXPECT_EQ(std::vector<std::string>(shown->Lines.begin(), shown->Lines.begin() + 9), docLines);
    EXPECT_EQ(shown->Lines[9], "c.tdf");
    EXPECT_EQ(shown->Lines[10], "  Classification: RESTRICTED (R)");
    EXPECT_EQ(shown->Lines[11], "  Originator: ACME");
    EXPECT_EQ(shown->Lines[12], "  Release: GBR");
    // Compared from the end, so the test does not fix how many lines the container's block has
    // after its release line.
    const std::vector<std::string> tail = {
        "plain.txt",
        "  not classified",
        "",
        "bad.tdf",
        "  not classified",
        "",
        "(a container's classification is verified when it is opened)"};
    EXPECT_EQ(std::vector<std::string>(shown->Lines.end() - 7, shown->Lines.end()), tail);
    // Two of the four paths end in .tdf, yet the closing note may appear just once for the whole
    // window.
    EXPECT_EQ(std::count(shown->Lines.begin(), shown->Lines.end(), tail.back()), 1);

    // A proportional window that wraps, 560 x 360 at 96 DPI.
    EXPECT_EQ(shown->Width, 560);
    EXPECT_EQ(shown->Height, 360);
    EXPECT_EQ(shown->FontName, "Segoe UI");
    EXPECT_EQ(shown->FontSize, 10);
    EXPECT_TRUE(shown->WordWrap);
    EXPECT_EQ(shown->ScrollBars, vcl::ssVertical);
    EXPECT_TRUE(shown->ReadOnly);
}

TEST(ShowFiles, DateTextEdgeCases) {
    TToolWorld w;  // no date format: the user's short date format
    // Slashes make the converted date differ from the stored one: 2030-02-03 must become
    // 2030/02/03, while a text that is no date keeps its hyphens.
    rtl::FormatSettings().ShortDateFormat = "yyyy/mm/dd";
    // Lines are joined by a bare carriage return with none at the end. A class is looked up
    // without regard to case but printed in brackets as stored, so "u" gives UNCLASSIFIED (u). The
    // unknown class "T" stands alone without brackets. Empty release lists and a false "only" add
    // nothing, and text that is not JSON comes back unchanged.
    const struct {
        const char* marking;
        std::string text;
    } cases[] = {
        {R"({"class":"R","rev":"2030-02-30"})",
         "  Classification: RESTRICTED (R)\r  Review on: 2030-02-30"},  // no date: as stored
        {R"({"class":"u","rev":"2030-02-03","cat":["MED"],"only":false})",
         "  Classification: UNCLASSIFIED (u)\r  Categories: Medical\r  Review on: 2030/02/03"},
        {R"({"class":"T","rel":[],"suc":{"dat":"x","class":"U","rel":[]}})",
         "  Classification: T\r  Downgrade on x to UNCLASSIFIED (U)"},
        {"not json", "not json"},
    };
    for (const auto& c : cases) EXPECT_EQ(DateText(c.marking), c.text) << c.marking;
}

// Seven files, each with a different outcome, go through one report. A file that cannot be read
// must leave its reason in its own part and not stop the files after it.
TEST(ShowAssertions, EachFileItsStoredAssertionsOrItsReason) {
    TToolWorld w;
    const std::string id = w.OwnIdentity(true);
    const std::string marking = R"({"class":"R","rel":["GBR"]})";
    // The label is derived from the marking, and both are written into the PDF and the document
    // below. An empty label would leave the later STANAG lines with nothing to show.
    const std::string label = Lbl(marking);
    ASSERT_NE(label, "");

    const std::string pdf = w.File("l.pdf");
    ASSERT_TRUE(
        WriteClassificationProperty(w.Pdf("p.pdf"), pdf, MarkingPropertyName, marking, label));
    // A package signed by a certificate that is then no longer in the folder.
    const std::string doc = w.File("s.docx");
    ASSERT_TRUE(
        WriteClassificationProperty(w.Word("u.docx"), doc, MarkingPropertyName, marking, label));
    // Signing has to come after the marking and label are written, since the report states that
    // the document is unchanged since it was signed.
    SignFiles({doc});
    // Deleted after signing, so the signature itself still verifies and only the trust in its
    // signer is gone. The report must keep these two results apart.
    ASSERT_TRUE(rtl::TryDeleteFile(IdentityFolder() + "ann.crt"));

    // An assertions object that is present but empty, which is reported as having none and not as
    // an error.
    testkit::ZipBuilder empty;
    empty.Add("0.manifest.json", R"({"assertions":{}})");
    empty.WriteFile(w.File("empty.tdf"));
    testkit::ZipBuilder many;
    for (int i = 0; i < 17; ++i) many.Add("e" + std::to_string(i), "x");
    many.WriteFile(w.File("many.tdf"));
    // Valid JSON of the wrong shape: an array where the manifest must be an object.
    testkit::ZipBuilder array;
    array.Add("0.manifest.json", "[1]");
    array.WriteFile(w.File("array.tdf"));
    const std::string box = Container(w, "c.tdf", R"({"org":"ACME","class":"R","rel":["GBR"]})");

    const auto shown = ExpectWindow(w, "Sorvane - Assertions");
    ShowAssertions({pdf, doc, w.File("empty.tdf"), w.File("many.tdf"), w.File("array.tdf"),
                    w.Plain("n.txt", "t"), box});
    const std::vector<std::string>& lines = shown->Lines;
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Counts the lines that begin with the prefix. Searching backwards from position 0 can match
    // only at the start of a line.
    auto startsWith = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    // Each file's part starts with its full path after the separator.
    EXPECT_EQ(lines[0], pdf);
    // The line of dashes stands between files, so seven files give six.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(72, '-')), 6);
    // The PDF: both assertions, and no binding section (only packages have one).
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "oRIVA (classification assertion)"), 2);
    // Two again, for the PDF and the signed document. The whole line must match, so the
    // container's differently laid out assertions do not add to the count.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "STANAG 4774 (confidentiality label)"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "STANAG 4778 (binding)"), 1);
    EXPECT_TRUE(has("  \"class\": \"R\",")) << "pretty-printed with two blanks";
    // The package: valid, by a signer that is no longer trusted.
    EXPECT_TRUE(
        has("VALID - the label is bound to the document, which is unchanged since it was "
            "signed."));
    EXPECT_TRUE(has("Signed by Ann Owner (" + FingerprintToWords(id) +
                    ") - NOT in your trusted certificates"));
    // The signing time changes from run to run, so just the start of the year is fixed.
    EXPECT_EQ(startsWith("Signed on 20"), 1);
    EXPECT_TRUE(has("No assertions are stored in this container."));
    // The container limits refuse 17 entries.
    const auto manyAt = std::find(lines.begin(), lines.end(), w.File("many.tdf"));
    // The reason is expected two lines below the path. The bound is checked first because the next
    // line reads that position.
    ASSERT_LT(manyAt + 2, lines.end());
    EXPECT_EQ((manyAt + 2)->rfind("Could not read assertions: ", 0), 0u) << *(manyAt + 2);
    EXPECT_TRUE(has("Could not read assertions: The container manifest is not a JSON object."));
    EXPECT_TRUE(has("No classification assertion is stored in this file."));
    EXPECT_TRUE(has("Stored assertions (verification occurs when the container is opened):"));
    EXPECT_TRUE(has("    \"class\": \"R\","))
        << "the container's oRIVA assertion, one level deeper";

    // A monospace window without wrapping, 900 x 650, with its own taskbar button.
    EXPECT_EQ(shown->Width, 900);
    EXPECT_EQ(shown->Height, 650);
    EXPECT_EQ(shown->FontName, "Consolas");
    EXPECT_EQ(shown->FontSize, 10);
    EXPECT_FALSE(shown->WordWrap);
    EXPECT_EQ(shown->ScrollBars, vcl::ssBoth);
    EXPECT_NE(shown->ExStyle & vcl::WS_EX_APPWINDOW, 0u);
    EXPECT_EQ(shown->Owner, 0u);
}

TEST(ShowTextWindow, LaidOutIn96DpiUnitsScaledToTheScreen) {
    TToolWorld w;
    // 144 DPI is one and a half times 96, so each expected size below is the design size times
    // 1.5. It must be set before the window is built.
    vcl::Screen().SetPixelsPerInch(144);
    const auto shown = ExpectWindow(w, "Caption");
    ShowTextWindow("Caption", {"one", "two"}, 300, 100, false);
    EXPECT_EQ(shown->Lines, (std::vector<std::string>{"one", "two"}));
    // Below the minimum of 400 x 220, scaled.
    EXPECT_EQ(shown->Constraints.MinWidth, 600);
    // 220 x 1.5 = 330, as 400 x 1.5 = 600 for the width. The requested 300 x 100 is smaller than
    // the minimum, so the window takes the minimum itself.
    EXPECT_EQ(shown->Constraints.MinHeight, 330);
    EXPECT_EQ(shown->Width, 600);
    EXPECT_EQ(shown->Height, 330);
    // A panel 48 high at 96 DPI.
    EXPECT_EQ(shown->PanelHeight, 72);
    // Left, top, width and height of 12, 10, 90 and 28 at 96 DPI, each scaled by 1.5.
    EXPECT_EQ(shown->CloseBounds, vcl::Bounds(18, 15, 135, 42));
    EXPECT_EQ(shown->Focused, "Close");
    EXPECT_TRUE(shown->OnTop);
    EXPECT_EQ(shown->Position, vcl::poScreenCenter);
    EXPECT_NE(shown->ExStyle & vcl::WS_EX_APPWINDOW, 0u);
    EXPECT_EQ(shown->Owner, 0u);
    // Without the launcher's icon, the library's own.
    vcl::TIcon own;
    own.LoadFromResourceName(win::GetMainModule(), "Sorvane");
    EXPECT_NE(shown->Icon, 0u);
}

}  // namespace
