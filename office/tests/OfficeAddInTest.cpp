// The Excel and PowerPoint add-in objects: their ribbons, the commands they route, the
// application events of the stand-ins reaching the hosts through them, a connection to
// the wrong application, the Excel factory's clean-up of Excel's start-up lists, and
// all three classes (Word's too) served and registered by the real library.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/NativeAddInBase.h"
#include "core/Sorvane_IMPL.h"
#include "office/ExcelAddIn.h"
#include "office/ExcelHost.h"
#include "office/OfficeAddInClasses.h"
#include "office/PowerPointAddIn.h"
#include "office/PowerPointHost.h"
#include "office/WordAddIn.h"
#include "office/tests/PowerPointTestKit.h"
#include "platform/com/LateBound.h"
#include "platform/om/excel/ExcelDriver.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/ppt/PptDriver.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/EventLog.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/Registry.h"
#include "testkit/ModuleKit.h"
#include "testkit/office_host/OfficeTestHost.h"

namespace {

using namespace sorvane;
using com::TVariant;
using Texts = std::vector<std::string>;

// The PowerPoint kit's configuration with two quick-select entries.
std::string Configuration() {
    // Throws std::out_of_range if the kit's text ever stops holding this exact empty list, because
    // replace then gets npos as its position. The entries are numbered from one by the ribbon, so
    // "svQS2" means the Restricted one.
    std::string json = ppttest::Configuration;
    const std::string none = "\"quickSelect\": []";
    json.replace(json.find(none), none.size(),
                 R"("quickSelect": [
    { "display": "U", "title": "Unclassified", "descr": "", "icon": "", "marking": "{\"class\":\"U\"}" },
    { "display": "R", "title": "Restricted", "descr": "", "icon": "", "marking": "{\"class\":\"R\",\"rel\":[\"A\"]}" } ])");
    return json;
}

// The raw pointer handed back through addIn owns nothing. The returned IUnknown keeps the object
// alive, so the caller has to hold it for as long as it uses addIn. The interface fetched for the
// cast is released at the end of that statement.
template <class T>
com::TComPtr<com::IUnknown> Create(const TOfficeAddInClass& cls, T*& addIn) {
    com::TComObjectFactory* factory = com::ComServer().GetFactory(cls.ClassId);
    EXPECT_NE(factory, nullptr);
    com::TComPtr<com::IUnknown> unknown = factory->CreateComObject();
    addIn = dynamic_cast<T*>(unknown.As<com::IDispatch>().get());
    EXPECT_NE(addIn, nullptr);
    return unknown;
}

class OfficeAddInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::InstallEventSource();
        kit.InstallConfiguration(Configuration());
        xlUnknown = Create(ExcelAddInClass, xl);
        ppUnknown = Create(PowerPointAddInClass, pp);
    }
    // Injected failures are lifted first, so that the disconnection does not run into them. An
    // add-in whose test never connected it, or whose connection failed, has no module and is
    // skipped.
    void TearDown() override {
        xlDriver.StopFailures();
        ppDriver.StopFailures();
        if (xl->Module()) xl->OnDisconnection(com::ext_dm_HostShutdown, nullptr);
        if (pp->Module()) pp->OnDisconnection(com::ext_dm_HostShutdown, nullptr);
    }
    // An ASSERT in a helper leaves only the helper, not the calling test, so a test goes on after
    // a failed connection.
    void ConnectExcel() {
        ASSERT_EQ(xl->OnConnection(static_cast<om::excel::IExcelApplication*>(Excel.get()),
                                   com::ext_cm_Startup, nullptr, nullptr),
                  com::S_OK);
        // OnConnection answers S_OK even when the add-in could not start, as the wrong-application
        // test shows, so the host is what proves the connection.
        ASSERT_NE(xl->Host(), nullptr);
        kit.Advance(600);  // the start-up load
    }
    void ConnectPowerPoint() {
        ASSERT_EQ(pp->OnConnection(static_cast<om::ppt::IPptApplication*>(PowerPoint.get()),
                                   com::ext_cm_Startup, nullptr, nullptr),
                  com::S_OK);
        ASSERT_NE(pp->Host(), nullptr);
        // The same wait as for Excel: the start-up load has to be over before a test sets switches
        // or fires events.
        kit.Advance(600);
    }
    // A ribbon callback through the object's IDispatch, as Office makes it.
    static TVariant Callback(TSorvaneNativeAddIn* addIn, const std::string& name,
                             std::vector<TVariant> args) {
        // A failed call is reported with the callback's name but does not stop the test; the
        // caller then gets whatever is in result, an empty variant unless the call filled it.
        TVariant result;
        EXPECT_EQ(testkit::CallByName(addIn, name, std::move(args), &result), com::S_OK) << name;
        return result;
    }
    // Goes through IDispatch with a control object, unlike the direct OnAction calls in the
    // command tests, which pass the bare id.
    static void Click(TSorvaneNativeAddIn* addIn, const std::string& id) {
        Callback(addIn, "OnAction", {testkit::TOfficeTestHost::Control(id)});
    }
    // Click and Callback are protected. Test bodies reach them by deriving from the fixture, but
    // free helpers such as RunCommands and LoadRibbon do not, so these two friends pass the calls
    // on.
    friend void OfficeAddInTest_Click(TSorvaneNativeAddIn* addIn, const std::string& id);
    friend TVariant OfficeAddInTest_Callback(TSorvaneNativeAddIn* addIn, const std::string& name,
                                             std::vector<TVariant> args);
    std::vector<std::string> Log() const { return kit.LogTexts(); }

    // Declared first and so destroyed last: the add-ins and applications below go away while the
    // kit still exists.
    testkit::TModuleKit kit;
    // Records the audit events the add-ins write; EventsOf picks them out by id.
    win::TEventLogRecorder events;
    com::TComPtr<om::excel::TExcelApplication> Excel =
        com::MakeComObject<om::excel::TExcelApplication>();
    // Bound to the application above, which therefore has to be declared before it.
    om::excel::TExcelDriver xlDriver{*Excel};
    com::TComPtr<om::ppt::TPptApplication> PowerPoint =
        com::MakeComObject<om::ppt::TPptApplication>();
    om::ppt::TPptDriver ppDriver{*PowerPoint};
    // Borrowed pointers into the objects that xlUnknown and ppUnknown keep alive; set by Create.
    TSorvaneExcelAddIn* xl = nullptr;
    TSorvanePowerPointAddIn* pp = nullptr;
    com::TComPtr<com::IUnknown> xlUnknown, ppUnknown;
};

