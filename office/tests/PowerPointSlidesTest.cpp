// The PowerPoint host's slide markings: applying to the selected slides, the first-slide
// rule, the scan before save, print and export, the masters, and new slides on the
// virtual clock.

#include <gtest/gtest.h>

#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "office/tests/PowerPointTestKit.h"

namespace {

using namespace ppttest;
using Texts = std::vector<std::string>;

// Markings are JSON text with a class and a list of release codes. These two overlap in B alone,
// so a deck holding both has exactly one shared code.
const std::string RelAB = R"({"class":"R","rel":["A","B"]})";
const std::string RelBC = R"({"class":"R","rel":["B","C"]})";
// An empty release list is a valid marking of class R. It differs from a slide without a tag,
// which counts as unclassified.
const std::string RNone = R"({"class":"R","rel":[]})";
// The closing line of the scan's error message starts with these seven blanks. Being a pointer and
// not a literal, it has to be joined to a std::string with +.
const char* const Seven = "       ";

TEST_F(PowerPointHostTest, ApplyingMarksTheSelectedSlidesAndReadsTheShownOne) {
    auto& pres = Deck({"", "", ""});
    EXPECT_EQ(host->AppName(), "PowerPoint");
    EXPECT_EQ(host->CurrentMarking(), "");
    SetProperty(pres, "defaultMarking", U);
    EXPECT_EQ(host->CurrentMarking(), U) << "the default when the shown slide has no tag";

    // Slide 2 lies between the selected ones, so a version that marked the whole range from 1 to 3
    // would fail below.
    Driver.Select(pres, {1, 3});
    host->ApplyMarking(R);
    // The stored tag is the string the release form built last, which need not match R character
    // for character. That is why slide 3 is checked by its class instead.
    EXPECT_EQ(Tag(pres, 1), sorvane::LastXMarkingStr);
    EXPECT_EQ(rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(Tag(pres, 3))), "R");
    EXPECT_EQ(Tag(pres, 2), "");
    const std::string text = TextOf(R);
    EXPECT_EQ(text, "RESTRICTED REL TO ALPHA");
    // Shapes lists each shape as name, colon, text. An empty list therefore means that no box was
    // drawn at all.
    EXPECT_EQ(Shapes(pres, 1), Texts{"Sorvane:" + text});
    EXPECT_EQ(Shapes(pres, 2), Texts{});
    // Along the bottom, the slide's width, the preview's height.
    const auto* box = Box(pres, 3);
    ASSERT_NE(box, nullptr);
    const double H = sorvane::RelForm->reOutput->Height();
    EXPECT_EQ(box->Left, 0);
    EXPECT_EQ(box->Width, pres.SlideWidth);
    EXPECT_EQ(box->Top, pres.SlideHeight - H);
    EXPECT_EQ(box->Height, H);

    // Reading follows the slide shown in the window: slide 3 answers with its own tag, while slide
    // 2 has none and falls back to the presentation's default.
    Driver.Show(pres, 3);
    EXPECT_EQ(host->CurrentMarking(), Tag(pres, 3));
    Driver.Show(pres, 2);
    EXPECT_EQ(host->CurrentMarking(), U);
}

TEST_F(PowerPointHostTest, WithoutAMarkingPropertyNothingIsWrittenAndEverythingReadsEmpty) {
    auto& pres = Deck({R, ""});
    // The name is cleared after the deck is built, so slide 1 was set up with R and still reads as
    // empty from here on.
    sorvane::MarkingPropertyName.clear();
    EXPECT_EQ(host->CurrentMarking(), "");
    // Applying has to fail before it draws. A box without a stored tag would show a marking that
    // the later checks cannot read, so slide 1 must still have no shapes.
    EXPECT_THROW(host->ApplyMarking(C), rtl::Exception);
    EXPECT_THROW(host->setCustomPowerPointProp("", R), rtl::Exception);
    EXPECT_EQ(Shapes(pres, 1), Texts{});
    EXPECT_EQ(host->getCustomPowerPointProp(""), "");
    std::string warnings;
    EXPECT_EQ(host->FirstSlideMarkingProblems(warnings), "");
    EXPECT_EQ(pres.Properties()->Custom.size(), 0u);
}

