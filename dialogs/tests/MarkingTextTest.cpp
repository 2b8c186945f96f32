// The marking text of the dialog's selection: its pieces, the formatted segments, the
// preview as the rich edit holds it, the display text, and formatting steps that fail.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/vcl/Graphics.h"
#include "testkit/ModuleKit.h"

namespace {

using sorvane::ClassificationFormat;
using sorvane::ReviewControl;
using sorvane::TMarkingSegment;
using sorvane::TRelForm;

// Every separator distinct, so each piece shows where it came from. Classification
// positions: P U O R C, a nameless T, and X, which is no level. CHARLIE's "as" list is
// too short for RESTRICTED.
const char* const MarkingConfiguration = R"json({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME" },
  "classifications": [
    { "real": "PUBLIC", "class": "P", "trans": "PUBLIQUE", "color": "clBlack", "enabled": true },
    { "real": "UNCLASSIFIED", "class": "U", "trans": "NON CLASSIFIE", "color": "clGreen", "enabled": true },
    { "real": "OFFICIAL", "class": "O", "trans": "OFFICIEL", "color": "clBlue", "enabled": true },
    { "real": "RESTRICTED", "class": "R", "additional": "SENSITIVE", "trans": "RESTREINT",
      "color": "clRed", "enabled": true },
    { "real": "CONFIDENTIAL", "class": "C", "trans": "CONFIDENTIEL", "color": "clMaroon", "enabled": true },
    { "real": "", "display": "NAMELESS", "class": "T", "trans": "TS", "color": "clNavy", "enabled": true },
    { "real": "EXERCISE", "class": "X", "color": "clRed", "enabled": true }
  ],
  "classification_formatting": {
    "beforeClassification": " ", "beforeClassificationWord": "W:", "beforeClassificationEmail": "E:",
    "beforeClassificationPPT": "P:", "beforeClassificationExcel": "X:",
    "beforeAdditionalClassification": " (", "afterAdditionalClassification": ")",
    "beforeReleaseStrings": " REL TO ", "betweenReleaseStrings": "/", "afterReleaseStrings": ";",
    "afterCompletedClass": " END", "requiresRelAs": true,
    "beforeCategoryStrings": "<br>CAT: ", "betweenCategoryStrings": ", ", "afterCategoryStrings": ".",
    "betweenReviewSuccessor": ";", "afterCompletedReview": ".",
    "requiresTranslatedLabel": true, "beforeTranslatedClassification": "<BR>",
    "beforeTranslatedReleaseStrings": " REL ", "betweenTranslatedReleaseStrings": "+",
    "afterTranslatedReleaseStrings": " T", "afterTranslatedCompletedClass": "#",
    "formatBeforeClassification": { "font": "Arial", "fontSize": 9, "fontColor": "clGray" },
    "formatClassification": { "font": "Verdana", "fontSize": 14, "fontStyle": ["bold"],
                              "paragraphAlignment": "center" },
    "formatReleaseMarking": { "font": "Courier", "fontSize": 10, "fontColor": "#102030",
                              "fontStyle": ["italic", "underline"], "paragraphAlignment": "right" },
    "formatCategory": { "fontSize": 11, "fontColor": "clBlack" },
    "formatReview": { "font": "Georgia", "fontStyle": [], "paragraphAlignment": "center" },
    "formatTranslation": { "font": "Times", "fontSize": 12, "fontColor": "clPurple",
                           "fontStyle": ["strikeout"], "paragraphAlignment": "right" }
  },
  "quickSelect": [],
  "release_markings": [
    { "real": "ALPHA", "rel": "A", "trans": "AL", "as": ["ap", "au", "ao", "x"] },
    { "real": "BRAVO", "rel": "B", "trans": "BR", "as": ["bp", "bu", "bo", "y"] },
    { "real": "CHARLIE", "rel": "C", "trans": "CH", "as": ["cp", "cu"] }
  ],
  "release_groups": [],
  "categories": [ { "real": "Medical", "cat": "MED" }, { "real": "Staff", "cat": "STF" } ],
  "review_control": { "writeReviewDate": true, "writeDowngrade": true,
                      "reviewText": "<br>Review: <date><CLASS>", "successorText": " - <Class> from <DATE>" },
  "outlook_control": {}, "word_document_control": {}, "excel_control": {}, "powerPoint_control": {},
  "crypto_control": {}
})json";

