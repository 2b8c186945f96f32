// The marking written into the object models' ranges: Word ranges of header controls,
// marking controls and the body, with their failures, and PowerPoint text ranges;
// the saved files read back by Python as independent readers.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/com/LateBound.h"
#include "platform/om/ppt/PptDriver.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/om/tests/OmTestSupport.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Strings.h"
#include "testkit/ModuleKit.h"

namespace {

using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;
using sorvane::ClassificationFormat;
using sorvane::TRelForm;

// R is red and named, C carries a character outside the BMP, T has no name.
const char* const RangesConfiguration = R"json({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME" },
  "classifications": [
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true },
    { "real": "CONFIDENTIAL 𝔸", "class": "C", "color": "clMaroon", "enabled": true },
    { "real": "", "display": "NAMELESS", "class": "T", "color": "clNavy", "enabled": true }
  ],
  "classification_formatting": {
    "beforeClassification": "", "beforeClassificationWord": "W: ",
    "beforeClassificationPPT": "P: ",
    "beforeReleaseStrings": "<br>REL TO ", "betweenReleaseStrings": "/",
    "afterCompletedClass": " END",
    "formatBeforeClassification": { "font": "Arial", "fontSize": 9, "fontColor": "clGray",
                                    "paragraphAlignment": "left" },
    "formatClassification": { "font": "Verdana", "fontSize": 14, "fontStyle": ["bold", "strikeout"],
                              "paragraphAlignment": "center" },
    "formatReleaseMarking": { "font": "Courier New", "fontSize": 10, "fontColor": "#102030",
                              "fontStyle": ["italic", "underline"], "paragraphAlignment": "right" }
  },
  "quickSelect": [],
  "release_markings": [
    { "real": "ALPHA", "rel": "A", "trans": "AL" },
    { "real": "BRAVO", "rel": "B", "trans": "BR" }
  ],
  "release_groups": [],
  "categories": [],
  "review_control": {},
  "outlook_control": {}, "word_document_control": {}, "excel_control": {}, "powerPoint_control": {},
  "crypto_control": {}
})json";

// The host's own message for a write to a locked control; the test expects it after the module's
// text.
const char* const LockedText =
    "The contents of this content control are locked and cannot be edited.";

// Colours as the object models keep them, 0x00BBGGRR.
constexpr std::int32_t Red = 0x0000FF;
constexpr std::int32_t Gray = 0x808080;
// The configured digits are red 10, green 20, blue 30, so the stored value has them in reverse
// order.
constexpr std::int32_t RelColour = 0x302010;  // "#102030"

// The %g format drops trailing zeros, so a size of 14.0 reads "14" and 10.5 stays "10.5".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Digits stay in the stored order, blue first, so Red prints as "0000FF". The automatic colour is
// a special value and no mix of red, green and blue, so it gets a word of its own.
std::string Hex(std::int32_t colour) {
    if (colour == om::word::wdColorAutomatic) return "auto";
    char text[16];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(colour) & 0xFFFFFFu);
    return text;
}

// Runs the system Python with a script and one file; returns what it printed.
std::string Python(const std::string& script, const std::string& file, int& status) {
    // The script stands between single quotes for the shell, so it must not contain one itself;
    // the scripts below use double quotes throughout.
    return omtest::RunCommand("/usr/bin/python3 -c '" + script + "' '" + file + "'", status);
}

// Starts the module inside a Word host with RangesConfiguration and supplies documents to write
// into. The marking form comes from the module's startup, while the application and its driver
// belong to the fixture.
class MarkingRanges : public ::testing::Test {
  protected:
    void SetUp() override {
        // The configuration goes in before the host is attached and startup is finished; the form
        // and the format record are looked at only after that.
        kit.InstallConfiguration(RangesConfiguration);
        kit.Attach(sorvane::ohaWord);
        kit.FinishStartup();
        ASSERT_NE(sorvane::RelForm, nullptr);
        form = sorvane::RelForm;
        // One entry for each of the three classes, the nameless one included.
        ASSERT_EQ(form->realStr->Count(), 3);
        // The host decides which prefix is used, "W: " here and "P: " under PowerPoint.
        ASSERT_EQ(ClassificationFormat.app, "Word");
    }
    // Failures set up with FailMember last until they are stopped, so they are ended here even
    // when a test leaves early.
    void TearDown() override { Driver.StopFailures(); }

    // Takes the marking as JSON with the short names, so "A" stands for ALPHA, and prepares it in
    // the form. No document is touched yet; the range methods write what was built last, so this
    // has to come before them.
    void Build(const std::string& marking) {
        form->setRelFormFromXJSONStr(marking);
        form->buildMarking();
    }

