/*
 * Checks the word-processing object model as an automation caller meets it: members found by name,
 * exact error texts, COM identity, and objects that outlive their document. The calls go through
 * IDispatch on a new application for each test, and most tests begin with a document from
 * Documents.Add. Two tests also use TWordDriver to make chosen calls fail, and a few read recorded
 * state straight from the application object.
 */
#include <gtest/gtest.h>

#include "OmTestSupport.h"

using namespace om::word;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

// Holds only the application. Tests that inject failures build their own TWordDriver on it, so the
// others run with no driver at all.
struct WordCalls : testing::Test {
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    com::IDispatch* AppDisp() { return static_cast<IWordApplication*>(App.get()); }
    // Goes through the Documents collection as an outside caller would, and returns an owning
    // dispatch pointer that tests can hold beyond the document's closing.
    com::TComPtr<com::IDispatch> NewDoc() {
        return DispCall(DispGetObject(AppDisp(), "Documents").get(), "Add").AsDispatch();
    }
};

// Returns the automation error's text, or "no error" when the call succeeds, so one helper serves
// for both expected failures and expected successes. Only EOleException is caught.
std::string OleMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const com::EOleException& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST_F(WordCalls, MembersByNameIgnoringCaseWithOmittedArguments) {
    // A new document that has not been saved has no folder, so Name and FullName are the same. The
    // odd spellings of the names below are deliberate: lookup ignores case.
    auto doc = NewDoc();
    EXPECT_EQ(DispGet(doc.get(), "name").AsString(), "Document1");
    EXPECT_EQ(DispGet(doc.get(), "FULLNAME").AsString(), "Document1");
    auto range =
        DispCall(doc.get(), "Range", {TVariant::Missing(), TVariant::Missing()}).AsDispatch();
    // With both bounds omitted the range covers the whole document, so this write replaces all the
    // text. The closing paragraph mark stays, which is why Content reads back as "hello\r".
    DispPut(range.get(), "Text", TVariant("hello"));
    EXPECT_EQ(DispGet(DispGetObject(doc.get(), "Content").get(), "Text").AsString(), "hello\r");
    EXPECT_FALSE(DispGet(doc.get(), "Saved").AsBool());
    // Saved can be set by the caller without any save taking place; the write above had turned it
    // false.
    DispPut(doc.get(), "Saved", TVariant(true));
    EXPECT_TRUE(DispGet(doc.get(), "Saved").AsBool());
}

// Callers may show or match these messages, so the tests compare the full wording and not only the
// fact that something was raised.
TEST_F(WordCalls, ErrorsReachTheCallerWithTheirText) {
    auto doc = NewDoc();
    EXPECT_EQ(OleMessage([&] { DispGet(doc.get(), "NoSuchMember"); }),
              "Method 'NoSuchMember' not supported by automation object");
    // Range takes at most a start and an end, so a third argument is refused before any position
    // is looked at.
    EXPECT_EQ(OleMessage([&] {
                  DispCall(doc.get(), "Range", {TVariant(0), TVariant(1), TVariant(2)});
              }),
              "Invalid number of parameters for 'Range'");
    // The count of arguments is right here, but 99 lies far past the end of an empty document, so
    // the position itself is refused.
    EXPECT_EQ(OleMessage([&] {
                  DispCall(doc.get(), "Range", {TVariant(0), TVariant(99)});
              }),
              "Value out of range.");
    // Only one document is open, so index 5 names no member of the collection.
    EXPECT_EQ(OleMessage([&] {
                  DispGet(DispGetObject(AppDisp(), "Documents").get(), "Item", {TVariant(5)});
              }),
              "The requested member of the collection does not exist.");
    // OleMessage keeps only the text, and here the error code matters too, so this check has its
    // own try block. FAIL() is reached only if neither of the reads raised anything.
    try {
        DispGet(DispGetObject(doc.get(), "Variables").get(), "Item", {TVariant("missing")});
        DispGet(DispGet(DispGetObject(doc.get(), "Variables").get(), "Item", {TVariant("missing")})
                    .AsDispatch()
                    .get(),
                "Value");
        FAIL();
    } catch (const com::EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), com::DISP_E_EXCEPTION);
        EXPECT_STREQ(e.what(), "The object has been deleted.");
    }
}

