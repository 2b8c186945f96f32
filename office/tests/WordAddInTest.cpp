// The Word add-in object on the Word stand-in: its ribbon and context menus as written
// and as read by xmllint and Python, the control ids and the commands they reach, the
// getters of the paragraph-marking controls, Word's events through the add-in's own
// sink, the floating quick-select popup and the context menus' caption.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/NativeAddInBase.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/WordQuickSelectPopup.h"
#include "office/OfficeAddInClasses.h"
#include "office/WordAddIn.h"
#include "office/WordHost.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/om/tests/OmAppTestSupport.h"
#include "platform/om/tests/OmTestSupport.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/win/EventLog.h"
#include "testkit/ModuleKit.h"
#include "testkit/office_host/OfficeTestHost.h"

namespace {

using namespace sorvane;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;
using om::word::TWordDocument;
using Texts = std::vector<std::string>;

// The three quickSelect entries fill slots 1 to 3, so buttons for slots 4 to 10 stay hidden. The
// third has an empty icon, which the GetImage checks rely on. Each marking is JSON inside a JSON
// string, hence the escaped quotes.
const char* const Configuration = R"json({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME", "logEvents": true },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true, "class-level": "1" },
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true, "class-level": "3" },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clMaroon", "enabled": true, "class-level": "4" }
  ],
  "classification_formatting": {
    "beforeReleaseStrings": " REL TO ", "betweenReleaseStrings": "/",
    "formatClassification": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" },
    "formatReleaseMarking": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" }
  },
  "quickSelect": [
    { "display": "U", "title": "Unclassified", "descr": "", "icon": "GREEN", "marking": "{\"class\":\"U\"}" },
    { "display": "R", "title": "Restricted", "descr": "R to AA", "icon": "RED", "marking": "{\"class\":\"R\",\"rel\":[\"AA\"]}" },
    { "display": "C", "title": "Confidential", "descr": "C to AA and BB", "icon": "", "marking": "{\"class\":\"C\",\"rel\":[\"AA\",\"BB\"]}" } ],
  "release_markings": [ { "real": "ALPHA", "rel": "AA" }, { "real": "BRAVO", "rel": "BB" } ],
  "release_groups": [],
  "categories": [],
  "review_control": {},
  "outlook_control": {},
  "word_document_control": { "addToHeader": true, "addToFooter": false, "paragraphMarking": true },
  "excel_control": {}, "powerPoint_control": {}, "crypto_control": {}
})json";

// R and C equal the markings of quickSelect entries 2 and 3 character for character, so comparing
// a paragraph's marking with C shows that the slot's text was stored unchanged.
const std::string R = R"({"class":"R","rel":["AA"]})";
const std::string C = R"({"class":"C","rel":["AA","BB"]})";
const char* const ClassificationDialog = "Sorvane - Classification";
const char* const NotClassifiedSave =
    "Document has not been classified.\r(classify the document and save it afterwards.)";
// The box for an exception in an event callback; its last line is the text that the tests give to
// FailMember.
const std::string Boom = "Sorvane error: the add-in has fired an exception.\r\nboom";

