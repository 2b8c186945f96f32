/*
 * Drives the presentation object model the way an outside automation host does, calling members by
 * name through IDispatch, while TPptDriver plays the user who shows, selects, saves, prints and
 * closes. Results are read back through the same late-bound calls, from the C++ objects directly,
 * and from the event names the sink logs. A new application, driver and sink are made for each
 * test, so default names and event logs start from nothing. Exports go to a temporary folder and
 * are checked with external PDF tools run by absolute path.
 */
#include <gtest/gtest.h>

#include "OmAppTestSupport.h"
#include "OmTestSupport.h"
#include "platform/om/ppt/PptDriver.h"
#include "platform/om/ppt/PptObjects.h"
#include "testkit/OoxmlBuilder.h"

using namespace om::ppt;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

using TSink = omtest::TAppEventSink<IID_PptApplicationEvents>;

// Member order matters: Driver is built from *App, so App has to be declared first. The static
// helpers take bare IDispatch pointers and return owning ones, so a test can chain them without
// touching the C++ classes.
struct PptObjects : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TPptApplication> App = com::MakeComObject<TPptApplication>();
    TPptDriver Driver{*App};
    // Maps event ids to the names that appear in Sink->Events, which lets the tests compare the
    // order of events as plain strings.
    com::TComPtr<TSink> Sink = com::MakeComObject<TSink>(std::map<com::DISPID, std::string>{
        {ppePresentationOpen, "PresentationOpen"},
        {ppePresentationNewSlide, "PresentationNewSlide"},
        {ppeWindowActivate, "WindowActivate"},
        {ppePresentationPrint, "PresentationPrint"},
        {ppePresentationBeforeSave, "PresentationBeforeSave"},
        {ppePresentationBeforeClose, "PresentationBeforeClose"}});

    PptObjects() { Sink->AdviseOn(AppDisp()); }
    // The destructor body runs before any member is destroyed, so the sink is disconnected while
    // both it and the application are still alive.
    ~PptObjects() override { Sink->Unadvise(); }

    // The cast goes through IPptApplication so that the IDispatch handed out is the one belonging
    // to that interface.
    com::IDispatch* AppDisp() { return static_cast<IPptApplication*>(App.get()); }
    // A text box on the slide, as the host adds one.
    static com::TComPtr<com::IDispatch> TextBox(com::IDispatch* slide) {
        // The arguments are orientation, left, top, width and height, so each box sits at top 500
        // and is 960 wide; a later test reads these two numbers back.
        return DispCall(
                   DispGetObject(slide, "Shapes").get(), "AddTextbox",
                   {TVariant(1), TVariant(0.0), TVariant(500.0), TVariant(960.0), TVariant(40.0)})
            .AsDispatch();
    }
    static com::TComPtr<com::IDispatch> Range(com::IDispatch* shape) {
        return DispGetObject(DispGetObject(shape, "TextFrame").get(), "TextRange");
    }
    static com::TComPtr<com::IDispatch> Font(com::IDispatch* range) {
        return DispGetObject(range, "Font");
    }
    // Gives the text of the automation error, or an empty string if nothing was raised, so
    // comparing with an expected message also fails when the call succeeds. Other exception types
    // pass through and fail the test.
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const com::EOleException& e) {
            return e.what();
        }
        return {};
    }
};

}  // namespace

