// The audit hooks on the Word, Excel and PowerPoint stand-ins and the virtual clock:
// saves followed until their file is written, Excel's own completion, reads of shown
// documents through the deferred work, and markings formatted by the dialog without
// disturbing it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/EventAudit.h"
#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/EventLog.h"
#include "testkit/ModuleKit.h"

namespace {

using sorvane::TAddInModule;
using Texts = std::vector<std::string>;

const std::string R = R"({"class":"R"})";
const std::string U = R"({"class":"U"})";

// The sample configuration with auditing on or off, and a classification "X" whose
// letter is no level: the dialog refuses to build its marking.
std::string Configuration(bool logEvents) {
    const std::unique_ptr<rtl::TJSONObject> config =
        sorvane::ParseJsonObject(testkit::SampleConfiguration(), "test");
    sorvane::JsonRequireObject(config.get(), "sorvane_control")
        ->Add("logEvents", std::make_unique<rtl::TJSONBool>(logEvents));
    config->Get("classifications")
        ->AsArray()
        ->Add(sorvane::ParseJsonObject(
            R"({"real": "EXERCISE", "class": "X", "color": "clBlue", "class-level": 5, "enabled": true})",
            "test"));
    return config->ToJSON();
}

// The file's last-write time moved back, so that the next write is seen as a change
// whatever the clock's resolution.
void Backdate(const std::string& path) {
    const timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class AuditHooks : public ::testing::Test {
  protected:
    // The module attached to the application as its connect routine would, with the
    // configuration loaded.
    TAddInModule& Start(sorvane::TOfficeHostApp host, com::IDispatch* app, bool logEvents = true) {
        testkit::InstallEventSource();
        kit.InstallConfiguration(Configuration(logEvents));
        TAddInModule& module = kit.Create();
        switch (host) {
            case sorvane::ohaWord:
                module.AttachNativeWord(app);
                break;
            case sorvane::ohaExcel:
                module.AttachNativeExcel(app);
                break;
            case sorvane::ohaPowerPoint:
                module.AttachNativePowerPoint(app);
                break;
            default:
                break;
        }
        module.SetHost(std::make_unique<testkit::TFakeHost>(&module, testkit::HostAppName(host)));
        kit.FinishStartup();
        EXPECT_EQ(module.AuditEnabled(), logEvents);
        return module;
    }
    // (event id, action or path) of every event written: for a write its action and path,
    // for a read its path.
    Texts Recorded() const {
        Texts out;
        for (const win::TEventRecord& e : log.Events())
            out.push_back(std::to_string(e.EventId) + " " +
                          (e.EventId == 1002 ? e.Inserts[1] + " " + e.Inserts[3] : e.Inserts[2]));
        return out;
    }

    testkit::TModuleKit kit;
    win::TEventLogRecorder log;
    win::TDebugOutputRecorder debug;
};

// ---- saves ----

TEST_F(AuditHooks, AWordSaveIsRecordedOnceItsBackgroundSaveHasFinished) {
    const auto app = com::MakeComObject<om::word::TWordApplication>();
    TAddInModule& module = Start(sorvane::ohaWord, app.get());
    const std::string path = kit.ScratchPath("a.docx");
    app->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(path); };
    const auto doc = app->AddDocument();
    doc->Save();
    Backdate(path);

    module.BeginAuditSave(doc.get(), doc->FullName(), R, false);
    ASSERT_NE(module.AuditTimer(), nullptr);
    EXPECT_TRUE(module.AuditTimer()->Enabled());
    app->BackgroundSavingStatus = 1;
    doc->Save();
    kit.Advance(1000);
    EXPECT_EQ(Recorded(), Texts{}) << "still saving in the background";
    app->BackgroundSavingStatus = 0;
    kit.Advance(250);
    EXPECT_EQ(Recorded(), Texts{"1002 Save " + path});
    EXPECT_EQ(log.Events()[0].Inserts[0], "Word");
    EXPECT_FALSE(module.AuditTimer()->Enabled()) << "nothing pending";
    kit.Advance(1000);
    EXPECT_EQ(log.Events().size(), 1u);
}

TEST_F(AuditHooks, ANewDocumentSavedUnderANameIsASaveAsAndACancelledSaveIsDroppedAfterTwoMinutes) {
    const auto app = com::MakeComObject<om::word::TWordApplication>();
    TAddInModule& module = Start(sorvane::ohaWord, app.get());
    const std::string path = kit.ScratchPath("named.docx");
    const auto named = app->AddDocument();
    const auto cancelled = app->AddDocument();

    module.BeginAuditSave(named.get(), named->FullName(), R, false);  // a plain save
    module.BeginAuditSave(cancelled.get(), cancelled->FullName(), U, true);
    app->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(path); };
    named->Save();
    app->Ui.SaveAs = [](const std::string&) { return std::optional<std::string>(); };
    cancelled->Save();
    kit.Advance(250);
    EXPECT_EQ(Recorded(), Texts{"1002 SaveAs " + path});