// Creates the add-in through its class factory, as COM does, and leaves it unconnected. A test
// calls Connect itself, which lets it check the behaviour before connection as well.
class WordAddInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::InstallEventSource();
        // Configuration and user data are written before the add-in object exists, so that its
        // start-up load finds them.
        kit.InstallConfiguration(Configuration);
        kit.WriteUserData(
            R"({"ECC":{"myCert":""},"paragraphMarking":{"showLabel":true,"releaseDisplay":"actual"}})");
        com::TComObjectFactory* factory = com::ComServer().GetFactory(WordAddInClass.ClassId);
        ASSERT_NE(factory, nullptr);
        // This reference keeps the object alive; addIn below is a plain pointer to the same object
        // and is valid only as long as it is held.
        unknown = factory->CreateComObject();
        addIn = dynamic_cast<TSorvaneWordAddIn*>(unknown.As<com::IDispatch>().get());
        ASSERT_NE(addIn, nullptr);
    }
    void TearDown() override {
        // The Shift key and the injected failures are undone first, so that disconnecting runs
        // against an application that answers normally.
        Driver.ReleaseShift();
        Driver.StopFailures();
        // Skipped when SetUp stopped before there was an add-in, or when the add-in holds no
        // module.
        if (addIn != nullptr && addIn->Module())
            addIn->OnDisconnection(com::ext_dm_HostShutdown, nullptr);
        // An answer queued for a dialog that did not open is still pending here and fails the
        // test.
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    }
    // Brings the add-in to the state after Word's start: connected, configuration loaded, ribbon
    // handed over. Tests that need a host call it before they create documents.
    void Connect() {
        ASSERT_EQ(addIn->OnConnection(static_cast<om::word::IWordApplication*>(App.get()),
                                      com::ext_cm_Startup, nullptr, nullptr),
                  com::S_OK);
        ASSERT_NE(addIn->Host(), nullptr);
        // The load hangs on a timer of the simulated clock, counted in milliseconds; without this
        // step the switches and slots checked next would not be filled.
        kit.Advance(600);  // the start-up load
        // Index 3 is the paragraph-marking switch, and slot 3 is the last configured entry, so
        // both checks together show that the load has run.
        ASSERT_TRUE(WordSwitches[3]);
        ASSERT_TRUE(QuickSelectSlots[3].Visible);
        // The fake counts Invalidate calls, which is how the tests see that the add-in asked for
        // its getters to be read again.
        ribbon = com::MakeComObject<testkit::TFakeRibbonUI>();
        Callback("RibbonOnLoad", {TVariant(static_cast<com::IDispatch*>(ribbon.get()))});
    }
    // A ribbon callback through the object's IDispatch, as Office makes it.
    TVariant Callback(const std::string& name, std::vector<TVariant> args) {
        com::TBStr bname(name);
        com::LPOLESTR names[] = {bname.get()};
        com::DISPID id = 0;
        // Resolving the name at run time means that a callback the add-in does not expose fails
        // here, with the name in the message.
        EXPECT_EQ(addIn->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id), com::S_OK) << name;
        com::TDispParams params(std::move(args));
        TVariant result;
        // S_OK is required of each callback made this way, also without a host, so a getter with
        // nothing to say has to return an empty value and not an error.
        EXPECT_EQ(addIn->Invoke(id, com::IID_NULL, 0, com::DISPATCH_METHOD, params.get(),
                                result.Ptr(), nullptr, nullptr),
                  com::S_OK);
        return result;
    }
    // Passes a control object that carries the id, which is the single argument these ribbon
    // callbacks take.
    TVariant Get(const std::string& getter, const std::string& id) {
        return Callback(getter, {testkit::TOfficeTestHost::Control(id)});
    }
    // OnAction takes the same single control argument as the getters, so Get serves here too and
    // its result is dropped.
    void Click(const std::string& id) { Get("OnAction", id); }
    // Null again once the add-in has been disconnected.
    TWordHost* host() const { return addIn->Host(); }

    // A \r in the text ends a paragraph. "One\rTwo\rThree" gives three paragraphs, and counted
    // with their marks they cover positions 0 to 4, 4 to 8 and 8 to 14.
    TWordDocument& NewDoc(std::string_view text) {
        TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
        return doc;
    }
    // Paragraphs are counted from 1, as in Word's collections.
    static com::TComPtr<com::IDispatch> Para(TWordDocument& doc, int i) {
        return omtest::Item(DispGetObject(&doc, "Paragraphs").get(), TVariant(i));
    }
    static int Start(TWordDocument& doc, int i) {
        return DispGet(omtest::ParagraphRange(&doc, i).get(), "Start").AsInteger();
    }
    // The end lies behind the paragraph mark, so End(doc, 2) - 1 leaves the mark of paragraph 2
    // out.
    static int End(TWordDocument& doc, int i) {
        return DispGet(omtest::ParagraphRange(&doc, i).get(), "End").AsInteger();
    }
    // Reads with the add-in's own function; an unmarked paragraph gives an empty string.
    static std::string MarkOf(TWordDocument& doc, int i) {
        return ReadParagraphMarking(Para(doc, i).get());
    }
    // The popup is a global that can be null, so the pointer is tested before its visibility.
    static bool PopupShown() { return QuickSelectPopup != nullptr && QuickSelectPopup->Visible(); }
    // The popup's entry buttons by caption, the classify button as "*".
    static Texts PopupEntries() {
        // Needs an existing popup, so it belongs after Connect. The panel is walked in control
        // order and the cast passes over controls that are not quick-select buttons.
        Texts out;
        if (QuickSelectPopup->ClassifyButton() != nullptr) out.push_back("*");
        vcl::TFlowPanel* panel = QuickSelectPopup->QuickPanel();
        for (int i = 0; i < panel->ControlCount(); ++i)
            if (const auto* b = dynamic_cast<const TQuickSelectButton*>(panel->Controls(i)))
                out.push_back(b->Caption());
        return out;
    }
    // Returns the first entry with this caption, or null if there is none.
    static TQuickSelectButton* PopupEntry(const std::string& caption) {
        vcl::TFlowPanel* panel = QuickSelectPopup->QuickPanel();
        for (int i = 0; i < panel->ControlCount(); ++i)
            if (auto* b = dynamic_cast<TQuickSelectButton*>(panel->Controls(i));
                b && b->Caption() == caption)
                return b;
        return nullptr;
    }

    // Driver is built from *App and so follows it. Since destruction runs backwards, the ribbon
    // and the add-in reference are released before the application, and the kit goes last.
    testkit::TModuleKit kit;
    win::TEventLogRecorder events;
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver Driver{*App};
    com::TComPtr<com::IUnknown> unknown;
    TSorvaneWordAddIn* addIn = nullptr;
    com::TComPtr<testkit::TFakeRibbonUI> ribbon;
};

// ---- control ids ----