// Tags, ranges after InsertAfter, alignment and Bold codes, Saved and ReadOnly, print.
TEST_F(PptObjects, TheCallsTheHostMakes) {
    TPptPresentation& pres = Driver.NewPresentation();
    TPptSlide& slide = Driver.NewSlide(pres);
    auto tags = DispGetObject(&slide, "Tags");
    auto box = TextBox(&slide);
    auto tr = Range(box.get());
    // The text is emptied first, so the two InsertAfter calls below build the whole content and
    // the positions used later can be counted from 1.
    DispPut(tr.get(), "Text", TVariant(""));
    // The marking text as the host writes it: piece after piece.
    DispCall(tr.get(), "InsertAfter", {TVariant("RESTRICTED")});
    // The three escaped bytes are the UTF-8 form of the euro sign, which is a single UTF-16 unit.
    // This piece is therefore 6 units long, and with the 10 of "RESTRICTED" the frame holds 16.
    const auto second =
        DispCall(tr.get(), "InsertAfter", {TVariant(" \xE2\x82\xAC REL")}).AsDispatch();
    // Positions are 1-based: the first piece fills 1 to 10, so start 11 and length 6 cover exactly
    // the second piece.
    const auto r = DispCall(tr.get(), "Characters", {TVariant(11), TVariant(6)}).AsDispatch();
    // An RGB value keeps red in its lowest byte, so 0x0000FF is pure red.
    DispPut(DispGetObject(Font(r.get()).get(), "Color").get(), "RGB", TVariant(0x0000FF));
    DispPut(Font(r.get()).get(), "Bold", TVariant(1));  // msoCTrue
    DispPut(Font(r.get()).get(), "Name", TVariant("Arial"));
    DispPut(Font(r.get()).get(), "Size", TVariant(14.0));
    // Alignment belongs to the paragraph, not to the characters. It is set through the second
    // piece and read back below through the whole frame's range, which works because both pieces
    // share one paragraph.
    DispPut(DispGetObject(r.get(), "ParagraphFormat").get(), "Alignment", TVariant(2));

    // Takes the smart pointer by value, so an object made just for this read stays alive until the
    // read is done.
    const auto get = [](com::TComPtr<com::IDispatch> o, const char* m) {
        return DispGet(o.get(), m);
    };
    // The rows do work as well as hold data. A braced list is evaluated in order, so each Add has
    // taken effect before the rows after it read the tags, and every call is finished before the
    // loop compares anything. Moving a row can change what later rows see.
    struct TCase {
        const char* What;
        TVariant Got;
        TVariant Want;
    } cases[] = {
        {"a missing tag", DispCall(tags.get(), "Item", {TVariant("MARKING")}), TVariant("")},
        {"a tag added in lower case, read in upper case",
         (DispCall(tags.get(), "Add", {TVariant("marking"), TVariant("{\"class\":\"R\"}")}),
          DispCall(tags.get(), "Item", {TVariant("MARKING")})),
         TVariant("{\"class\":\"R\"}")},
        {"read in mixed case", DispCall(tags.get(), "Item", {TVariant("Marking")}),
         TVariant("{\"class\":\"R\"}")},
        {"Add replaces",
         (DispCall(tags.get(), "Add", {TVariant("MARKING"), TVariant("2")}), get(tags, "Count")),
         TVariant(1)},
        {"the frame's range after two InsertAfter", get(tr, "Text"),
         TVariant("RESTRICTED \xE2\x82\xAC REL")},
        {"its length in UTF-16 units", get(tr, "Length"), TVariant(16)},
        {"InsertAfter answers the inserted range", get(second, "Text"),
         TVariant(" \xE2\x82\xAC REL")},
        {"Characters from 1", get(r, "Text"), TVariant(" \xE2\x82\xAC REL")},
        {"Bold of the piece", get(Font(r.get()), "Bold"), TVariant(msoTrue)},
        {"Bold of the whole: mixed", get(Font(tr.get()), "Bold"), TVariant(msoTriStateMixed)},
        {"Bold of the first piece",
         get(Font(DispCall(tr.get(), "Characters", {TVariant(1), TVariant(10)}).AsDispatch().get()),
             "Bold"),
         TVariant(msoFalse)},
        {"colour", get(DispGetObject(Font(r.get()).get(), "Color"), "RGB"), TVariant(0x0000FF)},
        {"font", get(Font(r.get()), "Name"), TVariant("Arial")},
        {"alignment centre", get(DispGetObject(tr.get(), "ParagraphFormat"), "Alignment"),
         TVariant(2)},
        {"Saved after changes", get(com::TComPtr<com::IDispatch>(&pres), "Saved"),
         TVariant(msoFalse)},
        {"ReadOnly", get(com::TComPtr<com::IDispatch>(&pres), "ReadOnly"), TVariant(msoFalse)},
        {"Visible", get(com::TComPtr<com::IDispatch>(AppDisp()), "Visible"), TVariant(msoTrue)},
    };
    // Both sides are compared as text, so an integer and a tri-state constant match if they print
    // the same. Bold was written as 1 but is expected to read back as msoTrue.
    for (const TCase& c : cases) EXPECT_EQ(c.Got.AsString(), c.Want.AsString()) << c.What;

    // The property accepts msoTrue and 0 and shows through to the C++ getter; a number such as 7
    // raises instead of counting as true.
    DispPut(&pres, "Saved", TVariant(msoTrue));
    EXPECT_TRUE(pres.Saved());
    DispPut(&pres, "Saved", TVariant(0));
    EXPECT_FALSE(pres.Saved());
    EXPECT_THROW(DispPut(&pres, "Saved", TVariant(7)), com::EOleException);

    // A second paragraph takes the alignment of the one it splits from and can have its own.
    DispCall(tr.get(), "InsertAfter", {TVariant("\rsecond")});
    // The first 16 characters are the marking text and the 17th is the paragraph break, so
    // "second" fills 18 to 23.
    const auto p2 = DispCall(tr.get(), "Characters", {TVariant(18), TVariant(6)}).AsDispatch();
    EXPECT_EQ(DispGet(p2.get(), "Text").AsString(), "second");
    // Only the second paragraph changes to 3 while the first keeps 2, so the range over both has
    // no single alignment and answers ppAlignmentMixed.
    DispPut(DispGetObject(p2.get(), "ParagraphFormat").get(), "Alignment", TVariant(3));
    EXPECT_EQ(DispGet(DispGetObject(tr.get(), "ParagraphFormat").get(), "Alignment").AsInteger(),
              ppAlignmentMixed);
    EXPECT_THROW(
        DispPut(DispGetObject(p2.get(), "ParagraphFormat").get(), "Alignment", TVariant(9)),
        com::EOleException);

    // PresentationPrint has no Cancel: whatever the handler does, the print happens.
    Sink->OnEvent = [](com::DISPID id, const om::TArgs& a) {
        if (id == ppePresentationPrint) {
            EXPECT_EQ(a.Count(), 1u);
        }
    };
    // Creating the presentation and its slide may already have logged events, so the log is
    // emptied to leave only what printing fires.
    Sink->Events.clear();
    Driver.Print(pres);
    EXPECT_EQ(Sink->Events, (std::vector<std::string>{"PresentationPrint"}));
    EXPECT_EQ(App->Printed, (std::vector<std::string>{"Presentation1"}));
}