// Objects taken from a document stay valid as COM pointers after it closes, but each read through
// them must raise the deleted-object error instead of returning old data.
TEST_F(WordCalls, ClosedDocumentAndItsObjectsAreDeleted) {
    auto doc = NewDoc();
    // These have to be fetched while the document is open; the point is to hold them across the
    // Close.
    auto content = DispGetObject(doc.get(), "Content");
    auto props = DispGetObject(doc.get(), "CustomDocumentProperties");
    auto window =
        DispGet(DispGetObject(doc.get(), "Windows").get(), "Item", {TVariant(1)}).AsDispatch();
    // Passing false declines to save changes, so the document closes without a file name being
    // needed.
    DispCall(doc.get(), "Close", {TVariant(false)});
    // The pairs hold borrowed pointers; the local variables above own the objects and keep them
    // alive through the loop.
    for (auto [obj, member] : {std::pair{doc.get(), "Name"},
                               {content.get(), "Text"},
                               {props.get(), "Count"},
                               {window.get(), "Caption"}})
        EXPECT_EQ(OleMessage([&] { DispGet(obj, member); }), "The object has been deleted.")
            << member;
    // The application and its collection go on working after the last document closes: the count
    // is 0, and asking for the active document raises its own message, not the deleted-object one.
    EXPECT_EQ(DispGet(DispGetObject(AppDisp(), "Documents").get(), "Count").AsInteger(), 0);
    EXPECT_EQ(OleMessage([&] { DispGet(AppDisp(), "ActiveDocument"); }),
              "This command is not available because no document is open.");
}

// Different routes to one thing must lead to one COM object, since callers may compare what they
// hold by identity.
TEST_F(WordCalls, IdentityAndInterfaces) {
    auto doc = NewDoc();
    auto again =
        DispGet(DispGetObject(AppDisp(), "Documents").get(), "Item", {TVariant(1)}).AsDispatch();
    // The document returned by Add, the one found by index and the active one are all the same
    // object.
    EXPECT_TRUE(com::SameObject(doc.get(), again.get()));
    EXPECT_TRUE(com::SameObject(DispGetObject(AppDisp(), "ActiveDocument").get(), doc.get()));
    auto w1 =
        DispGet(DispGetObject(doc.get(), "Windows").get(), "Item", {TVariant(1)}).AsDispatch();
    auto w2 =
        DispGet(DispGetObject(doc.get(), "Windows").get(), "Item", {TVariant(1)}).AsDispatch();
    // w1 is still held while w2 is fetched, so a collection that built a new wrapper for each
    // request would fail here.
    EXPECT_TRUE(com::SameObject(w1.get(), w2.get()));

    // An object must answer for its own interface and refuse another class's: a document is not an
    // application.
    EXPECT_TRUE(doc.As<IWordDocument>());
    EXPECT_FALSE(doc.As<IWordApplication>());
    EXPECT_TRUE(com::QueryInterfaceOf<IWordApplication>(AppDisp()));
    // Event sinks connect through this interface, so without it no client could listen to the
    // application.
    EXPECT_TRUE(com::QueryInterfaceOf<com::IConnectionPointContainer>(AppDisp()));

    auto content = DispGetObject(doc.get(), "Content");
    auto cc = DispCall(DispGetObject(doc.get(), "ContentControls").get(), "Add",
                       {TVariant(0), TVariant(content.get())})
                  .AsDispatch();
    auto cc2 = DispGet(DispGetObject(doc.get(), "ContentControls").get(), "Item", {TVariant(1)})
                   .AsDispatch();
    EXPECT_TRUE(com::SameObject(cc.get(), cc2.get()));
    // Deleting through one pointer is seen through the other, as both refer to the same control.
    DispCall(cc.get(), "Delete");
    EXPECT_EQ(OleMessage([&] { DispGet(cc2.get(), "Tag"); }), "The object has been deleted.");
}