TEST(WordAddInIds, StrippedIdsQuickSelectIndexesAndParagraphButtons) {
    // The suffix starts at the first double underscore: "a__b__c" becomes "a" and "__0" becomes
    // empty. The index is the number right after "svCtxQS", matched with case. An empty rest, a
    // letter, a leading blank or a value too large for 32 bits such as 99999999999 gives 0, and
    // "svQS3" gives 0 because it lacks the prefix.
    const struct {
        const char* id;
        const char* stripped;
        std::int32_t index;
    } rows[] = {
        {"svCtxQS3__7", "svCtxQS3", 3},
        {"svCtxQS10__21", "svCtxQS10", 10},
        {"svCtxQS", "svCtxQS", 0},
        {"svCtxQSx__2", "svCtxQSx", 0},
        {"svCtxQS-2__1", "svCtxQS-2", -2},
        {"svCtxQS 3", "svCtxQS 3", 0},
        {"svctxqs3__1", "svctxqs3", 0},
        {"svCtxQS99999999999__0", "svCtxQS99999999999", 0},
        {"svParaClear__4", "svParaClear", 0},
        {"a__b__c", "a", 0},
        {"__0", "", 0},
        {"svQS3", "svQS3", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // Both functions get the full id: the index function does its own stripping, so
        // "svCtxQS10__21" gives 10. A negative number comes back as it is, -2 for "svCtxQS-2__1",
        // so a caller has to check the range.
        EXPECT_EQ(StripContextSuffix(row.id), row.stripped);
        EXPECT_EQ(ContextQuickSelectIndex(row.id), row.index);
    }
    for (const TParagraphMenuButton& b : ParagraphMenuButtons) EXPECT_TRUE(IsParagraphMenuId(b.Id));
    // Matching is on the whole id with its case: a suffixed "svParaClear__4" does not count, so a
    // caller that wants it recognised has to strip the suffix first.
    for (const char* id : {"svParaClear__4", "svparaclear", "svSorvane", "svCtxSplit__0", ""})
        EXPECT_FALSE(IsParagraphMenuId(id)) << id;
}

// ---- the ribbon ----

const std::string Head =
    "<customUI xmlns=\"http://schemas.microsoft.com/office/2009/07/customui\" "
    "onLoad=\"RibbonOnLoad\" loadImage=\"LoadImage\"><ribbon><tabs><tab idMso=\"TabHome\">"
    "<group id=\"svGroup\" label=\"Sorvane\"><splitButton id=\"svClassifySplit\" size=\"large\">"
    "<button id=\"svSorvane\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" "
    "screentip=\"Sor Vane\" image=\"Sorvane\" onAction=\"OnAction\"/><menu id=\"svClassifyMenu\">";

// The paragraph buttons ask GetVisible and can vanish with the switch. The two separators and
// svAssignMetadata have no such attribute, so they stay.
const std::string ParagraphItems =
    "<menuSeparator id=\"svParagraphSep\" title=\"Paragraph Marking\"/>"
    "<button id=\"svParaClassify\" label=\"Classify Paragraph\" image=\"ParagraphClassify\" "
    "getVisible=\"GetVisible\" onAction=\"OnAction\"/>"
    "<button id=\"svParaClear\" label=\"Clear Paragraph Classification\" image=\"ParagraphClear\" "
    "getVisible=\"GetVisible\" onAction=\"OnAction\"/>"
    "<button id=\"svParaClassifyAll\" label=\"Classify All Unmarked Paragraphs\" "
    "image=\"ParagraphClassifyAll\" getVisible=\"GetVisible\" onAction=\"OnAction\"/>"
    "<button id=\"svParaVerify\" label=\"Verify Paragraph Markings\" image=\"ParagraphVerify\" "
    "getVisible=\"GetVisible\" onAction=\"OnAction\"/>"
    "<button id=\"svParaCleanup\" label=\"Clean Up This Page\" image=\"ParagraphCleanup\" "
    "getVisible=\"GetVisible\" onAction=\"OnAction\"/>"
    "<button id=\"svDocClassification\" label=\"Set Document Classification\" "
    "image=\"DocumentClassification\" getVisible=\"GetVisible\" onAction=\"OnAction\"/>"
    "<button id=\"svParaSettings\" label=\"Paragraph Marking Settings...\" "
    "image=\"ParagraphSettings\" getVisible=\"GetVisible\" onAction=\"OnAction\"/>"
    "<menuSeparator id=\"svMetadataSep\" title=\"Metadata\"/>"
    "<button id=\"svAssignMetadata\" label=\"Assign Metadata\" image=\"Properties\" "
    "onAction=\"OnAction\"/></menu></splitButton>";

// One getVisible on the split button hides the whole menu, so the items inside need none. The text
// ends by closing the ribbon and opening contextMenus, and therefore joins directly to the first
// context menu.
const std::string KelvaroItems =
    "<splitButton id=\"svKelvaroSplit\" size=\"large\" getVisible=\"GetVisible\">"
    "<button id=\"svKelvaro\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" "
    "image=\"Kelvaro\" getScreentip=\"GetScreentip\" getSupertip=\"GetSupertip\" "
    "onAction=\"OnAction\"/><menu id=\"svKelvaroMenu\" itemSize=\"large\">"
    "<menuSeparator id=\"svPdfSep\" title=\"Export PDF\"/>"
    "<button id=\"svPdfExport\" label=\"PDF Export\" image=\"ExportToPdf\" "
    "screentip=\"Export to PDF\" onAction=\"OnAction\"/>"
    "<menuSeparator id=\"svTdfExportSep\" title=\"Export TDF\"/>"
    "<button id=\"svTdfExport\" label=\"Create protected copy...\" image=\"ExportToSVTDF\" "
    "screentip=\"Export to SV-TDF\" supertip=\"Asks which encryption mode to use, then "
    "exports.\" onAction=\"OnAction\"/>"
    "<menuSeparator id=\"svTdfImportSep\" title=\"Import TDF\"/>"
    "<button id=\"svTdfImport\" label=\"Open protected file...\" image=\"ImportFromSVTDF\" "
    "screentip=\"Import from a SV-TDF container\" supertip=\"Decrypt a SV-TDF file and open it "
    "in Word, restoring its classification.\" onAction=\"OnAction\"/>"
    "<menuSeparator id=\"svCertSep\" title=\"Certificate Management\"/>"
    "<button id=\"svCertificateManagement\" label=\"Certificate Management\" "
    "image=\"KelvaroShowPublicKeys\" onAction=\"OnAction\"/>"
    "</menu></splitButton></group></tab></tabs></ribbon><contextMenus>";

// Expected text of the seventh context menu. Its suffix is 6 because the suffix is the menu's
// position counted from 0; control ids must be unique within a customUI document, and the suffix
// keeps the repeated buttons apart.
std::string ContextMenu7() {
    std::string x =
        "<contextMenu idMso=\"ContextMenuTextEdit\"><menuSeparator id=\"svCtxSep__6\"/>"
        "<splitButton id=\"svCtxSplit__6\" getVisible=\"GetVisible\">"
        "<button id=\"svCtxClassify__6\" getLabel=\"GetLabel\" image=\"Sorvane\" "
        "onAction=\"OnAction\"/>"
        "<menu id=\"svCtxMenu__6\" label=\"Sorvane\" image=\"Sorvane\">"
        "<menuSeparator id=\"svCtxQuickSelectSep__6\" title=\"Quick Select\"/>";
    // Ten buttons are written whatever the configuration holds; getVisible hides those whose slot
    // is not filled.
    for (int n = 1; n <= 10; ++n)
        x += "<button id=\"svCtxQS" + std::to_string(n) +
             "__6\" getLabel=\"GetLabel\" getVisible=\"GetVisible\" getImage=\"GetImage\" "
             "getScreentip=\"GetScreentip\" getSupertip=\"GetSupertip\" onAction=\"OnAction\"/>";
    return x + "</menu></splitButton></contextMenu>";
}

// Prints the ids of svClassifyMenu's direct children on one line, then a line for each context
// menu: its idMso, the number of quick-select buttons, ok or BAD, and the last id. The first menu
// gives "ContextMenuText 10 ok svCtxQS10__0". "ok" requires the ids 1 to 10 in order with the
// menu's own position as suffix.
const char* const ReadXml = R"py(
import sys, xml.etree.ElementTree as ET
ns = '{http://schemas.microsoft.com/office/2009/07/customui}'
root = ET.parse(sys.argv[1]).getroot()
print(' '.join(e.get('id') for e in root.iter(ns + 'menu') if e.get('id') == 'svClassifyMenu'
               for e in e))
for i, menu in enumerate(root.find(ns + 'contextMenus')):
    qs = [b.get('id') for b in menu.iter(ns + 'button') if b.get('id').startswith('svCtxQS')]
    ok = qs == ['svCtxQS%d__%d' % (n, i) for n in range(1, 11)]
    print(menu.get('idMso'), len(qs), 'ok' if ok else 'BAD', qs[-1])
)py";

