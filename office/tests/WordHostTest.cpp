// The Word host on the Word stand-in: its unit objects, the marking it stores in headers,
// footers and the marking variable, the marking it reads back, and a saved document
// read by the label reader and reopened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "labels/LabelReader.h"
#include "office/WordHost.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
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
using om::word::TStory;
using om::word::TWordDocument;
using sorvane::TWordHost;

// The class T has an empty "real" text and no level, which makes it a marking that can be stored
// but has nothing to show. The release texts combine into "CONFIDENTIAL REL TO ALPHA/BRAVO" for C:
// " REL TO " before the first name and "/" between the names.
const char* const Configuration = R"json({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME" },
  "classifications": [
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true, "class-level": "3" },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clMaroon", "enabled": true, "class-level": "4" },
    { "real": "", "display": "NAMELESS", "class": "T", "color": "clNavy", "enabled": true }
  ],
  "classification_formatting": {
    "beforeReleaseStrings": " REL TO ", "betweenReleaseStrings": "/",
    "formatClassification": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" },
    "formatReleaseMarking": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" }
  },
  "quickSelect": [],
  "release_markings": [ { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" } ],
  "release_groups": [],
  "categories": [],
  "review_control": {},
  "outlook_control": {},
  "word_document_control": { "addToHeader": true, "addToFooter": true },
  "excel_control": {}, "powerPoint_control": {}, "crypto_control": {}
})json";

const std::string R = R"({"class":"R","rel":["A"]})";
const std::string C = R"({"class":"C","rel":["A","B"]})";
const std::string T = R"({"class":"T"})";

const char* const Locked = "The contents of this content control are locked and cannot be edited.";

// A story as "paragraph|paragraph", control marks as [ and ], "(c)" after a centred
// paragraph.
std::string Picture(const TStory& story) {
    // Two paragraphs, the first centred with a control around its text, come out as "[RESTRICTED
    // REL TO ALPHA](c)|Head". One string thus shows order, control borders and alignment at once,
    // and a failing comparison prints all of it.
    std::string out;
    for (std::int32_t p = 0; p < story.ParagraphCount(); ++p) {
        if (p > 0) out += "|";
        std::u16string text;
        // Text is gathered in UTF-16 and converted in runs, not unit by unit, because a character
        // made of two units cannot be converted in halves.
        const auto flush = [&] {
            out += rtl::Utf16ToUtf8(text);
            text.clear();
        };
        // The last unit of a paragraph is its mark, which is left out; the "|" between paragraphs
        // stands for it.
        for (std::int32_t i = story.ParagraphStart(p); i < story.ParagraphEnd(p) - 1; ++i) {
            switch (story.KindAt(i)) {
                case om::word::TUnitKind::ukControlStart:
                    flush();
                    out += "[";
                    break;
                case om::word::TUnitKind::ukControlEnd:
                    flush();
                    out += "]";
                    break;
                default:
                    text += story.Units()[static_cast<std::size_t>(i)];
            }
        }
        flush();
        if (story.ParaFormatOfParagraph(p).Alignment == 1) out += "(c)";
    }
    return out;
}

class WordHostTest : public ::testing::Test {
  protected:
    // The order counts: the configuration is in place before the module is made, Word is attached
    // before the host is built on it, and the host pointer is fetched after start-up. The module
    // owns the host, so the pointer kept here is only borrowed.
    void SetUp() override {
        kit.InstallConfiguration(Configuration);
        sorvane::TAddInModule& module = kit.Create();
        module.AttachNativeWord(static_cast<om::word::IWordApplication*>(App.get()));
        module.SetHost(std::make_unique<TWordHost>(&module));
        kit.FinishStartup();
        host = dynamic_cast<TWordHost*>(module.Host());
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(sorvane::MarkingPropertyName, "SorvaneMarking");
        // Both switches come from "addToHeader" and "addToFooter" in the configuration. Tests
        // change them freely, so each relies on this fresh start.
        ASSERT_TRUE(sorvane::WordSwitches[0] && sorvane::WordSwitches[1]);
    }
    // Ends injected failures before the members are destroyed, so that they do not strike while
    // the module and Word shut down.
    void TearDown() override { Driver.StopFailures(); }