    kit.Advance(120000 - 250);
    EXPECT_TRUE(module.AuditTimer()->Enabled()) << "the cancelled save waits two minutes";
    kit.Advance(250);
    EXPECT_FALSE(module.AuditTimer()->Enabled());
    EXPECT_EQ(log.Events().size(), 1u);
    EXPECT_EQ(debug.Texts(), Texts{});
}

TEST_F(AuditHooks, ADocumentClosedMidSaveIsRecordedWhenItsFileChanged) {
    const auto app = com::MakeComObject<om::word::TWordApplication>();
    TAddInModule& module = Start(sorvane::ohaWord, app.get());
    const std::string saved = kit.ScratchPath("saved.docx"),
                      untouched = kit.ScratchPath("untouched.docx");
    std::string next = saved;
    app->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(next); };
    const auto a = app->AddDocument();
    a->Save();
    next = untouched;
    const auto b = app->AddDocument();
    b->Save();
    Backdate(saved);
    Backdate(untouched);

    module.BeginAuditSave(a.get(), a->FullName(), R, true);
    module.BeginAuditSave(b.get(), b->FullName(), U, false);
    a->Save();
    a->Close(0);
    b->Close(0);
    kit.Advance(250);
    EXPECT_EQ(Recorded(), Texts{"1002 SaveAs " + saved});
    EXPECT_FALSE(module.AuditTimer()->Enabled());
}

TEST_F(AuditHooks, APowerPointSaveIsRecordedOncePresentationIsSaved) {
    const auto app = com::MakeComObject<om::ppt::TPptApplication>();
    TAddInModule& module = Start(sorvane::ohaPowerPoint, app.get());
    const std::string path = kit.ScratchPath("deck.pptx");
    app->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(path); };
    const auto pres = app->AddPresentation();
    pres->Save();
    Backdate(path);

    module.BeginAuditSave(pres.get(), pres->FullName(), R, false);
    pres->NoteChanged();
    kit.Advance(500);
    EXPECT_EQ(Recorded(), Texts{});
    pres->Save();
    kit.Advance(250);
    EXPECT_EQ(Recorded(), Texts{"1002 Save " + path});
    EXPECT_EQ(log.Events()[0].Inserts[0], "PowerPoint");
}

TEST_F(AuditHooks, ExcelCompletesItsOwnSavesAfterSaving) {
    const auto app = com::MakeComObject<om::excel::TExcelApplication>();
    TAddInModule& module = Start(sorvane::ohaExcel, app.get());
    const std::string path = kit.ScratchPath("book.xlsx");
    app->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(path); };
    const auto wb = app->AddWorkbook();

    module.BeginAuditSave(wb.get(), wb->FullName(), R, false);
    EXPECT_EQ(module.AuditTimer(), nullptr) << "no poll for Excel";
    wb->Save();
    module.CompleteAuditSave(wb.get(), wb->FullName(), true);
    module.CompleteAuditSave(wb.get(), wb->FullName(), true);
    module.BeginAuditSave(wb.get(), wb->FullName(), R, false);
    module.CompleteAuditSave(wb.get(), wb->FullName(), false);
    module.CompleteAuditSave(nullptr, path, true);
    EXPECT_EQ(Recorded(), Texts{"1002 SaveAs " + path});
    EXPECT_EQ(log.Events()[0].Inserts[0], "Excel");
    EXPECT_EQ(debug.Texts(), Texts{});
}

