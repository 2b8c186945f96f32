// The Excel host on the Excel stand-in, with Excel's events routed to it as the add-in
// routes them: the marking in the property and the worksheets' centre headers and
// footers, refused writes, the gates, new workbooks and sheets, the open handling on the
// virtual clock, the close, the commands' boxes, opening protected workbooks, and saved
// workbooks read by openpyxl.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/EventAudit.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/WordProperties.h"
#include "labels/LabelReader.h"
#include "labels/PdfMetadata.h"
#include "office/ExcelHost.h"
#include "platform/com/LateBound.h"
#include "platform/om/excel/ExcelDriver.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/tests/OmAppTestSupport.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/EventLog.h"
#include "protection/tests/ZelCryptFixture.h"
#include "protection/zelCrypt.h"
#include "testkit/TdfReader.h"
#include "testkit/TdfTamper.h"

namespace {

using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;
using om::excel::TExcelWorkbook;
using sorvane::ExcelSwitches;
using sorvane::TExcelHost;
using Texts = std::vector<std::string>;

// Names of 250 and 251 characters that take two bytes each in UTF-8 and one UTF-16 unit.
const std::string Long250 = [] {
    // Built in a loop because the test needs an exact length: 250 repetitions give 500 bytes but
    // 250 UTF-16 units. A limit counted in bytes would refuse this text, while the first row of
    // MarkingStorageAndGates expects it to be written.
    std::string s;
    for (int i = 0; i < 250; ++i) s += "\xC3\x89";
    return s;
}();
// One unit over the accepted length. It is built from Long250, which must stay defined above it,
// since namespace-scope strings in one source file are initialised in the order they are written.
const std::string Long251 = Long250 + "\xC3\x89";

// Classes S and T take Long250 and Long251 as their display names, which is why the raw string is
// split and joined here. The test markings for S and T carry no release codes, so their label text
// is the name alone: exactly 250 and 251 units, with nothing added by " REL TO ".
std::string Configuration() {
    return R"json({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME", "logEvents": true,
                       "default_marking": { "class": "R", "rel": ["A"] } },
  "classifications": [
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true, "class-level": "3" },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clMaroon", "enabled": true, "class-level": "4" },
    { "real": ")json" +
           Long250 +
           R"json(", "class": "S", "color": "clNavy", "enabled": true, "class-level": "5" },
    { "real": ")json" +
           Long251 +
           R"json(", "class": "T", "color": "clNavy", "enabled": true, "class-level": "6" }
  ],
  "classification_formatting": {
    "beforeReleaseStrings": " REL TO ", "betweenReleaseStrings": "/",
    "formatClassification": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" }
  },
  "quickSelect": [],
  "release_markings": [ { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" } ],
  "release_groups": [],
  "categories": [],
  "review_control": {},
  "outlook_control": {},
  "word_document_control": {},
  "excel_control": { "addToHeader": true, "addToFooter": true },
  "powerPoint_control": {}, "crypto_control": { "allowEncryption": true }
})json";
}

const std::string R = R"({"class":"R","rel":["A"]})";
const std::string C = R"({"class":"C","rel":["A","B"]})";
// The label Configuration() yields for R: the class's "real" name, beforeReleaseStrings, then the
// "real" name of each release code. For C the two releases are joined by betweenReleaseStrings, so
// codes A and B become "ALPHA/BRAVO". A change to those configuration entries must be repeated in
// these two constants.
const std::string RText = "RESTRICTED REL TO ALPHA";
const std::string CText = "CONFIDENTIAL REL TO ALPHA/BRAVO";

// Only the fixed first part of the message. The two trailing \r set it apart from Excel's own
// error text, which the tests append, for example "Call was rejected by callee.".
const char* const NotAppliedText =
    "Excel could not apply the classification. Finish editing the cell, check sheet "
    "protection, and retry.\r\r";
const char* const NotClassifiedSave =
    "Document has not been classified.\r(classify the document and save afterwards)";
const char* const NotClassifiedPrint =
    "Document has not been classified.\r(classify the document and print afterwards)";
const char* const NotClassifiedExport =
    "Workbook has not been classified.\r(classify the workbook and export it afterwards.)";
const char* const ClassifyDialog = "Sorvane - Classification";

using TSink = omtest::TAppEventSink<om::excel::IID_ExcelApplicationEvents>;

class ExcelHostTest : public zeltest::ZelCryptTest {
  protected:
    // The configuration is installed before the module is created, and the application is attached
    // before the host is built and startup finishes. The assertions at the end show that the
    // configuration arrived: propertyKeyName became MarkingPropertyName, and addToHeader and
    // addToFooter switched on the first two ExcelSwitches. The third, enforcement, starts off.
    void SetUp() override {
        ZelCryptTest::SetUp();
        testkit::InstallEventSource();
        Kit.InstallConfiguration(Configuration());
        sorvane::TAddInModule& module = Kit.Create();
        module.AttachNativeExcel(static_cast<om::excel::IExcelApplication*>(App.get()));
        // The module takes ownership of the host. The fixture's host member is a borrowed pointer,
        // so it may be used only while the module keeps this host.
        module.SetHost(std::make_unique<TExcelHost>(&module));
        Kit.FinishStartup();
        host = dynamic_cast<TExcelHost*>(module.Host());
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(sorvane::MarkingPropertyName, "SorvaneMarking");
        ASSERT_TRUE(ExcelSwitches[0] && ExcelSwitches[1] && !ExcelSwitches[2]);
        Route();
    }
    // The sink is disconnected before the base class tears down, because its handler captures this
    // fixture and calls through host; an event arriving later could reach a host that no longer
    // exists.
    void TearDown() override {
        Sink->Unadvise();
        Driver.StopFailures();
        ZelCryptTest::TearDown();
    }

