#pragma once
// The Word host on the Word stand-in as the add-in attaches it: the module with its
// configuration, the host, and Word's document events routed to the host through the
// add-in's sink as its event table does (an error a handler raises is recorded and
// cancels a save or print; a cancelled save is reported to the module).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "office/OfficeAppEvents.h"
#include "office/WordHost.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/om/tests/OmTestSupport.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/win/CallRecorder.h"
#include "platform/win/EventLog.h"
#include "testkit/ModuleKit.h"

namespace wordtest {

using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;
using om::word::TWordDocument;
using Texts = std::vector<std::string>;

// Levels U 1, R 3, C 4, S 5; two categories.
inline const char* const Configuration = R"json({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME", "logEvents": true },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true, "class-level": "1" },
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true, "class-level": "3" },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clMaroon", "enabled": true, "class-level": "4" },
    { "real": "SECRET", "class": "S", "color": "clRed", "enabled": true, "class-level": "5" }
  ],
  "classification_formatting": {
    "beforeReleaseStrings": " REL TO ", "betweenReleaseStrings": "/",
    "formatClassification": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" },
    "formatReleaseMarking": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" }
  },
  "quickSelect": [],
  "release_markings": [ { "real": "ALPHA", "rel": "AA" }, { "real": "BRAVO", "rel": "BB" } ],
  "release_groups": [],
  "categories": [ { "real": "Medical", "cat": "MED" }, { "real": "Staff", "cat": "STF" } ],
  "review_control": { "enabled": true, "writeReviewDate": true },
  "outlook_control": {},
  "word_document_control": { "addToHeader": true, "addToFooter": true },
  "excel_control": {}, "powerPoint_control": {},
  "crypto_control": { "stanag4774": true, "stanag4774Policy": "Pellomar" }
})json";

inline const std::string R = R"({"class":"R","rel":["AA"]})";
inline const std::string C = R"({"class":"C","rel":["AA"]})";
inline const char* const ClassifyDialog = "Sorvane - Classification";

class WordEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rtl::ForceDirectories(kit.ScratchPath("run"), true);
        ::setenv("XDG_RUNTIME_DIR", kit.ScratchPath("run").c_str(), 1);
        ::setenv("SORVANE_EVENTLOG", EventLogFile().c_str(), 1);
        // Events go to the recorder, or with real files to the event log file.
        if (!RealFiles) log = std::make_unique<win::TEventLogRecorder>();
        testkit::InstallEventSource();
        kit.InstallConfiguration(Configuration);
        kit.WriteUserData(R"({"ECC":{"myCert":""},"categories":[]})");
        sorvane::TAddInModule& module = kit.Create();
        module.AttachNativeWord(static_cast<om::word::IWordApplication*>(App.get()));
        module.SetHost(std::make_unique<sorvane::TWordHost>(&module));
        if (!RealFiles) kit.FinishStartup();
        host = dynamic_cast<sorvane::TWordHost*>(module.Host());
        ASSERT_NE(host, nullptr);
        if (!RealFiles) {
            ASSERT_EQ(sorvane::MarkingPropertyName, "SorvaneMarking");
        }
        Sink.ConnectTo(static_cast<om::word::IWordApplication*>(App.get()));
    }
    void TearDown() override {
        Sink.Disconnect();
        Driver.StopFailures();
        EXPECT_EQ(HandlerErrors, Texts{});
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    }

    std::string EventLogFile() const { return kit.ScratchPath("eventlog.jsonl"); }

    // What the add-in does with each event.
    void Route(com::DISPID id, const sorvane::TOfficeEventArgs& a) {
        const bool gate = id == om::word::weDocumentBeforeSave ||
                          id == om::word::weDocumentBeforePrint ||
                          id == om::word::weDocumentBeforeClose;
        const std::uint32_t cancelAt = id == om::word::weDocumentBeforeSave ? 2 : 1;
        com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
        try {
            switch (id) {
                case om::word::weDocumentOpen:
                    host->DocumentOpened(DispGet(a.Obj(0).get(), "FullName").AsString());
                    break;
                case om::word::weNewDocument:
                    host->NewDocument(a.Obj(0).get());
                    break;
                case om::word::weDocumentBeforeSave: {
                    com::VARIANT_BOOL saveAs = a.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                    cancel =
                        a.Bool(2) || OtherAddInCancels ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                    const bool before = cancel != com::VARIANT_FALSE;
                    try {
                        host->DocumentBeforeSave(a.Obj(0).get(), saveAs, cancel);
                    } catch (...) {
                        cancel = com::VARIANT_TRUE;
                        throw;
                    }
                    a.SetBool(1, saveAs != com::VARIANT_FALSE);
                    if (cancel != com::VARIANT_FALSE && !before)
                        kit.Module().NoteSaveCancelled(
                            DispGet(a.Obj(0).get(), "FullName").AsString());
                    break;
                }
                case om::word::weDocumentBeforePrint:
                    cancel = a.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                    host->DocumentBeforePrint(a.Obj(0).get(), cancel);
                    break;
                case om::word::weDocumentBeforeClose:
                    cancel = a.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                    host->DocumentBeforeClose(a.Obj(0).get(), cancel);
                    break;
                default:
                    break;
            }
        } catch (const std::exception& e) {
            if (id != om::word::weDocumentBeforeClose) cancel = com::VARIANT_TRUE;
            HandlerErrors.push_back(e.what());
        }
        if (gate) a.SetBool(cancelAt, cancel != com::VARIANT_FALSE);
    }

    // A new document with text, a file of its own (written without the gate) and saved.
    TWordDocument& Filed(const std::string& name, const std::string& text = "Hello") {
        TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
        const std::string path = kit.ScratchPath(name);
        doc.WriteFile(path);
        doc.SavedAs(path);
        Backdate(path);
        return doc;
    }
    // The file's time moved back, so that the save watch sees the next write whatever
    // the clock's resolution.
    static void Backdate(const std::string& path) {
        const timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The file written, closed without questions, and opened again as a person would.
    TWordDocument& Reopen(TWordDocument& doc, bool readOnly = false) {
        const std::string path = doc.FullName();
        doc.WriteFile(path);
        doc.SetSaved(true);
        EXPECT_TRUE(doc.Close(0));
        return *App->OpenDocument(path, readOnly);
    }
    static void SetVariable(TWordDocument& doc, const std::string& value) {
        DispCall(DispGetObject(&doc, "Variables").get(), "Add",
                 {TVariant("SorvaneMarking"), TVariant(value)});
    }
    static std::string Variable(TWordDocument& doc) {
        return sorvane::GetDocVariable(&doc, "SorvaneMarking");
    }
    static std::string Property(TWordDocument& doc, const std::string& name) {
        return sorvane::ReadCustomDocProperty(&doc, name);
    }
    static void SetProperty(TWordDocument& doc, const std::string& name, const std::string& value) {
        sorvane::WriteCustomDocProperty(&doc, name, value);
    }
    // The marking controls of the first section's primary header and footer.
    static std::size_t Controls(TWordDocument& doc) {
        std::size_t n = 0;
        for (const bool header : {true, false}) {
            const auto story = doc.HeaderFooterStory(1, 1, header);
            const auto range = om::word::NewRange(doc, story, 0, story->Length());
            const auto controls = DispGetObject(range.get(), "ContentControls");
            n += static_cast<std::size_t>(DispGet(controls.get(), "Count").AsInteger());
        }
        return n;
    }
    static std::string ClassOf(const std::string& marking) {
        return rtl::Trim(sorvane::TRelForm::xClassFromXJSONStr(marking));
    }
    // A message box of that kind and text, answered by its button of that result.
    void Reply(vcl::TMsgDlgType kind, const std::string& text, int answer = vcl::mrOk) {
        kit.Dialogs().Expect({}, [=](vcl::TDialogUser& u) {
            const auto* box = dynamic_cast<const vcl::TMessageForm*>(&u.Form());
            ASSERT_NE(box, nullptr) << u.Caption() << ": " << u.Text();
            EXPECT_EQ(box->Kind(), kind);
            EXPECT_EQ(box->Message(), text);
            for (int i = 0; i < box->ControlCount(); ++i)
                if (const auto* b = dynamic_cast<const vcl::TButton*>(box->Controls(i));
                    b && b->ModalResult() == answer) {
                    u.Click(b->Name());
                    return;
                }
            ADD_FAILURE() << "no button for " << answer;
        });
    }
    // Events as "id path" (reads) or "id kind path" (writes).
    Texts Events() const {
        Texts out;
        for (const win::TEventRecord& e : log->Events())
            out.push_back(std::to_string(e.EventId) + " " +
                          (e.EventId == 1002 ? e.Inserts[1] + " " + e.Inserts[3] : e.Inserts[2]));
        return out;
    }
    // How often the shell was told that this file changed.
    std::size_t ShellTold(const std::string& path) const {
        std::size_t n = 0;
        for (const win::TRecordedCall& c : Shell.Calls())
            n += c.Name == "SHChangeNotify" &&
                 std::find(c.Args.begin(), c.Args.end(), path) != c.Args.end();
        return n;
    }
    std::size_t Toasted(const std::string& text) {
        std::size_t n = 0;
        for (const auto& t : kit.Toasts()) n += t.Content.find(text) != std::string::npos;
        return n;
    }

    // Set by a test class's constructor: the event log file instead of the recorder, and
    // the start-up left to the test.
    bool RealFiles = false;
    // Word or another add-in has cancelled every save before the host sees it.
    bool OtherAddInCancels = false;
    win::TCallRecorder Shell;
    testkit::TModuleKit kit;
    std::unique_ptr<win::TEventLogRecorder> log;
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver Driver{*App};
    // Word's events reach Route through the add-in's own sink.
    sorvane::TOfficeAppEvents Sink{
        om::word::IID_WordApplicationEvents,
        [this](com::DISPID id, const sorvane::TOfficeEventArgs& a) { Route(id, a); }};
    sorvane::TWordHost* host = nullptr;
    Texts HandlerErrors;
};

}  // namespace wordtest