// Slide tags -> errors and warnings. Names come from the configured level (RESTRICTED is
// level 3 but the list's fourth entry).
TEST_F(PowerPointHostTest, FirstSlideRule) {
    // A first slide below the highest other slide, or releasing to a code the others do not share,
    // is an error; being higher or releasing to fewer is a warning. The shared codes come from the
    // other slides: RNone before RelAB and RelBC still finds B. With R, C, C the message names
    // slide 2, the first at the top level. Each text ends in a carriage return so that several can
    // be joined.
    struct {
        const char* what;
        std::vector<std::string> tags;
        std::string errors, warnings;
    } rows[] = {
        {"one slide", {C}, "", ""},
        {"only slide 2 marked",
         {"", R},
         "The first slide has no classification - slide 2 is RESTRICTED.\r",
         ""},
        {"slides 2 and 3 at one top level",
         {R, C, C},
         "The first slide is RESTRICTED, but slide 2 is CONFIDENTIAL - the first slide must carry "
         "the highest classification.\r",
         ""},
        {"the first higher",
         {S, R, C},
         "",
         "The first slide (SECRET) is classified higher than all other slides (highest: "
         "CONFIDENTIAL).\r"},
        {"the first with a code not all share",
         {RelAB, RelAB, RelBC},
         "The first slide releases to A, which not all slides above U allow (they share: B).\r",
         ""},
        {"the first without codes",
         {RNone, RelAB, RelBC},
         "",
         "The first slide does not release to B, which all slides above U allow.\r"},
        {"an unclassified other slide has no releases to share",
         {C, U},
         "",
         "The first slide (CONFIDENTIAL) is classified higher than all other slides (highest: "
         "UNCLASSIFIED).\r"},
        {"nothing recognised on the others", {C, X, ""}, "", ""},
        {"no shared code",
         {RelAB, RelAB, R"({"class":"R","rel":["C"]})"},
         "The first slide releases to A B, which not all slides above U allow (they share: "
         "(none)).\r",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto& pres = Deck(row.tags);
        // The old content proves that the output is overwritten: rows without warnings expect an
        // empty string, not "stale".
        std::string warnings = "stale";
        EXPECT_EQ(host->FirstSlideMarkingProblems(warnings), row.errors);
        EXPECT_EQ(warnings, row.warnings);
        EXPECT_TRUE(pres.Saved()) << "the rule changes nothing";
        // Each row starts from its own deck, so no slide or tag carries over into the next one.
        pres.Close();
    }
}

TEST_F(PowerPointHostTest, ReleaseTexts) {
    EXPECT_EQ(sorvane::ReleaseListText({}), "(none)");
    EXPECT_EQ(sorvane::ReleaseListText({"B", "C"}), "B C");
    // The result keeps the codes of the first list that the second lacks, in the first list's
    // order and ignoring case: A, b, C without B leaves "A C". Nothing missing gives an empty
    // string, unlike the "(none)" of an empty release list.
    EXPECT_EQ(sorvane::MissingCodes({"A", "b", "C"}, {"B"}), "A C");
    EXPECT_EQ(sorvane::MissingCodes({"A"}, {"a"}), "");
}

TEST_F(PowerPointHostTest, TheScanRewritesEveryClassifiedSlideAndKeepsTheOthers) {
    auto& pres = Deck({C, R, R"({"class":"X","rel":["A"]})", ""});
    // Slide 1: two boxes of that name; slide 3: a class the configuration does not list.
    AddBox(pres, 1, "Title", "Hello");
    // The odd position and size make it visible if the scan moves or resizes an existing box
    // instead of just replacing its text.
    AddBox(pres, 1, "Sorvane", "old one", 1, 2, 3, 4);
    AddBox(pres, 1, "Sorvane", "old two");
    AddBox(pres, 3, "Sorvane", "stale");
    // This stored marking disagrees with slide 1, so finding C there afterwards proves that the
    // scan replaced it.
    SetProperty(pres, "SorvaneMarking", S);

    // Class X is reported like a missing tag, and both slides appear in one message instead of
    // stopping at the first. Slide 1 (C) also outranks slide 2 (R), but that is a mere warning and
    // is not part of this error text.
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        std::string("Slide 3 has no classification\rSlide 4 has no "
                    "classification\r\r") +
            Seven + "(please correct, then the presentation can be saved or printed)",
        vcl::mrOk);
    // The failure does not undo the work: slides 1 and 2 are rewritten although slides 3 and 4
    // make the result false.
    EXPECT_FALSE(host->powerPointEnsureMarkings());
    EXPECT_FALSE(sorvane::ProgressForm->Visible());

    // The first box of the name receives the text. The second is emptied but not deleted, so an
    // outdated marking cannot stay readable beside the new one.
    EXPECT_EQ(Shapes(pres, 1), (Texts{"Title:Hello", "Sorvane:" + TextOf(C), "Sorvane:"}));
    // The box kept its place; a new one sits centred in the preview's size.
    EXPECT_EQ(pres.SlideAt(1)->Live()[1]->Left, 1);
    EXPECT_EQ(pres.SlideAt(1)->Live()[1]->Height, 4);
    const auto* added = Box(pres, 2);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(rtl::Utf16ToUtf8(added->Body.Text()), TextOf(R));
    const double W = sorvane::RelForm->reOutput->Width();
    const double H = sorvane::RelForm->reOutput->Height();
    // The scan's new box is as wide as the preview and centred: 200 wide on a slide of 960 would
    // start at 480 - 100 = 380. Applying by hand instead draws a box across the whole slide.
    EXPECT_EQ(added->Left, pres.SlideWidth / 2 - W / 2);
    EXPECT_EQ(added->Top, pres.SlideHeight - H);
    EXPECT_EQ(added->Width, W);
    EXPECT_EQ(added->Height, H);
    // Without a recognised class there is no text to write, so the old box keeps its content and
    // slide 4 gets no box.
    EXPECT_EQ(Shapes(pres, 3), Texts{"Sorvane:stale"});
    EXPECT_EQ(Shapes(pres, 4), Texts{});
    // Slide 1's tag is the presentation's marking, errors or not; tags stay.
    EXPECT_EQ(Property(pres, "SorvaneMarking"), C);
    EXPECT_EQ(Tag(pres, 2), R);
    // The masters carry slide 1's text.
    EXPECT_EQ(pres.NotesMaster.Header, TextOf(C));
    EXPECT_EQ(pres.HandoutMaster.Footer, TextOf(C));
}

