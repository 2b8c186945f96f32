// The Excel host on the Excel stand-in, with Excel's events routed to it as the add-in
// routes them: the marking in the property and the worksheets' centre headers and
// footers, refused writes, the gates, new workbooks and sheets, the open handling on the
// virtual clock, the close, the commands' boxes, opening protected workbooks, and saved
// workbooks read by openpyxl.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/EventAudit.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "office/ExcelHost.h"
#include "platform/com/LateBound.h"
#include "platform/om/excel/ExcelDriver.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/tests/OmAppTestSupport.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/EventLog.h"
#include "protection/tests/ZelCryptFixture.h"
#include "protection/zelCrypt.h"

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
    std::string s;
    for (int i = 0; i < 250; ++i) s += "\xC3\x89";
    return s;
}();
const std::string Long251 = Long250 + "\xC3\x89";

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
const std::string RText = "RESTRICTED REL TO ALPHA";
const std::string CText = "CONFIDENTIAL REL TO ALPHA/BRAVO";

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
    void SetUp() override {
        ZelCryptTest::SetUp();
        testkit::InstallEventSource();
        Kit.InstallConfiguration(Configuration());
        sorvane::TAddInModule& module = Kit.Create();
        module.AttachNativeExcel(static_cast<om::excel::IExcelApplication*>(App.get()));
        module.SetHost(std::make_unique<TExcelHost>(&module));
        Kit.FinishStartup();
        host = dynamic_cast<TExcelHost*>(module.Host());
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(sorvane::MarkingPropertyName, "SorvaneMarking");
        ASSERT_TRUE(ExcelSwitches[0] && ExcelSwitches[1] && !ExcelSwitches[2]);
        Route();
    }
    void TearDown() override {
        Sink->Unadvise();
        Driver.StopFailures();
        ZelCryptTest::TearDown();
    }

    // Excel's events to the host, as the add-in's callbacks pass them: every error is
    // caught and kept, and a save or print whose handler raised is cancelled.
    void Route() {
        Sink->AdviseOn(static_cast<om::excel::IExcelApplication*>(App.get()));
        Sink->OnEvent = [this](com::DISPID id, const om::TArgs& a) {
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
                        byRefCancel = true;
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
                        Kit.Module().CompleteAuditSave(
                            wb.get(), DispGet(wb.get(), "FullName").AsString(), a.Bool(1));
                        break;
                    default:
                        break;
                }
            } catch (const std::exception& e) {
                Errors.push_back(e.what());
                cancel = com::VARIANT_TRUE;
            }
            if (byRefCancel) {
                const std::size_t at = id == om::excel::xeWorkbookBeforeSave ? 2 : 1;
                om::StoreByRef(a.Raw(at), cancel != com::VARIANT_FALSE);
            }
        };
    }

    // ---- workbooks
    static com::TComPtr<com::IDispatch> Setup(com::IDispatch* wb, int sheet) {
        auto s = DispGet(DispGetObject(wb, "Worksheets").get(), "Item", {TVariant(sheet)});
        return DispGetObject(s.AsDispatch().get(), "PageSetup");
    }
    static void SetHeaders(com::IDispatch* wb, int sheet, const std::string& header,
                           const std::string& footer) {
        DispPut(Setup(wb, sheet).get(), "CenterHeader", TVariant(header));
        DispPut(Setup(wb, sheet).get(), "CenterFooter", TVariant(footer));
    }
    // Each sheet in tab order as "header|footer", a chart sheet as "chart".
    static Texts Sheets(TExcelWorkbook& wb) {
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
    static std::string ClassOf(const std::string& marking) {
        return rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(marking));
    }
    // A workbook with the given properties and headers saved to name, then closed.
    std::string SavedWorkbook(const std::string& name,
                              const std::map<std::string, std::string>& props,
                              const Texts& headers = {}) {
        TExcelWorkbook& wb = Driver.NewWorkbook();
        for (std::size_t i = 1; i < headers.size(); ++i) Driver.NewSheet(wb);
        for (std::size_t i = 0; i < headers.size(); ++i)
            SetHeaders(&wb, int(i) + 1, headers[i], headers[i]);
        for (const auto& [k, v] : props) sorvane::WriteCustomDocProperty(&wb, k, v);
        const std::string path = File(name);
        Driver.AnswerSaveAs(path);
        Driver.Save(wb);
        EXPECT_TRUE(Driver.Close(wb));
        return path;
    }
    // Read events written so far, by path.
    Texts Reads() const {
        Texts out;
        for (const win::TEventRecord& e : Log.Events())
            if (e.EventId == 1001) out.push_back(e.Inserts[2]);
        return out;
    }
    Texts Writes() const {
        Texts out;
        for (const win::TEventRecord& e : Log.Events())
            if (e.EventId == 1002) out.push_back(e.Inserts[1] + " " + e.Inserts[3]);
        return out;
    }
    std::string Error(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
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
    om::excel::TExcelDriver Driver{*App};
    com::TComPtr<TSink> Sink = com::MakeComObject<TSink>(std::map<com::DISPID, std::string>{});
    TExcelHost* host = nullptr;
    Texts Errors;
};