    // A document "Body text" with a person's selection on "text".
    om::word::TWordDocument& NewDocument() {
        om::word::TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("Body text"));
        // Positions count from 0 and the end is exclusive: "text" takes units 5 to 8 of "Body
        // text".
        Driver.Select(doc, 5, 9);
        return doc;
    }
    // A new, empty rich-text control in the first header's paragraph.
    com::TComPtr<com::IDispatch> HeaderControl(om::word::TWordDocument& doc) {
        auto section = omtest::Item(DispGetObject(&doc, "Sections").get(), TVariant(1));
        auto header = DispGetObject(
            DispGet(section.get(), "Headers", {TVariant(1)}).AsDispatch().get(), "Range");
        // The range is collapsed to a point first, so that the new control encloses nothing and
        // starts empty.
        DispCall(header.get(), "Collapse", {TVariant(1)});
        return DispCall(DispGetObject(&doc, "ContentControls").get(), "Add",
                        {TVariant(0), TVariant(header.get())})
            .AsDispatch();
    }

    testkit::TModuleKit kit;
    TRelForm* form = nullptr;
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    // Built from the application, which therefore has to be declared above it.
    om::word::TWordDriver Driver{*App};
};

// The story's text units as runs "text|font size colour [b][i][u]", control marks left
// out; and each paragraph's alignment.
std::vector<std::string> WordRuns(const om::word::TStory& story) {
    std::vector<std::string> runs;
    // Points to the format of the run being collected; null means that no run has begun, so a
    // story without text units gives an empty list.
    const om::word::TCharFormat* last = nullptr;
    std::u16string text;
    const auto flush = [&] {
        if (last == nullptr) return;
        std::string run = rtl::Utf16ToUtf8(text) + "|" + last->Name + " " + Number(last->Size) +
                          " " + Hex(last->Color);
        // Bold, italic and underline are reported. The strikeout configured for the class name
        // does not appear in these strings.
        if (last->Bold) run += " b";
        if (last->Italic) run += " i";
        // Underline is a kind and not a flag in Word, so its number is kept: a single underline
        // reads "u1".
        if (last->Underline != 0) run += " u" + std::to_string(last->Underline);
        runs.push_back(run);
        text.clear();
    };
    for (std::int32_t i = 0; i < story.Length(); ++i) {
        // Skipping a control mark does not end the run, so equal text on both sides of it is
        // reported as one run.
        if (story.KindAt(i) != om::word::TUnitKind::ukText) continue;
        const om::word::TCharFormat& f = story.CharFormatAt(i);
        // Formats are compared by value and as a whole. Two neighbours that differ in something
        // not printed still come out as separate runs.
        if (last == nullptr || !(f == *last)) {
            flush();
            last = &f;
        }
        // Units are collected as UTF-16 and converted a whole run at a time, because half of a
        // surrogate pair cannot be converted alone.
        text += story.Units()[static_cast<std::size_t>(i)];
    }
    // The last run is followed by no change of format, so nothing in the loop would store it.
    flush();
    return runs;
}

// Alignment belongs to the paragraph and not to the text, so it is listed apart from the runs.
std::vector<std::int32_t> WordAlignments(const om::word::TStory& story) {
    std::vector<std::int32_t> out;
    for (std::int32_t i = 0; i < story.ParagraphCount(); ++i)
        out.push_back(story.ParaFormatOfParagraph(i).Alignment);
    return out;
}

// Gives the same form as the run readers, so that expected and actual strings compare directly.
// For example "W: " in Arial 9 and Gray becomes "W: |Arial 9 808080", and styles follow after one
// more blank.
std::string RunOf(const std::string& text, const std::string& font, const std::string& size,
                  std::int32_t colour, const std::string& styles = "") {
    return text + "|" + font + " " + size + " " + Hex(colour) + (styles.empty() ? "" : " ") +
           styles;
}

// The look of text Word writes by default.
std::string Plain(const std::string& text) {
    // Used for what the marking must leave alone, the body text and the closing paragraph mark.
    return RunOf(text, "Calibri", "11", om::word::wdColorAutomatic);
}

// The look set by formatBeforeClassification, for the prefix piece.
std::string Before(const std::string& text) {
    return RunOf(text, "Arial", "9", Gray);
}
// formatClassification names no colour, so the class's own applies: red for R, and 0x000080,
// maroon, for C.
std::string ClassRun(const std::string& text, std::int32_t colour = Red) {
    return RunOf(text, "Verdana", "14", colour, "b");
}
// The look set by formatReleaseMarking, with Word's numbered underline.
std::string RelRun(const std::string& text) {
    return RunOf(text, "Courier New", "10", RelColour, "i u1");
}

