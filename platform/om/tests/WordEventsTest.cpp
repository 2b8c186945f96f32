/*
 * Checks the events a word processor's object model raises around creating, saving, closing,
 * printing and selecting, and what a handler can change from inside one. Each test gets a fresh
 * application with one sink already connected, then acts through the driver, the document itself
 * or dispatch calls. The sink logs event names in order and runs an optional hook; the tests
 * compare that log with the questions asked, the files on disk and the document's saved state. The
 * log keeps growing within a test, so a test that wants only later events clears it first.
 */
#include <gtest/gtest.h>

#include "OmTestSupport.h"
#include "platform/win/FileInUse.h"
#include "testkit/OoxmlBuilder.h"

using namespace om::word;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

// Members are built in this order and destroyed in reverse. The driver and the connection need the
// application, and the connection and the reference need the sink object, so moving one above what
// it uses would read an unbuilt member.
struct WordEvents : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    TWordDriver Driver{*App};
    com::TComPtr<omtest::TEventSink> SinkObj = com::MakeComObject<omtest::TEventSink>();
    omtest::TAdvised Advised{static_cast<IWordApplication*>(App.get()), SinkObj};
    omtest::TEventSink& Sink = *SinkObj;

    com::IDispatch* AppDisp() { return static_cast<IWordApplication*>(App.get()); }
    TWordDocument& NewDoc(std::string_view text = "text") {
        TWordDocument& doc = *App->AddDocument();
        auto content = DispGetObject(&doc, "Content");
        DispPut(content.get(), "Text", TVariant(text));
        return doc;
    }
};

}  // namespace

TEST_F(WordEvents, NewDocumentActivatesThenAnnounces) {
    NewDoc();
    // The exact list also shows that setting the text raises nothing; later counts of two events
    // per new document rest on it.
    EXPECT_EQ(Sink.Events, (std::vector<std::string>{"WindowActivate", "NewDocument"}));
}

TEST_F(WordEvents, CancelledSaveWritesNothing) {
    TWordDocument& doc = NewDoc();
    Sink.OnEvent = [](com::DISPID id, const om::TArgs& a) {
        // Arguments count from 0. Before a save they are document, SaveAsUI and Cancel, so Cancel
        // is 2; before a close or print there is no SaveAsUI and Cancel is 1. It is passed by
        // reference, so the handler answers by writing through it.
        if (id == weDocumentBeforeSave) om::StoreByRef(a.Raw(2), true);
    };
    Driver.AnswerSaveAs(Dir.File("a.docx"));
    Driver.Save(doc);
    EXPECT_FALSE(rtl::FileExists(Dir.File("a.docx")));
    EXPECT_TRUE(Driver.Questions().empty());  // the dialog never came
    EXPECT_FALSE(doc.Saved());
}

TEST_F(WordEvents, SaveAsNamesTheFileAndCancelWritesNothing) {
    TWordDocument& doc = NewDoc();
    Driver.AnswerSaveAs(std::nullopt);
    doc.Save();
    EXPECT_EQ(doc.FullName(), "Document1");
    EXPECT_FALSE(doc.Saved());
    Driver.AnswerSaveAs(Dir.File("named.docx"));
    doc.Save();
    EXPECT_EQ(Sink.Events.back(), "DocumentBeforeSave(SaveAsUI)");
    EXPECT_EQ(doc.Name(), "named.docx");
    EXPECT_EQ(doc.Path(), Dir.Path());
    EXPECT_EQ(doc.FullName(), Dir.File("named.docx"));
    EXPECT_TRUE(doc.Saved());
    EXPECT_TRUE(rtl::FileExists(Dir.File("named.docx")));
    EXPECT_EQ(Driver.Questions(),
              (std::vector<std::string>{"SaveAs Document1 -> Cancel",
                                        "SaveAs Document1 -> " + Dir.File("named.docx")}));
    // Saved again: no Save As, SaveAsUI false.
    DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("more"));
    doc.Save();
    EXPECT_EQ(Sink.Events.back(), "DocumentBeforeSave()");
    EXPECT_EQ(Driver.Questions().size(), 2u);
}