TEST_F(PowerPointHostTest, AnUntaggedFirstSlideLeavesTheStoredMarking) {
    auto& pres = Deck({"", R});
    SetProperty(pres, "SorvaneMarking", C);
    // Slide 1 is reported twice, first by the check of each slide and then by the first-slide
    // rule. The last error's own carriage return plus one more makes the blank line before the
    // closing text.
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        std::string("Slide 1 has no classification\rThe first slide has no "
                    "classification - slide 2 is RESTRICTED.\r\r") +
            Seven + "(please correct, then the presentation can be saved or printed)",
        vcl::mrOk);
    EXPECT_FALSE(host->powerPointEnsureMarkings());
    // With no tag on slide 1 there is nothing to copy, and the stored C must not be cleared or
    // replaced by slide 2's R.
    EXPECT_EQ(Property(pres, "SorvaneMarking"), C);
}

TEST_F(PowerPointHostTest, AGoodScanNotifiesItsWarningsAndPlacesTheProgressWindow) {
    auto& pres = Deck({S, R});
    Driver.MoveWindow(pres, 10.5, 20);
    Driver.SizeApplication(101, 99);  // halves go to the even pixel: 60, 70
    // S before R yields a warning but no error, so the scan succeeds and reports through a
    // notification; no message box is expected here.
    EXPECT_TRUE(host->powerPointEnsureMarkings());
    EXPECT_EQ(sorvane::ProgressForm->Top(), 60);
    EXPECT_EQ(sorvane::ProgressForm->Left(), 70);
    EXPECT_EQ(Toasted("First slide"), 1u);
    EXPECT_EQ(Toasted("The first slide (SECRET) is classified higher"), 1u);
    EXPECT_EQ(pres.NotesMaster.Header, TextOf(S));
    EXPECT_TRUE(pres.NotesMaster.HeaderVisible && pres.NotesMaster.FooterVisible);
}

TEST_F(PowerPointHostTest, AnEmptyPresentationIsNotScanned) {
    auto& pres = Deck({});
    EXPECT_FALSE(host->powerPointEnsureMarkings());
    // An empty deck is refused with a notification, not a message box, and neither the progress
    // window nor the presentation's saved state is touched.
    EXPECT_EQ(Toasted("Not saved"), 1u);
    EXPECT_EQ(Toasted("The presentation has no slides - an empty presentation is not saved or "
                      "printed."),
              1u);
    EXPECT_FALSE(sorvane::ProgressForm->Visible());
    EXPECT_TRUE(pres.Saved());
}