    // Excel's events to the host, as the add-in's callbacks pass them: every error is
    // caught and kept, and a save or print whose handler raised is cancelled.
    void Route() {
        // Besides SetUp, tests call this again after Sink->Unadvise(). That pair lets a test open
        // or close a workbook without the host hearing of it, and then restores the connection.
        Sink->AdviseOn(static_cast<om::excel::IExcelApplication*>(App.get()));
        Sink->OnEvent = [this](com::DISPID id, const om::TArgs& a) {
            // The workbook is the first argument of each event handled below. The later positions
            // differ from event to event, as the cases and the cancel index at the end show.
            const com::TComPtr<com::IDispatch> wb = a.Obj(0);
            com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
            bool byRefCancel = false;
            try {
                switch (id) {
                    case om::excel::xeNewWorkbook:
                        host->NewWorkbook(nullptr, wb.get());
                        break;
                    case om::excel::xeWorkbookOpen:
                        host->WorkbookOpened(DispGet(wb.get(), "FullName").AsString());
                        break;
                    case om::excel::xeWorkbookBeforeClose:
                        // Set before the host is called, not after. If the handler raises, control
                        // jumps to the catch block, and the flag must already be true for the
                        // cancellation to be written back to Excel.
                        byRefCancel = true;
                        // The host starts from the value Excel passed in, so a close that an
                        // earlier handler has already cancelled is seen as cancelled and stays so
                        // unless the host changes it.
                        cancel = a.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                        host->WorkbookBeforeClose(wb.get(), cancel);
                        break;
                    case om::excel::xeWorkbookBeforeSave:
                        byRefCancel = true;
                        cancel = a.Bool(2) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                        host->WorkbookBeforeSave(nullptr, wb.get(),
                                                 a.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE,
                                                 cancel);
                        break;
                    case om::excel::xeWorkbookBeforePrint:
                        byRefCancel = true;
                        cancel = a.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                        host->WorkbookBeforePrint(nullptr, wb.get(), cancel);
                        break;
                    case om::excel::xeWorkbookNewSheet:
                        host->WorkbookNewSheet(nullptr, wb.get(), a.Obj(1).get());
                        break;
                    case om::excel::xeWorkbookAfterSave:
                        // This event goes to the module, not the host. FullName is read after the
                        // save, so a Save As is reported under its new path, and the second
                        // argument tells whether the save succeeded.
                        Kit.Module().CompleteAuditSave(
                            wb.get(), DispGet(wb.get(), "FullName").AsString(), a.Bool(1));
                        break;
                    default:
                        break;
                }
            } catch (const std::exception& e) {
                // The text is kept for the test to compare. The cancel value set next also applies
                // to a close whose handler raised; for events without a cancel argument it is
                // ignored, because byRefCancel is still false.
                Errors.push_back(e.what());
                cancel = com::VARIANT_TRUE;
            }
            if (byRefCancel) {
                // BeforeSave passes workbook, SaveAsUI and Cancel, so its flag is argument 2.
                // BeforeClose and BeforePrint pass workbook and Cancel, so theirs is argument 1.
                // Storing to the wrong index would overwrite SaveAsUI.
                const std::size_t at = id == om::excel::xeWorkbookBeforeSave ? 2 : 1;
                om::StoreByRef(a.Raw(at), cancel != com::VARIANT_FALSE);
            }
        };
    }

    // ---- workbooks
    static com::TComPtr<com::IDispatch> Setup(com::IDispatch* wb, int sheet) {
        // The index is 1-based and counts worksheets only: Excel's Worksheets collection leaves
        // chart sheets out, so with a chart in second place, index 2 means the third tab.
        auto s = DispGet(DispGetObject(wb, "Worksheets").get(), "Item", {TVariant(sheet)});
        return DispGetObject(s.AsDispatch().get(), "PageSetup");
    }
    static void SetHeaders(com::IDispatch* wb, int sheet, const std::string& header,
                           const std::string& footer) {
        // Writes past the host. Tests use this to plant text such as "Hand" that the host would
        // not produce, so that a later refresh, or its absence, can be seen.
        DispPut(Setup(wb, sheet).get(), "CenterHeader", TVariant(header));
        DispPut(Setup(wb, sheet).get(), "CenterFooter", TVariant(footer));
    }
    // Each sheet in tab order as "header|footer", a chart sheet as "chart".
    static Texts Sheets(TExcelWorkbook& wb) {
        // A worksheet with no text gives "|". For a chart sheet its header and footer are appended
        // to "chart", so the plain word "chart" in an expectation also proves that nothing was
        // written to it.
        Texts out;
        for (const auto& s : wb.Sheets())
            out.push_back(s.Data->Kind == om::excel::TSheetKind::skWorksheet
                              ? s.Data->Header.Center + "|" + s.Data->Footer.Center
                              : "chart" + s.Data->Header.Center + s.Data->Footer.Center);
        return out;
    }
    static std::string Prop(com::IDispatch* wb, const std::string& name = "SorvaneMarking") {
        return sorvane::ReadCustomDocProperty(wb, name);
    }
    // Lets tests compare the class without depending on the exact JSON text that was stored.
    // BridgeAnswers compares the whole stored text, and it does so with LastXMarkingStr, not with
    // the marking passed in.
    static std::string ClassOf(const std::string& marking) {
        return rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(marking));
    }
    // A workbook with the given properties and headers saved to name, then closed.
    std::string SavedWorkbook(const std::string& name,
                              const std::map<std::string, std::string>& props,
                              const Texts& headers = {}) {
        // While the sink is connected, the host sees this creation, save and close like those of a
        // user. Enforcement must therefore be off for an unclassified workbook, or its save is
        // refused, and a classified one adds a write event to the log. Callers take their event
        // counts afterwards.
        TExcelWorkbook& wb = Driver.NewWorkbook();
        // A new workbook already has one sheet, so counting starts at 1: two headers add one
        // sheet, and one header or an empty list adds none.
        for (std::size_t i = 1; i < headers.size(); ++i) Driver.NewSheet(wb);
        for (std::size_t i = 0; i < headers.size(); ++i)
            SetHeaders(&wb, int(i) + 1, headers[i], headers[i]);
        // The properties are written directly, without ApplyMarking, so the headers keep the given
        // texts even when the marking would call for others. This is how a workbook whose label
        // and marking disagree is made.
        for (const auto& [k, v] : props) sorvane::WriteCustomDocProperty(&wb, k, v);
        const std::string path = File(name);
        // The workbook has never been saved, so saving it asks for a name. The answer has to be
        // queued first; an unanswered Save As counts as cancelled, as ExportsStopWithTheirBoxes
        // shows.
        Driver.AnswerSaveAs(path);
        Driver.Save(wb);
        EXPECT_TRUE(Driver.Close(wb));
        return path;
    }
    // Read events written so far, by path.
    Texts Reads() const {
        // Covers the whole log since the fixture started, so callers either take the size
        // beforehand and look at the difference, or have logged nothing before.
        Texts out;
        for (const win::TEventRecord& e : Log.Events())
            if (e.EventId == 1001) out.push_back(e.Inserts[2]);
        return out;
    }
    Texts Writes() const {
        // Each entry joins two of the event's inserts, the action and the path, for example "Save
        // " followed by the full name of book.xlsx.
        Texts out;
        for (const win::TEventRecord& e : Log.Events())
            if (e.EventId == 1002) out.push_back(e.Inserts[1] + " " + e.Inserts[3]);
        return out;
    }
    // Returns "" when nothing was raised, so one comparison covers both the expected message and
    // the expectation of success. Only exceptions that leave f are seen; those caught in Route are
    // in Errors.
    std::string Error(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // A message box of that kind whose text begins so, answered by its button of that
    // result.
    void Reply(vcl::TMsgDlgType kind, const std::string& start, int answer) {
        // The lambda runs later, when the box appears, so it captures by value; a reference to
        // start would dangle once Reply has returned. No caption is required, and the box is
        // identified by its kind and the beginning of its message.
        Kit.Dialogs().Expect({}, [=](vcl::TDialogUser& u) {
            const auto* box = dynamic_cast<const vcl::TMessageForm*>(&u.Form());
            ASSERT_NE(box, nullptr) << u.Caption();
            EXPECT_EQ(box->Kind(), kind);
            EXPECT_EQ(box->Message().substr(0, start.size()), start) << box->Message();
            // The button is looked up by its modal result, so a test does not depend on button
            // names or captions. The return after the click keeps the failure below for the case
            // where no button gives the requested answer.
            for (int i = 0; i < box->ControlCount(); ++i)
                if (const auto* b = dynamic_cast<const vcl::TButton*>(box->Controls(i));
                    b && b->ModalResult() == answer) {
                    u.Click(b->Name());
                    return;
                }
            ADD_FAILURE() << "no button for " << answer;
        });
    }
    void ExpectClassifyDialogCancelled() {
        Kit.Dialogs().Expect(ClassifyDialog, [](vcl::TDialogUser& u) { u.Click("Cancel"); });
    }
    std::vector<std::string> ToastTitles() {
        std::vector<std::string> out;
        for (const auto& t : Kit.Toasts()) out.push_back(t.Content);
        return out;
    }

    win::TEventLogRecorder Log;
    com::TComPtr<om::excel::TExcelApplication> App =
        com::MakeComObject<om::excel::TExcelApplication>();
    // Built from *App, so App must stay declared above it: members are initialised in the order of
    // declaration.
    om::excel::TExcelDriver Driver{*App};
    com::TComPtr<TSink> Sink = com::MakeComObject<TSink>(std::map<com::DISPID, std::string>{});
    TExcelHost* host = nullptr;
    // Filled only by the handler set in Route. Tests that expect trouble-free events compare it
    // with an empty list at the end, since such an error would otherwise go unnoticed.
    Texts Errors;
};