    // A document with this header and footer text in section 1's primary ones.
    TWordDocument& NewDoc(const std::string& header = "Head", const std::string& footer = "Foot") {
        // The new document becomes the active one, which is the one the host marks; tests that
        // make several documents rely on that.
        TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("Body"));
        SetStory(doc, 1, true, header);
        SetStory(doc, 1, false, footer);
        return doc;
    }
    static com::TComPtr<com::IDispatch> StoryRange(TWordDocument& doc, int section, bool header,
                                                   int kind = 1) {
        // Goes through late-bound calls like those of an add-in. Story below reads the model
        // directly, so what is written one way is checked the other way.
        auto s = omtest::Item(DispGetObject(&doc, "Sections").get(), TVariant(section));
        auto hf = DispGet(s.get(), header ? "Headers" : "Footers", {TVariant(kind)}).AsDispatch();
        return DispGetObject(hf.get(), "Range");
    }
    static void SetStory(TWordDocument& doc, int section, bool header, const std::string& text) {
        DispPut(StoryRange(doc, section, header).get(), "Text", TVariant(text));
    }
    static const TStory& Story(TWordDocument& doc, bool header, int kind = 1, int section = 1) {
        return *doc.HeaderFooterStory(section, kind, header);
    }
    // Every control of a story: "tag/title/locks".
    static std::vector<std::string> Controls(const TStory& story) {
        // The two letters are the lock on the contents and the lock on the control itself:
        // "Sorvane_Class/Classification/LL" is fully locked, and "--" at the end means that
        // neither is set.
        std::vector<std::string> out;
        for (const auto& c : story.Controls())
            out.push_back(c->Tag + "/" + c->Title + "/" + (c->LockContents ? "L" : "-") +
                          (c->LockControl ? "L" : "-"));
        return out;
    }
    // A control tagged as the marking, around the text of a story's paragraph.
    static void AddMarkingControl(TWordDocument& doc, bool header, int paragraph) {
        // Builds a control that the host will take for its own by tag and title, but without
        // locks, so it can be told apart from one the host has written.
        auto story = StoryRange(doc, 1, header);
        auto p = omtest::Item(DispGetObject(story.get(), "Paragraphs").get(), TVariant(paragraph));
        auto r = DispGetObject(p.get(), "Range");
        DispCall(r.get(), "MoveEnd", {TVariant(1), TVariant(-1)});  // its text, not its mark
        auto cc = DispCall(DispGetObject(&doc, "ContentControls").get(), "Add",
                           {TVariant(0), TVariant(r.get())})
                      .AsDispatch();
        DispPut(cc.get(), "Tag", TVariant("Sorvane_Class"));
        DispPut(cc.get(), "Title", TVariant("Classification"));
    }
    static std::string Var(TWordDocument& doc, const std::string& name = "SorvaneMarking") {
        auto* v = doc.FindVariable(name);
        return v ? v->second : "<none>";
    }
    static std::string ClassOf(const std::string& marking) {
        return rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(marking));
    }

    testkit::TModuleKit kit;
    // Declared before Driver, which is built on it: members are made in this order and destroyed
    // in reverse, so the driver does not outlive the application.
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver Driver{*App};
    TWordHost* host = nullptr;
};