TEST_F(WordEvents, ChangeInsideBeforeSaveIsSavedAndLeavesTheDocumentSaved) {
    TWordDocument& doc = NewDoc();
    Sink.OnEvent = [](com::DISPID id, const om::TArgs& a) {
        // The handler runs before the file is written, so the added variable must reach it. Adding
        // it also changes the document, and the save still has to end with the saved state set.
        if (id != weDocumentBeforeSave) return;
        auto vars = DispGetObject(a.Obj(0).get(), "Variables");
        DispCall(vars.get(), "Add", {TVariant("Marking"), TVariant("{\"class\":\"R\"}")});
    };
    Driver.AnswerSaveAs(Dir.File("gate.docx"));
    doc.Save();
    EXPECT_TRUE(doc.Saved());
    bool found = false;
    for (const testkit::OoxmlPart& part : testkit::ReadPackage(Dir.File("gate.docx")))
        found = found || (part.name == "word/settings.xml" &&
                          part.content.find("w:name=\"Marking\"") != std::string::npos);
    EXPECT_TRUE(found);
}

TEST_F(WordEvents, FailedSaveKeepsTheFileAndRaisesTheOsText) {
    TWordDocument& doc = NewDoc("first");
    Driver.AnswerSaveAs(Dir.File("keep.docx"));
    doc.Save();
    const std::string before = rtl::ReadFileBytes(Dir.File("keep.docx"));
    DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("second"));
    // Another program holds the file.
    rtl::SetFileHeldForTests(Dir.File("keep.docx"), true);
    try {
        // Called through dispatch so that the failure arrives as the exception an automation
        // client would get, with the system's text for EBUSY in it.
        DispCall(&doc, "Save");
        ADD_FAILURE() << "no error";
    } catch (const com::EOleException& e) {
        EXPECT_NE(std::string(e.what()).find(rtl::SysErrorMessage(EBUSY)), std::string::npos)
            << e.what();
    }
    rtl::SetFileHeldForTests(Dir.File("keep.docx"), false);
    EXPECT_FALSE(doc.Saved());
    EXPECT_EQ(rtl::ReadFileBytes(Dir.File("keep.docx")), before);
}

TEST_F(WordEvents, CloseAsksOnlyWhenUnsavedAfterBeforeClose) {
    // A handler that saves its document inside DocumentBeforeClose spares the question.
    TWordDocument& doc = NewDoc();
    Driver.AnswerSaveAs(Dir.File("c.docx"));
    doc.Save();
    DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("changed"));
    Sink.OnEvent = [](com::DISPID id, const om::TArgs& a) {
        // This save raises its own event inside the close event, and since the document already
        // has a name no dialog opens. Close looks at the saved state after the handler returns, so
        // it asks nothing.
        if (id == weDocumentBeforeClose) DispCall(a.Obj(0).get(), "Save");
    };
    Sink.Events.clear();
    EXPECT_TRUE(Driver.Close(doc));
    EXPECT_EQ(Sink.Events,
              (std::vector<std::string>{"DocumentBeforeClose", "DocumentBeforeSave()"}));
    EXPECT_EQ(Driver.Questions().size(), 1u);  // only the first Save As

    TWordDocument& other = NewDoc();
    // Without this the handler would save the second document during its close, and the question
    // under test would not come.
    Sink.OnEvent = nullptr;
    Driver.AnswerSaveChanges(2);
    EXPECT_FALSE(Driver.Close(other));
    EXPECT_EQ(Driver.Questions().back(), "SaveChanges Document2 -> 2");
    Driver.AnswerSaveChanges(7);
    EXPECT_TRUE(Driver.Close(other));
    EXPECT_TRUE(App->Documents().empty());
}

TEST_F(WordEvents, CancelledCloseKeepsTheDocument) {
    TWordDocument& doc = NewDoc();
    // Marked saved so that no question can arise, which leaves the handler's Cancel as the reason
    // for Close to return false.
    doc.SetSaved(true);
    Sink.OnEvent = [](com::DISPID id, const om::TArgs& a) {
        if (id == weDocumentBeforeClose) om::StoreByRef(a.Raw(1), true);
    };
    EXPECT_FALSE(Driver.Close(doc));
    EXPECT_EQ(App->Documents().size(), 1u);
}