TEST_F(ExcelHostTest, BridgeAnswers) {
    EXPECT_EQ(host->AppName(), "Excel");
    EXPECT_EQ(host->TargetWorkbook().get(), nullptr) << "no workbook yet";
    // Without a workbook the host answers with the configured default, so the classification
    // dialog has a starting value even then.
    EXPECT_EQ(host->CurrentMarking(), sorvane::DefaultMarking);
    TExcelWorkbook& wb = Driver.NewWorkbook();
    host->ApplyMarking(R);
    // ApplyMarking takes no workbook; it works on the active one, here the one just created. The
    // property must hold the same text the module remembers as its last marking.
    EXPECT_EQ(Prop(&wb), sorvane::LastXMarkingStr);
    EXPECT_EQ(ClassOf(host->CurrentMarking()), "R");
    EXPECT_EQ(Sheets(wb), (Texts{RText + "|" + RText}));
    EXPECT_TRUE(host->ReadyForMarking());
}

// The switches, the workbook before, what happens -> the stored marking and each
// sheet's centre header and footer afterwards.
TEST_F(ExcelHostTest, MarkingStorageAndGates) {
    // All reopened rows share this one path, which lets the expected write events name it in
    // advance. The file of the row before is deleted first. The test does not advance the virtual
    // clock, so the deferred work queued by each open stays queued and asks nothing here.
    const std::string saved = File("book.xlsx");
    // A workbook saved with that marking (none for "") and every worksheet's header and
    // footer showing text, open again.
    const auto reopened = [&](const std::string& marking, const std::string& text,
                              int worksheets = 1) {
        std::map<std::string, std::string> props;
        if (!marking.empty()) props["SorvaneMarking"] = marking;
        rtl::TryDeleteFile(saved);
        return &Driver.Open(
            SavedWorkbook("book.xlsx", props, Texts(std::size_t(worksheets), text)));
    };
    const auto fresh = [&] { return &Driver.NewWorkbook(); };
    struct TRow {
        const char* what;
        bool header, footer, enforce;
        std::function<TExcelWorkbook*()> prepare;
        // Takes the pointer by reference because some rows have no workbook until the action runs:
        // their prepare returns nullptr and newBook fills the pointer in. The loop asserts that it
        // is set before using it.
        std::function<void(TExcelWorkbook*&)> act;
        std::string box;    // the error box shown, "" for none
        std::string error;  // raised, or reported by the event's handler
        std::string propertyClass;
        Texts sheets;
        Texts writes;
        std::size_t printed = 0;
        bool useDefault = false;
        // Unset and empty differ here. Without a value the configured default stays in force; with
        // "" the default is replaced by an empty one, which the row "an empty default is applied
        // nowhere" needs.
        std::optional<std::string> defaultMarking = {};
    };
    const std::string S = R"({"class":"S"})";
    const std::string T = R"({"class":"T"})";
    // Returns an action that carries its own copy of the marking, since it runs in the loop
    // further down, long after this call has ended.
    const auto apply = [this](const std::string& m) {
        return [this, m](TExcelWorkbook*&) { host->ApplyMarking(m); };
    };
    const auto save = [this](TExcelWorkbook*& wb) { Driver.Save(*wb); };
    const auto print = [this](TExcelWorkbook*& wb) { Driver.Print(*wb); };
    const auto newBook = [this](TExcelWorkbook*& wb) { wb = &Driver.NewWorkbook(); };
    const TRow rows[] = {
        {"250 units are written",
         true,
         true,
         false,
         fresh,
         apply(S),
         "",
         "",
         "S",
         {Long250 + "|" + Long250}},
        {"251 units are refused before any sheet changes",
         true,
         true,
         false,
         [&] { return reopened(R, "Old", 2); },
         apply(T),
         "",
         "The Excel classification cannot exceed 250 characters. Choose a shorter marking.",
         "R",
         {"Old|Old", "Old|Old"}},
        {"both switches off: the property alone",
         false,
         false,
         false,
         fresh,
         apply(R),
         "",
         "",
         "R",
         {"|"}},
        {"header only", true, false, false, fresh, apply(C), "", "", "C", {CText + "|"}},
        {"a chart sheet between two worksheets stays untouched",
         true,
         true,
         false,
         [&] {
             // The second argument true makes a chart sheet. The expected list shows that sheets
             // are added at the end: worksheet, chart, worksheet.
             TExcelWorkbook* wb = fresh();
             Driver.NewSheet(*wb, true);
             Driver.NewSheet(*wb);
             return wb;
         },
         apply(R),
         "",
         "",
         "R",
         {RText + "|" + RText, "chart", RText + "|" + RText}},
        {"a new chart sheet gets nothing, a new worksheet the marking",
         true,
         true,
         false,
         [&] {
             // The marking is applied here, while preparing, so that it is already stored when the
             // action adds sheets. What the new worksheet then shows comes from the host's
             // handling of the new-sheet event alone.
             TExcelWorkbook* wb = fresh();
             host->ApplyMarking(R);
             return wb;
         },
         [&](TExcelWorkbook*& wb) {
             Driver.NewSheet(*wb, true);
             Driver.NewSheet(*wb);
         },
         "",
         "",
         "R",
         {RText + "|" + RText, "chart", RText + "|" + RText}},
        {"a new workbook receives the default",
         true,
         true,
         false,
         [] { return nullptr; },
         newBook,
         "",
         "",
         "R",
         {RText + "|" + RText},
         {},
         0,
         true},
        {"no default for new workbooks",
         true,
         true,
         false,
         [] { return nullptr; },
         newBook,
         "",
         "",
         "",
         {"|"}},
        {"an empty default is applied nowhere",
         true,
         true,
         false,
         [] { return nullptr; },
         newBook,
         "",
         "",
         "",
         {"|"},
         {},
         0,
         true,
         ""},
        {"save, enforcement off: no refresh",
         true,
         true,
         false,
         [&] { return reopened(R, "Hand"); },
         save,
         "",
         "",
         "R",
         {"Hand|Hand"},
         {"Save " + saved}},
        {"save, enforcement off: unclassified saved as it is",
         true,
         true,
         false,
         [&] { return reopened("", "Hand"); },
         save,
         "",
         "",
         "",
         {"Hand|Hand"}},
        {"save, enforcement on: the headers refreshed",
         true,
         true,
         true,
         [&] { return reopened(R, "Hand"); },
         save,
         "",
         "",
         "R",
         {RText + "|" + RText},
         {"Save " + saved}},
        {"save, enforcement on: unclassified refused",
         true,
         true,
         true,
         [&] { return reopened("", "Hand"); },
         save,
         NotClassifiedSave,
         "",
         "",
         {"Hand|Hand"}},
        {"print, enforcement on: unclassified refused",
         true,
         true,
         true,
         [&] { return reopened("", "Hand"); },
         print,
         NotClassifiedPrint,
         "",
         "",
         {"Hand|Hand"}},
        {"print, enforcement off: unclassified printed, nothing rewritten",
         true,
         true,
         false,
         [&] { return reopened("", "Hand"); },
         print,
         "",
         "",
         "",
         {"Hand|Hand"},
         {},
         1},
        {"print of a classified workbook refreshes",
         true,
         true,
         false,
         [&] { return reopened(C, "Hand"); },
         print,
         "",
         "",
         "C",
         {CText + "|" + CText},
         {},
         1},
    };
    const std::string defaultMarking = sorvane::DefaultMarking;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The switches go back to neutral before prepare runs, not just before the action.
        // Enforcement left on by the previous row would refuse the unclassified save inside
        // SavedWorkbook, and a default left on would mark the workbooks that prepare creates.
        ExcelSwitches = {true, true, false};
        sorvane::UseDefaultMarking = false;
        sorvane::DefaultMarking = defaultMarking;
        TExcelWorkbook* wb = row.prepare();
        // Taken after prepare and before the action. Saving a workbook marked R while preparing
        // logs a write of its own, which must not count towards the row.
        const std::size_t events = Log.Events().size();
        App->Printed.clear();
        Errors.clear();
        // From here on the row's own settings apply. They are set after the preparation and
        // directly before the action they are meant to influence.
        ExcelSwitches = {row.header, row.footer, row.enforce};
        sorvane::UseDefaultMarking = row.useDefault;
        if (row.defaultMarking) sorvane::DefaultMarking = *row.defaultMarking;
        // Queued before the action because the box is modal and has to be answered while the
        // action is still running. The check that nothing is pending then proves the box really
        // came up.
        if (!row.box.empty()) ExpectBox(vcl::mtError, row.box);
        const std::string raised = Error([&] { row.act(wb); });
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        // An error can arrive in two ways: thrown straight from ApplyMarking, or caught in Route
        // when an event handler raised. The direct one takes precedence. A row with an empty error
        // passes only if both are empty.
        EXPECT_EQ(raised.empty() && !Errors.empty() ? Errors.front() : raised, row.error);
        ASSERT_NE(wb, nullptr);
        EXPECT_EQ(ClassOf(Prop(wb)), row.propertyClass) << Prop(wb);
        EXPECT_EQ(Sheets(*wb), row.sheets);
        Texts writes;
        // Only write events logged since the row's starting count are compared. A classified save
        // gives one entry, "Save" and the path; an unclassified save with enforcement off gives
        // none, although the file is saved.
        for (std::size_t i = events; i < Log.Events().size(); ++i)
            if (Log.Events()[i].EventId == 1002)
                writes.push_back(Log.Events()[i].Inserts[1] + " " + Log.Events()[i].Inserts[3]);
        EXPECT_EQ(writes, row.writes);
        EXPECT_EQ(App->Printed.size(), row.printed);
        // What the classification dialog opens on.
        EXPECT_EQ(host->CurrentMarking(), Prop(wb).empty() ? sorvane::DefaultMarking : Prop(wb));
        // A row may leave the workbook with unsaved changes, such as a marking just applied, so an
        // answer to the save question is made ready before closing.
        Driver.AnswerSaveChanges(7);
        Driver.Close(*wb);
    }
}