// Looks names up in the member tables directly, without calling anything, so a missing entry shows
// here even where no other test uses the member.
TEST_F(WordCalls, MemberTablesNameWhatTheCallersUse) {
    // Every member the hosts call is in its class's table.
    const auto has = [](const auto& table, std::initializer_list<std::string_view> names) {
        // A name that is not in the table gives a negative index. EXPECT lets the loop carry on,
        // so one run lists every missing name.
        for (std::string_view n : names) EXPECT_GE(om::FindMember(table, n), 0) << n;
    };
    has(TWordApplication::Members(),
        {"Visible", "ScreenUpdating", "FileDialog", "CommandBars", "Documents", "ActiveDocument",
         "Selection", "BackgroundSavingStatus"});
    has(TWordDocument::Members(), {"Name",
                                   "Path",
                                   "FullName",
                                   "Saved",
                                   "ReadOnly",
                                   "Save",
                                   "Close",
                                   "Activate",
                                   "Windows",
                                   "Content",
                                   "Range",
                                   "Paragraphs",
                                   "Sections",
                                   "ContentControls",
                                   "Variables",
                                   "TrackRevisions",
                                   "CustomDocumentProperties",
                                   "BuiltInDocumentProperties",
                                   "CustomXMLParts",
                                   "ExportAsFixedFormat",
                                   "PrintOut"});
    has(TWordRange::Members(),
        {"Start", "End", "Text", "Document", "Collapse", "InsertAfter", "InsertParagraphAfter",
         "MoveStart", "MoveEnd", "Paragraphs", "Sections", "ContentControls", "Font",
         "ParagraphFormat", "HighlightColorIndex"});
}

// A test can make one member of one class raise a chosen message, which lets callers' error
// handling be tried without a real disk fault.
TEST_F(WordCalls, FailureInjectionOnAChosenMember) {
    TWordDriver driver(*App);
    auto doc = NewDoc();
    driver.FailMember("Document", "Save", "Disk full.");
    EXPECT_EQ(OleMessage([&] { DispCall(doc.get(), "Save"); }), "Disk full.");
    driver.StopFailures();
    EXPECT_EQ(OleMessage([&] { DispGet(doc.get(), "Name"); }), "no error");
}

// Failures can also be tied to a stretch of text, so the same member fails or works depending on
// where it writes.
TEST_F(WordCalls, FailureInjectionOnWritesIntoASpan) {
    TWordDriver driver(*App);
    auto doc = NewDoc();
    auto content = DispGetObject(doc.get(), "Content");
    DispPut(content.get(), "Text", TVariant("0123456789"));
    driver.FailWritesIn(*App->ActiveDocument(), 4, 6, "Locked span.");
    // Both ranges are empty insertion points in "0123456789": 5 falls within the span from 4 to 6,
    // and 8 lies outside it.
    auto inside = DispCall(doc.get(), "Range", {TVariant(5), TVariant(5)}).AsDispatch();
    auto outside = DispCall(doc.get(), "Range", {TVariant(8), TVariant(8)}).AsDispatch();
    EXPECT_EQ(OleMessage([&] { DispCall(inside.get(), "InsertAfter", {TVariant("x")}); }),
              "Locked span.");
    // The injected failure is still active here; this insert goes through only because of its
    // position.
    EXPECT_EQ(OleMessage([&] { DispCall(outside.get(), "InsertAfter", {TVariant("x")}); }),
              "no error");
}

TEST_F(WordCalls, ChangesWhileScreenUpdatingOrTrackingAreReported) {
    auto doc = NewDoc();
    auto content = DispGetObject(doc.get(), "Content");
    // With screen updating off, the write that follows adds nothing to the report. It stays off
    // for the rest of the test, so the single later entry comes from tracking alone.
    DispPut(AppDisp(), "ScreenUpdating", TVariant(false));
    DispPut(content.get(), "Text", TVariant("quiet"));
    EXPECT_TRUE(App->ChangesReported.empty());
    DispPut(doc.get(), "TrackRevisions", TVariant(true));
    // Exactly one entry is expected, carrying the name of the setting that was on when the text
    // changed.
    DispCall(content.get(), "InsertAfter", {TVariant("!")});
    EXPECT_EQ(App->ChangesReported, std::vector<std::string>{"TrackRevisions"});
}

TEST_F(WordCalls, CommandBarsAndFileDialog) {
    // The predicate decides which command ids count as disabled; an id it returns false for, such
    // as "FileSave", is reported as enabled.
    App->DisabledMso = [](const std::string& id) { return id == "FileNewDefault"; };
    auto bars = DispGetObject(AppDisp(), "CommandBars");
    EXPECT_FALSE(DispCall(bars.get(), "GetEnabledMso", {TVariant("FileNewDefault")}).AsBool());
    EXPECT_TRUE(DispCall(bars.get(), "GetEnabledMso", {TVariant("FileSave")}).AsBool());
}