TEST_F(WordAddInTest, TheRibbonAndItsContextMenusAsWrittenAndAsRead) {
    // Asked for without Connect: the markup has to be available before there is a host.
    const std::string xml = addIn->BuildCustomUI("Microsoft.Word.Document");
    // The ribbon id is compared without regard to case but as a whole, so a trailing dot already
    // gives an empty text.
    EXPECT_EQ(addIn->BuildCustomUI("microsoft.word.document"), xml);
    for (const char* other : {"Microsoft.Excel.Workbook", "Microsoft.Word.Document.",
                              "Microsoft.Outlook.Mail.Read", ""})
        EXPECT_EQ(addIn->BuildCustomUI(other), "") << other;

    // Head, paragraph items and the encryption menu byte for byte around the quick
    // select block, then 22 context menus, the seventh exactly so.
    EXPECT_TRUE(xml.starts_with(Head + QuickSelectMenuXml() + ParagraphItems + KelvaroItems +
                                "<contextMenu idMso=\"ContextMenuText\">"));
    EXPECT_NE(xml.find(ContextMenu7()), std::string::npos);
    EXPECT_TRUE(xml.ends_with("</contextMenu></contextMenus></customUI>"));

    const std::string file = kit.ScratchPath("word.xml");
    // Both tools read from a file. With --noout xmllint prints no tree, so out then holds just its
    // complaints.
    rtl::WriteFileAtomic(file, xml);
    std::string out;
    EXPECT_EQ(omtest::Tool({"/usr/bin/xmllint", "--noout", file}, out), 0) << out;
    // Fatal, because comparing the output makes no sense if the script itself failed.
    ASSERT_EQ(omtest::Tool({"/usr/bin/python3", "-c", ReadXml, file}, out), 0) << out;
    std::string expected =
        "svQuickSelectSep svQS1 svQS2 svQS3 svQS4 svQS5 svQS6 svQS7 svQS8 svQS9 svQS10 "
        "svParagraphSep svParaClassify svParaClear svParaClassifyAll svParaVerify svParaCleanup "
        "svDocClassification svParaSettings svMetadataSep svAssignMetadata\n";
    // The loop index is also the expected suffix, so the menus must appear in the order of
    // WordContextMenus.
    for (std::size_t i = 0; i < WordContextMenus.size(); ++i)
        expected +=
            std::string(WordContextMenus[i]) + " 10 ok svCtxQS10__" + std::to_string(i) + "\n";
    EXPECT_EQ(out, expected);
    // The expected names come from the table itself, so this pins the table's end to a fixed name.
    EXPECT_EQ(WordContextMenus.back(), std::string("ContextMenuListTable"));
}

// ---- commands ----