void OfficeAddInTest_Click(TSorvaneNativeAddIn* addIn, const std::string& id) {
    OfficeAddInTest::Click(addIn, id);
}

TVariant OfficeAddInTest_Callback(TSorvaneNativeAddIn* addIn, const std::string& name,
                                  std::vector<TVariant> args) {
    return OfficeAddInTest::Callback(addIn, name, std::move(args));
}

// ---- ribbons ----

const std::string Head =
    "<customUI xmlns=\"http://schemas.microsoft.com/office/2009/07/customui\" "
    "onLoad=\"RibbonOnLoad\" "
    "loadImage=\"LoadImage\"><ribbon><tabs><tab idMso=\"TabHome\"><group id=\"svGroup\" "
    "label=\"Sorvane\">"
    "<splitButton id=\"svClassifySplit\" size=\"large\"><button id=\"svSorvane\" "
    "getLabel=\"GetLabel\" "
    "getShowLabel=\"GetShowLabel\" screentip=\"Sor Vane\" image=\"Sorvane\" onAction=\"OnAction\"/>"
    "<menu id=\"svClassifyMenu\">";

// Builds the expected ribbon from literal text, so any change to an id, label or attribute order
// shows up as a difference. The quick-select and certificate parts come from the functions the
// add-ins share, so comparing with this does not check their wording.
std::string RibbonOf(bool powerPoint) {
    const std::string app = powerPoint ? "PowerPoint" : "Excel";
    std::string x = Head + QuickSelectMenuXml();
    // Only PowerPoint has these two commands; the same ids sent to Excel are expected to do
    // nothing.
    if (powerPoint)
        x += "<menuSeparator id=\"svStandardSep\" title=\"Standard Classification\"/>"
             "<button id=\"svStandardClassification\" label=\"Standard Classification\" "
             "image=\"SetDefaultClassification\" onAction=\"OnAction\"/>"
             "<menuSeparator id=\"svCheckSep\" title=\"Check Classification\"/>"
             "<button id=\"svCheckClassification\" label=\"CheckClass\" "
             "image=\"CheckClassification\" "
             "onAction=\"OnAction\"/>";
    x += "<menuSeparator id=\"svMetadataSep\" title=\"Metadata\"/><button id=\"svAssignMetadata\" "
         "label=\"Assign Metadata\" image=\"Properties\" "
         "onAction=\"OnAction\"/></menu></splitButton>"
         "<splitButton id=\"svKelvaroSplit\" size=\"large\" getVisible=\"GetVisible\"><button "
         "id=\"svKelvaro\" "
         "getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" image=\"Kelvaro\" "
         "getScreentip=\"GetScreentip\" "
         "getSupertip=\"GetSupertip\" onAction=\"OnAction\"/><menu id=\"svKelvaroMenu\">"
         "<menuSeparator id=\"svPdfSep\" title=\"Export PDF\"/>";
    // The number at the end of an id is PowerPoint's output type, not the slide count:
    // "svPdfOutput8" is four slides per page and "svPdfOutput4" is six. Excel has a single export
    // button, with no number to parse.
    if (powerPoint)
        x += "<menu id=\"svPdfExportMenu\" label=\"PDF Export\" image=\"PdfExport\" "
             "screentip=\"Export to PDF\">"
             "<button id=\"svPdfOutput1\" label=\"One Slide per page\" onAction=\"OnAction\"/>"
             "<button id=\"svPdfOutput2\" label=\"Two Slides per page\" onAction=\"OnAction\"/>"
             "<button id=\"svPdfOutput8\" label=\"Four Slides per page\" onAction=\"OnAction\"/>"
             "<button id=\"svPdfOutput4\" label=\"Six Slides per page\" onAction=\"OnAction\"/>"
             "<button id=\"svPdfOutput9\" label=\"Nine Slides per page\" onAction=\"OnAction\"/>"
             "<button id=\"svPdfOutput5\" label=\"Notes\" onAction=\"OnAction\"/>"
             "<button id=\"svPdfOutput6\" label=\"Outline\" onAction=\"OnAction\"/></menu>";
    else
        x += "<button id=\"svPdfExport\" label=\"PDF Export\" image=\"ExportToPdf\" "
             "screentip=\"Export to PDF\" "
             "onAction=\"OnAction\"/>";
    // The application's name appears in the import button's supertip, the one place where the
    // shared commands differ between the two ribbons.
    x +=
        "<menuSeparator id=\"svTdfExportSep\" title=\"Export TDF\"/><button id=\"svTdfExport\" "
        "label=\"Create protected copy...\" image=\"ExportToSVTDF\" screentip=\"Export to SV-TDF\" "
        "supertip=\"Asks which encryption mode to use, then exports.\" onAction=\"OnAction\"/>"
        "<menuSeparator id=\"svTdfImportSep\" title=\"Import TDF\"/><button id=\"svTdfImport\" "
        "label=\"Open protected file...\" image=\"ImportFromSVTDF\" screentip=\"Import from a "
        "SV-TDF container\" "
        "supertip=\"Decrypt a SV-TDF file and open it in " +
        app + ", restoring its classification.\" onAction=\"OnAction\"/>";
    x += CertificateManagementXml("svCertificateManagement");
    return x + "</menu></splitButton></group></tab></tabs></ribbon></customUI>";
}

