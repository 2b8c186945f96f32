// One walk through the services the application integrations build on, in the order the
// Word integration takes them: an add-in object on the add-in base connected to the Word
// stand-in, the signed configuration loaded by the start-up timer, the ribbon's XML and
// callbacks, the classify command and a quick-select slot on a document, the audit of a
// read and a save in the event-log file, the confidentiality label, the document
// properties form, the progress window and the disconnection. Dialogs are answered by
// the scripted driver; time is the kit's virtual clock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/NativeAddInBase.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/WordProperties.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrls.h"
#include "testkit/ModuleKit.h"
#include "testkit/office_host/OfficeTestHost.h"

namespace {

using namespace sorvane;
using com::TVariant;
using Lines = std::vector<std::string>;

// The Word host as the integration builds it, over the stand-in: the active document's
// marking is its document variable under the configured property name.
class TWalkWordHost : public TSorvaneHost {
  public:
    TWalkWordHost(TAddInModule* module, om::word::TWordApplication& app, int& alive)
        : TSorvaneHost(module), FApp(app), FAlive(alive) {
        ++FAlive;
    }
    ~TWalkWordHost() override { --FAlive; }

    std::string AppName() override { return "Word"; }
    std::string CurrentMarking() override {
        om::word::TWordDocument* doc = FApp.ActiveDocument();
        const auto* variable = doc ? doc->FindVariable(MarkingPropertyName) : nullptr;
        return variable ? variable->second : std::string();
    }
    void ApplyMarking(const std::string& markingJSON) override {
        om::word::TWordDocument& doc = *FApp.ActiveDocument();
        if (auto* variable = doc.FindVariable(MarkingPropertyName))
            variable->second = markingJSON;
        else
            doc.Variables().push_back({MarkingPropertyName, markingJSON});
    }
    void ConfigLoaded() override { ++ConfigLoadedCalls; }

    int ConfigLoadedCalls = 0;

  private:
    om::word::TWordApplication& FApp;
    int& FAlive;
};

// Hosts alive in the process; the module frees its host at detach.
int HostsAlive = 0;

class TWalkWordAddIn : public TSorvaneNativeAddIn {
  public:
    void ConnectHost(com::IDispatch* Application) override {
        FModule = std::make_unique<TAddInModule>(nullptr);
        FModule->AttachNativeWord(Application);
        auto* app = dynamic_cast<om::word::TWordApplication*>(Application);
        FModule->SetHost(std::make_unique<TWalkWordHost>(FModule.get(), *app, HostsAlive));
    }
    void DisconnectHost() override {}
    std::string BuildCustomUI(const std::string& RibbonId) override {
        if (RibbonId != "Microsoft.Word.Document") return {};
        return RibbonXmlHead() + Tab() + RibbonXmlTail();
    }
    void OnAction(const std::string& ControlId) override {
        if (ControlId == "svSorvane") FModule->ClassifyButtonClick(FModule->Host(), nullptr);
    }
    std::string AddInClassName() const override { return "TWalkWordAddIn"; }