// Covers emptying a text frame, finding shapes by name, and what remains of a shape after Delete.
TEST_F(PptObjects, DeleteTextNamesAndDeletedShapes) {
    TPptPresentation& pres = Driver.NewPresentation();
    TPptSlide& slide = Driver.NewSlide(pres);
    auto shapes = DispGetObject(&slide, "Shapes");
    auto a = TextBox(&slide);
    auto b = TextBox(&slide);
    // The name is stored with a capital and looked up below in lower case: the lookup ignores
    // case, and the shape still reports the spelling it was given.
    DispPut(b.get(), "Name", TVariant("Sorvane"));
    DispPut(Range(b.get()).get(), "Text", TVariant("old"));
    // DeleteText empties the frame but leaves the shape in place, so its name, position and size
    // can still be read afterwards.
    DispCall(DispGetObject(b.get(), "TextFrame").get(), "DeleteText");
    EXPECT_EQ(DispGet(Range(b.get()).get(), "Text").AsString(), "");
    EXPECT_EQ(
        DispGet(DispGet(shapes.get(), "Item", {TVariant("sorvane")}).AsDispatch().get(), "Name")
            .AsString(),
        "Sorvane");
    EXPECT_EQ(DispGet(a.get(), "Name").AsString(), "TextBox 1");
    EXPECT_DOUBLE_EQ(DispGet(b.get(), "Top").AsDouble(), 500.0);
    EXPECT_DOUBLE_EQ(DispGet(b.get(), "Width").AsDouble(), 960.0);
    // The pointer in a still keeps the COM object alive after Delete, but the shape is gone: the
    // collection counts one fewer, and reading any property here raises the deleted-object text
    // rather than returning a stale name.
    DispCall(a.get(), "Delete");
    EXPECT_EQ(DispGet(shapes.get(), "Count").AsInteger(), 1);
    EXPECT_EQ(ErrorOf([&] { DispGet(a.get(), "Name"); }), std::string(om::DeletedObjectText));
    // Orientation 5 is refused with an error, unlike the 1 that TextBox passes.
    EXPECT_THROW(DispCall(shapes.get(), "AddTextbox",
                          {TVariant(5), TVariant(0), TVariant(0), TVariant(1), TVariant(1)}),
                 com::EOleException);
}