TEST_F(ExcelHostTest, RefusedWritesKeepTheStoredMarking) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    Driver.NewSheet(wb);
    host->ApplyMarking(R);
    // The second sheet is the protected one, so that ApplyMarking succeeds on Sheet1 before it
    // fails. The results show the order of its work: the header comes before the footer, as the
    // error names CenterHeader, and the property comes after the sheets, as it still holds R.
    Driver.Protect(wb, "Sheet2");
    EXPECT_EQ(Error([&] { host->ApplyMarking(C); }),
              NotAppliedText +
                  std::string("Unable to set the CenterHeader property of the PageSetup class"));
    EXPECT_EQ(Sheets(wb), (Texts{CText + "|" + CText, RText + "|" + RText}))
        << "the sheet before keeps the new text";
    EXPECT_EQ(ClassOf(Prop(&wb)), "R") << "the property keeps its old value";
    Driver.Protect(wb, "Sheet2", false);

    // A cell in edit mode: told, and the dialog does not open.
    Driver.BeginEditMode();
    EXPECT_EQ(Error([&] { host->ApplyMarking(C); }),
              NotAppliedText + std::string("Call was rejected by callee."));
    Kit.Module().ClassifyButtonClick(nullptr, nullptr);
    ASSERT_EQ(Kit.Toasts().size(), 1u);
    EXPECT_NE(Kit.Toasts()[0].Content.find("Classification not changed"), std::string::npos);
    EXPECT_NE(Kit.Toasts()[0].Content.find("A cell is being edited. Finish editing the cell "
                                           "(press Enter or Esc), then classify again."),
              std::string::npos);
    // When the toast cannot be shown, the same message must appear as a warning box, with title
    // and text separated by two \r. ReadyForMarking itself brings up the message. The failed toast
    // is not recorded, so the export's toast further down is the second, not the third.
    Kit.ToastRecorder().FailShow(true);
    ExpectBox(vcl::mtWarning,
              "Classification not changed\r\rA cell is being edited. Finish editing the cell "
              "(press Enter or Esc), then classify again.");
    EXPECT_FALSE(host->ReadyForMarking());
    Kit.ToastRecorder().FailShow(false);

    // The PDF export stops before saving anything.
    host->PdfExportClick(nullptr, nullptr);
    ASSERT_EQ(Kit.Toasts().size(), 2u);
    EXPECT_NE(Kit.Toasts()[1].Content.find("Export not started"), std::string::npos);
    EXPECT_NE(Kit.Toasts()[1].Content.find("Finish editing the cell (press Enter), then export."),
              std::string::npos);
    // This workbook was never saved, so an export that got as far as saving would have asked for a
    // file name. An empty question list shows that it stopped earlier.
    EXPECT_EQ(App->Questions.size(), 0u);
    Driver.EndEditMode();
    EXPECT_TRUE(host->ReadyForMarking());
    // Same state as after the refused write on Sheet2: the attempt during cell editing changed
    // neither sheet.
    EXPECT_EQ(Sheets(wb), (Texts{CText + "|" + CText, RText + "|" + RText}));
}