    static std::string Tab() {
        return "<tab id=\"svWalk\" label=\"Sorvane\"><group id=\"svGroup\" label=\"Sorvane\">"
               "<button id=\"svSorvane\" getLabel=\"GetLabel\" onAction=\"OnAction\"/>"
               "<menu id=\"svMenu\">" +
               QuickSelectMenuXml() + CertificateManagementXml("svCertificates") +
               "</menu></group></tab>";
    }
};

constexpr com::CLSID WalkClassId{
    0x6E2B9A41, 0x3C57, 0x4D80, {0x9A, 0x2E, 0x51, 0x0B, 0x7D, 0xC4, 0x18, 0x63}};

// The sample installation with auditing and confidentiality labels on.
std::string Configuration() {
    const std::unique_ptr<rtl::TJSONObject> config =
        ParseJsonObject(testkit::SampleConfiguration(), "sample configuration");
    JsonSetBool(*JsonRequireObject(config.get(), "sorvane_control"), "logEvents", true);
    JsonSetValue(*config, "crypto_control",
                 ParseJsonStrict(R"({"allowEncryption": true, "stanag4774": true,)"
                                 R"( "stanag4774Policy": "Pellomar"})",
                                 "crypto_control"));
    return config->ToJSON();
}

// The user's own quick-select list: two entries.
const char* const UserData =
    R"({"categories":[],"templates":[],"keywords":[],"font":{"size":10},)"
    R"("quickSelect":[{"display":"First R-A","title":"Restricted Alpha","marking":{"class":"R","rel":["A"]}},)"
    R"({"display":"Second U","marking":{"class":"U"}}],"ECC":{"myCert":""}})";

// The file's last-write time moved back, so that the next write counts as a change
// whatever the clock's resolution.
void Backdate(const std::string& path) {
    const timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// (event id, inserts) of every line of the event-log file.
std::vector<std::pair<int, Lines>> EventLines(const std::string& file) {
    std::vector<std::pair<int, Lines>> events;
    if (!rtl::FileExists(file)) return events;
    const std::string text = rtl::ReadFileBytes(file);
    for (std::string_view line : rtl::SplitLines(text, false)) {
        const std::unique_ptr<rtl::TJSONObject> o = ParseJsonObject(std::string(line), "event");
        Lines inserts;
        const rtl::TJSONArray* array = JsonGetArray(o.get(), "inserts");
        for (int i = 0; i < JsonArrayCount(array); ++i)
            inserts.push_back(JsonArrayStr(array, i, ""));
        events.emplace_back(std::stoi(JsonGetStr(o.get(), "id", "0")), inserts);
    }
    return events;
}

TEST(ServicesEndToEnd, TheWordIntegrationsWalkThroughTheCoreAndDialogServices) {
    testkit::TModuleKit kit;
    testkit::InstallEventSource();
    kit.InstallConfiguration(Configuration());
    kit.WriteUserData(UserData);
    const std::string eventLog = kit.ScratchPath("state/eventlog.jsonl");
    ::setenv("SORVANE_EVENTLOG", eventLog.c_str(), 1);

    const auto app = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver word(*app);
    const auto doc = app->AddDocument();

    // Office creates the add-in through its factory and connects it.
    TSorvaneNativeAddInFactory factory(com::ComServer(), com::ComClassOf<TWalkWordAddIn>(),
                                       WalkClassId, "WalkWordAddIn", "Word", "walk");
    const com::TComPtr<com::IUnknown> unknown = factory.CreateComObject();
    auto* addIn = dynamic_cast<TWalkWordAddIn*>(unknown.get());
    ASSERT_NE(addIn, nullptr);
    const auto dispatch = unknown.As<com::IDispatch>();
    const auto ribbonExtensibility = unknown.As<com::IRibbonExtensibility>();
    const auto extensibility = unknown.As<com::IDTExtensibility2>();
    ASSERT_EQ(extensibility->OnConnection(app.get(), com::ext_cm_Startup, nullptr, nullptr),
              com::S_OK);
    TAddInModule* module = addIn->Module();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(AddInModule, module);
    EXPECT_EQ(module->ActiveHost(), ohaWord);
    EXPECT_EQ(module->WDApp().get(), static_cast<com::IDispatch*>(app.get()));
    auto* host = dynamic_cast<TWalkWordHost*>(module->Host());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(HostsAlive, 1);
    ASSERT_NE(RelForm, nullptr);
    ASSERT_NE(WordProp, nullptr);
    ASSERT_NE(ProgressForm, nullptr);

    // Word asks for the ribbon and hands it over before the configuration is there.
    com::TBStr xml;
    ASSERT_EQ(
        ribbonExtensibility->GetCustomUI(com::TBStr("Microsoft.Word.Document").get(), xml.put()),
        com::S_OK);
    EXPECT_EQ(xml.Text(), RibbonXmlHead() + TWalkWordAddIn::Tab() + RibbonXmlTail());
    EXPECT_TRUE(xml.Text().starts_with(
        "<customUI xmlns=\"http://schemas.microsoft.com/office/2009/07/customui\" "
        "onLoad=\"RibbonOnLoad\" loadImage=\"LoadImage\"><ribbon><tabs>"));
    EXPECT_NE(xml.Text().find("<button id=\"svQS10\" getLabel=\"GetLabel\""), std::string::npos);
    ASSERT_EQ(ribbonExtensibility->GetCustomUI(com::TBStr("Microsoft.Word.Mail").get(), xml.put()),
              com::S_OK);
    EXPECT_EQ(xml.Text(), "");

    // Callbacks are found by name and called as Word calls them.
    const auto call = [&](const std::string& name, std::vector<TVariant> args) {
        com::TBStr text(name);
        com::LPOLESTR names[] = {text.get()};
        com::DISPID id = com::DISPID_UNKNOWN;
        EXPECT_EQ(dispatch->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id), com::S_OK) << name;
        com::TDispParams params(std::move(args));
        TVariant result;
        EXPECT_EQ(dispatch->Invoke(id, com::IID_NULL, 0, com::DISPATCH_METHOD, params.get(),
                                   result.put(), nullptr, nullptr),
                  com::S_OK)
            << name;
        return result;
    };
    const auto control = testkit::TOfficeTestHost::Control;
    const auto ribbon = com::MakeComObject<testkit::TFakeRibbonUI>();
    call("RibbonOnLoad", {TVariant(static_cast<com::IDispatch*>(ribbon.get()))});
    EXPECT_EQ(addIn->RibbonCount(), 1u);
    EXPECT_EQ(call("GetLabel", {control("svQS1")}).AsString(), "");

    // The start-up load comes at 500 ms, tells the host and refreshes the ribbon.
    kit.Advance(499);
    EXPECT_FALSE(module->ConfigurationReady());
    EXPECT_EQ(host->ConfigLoadedCalls, 0);
    const int refreshesBefore = ribbon->InvalidateCount();
    kit.Advance(1);
    ASSERT_TRUE(module->ConfigurationReady());
    EXPECT_EQ(host->ConfigLoadedCalls, 1);
    EXPECT_GT(ribbon->InvalidateCount(), refreshesBefore);
    EXPECT_EQ(MarkingPropertyName, "SorvaneMarking");
    EXPECT_TRUE(CryptoControl.stanag4774Label);

    // The quick-select slots are the user's entries.
    EXPECT_EQ(call("GetLabel", {control("svQS1")}).AsString(), "First R-A");
    EXPECT_EQ(call("GetScreentip", {control("svQS1")}).AsString(), "Restricted Alpha");
    EXPECT_EQ(call("GetLabel", {control("svQS2")}).AsString(), "Second U");
    EXPECT_TRUE(call("GetVisible", {control("svQS2")}).AsBool());
    EXPECT_FALSE(call("GetVisible", {control("svQS3")}).AsBool());
    EXPECT_EQ(call("GetLabel", {control("svSorvane")}).AsString(), "Sor Vane");

    // The classify button: the dialog's marking lands on the document.
    kit.Dialogs().Expect("Sorvane - Classification", [](vcl::TDialogUser& u) {
        u.Select("rgClassifications", "RESTRICTED");
        u.ToggleRow("clbRelTo", 0);
        u.Click("Apply classification");
    });
    call("OnAction", {control("svSorvane")});
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    const std::string restricted = R"({"org": "Sorvane", "class": "R", "rel": ["A"]})";
    EXPECT_EQ(host->CurrentMarking(), restricted);
    EXPECT_EQ(LastXMarkingStr, restricted);
    EXPECT_EQ(LastMarkingStr, RelForm->markingStr);
    EXPECT_NE(LastMarkingStr.find("RESTRICTED"), std::string::npos) << LastMarkingStr;

    // Slot 2 applies its own marking over the document's.
    call("OnAction", {control("svQS2")});
    const std::string unclassified = host->CurrentMarking();
    EXPECT_EQ(unclassified, R"({"org": "Sorvane", "class": "U", "rel": []})");
    EXPECT_EQ(RelForm->xClassFromXJSONStr(unclassified), "U");
    EXPECT_EQ(kit.Dialogs().Shown(), Lines{"Sorvane - Classification"});

    // A read once the saved document is shown, and a save once its file is written.
    const std::string path = kit.ScratchPath("walk.docx");
    word.AnswerSaveAs(path);
    doc->Save();
    ASSERT_EQ(doc->FullName(), path);
    module->ObserveDocumentRead(doc.get());
    kit.Advance(400);
    Backdate(path);
    module->BeginAuditSave(doc.get(), doc->FullName(), unclassified, false);
    doc->Save();
    kit.Advance(250);
    const auto events = EventLines(eventLog);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, 1001);
    ASSERT_GE(events[0].second.size(), 3u);
    EXPECT_EQ(events[0].second[0], "Word");
    EXPECT_EQ(events[0].second[2], path);
    EXPECT_EQ(events[1].first, 1002);
    ASSERT_GE(events[1].second.size(), 4u);
    EXPECT_EQ(events[1].second[1], "Save");
    EXPECT_EQ(events[1].second[3], path);