// Follows one window through showing, selecting, inserting and deleting slides, then checks
// positions and sizes.
TEST_F(PptObjects, WindowViewSelectionAndTheApplicationsSize) {
    // With no presentation open, reading the property raises an error with this exact text instead
    // of returning an empty object.
    EXPECT_EQ(ErrorOf([&] { DispGet(AppDisp(), "ActivePresentation"); }),
              "Invalid request. There is no active presentation.");
    TPptPresentation& pres = Driver.NewPresentation();
    Driver.NewSlide(pres);
    Driver.NewSlide(pres);
    Driver.Show(pres, 1);
    // Slide 1 is on show, so the new slide becomes number 2 and the former second slide moves to
    // 3. The view follows to the inserted slide, as the SlideIndex read below confirms.
    TPptSlide& inserted = Driver.NewSlide(pres);  // after the shown one
    EXPECT_EQ(inserted.SlideIndex(), 2);
    auto window = DispGetObject(AppDisp(), "ActiveWindow");
    EXPECT_EQ(DispGet(DispGetObject(DispGetObject(window.get(), "View").get(), "Slide").get(),
                      "SlideIndex")
                  .AsInteger(),
              2);
    // Slides 1 and 3 leave a gap on purpose: Item(2) means the second entry of the selection,
    // whose SlideIndex is 3, not slide 2.
    Driver.Select(pres, {1, 3});
    auto range = DispGetObject(DispGetObject(window.get(), "Selection").get(), "SlideRange");
    EXPECT_EQ(DispGet(range.get(), "Count").AsInteger(), 2);
    EXPECT_EQ(DispGet(DispGet(range.get(), "Item", {TVariant(2)}).AsDispatch().get(), "SlideIndex")
                  .AsInteger(),
              3);
    // The range was fetched before the deletion and is not fetched again, yet its Count drops from
    // 2 to 1, so a held SlideRange must not keep deleted slides.
    Driver.DeleteSlide(pres, 3);
    EXPECT_EQ(DispGet(range.get(), "Count").AsInteger(), 1);
    // Slide.Select moves the selection and the view.
    DispCall(
        DispGet(DispGetObject(&pres, "Slides").get(), "Item", {TVariant(2)}).AsDispatch().get(),
        "Select");
    EXPECT_EQ(DispGet(range.get(), "Count").AsInteger(), 1);
    // Compares C++ pointers, so the view has to refer to the very slide object at position 2, not
    // just to an equal index.
    EXPECT_EQ(pres.Window()->ViewSlide, pres.SlideAt(2));
    EXPECT_TRUE(com::SameObject(
        DispGetObject(
            DispGet(DispGetObject(&pres, "Slides").get(), "Item", {TVariant(1)}).AsDispatch().get(),
            "Parent")
            .get(),
        static_cast<IPptPresentation*>(&pres)));

    // The top offset comes before the left one, as the two reads below show. The fractions are
    // exact in binary, so any rounding to whole units would be seen.
    Driver.MoveWindow(pres, 10.5, 20.25);
    Driver.SizeApplication(800.5, 600.75);
    EXPECT_DOUBLE_EQ(DispGet(window.get(), "Top").AsDouble(), 10.5);
    EXPECT_DOUBLE_EQ(DispGet(window.get(), "Left").AsDouble(), 20.25);
    EXPECT_DOUBLE_EQ(DispGet(AppDisp(), "Width").AsDouble(), 800.5);
    EXPECT_DOUBLE_EQ(DispGet(AppDisp(), "Height").AsDouble(), 600.75);
    EXPECT_DOUBLE_EQ(DispGet(DispGetObject(&pres, "SlideMaster").get(), "Width").AsDouble(), 960.0);
    EXPECT_EQ(DispGet(DispGetObject(&pres, "Windows").get(), "Count").AsInteger(), 1);
}