// The three places a marking is written to: an empty control, a control whose text must be
// replaced, and an empty range in front of text that must stay.
enum TTarget { tgNewHeaderControl, tgOldMarkingControl, tgBodyStart };

TEST_F(MarkingRanges, WordTargetsGetTheMarkingAndTheRangeSpansIt) {
    const std::string A = "𝔸";
    // A marking is put together from the prefix, the class name, the release strings and the
    // closing text. For R with A and B that is "W: ", "RESTRICTED", "<br>REL TO " with the break
    // turned into a paragraph mark, "ALPHA", "/", "BRAVO" and " END".
    struct {
        const char* what;
        TTarget target;
        std::string marking;
        // Optional change to the global format for this one case; an empty function means the
        // configured format.
        std::function<void()> format;
        std::string storyText;  // of the story written into, afterwards
        // The closing text never has a run of its own. It takes the look of the piece before it,
        // the release look if there are release strings and the class look otherwise.
        std::vector<std::string> runs;
        // The last piece that touches a paragraph decides its alignment. Prefix left, then class
        // centre gives 1; a release piece on top gives 2, for the first paragraph as well, since
        // the piece begins with that paragraph's mark.
        std::vector<std::int32_t> alignments;  // 0 left, 1 centre, 2 right
        // The marking alone, without the body text or the closing paragraph mark that storyText
        // also holds.
        std::string rangeText;
    } const cases[] = {
        {.what = "a new control in a header paragraph",
         .target = tgNewHeaderControl,
         .marking = R"({"class": "R", "rel": ["A", "B"]})",
         .storyText = "W: RESTRICTED\rREL TO ALPHA/BRAVO END\r",
         .runs = {Before("W: "), ClassRun("RESTRICTED"), RelRun("\rREL TO ALPHA/BRAVO END"),
                  Plain("\r")},
         // The release piece starts with the first paragraph's mark: both are its.
         .alignments = {2, 2},
         .rangeText = "W: RESTRICTED\rREL TO ALPHA/BRAVO END"},
        {.what = "a control holding an old marking: replaced, not appended",
         .target = tgOldMarkingControl,
         .marking = R"({"class": "R"})",
         .storyText = "W: RESTRICTED END\r",
         .runs = {Before("W: "), ClassRun("RESTRICTED END"), Plain("\r")},
         .alignments = {1},
         .rangeText = "W: RESTRICTED END"},
        {.what = "the start of a body with text: the banner before it",
         .target = tgBodyStart,
         .marking = R"({"class": "R", "rel": ["B"]})",
         .storyText = "W: RESTRICTED\rREL TO BRAVO ENDBody text\r",
         .runs = {Before("W: "), ClassRun("RESTRICTED"), RelRun("\rREL TO BRAVO END"),
                  Plain("Body text\r")},
         .alignments = {2, 2},
         .rangeText = "W: RESTRICTED\rREL TO BRAVO END"},
        {.what = "a class without a name leaves nothing of the marking",
         .target = tgOldMarkingControl,
         .marking = R"({"class": "T", "rel": ["A"]})",
         .storyText = "\r",
         .runs = {Plain("\r")},
         // Emptying takes the text; the paragraph keeps what the pieces made it.
         .alignments = {2},
         .rangeText = ""},
        {.what = "a nameless class on the body: the old text stays",
         .target = tgBodyStart,
         .marking = R"({"class": "T", "rel": ["A"]})",
         .storyText = "Body text\r",
         .runs = {Plain("Body text\r")},
         .alignments = {2},
         .rangeText = ""},
        {.what = "no segment at all: afterComplClass alone is emptied with the old text",
         .target = tgOldMarkingControl,
         .marking = R"({"class": "T"})",
         .format = [] { ClassificationFormat.beforeClassWord.clear(); },
         .storyText = "\r",
         .runs = {Plain("\r")},
         .alignments = {0},
         .rangeText = ""},
        {.what = "without afterComplClass the last piece ends the marking",
         .target = tgNewHeaderControl,
         .marking = R"({"class": "R", "rel": ["A"]})",
         .format = [] { ClassificationFormat.afterComplClass.clear(); },
         .storyText = "W: RESTRICTED\rREL TO ALPHA\r",
         .runs = {Before("W: "), ClassRun("RESTRICTED"), RelRun("\rREL TO ALPHA"), Plain("\r")},
         .alignments = {2, 2},
         .rangeText = "W: RESTRICTED\rREL TO ALPHA"},
        {.what = "afterComplClass with line breaks gives paragraphs in the last piece's look",
         .target = tgNewHeaderControl,
         .marking = R"({"class": "R"})",
         .format = [] { ClassificationFormat.afterComplClass = "<BR>END<br>"; },
         .storyText = "W: RESTRICTED\rEND\r\r",
         .runs = {Before("W: "), ClassRun("RESTRICTED\rEND\r"), Plain("\r")},
         // New paragraphs take the alignment of the one they split from.
         .alignments = {1, 1, 1},
         .rangeText = "W: RESTRICTED\rEND\r"},
        {.what = "a character outside the BMP counts two units",
         .target = tgBodyStart,
         .marking = R"({"class": "C", "rel": ["A"]})",
         .storyText = "W: CONFIDENTIAL " + A + "\rREL TO ALPHA ENDBody text\r",
         .runs = {Before("W: "), ClassRun("CONFIDENTIAL " + A, 0x000080),
                  RelRun("\rREL TO ALPHA END"), Plain("Body text\r")},
         .alignments = {2, 2},
         .rangeText = "W: CONFIDENTIAL " + A + "\rREL TO ALPHA END"},
        {.what = "colour 0 takes the class's colour, an explicit one stays",
         .target = tgNewHeaderControl,
         .marking = R"({"class": "R"})",
         .format = [] { ClassificationFormat.beforeClassFontColor = 0; },
         .storyText = "W: RESTRICTED END\r",
         .runs = {RunOf("W: ", "Arial", "9", Red), ClassRun("RESTRICTED END"), Plain("\r")},
         .alignments = {1},
         .rangeText = "W: RESTRICTED END"},
    };
    // The format is a global that some cases alter, so a copy is kept and put back before each
    // case.
    const sorvane::TClassificationFormat format = ClassificationFormat;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClassificationFormat = format;
        // The change has to follow the restoring and precede the build, or the case would run with
        // the configured format.
        if (c.format) c.format();
        om::word::TWordDocument& doc = NewDocument();
        com::TComPtr<com::IDispatch> control;
        TVariant range;
        if (c.target == tgBodyStart) {
            // An empty range at position 0: there is nothing to replace, so the marking is
            // inserted before "Body text".
            range = DispCall(&doc, "Range", {TVariant(0), TVariant(0)});
        } else {
            control = HeaderControl(doc);
            // Two paragraphs of old text, so replacing must remove a paragraph mark too. A
            // leftover one would show in the story text and in the number of alignments.
            if (c.target == tgOldMarkingControl)
                DispPut(DispGetObject(control.get(), "Range").get(), "Text",
                        TVariant("OLD MARKING\rSECOND LINE"));
            // Fetched after the old text is in, so the range covers it.
            range = DispGet(control.get(), "Range");
        }
        // Noted before writing, because the range object itself is changed by the call. In a
        // header the start depends on the control, so it is not assumed to be 0.
        const std::int32_t start = DispGet(range.AsDispatch().get(), "Start").AsInteger();
        const auto story =
            c.target == tgBodyStart ? doc.MainStory() : doc.HeaderFooterStory(1, 1, true);
        // Built only now, since the format may just have been altered for this case.
        Build(c.marking);

        form->buildMarkingWordRange(range);

        EXPECT_EQ(story->Text(0, story->Length()), c.storyText);
        EXPECT_EQ(WordRuns(*story), c.runs);
        EXPECT_EQ(WordAlignments(*story), c.alignments);
        // The range spans the written text from the start it was given.
        const auto r = range.AsDispatch();
        // The same range object is read again: the caller relies on it covering the finished
        // marking.
        EXPECT_EQ(DispGet(r.get(), "Text").AsString(), c.rangeText);
        EXPECT_EQ(DispGet(r.get(), "Start").AsInteger(), start);
        // Range positions count UTF-16 units, not bytes. "W: CONFIDENTIAL 𝔸" has 18 units but 20
        // bytes in UTF-8, so the byte length would put the end too far.
        EXPECT_EQ(DispGet(r.get(), "End").AsInteger(),
                  start + static_cast<std::int32_t>(rtl::Utf8ToUtf16(c.rangeText).size()));
        // The text must be inside the control and not beside it, or the next marking could not
        // replace it.
        if (control) {
            EXPECT_EQ(DispGet(DispGetObject(control.get(), "Range").get(), "Text").AsString(),
                      c.rangeText);
        }
        // The person's selection is where it was.
        EXPECT_EQ(doc.Window().SelStory, doc.MainStory());
        // A banner at the body start moves the selected word along, so its text is compared and
        // not its position.
        EXPECT_EQ(doc.MainStory()->Text(doc.Window().SelStart->Pos(), doc.Window().SelEnd->Pos()),
                  "text");
        // A plain write leaves no log entry, even where a nameless class empties the range.
        EXPECT_EQ(kit.LogTexts().size(), 0u);
    }
}