TEST_F(WordHostTest, TheHostMakesAndFreesItsUnitObjects) {
    EXPECT_EQ(host->AppName(), "Word");
    ASSERT_NE(sorvane::ParaMarkDocWatchTimer, nullptr);
    // The document watcher runs from the start, every 400 ms, while the shift timer is made ready
    // but stays off.
    EXPECT_TRUE(sorvane::ParaMarkDocWatchTimer->Enabled());
    EXPECT_EQ(sorvane::ParaMarkDocWatchTimer->Interval(), 400u);
    ASSERT_NE(sorvane::WordQuickSelectShiftTimer, nullptr);
    EXPECT_FALSE(sorvane::WordQuickSelectShiftTimer->Enabled());
    EXPECT_EQ(sorvane::WordQuickSelectShiftTimer->Interval(), 150u);
    // The hooks reach the module: the configured level and the log.
    ASSERT_TRUE(sorvane::ParaMarkLevelFunc);
    // The 4 is the "class-level" configured for CONFIDENTIAL, so the hook really looks it up in
    // the module's configuration.
    EXPECT_EQ(sorvane::ParaMarkLevelFunc(C), 4);
    sorvane::ParaMarkLog("WARNING - from the paragraphs");
    EXPECT_EQ(kit.LogTexts().back(), "WARNING - from the paragraphs");
    kit.Advance(1000);  // the watcher ticks harmlessly

    // Timers, popup and hooks are globals. Detaching has to reset each of them, or a later tick or
    // call would reach a host that is gone.
    kit.Detach();
    EXPECT_EQ(sorvane::ParaMarkDocWatchTimer, nullptr);
    EXPECT_EQ(sorvane::WordQuickSelectShiftTimer, nullptr);
    EXPECT_EQ(sorvane::QuickSelectPopup, nullptr);
    EXPECT_FALSE(sorvane::ParaMarkLevelFunc);
    EXPECT_FALSE(sorvane::ParaMarkLogProc);
}