TEST_F(OfficeAddInTest, EachRibbonIsItsApplicationsAndEveryCallbackItNamesResolves) {
    struct {
        TSorvaneNativeAddIn* addIn;
        bool powerPoint;
        std::string ribbon, other;
    } rows[] = {{xl, false, "Microsoft.Excel.Workbook", "Microsoft.PowerPoint.Presentation"},
                {pp, true, "Microsoft.PowerPoint.Presentation", "Microsoft.Excel.Workbook"}};
    // Each add-in must give its ribbon for its own id only and an empty string for the others. An
    // id is compared without regard to case.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ribbon);
        const std::string xml = row.addIn->BuildCustomUI(row.ribbon);
        EXPECT_EQ(xml, RibbonOf(row.powerPoint));
        EXPECT_EQ(row.addIn->BuildCustomUI(rtl::UpperCaseAscii(row.ribbon)), xml);
        // A mixed-case Excel id: the Excel row expects its ribbon, the PowerPoint row an empty
        // string.
        EXPECT_EQ(row.addIn->BuildCustomUI("microsoft.excel.WORKBOOK"), row.powerPoint ? "" : xml);
        for (const std::string& id :
             {row.other, std::string("Microsoft.Word.Document"), std::string()})
            EXPECT_EQ(row.addIn->BuildCustomUI(id), "") << id;

        // xmllint reads a file, so the ribbon is written out first. The two rows use different
        // names in the scratch folder. A non-zero exit means the XML is not well formed, and the
        // tool's output goes into the failure text.
        const std::string file = kit.ScratchPath(row.powerPoint ? "ppt.xml" : "xl.xml");
        rtl::WriteFileAtomic(file, xml);
        std::string out;
        EXPECT_EQ(omtest::Tool({"/usr/bin/xmllint", "--noout", file}, out), 0) << out;

        // Every callback attribute names one the object's IDispatch knows.
        const std::regex callback(R"re(\b(onLoad|loadImage|onAction|get[A-Za-z]+)="([^"]*)")re");
        std::set<std::string> names;
        // Group 1 is the attribute and group 2 the callback it names. The set folds repeats, such
        // as the many OnAction buttons, into one entry.
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), callback);
             it != std::sregex_iterator(); ++it)
            names.insert((*it)[2]);
        // Eight of the nine are written out in Head and RibbonOf: RibbonOnLoad, LoadImage,
        // OnAction, GetLabel, GetShowLabel, GetVisible, GetScreentip and GetSupertip. The ninth
        // comes from the shared menu parts. The exact count also keeps the loop below from passing
        // on an empty set.
        EXPECT_EQ(names.size(), 9u);
        // Office finds a ribbon callback by name through GetIDsOfNames, so a name in the XML that
        // the object does not know would leave that control dead.
        for (const std::string& name : names) {
            com::TBStr b(name);
            com::LPOLESTR n[] = {b.get()};
            com::DISPID id = 0;
            EXPECT_EQ(row.addIn->GetIDsOfNames(com::IID_NULL, n, 1, 0, &id), com::S_OK) << name;
        }
    }
    // The PDF layouts in PowerPoint's order.
    std::vector<std::int32_t> types;
    // The same order as the buttons in RibbonOf, so the table and the literal ribbon text have to
    // change together.
    for (const TPdfOutputButton& b : PdfOutputButtons) types.push_back(b.OutputType);
    EXPECT_EQ(types, (std::vector<std::int32_t>{1, 2, 8, 4, 9, 5, 6}));
}

// ---- commands ----

// Every dialog a command shows, closed at once: its caption, and for a message box the
// message's first sentence.
class TDialogRecorder {
  public:
    // Scripts room for four dialogs, more than any row here expects. Expectations left over are
    // reported as "never shown"; that report is dropped because most commands show fewer, while
    // any other failure still fails the test.
    TDialogRecorder() {
        FDialogs.OnFailure = [](const std::string& failure) {
            if (failure.find("never shown") == std::string::npos) ADD_FAILURE() << failure;
        };
        for (int i = 0; i < 4; ++i)
            FDialogs.Expect({}, [this](vcl::TDialogUser& u) {
                std::string seen = u.Caption();
                // A message without a full stop is kept whole, since find then returns npos. A box
                // captioned "Error" that says "Workbook has not been classified. ..." is recorded
                // as "Error: Workbook has not been classified".
                if (const auto* box = dynamic_cast<const vcl::TMessageForm*>(&u.Form()))
                    seen += ": " + box->Message().substr(0, box->Message().find('.'));
                // Noted before the box is closed, so that a command which shows a second dialog
                // after the first leaves them in the order they appeared.
                Seen.push_back(seen);
                u.CloseBox();
            });
    }
    Texts Seen;

  private:
    // Declared after Seen and so destroyed before it: its callbacks write to Seen and must not
    // outlive it.
    vcl::TScriptedDialogs FDialogs;
};

const char* const Classify = "Sorvane - Classification";
const char* const Export = "Sorvane - Export";
const char* const Import = "Import SV-TDF Container";
const char* const Identities = "Sorvane - My identity and recipients";

// An empty list of dialogs means that the id must show nothing at all.
struct TCommandRow {
    std::string id;
    Texts dialogs;  // the first dialogs of the host operation it reaches
};

void RunCommands(TSorvaneNativeAddIn* addIn, const std::vector<TCommandRow>& rows) {
    // Each row gets its own recorder, so dialogs from one command cannot be counted for the next.
    // The whole list is compared, so an extra dialog fails a row just as a missing one does.
    for (const TCommandRow& row : rows) {
        SCOPED_TRACE(row.id);
        TDialogRecorder recorder;
        OfficeAddInTest_Click(addIn, row.id);
        EXPECT_EQ(recorder.Seen, row.dialogs);
    }
}

TEST_F(OfficeAddInTest, ExcelCommandsReachTheirHostOperations) {
    // Without a host nothing runs (a dialog would fail the test).
    xl->OnAction("svSorvane");
    // The same id through IDispatch, because the missing host has to be tolerated on both routes.
    Click(xl, "svSorvane");
    ConnectExcel();
    xlDriver.NewWorkbook();
    // The workbook is new and unmarked, so the PDF export is refused and the classification dialog
    // follows. The last five ids must do nothing: two belong to PowerPoint, "svsorvane" shows that
    // ids are case-sensitive, and "svQS" lacks its entry number.
    RunCommands(xl, {
                        {"svSorvane", {Classify}},
                        {"svAssignMetadata", {"Document properties"}},
                        {"svPdfExport", {"Error: Workbook has not been classified", Classify}},
                        {"svKelvaro", {Export}},
                        {"svTdfExport", {Export}},
                        {"svTdfImport", {Import}},
                        {"svCertificateManagement", {Identities}},
                        {"svPdfOutput8", {}},
                        {"svStandardClassification", {}},
                        {"svsorvane", {}},
                        {"svQS", {}},
                    });
}