TEST_F(MarkingRanges, WordLockedControlRaisesAndNothingIsWritten) {
    om::word::TWordDocument& doc = NewDocument();
    auto control = HeaderControl(doc);
    DispPut(DispGetObject(control.get(), "Range").get(), "Text", TVariant("OLD MARKING"));
    // The lock comes after the old text, which could not be put in otherwise.
    DispPut(control.get(), "LockContents", TVariant(true));
    const auto story = doc.HeaderFooterStory(1, 1, true);
    // The looks are kept as well as the text, so that a formatting step applied to the locked
    // control would be noticed.
    const std::vector<std::string> runsBefore = WordRuns(*story);
    Build(R"({"class": "R", "rel": ["A"]})");

    // The caller gets one message made of the module's own words and the host's reason.
    EXPECT_EQ(
        omtest::ErrorOf([&] { form->buildMarkingWordRange(DispGet(control.get(), "Range")); }),
        std::string("The marking text could not be written: ") + LockedText);
    // The old marking is still complete: the failed write must not have emptied the control first.
    EXPECT_EQ(story->Text(0, story->Length()), "OLD MARKING\r");
    EXPECT_EQ(WordRuns(*story), runsBefore);
}

TEST_F(MarkingRanges, WordRefusedColourIsLoggedOnceAndTheOtherStepsRun) {
    // Refuses each colour put from here until the fixture stops the failures.
    Driver.FailMember("Font", "Color", "Colours are not available.");
    om::word::TWordDocument& doc = NewDocument();
    auto control = HeaderControl(doc);
    // Built once and written twice, first into the header control and then at the start of the
    // body.
    Build(R"({"class": "R", "rel": ["A"]})");
    form->buildMarkingWordRange(DispGet(control.get(), "Range"));
    // A second build into the body: its failures are silent.
    form->buildMarkingWordRange(DispCall(&doc, "Range", {TVariant(0), TVariant(0)}));

    const std::int32_t automatic = om::word::wdColorAutomatic;
    // Font, size, styles and alignment are as in a normal write and just the colour stays
    // automatic, so one refused step does not end the formatting of a piece or of those after it.
    EXPECT_EQ(
        WordRuns(*doc.HeaderFooterStory(1, 1, true)),
        (std::vector<std::string>{
            RunOf("W: ", "Arial", "9", automatic),
            RunOf("RESTRICTED", "Verdana", "14", automatic, "b"),
            RunOf("\rREL TO ALPHA END", "Courier New", "10", automatic, "i u1"), Plain("\r")}));
    EXPECT_EQ(WordAlignments(*doc.HeaderFooterStory(1, 1, true)),
              (std::vector<std::int32_t>{2, 2}));
    // The second write is complete too, though it leaves no trace of its failures in the log.
    EXPECT_EQ(doc.MainStory()->Text(0, doc.MainStory()->Length()),
              "W: RESTRICTED\rREL TO ALPHA ENDBody text\r");
    std::vector<std::string> warnings;
    for (const std::string& line : kit.LogFileLines())
        if (line.find("WARNING") != std::string::npos) warnings.push_back(line);
    // Three coloured pieces in each of two writes still leave one warning, which keeps the log
    // readable when a host refuses colours altogether.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("WARNING - marking formatting (colour) not available here: "
                               "Colours are not available."),
              std::string::npos)
        << warnings[0];
}