TEST_F(AuditHooks, WithAuditingOffNothingIsWatchedOrRecorded) {
    const auto app = com::MakeComObject<om::word::TWordApplication>();
    TAddInModule& module = Start(sorvane::ohaWord, app.get(), false);
    const std::string path = kit.ScratchPath("a.docx");
    app->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(path); };
    const auto doc = app->AddDocument();
    doc->Variables().push_back({"SorvaneMarking", R});
    module.BeginAuditSave(doc.get(), doc->FullName(), R, false);
    doc->Save();
    module.ObserveDocumentRead(doc.get());
    kit.Advance(1000);
    EXPECT_EQ(module.AuditTimer(), nullptr);
    EXPECT_EQ(log.Events().size(), 0u);
}

// ---- reads ----

TEST_F(AuditHooks, AWordDocumentIsReadOnceItHasAFileIsShownAndCarriesAMarking) {
    const auto app = com::MakeComObject<om::word::TWordApplication>();
    TAddInModule& module = Start(sorvane::ohaWord, app.get());
    std::string next;
    app->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(next); };
    const auto saveAs = [&](const com::TComPtr<om::word::TWordDocument>& doc, const char* name) {
        next = kit.ScratchPath(name);
        doc->Save();
        return next;
    };
    const auto observe = [&](const com::TComPtr<om::word::TWordDocument>& doc) {
        module.ObserveDocumentRead(doc.get());
        kit.Advance(400);
    };

    const auto fresh = app->AddDocument();
    fresh->Variables().push_back({"SorvaneMarking", R});
    observe(fresh);
    EXPECT_EQ(Recorded(), Texts{}) << "never saved";
    const std::string freshPath = saveAs(fresh, "fresh.docx");
    observe(fresh);
    observe(fresh);
    EXPECT_EQ(Recorded(), Texts{"1001 " + freshPath});

    const auto property = app->AddDocument();
    sorvane::WriteCustomDocProperty(property.get(), "SorvaneMarking", U);
    const std::string propertyPath = saveAs(property, "property.docx");
    observe(property);
    EXPECT_EQ(Recorded(), (Texts{"1001 " + freshPath, "1001 " + propertyPath}));
    EXPECT_EQ(log.Events()[1].Inserts[4], U);

    const auto hidden = app->AddDocument();
    hidden->Variables().push_back({"SorvaneMarking", R});
    saveAs(hidden, "hidden.docx");
    hidden->Window().SetVisible(false);
    observe(hidden);
    const auto unmarked = app->AddDocument();
    saveAs(unmarked, "unmarked.docx");
    observe(unmarked);
    const auto behind = app->AddDocument();
    behind->Variables().push_back({"SorvaneMarking", R});
    saveAs(behind, "behind.docx");
    app->Visible = false;
    observe(behind);
    EXPECT_EQ(log.Events().size(), 2u);
    EXPECT_EQ(debug.Texts(), Texts{});

    behind->Close(0);
    observe(behind);
    EXPECT_EQ(debug.Texts(), Texts{"Sorvane: document activation read audit unavailable."});
}