// What a workbook holds when it is opened, and how it is opened -> the questions, the
// read events and what the workbook holds once the deferred work has run.
TEST_F(ExcelHostTest, OpenHandling) {
    const std::string cleared = "SorvaneClassificationCleared";
    const std::string pending = "SorvaneLabelPending";
    // The date lies far in the past, so the two rows using this marking count as due. They differ
    // in whether the workbook is opened read-only.
    const std::string due = R"({"class":"R","rel":["A"],"rev":"2001-01-01"})";
    struct TRow {
        const char* what;
        std::map<std::string, std::string> props;
        Texts sheets;  // each worksheet's header and footer text
        bool readOnly;
        std::function<void()> dialogs;
        std::function<void(TExcelWorkbook&)> beforeTick;
        bool read;
        std::map<std::string, std::string> propsAfter;
        Texts sheetsAfter;
    };
    // The inner lambda runs later in the loop, so it copies start instead of referring to this
    // call's parameter.
    const auto yes = [&](const std::string& start) {
        return [=, this] { Reply(vcl::mtConfirmation, start, vcl::mrYes); };
    };
    const auto no = [&](const std::string& start) {
        return [=, this] { Reply(vcl::mtConfirmation, start, vcl::mrNo); };
    };
    const std::string clearedQuestion = "The stored classification of this document was cleared.";
    const std::string pendingQuestion = "This document is classified as RESTRICTED";
    const TRow rows[] = {
        {"cleared label, Yes: only texts equal to the cleared one are emptied",
         {{cleared, C}},
         {CText, CText + " (copy)"},
         false,
         yes(clearedQuestion),
         nullptr,
         false,
         {{cleared, ""}},
         {"|", CText + " (copy)|" + CText + " (copy)"}},
        {"cleared label, No: the property is emptied anyway",
         {{cleared, C}},
         {CText},
         false,
         no(clearedQuestion),
         nullptr,
         false,
         {{cleared, ""}},
         {CText + "|" + CText}},
        {"cleared label, read-only: told only",
         {{cleared, C}},
         {CText},
         true,
         [this] {
             // A read-only workbook gets an information box instead of the question. Both the
             // property and the headers must be unchanged afterwards, which is why propsAfter
             // still expects the old marking.
             Reply(
                 vcl::mtInformation,
                 "The stored classification was cleared, but visible Sorvane markings may remain.",
                 vcl::mrOk);
         },
         nullptr,
         false,
         {{cleared, C}},
         {CText + "|" + CText}},
        {"pending label, Yes: applied",
         {{"SorvaneMarking", R}, {pending, "yes"}},
         {""},
         false,
         yes(pendingQuestion),
         nullptr,
         true,
         {{pending, ""}},
         {RText + "|" + RText}},
        {"pending label, No: kept",
         {{"SorvaneMarking", R}, {pending, "yes"}},
         {""},
         false,
         no(pendingQuestion),
         nullptr,
         true,
         {{pending, "yes"}},
         {"|"}},
        {"a pending label other than \"yes\" is not one",
         {{"SorvaneMarking", R}, {pending, "Yes"}},
         {""},
         false,
         nullptr,
         nullptr,
         true,
         {{pending, "Yes"}},
         {"|"}},
        {"hidden Excel: no read event",
         {{"SorvaneMarking", R}},
         {"x"},
         false,
         nullptr,
         [this](TExcelWorkbook&) { App->Visible = false; },
         false,
         {},
         {"x|x"}},
        {"closed before the tick: not found",
         {{cleared, C}},
         {CText},
         false,
         nullptr,
         [this](TExcelWorkbook& wb) { Driver.Close(wb); },
         false,
         {},
         {}},
        {"review due: the date question",
         {{"SorvaneMarking", due}},
         {"x"},
         false,
         [this] {
             // Two dialogs in the order they appear: the information about the due date, then the
             // classification dialog it leads to. Cancelling the second leaves the headers as they
             // were.
             Reply(vcl::mtInformation, "The classification of this document (RESTRICTED) was due",
                   vcl::mrOk);
             ExpectClassifyDialogCancelled();
         },
         nullptr,
         true,
         {},
         {"x|x"}},
        {"review due, read-only: no question",
         {{"SorvaneMarking", due}},
         {"x"},
         true,
         nullptr,
         nullptr,
         true,
         {},
         {"x|x"}},
    };
    int n = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The row for hidden Excel switches this off, so each row turns it on again.
        App->Visible = true;
        const std::string path =
            SavedWorkbook("open" + std::to_string(++n) + ".xlsx", row.props, row.sheets);
        const std::size_t reads = Reads().size();
        TExcelWorkbook& wb = Driver.Open(path, row.readOnly);
        // Holds a counted reference, because one row closes the workbook before the tick and
        // wb.State() is still read after that. Without it the reference wb could outlive its
        // object.
        com::TComPtr<TExcelWorkbook> keep(&wb);
        if (row.beforeTick) row.beforeTick(wb);
        // Another workbook is active when the work runs: the opened one is activated.
        if (!wb.State()->Closed) Driver.NewWorkbook();
        if (row.dialogs) row.dialogs();
        // The work queued by the open event runs on the virtual clock, so nothing happens until it
        // is advanced here. The dialog answers must be queued before this call and the results
        // read after it.
        Kit.Advance(400);
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        EXPECT_EQ(Kit.LogTexts(), Texts{});
        // Kept in a variable because both iterators below must come from the same vector; each
        // call of Reads() returns a new one.
        const Texts all = Reads();
        const Texts readsNow(all.begin() + std::ptrdiff_t(reads), all.end());
        EXPECT_EQ(readsNow, row.read ? Texts{path} : Texts{});
        // Once the workbook is closed, only the absence of questions, log texts and read events
        // can be checked, and that has been done above.
        if (wb.State()->Closed) continue;
        EXPECT_EQ(App->ActiveWorkbook(), &wb);
        for (const auto& [name, value] : row.propsAfter) EXPECT_EQ(Prop(&wb, name), value) << name;
        EXPECT_EQ(Sheets(wb), row.sheetsAfter);
        Driver.AnswerSaveChanges(7);
        Driver.Close(wb);
    }
}