// What happens while the progress window lets messages run -> the cancelled scan.
TEST_F(PowerPointHostTest, ACancelOrASlideGoneMidScanEndsAsCancelled) {
    // All rows expect this same text: slides that vanish during the scan are treated like a press
    // of Cancel, not as an error of their own.
    const std::string cancelled =
        std::string("Classification check was cancelled before all slides were scanned.\r\r") +
        Seven + "(please correct, then the presentation can be saved or printed)";
    struct {
        const char* what;
        std::function<void(om::ppt::TPptPresentation&)> posted;
    } rows[] = {
        {"Cancel pressed",
         [](om::ppt::TPptPresentation&) {
             vcl::TDialogUser(*sorvane::ProgressForm).Click("Cancel");
         }},
        {"the last slides deleted",
         [this](om::ppt::TPptPresentation& p) {
             // Deleting from the back keeps the numbers valid. Removing slide 2 first would turn
             // slide 3 into slide 2, and the second call would find no slide 3.
             Driver.DeleteSlide(p, 3);
             Driver.DeleteSlide(p, 2);
         }},
        {"every slide deleted",
         [this](om::ppt::TPptPresentation& p) {
             for (int i = 3; i >= 1; --i) Driver.DeleteSlide(p, i);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto& pres = Deck({R, R, R});
        // Posting only queues the action; it runs once the scan lets messages through, when the
        // slides have already been counted. The captured references stay valid because the scan
        // ends within this pass of the loop.
        kit.Loop().Post([&] { row.posted(pres); });
        kit.Dialogs().ExpectMessage(vcl::mtError, cancelled, vcl::mrOk);
        EXPECT_FALSE(host->powerPointEnsureMarkings());
        EXPECT_FALSE(sorvane::ProgressForm->Visible());
        pres.Close();
        App->Ui.SaveChanges = [](const std::string&) { return 7; };
    }
}

TEST_F(PowerPointHostTest, TheMastersTakeSlideOnesTextOnly) {
    auto& pres = Deck({"", R});
    // Both headers start hidden so that the end of the test can tell which master gets switched
    // on.
    pres.NotesMaster.HeaderVisible = pres.HandoutMaster.HeaderVisible = false;
    host->SetPowerPointPageMarking();
    // Slide 2's R must not stand in for the untagged slide 1: the text stays empty and the header
    // stays hidden.
    EXPECT_EQ(pres.NotesMaster.Header, "");
    EXPECT_FALSE(pres.NotesMaster.HeaderVisible);

    SetTag(pres, 1, C);
    host->SetPowerPointPageMarking();
    EXPECT_EQ(pres.NotesMaster.Header, TextOf(C));
    EXPECT_EQ(pres.NotesMaster.Footer, TextOf(C));
    EXPECT_TRUE(pres.NotesMaster.HeaderVisible);
    EXPECT_EQ(pres.HandoutMaster.Header, TextOf(C));
    EXPECT_EQ(pres.HandoutMaster.Footer, TextOf(C));
    EXPECT_FALSE(pres.HandoutMaster.HeaderVisible) << "the handout's visibility is not touched";
}

// ---- new slides ----

TEST_F(PowerPointHostTest, ANewSlideGetsItsOwnPresentationsDefault) {
    auto& a = Deck({R});
    SetProperty(a, "defaultMarking", C);
    auto& b = Deck({U});
    SetProperty(b, "defaultMarking", U);
    // The test depends on b being active. Otherwise a host that wrongly took the default from the
    // active presentation would pass too.
    ASSERT_EQ(App->ActivePresentation(), &b);
    // A slide inserted into a, while b's window is active with its slide selected.
    Driver.NewSlide(a);
    // Taking the active presentation's default would give U here, and marking the selected slide
    // would put a box on b's slide 1.
    EXPECT_EQ(Tag(a, 2), C);
    EXPECT_EQ(Shapes(a, 2), Texts{"Sorvane:" + TextOf(C)});
    EXPECT_EQ(Tag(b, 1), U);
    EXPECT_EQ(Shapes(b, 1), Texts{});
    // A presentation with its own default has the slide marked at once, without advancing the
    // clock, so no timer is left running.
    EXPECT_FALSE(host->DefaultMarkingTimer()->Enabled());
}

TEST_F(PowerPointHostTest, TheTimerMarksTheSlidesThatAskedWithTheConfiguredDefault) {
    sorvane::UseDefaultMarking = true;
    sorvane::DefaultMarking = R;
    auto& pres = Deck({C});
    Driver.NewSlide(pres);
    // The steps 40, 40 and 20 add up to 100, counted from the first new slide. Later slides join
    // the running wait; if they restarted it, the tick would come at 140 and the checks below
    // would fail.
    kit.Advance(40);
    Driver.NewSlide(pres);
    Driver.NewSlide(pres);
    kit.Advance(40);
    Driver.DeleteSlide(pres, 3);  // the second new slide is gone before the tick
    ASSERT_EQ(pres.Slides().size(), 3u);
    EXPECT_EQ(Tag(pres, 2), "");
    kit.Advance(20);
    EXPECT_FALSE(host->DefaultMarkingTimer()->Enabled());
    // The tag is compared with the normalised form of the configured default, not with R itself,
    // whose spelling may differ.
    EXPECT_EQ(Tag(pres, 2), sorvane::NormalisedDefaultMarking[0]);
    // This slide was created as the fourth and moved up after the deletion. It must still be
    // found, and the deleted one must not stop the others from being marked.
    EXPECT_EQ(Tag(pres, 3), sorvane::NormalisedDefaultMarking[0]);
    EXPECT_EQ(rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(Tag(pres, 3))), "R");
    EXPECT_EQ(Shapes(pres, 3), Texts{"Sorvane:" + TextOf(R)});
    EXPECT_EQ(Tag(pres, 1), C);
    EXPECT_EQ(Property(pres, "defaultMarking"), "") << "every new slide asks the timer";
    EXPECT_EQ(sorvane::ClassificationFormat.app, "PowerPoint");
}

// An empty default that is switched on counts as an answer: the slide stays unmarked and, unlike
// with no default configured, no dialog opens.
TEST_F(PowerPointHostTest, AnEmptyConfiguredDefaultAppliesAndAsksNothing) {
    sorvane::UseDefaultMarking = true;
    sorvane::DefaultMarking.clear();
    auto& pres = Deck({C});
    Driver.NewSlide(pres);
    kit.Advance(200);
    EXPECT_EQ(Tag(pres, 2), "");
    EXPECT_EQ(Shapes(pres, 2), Texts{});
}

TEST_F(PowerPointHostTest, WithoutADefaultEveryTickAsksUntilOneIsChosen) {
    const char* const info =
        "Set the default Classification and Release for new slides.\r(note, the default can be "
        "changed through the menu item Standard Marking)";
    auto& pres = Deck({C});
    sorvane::LastXMarkingStr = S;  // built earlier in the process: Cancel must not apply it
    // The information comes first and the release form second. Cancelling stores no default, so
    // the next new slide brings up both again.
    kit.Dialogs().ExpectMessage(vcl::mtInformation, info, vcl::mrOk);
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    Driver.NewSlide(pres);
    kit.Advance(100);
    EXPECT_EQ(Tag(pres, 2), "");
    EXPECT_EQ(Shapes(pres, 2), Texts{});

    kit.Dialogs().ExpectMessage(vcl::mtInformation, info, vcl::mrOk);
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) {
        u.Select("rgClassifications", "RESTRICTED");
        u.Click("btnInsert");
    });
    // A second new slide is needed to start the timer again; the cancelled request is not repeated
    // by itself.
    Driver.NewSlide(pres);
    kit.Advance(100);
    const std::string chosen = Property(pres, "defaultMarking");
    EXPECT_EQ(rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(chosen)), "R");
    EXPECT_EQ(Tag(pres, 3), chosen);
    EXPECT_EQ(Tag(pres, 2), "") << "the slide of the cancelled tick stays as it was";

    // From now on the presentation's default marks at once.
    Driver.NewSlide(pres);
    // The clock is not advanced here, so the tag can come only from the immediate path that uses
    // the stored default.
    EXPECT_EQ(Tag(pres, 4), chosen);
    EXPECT_FALSE(host->DefaultMarkingTimer()->Enabled());
}