TEST_F(WordEvents, PrintIsRecordedUnlessCancelled) {
    TWordDocument& doc = NewDoc();
    Driver.Print(doc);
    Sink.OnEvent = [](com::DISPID id, const om::TArgs& a) {
        if (id == weDocumentBeforePrint) om::StoreByRef(a.Raw(1), true);
    };
    Driver.Print(doc);
    EXPECT_EQ(App->Printed, std::vector<std::string>{"Document1"});
}

TEST_F(WordEvents, TwoSinksAndUnadvise) {
    auto second = com::MakeComObject<omtest::TEventSink>();
    {
        omtest::TAdvised advised(AppDisp(), second);
        NewDoc();
        EXPECT_EQ(second->Events.size(), 2u);
        // Called while the guard is still in scope, so the second document shows that the call
        // itself stops delivery. The second sink stays at 2 events while the fixture's sink
        // reaches 2 x 2 = 4.
        advised.Unadvise();
        NewDoc();
    }
    EXPECT_EQ(second->Events.size(), 2u);
    EXPECT_EQ(Sink.Events.size(), 4u);
}

TEST_F(WordEvents, ActivationAndSelectionChangeOnceNeverNested) {
    TWordDocument& a = NewDoc("one two");
    TWordDocument& b = NewDoc();
    Sink.Events.clear();
    Driver.Activate(a);
    Driver.Activate(a);
    EXPECT_EQ(Sink.Events, std::vector<std::string>{"WindowActivate"});
    Sink.Events.clear();
    int nested = 0;
    Sink.OnEvent = [&](com::DISPID id, const om::TArgs&) {
        // The counter lets the handler select only once, so the test would end even if the inner
        // selection raised the event again. The log must hold a single entry for both selections.
        if (id == weWindowSelectionChange && nested++ == 0) Driver.Select(a, 0, 1);
    };
    Driver.Select(a, 0, 3);
    EXPECT_EQ(Sink.Events, std::vector<std::string>{"WindowSelectionChange"});
    auto sel = DispGetObject(AppDisp(), "Selection");
    EXPECT_EQ(DispGet(sel.get(), "Start").AsInteger(), 0);
    EXPECT_EQ(DispGet(DispGetObject(sel.get(), "Paragraphs").get(), "Count").AsInteger(), 1);
    EXPECT_FALSE(Driver.RightClick(b));
    EXPECT_EQ(Sink.Events.back(), "WindowBeforeRightClick");
}

TEST_F(WordEvents, DetachedDocumentRaisesNoEvents) {
    auto doc = App->NewDetachedDocument();
    DispPut(DispGetObject(doc.get(), "Content").get(), "Text", TVariant("mail body"));
    DispCall(doc.get(), "Save");
    EXPECT_TRUE(Sink.Events.empty());
    EXPECT_EQ(DispGet(DispGetObject(AppDisp(), "Documents").get(), "Count").AsInteger(), 0);
}

TEST_F(WordEvents, FileDialogExecuteSavesTheActiveDocumentAfterBeforeSave) {
    TWordDocument& doc = NewDoc();
    auto dialog = DispGet(AppDisp(), "FileDialog", {TVariant(2)}).AsDispatch();
    DispPut(dialog.get(), "InitialFileName", TVariant(Dir.Path()));
    // With no answer queued Show returns 0; once a file is answered it returns -1, and Execute
    // then acts on that choice.
    EXPECT_EQ(DispCall(dialog.get(), "Show").AsInteger(), 0);
    Driver.AnswerFileDialog(Dir.File("chosen.docx"));
    EXPECT_EQ(DispCall(dialog.get(), "Show").AsInteger(), -1);
    Sink.Events.clear();
    DispCall(dialog.get(), "Execute");
    EXPECT_EQ(Sink.Events, std::vector<std::string>{"DocumentBeforeSave(SaveAsUI)"});
    EXPECT_EQ(doc.FullName(), Dir.File("chosen.docx"));
    EXPECT_TRUE(rtl::FileExists(Dir.File("chosen.docx")));
}

TEST_F(WordEvents, BackgroundSavingHeldByTheDriver) {
    EXPECT_EQ(DispGet(AppDisp(), "BackgroundSavingStatus").AsInteger(), 0);
    Driver.HoldBackgroundSave(1);
    EXPECT_EQ(DispGet(AppDisp(), "BackgroundSavingStatus").AsInteger(), 1);
}