TEST_F(MarkingRanges, WordSavedFileReadByPythonDocx) {
    omtest::TTempFolder dir;
    om::word::TWordDocument& doc = NewDocument();
    auto control = HeaderControl(doc);
    // The header and the body get different markings from the same form, so this also shows that a
    // new build replaces the earlier one completely.
    Build(R"({"class": "C", "rel": ["A", "B"]})");
    form->buildMarkingWordRange(DispGet(control.get(), "Range"));
    Build(R"({"class": "R"})");
    form->buildMarkingWordRange(DispCall(&doc, "Range", {TVariant(0), TVariant(0)}));
    // The answer for the file name has to be ready before Save runs, as the new document has none.
    Driver.AnswerSaveAs(dir.File("marked.docx"));
    doc.Save();

    int status = 0;
    // Paragraphs are searched by XPath at any depth, since python-docx's own paragraph list leaves
    // out those inside content controls. Runs without text are skipped. The output uses repr, so
    // stray control characters would be visible.
    const std::string out = Python(
        "import sys, docx\n"
        "from docx.text.paragraph import Paragraph\n"
        "from docx.text.run import Run\n"
        "d = docx.Document(sys.argv[1])\n"
        "def show(part):\n"
        "    for p in part._element.xpath(\".//w:p\"):\n"
        "        para = Paragraph(p, part)\n"
        "        print(\"P\", para.alignment)\n"
        "        for r in p.xpath(\".//w:r\"):\n"
        "            r = Run(r, para)\n"
        "            f = r.font\n"
        "            if not r.text: continue\n"
        "            print(repr(r.text), f.name, f.size.pt if f.size else None,\n"
        "                  f.color.rgb if f.color.type else None, r.bold, r.italic, r.underline)\n"
        "show(d.sections[0].header)\n"
        "show(d)\n",
        dir.File("marked.docx"), status);
    EXPECT_EQ(status, 0) << out;
    // Colours read red first in the file, so the stored 0x000080 appears as 800000. The paragraph
    // mark before "REL TO" has become a real paragraph, and None means that the run sets nothing
    // itself. "Body text" stays in the banner's paragraph because the marking ends without a
    // break.
    EXPECT_EQ(out,
              "P RIGHT (2)\n"
              "'W: ' Arial 9.0 808080 None None None\n"
              "'CONFIDENTIAL 𝔸' Verdana 14.0 800000 True None None\n"
              "P RIGHT (2)\n"
              "'REL TO ALPHA/BRAVO END' Courier New 10.0 102030 None True True\n"
              "P CENTER (1)\n"
              "'W: ' Arial 9.0 808080 None None None\n"
              "'RESTRICTED END' Verdana 14.0 FF0000 True None None\n"
              "'Body text' Calibri 11.0 None None None None\n")
        << out;
}

}  // namespace

