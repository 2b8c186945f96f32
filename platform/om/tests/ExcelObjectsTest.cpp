/*
 * Drives the Excel object model through late-bound calls and checks its answers, its refusals and
 * the events it raises. The fixture connects a sink that records each event as a name with an
 * optional detail, and a test may add its own handler to look at arguments or cancel. The driver
 * plays the user: it makes sheets, enters edit mode, protects sheets and gives queued answers to
 * dialogs. Those answers have to be set before the action that asks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OmAppTestSupport.h"
#include "OmTestSupport.h"
#include "platform/om/excel/ExcelDriver.h"
#include "platform/om/excel/ExcelObjects.h"

using namespace om::excel;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

using TSink = omtest::TAppEventSink<IID_ExcelApplicationEvents>;

struct ExcelObjects : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TExcelApplication> App = com::MakeComObject<TExcelApplication>();
    TExcelDriver Driver{*App};
    // Maps each event id to the name that appears in the recorded list, which the tests compare as
    // plain strings.
    com::TComPtr<TSink> Sink = com::MakeComObject<TSink>(
        std::map<com::DISPID, std::string>{{xeNewWorkbook, "NewWorkbook"},
                                           {xeWorkbookOpen, "WorkbookOpen"},
                                           {xeWorkbookBeforeClose, "WorkbookBeforeClose"},
                                           {xeWorkbookBeforeSave, "WorkbookBeforeSave"},
                                           {xeWorkbookBeforePrint, "WorkbookBeforePrint"},
                                           {xeWorkbookNewSheet, "WorkbookNewSheet"},
                                           {xeWindowActivate, "WindowActivate"},
                                           {xeWorkbookAfterSave, "WorkbookAfterSave"}});

    ExcelObjects() {
        Sink->AdviseOn(AppDisp());
        // Adds the flag in argument 1 to the two save events, giving for example
        // "WorkbookBeforeSave(SaveAsUI)" for a save that asks for a name and
        // "WorkbookBeforeSave()" for one that does not. Other events are recorded by name alone.
        Sink->Describe = [](com::DISPID id, const om::TArgs& a) -> std::string {
            if (id == xeWorkbookBeforeSave) return a.Bool(1) ? "(SaveAsUI)" : "()";
            if (id == xeWorkbookAfterSave) return a.Bool(1) ? "(True)" : "(False)";
            return {};
        };
    }
    // Runs before the members are destroyed, so the sink and the application both still exist when
    // the connection ends.
    ~ExcelObjects() override { Sink->Unadvise(); }

    com::IDispatch* AppDisp() { return static_cast<IExcelApplication*>(App.get()); }
    static com::TComPtr<com::IDispatch> Sheet(com::IDispatch* wb, int i) {
        return DispGet(DispGetObject(wb, "Worksheets").get(), "Item", {TVariant(i)}).AsDispatch();
    }
    static com::TComPtr<com::IDispatch> PageSetup(com::IDispatch* wb, int i) {
        return DispGetObject(Sheet(wb, i).get(), "PageSetup");
    }
    // An empty result means the call went through, which lets the case tables use an empty Error
    // for success. Only EOleException is caught; anything else fails the test.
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

// Header lengths, chart sheets, edit mode and a protected sheet, through late-bound calls.
TEST_F(ExcelObjects, PutsThatFitAndPutsThatAreRefused) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    Driver.NewSheet(wb);
    com::IDispatch* chart = Driver.NewSheet(wb, true);
    auto setup = PageSetup(&wb, 1);
    const std::string unable = "Unable to set the CenterHeader property of the PageSetup class";
    const std::string e255(255, 'e');
    // A UTF-16 unit each: 255 of them fit.
    std::string accents;
    // Each of these letters takes two bytes in UTF-8, 510 in all, so a limit counted in bytes
    // would wrongly refuse the text.
    for (int i = 0; i < 255; ++i) accents += "\xC3\xA9";

    struct TCase {
        const char* What;
        std::function<void()> Set;
        std::string Text;
        std::string Error;
    } cases[] = {
        {"255 characters", [] {}, e255, ""},
        {"255 accented characters", [] {}, accents, ""},
        {"256 characters", [] {}, std::string(256, 'e'), unable},
        {"in edit mode", [&] { Driver.BeginEditMode(); }, "x", std::string(RejectedText)},
        {"on a protected sheet", [&] { Driver.Protect(wb, "Sheet1"); }, "x", unable},
    };
    for (const TCase& c : cases) {
        // Written before the case's own setup, because edit mode or protection would refuse this
        // put as well. A refused put must then leave "before" in place.
        DispPut(setup.get(), "CenterHeader", TVariant("before"));
        c.Set();
        EXPECT_EQ(ErrorOf([&] { DispPut(setup.get(), "CenterHeader", TVariant(c.Text)); }), c.Error)
            << c.What;
        EXPECT_EQ(DispGet(setup.get(), "CenterHeader").AsString(),
                  c.Error.empty() ? c.Text : "before")
            << c.What;
        // Both states are undone after every case, whichever was set, so the next round can write
        // again.
        Driver.EndEditMode();
        Driver.Protect(wb, "Sheet1", false);
    }

    // The chart sheet stays out of Worksheets and answers no _Worksheet.
    EXPECT_EQ(DispGet(DispGetObject(&wb, "Worksheets").get(), "Count").AsInteger(), 2);
    EXPECT_FALSE(com::QueryInterfaceOf<IExcelWorksheet>(chart));
    EXPECT_TRUE(com::QueryInterfaceOf<IExcelWorksheet>(Sheet(&wb, 2).get()));
    // Index 2 is Sheet2 even with a chart sheet in the workbook.
    EXPECT_EQ(DispGet(Sheet(&wb, 2).get(), "Name").AsString(), "Sheet2");
    EXPECT_EQ(DispGet(chart, "Name").AsString(), "Chart1");
    EXPECT_THROW(DispGetObject(chart, "PageSetup"), com::EOleException);
}

// While a cell is being edited, changes and commands raise the same rejection text, but properties
// can still be read. The enabled state of commands follows: FileNewDefault turns off and Copy
// stays on.
TEST_F(ExcelObjects, EditModeRejectsChangesAndCommandsButAnswersReads) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    auto bars = DispGetObject(AppDisp(), "CommandBars");
    EXPECT_TRUE(DispCall(bars.get(), "GetEnabledMso", {TVariant("FileNewDefault")}).AsBool());
    Driver.BeginEditMode();
    EXPECT_FALSE(DispCall(bars.get(), "GetEnabledMso", {TVariant("FileNewDefault")}).AsBool());
    EXPECT_TRUE(DispCall(bars.get(), "GetEnabledMso", {TVariant("Copy")}).AsBool());
    auto props = DispGetObject(&wb, "CustomDocumentProperties");
    const std::string rejected(RejectedText);
    EXPECT_EQ(ErrorOf([&] {
                  DispCall(props.get(), "Add",
                           {TVariant("M"), TVariant(false), TVariant(4), TVariant("v")});
              }),
              rejected);
    EXPECT_EQ(ErrorOf([&] { DispCall(&wb, "Save"); }), rejected);
    EXPECT_EQ(ErrorOf([&] { DispCall(&wb, "PrintOut"); }), rejected);
    EXPECT_EQ(ErrorOf([&] { DispCall(DispGetObject(AppDisp(), "Workbooks").get(), "Add"); }),
              rejected);
    EXPECT_EQ(ErrorOf([&] { DispPut(&wb, "Saved", TVariant(true)); }), rejected);
    // Reads answer.
    EXPECT_EQ(DispGet(props.get(), "Count").AsInteger(), 0);
    EXPECT_EQ(DispGet(&wb, "Name").AsString(), "Book1");
    EXPECT_EQ(DispGet(PageSetup(&wb, 1).get(), "CenterFooter").AsString(), "");
    EXPECT_EQ(DispGet(DispGetObject(AppDisp(), "ActiveWorkbook").get(), "FullName").AsString(),
              "Book1");
    Driver.EndEditMode();
    // The collection object obtained during edit mode works again once the mode ends, and the
    // property it adds marks the workbook as changed.
    DispCall(props.get(), "Add", {TVariant("M"), TVariant(false), TVariant(4), TVariant("v")});
    EXPECT_FALSE(wb.Saved());
}

TEST_F(ExcelObjects, ActiveWorkbookIsNothingWithoutWorkbooks) {
    // Read as a variant, because the expected value is an object type holding a null pointer and
    // not an empty variant.
    const TVariant none = DispGet(AppDisp(), "ActiveWorkbook");
    EXPECT_EQ(none.Type(), com::VT_DISPATCH);
    EXPECT_FALSE(none.AsDispatch());
    TExcelWorkbook& wb = Driver.NewWorkbook();
    // Compares object identity, since two interface pointers to one object need not be equal.
    EXPECT_TRUE(com::SameObject(DispGet(AppDisp(), "ActiveWorkbook").AsDispatch().get(),
                                static_cast<IExcelWorkbook*>(&wb)));
    EXPECT_EQ(DispGet(DispGetObject(&wb, "Windows").get(), "Count").AsInteger(), 1);
    // Marked as saved so that Close finds no changes to ask about.
    wb.SetSaved(true);
    DispCall(&wb, "Close");
    EXPECT_FALSE(DispGet(AppDisp(), "ActiveWorkbook").AsDispatch());
}

TEST_F(ExcelObjects, NewSheetEventHandsTheSheetItsKind) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    std::vector<bool> worksheet;
    // Argument 1 is the new sheet. Whether it answers the worksheet interface tells the two kinds
    // apart, so a chart sheet records false and a worksheet true.
    Sink->OnEvent = [&](com::DISPID id, const om::TArgs& a) {
        if (id == xeWorkbookNewSheet)
            worksheet.push_back(
                static_cast<bool>(com::QueryInterfaceOf<IExcelWorksheet>(a.Obj(1).get())));
    };
    Driver.NewSheet(wb, true);
    Driver.NewSheet(wb);
    EXPECT_EQ(worksheet, (std::vector<bool>{false, true}));
    EXPECT_FALSE(wb.Saved());
}

// The events around Save, a cancelled Save As, Print, Close, and the outcome of writes.
TEST_F(ExcelObjects, EventsInTheirOrder) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    // The window is activated before the new workbook is announced.
    EXPECT_EQ(Sink->Events, (std::vector<std::string>{"WindowActivate", "NewWorkbook"}));

    // The steps share one workbook and build on each other: Save needs the path that Save As set,
    // the failing write needs that file to exist, and Close has to come last.
    struct TStep {
        const char* What;
        std::function<void()> Act;
        std::vector<std::string> Events;
    } steps[] = {
        {"Save As cancelled",
         [&] {
             // No path stands for a cancelled dialog; the save has been announced by then, but no
             // AfterSave follows.
             Driver.AnswerSaveAs(std::nullopt);
             Driver.Save(wb);
         },
         {"WorkbookBeforeSave(SaveAsUI)"}},
        {"Save As",
         [&] {
             Driver.AnswerSaveAs(Dir.File("book.xlsx"));
             Driver.Save(wb);
         },
         {"WorkbookBeforeSave(SaveAsUI)", "WorkbookAfterSave(True)"}},
        {"Save",
         [&] { DispCall(&wb, "Save"); },
         {"WorkbookBeforeSave()", "WorkbookAfterSave(True)"}},
        {"a write that fails",
         [&] {
             DispPut(PageSetup(&wb, 1).get(), "CenterHeader", TVariant("changed"));
             // A folder where the file was: the file cannot be replaced.
             ::unlink(Dir.File("book.xlsx").c_str());
             ::mkdir(Dir.File("book.xlsx").c_str(), 0700);
             // The failure reaches the caller as an exception and the listeners as AfterSave with
             // False. The workbook stays unsaved, so the same save succeeds once the folder is
             // gone.
             EXPECT_THROW(DispCall(&wb, "Save"), com::EOleException);
             ::rmdir(Dir.File("book.xlsx").c_str());
             EXPECT_FALSE(wb.Saved());
             DispCall(&wb, "Save");
         },
         {"WorkbookBeforeSave()", "WorkbookAfterSave(False)", "WorkbookBeforeSave()",
          "WorkbookAfterSave(True)"}},
        {"Print", [&] { DispCall(&wb, "PrintOut"); }, {"WorkbookBeforePrint"}},
        {"Close", [&] { DispCall(&wb, "Close", {TVariant(false)}); }, {"WorkbookBeforeClose"}},
    };
    for (const TStep& s : steps) {
        // Drops the events of earlier steps, so each list holds only what its own step raised.
        Sink->Events.clear();
        s.Act();
        EXPECT_EQ(Sink->Events, s.Events) << s.What;
    }
    EXPECT_EQ(App->Printed, (std::vector<std::string>{Dir.File("book.xlsx")}));
    EXPECT_TRUE(App->Workbooks().empty());
}

TEST_F(ExcelObjects, CancelledSaveAndPrintAndCloseDoNothing) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    DispPut(PageSetup(&wb, 1).get(), "CenterHeader", TVariant("x"));
    Sink->OnEvent = [](com::DISPID id, const om::TArgs& a) {
        // Cancel is passed by reference and its place depends on the event: argument 2 for a save,
        // after the SaveAsUI flag, but argument 1 for print and close.
        if (id == xeWorkbookBeforeSave) om::StoreByRef(a.Raw(2), true);
        if (id == xeWorkbookBeforePrint || id == xeWorkbookBeforeClose)
            om::StoreByRef(a.Raw(1), true);
    };
    // With this answer ready, a save that ignored the cancel would write the file, so its absence
    // proves something.
    Driver.AnswerSaveAs(Dir.File("never.xlsx"));
    Driver.Save(wb);
    Driver.Print(wb);
    EXPECT_FALSE(Driver.Close(wb));
    EXPECT_FALSE(rtl::FileExists(Dir.File("never.xlsx")));
    EXPECT_TRUE(App->Printed.empty());
    EXPECT_EQ(App->Workbooks().size(), 1u);
    // A cancelled event ends the action before any dialog, even though the workbook has unsaved
    // changes.
    EXPECT_TRUE(Driver.Questions().empty());
}

TEST_F(ExcelObjects, CloseAsksAboutUnsavedChanges) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    // Holds a reference of its own, so the object outlives its closing and can still be called at
    // the end.
    com::TComPtr<TExcelWorkbook> keep(&wb);
    DispPut(PageSetup(&wb, 1).get(), "CenterFooter", TVariant("f"));
    EXPECT_FALSE(Driver.Close(wb));  // no answer: Cancel
    // This answer leads to a save, and as the workbook has no path yet, the save asks for one in
    // turn.
    Driver.AnswerSaveChanges(6);
    Driver.AnswerSaveAs(Dir.File("kept.xlsx"));
    EXPECT_TRUE(Driver.Close(wb));
    EXPECT_TRUE(rtl::FileExists(Dir.File("kept.xlsx")));
    // The first close recorded its question with 2, the result used when no answer was queued, and
    // left the workbook open. The second asked again and then went on to Save As.
    EXPECT_EQ(Driver.Questions(),
              (std::vector<std::string>{"SaveChanges Book1 -> 2", "SaveChanges Book1 -> 6",
                                        "SaveAs Book1 -> " + Dir.File("kept.xlsx")}));
    EXPECT_THROW(DispGet(&wb, "Name"), com::EOleException);  // closed
}

TEST_F(ExcelObjects, FileDialogSavesTheActiveWorkbookThroughTheSaveEvent) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    auto dialog = DispGet(AppDisp(), "FileDialog", {TVariant(2)}).AsDispatch();
    Driver.AnswerFileDialog(Dir.File("dialog.xlsx"));
    EXPECT_EQ(DispCall(dialog.get(), "Show").AsInteger(), -1);
    // Events from showing the dialog are dropped, because Execute alone is expected to save.
    Sink->Events.clear();
    DispCall(dialog.get(), "Execute");
    EXPECT_EQ(Sink->Events, (std::vector<std::string>{"WorkbookBeforeSave(SaveAsUI)",
                                                      "WorkbookAfterSave(True)"}));
    EXPECT_EQ(wb.FullName(), Dir.File("dialog.xlsx"));
    // Type 2 gives a dialog above, while type 1 is refused with an exception.
    EXPECT_THROW(DispGet(AppDisp(), "FileDialog", {TVariant(1)}), com::EOleException);
}