// Fixture holding a started module whose form has loaded the configuration above. The form pointer
// is a plain copy of the RelForm global and is not released here. The tests also change
// process-wide globals such as ClassificationFormat, so a test that builds several times has to
// set or restore what it depends on.
class MarkingText : public ::testing::Test {
  protected:
    // A fatal assertion in here ends the setup and keeps the test body from running, so the bodies
    // can use form without checking it.
    void SetUp() override {
        // The configuration goes in before the application is attached and startup finishes,
        // because the form and its lists are checked right afterwards with this configuration's
        // contents.
        kit.InstallConfiguration(MarkingConfiguration);
        kit.Attach(sorvane::ohaWord);
        kit.FinishStartup();
        ASSERT_NE(sorvane::RelForm, nullptr);
        form = sorvane::RelForm;
        // All seven entries must be listed, the nameless T and the X that is no level included.
        // Positions matter later: R at index 3 picks the fourth "as" text, and X is expected at
        // index 6.
        ASSERT_EQ(form->realStr->Count(), 7);
        // Dates shown in the locale's short format unless the review control names one.
        rtl::FormatSettings().ShortDateFormat = "dd.mm.yyyy";
        // A slash in a date format stands for this separator, not for itself. That is why the case
        // with yyyy/mm/dd expects 2031.02.03.
        rtl::FormatSettings().DateSeparator = '.';
    }
    // Selects what the JSON describes, then builds from that selection and returns the display
    // text. The pieces stay behind in the form's fields, where the tests read them. Tests that
    // expect an exception call the two steps separately.
    std::string Build(const std::string& marking) {
        form->setRelFormFromXJSONStr(marking);
        return form->buildMarking();
    }

    testkit::TModuleKit kit;
    TRelForm* form = nullptr;
};