// ---- PowerPoint ---------------------------------------------------------------------

class PptMarkingRanges : public ::testing::Test {
  protected:
    void SetUp() override {
        // The same configuration as for Word; only the attached host differs, and with it the
        // prefix.
        kit.InstallConfiguration(RangesConfiguration);
        kit.Attach(sorvane::ohaPowerPoint);
        kit.FinishStartup();
        ASSERT_NE(sorvane::RelForm, nullptr);
        form = sorvane::RelForm;
        ASSERT_EQ(ClassificationFormat.app, "PowerPoint");
    }
    // Ends any failure a test has set up, as the Word fixture does.
    void TearDown() override { Driver.StopFailures(); }

    // As in the Word tests, this prepares the marking in the form and leaves the slide untouched.
    void Build(const std::string& marking) {
        form->setRelFormFromXJSONStr(marking);
        form->buildMarking();
    }
    // A text box on a new slide, as the host adds one, and its text range.
    com::TComPtr<com::IDispatch> TextBox(om::ppt::TPptPresentation& pres) {
        om::ppt::TPptSlide& slide = Driver.NewSlide(pres);
        // Remembered so that Body can find the shape added next.
        Slide = &slide;
        return DispCall(
                   DispGetObject(&slide, "Shapes").get(), "AddTextbox",
                   {TVariant(1), TVariant(0.0), TVariant(10.0), TVariant(600.0), TVariant(40.0)})
            .AsDispatch();
    }
    static com::TComPtr<com::IDispatch> TextRange(com::IDispatch* shape) {
        return DispGetObject(DispGetObject(shape, "TextFrame").get(), "TextRange");
    }
    // Reads the text straight from the slide's data and not through automation calls, so the
    // checks do not depend on the interface under test. It takes the last shape, the box just
    // added, and may be called only after TextBox has set the slide.
    const om::ppt::TTextBody& Body() const { return Slide->Data->Shapes.back()->Body; }

    testkit::TModuleKit kit;
    TRelForm* form = nullptr;
    com::TComPtr<om::ppt::TPptApplication> App = com::MakeComObject<om::ppt::TPptApplication>();
    om::ppt::TPptDriver Driver{*App};
    // Null until the first text box is made, and afterwards the slide of the latest one.
    om::ppt::TPptSlide* Slide = nullptr;
};