// What the document holds before, the switches and the marking -> each story and the
// variable afterwards.
TEST_F(WordHostTest, MarkingStorage) {
    struct {
        const char* what;
        std::string header, footer;
        bool toHeader, toFooter;
        // Runs with both switches on, whatever the row sets later, so a prior marking is written
        // to header and footer alike.
        std::function<void(TWordHost&, TWordDocument&)> before;
        std::string marking;
        std::string headerAfter, footerAfter;
        std::size_t headerControls, footerControls;
        const char* variableClass;  // "" when no variable
    } rows[] = {
        {"new controls", "Head", "Foot", true, true, nullptr, R,
         "[RESTRICTED REL TO ALPHA](c)|Head", "Foot|[RESTRICTED REL TO ALPHA](c)", 1, 1, "R"},
        {"an empty header", "", "", true, true, nullptr, R, "[RESTRICTED REL TO ALPHA](c)|",
         "|[RESTRICTED REL TO ALPHA](c)", 1, 1, "R"},
        {"re-applied in place", "Head", "Foot", true, true,
         [](TWordHost& h, TWordDocument&) { h.ApplyMarking(C); }, R,
         "[RESTRICTED REL TO ALPHA](c)|Head", "Foot|[RESTRICTED REL TO ALPHA](c)", 1, 1, "R"},
        {"of two controls the later", "One\rTwo", "Foot", true, false,
         [](TWordHost&, TWordDocument& d) {
             // Both controls carry the marking's tag, so the host has to choose. The row expects
             // the later one to be rewritten, while the first keeps "One", its alignment and its
             // missing locks.
             AddMarkingControl(d, true, 1);
             AddMarkingControl(d, true, 2);
         },
         R, "[One]|[RESTRICTED REL TO ALPHA](c)", "Foot", 2, 0, "R"},
        {"nothing to show removes the controls", "Head", "Foot", true, true,
         [](TWordHost& h, TWordDocument&) { h.ApplyMarking(C); }, T, "Head", "Foot|(c)", 0, 0, "T"},
        {"header only", "Head", "Foot", true, false, nullptr, C,
         "[CONFIDENTIAL REL TO ALPHA/BRAVO](c)|Head", "Foot", 1, 0, "C"},
        {"both passes off: the variable only", "Head", "Foot", false, false, nullptr, R, "Head",
         "Foot", 0, 0, "R"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The row before may have left a switch off; without this reset its setting would also
        // govern this row's preparation.
        sorvane::WordSwitches[0] = sorvane::WordSwitches[1] = true;
        TWordDocument& doc = NewDoc(row.header, row.footer);
        if (row.before) row.before(*host, doc);
        sorvane::WordSwitches[0] = row.toHeader;
        sorvane::WordSwitches[1] = row.toFooter;
        host->ApplyMarking(row.marking);
        EXPECT_EQ(Picture(Story(doc, true)), row.headerAfter);
        // Header and footer differ when the controls are removed: the header goes back to "Head",
        // while the footer keeps the added paragraph, empty and centred, as "Foot|(c)".
        EXPECT_EQ(Picture(Story(doc, false)), row.footerAfter);
        EXPECT_EQ(Story(doc, true).Controls().size(), row.headerControls);
        EXPECT_EQ(Story(doc, false).Controls().size(), row.footerControls);
        EXPECT_EQ(ClassOf(Var(doc)), row.variableClass);
        // The stored text must equal the host's record of the last marking, and not just agree
        // with it in class.
        EXPECT_EQ(Var(doc), sorvane::LastXMarkingStr);
        // Written controls carry the marking's tag, title and both locks.
        for (const bool header : {true, false}) {
            const auto controls = Controls(Story(doc, header));
            if (!controls.empty()) {
                // Only the last control is checked, because in the row with two controls the first
                // one was made by the test and has no locks.
                EXPECT_EQ(controls.back(), "Sorvane_Class/Classification/LL");
            }
        }
        // The first-page and even-page stories got theirs too.
        EXPECT_EQ(Story(doc, true, 2).Controls().size(),
                  row.toHeader && row.marking != T ? 1u : 0u);
        // Even pages are checked for the footer and first pages for the header, so both extra
        // kinds are covered once. T shows nothing and therefore leaves no control in them.
        EXPECT_EQ(Story(doc, false, 3).Controls().size(),
                  row.toFooter && row.marking != T ? 1u : 0u);
        // Whatever happens in headers and footers, the body text must come through unchanged.
        EXPECT_EQ(Picture(*doc.MainStory()), "Body");
        EXPECT_TRUE(doc.Close(0));
    }
}

TEST_F(WordHostTest, LinkedHeadersOfTwoSectionsGetOneControlPerStory) {
    TWordDocument& doc = NewDoc();
    // The break inside the body text gives a second section, whose header at first is linked to
    // that of section 1.
    Driver.Select(doc, 2, 2);
    ASSERT_TRUE(Driver.InsertPageBreak(doc));
    ASSERT_EQ(doc.Sections().size(), 2u);
    // The same story object is reached through both sections. A host that marked once per section
    // would write to it twice, so the picture below must show a single marking.
    ASSERT_EQ(doc.HeaderFooterStory(2, 1, true), doc.HeaderFooterStory(1, 1, true));
    host->ApplyMarking(R);
    EXPECT_EQ(Picture(Story(doc, true)), "[RESTRICTED REL TO ALPHA](c)|Head");
    EXPECT_EQ(Picture(Story(doc, false)), "Foot|[RESTRICTED REL TO ALPHA](c)");
    // Unlinked, the second section's header is a story of its own (a copy of the
    // first), whose control is rewritten in place as well.
    doc.SetLinkToPrevious(2, 1, true, false);
    // Makes sure the unlinking really gave two stories; otherwise the loop below would check the
    // same one twice.
    ASSERT_NE(doc.HeaderFooterStory(2, 1, true), doc.HeaderFooterStory(1, 1, true));
    // The copied header brought its control along, so this pass has to find and rewrite a control
    // in each story and not add another.
    host->ApplyMarking(C);
    for (const int section : {1, 2}) {
        EXPECT_EQ(Picture(Story(doc, true, 1, section)),
                  "[CONFIDENTIAL REL TO ALPHA/BRAVO](c)|Head");
        EXPECT_EQ(Story(doc, true, 1, section).Controls().size(), 1u);
    }
}

TEST_F(WordHostTest, AWrittenControlRefusesTyping) {
    TWordDocument& doc = NewDoc();
    host->ApplyMarking(R);
    const auto story = doc.HeaderFooterStory(1, 1, true);
    // Position 3 lies inside the control: unit 0 is its start mark, units 1 and 2 are "R" and "E",
    // so the caret stands before the "S".
    Driver.SelectIn(doc, story, 3, 3);
    EXPECT_FALSE(Driver.Type(doc, "x"));
    ASSERT_FALSE(Driver.Refusals().empty());
    // The refusal must come from the lock on the contents, not from some other reason why typing
    // could fail.
    EXPECT_EQ(Driver.Refusals().back(), Locked);
    EXPECT_EQ(Picture(*story), "[RESTRICTED REL TO ALPHA](c)|Head");
}

// A write that fails: a new control goes again (its paragraph stays), a rewritten one is
// locked again; the error reaches the caller.
TEST_F(WordHostTest, FailedWritesLeaveNoOpenControl) {
    TWordDocument& doc = NewDoc();
    // With the footer pass off, the failure can only come from the header.
    sorvane::WordSwitches[1] = false;
    Driver.FailMember("Range", "Text", "The disk is full.");
    EXPECT_THAT(omtest::ErrorOf([&] { host->ApplyMarking(R); }),
                testing::HasSubstr("The disk is full."));
    // The new paragraph was already inserted and centred when its text failed. The control is
    // taken out again, but the empty paragraph stays.
    EXPECT_EQ(Picture(Story(doc, true)), "(c)|Head");
    EXPECT_TRUE(Story(doc, true).Controls().empty());
    // The variable is written after the stories, so a failure in a header leaves the document
    // without a stored marking it does not show.
    EXPECT_EQ(Var(doc), "<none>");

    Driver.StopFailures();
    TWordDocument& marked = NewDoc();
    host->ApplyMarking(R);
    Driver.FailMember("Range", "Text", "The disk is full.");
    EXPECT_THAT(omtest::ErrorOf([&] { host->ApplyMarking(C); }),
                testing::HasSubstr("The disk is full."));
    // Rewriting has to unlock the control first. Both locks must be back after the error, or the
    // user could type into the marking.
    EXPECT_THAT(Controls(Story(marked, true)),
                testing::ElementsAre("Sorvane_Class/Classification/LL"));
    // The old class stays stored, since the second marking did not get as far as the variable.
    EXPECT_EQ(ClassOf(Var(marked)), "R");
}

TEST_F(WordHostTest, WithoutAPropertyKeyNothingIsChanged) {
    TWordDocument& doc = NewDoc();
    sorvane::MarkingPropertyName.clear();
    // With both passes off only the variable would be written, and that needs the key too. The
    // error must therefore come in either case.
    for (const bool passes : {true, false}) {
        sorvane::WordSwitches[0] = sorvane::WordSwitches[1] = passes;
        EXPECT_EQ(omtest::ErrorOf([&] { host->ApplyMarking(R); }),
                  "The marking cannot be stored: the configuration names no marking property.");
    }
    // Header and footer are unchanged although the passes were on in the first round: the key is
    // checked before anything is written.
    EXPECT_EQ(Picture(Story(doc, true)), "Head");
    EXPECT_EQ(Picture(Story(doc, false)), "Foot");
    EXPECT_TRUE(doc.Variables().empty());
    // Reading under an empty name gives an empty answer, while writing under one raises an error,
    // so no variable without a name can come about.
    EXPECT_EQ(host->getCustomDocProp(""), "");
    EXPECT_NE(omtest::ErrorOf([&] { host->setCustomDocProp("", "x"); }), "");
    EXPECT_TRUE(doc.Variables().empty());
    EXPECT_EQ(sorvane::DocumentMarkingOf(&doc), "");
}

TEST_F(WordHostTest, CurrentMarkingReadsTheVariableThenThePropertyThenTheDefault) {
    struct {
        // The rows run from the strongest source to the weakest: variable, file property,
        // configured default, nothing.
        const char* what;
        std::string variable, property, defaultMarking, current;
    } rows[] = {
        {"variable", R, "", "", R},
        {"variable before property", R, C, T, R},
        {"property only", "", C, T, C},
        {"an empty variable", "<empty>", C, "", C},
        {"neither, with a default", "", "", T, T},
        {"neither, no default", "", "", "", ""},
    };
    for (const auto& row : rows) {
        TWordDocument& doc = NewDoc();
        // "<empty>" is a mark of this table for a variable that exists with no content, while ""
        // means that no variable is made. An empty variable does not count as a marking, so the
        // property is used.
        if (row.variable == "<empty>")
            doc.Variables().emplace_back("SorvaneMarking", "");
        else if (!row.variable.empty())
            doc.Variables().emplace_back("SorvaneMarking", row.variable);
        if (!row.property.empty())
            sorvane::WriteCustomDocProperty(&doc, "SorvaneMarking", row.property);
        sorvane::DefaultMarking = row.defaultMarking;
        EXPECT_EQ(host->CurrentMarking(), row.current) << row.what;
        // getCustomDocProp looks at the variable alone: in the "property only" row it answers ""
        // although CurrentMarking gives C.
        EXPECT_EQ(host->getCustomDocProp("SorvaneMarking"),
                  row.variable == "<empty>" ? "" : row.variable)
            << row.what;
        // Closing each document also sets up the last check, which needs a state with none open.
        EXPECT_TRUE(doc.Close(0));
    }
    // No document at all.
    sorvane::DefaultMarking = T;
    // Without a document the default still applies, and the direct lookup answers empty instead of
    // failing.
    EXPECT_EQ(host->CurrentMarking(), T);
    EXPECT_EQ(host->getCustomDocProp("SorvaneMarking"), "");
}

// Saved by the stand-in and read back: the label reader finds the variable in the file,
// and the reopened document has the same paragraph marks and labels.
TEST_F(WordHostTest, ASavedDocumentKeepsItsMarkings) {
    omtest::TTempFolder dir;
    TWordDocument& doc = NewDoc();
    // Three paragraphs, so that the marked second one has unmarked neighbours, and the third is
    // free to be marked after reopening.
    DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("First\rSecond\rThird"));
    host->ApplyMarking(R);
    // Taken now, because the paragraph marking comes after it and the comparisons below need the
    // document's own marking.
    const std::string marking = sorvane::LastXMarkingStr;
    auto paragraphs = DispGetObject(&doc, "Paragraphs");
    ASSERT_TRUE(
        sorvane::ApplyParagraphMarking(omtest::Item(paragraphs.get(), TVariant(2)).get(), C));
    const std::string path = dir.File("marked.docx");
    doc.WriteFile(path);
    doc.SavedAs(path);

    EXPECT_EQ(sorvane::ReadClassificationProperty(path, "SorvaneMarking"), marking);
    int status = 0;
    // Looks into the package with an outside tool, so the names in the settings part are checked
    // without the product's own reader.
    const std::string settings =
        omtest::RunCommand("unzip -p '" + path + "' word/settings.xml", status);
    ASSERT_EQ(status, 0);
    EXPECT_THAT(settings, testing::HasSubstr("<w:docVar w:name=\"SorvaneMarking\""));
    // A paragraph marking has a numbered variable of its own beside the document's; 1 is the first
    // number given out.
    EXPECT_THAT(settings, testing::HasSubstr("<w:docVar w:name=\"SVParaMark_1\""));
    ASSERT_TRUE(doc.Close(0));

    TWordDocument& back = *App->OpenDocument(path, false);
    auto reopened = DispGetObject(&back, "Paragraphs");
    EXPECT_EQ(sorvane::ReadParagraphMarking(omtest::Item(reopened.get(), TVariant(2)).get()), C);
    // The neighbour stays unmarked, so the marking came back on its own paragraph and did not
    // spread.
    EXPECT_EQ(sorvane::ReadParagraphMarking(omtest::Item(reopened.get(), TVariant(1)).get()), "");
    EXPECT_EQ(host->CurrentMarking(), marking);
    EXPECT_EQ(Picture(Story(back, true)), "[RESTRICTED REL TO ALPHA](c)|Head");
    EXPECT_THAT(Controls(Story(back, true)),
                testing::ElementsAre("Sorvane_Class/Classification/LL"));
    ASSERT_EQ(back.Shapes().size(), 1u);
    // The label's shape carries the same number as the variable, which is how the two can still be
    // matched after reopening.
    EXPECT_EQ(back.Shapes()[0]->Name, "SVParaMarkShape_1");
    // A result of 0 means that no shape was removed: the label restored from the file still counts
    // as belonging to a marked paragraph.
    EXPECT_EQ(sorvane::RemoveOrphanedMarkShapes(&back, 0), 0);
    // Marking again continues the document's counter.
    ASSERT_TRUE(sorvane::ApplyParagraphMarking(omtest::Item(reopened.get(), TVariant(3)).get(), R));
    // The first marking took number 1 before the save and this one takes 2. Had the counter
    // started afresh after reopening, the new marking would have clashed with the names already in
    // the file.
    EXPECT_EQ(back.FindVariable("SVParaMarkNextId")->second, "2");
}

}  // namespace