TEST_F(ExcelHostTest, OpenHandlingFindsTheWorkbookByItsExactName) {
    const std::string path =
        SavedWorkbook("Book.xlsx", {{"SorvaneClassificationCleared", C}}, {CText});
    // The open itself must not queue any handling, so the events are disconnected around it. The
    // test then reports the opening by hand, first under the wrong name and then under the right
    // one.
    Sink->Unadvise();
    TExcelWorkbook& wb = Driver.Open(path);
    Route();
    // On Linux a name in other letter case names another file.
    host->WorkbookOpened(File("BOOK.xlsx"));
    Kit.Advance(400);
    EXPECT_EQ(Prop(&wb, "SorvaneClassificationCleared"), C) << "not handled";
    // Queued only now, since the call with the other spelling must not ask anything. Answering No
    // still empties the property, which serves as proof that the workbook was found.
    Reply(vcl::mtConfirmation, "The stored classification of this document was cleared.",
          vcl::mrNo);
    host->WorkbookOpened(path);
    Kit.Advance(400);
    EXPECT_EQ(Prop(&wb, "SorvaneClassificationCleared"), "");
}

TEST_F(ExcelHostTest, APendingLabelDeclinedIsOfferedAgainAtTheNextOpen) {
    const std::string path =
        SavedWorkbook("p.xlsx", {{"SorvaneMarking", R}, {"SorvaneLabelPending", "yes"}}, {""});
    // The same file is opened twice. Declining leaves the property at "yes" and the workbook is
    // closed, so the second pass meets the same question; accepting empties the property and
    // writes the headers.
    for (int answer : {vcl::mrNo, vcl::mrYes}) {
        TExcelWorkbook& wb = Driver.Open(path);
        Reply(vcl::mtConfirmation, "This document is classified as RESTRICTED", answer);
        Kit.Advance(400);
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        if (answer == vcl::mrYes) {
            EXPECT_EQ(Prop(&wb, "SorvaneLabelPending"), "");
            EXPECT_EQ(Sheets(wb), Texts{RText + "|" + RText});
        }
        Driver.AnswerSaveChanges(7);
        Driver.Close(wb);
    }
}

// The audit session of a workbook ends when it closes, not when a close is cancelled.
TEST_F(ExcelHostTest, TheAuditSessionEndsOnlyOnAClose) {
    const std::string path = SavedWorkbook("s.xlsx", {{"SorvaneMarking", R}}, {"x"});
    TExcelWorkbook& wb = Driver.Open(path);
    Kit.Advance(400);
    ASSERT_EQ(Reads(), Texts{path});
    sorvane::TEventAudit& audit = Kit.Module().GetAudit();
    // The key is taken while the workbook is open and reused for the direct audit calls below, so
    // they refer to the session in which the open was already logged.
    const std::string session = sorvane::AuditSessionKey(&wb);

    com::VARIANT_BOOL cancel = com::VARIANT_TRUE;  // an earlier handler cancelled it
    host->WorkbookBeforeClose(&wb, cancel);
    EXPECT_EQ(cancel, com::VARIANT_TRUE);
    // A second read in a session that has already logged one adds no event, so the count stays at
    // 1. After the uncancelled close the identical call logs again and the count becomes 2, which
    // shows that the session had ended in between.
    audit.Read(session, path, R, "");
    EXPECT_EQ(Reads().size(), 1u) << "still the same session";

    cancel = com::VARIANT_FALSE;
    host->WorkbookBeforeClose(&wb, cancel);
    EXPECT_EQ(cancel, com::VARIANT_FALSE);
    EXPECT_TRUE(wb.Saved()) << "a saved workbook is not touched";
    audit.Read(session, path, R, "");
    EXPECT_EQ(Reads().size(), 2u) << "a new session";
}