// The body's runs "text|font size colour [b][i][u]" and paragraph alignments.
std::vector<std::string> PptRuns(const om::ppt::TTextBody& body) {
    std::vector<std::string> runs;
    std::u16string text;
    // A copy and not a pointer as in the Word reader, so here it is the empty text that tells that
    // no run is open.
    om::ppt::TRunFormat last;
    const auto flush = [&] {
        if (text.empty()) return;
        // A run may have no colour of its own; it is then called inherited, because the number
        // stored with it would mean nothing.
        std::string run = rtl::Utf16ToUtf8(text) + "|" + last.Font + " " + Number(last.Size) + " " +
                          (last.ColorSet ? Hex(last.Color) : std::string("inherited"));
        if (last.Bold) run += " b";
        if (last.Italic) run += " i";
        // Underline is a plain flag here, so no number follows the letter.
        if (last.Underline) run += " u";
        runs.push_back(run);
        text.clear();
    };
    for (std::int32_t i = 0; i < body.Length(); ++i) {
        const om::ppt::TRunFormat& f = body.FormatAt(i);
        // The finished run has to be stored before its format is overwritten by the new one.
        if (!text.empty() && !(f == last)) flush();
        last = f;
        text += body.Text()[static_cast<std::size_t>(i)];
    }
    flush();
    return runs;
}

// One value per paragraph, in PowerPoint's numbering, which starts at 1 for left where Word's
// starts at 0.
std::vector<std::int32_t> PptAlignments(const om::ppt::TTextBody& body) {
    std::vector<std::int32_t> out;
    for (std::int32_t p = 0; p < body.ParagraphCount(); ++p) out.push_back(body.Alignment(p));
    return out;
}

// Differs from the Word version only in the underline, which carries no number.
std::string PptRelRun(const std::string& text) {
    return RunOf(text, "Courier New", "10", RelColour, "i u");
}

TEST_F(PptMarkingRanges, TextRangesGetTheMarking) {
    const std::string A = "𝔸";
    struct {
        const char* what;
        // Cases that do not name this field get false and start with an empty box.
        bool oldText;
        std::string marking;
        std::function<void()> format;
        // No closing paragraph mark, unlike a Word story, so the whole text of the box is the
        // marking itself.
        std::string text;
        std::vector<std::string> runs;
        // The last piece to touch a paragraph decides here too: R alone ends centred with 2, and
        // release strings turn both paragraphs to 3. The emptied box keeps the 3 that its release
        // piece had set.
        std::vector<std::int32_t> alignments;  // 1 left, 2 centre, 3 right
    } const cases[] = {
        {.what = "a new text box; afterComplClass after the last run, in its look",
         .marking = R"({"class": "R", "rel": ["A", "B"]})",
         .text = "P: RESTRICTED\rREL TO ALPHA/BRAVO END",
         .runs = {Before("P: "), ClassRun("RESTRICTED"), PptRelRun("\rREL TO ALPHA/BRAVO END")},
         // The release piece starts with the first paragraph's end: both are its.
         .alignments = {3, 3}},
        {.what = "a box holding old text is emptied first",
         .oldText = true,
         .marking = R"({"class": "R"})",
         .text = "P: RESTRICTED END",
         .runs = {Before("P: "), ClassRun("RESTRICTED END")},
         .alignments = {2}},
        {.what = "line breaks in afterComplClass give paragraphs",
         .marking = R"({"class": "R"})",
         .format = [] { ClassificationFormat.afterComplClass = "<br>END"; },
         .text = "P: RESTRICTED\rEND",
         .runs = {Before("P: "), ClassRun("RESTRICTED\rEND")},
         .alignments = {2, 2}},
        {.what = "without afterComplClass the last piece ends the text",
         .marking = R"({"class": "R", "rel": ["B"]})",
         .format = [] { ClassificationFormat.afterComplClass.clear(); },
         .text = "P: RESTRICTED\rREL TO BRAVO",
         .runs = {Before("P: "), ClassRun("RESTRICTED"), PptRelRun("\rREL TO BRAVO")},
         .alignments = {3, 3}},
        {.what = "a character outside the BMP counts two units",
         .marking = R"({"class": "C", "rel": ["A"]})",
         .text = "P: CONFIDENTIAL " + A + "\rREL TO ALPHA END",
         .runs = {Before("P: "), ClassRun("CONFIDENTIAL " + A, 0x000080),
                  PptRelRun("\rREL TO ALPHA END")},
         .alignments = {3, 3}},
        {.what = "colour 0 takes the class's colour",
         .marking = R"({"class": "R"})",
         .format = [] { ClassificationFormat.beforeClassFontColor = 0; },
         .text = "P: RESTRICTED END",
         .runs = {RunOf("P: ", "Arial", "9", Red), ClassRun("RESTRICTED END")},
         .alignments = {2}},
        {.what = "a class without a name empties the box",
         .oldText = true,
         .marking = R"({"class": "T", "rel": ["A"]})",
         .text = "",
         .runs = {},
         .alignments = {3}},
    };
    const sorvane::TClassificationFormat format = ClassificationFormat;
    // The presentation is shared, but each case gets a new slide and box, so no text is carried
    // over.
    om::ppt::TPptPresentation& pres = Driver.NewPresentation();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClassificationFormat = format;
        if (c.format) c.format();
        const auto tr = TextRange(TextBox(pres).get());
        if (c.oldText) {
            DispPut(tr.get(), "Text", TVariant("OLD MARKING\rSECOND LINE"));
            // The old text is made bold so that a look left over from it would show: the expected
            // prefix run has no "b".
            DispPut(DispGetObject(tr.get(), "Font").get(), "Bold", TVariant(-1));
        }
        Build(c.marking);

        form->buildMarkingTextRange(TVariant(tr.get()));

        // The range was fetched before the write and must report the new text in full, without
        // being fetched again.
        EXPECT_EQ(DispGet(tr.get(), "Text").AsString(), c.text);
        EXPECT_EQ(PptRuns(Body()), c.runs);
        EXPECT_EQ(PptAlignments(Body()), c.alignments);
    }
}