    // The confidentiality label of the applied marking.
    const std::string label = Lbl(unclassified);
    const std::unique_ptr<rtl::TJSONObject> parsed = ParseJsonObject(label, "label");
    const rtl::TJSONObject* ocl = JsonGetObject(parsed.get(), "ocl");
    ASSERT_NE(ocl, nullptr) << label;
    EXPECT_EQ(JsonGetStr(ocl, "pol", ""), "Pellomar");
    EXPECT_EQ(JsonGetStr(ocl, "cls", ""), "UNCLASSIFIED");
    EXPECT_TRUE(JsonHasKey(ocl, "drv")) << label;  // the default review date

    // The document properties form writes what the person typed on "Update".
    kit.Dialogs().Expect("Document properties", [](vcl::TDialogUser& u) {
        u.Type("Memo1", "Quarterly walk");
        u.Type("Edit15", "The Manager");
        u.Click("Update");
    });
    WordProp->activeDoc = TVariant(static_cast<com::IDispatch*>(doc.get()));
    EXPECT_EQ(WordProp->ShowModal(), vcl::mrOk);
    WordProp->activeDoc.Clear();
    EXPECT_EQ(doc->Properties()->BuiltIn[wdPropertyTitle], "Quarterly walk");
    EXPECT_EQ(doc->Properties()->BuiltIn[wdPropertyManager], "The Manager");