TEST_F(OfficeAddInTest, PowerPointCommandsReachTheirHostOperations) {
    pp->OnAction("svPdfOutput1");
    ConnectPowerPoint();
    om::ppt::TPptPresentation& pres = *PowerPoint->AddPresentation();
    // With exactly one slide, the classification check has nothing to compare and answers with its
    // information box.
    pres.InsertSlide(0);
    // "svPdfOutput1" gets as far as the export, which stops because the presentation has no file.
    // The ids after it reach nothing: the suffix has to be a plain number, so none at all, "X" and
    // " 8" with a space are ignored, and "svPdfExport" is Excel's button.
    RunCommands(
        pp, {
                {"svSorvane", {Classify}},
                {"svStandardClassification", {Classify}},
                {"svCheckClassification",
                 {"Information: Sorvane: There is no other slide to compare the first slide with"}},
                {"svAssignMetadata", {"Document properties"}},
                {"svKelvaro", {Export}},
                {"svTdfExport", {Export}},
                {"svTdfImport", {Import}},
                {"svCertificateManagement", {Identities}},
                {"svPdfOutput1", {"Error: Presentation has not been saved"}},
                {"svPdfOutput", {}},
                {"svPdfOutputX", {}},
                {"svPdfOutput 8", {}},
                {"svPdfExport", {}},
                {"svNone", {}},
            });

    // "svPdfOutput8": four slides per page, handed to PowerPoint as its output type.
    const std::string path = kit.ScratchPath("four.pptx");
    pres.InsertSlide(1);
    // Both slides get their marking tag straight through the object model, which avoids the
    // classification dialog. Item counts from 1, whereas InsertSlide above takes positions 0 and
    // 1.
    for (std::int32_t i = 1; i <= 2; ++i) {
        const com::TComPtr<com::IDispatch> slides =
            com::DispGetObject(static_cast<om::ppt::IPptPresentation*>(&pres), "Slides");
        const com::TComPtr<com::IDispatch> slide =
            com::DispGetObject(slides.get(), "Item", {TVariant(i)});
        com::DispCall(com::DispGetObject(slide.get(), "Tags").get(), "Add",
                      {TVariant("SorvaneMarking"), TVariant(ppttest::R)});
    }
    // The file has to exist and the presentation has to know its path before the click; otherwise
    // the export ends in the "has not been saved" box, as in the table above.
    pres.WriteFile(path);
    pres.SavedAs(path);
    Click(pp, "svPdfOutput8");
    // Fatal on purpose: the next line indexes the first export.
    ASSERT_EQ(PowerPoint->Exports.size(), 1u);
    // The output type is the sixth argument of PowerPoint's export call, hence index 5.
    EXPECT_EQ(PowerPoint->Exports[0].Args[5].AsInteger(), 8);
}

TEST_F(OfficeAddInTest, QuickSelectAndAWorkingCopysEncryptionButtonAreTheBases) {
    ConnectExcel();
    om::excel::TExcelWorkbook& wb = xlDriver.NewWorkbook();
    // Quick-select buttons count from 1, so this applies the second configured entry.
    Click(xl, "svQS2");
    // The configured entry has no spaces and no "org". The stored text has both, so the marking is
    // written anew from its parsed form instead of being copied as text.
    EXPECT_EQ(ReadCustomDocProperty(&wb, "SorvaneMarking"),
              R"({"org": "ACME", "class": "R", "rel": ["A"]})");

    // A working copy of a container: the status instead of the export.
    const std::string path = kit.ScratchPath("copy.xlsx");
    // A new workbook has no path, so the save asks for one; the answer has to be scripted before
    // Save is called.
    xlDriver.AnswerSaveAs(path);
    xlDriver.Save(wb);
    const std::string box = kit.ScratchPath("copy.xlsx.tdf");
    // The content is a dummy. The file has only to exist beside the working copy for this test.
    rtl::WriteFileAtomic(box, "container");
    // Ties the working copy to its container. This comes after the save, because FullName gives
    // the file's path only then.
    xl->Module()->RememberTdfOrigin(wb.FullName(), box);
    // Proves that the module takes the active workbook for a working copy; without that, the click
    // below would open the export dialog.
    ASSERT_NE(xl->Module()->ProtectedFileLabel(), "");
    TDialogRecorder recorder;
    Click(xl, "svKelvaro");
    // Fatal, so that the next line does not index an empty list.
    ASSERT_EQ(recorder.Seen.size(), 1u);
    EXPECT_EQ(recorder.Seen[0].find(Export), std::string::npos) << recorder.Seen[0];
}

// ---- events ----

const std::string Boom = "Sorvane error: the add-in has fired an exception.\r\nboom";

// Events of one id written so far: "<id> <path>".
Texts EventsOf(const win::TEventLogRecorder& log, std::uint32_t id, std::size_t pathInsert) {
    // The result holds only the path inserts, in the order written since the recorder was made.
    // The path's position depends on the event: insert 3 for id 1002, insert 2 for id 1001.
    Texts out;
    for (const win::TEventRecord& e : log.Events())
        if (e.EventId == id) out.push_back(e.Inserts[pathInsert]);
    return out;
}

TEST_F(OfficeAddInTest, ExcelEventsReachTheirHostOperations) {
    ConnectExcel();
    // Exactly one sink: a second one would run each handler twice for one event.
    EXPECT_EQ(testkit::SinkCount(*Excel, om::excel::IID_ExcelApplicationEvents), 1u);
    // These switches and the default marking are shared settings outside the fixture, so they are
    // set once ConnectExcel has finished the start-up load.
    ExcelSwitches = {true, true, false};
    UseDefaultMarking = true;
    DefaultMarking = ppttest::R;
    const std::string rText = "RESTRICTED REL TO ALPHA";

    // NewWorkbook marks it with the default, WorkbookNewSheet the new sheet.
    om::excel::TExcelWorkbook& wb = xlDriver.NewWorkbook();
    EXPECT_NE(ReadCustomDocProperty(&wb, "SorvaneMarking").find("\"class\": \"R\""),
              std::string::npos);
    xlDriver.NewSheet(wb);
    // The new sheet is the last one, and its centre header carries the marking's display text
    // instead of its JSON.
    EXPECT_EQ(wb.Sheets().back().Data->Header.Center, rText);

    // WorkbookBeforeSave begins the audited save, WorkbookAfterSave completes it.
    const std::string path = kit.ScratchPath("book.xlsx");
    xlDriver.AnswerSaveAs(path);
    // One Save raises both the before and the after event. A single 1002 record with the final
    // path shows that the pair was completed, and completed once.
    xlDriver.Save(wb);
    EXPECT_EQ(EventsOf(events, 1002, 3), Texts{path});

    // WorkbookOpen queues the open handling; WindowActivate the read it records.
    ASSERT_TRUE(xlDriver.Close(wb));
    xlDriver.Open(path);
    // Opening only queues the work, so nothing is recorded until the kit's clock has moved on.
    kit.Advance(400);
    EXPECT_EQ(EventsOf(events, 1001, 2), Texts{path});

    // A handler that raises: the box and the log line under the event's name; a save or
    // print stops.
    om::excel::TExcelWorkbook& open = *Excel->ActiveWorkbook();
    // Both handlers below touch the centre header, so one injected failure makes each of them
    // raise.
    xlDriver.FailMember("PageSetup", "CenterHeader", "boom");
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    xlDriver.Print(open);
    // Nothing printed: the failed handler cancelled the job, so a workbook does not go out without
    // its marking having been put in place.
    EXPECT_TRUE(Excel->Printed.empty());
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    xlDriver.NewSheet(open);
    // The full log is compared, so the steps before the injected failure must not have logged
    // anything.
    EXPECT_EQ(Log(), (Texts{"ERROR - TSorvaneExcelAddIn.WorkbookBeforePrint: boom",
                            "ERROR - TSorvaneExcelAddIn.WorkbookNewSheet: boom"}));
    xlDriver.StopFailures();
    // Both scripted boxes were really shown; an error swallowed silently would leave one pending.
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
}