// Each case selects a marking, builds it and compares every piece as well as the joined text. The
// text is the pieces in the order bcs, cs, rs, cats, dts, ts, then the label's closing "#" and the
// final " END", with each line break tag turned into a carriage return.
TEST_F(MarkingText, PiecesAndDisplayTextOfSelectionsAndFormats) {
    // The "W: " prefix expected in most cases is the Word text "W:" followed by the general " ",
    // so the attached application has to be known by exactly this name.
    ASSERT_EQ(ClassificationFormat.app, "Word");
    // Designated initializers must follow the declaration order of these members, so a new member
    // has to be placed where the cases can name it in sequence.
    struct {
        const char* what;
        std::string marking;
        std::function<void()> format;  // changes of the loaded format for this case
        // A piece that a case leaves out is an empty string and is still compared, so omitting it
        // asserts that the build produced nothing there. With "as" texts every release gets its
        // own opening and closing: ALPHA with "x", the entry at index 3 for R, gives " REL TO
        // ALPHA/x;".
        std::string bcs, cs, rs, cats, dts, ts, xr;
        // Also compared when empty: a nameless class must give no text at all, even though its
        // prefix, categories and translation are still built as pieces.
        std::string markingStr;
        std::string json;  // checked when given
    } const cases[] = {
        {.what = "releases A and B",
         .marking = R"({"class": "R", "rel": ["B", "A"]})",
         .format = [] { ClassificationFormat.requRelAs = false; },
         .bcs = "W: ",
         .cs = "RESTRICTED (SENSITIVE)",
         .rs = " REL TO ALPHA/BRAVO;",
         .ts = "<BR>RESTREINT REL AL+BR T",
         .xr = "A, B",
         .markingStr = "W: RESTRICTED (SENSITIVE) REL TO ALPHA/BRAVO;\rRESTREINT REL AL+BR T# END",
         .json = R"({"org": "ACME", "class": "R", "rel": ["A", "B"]})"},
        {.what = "releases A and B, each with its as-text",
         .marking = R"({"class": "R", "rel": ["A", "B"]})",
         .bcs = "W: ",
         .cs = "RESTRICTED (SENSITIVE)",
         .rs = " REL TO ALPHA/x; REL TO BRAVO/y;",
         .ts = "<BR>RESTREINT REL AL+BR T",
         .xr = "A, B",
         .markingStr = "W: RESTRICTED (SENSITIVE) REL TO ALPHA/x; REL TO BRAVO/y;\rRESTREINT REL "
                       "AL+BR T# END"},
        {.what = "no release: the translated class only",
         .marking = R"({"class": "R"})",
         .bcs = "W: ",
         .cs = "RESTRICTED (SENSITIVE)",
         .ts = "<BR>RESTREINT",
         .markingStr = "W: RESTRICTED (SENSITIVE)\rRESTREINT# END"},
        {.what = "P shows no releases and no categories, not even foreign ones",
         .marking = R"({"class": "P", "rel": ["A"], "cat": ["MED", "ZZ"], "only": true})",
         .bcs = "W: ",
         .cs = "PUBLIC",
         .ts = "<BR>PUBLIQUE",
         .markingStr = "W: PUBLIC\rPUBLIQUE# END",
         .json = R"({"org": "ACME", "class": "P", "rel": []})"},
        {.what = "foreign codes after the ticked names, with ONLY",
         .marking = R"({"class": "C", "cat": ["ZZ", "STF", "MED"], "only": true})",
         .bcs = "W: ",
         .cs = "CONFIDENTIAL",
         .cats = "<br>CAT: Medical, Staff, ZZ ONLY.",
         .ts = "<BR>CONFIDENTIEL",
         .markingStr = "W: CONFIDENTIAL\rCAT: Medical, Staff, ZZ ONLY.\rCONFIDENTIEL# END"},
        {.what = "ONLY without a category shown",
         .marking = R"({"class": "C", "only": true})",
         .bcs = "W: ",
         .cs = "CONFIDENTIAL",
         .ts = "<BR>CONFIDENTIEL",
         .markingStr = "W: CONFIDENTIAL\rCONFIDENTIEL# END"},
        {.what = "the review, its class empty",
         .marking = R"({"class": "U", "rev": "2031-02-03"})",
         .bcs = "W: ",
         .cs = "UNCLASSIFIED",
         .dts = "<br>Review: 03.02.2031.",
         .ts = "<BR>NON CLASSIFIE",
         .markingStr = "W: UNCLASSIFIED\rReview: 03.02.2031.\rNON CLASSIFIE# END"},
        {.what = "the review in the configured date format",
         .marking = R"({"class": "U", "rev": "2031-02-03"})",
         .format = [] { ReviewControl.dateFormat = "yyyy/mm/dd"; },
         .bcs = "W: ",
         .cs = "UNCLASSIFIED",
         .dts = "<br>Review: 2031.02.03.",
         .ts = "<BR>NON CLASSIFIE",
         .markingStr = "W: UNCLASSIFIED\rReview: 2031.02.03.\rNON CLASSIFIE# END"},
        {.what = "no review without writeReviewDate",
         .marking = R"({"class": "U", "rev": "2031-02-03"})",
         .format = [] { ReviewControl.writeReviewDate = false; },
         .bcs = "W: ",
         .cs = "UNCLASSIFIED",
         .ts = "<BR>NON CLASSIFIE",
         .markingStr = "W: UNCLASSIFIED\rNON CLASSIFIE# END",
         .json = R"({"org": "ACME", "class": "U", "rel": []})"},
        {.what = "review and successor",
         .marking =
             R"({"class": "R", "rev": "2031-02-03", "suc": {"dat": "2030-01-05", "class": "u"}})",
         .bcs = "W: ",
         .cs = "RESTRICTED (SENSITIVE)",
         .dts = "<br>Review: 03.02.2031; - UNCLASSIFIED from 05.01.2030.",
         .ts = "<BR>RESTREINT",
         .markingStr = "W: RESTRICTED (SENSITIVE)\rReview: 03.02.2031; - UNCLASSIFIED from "
                       "05.01.2030.\rRESTREINT# END"},
        {.what = "a successor alone",
         .marking = R"({"class": "R", "suc": {"dat": "2030-01-05", "class": "P"}})",
         .bcs = "W: ",
         .cs = "RESTRICTED (SENSITIVE)",
         .dts = " - PUBLIC from 05.01.2030.",
         .ts = "<BR>RESTREINT",
         .markingStr = "W: RESTRICTED (SENSITIVE) - PUBLIC from 05.01.2030.\rRESTREINT# END"},
        {.what = "a successor the lowered level no longer offers",
         .marking = R"({"class": "U", "suc": {"dat": "2030-01-05", "class": "O"}})",
         .bcs = "W: ",
         .cs = "UNCLASSIFIED",
         .ts = "<BR>NON CLASSIFIE",
         .markingStr = "W: UNCLASSIFIED\rNON CLASSIFIE# END",
         .json = R"({"org": "ACME", "class": "U", "rel": []})"},
        {.what = "an empty class name: no visible marking",
         .marking = R"({"class": "T", "cat": ["MED"]})",
         .bcs = "W: ",
         .cats = "<br>CAT: Medical.",
         .ts = "<BR>TS",
         .markingStr = ""},
        {.what = "an empty class name with a line break after it",
         .marking = R"({"class": "T"})",
         .format = [] { ClassificationFormat.afterClass = "<bR>"; },
         .bcs = "W: ",
         .cs = "<bR>",
         .ts = "<BR>TS",
         .markingStr = ""},
        {.what = "Outlook",
         .marking = R"({"class": "U"})",
         .format = [] { ClassificationFormat.app = "Outlook"; },
         .bcs = "E: ",
         .cs = "UNCLASSIFIED",
         .ts = "<BR>NON CLASSIFIE",
         .markingStr = "E: UNCLASSIFIED\rNON CLASSIFIE# END"},
        {.what = "PowerPoint",
         .marking = R"({"class": "U"})",
         .format = [] { ClassificationFormat.app = "PowerPoint"; },
         .bcs = "P: ",
         .cs = "UNCLASSIFIED",
         .ts = "<BR>NON CLASSIFIE",
         .markingStr = "P: UNCLASSIFIED\rNON CLASSIFIE# END"},
        {.what = "Excel",
         .marking = R"({"class": "U"})",
         .format = [] { ClassificationFormat.app = "Excel"; },
         .bcs = "X: ",
         .cs = "UNCLASSIFIED",
         .ts = "<BR>NON CLASSIFIE",
         .markingStr = "X: UNCLASSIFIED\rNON CLASSIFIE# END"},
        {.what = "an application named in another case is unknown",
         .marking = R"({"class": "U"})",
         .format = [] { ClassificationFormat.app = "word"; },
         .bcs = " ",
         .cs = "UNCLASSIFIED",
         .ts = "<BR>NON CLASSIFIE",
         .markingStr = " UNCLASSIFIED\rNON CLASSIFIE# END"},
        {.what = "no translated label unless required",
         .marking = R"({"class": "R", "rel": ["A"]})",
         .format = [] { sorvane::RequiresTranslatedLabel = false; },
         .bcs = "W: ",
         .cs = "RESTRICTED (SENSITIVE)",
         .rs = " REL TO ALPHA/x;",
         .ts = "<BR>RESTREINT REL AL T",
         .xr = "A",
         .markingStr = "W: RESTRICTED (SENSITIVE) REL TO ALPHA/x; END"},
    };
    // Copies, not references: the cases change the globals themselves, and these keep the loaded
    // state to go back to.
    const sorvane::TClassificationFormat format = ClassificationFormat;
    const sorvane::TReviewControl review = ReviewControl;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored before every case, so that a change such as another application name or
        // requRelAs = false does not leak into the next one.
        ClassificationFormat = format;
        ReviewControl = review;
        // This switch is a global of its own and is not covered by the two copies, so it needs its
        // own reset.
        sorvane::RequiresTranslatedLabel = true;
        // Has to run before both builds, since the changes are read while building. Cases without
        // a change carry an empty function, which would throw if called.
        if (c.format) c.format();
        // Each build starts from a full one: nothing of it may remain.
        Build(R"({"class": "R", "rel": ["B"], "cat": ["STF"], "rev": "2032-01-01",
                  "suc": {"dat": "2032-01-01", "class": "P"}})");
        // The text is kept because the return value and the stored markingStr are checked
        // separately below.
        const std::string text = Build(c.marking);
        EXPECT_EQ(form->bcs, c.bcs);
        EXPECT_EQ(form->cs, c.cs);
        EXPECT_EQ(form->rs, c.rs);
        EXPECT_EQ(form->cats, c.cats);
        EXPECT_EQ(form->dts, c.dts);
        EXPECT_EQ(form->ts, c.ts);
        EXPECT_EQ(form->xr, c.xr);
        EXPECT_EQ(text, c.markingStr);
        EXPECT_EQ(form->markingStr, c.markingStr);
        // The JSON stored by the build must equal a fresh export of the form. That comparison
        // alone would pass if both were wrong in the same way, so some cases also give the literal
        // JSON.
        EXPECT_EQ(form->xMarkingStr, form->getXJSONStrFromRelForm());
        if (!c.json.empty()) {
            EXPECT_EQ(form->xMarkingStr, c.json);
        }
    }
}