    // A long run under the progress window, stopped by its Cancel button.
    ProgressForm->ShowWithStatus(false);
    vcl::TDialogUser person(*ProgressForm);
    int done = 0;
    for (int i = 1; i <= 10 && !ProgressForm->Cancelled(); ++i) {
        if (i == 3) kit.Loop().Post([&] { person.Click("Cancel"); });
        ProgressForm->SetStatus(i, 10);
        done = i;
    }
    EXPECT_EQ(done, 3);
    EXPECT_EQ(ProgressForm->lblStatus->Caption(), "3 / 10");
    EXPECT_EQ(ProgressForm->pb->Position(), 30);
    ProgressForm->Hide();

    // Disconnection detaches and frees the module, its host and the shared forms.
    EXPECT_EQ(extensibility->OnDisconnection(com::ext_dm_HostShutdown, nullptr), com::S_OK);
    EXPECT_EQ(addIn->Module(), nullptr);
    EXPECT_EQ(AddInModule, nullptr);
    EXPECT_EQ(HostsAlive, 0);
    EXPECT_EQ(addIn->RibbonCount(), 0u);
    EXPECT_EQ(RelForm, nullptr);
    EXPECT_EQ(WordProp, nullptr);
    EXPECT_EQ(ProgressForm, nullptr);
    EXPECT_EQ(call("GetLabel", {control("svQS1")}).AsString(), "");
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    EXPECT_EQ(kit.LogTexts(), Lines{});
    ::unsetenv("SORVANE_EVENTLOG");
}

}  // namespace