// Cancels a save and a close from the event handler, then repeats both with no handler to show
// that the cancelled attempts left nothing behind.
TEST_F(PptObjects, EventsAroundNewSlidesSaveAndClose) {
    TPptPresentation& pres = Driver.NewPresentation();
    // pres is a plain reference that owns nothing; this holds a count on the presentation across
    // the Close calls below.
    com::TComPtr<TPptPresentation> keep(&pres);
    com::TComPtr<com::IDispatch> eventSlide;
    // Argument 0 of the new-slide event is the slide itself, kept here for an identity check. For
    // the two Before events, argument 1 is a by-reference Cancel, and writing true to it is what
    // stops the action.
    Sink->OnEvent = [&](com::DISPID id, const om::TArgs& a) {
        if (id == ppePresentationNewSlide) eventSlide = a.Obj(0);
        if (id == ppePresentationBeforeSave || id == ppePresentationBeforeClose) {
            EXPECT_EQ(a.Count(), 2u);  // (Pres, Cancel): no SaveAsUI
            om::StoreByRef(a.Raw(1), true);
        }
    };
    TPptSlide& slide = Driver.NewSlide(pres);
    EXPECT_TRUE(com::SameObject(eventSlide.get(), static_cast<IPptSlide*>(&slide)));
    // The answer for the save dialog is given before the cancelled save. The second Save below
    // ends up at this same path with no new answer, so the cancelled one must not use it up.
    Driver.AnswerSaveAs(Dir.File("never.pptx"));
    Driver.Save(pres);
    EXPECT_FALSE(Driver.Close(pres));
    EXPECT_FALSE(rtl::FileExists(Dir.File("never.pptx")));
    // WindowActivate comes before the slide event even though the presentation was made before
    // OnEvent was set: logging names does not depend on the handler.
    EXPECT_EQ(Sink->Events,
              (std::vector<std::string>{"WindowActivate", "PresentationNewSlide",
                                        "PresentationBeforeSave", "PresentationBeforeClose"}));
    // Removing the handler ends the cancelling and also drops its reference to the local
    // eventSlide.
    Sink->OnEvent = {};
    Driver.Save(pres);
    EXPECT_TRUE(pres.Saved());
    EXPECT_EQ(pres.FullName(), Dir.File("never.pptx"));
    EXPECT_TRUE(Driver.Close(pres));
    EXPECT_TRUE(App->Presentations().empty());
}