// A ribbon handed to the add-in, to count the refreshes the module asks for.
com::TComPtr<testkit::TFakeRibbonUI> LoadRibbon(TSorvaneNativeAddIn* addIn) {
    com::TComPtr<testkit::TFakeRibbonUI> ribbon = com::MakeComObject<testkit::TFakeRibbonUI>();
    // Hands over the ribbon as Office does, through the onLoad callback. The returned pointer lets
    // the test read the count afterwards.
    OfficeAddInTest_Callback(addIn, "RibbonOnLoad",
                             {TVariant(static_cast<com::IDispatch*>(ribbon.get()))});
    return ribbon;
}

TEST_F(OfficeAddInTest, ExcelSavesAndClosesThatFailOrWereCancelled) {
    ConnectExcel();
    const auto ribbon = LoadRibbon(xl);
    ExcelSwitches = {true, true, true};
    om::excel::TExcelWorkbook& wb = xlDriver.NewWorkbook();
    xl->Host()->ApplyMarking(ppttest::R);
    const std::string path = kit.ScratchPath("copy.xlsx");
    xlDriver.AnswerSaveAs(path);
    xlDriver.Save(wb);
    ASSERT_TRUE(wb.Saved());
    rtl::WriteFileAtomic(path + ".tdf", "container");
    // From here on the saved workbook counts as a working copy, which decides below whether a
    // failing close is stopped.
    xl->Module()->RememberTdfOrigin(path, path + ".tdf");
    // Connecting, marking and saving may already have refreshed the ribbon, so later checks
    // compare with this count instead of zero.
    int refreshes = ribbon->InvalidateCount();

    // The gate raises: the box, the save cancelled and noted as one.
    wb.NoteChanged();
    xlDriver.FailMember("PageSetup", "CenterHeader", "boom");
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    xlDriver.Save(wb);
    // NoteChanged made the workbook dirty, and only a completed save would have cleared that.
    EXPECT_FALSE(wb.Saved());
    EXPECT_EQ(Log(), Texts{"ERROR - TSorvaneExcelAddIn.WorkbookBeforeSave: boom"});
    EXPECT_GT(ribbon->InvalidateCount(), refreshes);
    xlDriver.StopFailures();

    // Cancelled by Excel already: the host leaves it alone, the module still notes it.
    refreshes = ribbon->InvalidateCount();
    // Fired by hand, because the event has to arrive with Cancel already set. Both flags go by
    // reference, so whatever the handler writes lands in these locals and can be checked after
    // Fire.
    com::VARIANT_BOOL saveAsUi = com::VARIANT_FALSE, cancel = com::VARIANT_TRUE;
    Excel->Fire(
        om::excel::xeWorkbookBeforeSave,
        {om::excel::WorkbookValue(&wb), TVariant::ByRef(&saveAsUi), TVariant::ByRef(&cancel)});
    EXPECT_EQ(cancel, com::VARIANT_TRUE);
    EXPECT_GT(ribbon->InvalidateCount(), refreshes);

    // A close whose handler raises stops only for a working copy.
    om::excel::TExcelWorkbook& other = xlDriver.NewWorkbook();
    // Marked as saved, so that closing this workbook needs no answer about saving changes.
    other.SetSaved(true);
    // The close handler reads Saved, so both closes below raise; only the working copy's close is
    // held back.
    xlDriver.FailMember("Workbook", "Saved", "boom");
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    xlDriver.AnswerSaveChanges(0);
    EXPECT_FALSE(xlDriver.Close(wb));
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    // An ordinary workbook closes in spite of the error, so a fault in the add-in does not keep
    // the user from closing files.
    EXPECT_TRUE(xlDriver.Close(other));
    xlDriver.StopFailures();
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);

    // Disconnected: no sink left, and the events reach nothing.
    xl->OnDisconnection(com::ext_dm_HostShutdown, nullptr);
    // The application outlives the connection, so the sink has to be removed explicitly; one left
    // behind would still be called.
    EXPECT_EQ(testkit::SinkCount(*Excel, om::excel::IID_ExcelApplicationEvents), 0u);
    EXPECT_EQ(xl->Host(), nullptr);
    UseDefaultMarking = true;
    DefaultMarking = ppttest::R;
    // With the default marking switched on, a connected add-in would have marked this new
    // workbook, as the events test above shows.
    EXPECT_EQ(ReadCustomDocProperty(&xlDriver.NewWorkbook(), "SorvaneMarking"), "");
}