TEST_F(WordAddInTest, CommandsReachTheirHostOperationsByTheirStrippedIds) {
    // Before connection there is no host: nothing at all.
    Click("svSorvane");
    // No document and no dialog answer exist yet, so a command that ran here would have nothing to
    // work on.
    Click("svCtxQS3__7");
    Connect();
    TWordDocument& doc = NewDoc("One\rTwo\rThree");
    // Queues the answer to the next classification dialog. It has to be called before the click,
    // because the click runs the modal dialog to its end.
    const auto chooseC = [this] {
        kit.Dialogs().Expect(ClassificationDialog, [](vcl::TDialogUser& u) {
            u.Select("rgClassifications", "CONFIDENTIAL");
            u.Click("Apply classification");
        });
    };

    // Slot 3 of any context menu marks the selected paragraphs with its marking as it is.
    Driver.Select(doc, Start(doc, 1), End(doc, 2));
    Click("svCtxQS3__7");
    EXPECT_EQ(MarkOf(doc, 1), C);
    EXPECT_EQ(MarkOf(doc, 2), C);
    EXPECT_EQ(MarkOf(doc, 3), "");
    // Paragraph markings and the document's marking are stored separately; the paragraph commands
    // leave the latter empty until svSorvane is clicked further down.
    EXPECT_EQ(DocumentMarkingOf(&doc), "") << "the document itself stays unmarked";
    // Ids that name no slot fall through to no command.
    for (const char* id : {"svCtxQS", "svCtxQSx__2", "svCtxQS0__1", "svCtxQS11__3", "svUnknown"})
        Click(id);
    // The first three ids yield index 0, and the fourth yields 11, which lies beyond the ten
    // slots.
    EXPECT_EQ(MarkOf(doc, 3), "");

    // The paragraph commands through their menu ids, suffixed or not.
    Click("svParaClear__4");
    // The selection made above still stands, so the clear command acts on it.
    EXPECT_EQ(MarkOf(doc, 1), "");
    Driver.SelectParagraph(doc, 3);
    chooseC();
    Click("svCtxClassify__0");
    // The dialog builds this marking from the class chosen, without release codes, so it is
    // checked for being present and not compared with C.
    EXPECT_NE(MarkOf(doc, 3), "");
    Driver.SelectParagraph(doc, 2);
    chooseC();
    Click("svParaClassify");
    EXPECT_NE(MarkOf(doc, 2), "");
    EXPECT_EQ(DocumentMarkingOf(&doc), "");

    // The document's classification dialog.
    chooseC();
    Click("svSorvane");
    // Searching for the quoted class leaves open which other fields the dialog writes into the
    // marking.
    EXPECT_NE(DocumentMarkingOf(&doc).find("\"C\""), std::string::npos);

    // The other commands, each by the first window it opens: its caption and the start
    // of its text.
    const struct {
        // The rows share one document and run in order. Paragraph 1 was cleared and paragraphs 2
        // and 3 are marked, so verify and clean-up both report 2. Classify All leaves this
        // unchanged, because its dialog is closed without a choice.
        const char* id;
        const char* window;
    } rows[] = {
        {"svParaClassifyAll", "Sorvane - Classification | UNCLASSIFIED"},
        {"svParaVerify", "Information | 2 paragraph marking(s) verified."},
        {"svParaCleanup", "Information | 2 marking(s) repositioned on page 1."},
        {"svDocClassification", "Information | Classification updated to the highest level"},
        {"svParaSettings", "Paragraph Marking Settings | Default marking for new paragraphs:"},
        {"svAssignMetadata", "Document properties | "},
        {"svKelvaro", "Sorvane - Export | Select an encryption mode"},
        {"svTdfExport", "Sorvane - Export | Select an encryption mode"},
        {"svPdfExport", "Error | Document has not been saved."},
        {"svTdfImport", "Import SV-TDF Container | "},
        {"svCertificateManagement", "Sorvane - My identity and recipients | My certificate"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        std::string window;
        // The empty caption accepts whichever window comes, so that a wrong one is recorded and
        // shown by the check below. The close box abandons the command before the next row.
        kit.Dialogs().Expect({}, [&](vcl::TDialogUser& u) {
            window = u.Caption() + " | " + u.Text();
            u.CloseBox();
        });
        Click(row.id);
        // A prefix is enough to tell the windows apart and leaves the rest of their text free to
        // change.
        EXPECT_TRUE(window.starts_with(row.window)) << window;
    }
}

// ---- getters ----

TEST_F(WordAddInTest, GettersFollowParagraphMarkingAndTheHost) {
    // Without a host (before connection): empty labels, hidden controls.
    for (const char* id : {"svCtxClassify__3", "svCtxQS1__0", "svSorvane", "svQS1"})
        EXPECT_EQ(Get("GetLabel", id).AsString(), "") << id;
    // Even svSorvane, which is visible once connected, is hidden as long as there is no host to
    // serve it.
    for (const char* id : {"svParaClassify", "svCtxSplit__0", "svQS1", "svSorvane"})
        EXPECT_FALSE(Get("GetVisible", id).AsBool()) << id;

    Connect();
    NewDoc("One\rTwo");
    const struct {
        // svQS9 and svCtxQS4 are hidden in both columns because their slots are not configured.
        // "svParaClassify__1" stays visible with marking off, unlike "svParaClassify": the
        // visibility rule for paragraph buttons looks at the id with its suffix. The svCtxSplit
        // ids follow the switch under either suffix.
        const char* id;
        bool on, off;  // visible with paragraph marking on and off
    } rows[] = {
        {"svParaClassify", true, false},
        {"svParaClear", true, false},
        {"svParaClassifyAll", true, false},
        {"svParaVerify", true, false},
        {"svParaCleanup", true, false},
        {"svDocClassification", true, false},
        {"svParaSettings", true, false},
        {"svCtxSplit__0", true, false},
        {"svCtxSplit__21", true, false},
        {"svParagraphSep", true, true},
        {"svCtxSep__5", true, true},
        {"svSorvane", true, true},
        {"svQS2", true, true},
        {"svQS9", false, false},
        {"svCtxQS2__4", true, true},
        {"svCtxQS4__4", false, false},
        {"svAssignMetadata", true, true},
        {"svParaClassify__1", true, true},
    };
    for (const bool on : {true, false}) {
        // The getter reads the switch at the time of the call, so setting it is enough and no
        // reload is needed.
        WordSwitches[3] = on;
        for (const auto& row : rows)
            EXPECT_EQ(Get("GetVisible", row.id).AsBool(), on ? row.on : row.off)
                << row.id << (on ? " on" : " off");
    }
    // Put back on, because the caption check further down expects paragraph marking.
    WordSwitches[3] = true;
    // The encryption split button follows the configuration's encryption switch.
    EXPECT_EQ(Get("GetVisible", "svKelvaroSplit").AsBool(), addIn->Module()->KelvaroAllowed());

    // A context menu's quick-select buttons show their slot, the others the base's.
    EXPECT_EQ(Get("GetLabel", "svCtxQS2__9").AsString(), "R");
    // Display, title and descr of quickSelect entry 2 arrive as label, screentip and supertip.
    EXPECT_EQ(Get("GetScreentip", "svCtxQS2__9").AsString(), "Restricted");
    EXPECT_EQ(Get("GetSupertip", "svCtxQS2__9").AsString(), "R to AA");
    // A slot with an icon yields a picture object; one without leaves the result empty.
    EXPECT_EQ(Get("GetImage", "svCtxQS2__9").Type(), com::VT_UNKNOWN);
    EXPECT_EQ(Get("GetImage", "svCtxQS3__9").Type(), com::VT_EMPTY) << "a slot without icon";
    EXPECT_EQ(Get("GetLabel", "svCtxQS5__9").AsString(), "");
    EXPECT_EQ(Get("GetLabel", "svQS1").AsString(), "U");
    EXPECT_EQ(Get("GetLabel", "svSorvane").AsString(), "Sor Vane");
    EXPECT_EQ(Get("GetScreentip", "svKelvaro").AsString(), "Kel Varo");
    // Marking is on and the paragraph at the cursor has none, which the caption states as "none".
    EXPECT_EQ(Get("GetLabel", "svCtxClassify__2").AsString(), "Sorvane: none");

    // Disconnected: every getter empty or hidden again.
    addIn->OnDisconnection(com::ext_dm_HostShutdown, nullptr);
    // Callback still demands S_OK here, so the getters must answer without a host and not fail.
    for (const char* getter : {"GetLabel", "GetScreentip", "GetSupertip"})
        for (const char* id : {"svCtxClassify__2", "svCtxQS2__9", "svQS1"})
            EXPECT_EQ(Get(getter, id).AsString(), "") << getter << " " << id;
    EXPECT_EQ(Get("GetImage", "svCtxQS2__9").Type(), com::VT_EMPTY);
    for (const char* id : {"svParaClassify", "svCtxSplit__0", "svCtxQS2__9", "svKelvaroSplit"})
        EXPECT_FALSE(Get("GetVisible", id).AsBool()) << id;
}

// ---- Word's events ----

TEST_F(WordAddInTest, WordsEventsReachTheHostThroughTheAddInsSink) {
    Connect();
    // The starting point for the count of 0 after disconnecting.
    EXPECT_EQ(testkit::SinkCount(*App, om::word::IID_WordApplicationEvents), 1u);

    // Opening queues the open task, which records the read.
    TWordDocument& filed = NewDoc("Filed");
    // Marked before it is written, so that the file opened below carries a marking to be read.
    host()->ApplyMarking(R);
    const std::string path = kit.ScratchPath("filed.docx");
    filed.WriteFile(path);
    // Set as saved so that closing raises no question about changes.
    filed.SetSaved(true);
    ASSERT_TRUE(filed.Close(0));
    // Entries from the earlier steps are already recorded, so the test compares counts.
    const std::size_t before = events.Events().size();
    TWordDocument& opened = *App->OpenDocument(path, false);
    EXPECT_EQ(events.Events().size(), before) << "queued, not run inside the event";
    // Lets the simulated clock reach the queued task.
    kit.Advance(400);
    // Fatal, because back() below needs an entry that the open task added.
    ASSERT_GT(events.Events().size(), before);
    EXPECT_EQ(events.Events().back().EventId, 1001u);
    opened.SetSaved(true);
    ASSERT_TRUE(opened.Close(0));

    // An unclassified working copy saved under enforcement: the box, the save cancelled
    // and noted (the module refreshes the ribbons); a save Word cancelled itself is
    // noted too, its Save As choice left as Word gave it.
    WordSwitches[2] = true;
    TWordDocument& doc = NewDoc("Unclassified");
    const std::string copy = kit.ScratchPath("copy.docx");
    doc.WriteFile(copy);
    doc.SavedAs(copy);
    rtl::WriteFileAtomic(copy + ".tdf", "container");
    // Ties the copy to its container file, which makes this document a working copy in the save
    // here and the close further down.
    addIn->Module()->RememberTdfOrigin(copy, copy + ".tdf");
    // Leaves the document changed, so Saved() staying false shows that the save did not go
    // through.
    doc.NoteChanged();
    int refreshes = ribbon->InvalidateCount();
    kit.Dialogs().ExpectMessage(vcl::mtError, NotClassifiedSave, vcl::mrOk);
    Driver.Save(doc);
    EXPECT_FALSE(doc.Saved());
    EXPECT_GT(ribbon->InvalidateCount(), refreshes);
    // The first save already raised the count, so the second needs its own starting value.
    refreshes = ribbon->InvalidateCount();
    com::VARIANT_BOOL saveAsUi = com::VARIANT_TRUE, cancel = com::VARIANT_TRUE;
    // Fired directly in order to choose the incoming flags. Both go in as true by reference and
    // must come back as true; no dialog answer is queued for this save.
    App->Fire(om::word::weDocumentBeforeSave,
              {TVariant(static_cast<om::word::IWordDocument*>(&doc)), TVariant::ByRef(&saveAsUi),
               TVariant::ByRef(&cancel)});
    EXPECT_EQ(cancel, com::VARIANT_TRUE);
    EXPECT_EQ(saveAsUi, com::VARIANT_TRUE);
    EXPECT_GT(ribbon->InvalidateCount(), refreshes);

    // The print gate's Cancel reaches Word.
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "Document has not been classified.\r(classify the document and print it afterwards.)",
        vcl::mrOk);
    Driver.Print(doc);
    // The box alone would not show it: the empty print list proves that the cancel came back to
    // Word.
    EXPECT_TRUE(App->Printed.empty());
    // Enforcement is switched off again, so that the closes below are decided by the injected
    // error.
    WordSwitches[2] = false;

    // A close handler that raises stops the close only for a working copy.
    TWordDocument& plain = NewDoc("Plain");
    plain.SetSaved(true);
    // From here on reading Saved on a document raises "boom", which makes the close handler fail.
    Driver.FailMember("Document", "Saved", "boom");
    // One box for each of the two closes below.
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    kit.Dialogs().ExpectMessage(vcl::mtError, Boom, vcl::mrOk);
    // The plain document closes in spite of the error, while the working copy in doc is kept open.
    EXPECT_TRUE(Driver.Close(plain));
    EXPECT_FALSE(Driver.Close(doc));
    Driver.StopFailures();
    const Texts log = kit.LogTexts();
    // Guards the iterator arithmetic below, which needs at least two log lines.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Texts(log.end() - 2, log.end()),
              (Texts{"ERROR - TSorvaneWordAddIn.DocumentBeforeClose: boom",
                     "ERROR - TSorvaneWordAddIn.DocumentBeforeClose: boom"}));

    // Disconnected: no sink, Word never quit, and the events reach nothing.
    addIn->OnDisconnection(com::ext_dm_HostShutdown, nullptr);
    EXPECT_EQ(testkit::SinkCount(*App, om::word::IID_WordApplicationEvents), 0u);
    EXPECT_EQ(addIn->Host(), nullptr);
    EXPECT_EQ(addIn->Events(), nullptr);
    // doc is still open, since its close was refused. With no sink left it now closes without a
    // handler or a box.
    doc.SetSaved(true);
    EXPECT_TRUE(Driver.Close(doc));
}