// A build that throws keeps the pieces it finished and leaves the previous display text in place.
// Two failures are provoked: a class that is no level, and a release whose "as" list is too short.
TEST_F(MarkingText, AFailedBuildStopsWhereItFails) {
    // X sits at index 6 and ALPHA has only four "as" texts. The releases are built before the
    // level is checked, so with "as" texts required the index error would come first and hide the
    // level error.
    ClassificationFormat.requRelAs = false;
    // A code that is no level: the release pieces are rebuilt, the rest is not.
    form->setRelFormFromXJSONStr(R"({"class": "X", "rel": ["A"], "cat": ["STF"]})");
    // The selection itself must have been accepted, otherwise the exception below could have
    // another cause.
    ASSERT_EQ(form->rgClassifications->ItemIndex(), 6);
    // Taken after the selection and before the build, so the later comparison covers the failed
    // build alone.
    const std::string shown = form->markingStr;
    try {
        form->buildMarking();
        // Reached only when nothing was thrown. Without it a build that succeeds would slip past
        // the checks in the handler.
        ADD_FAILURE() << "no level error";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported oRIVA classification \"X\".");
    }
    // Class, releases and short release codes carry the new selection, which places the failure
    // after them and before the categories.
    EXPECT_EQ(form->cs, "EXERCISE");
    EXPECT_EQ(form->rs, " REL TO ALPHA;");
    EXPECT_EQ(form->xr, "A");
    // Staff is ticked, but the categories were not built.
    EXPECT_EQ(form->cats, "");
    // The display text is still the one from before the call: it is not replaced by a half-built
    // marking.
    EXPECT_EQ(form->markingStr, shown);

    // An "as" list without an entry at the selected classification's position.
    ClassificationFormat.requRelAs = true;
    // For R the index is 3. ALPHA has an entry there, "x", but CHARLIE's two entries end at index
    // 1, so the lookup fails with the 3 named in the message.
    form->setRelFormFromXJSONStr(R"({"class": "R", "rel": ["A", "C"]})");
    try {
        form->buildMarking();
        ADD_FAILURE() << "no index error";
    } catch (const vcl::EStringListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
    // Without "as" texts the same selection builds.
    ClassificationFormat.requRelAs = false;
    EXPECT_EQ(Build(R"({"class": "R", "rel": ["A", "C"]})"),
              "W: RESTRICTED (SENSITIVE) REL TO ALPHA/CHARLIE;\rRESTREINT REL AL+CH T# END");
}