TEST_F(PptMarkingRanges, AFailingFontPutRaises) {
    // The size is refused here. Unlike the refused colour in Word, this is expected to end the
    // write.
    Driver.FailMember("Font", "Size", "Sizes are not available.");
    om::ppt::TPptPresentation& pres = Driver.NewPresentation();
    const auto tr = TextRange(TextBox(pres).get());
    Build(R"({"class": "R"})");
    // The host's message arrives unchanged, without words of the module in front.
    EXPECT_EQ(omtest::ErrorOf([&] { form->buildMarkingTextRange(TVariant(tr.get())); }),
              "Sizes are not available.");
    // The first piece was in when its size failed; nothing after it.
    EXPECT_EQ(DispGet(tr.get(), "Text").AsString(), "P: ");
    // The error goes to the caller alone and is not logged as well.
    EXPECT_TRUE(kit.LogTexts().empty());
}

TEST_F(PptMarkingRanges, SavedSlideReadByElementTree) {
    omtest::TTempFolder dir;
    om::ppt::TPptPresentation& pres = Driver.NewPresentation();
    const auto tr = TextRange(TextBox(pres).get());
    // The class with the character outside the BMP and two release strings, so that the saved file
    // shows the surrogate pair and the paragraph break.
    Build(R"({"class": "C", "rel": ["A", "B"]})");
    form->buildMarkingTextRange(TVariant(tr.get()));
    Driver.AnswerSaveAs(dir.File("marked.pptx"));
    Driver.Save(pres);

    int status = 0;
    // The presentation has a single slide, so its text is in slide1.xml inside the zip.
    // ElementTree writes a tag as the namespace in braces and then the name, which is what the
    // prefix A supplies. Missing elements are printed as None and do not stop the script.
    const std::string out = Python(
        "import sys, zipfile, xml.etree.ElementTree as E\n"
        "A = \"{http://schemas.openxmlformats.org/drawingml/2006/main}\"\n"
        "s = E.fromstring(zipfile.ZipFile(sys.argv[1]).read(\"ppt/slides/slide1.xml\"))\n"
        "for p in s.iter(A + \"p\"):\n"
        "    pp = p.find(A + \"pPr\")\n"
        "    print(\"P\", pp.get(\"algn\") if pp is not None else None)\n"
        "    for r in p.iter(A + \"r\"):\n"
        "        pr = r.find(A + \"rPr\")\n"
        "        latin = pr.find(A + \"latin\")\n"
        "        clr = pr.find(A + \"solidFill/\" + A + \"srgbClr\")\n"
        "        print(repr(r.find(A + \"t\").text), latin.get(\"typeface\") if latin is not None "
        "else None, pr.get(\"sz\"), pr.get(\"b\"), pr.get(\"i\"), pr.get(\"u\"),\n"
        "              clr.get(\"val\") if clr is not None else None)\n",
        dir.File("marked.pptx"), status);
    EXPECT_EQ(status, 0) << out;
    // Sizes are in hundredths of a point, so 900 is 9 points. Colours read red first, and "sng" is
    // the single underline. Both paragraphs carry "r", the right alignment of the release piece,
    // as in the object model.
    EXPECT_EQ(out,
              "P r\n"
              "'P: ' Arial 900 None None None 808080\n"
              "'CONFIDENTIAL 𝔸' Verdana 1400 1 None None 800000\n"
              "P r\n"
              "'REL TO ALPHA/BRAVO END' Courier New 1000 None 1 sng 102030\n")
        << out;
}