// An unsaved working copy of a container asks where its changes go when it closes.
TEST_F(ExcelHostTest, ClosingAnUnsavedWorkingCopy) {
    const std::string question = "Save your changes into the SV-TDF container?";
    for (const int answer : {vcl::mrYes, vcl::mrNo, vcl::mrCancel}) {
        SCOPED_TRACE(answer);
        const std::string path = SavedWorkbook("copy.xlsx", {{"SorvaneMarking", R}}, {"x"});
        TExcelWorkbook& wb = Driver.Open(path);
        // Makes the workbook count as a working copy of that container, which is what brings up
        // the question on closing. The .tdf file itself is never created in this test.
        Kit.Module().RememberTdfOrigin(path, path + ".tdf");
        Kit.Advance(400);
        // Counted after the clock has moved on, because the deferred open handling logs a read of
        // its own that must not be mistaken for the one provoked below.
        const std::size_t reads = Reads().size();
        const std::string session = sorvane::AuditSessionKey(&wb);
        wb.SetSaved(false);
        Reply(vcl::mtConfirmation, question, answer);
        // The save is saved back once it has finished: this copy's container is gone.
        if (answer == vcl::mrYes)
            Kit.Dialogs().Expect("Sorvane", [](vcl::TDialogUser& u) { u.Click("Keep for later"); });
        const std::size_t writes = Writes().size();

        com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
        host->WorkbookBeforeClose(&wb, cancel);
        // The transfer back into the container is not part of the close handler; it runs later on
        // the virtual clock and then shows the "Sorvane" box queued above.
        if (answer == vcl::mrYes) Kit.Advance(1000);
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        // Yes saves, which logs one write, and lets the close go on. No logs no write but still
        // marks the workbook as saved, so Excel has nothing left to ask. Cancel stops the close
        // and leaves the workbook unsaved.
        EXPECT_EQ(cancel != com::VARIANT_FALSE, answer == vcl::mrCancel);
        EXPECT_EQ(wb.Saved(), answer != vcl::mrCancel);
        EXPECT_EQ(Writes().size() - writes, answer == vcl::mrYes ? 1u : 0u);
        // The session ends only when the workbook closes.
        Kit.Module().GetAudit().Read(session, path, R, "");
        EXPECT_EQ(Reads().size() - reads, answer == vcl::mrCancel ? 0u : 1u);

        // Really closes the workbook before the next pass. It is marked saved and the events are
        // disconnected, so the host's handler does not run a second time; Route then connects the
        // events again.
        wb.SetSaved(true);
        Sink->Unadvise();
        Driver.Close(wb);
        Route();
    }
}

// Saving synchronises the label part with the stored marking, enforcement or not.
TEST_F(ExcelHostTest, SavingKeepsTheLabelPartInStepWithTheMarking) {
    const std::string path = SavedWorkbook("label.xlsx", {{"SorvaneMarking", R}}, {"Hand"});
    // Switched on only after the file was saved, so the workbook opens without a label part and
    // the first save has to create it. The setting is shared by the whole process, so it is
    // switched off again at the end.
    sorvane::CryptoControl.stanag4774Label = true;
    const auto labels = [](TExcelWorkbook& wb) {
        const auto found =
            com::DispCall(DispGetObject(&wb, "CustomXMLParts").get(), "SelectByNamespace",
                          {TVariant(std::string(sorvane::StanagLabelNamespace))})
                .AsDispatch();
        return DispGet(found.get(), "Count").AsInteger();
    };
    TExcelWorkbook& wb = Driver.Open(path);
    ASSERT_EQ(labels(wb), 0);
    Driver.Save(wb);
    EXPECT_EQ(labels(wb), 1);
    EXPECT_EQ(Sheets(wb), Texts{"Hand|Hand"}) << "not refreshed";
    // With the marking emptied, the next save must remove the part again: the count goes from 0 to
    // 1 and back to 0. Enforcement is off, so saving without a marking is allowed.
    sorvane::WriteCustomDocProperty(&wb, "SorvaneMarking", "");
    Driver.Save(wb);
    EXPECT_EQ(labels(wb), 0);
    EXPECT_EQ(Errors, Texts{});
    sorvane::CryptoControl.stanag4774Label = false;
}

// ---- commands ----

TEST_F(ExcelHostTest, ExportsStopWithTheirBoxes) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    // Unclassified: the box, then the classification dialog.
    for (const std::function<void()>& command :
         std::vector<std::function<void()>>{[&] { host->PdfExportClick(nullptr, nullptr); },
                                            [&] { host->DoExcelKelvaroExport("PIN", {}); }}) {
        // The expectations follow the order of appearance: first the error box, then the
        // classification dialog. Both export commands must behave alike, so they run through the
        // same steps.
        ExpectBox(vcl::mtError, NotClassifiedExport);
        ExpectClassifyDialogCancelled();
        command();
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    }
    host->ApplyMarking(R);
    // Overwrites the label just applied, so that the texts found afterwards can only come from a
    // refresh during the export.
    SetHeaders(&wb, 1, "Hand", "Hand");

    // Never saved: the PDF export's save runs Excel's own Save As, which is cancelled.
    ExpectBox(vcl::mtError,
              "Document has not been saved.\r(Save the document and export it afterwards.)");
    host->PdfExportClick(nullptr, nullptr);
    EXPECT_EQ(App->Questions, Texts{"SaveAs Book1 -> Cancel"});
    EXPECT_EQ(Sheets(wb), Texts{RText + "|" + RText}) << "refreshed before saving";
    EXPECT_EQ(App->Exports.size(), 0u);

    // The protected copy shows the Save As file dialog first; cancelled.
    Driver.AnswerFileDialog(std::nullopt);
    ExpectBox(vcl::mtError,
              "Workbook has not been saved.\r(Save the workbook and export it afterwards.)");
    host->DoExcelKelvaroExport("PIN", rtl::SecretString("12345678"));
    EXPECT_EQ(wb.Path(), "");
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);

    // Confirmed, the file dialog saves it through the save gate, where enforcement
    // refreshes the headers.
    ExcelSwitches[2] = true;
    SetHeaders(&wb, 1, "Hand", "Hand");
    // This time the file dialog gets a name, so the workbook is saved and the command goes on. The
    // checks below cover the save; the resulting container is examined in
    // ThePdfAndTheProtectedCopyOfASavedWorkbook.
    Driver.AnswerFileDialog(File("copy.xlsx"));
    host->DoExcelKelvaroExport("PIN", rtl::SecretString("12345678"));
    EXPECT_EQ(wb.FullName(), File("copy.xlsx"));
    EXPECT_TRUE(wb.Saved());
    EXPECT_EQ(Sheets(wb), Texts{RText + "|" + RText});
    EXPECT_EQ(Errors, Texts{});
}

TEST_F(ExcelHostTest, DocumentPropertiesFormShowsTheActiveWorkbook) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    wb.Properties()->BuiltIn[om::bipTitle] = "Budget 2026";
    Kit.Dialogs().Expect("Document properties", [](vcl::TDialogUser& u) {
        EXPECT_EQ(dynamic_cast<vcl::TMemo&>(u.Control("Memo1")).Text(), "Budget 2026");
        u.Click("Cancel");
    });
    host->AssignMetadataClick(nullptr, nullptr);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    // The form's shared variable must not keep hold of the workbook once the dialog is closed,
    // even when it was cancelled.
    EXPECT_EQ(sorvane::WordProp->activeDoc.Type(), com::VT_EMPTY) << "cleared afterwards";
}

// ---- real files ----