// Each segment carries its kind, text and complete look. Settings that a format group leaves out
// come from the group before it, which is why the expected looks below mix two groups.
TEST_F(MarkingText, SegmentsInKindOrderWithTheirFontGroups) {
    Build(R"({"class": "R", "rel": ["A"], "cat": ["MED"], "rev": "2031-02-03"})");
    std::string classStr;
    // Works from the pieces the preceding Build left in the form, so it has to follow one. The
    // plain class text comes back through the argument.
    const std::vector<TMarkingSegment> segments = form->buildMarkingSegments(classStr);
    EXPECT_EQ(classStr, "RESTRICTED (SENSITIVE)");
    // Colour values hold blue in the high byte and red in the low one, so the bytes of the
    // configured #102030 appear reversed.
    const std::int32_t rel = 0x302010;  // #102030
    // The review group names only a font, an empty style list and an alignment. Its segment
    // therefore keeps size 10 and the colour of the release group, while the empty list does clear
    // italic and underline and gives 0.
    const std::vector<TMarkingSegment> expected = {
        {sorvane::mskBeforeClass, "W: ", vcl::clGray, "Arial", 9, 0, vcl::taLeftJustify},
        // No colour configured: 0, the classification's colour.
        {sorvane::mskClass, "RESTRICTED (SENSITIVE)", 0, "Verdana", 14, vcl::fsBold, vcl::taCenter},
        {sorvane::mskRel, " REL TO ALPHA/x;", rel, "Courier", 10, vcl::fsItalic | vcl::fsUnderline,
         vcl::taRightJustify},
        // The release group, then its own members: size and a black that means none.
        {sorvane::mskCat, "\rCAT: Medical.", 0, "Courier", 11, vcl::fsItalic | vcl::fsUnderline,
         vcl::taRightJustify},
        {sorvane::mskDates, "\rReview: 03.02.2031.", rel, "Georgia", 10, 0, vcl::taCenter},
        {sorvane::mskTrans, "\rRESTREINT REL AL T", vcl::clPurple, "Times", 12, vcl::fsStrikeOut,
         vcl::taRightJustify},
    };
    EXPECT_EQ(segments, expected);

    // Empty pieces give no segment, and the translated label needs the configuration.
    ClassificationFormat.app = "Tool";
    // The name "Tool" matches no application and adds no prefix of its own, so with this text
    // cleared too the first piece is empty and its segment must disappear.
    ClassificationFormat.beforeClass.clear();
    sorvane::RequiresTranslatedLabel = false;
    Build(R"({"class": "U"})");
    std::vector<sorvane::TMarkingSegmentKind> kinds;
    for (const TMarkingSegment& s : form->buildMarkingSegments(classStr)) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, std::vector<sorvane::TMarkingSegmentKind>{sorvane::mskClass});
    // The translation is still built as a piece. The switch only keeps it out of the segments.
    EXPECT_EQ(form->ts, "<BR>NON CLASSIFIE");
}