TEST_F(ExcelHostTest, BridgeAnswers) {
    EXPECT_EQ(host->AppName(), "Excel");
    EXPECT_EQ(host->TargetWorkbook().get(), nullptr) << "no workbook yet";
    EXPECT_EQ(host->CurrentMarking(), sorvane::DefaultMarking);
    TExcelWorkbook& wb = Driver.NewWorkbook();
    host->ApplyMarking(R);
    EXPECT_EQ(Prop(&wb), sorvane::LastXMarkingStr);
    EXPECT_EQ(ClassOf(host->CurrentMarking()), "R");
    EXPECT_EQ(Sheets(wb), (Texts{RText + "|" + RText}));
    EXPECT_TRUE(host->ReadyForMarking());
}

// The switches, the workbook before, what happens -> the stored marking and each
// sheet's centre header and footer afterwards.
TEST_F(ExcelHostTest, MarkingStorageAndGates) {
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
        std::function<void(TExcelWorkbook*&)> act;
        std::string box;    // the error box shown, "" for none
        std::string error;  // raised, or reported by the event's handler
        std::string propertyClass;
        Texts sheets;
        Texts writes;
        std::size_t printed = 0;
        bool useDefault = false;
        std::optional<std::string> defaultMarking = {};
    };
    const std::string S = R"({"class":"S"})";
    const std::string T = R"({"class":"T"})";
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
        ExcelSwitches = {true, true, false};
        sorvane::UseDefaultMarking = false;
        sorvane::DefaultMarking = defaultMarking;
        TExcelWorkbook* wb = row.prepare();
        const std::size_t events = Log.Events().size();
        App->Printed.clear();
        Errors.clear();
        ExcelSwitches = {row.header, row.footer, row.enforce};
        sorvane::UseDefaultMarking = row.useDefault;
        if (row.defaultMarking) sorvane::DefaultMarking = *row.defaultMarking;
        if (!row.box.empty()) ExpectBox(vcl::mtError, row.box);
        const std::string raised = Error([&] { row.act(wb); });
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        EXPECT_EQ(raised.empty() && !Errors.empty() ? Errors.front() : raised, row.error);
        ASSERT_NE(wb, nullptr);
        EXPECT_EQ(ClassOf(Prop(wb)), row.propertyClass) << Prop(wb);
        EXPECT_EQ(Sheets(*wb), row.sheets);
        Texts writes;
        for (std::size_t i = events; i < Log.Events().size(); ++i)
            if (Log.Events()[i].EventId == 1002)
                writes.push_back(Log.Events()[i].Inserts[1] + " " + Log.Events()[i].Inserts[3]);
        EXPECT_EQ(writes, row.writes);
        EXPECT_EQ(App->Printed.size(), row.printed);
        // What the classification dialog opens on.
        EXPECT_EQ(host->CurrentMarking(), Prop(wb).empty() ? sorvane::DefaultMarking : Prop(wb));
        Driver.AnswerSaveChanges(7);
        Driver.Close(*wb);
    }
}

}  // namespace