TEST_F(AuditHooks, ReadsWaitForTheConfigurationAndWorkbooksAndPresentationsAreReadByTheirProperty) {
    const auto excel = com::MakeComObject<om::excel::TExcelApplication>();
    testkit::InstallEventSource();
    kit.InstallConfiguration(Configuration(true));
    TAddInModule& module = kit.Create();
    module.AttachNativeExcel(excel.get());
    module.SetHost(std::make_unique<testkit::TFakeHost>(&module, "Excel"));
    const std::string path = kit.ScratchPath("book.xlsx");
    excel->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(path); };
    const auto wb = excel->AddWorkbook();
    sorvane::WriteCustomDocProperty(wb.get(), "SorvaneMarking", R);
    wb->Save();
    module.ObserveDocumentRead(wb.get());  // before the start-up load
    EXPECT_EQ(log.Events().size(), 0u);
    kit.FinishStartup();
    kit.Advance(400);
    EXPECT_EQ(Recorded(), Texts{"1001 " + path});
    EXPECT_EQ(log.Events()[0].Inserts[0], "Excel");
    kit.Detach();

    // PowerPoint, shown and then not.
    const auto ppt = com::MakeComObject<om::ppt::TPptApplication>();
    TAddInModule& second = Start(sorvane::ohaPowerPoint, ppt.get());
    const std::string deck = kit.ScratchPath("deck.pptx");
    ppt->Ui.SaveAs = [&](const std::string&) { return std::optional<std::string>(deck); };
    const auto pres = ppt->AddPresentation();
    sorvane::WriteCustomDocProperty(pres.get(), "SorvaneMarking", U);
    pres->Save();
    const auto windowless = ppt->AddPresentation(false);
    sorvane::WriteCustomDocProperty(windowless.get(), "SorvaneMarking", U);
    ppt->Ui.SaveAs = [&](const std::string&) {
        return std::optional<std::string>(kit.ScratchPath("w.pptx"));
    };
    windowless->Save();
    second.ObserveDocumentRead(windowless.get());
    ppt->Visible = false;
    second.ObserveDocumentRead(pres.get());
    kit.Advance(400);
    ppt->Visible = true;
    second.ObserveDocumentRead(pres.get());
    kit.Advance(400);
    EXPECT_EQ(Recorded(), (Texts{"1001 " + path, "1001 " + deck}));
}

// ---- the marking text ----

TEST_F(AuditHooks, MarkingsAreFormattedOnlyWhileTheDialogIsHiddenAndLeaveItAsItWas) {
    const auto app = com::MakeComObject<om::word::TWordApplication>();
    TAddInModule& module = Start(sorvane::ohaWord, app.get());
    sorvane::TRelForm* form = sorvane::RelForm;
    ASSERT_NE(form, nullptr);
    form->setRelFormFromXJSONStr(U);
    form->buildMarking();
    const std::string selection = form->getXJSONStrFromRelForm();
    const std::string text = form->markingStr, json = form->xMarkingStr;
    sorvane::LastMarkingStr = "last text";
    sorvane::LastXMarkingStr = "last json";
    const auto unchanged = [&] {
        EXPECT_EQ(form->getXJSONStrFromRelForm(), selection);
        EXPECT_EQ(form->markingStr, text);
        EXPECT_EQ(form->xMarkingStr, json);
        EXPECT_EQ(sorvane::LastMarkingStr, "last text");
        EXPECT_EQ(sorvane::LastXMarkingStr, "last json");
    };

    sorvane::TEventAudit& audit = module.GetAudit();
    EXPECT_EQ(&audit, &module.GetAudit());
    audit.Read("k1", "/d/a.docx", R"({"class":"R","rel":["A"]})", "");
    unchanged();
    audit.Read("k2", "/d/b.docx", R"({"class":"X"})", "");  // the dialog cannot build it
    unchanged();
    kit.Dialogs().Expect("Sorvane - Classification", [&](vcl::TDialogUser& u) {
        audit.Read("k3", "/d/c.docx", R, "");
        u.Click("Cancel");
    });
    module.ClassifyDocument(U, false);

    const std::vector<win::TEventRecord> events = log.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Inserts[1], "RESTRICTED ALPHA");
    EXPECT_EQ(events[1].Inserts[1], "-");
    EXPECT_EQ(events[2].Inserts[1], "-") << "the person is classifying";
    EXPECT_EQ(events[2].Inserts[4], R);
}

}  // namespace