// The rich edit's paragraphs as "alignment: [text|font|size|colour|styles] ...".
std::vector<std::string> Paragraphs(const vcl::TRichEdit& edit) {
    std::vector<std::string> out;
    for (const vcl::TRichParagraph& p : edit.Paragraphs()) {
        // Indexed by the alignment value, so the order must match the enumeration: left 0, right
        // 1, centre 2.
        static const char* const Align[] = {"left", "right", "centre"};
        std::string line = Align[p.Alignment] + std::string(":");
        for (const vcl::TRichRun& run : p.Runs) {
            char colour[16];
            // Six digits in the order blue, green, red, so 0000FF is red and 800080 purple. The
            // buffer also has room for the eight digits of a full 32-bit value.
            std::snprintf(colour, sizeof colour, "%06X",
                          static_cast<unsigned>(run.Attributes.Color));
            // Styles are printed as the sum of their bits: 1 bold, 2 italic, 4 underline, 8
            // strikeout. Italic with underline reads 6.
            line += " [" + run.Text + "|" + run.Attributes.Name + "|" +
                    std::to_string(run.Attributes.Size) + "|" + colour + "|" +
                    std::to_string(run.Attributes.Style) + "]";
        }
        out.push_back(line);
    }
    return out;
}

// Checks the runs and paragraphs in the rich edit after a build, with and without the translated
// label, with a break inside the label's closing text, and for a class without a name.
TEST_F(MarkingText, ThePreviewHoldsParagraphsOfFormattedRuns) {
    const std::string marking =
        R"({"class": "R", "rel": ["A"], "cat": ["MED"], "rev": "2031-02-03"})";
    Build(marking);
    // Each piece sets the alignment of the paragraph it starts in, except the label,
    // which sets that of the paragraph it ends in; colour 0 is the class colour (red).
    // The label's closing text and the completed class follow in the label's look.
    EXPECT_EQ(Paragraphs(*form->reOutput),
              (std::vector<std::string>{
                  "right: [W: |Arial|9|808080|0] [RESTRICTED (SENSITIVE)|Verdana|14|0000FF|1]"
                  " [ REL TO ALPHA/x;|Courier|10|302010|6]",
                  "centre: [CAT: Medical.|Courier|11|0000FF|6]",
                  "centre: [Review: 03.02.2031.|Georgia|10|302010|0]",
                  "right: [RESTREINT REL AL T# END|Times|12|800080|8]",
              }));
    // The control separates paragraphs with carriage return and line feed, while markingStr below
    // uses the carriage return alone.
    EXPECT_EQ(form->reOutput->Text(),
              "W: RESTRICTED (SENSITIVE) REL TO ALPHA/x;\r\nCAT: Medical.\r\nReview: "
              "03.02.2031.\r\nRESTREINT REL AL T# END");
    EXPECT_EQ(
        form->markingStr,
        "W: RESTRICTED (SENSITIVE) REL TO ALPHA/x;\rCAT: Medical.\rReview: 03.02.2031.\rRESTREINT "
        "REL AL T# END");
    // The control's own font is that of the text before the class, the first segment, not that of
    // the larger class text.
    EXPECT_EQ(form->reOutput->Font().Name, "Arial");
    EXPECT_EQ(form->reOutput->Font().Size(), 9);

    // Without the label, no closing text of the label; the completed class takes the
    // look of the dates.
    sorvane::RequiresTranslatedLabel = false;
    Build(marking);
    EXPECT_EQ(Paragraphs(*form->reOutput).back(),
              "centre: [Review: 03.02.2031. END|Georgia|10|302010|0]");
    // The label brought the fourth paragraph, so leaving it out must not leave an empty one
    // behind.
    EXPECT_EQ(form->reOutput->Paragraphs().size(), 3u);

    // A line break in the label's closing text starts a paragraph of the label's
    // alignment.
    sorvane::RequiresTranslatedLabel = true;
    ClassificationFormat.afterTransComplClass = "<Br>#";
    // With the completed-class text cleared, the last paragraph can hold nothing but the label's
    // own "#".
    ClassificationFormat.afterComplClass.clear();
    // There are no releases here to set the first paragraph to right, so the centring of the class
    // stays. Its run shows the green configured for U.
    Build(R"({"class": "U"})");
    EXPECT_EQ(Paragraphs(*form->reOutput),
              (std::vector<std::string>{
                  "centre: [W: |Arial|9|808080|0] [UNCLASSIFIED|Verdana|14|008000|1]",
                  "right: [NON CLASSIFIE|Times|12|800080|8]",
                  "right: [#|Times|12|800080|8]",
              }));
    EXPECT_EQ(form->markingStr, "W: UNCLASSIFIED\rNON CLASSIFIE\r#");

    // No name, no preview.
    Build(R"({"class": "T"})");
    EXPECT_EQ(form->reOutput->Text(), "");
    // An emptied control still has one paragraph. The count is asserted first because the next
    // line indexes into it.
    ASSERT_EQ(form->reOutput->Paragraphs().size(), 1u);
    EXPECT_TRUE(form->reOutput->Paragraphs()[0].Runs.empty());
}