// ---- the popup ----

TEST_F(WordAddInTest, ThePopupShowsForWholeParagraphsOnly) {
    Connect();
    // The classify button comes first, then the filled slots in their order.
    EXPECT_EQ(PopupEntries(), (Texts{"*", "U", "R", "C"}));
    TWordDocument& doc = NewDoc("One\rTwo\rThree");
    // The rows build on each other, so their order matters. The paragraphs cover 0 to 4, 4 to 8
    // and 8 to 14: a triple-click selects 4 to 8 and shows the popup, 4 to 6 is half a paragraph,
    // 0 to 7 misses the second mark, and 1 to 8 starts inside the first paragraph.
    const struct {
        const char* what;
        std::function<void()> act;
        bool shown;
    } rows[] = {
        {"a triple-click", [&] { Driver.SelectParagraph(doc, 2); }, true},
        {"half a paragraph", [&] { Driver.Select(doc, Start(doc, 2), Start(doc, 2) + 2); }, false},
        {"a caret", [&] { Driver.Select(doc, Start(doc, 1), Start(doc, 1)); }, false},
        {"two paragraphs without the last mark",
         [&] { Driver.Select(doc, Start(doc, 1), End(doc, 2) - 1); }, false},
        {"two whole paragraphs", [&] { Driver.Select(doc, Start(doc, 1), End(doc, 2)); }, true},
        {"from inside a paragraph", [&] { Driver.Select(doc, Start(doc, 1) + 1, End(doc, 2)); },
         false},
        {"Shift held over whole paragraphs",
         [&] {
             // A caret first, then Shift extends it to 0 to 8. That range alone would show the
             // popup, as two rows earlier, but the popup waits while Shift is down.
             Driver.Select(doc, Start(doc, 1), Start(doc, 1));
             Driver.ShiftSelect(doc, End(doc, 2));
         },
         false},
        {"Shift held 1 s", [&] { kit.Advance(1000); }, false},
        {"Shift released",
         [&] {
             // Releasing Shift changes no selection, so a timer has to notice it; 150 ms is enough
             // for that.
             Driver.ReleaseShift();
             kit.Advance(150);
         },
         true},
        // The switch changes with a configuration load, which refills the popup.
        {"marking off",
         [&] {
             WordSwitches[3] = false;
             // Setting the switch alone does not touch the popup's entries; this call refills them
             // from the slots.
             host()->QuickSelectLoaded();
             Driver.SelectParagraph(doc, 3);
         },
         false},
        {"marking on again",
         [&] {
             WordSwitches[3] = true;
             host()->QuickSelectLoaded();
             Driver.SelectParagraph(doc, 3);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        EXPECT_EQ(PopupShown(), row.shown);
    }
    // The timer runs for a held Shift key and must have stopped after the release.
    EXPECT_FALSE(WordQuickSelectShiftTimer->Enabled());

    // An unreadable selection hides it.
    Driver.FailMember("Selection", "Paragraphs", "boom");
    // The last row left the popup showing, so its absence now comes from the failed read.
    Driver.SelectParagraph(doc, 1);
    EXPECT_FALSE(PopupShown());
    Driver.StopFailures();
}

// Checks the five-second pause to the edge: 4990 ms after the click a selection still shows
// nothing, 10 ms later it does.
TEST_F(WordAddInTest, AfterAPopupActionThePopupStaysAwayFiveSeconds) {
    Connect();
    TWordDocument& doc = NewDoc("One\rTwo\rThree");
    Driver.SelectParagraph(doc, 1);
    ASSERT_TRUE(PopupShown());

    // An entry applies its marking as it is to the selected paragraph.
    PopupEntry("C")->Click();
    EXPECT_EQ(MarkOf(doc, 1), C);
    EXPECT_FALSE(PopupShown());
    // A selection within the pause does not start it anew, or the one at 4990 ms would keep the
    // popup away at 5000 ms.
    kit.Advance(4990);
    Driver.SelectParagraph(doc, 1);
    EXPECT_FALSE(PopupShown()) << "still within 5 s";
    kit.Advance(10);
    Driver.SelectParagraph(doc, 1);
    EXPECT_TRUE(PopupShown());

    // The classify button: selection changes inside its dialog keep the popup hidden,
    // and so does one within 5 s after the dialog ended (Cancel here).
    kit.Dialogs().Expect(ClassificationDialog, [&](vcl::TDialogUser& u) {
        // PopupBusy is set for as long as the dialog is open and is cleared again when it ends,
        // also on Cancel.
        EXPECT_TRUE(PopupBusy);
        Driver.SelectParagraph(doc, 2);
        EXPECT_FALSE(PopupShown());
        // Six seconds exceed the pause, so it is the open dialog that still keeps the popup
        // hidden.
        kit.Advance(6000);
        Driver.SelectParagraph(doc, 3);
        EXPECT_FALSE(PopupShown());
        u.Click("Cancel");
    });
    QuickSelectPopup->ClassifyButton()->Click();
    EXPECT_FALSE(PopupBusy);
    // The pause counts from the end of the dialog and not from the click: 4000 ms is too early
    // although the click lies more than 10 s back, and 4000 + 1000 = 5000 ms is enough.
    kit.Advance(4000);
    Driver.SelectParagraph(doc, 2);
    EXPECT_FALSE(PopupShown());
    kit.Advance(1000);
    Driver.SelectParagraph(doc, 2);
    EXPECT_TRUE(PopupShown());
}

TEST_F(WordAddInTest, ThePopupsEntriesFollowTheSlotsAndTheSwitch) {
    Connect();
    // A visible slot without a caption or a marking gives no entry.
    QuickSelectSlots[2].Caption = "";
    // Slot 1 is left as loaded, slot 2 loses its caption and slot 3 its marking, slot 4 was never
    // configured and slot 5 is new. That leaves "U" and "Five", so a gap between slots does not
    // end the list.
    QuickSelectSlots[3].Marking = "";
    QuickSelectSlots[5] = TQuickSelectSlot{true, "Five", R, "", "", "Stamp_RED"};
    host()->QuickSelectLoaded();
    EXPECT_EQ(PopupEntries(), (Texts{"*", "U", "Five"}));
    // Marking off: no entries at all, so the popup never shows.
    WordSwitches[3] = false;
    host()->QuickSelectLoaded();
    // The classify button is gone as well, not just the slots' entries.
    EXPECT_EQ(PopupEntries(), Texts{});
    TWordDocument& doc = NewDoc("One\rTwo");
    // Called directly here and then through a selection event, so both ways are shown to keep the
    // popup hidden.
    host()->UpdateFloatingQuickSelect(DispGetObject(App.get(), "Selection").get());
    Driver.SelectParagraph(doc, 1);
    EXPECT_FALSE(PopupShown());
    // With marking off the caption drops the part after the name; with it on, an unmarked
    // paragraph reads "Sorvane: none".
    EXPECT_EQ(Get("GetLabel", "svCtxClassify__0").AsString(), "Sorvane");
    (void)doc;
}

// ---- the context menus ----

TEST_F(WordAddInTest, TheContextCaptionShowsTheMarkingUnderTheCursorWhenTheMenuOpens) {
    Connect();
    TWordDocument& doc = NewDoc("One\rTwo");
    // The label settings do not matter: the caption has every release code.
    ParaMarkShowLabel = false;
    // Set to show as little as possible, so that the release codes in the caption below cannot
    // come from these settings.
    ParaMarkReleaseDisplay = prdNone;
    int refreshes = ribbon->InvalidateCount();
    EXPECT_FALSE(Driver.RightClickAt(doc, Start(doc, 1) + 1));
    // Office keeps the values of getters until the ribbon is invalidated, so without this refresh
    // the menu would show the caption of an earlier paragraph.
    EXPECT_EQ(ribbon->InvalidateCount(), refreshes + 1) << "before the menu opens";
    EXPECT_EQ(Get("GetLabel", "svCtxClassify__0").AsString(), "Sorvane: none");

    Driver.Select(doc, Start(doc, 1) + 1, Start(doc, 1) + 1);
    // The selection is a caret, so the slot's marking goes to the paragraph that holds it.
    Click("svCtxQS3__0");
    refreshes = ribbon->InvalidateCount();
    EXPECT_FALSE(Driver.RightClick(doc));
    EXPECT_EQ(ribbon->InvalidateCount(), refreshes + 1);
    // Built from slot 3: class C with the release codes AA and BB.
    EXPECT_EQ(Get("GetLabel", "svCtxClassify__0").AsString(), "Sorvane: (C-AA,BB)");
    // One menu for each right-click: the add-in refreshes the caption and does not cancel the
    // menu.
    EXPECT_EQ(Driver.ContextMenus().size(), 2u);

    WordSwitches[3] = false;
    EXPECT_EQ(Get("GetLabel", "svCtxClassify__13").AsString(), "Sorvane");
    WordSwitches[3] = true;

    // A selection that cannot be read: the log line and the plain caption.
    Driver.FailMember("Selection", "Paragraphs", "boom");
    // The error stays inside the getter, which still returns a usable caption and writes the
    // reason to the log.
    EXPECT_EQ(Get("GetLabel", "svCtxClassify__0").AsString(), "Sorvane");
    Driver.StopFailures();
    EXPECT_EQ(kit.LogTexts().back(),
              "ERROR - ContextClassifyCaption: could not build marking preview caption: boom");
}

}  // namespace