TEST_F(OfficeAddInTest, PowerPointEventsReachTheirHostOperations) {
    ConnectPowerPoint();
    EXPECT_EQ(testkit::SinkCount(*PowerPoint, om::ppt::IID_PptApplicationEvents), 1u);
    const auto ribbon = LoadRibbon(pp);
    PowerPointControl.enforceMarking = true;
    om::ppt::TPptPresentation& pres = *PowerPoint->AddPresentation();
    pres.InsertSlide(0);
    ppDriver.Select(pres, {1});
    // Marks slide 1, the selected one. The new slide's marking comes from the separate
    // presentation property set next.
    pp->Host()->ApplyMarking(ppttest::R);
    // PresentationNewSlide marks the new slide with the presentation's default.
    pp->Host()->setCustomPowerPointProp("defaultMarking", ppttest::R);
    ppDriver.NewSlide(pres);
    // Slides count from 1, so the new slide is number 2.
    EXPECT_EQ(PptSlideTag(PptSlide(&pres, 2).get()), ppttest::R);

    const std::string path = kit.ScratchPath("deck.pptx");
    pres.WriteFile(path);
    pres.SavedAs(path);
    rtl::WriteFileAtomic(path + ".tdf", "container");
    pp->Module()->RememberTdfOrigin(path, path + ".tdf");
    // Taken after the set-up, so that only refreshes caused by the failing save are counted.
    const int refreshes = ribbon->InvalidateCount();

    // The save gate raises: the box, the save cancelled and noted.
    ppDriver.FailMember("Presentation", "Slides", "boom");
    kit.Dialogs().Expect({}, [](vcl::TDialogUser& u) { u.Click("Yes"); });  // saving a working copy
    // The order of the two expectations matters: the question about the working copy comes first,
    // and the gate raises only after it has been answered with Yes.
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    pres.NoteChanged();
    ppDriver.Save(pres);
    // Still dirty after NoteChanged, so the save did not go through.
    EXPECT_FALSE(pres.Saved());
    EXPECT_GT(ribbon->InvalidateCount(), refreshes);

    // Print cannot be cancelled: the box, and PowerPoint prints.
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    ppDriver.Print(pres);
    // The opposite of Excel, where the same kind of failure stops the print.
    EXPECT_EQ(PowerPoint->Printed, Texts{path});
    ppDriver.StopFailures();
    // One save gives two lines. The failure while syncing from slide 1 is caught and logged as a
    // warning, then a later step of the handler meets the same failure and raises.
    EXPECT_EQ(
        Log(),
        (Texts{"WARNING - PresentationBeforeSave: could not sync presentation marking from slide 1 "
               "tags: boom",
               "ERROR - TSorvanePowerPointAddIn.PresentationBeforeSave: boom",
               "ERROR - TSorvanePowerPointAddIn.PresentationPrint: boom"}));

    // PresentationOpen queues the open handling, WindowActivate records the read.
    const std::string other = kit.ScratchPath("other.pptx");
    WriteCustomDocProperty(static_cast<om::ppt::IPptPresentation*>(&pres), "SorvaneMarking",
                           ppttest::R);
    pres.WriteFile(other);
    // The copy was written under a second path, so the read recorded for it cannot be confused
    // with deck.pptx.
    ppDriver.Open(other);
    kit.Advance(400);
    const Texts reads = EventsOf(events, 1001, 2);
    // Other reads may have been recorded earlier, so only the last one is compared. The list must
    // not be empty, because back() needs an element.
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back(), other);

    // An event PowerPoint raises that the add-in does not handle does nothing.
    PowerPoint->Fire(static_cast<om::ppt::TPptEvent>(99),
                     {TVariant(static_cast<om::ppt::IPptPresentation*>(&pres))});
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);

    pp->OnDisconnection(com::ext_dm_HostShutdown, nullptr);
    EXPECT_EQ(testkit::SinkCount(*PowerPoint, om::ppt::IID_PptApplicationEvents), 0u);
}

// ---- the wrong application ----

TEST_F(OfficeAddInTest, ConnectedToAnotherProgramsApplicationNeitherClassMakesAModule) {
    // Each add-in is paired with the other's application, so the interface it asks for is not
    // there.
    struct {
        TSorvaneNativeAddIn* addIn;
        com::IDispatch* app;
    } rows[] = {{xl, static_cast<om::ppt::IPptApplication*>(PowerPoint.get())},
                {pp, static_cast<om::excel::IExcelApplication*>(Excel.get())}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.addIn->AddInClassName());
        // One box per connection attempt. The callbacks and the click further down must not add
        // another.
        kit.Dialogs().ExpectMessage(
            vcl::mtError,
            "Sorvane error: the add-in has fired an exception.\r\nInterface not supported",
            vcl::mrOk);
        // The failure is shown in the box but not returned: Office gets S_OK, and the object stays
        // loaded without a module.
        EXPECT_EQ(row.addIn->OnConnection(row.app, com::ext_cm_Startup, nullptr, nullptr),
                  com::S_OK);
        EXPECT_EQ(row.addIn->Module(), nullptr);
        // Office can go on calling an object in this state, so the callbacks must still succeed,
        // with an empty label and a hidden control as their answers.
        EXPECT_EQ(Callback(row.addIn, "GetLabel", {testkit::TOfficeTestHost::Control("svQS1")})
                      .AsString(),
                  "");
        EXPECT_FALSE(
            Callback(row.addIn, "GetVisible", {testkit::TOfficeTestHost::Control("svSorvane")})
                .AsBool());
        Click(row.addIn, "svSorvane");
    }
    // A failed connection must not leave a sink on the application it was given.
    EXPECT_EQ(testkit::SinkCount(*Excel, om::excel::IID_ExcelApplicationEvents), 0u);
    EXPECT_EQ(testkit::SinkCount(*PowerPoint, om::ppt::IID_PptApplicationEvents), 0u);
    EXPECT_EQ(Log(), Texts{});  // the log belongs to the module that was never made
}

// ---- Excel's start-up lists ----

TEST(ExcelAddInFactory, OpenValueIndexCountsOnlyExcelsOwnNames) {
    // "OPEN" is 0 and "OPENn" is n for 1 to 999, in any letter case; anything else gives -1. So
    // "OPEN0", a leading zero, a sign, a space or "OPEN1000" does not count, and the eleven-digit
    // number must be rejected instead of wrapping round in 32 bits.
    const std::pair<const char*, std::int32_t> rows[] = {{"OPEN", 0},      {"open", 0},
                                                         {"OPEN1", 1},     {"open2", 2},
                                                         {"Open999", 999}, {"OPEN1000", -1},
                                                         {"OPEN0", -1},    {"OPEN01", -1},
                                                         {"OPEN-1", -1},   {"OPEN+1", -1},
                                                         {"OPEN 2", -1},   {"OPEN2 ", -1},
                                                         {"OPENX", -1},    {"OPEN99999999999", -1},
                                                         {"XOPEN", -1},    {"", -1},
                                                         {"OPE", -1}};
    for (const auto& [name, index] : rows) EXPECT_EQ(OpenValueIndex(name), index) << name;
}

