#pragma once
// A Word host with paragraph marking switched on, on the Word stand-in with its driver:
// Word's selection events reach the host through the add-in's sink, the progress form's
// shows are counted, and documents are pictured by the marking of each paragraph.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/ReleaseForm.h"
#include "office/OfficeAppEvents.h"
#include "office/WordHost.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"
#include "platform/om/tests/OmTestSupport.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/win/MessageLoop.h"
#include "testkit/ModuleKit.h"

namespace paratest {

using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;
using om::word::TWordDocument;
using sorvane::TOleObject;

inline const char* const Configuration = R"json({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME",
                       "default_marking": { "class": "R", "rel": ["A"] } },
  "classifications": [
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true, "class-level": "3" },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clMaroon", "enabled": true, "class-level": "4" }
  ],
  "classification_formatting": {
    "beforeReleaseStrings": " REL TO ", "betweenReleaseStrings": "/",
    "formatClassification": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" },
    "formatReleaseMarking": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" }
  },
  "quickSelect": [],
  "release_markings": [ { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" } ],
  "release_groups": [],
  "categories": [],
  "review_control": {},
  "outlook_control": {},
  "word_document_control": { "addToHeader": false, "addToFooter": false, "paragraphMarking": true },
  "excel_control": {}, "powerPoint_control": {}, "crypto_control": {}
})json";

// The configured default, and markings the tests apply.
inline const std::string D = R"({"class":"R","rel":["A"]})";
inline const std::string C = R"({"class":"C","rel":["A","B"]})";
inline const std::string RB = R"({"class":"R","rel":["B"]})";

inline const char* const ClassificationDialog = "Sorvane - Classification";

class ParaFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        kit.InstallConfiguration(Configuration);
        kit.WriteUserData(
            R"({"ECC":{"myCert":""},"paragraphMarking":{"showLabel":true,"releaseDisplay":"actual"}})");
        sorvane::TAddInModule& module = kit.Create();
        module.AttachNativeWord(static_cast<om::word::IWordApplication*>(App.get()));
        module.SetHost(std::make_unique<sorvane::TWordHost>(&module));
        kit.FinishStartup();
        host = dynamic_cast<sorvane::TWordHost*>(module.Host());
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(sorvane::WordSwitches[3]);
        ASSERT_EQ(sorvane::DefaultMarking, D);
        ASSERT_NE(sorvane::ProgressForm, nullptr);
        sorvane::ProgressForm->OnShow = [this](vcl::TObject*) {
            ++ProgressShows;
            if (CancelAt > 0) ArmCancel(CancelAt);
        };
        Events.ConnectTo(static_cast<om::word::IWordApplication*>(App.get()));
    }
    void TearDown() override { Driver.StopFailures(); }

    // A new active document of paragraphs separated by CR.
    TWordDocument& NewDoc(std::string_view text) {
        TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
        return doc;
    }
    static TOleObject Para(TWordDocument& doc, int i) {
        return omtest::Item(DispGetObject(&doc, "Paragraphs").get(), TVariant(i));
    }
    static int Paragraphs(TWordDocument& doc) {
        return DispGet(DispGetObject(&doc, "Paragraphs").get(), "Count").AsInteger();
    }
    static int Start(TWordDocument& doc, int i) {
        return DispGet(omtest::ParagraphRange(&doc, i).get(), "Start").AsInteger();
    }
    static int End(TWordDocument& doc, int i) {
        return DispGet(omtest::ParagraphRange(&doc, i).get(), "End").AsInteger();
    }
    static void Mark(TWordDocument& doc, int i, const std::string& marking) {
        ASSERT_TRUE(sorvane::ApplyParagraphMarking(Para(doc, i).get(), marking));
    }
    // "class/rel" of each paragraph's marking, "-" for an unmarked one, joined by "|".
    static std::string Picture(TWordDocument& doc) {
        std::string out;
        for (int i = 1; i <= Paragraphs(doc); ++i) {
            const std::string m = sorvane::ReadParagraphMarking(Para(doc, i).get());
            if (i > 1) out += "|";
            if (m.empty()) {
                out += "-";
                continue;
            }
            out += sorvane::TRelForm::xClassFromXJSONStr(m);
            const std::string rel = sorvane::TRelForm::xRelFromXJSONStr(m);
            if (!rel.empty()) out += "/" + rel;
        }
        return out;
    }
    static std::vector<std::string> Labels(TWordDocument& doc) {
        std::vector<std::string> labels;
        for (const auto& s : doc.Shapes())
            labels.push_back(s->Text->Text(0, s->Text->Length() - 1));
        return labels;
    }
    static std::size_t LiveBookmarks(TWordDocument& doc) {
        std::size_t n = 0;
        for (const auto& b : doc.Bookmarks()) n += b->Removed ? 0 : 1;
        return n;
    }
    static std::string Property(TWordDocument& doc, const std::string& name) {
        return sorvane::ReadCustomDocProperty(&doc, name);
    }
    // Log lines beginning "ERROR".
    std::vector<std::string> Errors() const {
        std::vector<std::string> errors;
        for (const std::string& line : kit.LogTexts())
            if (line.rfind("ERROR", 0) == 0) errors.push_back(line);
        return errors;
    }
    // The person clicks the progress form's Cancel while the n-th status shows: work
    // posted to the loop, which the form serves once at each status.
    void ArmCancel(int n) {
        CancelSeen = 0;
        CancelCheck = [this, n] {
            if (!sorvane::ProgressForm->Visible()) return;
            if (++CancelSeen == n) {
                vcl::TDialogUser(*sorvane::ProgressForm).Click("btnCancel");
                return;
            }
            PostCancelCheck();
        };
        PostCancelCheck();
    }
    void PostCancelCheck() {
        win::MessageLoop().Post([this] {
            if (CancelCheck) CancelCheck();
        });
    }

    // Before the kit: the loop's posted work may still look at them while it goes.
    int CancelSeen = 0;
    std::function<void()> CancelCheck;
    testkit::TModuleKit kit;
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver Driver{*App};
    // Word's selection events reach the host through the add-in's sink, as the add-in
    // routes them; the sink drops what a handler raises, so a raise fails the test here.
    sorvane::TOfficeAppEvents Events{om::word::IID_WordApplicationEvents,
                                     [this](com::DISPID id, const sorvane::TOfficeEventArgs& a) {
                                         if (id != om::word::weWindowSelectionChange) return;
                                         try {
                                             host->WindowSelectionChange(a.Obj(0).get());
                                         } catch (const std::exception& e) {
                                             ADD_FAILURE()
                                                 << "WindowSelectionChange raised: " << e.what();
                                         }
                                     }};
    sorvane::TWordHost* host = nullptr;
    int ProgressShows = 0;
    int CancelAt = 0;
};

}  // namespace paratest