TEST_F(ExcelHostTest, OpeningAProtectedWorkbook) {
    InstallGeneric();  // the protection layer expects an installed generic recipient
    const std::string pin = "pin 4711";
    const std::string marking = R"({"org":"ACME","class":"R","rel":["A"]})";
    // The workbook is saved without a marking and with a header of its own. The marking is given
    // only to the container, so a marking found after opening must have come from there.
    const std::string xlsx = SavedWorkbook("q.xlsx", {}, {"Own header"});
    const std::string box = File("q.xlsx.tdf");
    ASSERT_EQ(sorvane::ExportProtectedFile(xlsx, box, "SessionKeyConfidential",
                                           rtl::SecretString(pin), "ACME", {}, marking, "", ""),
              sorvane::crDone);
    const auto choose = [this](const std::string& container) {
        Kit.Dialogs().Expect("Import SV-TDF Container", [=](vcl::TDialogUser& u) {
            u.Type("FileName", container);
            u.Click("Open");
        });
    };

    // The three dialogs are queued in the order in which the command shows them: the container,
    // the way of opening, the PIN.
    choose(box);
    Kit.Dialogs().Expect("Sorvane - Open protected file",
                         [](vcl::TDialogUser& u) { u.Click("Open read-only"); });
    ExpectSecret("Sorvane - PIN", "", pin);
    host->OpenProtectedClick(nullptr, nullptr);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    TExcelWorkbook* wb = App->ActiveWorkbook();
    ASSERT_NE(wb, nullptr);
    const std::string copy = wb->FullName();
    EXPECT_EQ(Kit.Module().TdfOriginOf(copy), box);
    EXPECT_TRUE(wb->ReadOnly());
    EXPECT_EQ(Prop(wb), sorvane::ContainerMarking(box));
    EXPECT_EQ(ClassOf(Prop(wb)), "R");
    EXPECT_EQ(Sheets(*wb), Texts{"Own header|Own header"}) << "headers untouched";
    EXPECT_TRUE(wb->Saved()) << "its content is the container's";
    ASSERT_FALSE(Kit.Toasts().empty());
    EXPECT_NE(Kit.Toasts().back().Content.find("SV-TDF container imported"), std::string::npos);
    EXPECT_NE(Kit.Toasts().back().Content.find(rtl::ExtractFileName(copy)), std::string::npos);
    // The queued open handling reads the marking written before it ran.
    Kit.Advance(400);
    const Texts reads = Reads();
    EXPECT_NE(std::find(reads.begin(), reads.end(), copy), reads.end());

    // A Word container is refused before anything is decrypted.
    const std::string docx = File("report.docx");
    // The content need not be a real Word document, because the refusal rests on the file name
    // held in the container. No PIN prompt is queued either, as none may appear.
    rtl::WriteFileAtomic(docx, "not a workbook");
    const std::string wordBox = File("report.docx.tdf");
    ASSERT_EQ(sorvane::ExportProtectedFile(docx, wordBox, "SessionKeyConfidential",
                                           rtl::SecretString(pin), "ACME", {}, marking, "", ""),
              sorvane::crDone);
    choose(wordBox);
    ExpectBox(vcl::mtError,
              "This SV-TDF file contains \"report.docx\", which Excel does not "
              "open.\r(import it in the application for that file type)");
    // Counted just before the command, so that the comparison afterwards shows that no workbook
    // was opened.
    const std::size_t books = App->Workbooks().size();
    host->OpenProtectedClick(nullptr, nullptr);
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    EXPECT_EQ(App->Workbooks().size(), books);
}

// The PDF passes qpdf's check and carries the stored marking; the protected copy opens
// in the independent reader with its marking and the workbook's metadata.
TEST_F(ExcelHostTest, ThePdfAndTheProtectedCopyOfASavedWorkbook) {
    InstallGeneric();
    TExcelWorkbook& wb = Driver.NewWorkbook();
    wb.Properties()->BuiltIn[om::bipTitle] = "Budget 2026";
    host->ApplyMarking(R);
    const std::string path = File("budget.xlsx");
    Driver.AnswerSaveAs(path);
    Driver.Save(wb);
    ASSERT_EQ(wb.FullName(), path);
    // The stored text is read back from the property, because the PDF is compared with it exactly
    // and not just by class.
    const std::string marking = Prop(&wb);

    host->PdfExportClick(nullptr, nullptr);
    ASSERT_EQ(App->Exports.size(), 1u);
    const std::string pdf = App->Exports[0].OutputFileName;
    ASSERT_TRUE(rtl::FileExists(pdf));
    std::string out;
    // Exit code 0 is stricter than "no errors": qpdf also ends with a non-zero code when it has
    // only warnings.
    EXPECT_EQ(omtest::Tool({"/usr/bin/qpdf", "--check", pdf}, out), 0) << out;
    EXPECT_EQ(sorvane::GetPdfMetadataValue(pdf, "SorvaneMarking"), marking);

    const std::string pin = "pin 4711 x";
    // The workbook is already saved, so no file dialog is expected, and the container appears
    // beside it under the workbook's name with ".tdf" appended.
    host->DoExcelKelvaroExport("PIN", rtl::SecretString(pin));
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    const std::string box = path + ".tdf";
    ASSERT_TRUE(rtl::FileExists(box));
    const testkit::ProgramResult read = testkit::RunTdfReader(box, path, {"pass", pin});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(ClassOf(sorvane::ContainerMarking(box)), "R");
    // Used here only to read one entry of the container, not to change it. The title set at the
    // start of the test must be found in that entry.
    testkit::TdfTamper t(box);
    const testkit::Bytes& meta = t.Entry("0.metadata");
    EXPECT_NE(std::string(meta.begin(), meta.end()).find("Budget 2026"), std::string::npos);
    EXPECT_EQ(Errors, Texts{});
}

TEST_F(ExcelHostTest, OpenpyxlReadsTheMarkingOfEveryWorksheet) {
    TExcelWorkbook& wb = Driver.NewWorkbook();
    Driver.NewSheet(wb);
    host->ApplyMarking(C);
    const std::string path = File("marked.xlsx");
    Driver.AnswerSaveAs(path);
    Driver.Save(wb);
    ASSERT_TRUE(rtl::FileExists(path));
    std::string out;
    // The script prints one line per worksheet in the form title:header|footer. openpyxl gives
    // None for a missing text, which the "or ''" turns into an empty string, so an absent label
    // shows up as a difference and not as a script error.
    ASSERT_EQ(omtest::Python("import openpyxl, sys\n"
                             "wb = openpyxl.load_workbook(sys.argv[1])\n"
                             "for ws in wb.worksheets:\n"
                             "    print(ws.title + ':' + (ws.oddHeader.center.text or '') + '|' +\n"
                             "          (ws.oddFooter.center.text or ''))\n",
                             {path}, out),
              0)
        << out;
    EXPECT_EQ(out, "Sheet1:" + CText + "|" + CText + "\nSheet2:" + CText + "|" + CText + "\n");
}

}  // namespace