using TValues = std::vector<std::pair<std::string, std::string>>;

std::string OptionsKey(int version) {
    // Version 16 gives "Software\Microsoft\Office\16.0\Excel\Options".
    return "Software\\Microsoft\\Office\\" + std::to_string(version) + ".0\\Excel\\Options";
}
void PutValues(int version, const TValues& values) {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The second argument creates a missing key. Values that are already there and not named stay
    // as they are.
    ASSERT_TRUE(reg.OpenKey(OptionsKey(version), true));
    for (const auto& [name, text] : values) reg.WriteString(name, text);
}
// The key's values (names upper-cased) sorted by name; one "(no key)" row when the key
// is missing.
TValues Values(int version) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // Keeps a missing key apart from an existing key without values, which gives an empty list.
    if (!reg.OpenKeyReadOnly(OptionsKey(version))) return {{"(no key)", ""}};
    TValues out;
    // Names are upper-cased so that "open2" and "OPEN2" compare alike; the value is still read
    // under the name as stored.
    for (const std::string& name : reg.GetValueNames())
        out.emplace_back(rtl::UpperCaseAscii(name), reg.ReadString(name));
    std::sort(out.begin(), out.end());
    return out;
}

// Fetches the registered Excel factory as its own type, because the clean-up under test is called
// directly on it.
TSorvaneExcelAddInFactory& ExcelFactory() {
    auto* f = dynamic_cast<TSorvaneExcelAddInFactory*>(
        com::ComServer().GetFactory(ExcelAddInClass.ClassId));
    EXPECT_NE(f, nullptr);
    return *f;
}