// Output types: pages and the masters' header and footer on handout and notes pages.
TEST_F(PptObjects, ExportsByOutputType) {
    // Seven slides make the page counts tell the layouts apart: two slides a page need 4 pages,
    // four to six a page need 2, and seven or more fit on 1.
    TPptPresentation& pres = Driver.NewPresentation();
    for (int i = 1; i <= 7; ++i) {
        TPptSlide& slide = Driver.NewSlide(pres);
        DispPut(Range(TextBox(&slide).get()).get(), "Text",
                TVariant("Slide text " + std::to_string(i)));
    }
    for (const char* master : {"NotesMaster", "HandoutMaster"}) {
        auto hf = DispGetObject(DispGetObject(&pres, master).get(), "HeadersFooters");
        // The comparison goes through std::string because comparing two char pointers would test
        // addresses, not text.
        const std::string name = master == std::string("NotesMaster") ? "NOTES" : "HANDOUT";
        DispPut(DispGetObject(hf.get(), "Header").get(), "Text", TVariant(name + " HEADER"));
        DispPut(DispGetObject(hf.get(), "Footer").get(), "Text", TVariant(name + " FOOTER"));
        // Visible is switched on for the header only, yet the table expects the footer on the same
        // pages, so the footer has to be showing without being asked.
        DispPut(DispGetObject(hf.get(), "Header").get(), "Visible", TVariant(1));
    }
    // Each row gives the output type, the page count for seven slides, and whose master texts
    // appear. Type 2 gives 4 pages at two slides a page, while type 5 gives one notes page per
    // slide.
    struct TCase {
        std::int32_t Type;
        int Pages;
        const char* Header;  // on every page, or nullptr for none
    } cases[] = {{1, 7, nullptr},   {2, 4, "HANDOUT"}, {8, 2, "HANDOUT"}, {4, 2, "HANDOUT"},
                 {9, 1, "HANDOUT"}, {5, 7, "NOTES"},   {6, 1, nullptr}};
    for (const TCase& c : cases) {
        const std::string pdf = Dir.File("type" + std::to_string(c.Type) + ".pdf");
        // All 15 arguments are passed by position. The output type is at index 5, and the slot at
        // index 7 is left out with Missing so that the later ones keep their places.
        DispCall(&pres, "ExportAsFixedFormat",
                 {TVariant(pdf), TVariant(2), TVariant(2), TVariant(msoTrue), TVariant(2),
                  TVariant(c.Type), TVariant(msoFalse), TVariant::Missing(), TVariant(1),
                  TVariant("SlideShowName"), TVariant(true), TVariant(false), TVariant(true),
                  TVariant(true), TVariant(false)});
        std::string out;
        EXPECT_EQ(omtest::Tool({"/usr/bin/qpdf", "--check", pdf}, out), 0) << out;
        // These tool runs are asserted, not just expected, because the checks after each of them
        // read the text it left in out.
        ASSERT_EQ(omtest::Tool({"/usr/bin/pdfinfo", pdf}, out), 0);
        // The search text includes pdfinfo's column padding and the line end, so a wanted count of
        // 1 cannot match 10 or 17.
        EXPECT_NE(out.find("Pages:           " + std::to_string(c.Pages) + "\n"), std::string::npos)
            << c.Type << out;
        ASSERT_EQ(omtest::Tool({"/usr/bin/pdftotext", pdf, "-"}, out), 0);
        // With no header expected, the bare words are searched for, so text from either master
        // would be caught and the count must be 0. Otherwise the full text must occur once per
        // page.
        const std::string header = c.Header ? std::string(c.Header) + " HEADER" : "HEADER";
        const std::string footer = c.Header ? std::string(c.Header) + " FOOTER" : "FOOTER";
        EXPECT_EQ(testkit::CountOccurrences(out, header), c.Header ? std::size_t(c.Pages) : 0u)
            << c.Type << out;
        EXPECT_EQ(testkit::CountOccurrences(out, footer), c.Header ? std::size_t(c.Pages) : 0u)
            << c.Type;
        // The last slide's text must be present for every type, which catches a layout that drops
        // the slides at the end.
        EXPECT_NE(out.find("Slide text 7"), std::string::npos) << c.Type;
    }
    // Each successful export is recorded with its arguments as passed, so the host's full call can
    // be checked: one entry per table row, 15 arguments in the first, and the name at index 9.
    ASSERT_EQ(App->Exports.size(), 7u);
    EXPECT_EQ(App->Exports[0].Args.size(), 15u);
    EXPECT_EQ(App->Exports[0].Args[9].AsString(), "SlideShowName");
    // Output types and arguments the export does not support raise.
    for (auto [index, value] : {std::pair{5, TVariant(3)},
                                {5, TVariant(7)},
                                {5, TVariant(10)},
                                {1, TVariant(1)},
                                {8, TVariant(2)},
                                {14, TVariant(true)}}) {
        // These nine values match the start of the accepted type 1 call above, apart from the
        // path. Each pass changes one of them, so the error can be put down to that argument.
        std::vector<TVariant> args = {TVariant(Dir.File("x.pdf")),
                                      TVariant(2),
                                      TVariant(2),
                                      TVariant(msoTrue),
                                      TVariant(2),
                                      TVariant(1),
                                      TVariant(0),
                                      TVariant::Missing(),
                                      TVariant(1)};
        // Index 14 lies beyond the nine base arguments. The list grows to 15 entries with Missing
        // in the gap; without this the assignment below would write past the end.
        if (index >= static_cast<int>(args.size()))
            args.resize(static_cast<std::size_t>(index) + 1, TVariant::Missing());
        args[static_cast<std::size_t>(index)] = value;
        EXPECT_THROW(DispCall(&pres, "ExportAsFixedFormat", args), com::EOleException) << index;
    }
    // The refused calls all named this file, so its absence shows that they raised before leaving
    // any output behind.
    EXPECT_FALSE(rtl::FileExists(Dir.File("x.pdf")));
}