// The date and class tags are replaced wherever they occur and however they are written, while
// other tags such as the line break pass through unchanged.
TEST(FormatDateText, ReplacesTheTagsInAnyCase) {
    rtl::FormatSettings().ShortDateFormat = "dd/mm/yyyy";
    // Differs from the slash in the format on purpose: 05-01-2030 shows that the slash was
    // replaced by the separator.
    rtl::FormatSettings().DateSeparator = '-';
    // Day and month are different single digits, so swapped fields or a lost leading zero would
    // show.
    const rtl::TDateTime date = rtl::EncodeDate(2030, 1, 5);
    // Tags without a closing bracket must stay as they are. In the last case the expected literal
    // is split because a hex escape takes every hex digit that follows, and would swallow the 05
    // of the date.
    struct {
        const char* text;
        const char* dateFormat;
        const char* className;
        const char* out;
    } const cases[] = {
        {"<BR>Review: <DATE>", "", "", "<BR>Review: 05-01-2030"},
        {"<date> and <Date>, <CLASS>/<class>", "", "SECRET",
         "05-01-2030 and 05-01-2030, SECRET/SECRET"},
        {" - <CLASS> from <DATE>", "yyyy\"-\"mm\"-\"dd", "R", " - R from 2030-01-05"},
        {"<DATE <CLASS", "", "R", "<DATE <CLASS"},
        {"\xC3\x9C<dAtE>\xC3\x9C", "", "",
         "\xC3\x9C"
         "05-01-2030\xC3\x9C"},
    };
    for (const auto& c : cases) {
        // The format is read from this global, not passed as an argument. When it is empty, the
        // locale's short format applies.
        ReviewControl.dateFormat = c.dateFormat;
        EXPECT_EQ(sorvane::FormatDateText(c.text, date, c.className), c.out) << c.text;
    }
}