TEST(ExcelAddInFactory, TheCleanUpDropsOnlyTheLegacyEntriesAndRenumbersTheRest) {
    // The legacy name stands in the middle of a command line, so entries are recognised by
    // containing it, not by being equal to it.
    const std::string legacy = "/R \"C:\\x\\Sorvane.Sorvane_class.xll\"";
    // In the first row, entries 0, 1 and 3 are read, 1 is dropped, and the rest are written in
    // order: "other.xll" stays OPEN, "third.xll" moves from OPEN3 to OPEN1, and OPEN3 goes.
    // Without a legacy entry the list is left untouched, gaps included. Where a list is rewritten,
    // empty entries are dropped too. A value such as "Other" keeps even the legacy text, because
    // its name is not one of Excel's.
    struct {
        const char* what;
        TValues before, after;
    } rows[] = {
        {"legacy in the middle, a gap after it",
         {{"OPEN", "other.xll"}, {"OPEN1", legacy}, {"OPEN3", "third.xll"}},
         {{"OPEN", "other.xll"}, {"OPEN1", "third.xll"}}},
        {"no legacy entry: gaps stay",
         {{"OPEN", "a"}, {"OPEN2", "b"}, {"OPEN5", "c"}},
         {{"OPEN", "a"}, {"OPEN2", "b"}, {"OPEN5", "c"}}},
        {"a lower-case name counts",
         {{"OPEN", "a"}, {"OPEN1", legacy}, {"open2", "b"}},
         {{"OPEN", "a"}, {"OPEN1", "b"}}},
        {"names Excel does not write stay as they are",
         {{"OPEN", legacy},
          {"OPEN01", "x"},
          {"OPEN+1", "y"},
          {"OPEN 2", "z"},
          {"OPEN99999999999", "w"},
          {"OPEN0", "v"},
          {"OPEN2", "kept"},
          {"Other", legacy}},
         {{"OPEN", "kept"},
          {"OPEN 2", "z"},
          {"OPEN+1", "y"},
          {"OPEN0", "v"},
          {"OPEN01", "x"},
          {"OPEN99999999999", "w"},
          {"OTHER", legacy}}},
        {"only legacy and empty entries", {{"OPEN", ""}, {"OPEN1", legacy}}, {}},
        {"the legacy ProgID in another case is someone else's",
         {{"OPEN", "sorvane.sorvane_class"}, {"OPEN2", "b"}},
         {{"OPEN", "sorvane.sorvane_class"}, {"OPEN2", "b"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh registry for each row; otherwise values left by the previous row would turn up
        // in the exact comparison below.
        win::UseInMemoryRegistry();
        PutValues(16, row.before);
        ExcelFactory().RemoveLegacyRegistration();
        TValues expected = row.after;
        // Values returns its list sorted by name, so the expected list is put in the same order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Values(16), expected);
    }
}

TEST(ExcelAddInFactory, EveryVersionFrom12To16IsCleanedAndMissingKeysAreNotMade) {
    win::UseInMemoryRegistry();
    const std::string legacy = "Sorvane.Sorvane_class";
    // 12 and 16 are the ends of the cleaned range, and 11 and 17 lie just outside it. 13 to 15 get
    // no key, to show that the clean-up opens keys without creating them.
    for (int v : {11, 12, 16, 17}) PutValues(v, {{"OPEN", legacy}, {"OPEN1", "b"}});
    // The base clean-up runs too.
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    ASSERT_TRUE(
        reg.OpenKey("Software\\Microsoft\\Office\\Excel\\Addins\\Sorvane.Sorvane_class", true));
    // Leaves no handle open on the add-in key while the clean-up deletes it. The same object is
    // used again at the end to look for the key.
    reg.CloseKey();
    ExcelFactory().RemoveLegacyRegistration();
    // The legacy entry is gone and "b" has moved down from OPEN1 to OPEN.
    for (int v : {12, 16}) EXPECT_EQ(Values(v), (TValues{{"OPEN", "b"}})) << v;
    for (int v : {11, 17}) EXPECT_EQ(Values(v), (TValues{{"OPEN", legacy}, {"OPEN1", "b"}})) << v;
    for (int v : {13, 14, 15}) EXPECT_EQ(Values(v), (TValues{{"(no key)", ""}})) << v;
    EXPECT_FALSE(
        reg.KeyExists("Software\\Microsoft\\Office\\Excel\\Addins\\Sorvane.Sorvane_class"));
}

TEST(ExcelAddInFactory, AWriteFailureLosesNoEntryAndFailsTheRegistration) {
    win::UseInMemoryRegistry();
    com::ComServer().SetPerUserRegistration(true);
    PutValues(16, {{"OPEN", "Sorvane.Sorvane_class"}, {"OPEN1", "a"}, {"OPEN2", "b"}});
    // Lets the first write through and fails the second. The kept entries are "a" and "b": "a"
    // goes to OPEN, then writing "b" to OPEN1 fails and the clean-up stops there.
    win::SetRegistryFault([](const win::TRegistryOperation& op) {
        return op.Kind == win::TRegistryOperation::TKind::Write && op.ValueName == "OPEN1";
    });
    win::TDebugOutputRecorder debug;
    // The error leaves the DLL entry point as E_FAIL, with its text sent to the debug output,
    // instead of crossing the COM boundary as an exception.
    EXPECT_EQ(com::ComServer().RegisterServer(), com::E_FAIL);
    // The fault hook is global, so it is taken away before anything else uses the registry.
    win::SetRegistryFault(nullptr);
    ASSERT_EQ(debug.Texts().size(), 1u);
    EXPECT_TRUE(debug.Texts()[0].starts_with("DllRegisterServer failed: ")) << debug.Texts()[0];
    // OPEN took "a" before the failure; every entry is still there.
    EXPECT_EQ(Values(16), (TValues{{"OPEN", "a"}, {"OPEN1", "a"}, {"OPEN2", "b"}}));
}

// ---- the real library ----

TEST(OfficeAddInLibrary, RegistersTheClassesAndOfficeLoadsEachFromThatRegistration) {
    testkit::ScratchFolder dir;
    // The library keeps its own registry state; both meet in the hive files.
    ASSERT_EQ(::setenv("SORVANE_REGISTRY", dir.Dir().c_str(), 1), 0);
    // The application data folders are redirected into the scratch folder, so the library does not
    // touch the user's own profile. They have to exist before the library is loaded.
    rtl::ForceDirectories(dir.Path("roaming"), true);
    rtl::ForceDirectories(dir.Path("local"), true);
    ASSERT_EQ(::setenv("APPDATA", dir.Path("roaming").c_str(), 1), 0);
    ASSERT_EQ(::setenv("LOCALAPPDATA", dir.Path("local").c_str(), 1), 0);
    // The library is expected in the same folder as the test program.
    const std::string path =
        rtl::PathJoin(rtl::ExtractFileDir(win::GetModuleFileName(nullptr)), "libSorvane64.so");
    testkit::TComLibrary library(path);
    ASSERT_EQ(library.RegisterServer(), com::S_OK);

    auto excel = com::MakeComObject<om::excel::TExcelApplication>();
    auto powerPoint = com::MakeComObject<om::ppt::TPptApplication>();
    auto word = com::MakeComObject<om::word::TWordApplication>();
    // The Excel and PowerPoint rows compare the library's ribbon with the literal text above. The
    // Word row uses WordRibbonXml, so it shows only that the library and this program agree.
    struct {
        TOfficeAddInClass cls;
        com::IDispatch* app;
        std::string ribbonId;
        std::string ribbon;
    } rows[] = {
        {ExcelAddInClass, static_cast<om::excel::IExcelApplication*>(excel.get()),
         "Microsoft.Excel.Workbook", RibbonOf(false)},
        {PowerPointAddInClass, static_cast<om::ppt::IPptApplication*>(powerPoint.get()),
         "Microsoft.PowerPoint.Presentation", RibbonOf(true)},
        {WordAddInClass, static_cast<om::word::IWordApplication*>(word.get()),
         "Microsoft.Word.Document", WordRibbonXml()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cls.ClassName);
        testkit::TOfficeTestHost host(row.cls.OfficeApp);
        const std::vector<testkit::TOfficeAddInEntry> entries = host.RegisteredAddIns();
        // Exactly one entry per application: a class registered under the wrong application would
        // show up here as a second entry or none.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].ProgID, row.cls.ProgId);
        EXPECT_EQ(entries[0].FriendlyName, "Sorvane");
        EXPECT_EQ(entries[0].Description, row.cls.Description);
        // In Office's registration, 3 means loaded at start-up and currently connected.
        EXPECT_EQ(entries[0].LoadBehavior, 3);
        // The chain COM follows to create the object: ProgID to class id, then class id to the
        // library's path.
        EXPECT_EQ(testkit::TOfficeTestHost::ClassIdOfProgId(row.cls.ProgId), row.cls.ClassId);
        EXPECT_EQ(testkit::TOfficeTestHost::ServerPathOf(row.cls.ClassId), path);

        // The application is handed over before Connect, which passes it on to the add-in's
        // OnConnection.
        host.LoadAddIn(row.cls.ProgId);
        host.SetApplication(row.app);
        EXPECT_EQ(host.Connect(), com::S_OK);
        const std::string xml = host.CustomUI(row.ribbonId);
        EXPECT_EQ(xml, row.ribbon);
        // Every picture the ribbon names is the library's own.
        const std::regex picture(R"re(\bimage="([^"]*)")re");
        std::set<std::string> pictures;
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), picture);
             it != std::sregex_iterator(); ++it)
            pictures.insert((*it)[1]);
        // RibbonOf names six pictures for Excel on its own, so this holds for each ribbon and
        // keeps the loop below from passing on an empty set. The pattern does not match loadImage,
        // which has no word boundary before its capital I.
        EXPECT_GE(pictures.size(), 6u);
        for (const std::string& name : pictures) {
            TVariant image;
            EXPECT_EQ(host.Callback("LoadImage", {TVariant(name)}, &image), com::S_OK);
            // A picture comes back as an object, so an empty variant fails here.
            EXPECT_EQ(image.Type(), com::VT_UNKNOWN) << name;
        }
        // The add-in is disconnected before the host unloads it, so it can let go of the
        // application's events first.
        EXPECT_EQ(host.Disconnect(), com::S_OK);
        EXPECT_EQ(host.Unload(), com::S_OK);
    }
    // The three applications outlive their hosts, so a sink that a disconnection had left behind
    // would still be counted here.
    EXPECT_EQ(testkit::SinkCount(*excel, om::excel::IID_ExcelApplicationEvents), 0u);
    EXPECT_EQ(testkit::SinkCount(*powerPoint, om::ppt::IID_PptApplicationEvents), 0u);
    EXPECT_EQ(testkit::SinkCount(*word, om::word::IID_WordApplicationEvents), 0u);
}

}  // namespace