TEST_F(PowerPointHostTest, TheStandardClassificationBecomesTheDefaultOnlyOnOk) {
    auto& pres = Deck({C});
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    // The handler is called with null for both arguments and works on the active presentation.
    // Cancel must leave the default property empty.
    host->StandardClassificationClick(nullptr, nullptr);
    EXPECT_EQ(Property(pres, "defaultMarking"), "");
    kit.Dialogs().Expect("", [](vcl::TDialogUser& u) {
        u.Select("rgClassifications", "SECRET");
        u.Click("btnInsert");
    });
    host->StandardClassificationClick(nullptr, nullptr);
    EXPECT_EQ(Property(pres, "defaultMarking"), sorvane::LastXMarkingStr);
}

TEST_F(PowerPointHostTest, AFailedDefaultMarkingIsLogged) {
    sorvane::UseDefaultMarking = true;
    sorvane::DefaultMarking = R;
    auto& pres = Deck({C});
    Driver.NewSlide(pres);
    // The name is removed between the request and the tick, so the failure happens inside the
    // timer's handler. There it must end in the log, with the exception's text after the prefix,
    // and not escape from the clock's advance.
    sorvane::MarkingPropertyName.clear();
    kit.Advance(100);
    EXPECT_EQ(kit.LogTexts().back(),
              "ERROR - could not give the new presentation its default marking: The marking cannot "
              "be stored: the configuration names no marking property.");
    EXPECT_EQ(pres.SlideAt(2)->Tags.size(), 0u);
}

}  // namespace