// Each test runs in a process of its own, so the process's first failure is its own.
TEST(TryFormatting, LogsTheFirstFailureOfTheProcessOnly) {
    testkit::TModuleKit kit;
    kit.Attach(sorvane::ohaWord);
    kit.FinishStartup();
    // Startup may have logged texts of its own, so only the growth from here on counts.
    const std::size_t before = kit.LogTexts().size();
    std::vector<std::string> ran;
    // Makes a step that records its name and then throws. The name is captured by value because
    // the returned function outlives this call, while the list is shared by reference.
    const auto fails = [&](const char* name) {
        return [&ran, name] {
            ran.push_back(name);
            throw rtl::Exception(std::string("no ") + name);
        };
    };
    const auto works = [&](const char* name) { return [&ran, name] { ran.push_back(name); }; };
    // A step that succeeds must not use up the one warning, so a success comes before the first
    // failure.
    sorvane::TryFormatting("font", works("font"));
    sorvane::TryFormatting("colour", fails("colour"));
    sorvane::TryFormatting("size", works("size"));
    // The second failure of the process: swallowed like the first, but not logged.
    sorvane::TryFormatting("style", fails("style"));
    sorvane::TryFormatting("alignment", works("alignment"));
    // All five names in call order: a failed step neither escapes as an exception nor keeps later
    // steps from running.
    EXPECT_EQ(ran, (std::vector<std::string>{"font", "colour", "size", "style", "alignment"}));
    const std::vector<std::string> log = kit.LogTexts();
    // Exactly one new entry for two failures. Fatal, so that the text check below looks at that
    // entry.
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back(), "WARNING - marking formatting (colour) not available here: no colour");
}

// The process's one report is used up by its first failure even if no module exists to log it, so
// a later failure with a module present stays silent too.
TEST(TryFormatting, AFirstFailureWithoutModuleIsTheOneNotLogged) {
    bool ran = false;
    // Has to come before the kit is created. The exception must be swallowed here as well,
    // although there is no log to write to.
    sorvane::TryFormatting("colour", [] { throw rtl::Exception("no colour"); });
    testkit::TModuleKit kit;
    kit.Attach(sorvane::ohaWord);
    kit.FinishStartup();
    const std::size_t before = kit.LogTexts().size();
    sorvane::TryFormatting("font", [&] {
        ran = true;
        throw rtl::Exception("no font");
    });
    // Shows that the step really ran and threw, so the unchanged log is not due to a skipped step.
    EXPECT_TRUE(ran);
    EXPECT_EQ(kit.LogTexts().size(), before);
}

}  // namespace
