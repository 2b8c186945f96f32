// The status of a working copy open in Word, Excel or PowerPoint (the applications'
// stand-ins), on the module's virtual clock: texts, ribbon label, the status box,
// cancelled saves and the 1000 ms tick that refreshes the ribbon.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/Sorvane_IMPL.h"
#include "platform/om/excel/ExcelDriver.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/ppt/PptDriver.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"
#include "platform/win/CallRecorder.h"
#include "protection/TdfWorkingCopy.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace sorvane;

constexpr const char* Pending = "Changes pending - save this document";
constexpr const char* Validated = "Integrity validated when opened";

class ProtectedStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TAddInModule& module = Kit.Create();
        module.AttachNativeWord(static_cast<om::word::IWordApplication*>(App.get()));
        module.SetHost(std::make_unique<testkit::TFakeHost>(&module, "Word"));
        module.SetOnNativeRibbonInvalidate([this](vcl::TObject*) { ++Refreshes; });
        // The start-up load refreshes the ribbon on its own; counting starts after it.
        Kit.FinishStartup();
        Refreshes = 0;
        rtl::ForceDirectories(WorkingFolder(), true);
        Doc = WorkingFolder() + "report.docx";
        Container = Kit.ScratchPath("report.docx.tdf");
    }
    TAddInModule& Module() { return Kit.Module(); }

    // A saved Word document at path; a working copy of Container when withNote.
    om::word::TWordDocument& SavedDocument(const std::string& path, bool withNote,
                                           const std::string& warning = {}) {
        auto doc = App->AddDocument();
        Driver.AnswerSaveAs(path);
        doc->Save();
        if (withNote) {
            rtl::WriteFileAtomic(Container, "container");
            CreateWorkingCopyNote(path, Container, FileTimeOf(path), warning);
        }
        return *doc;
    }

    struct TStatus {
        bool Is = false;
        std::string Container, Status, Integrity, Label;
    };
    TStatus Status() {
        TStatus s;
        s.Is = Module().ProtectedFileStatus(s.Container, s.Status, s.Integrity);
        s.Label = Module().ProtectedFileLabel();
        return s;
    }

    testkit::TModuleKit Kit;
    com::TComPtr<om::word::TWordApplication> App = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver Driver{*App};
    std::string Doc, Container;
    int Refreshes = 0;
};

TEST_F(ProtectedStatusTest, StatusRows) {
    struct TRow {
        const char* Name;
        std::function<void(om::word::TWordDocument&, TWorkingCopyNote&)>
            Change;  // the note is written after
        const char* Status;
        const char* Label;
        const char* Integrity;
    };
    const TRow rows[] = {
        {"as opened", [](auto&, auto&) {}, "Saved into the container", "TDF (saved)", Validated},
        {"unsaved in the application", [](auto& d, auto&) { d.SetSaved(false); }, Pending,
         "TDF (unsaved)", Validated},
        {"written after its last save into the container",
         [](auto&, auto& n) { n.saved -= 1.0 / 86400; }, "Changes NOT saved into the container",
         "TDF (unsaved)", Validated},
        {"discarded", [](auto&, auto& n) { n.discarded = true; },
         "Changes discarded - they are not in the container", "TDF (discarded)", Validated},
        {"container missing",
         [&](auto& d, auto&) {
             d.SetSaved(false);
             rtl::DeleteFile(Container);
         },
         "Container missing - save a new protected copy", "TDF (check)", Validated},
        {"container written elsewhere", [](auto&, auto& n) { n.containerTime -= 1.0 / 86400; },
         "Container changed elsewhere - check before saving", "TDF (check)", Validated},
        {"opened without validated integrity",
         [&](auto& d, auto& n) {
             n.integrityWarning =
                 "The user chose to open this file after integrity validation failed.";
             d.SetSaved(false);
             rtl::DeleteFile(Container);
         },
         "Opened without validated integrity", "TDF (not verified)",
         "WARNING: integrity not validated"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        om::word::TWordDocument& doc = SavedDocument(Doc, true);
        TWorkingCopyNote note;
        ASSERT_TRUE(ReadWorkingCopyNote(Doc, note));
        r.Change(doc, note);
        WriteWorkingCopyNote(Doc, note);
        const TStatus s = Status();
        EXPECT_TRUE(s.Is);
        EXPECT_EQ(s.Container, Container);
        EXPECT_EQ(s.Status, r.Status);
        EXPECT_EQ(s.Label, r.Label);
        EXPECT_EQ(s.Integrity, r.Integrity);
        doc.Close(0);
    }
}

TEST_F(ProtectedStatusTest, StatusBox) {
    SavedDocument(Doc, true);
    Kit.Dialogs().ExpectMessage(vcl::mtInformation,
                                "Saved into the container\r\rProtected file: " + Container +
                                    "\r\rIntegrity validated when opened\r\rSave the document to "
                                    "update its protected container. If that "
                                    "fails, Sorvane offers Retry, Save as new container, or Keep "
                                    "for later.\r\rAn integrity warning means "
                                    "the content, classification and sender cannot be relied on. "
                                    "Such a file cannot overwrite its original "
                                    "container; create a new protected copy if needed.",
                                vcl::mrOk);
    Module().ShowProtectedFileStatus();
}

TEST_F(ProtectedStatusTest, CancelledSaveThenARealOne) {
    om::word::TWordDocument& doc = SavedDocument(Doc, true);
    Module().NoteSaveCancelled(Kit.ScratchPath("not-a-copy.docx"));
    Module().NoteSaveCancelled("");
    EXPECT_EQ(Refreshes, 0) << "only working copies count";

    struct stat before {};
    ASSERT_EQ(::stat(Doc.c_str(), &before), 0);
    Module().NoteSaveCancelled(Doc);
    EXPECT_EQ(Refreshes, 1);
    EXPECT_EQ(Status().Status, Pending) << "saved by the application, but not written";
    EXPECT_EQ(Status().Label, "TDF (unsaved)");

    // The file is written for real: the application's flag counts again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Driver.Type(doc, "more");
    doc.Save();
    EXPECT_EQ(Status().Status, "Changes NOT saved into the container");
    // The cancelled entry went with that save: with the old time back, the copy is as
    // the container has it.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Doc.c_str(), times, 0), 0);
    EXPECT_EQ(Status().Status, "Saved into the container");
}

TEST_F(ProtectedStatusTest, TickRefreshesWhenTheStatusChanges) {
    SavedDocument(Doc, true);
    Kit.Advance(1000);
    EXPECT_EQ(Refreshes, 1);
    Kit.Advance(3000);
    EXPECT_EQ(Refreshes, 1) << "unchanged";
    rtl::DeleteFile(Container);
    Kit.Advance(1000);
    EXPECT_EQ(Refreshes, 2) << "within one tick";
    EXPECT_EQ(Module().ProtectedFileLabel(), "TDF (check)");
}

TEST_F(ProtectedStatusTest, NoWorkingCopy) {
    Kit.Advance(1000);
    EXPECT_EQ(Refreshes, 1) << "no document: the key is two line feeds";
    SavedDocument(Kit.ScratchPath("plain.docx"), false);
    const TStatus s = Status();
    EXPECT_FALSE(s.Is);
    EXPECT_EQ(s.Container + s.Status + s.Integrity + s.Label, "");
    Module().ShowProtectedFileStatus();  // no box: the driver fails on any
    Kit.Advance(3000);
    EXPECT_EQ(Refreshes, 1);
}

TEST_F(ProtectedStatusTest, QueuedSaveBack) {
    win::TCallRecorder shell;
    om::word::TWordDocument& doc = SavedDocument(Doc, true);
    ASSERT_TRUE(Module().TdfBeforeSave(Doc, "", false));
    EXPECT_EQ(Status().Status, "Waiting for document save to finish");
    EXPECT_EQ(Status().Label, "TDF (saving)");
    // The container tests come after the queue.
    rtl::DeleteFile(Container);
    EXPECT_EQ(Status().Label, "TDF (check)");
    rtl::WriteFileAtomic(Container, "container");
    TWorkingCopyNote note;
    ASSERT_TRUE(ReadWorkingCopyNote(Doc, note));
    note.containerTime = FileTimeOf(Container);
    WriteWorkingCopyNote(Doc, note);
    EXPECT_EQ(Status().Label, "TDF (saving)");

    // The integrity warning overrides the queue too.
    note.integrityWarning = "The user chose to open this file after integrity validation failed.";
    WriteWorkingCopyNote(Doc, note);
    EXPECT_EQ(Status().Status, "Opened without validated integrity");
    EXPECT_EQ(Status().Label, "TDF (not verified)");
    note.integrityWarning.clear();
    WriteWorkingCopyNote(Doc, note);

    // A cancelled save drops the document's entry: a later write is no save to hand over.
    Module().NoteSaveCancelled(Doc);
    EXPECT_EQ(Status().Status, Pending);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Driver.Type(doc, "more");
    doc.Save();
    Kit.Advance(2000);
    EXPECT_TRUE(shell.Calls().empty());
    EXPECT_FALSE(Module().SaveBackTimer()->Enabled());
}

// ---- Excel and PowerPoint ----------------------------------------------------------

TEST(ProtectedStatusHosts, ExcelAndPowerPointActiveDocuments) {
    for (const TOfficeHostApp host : {ohaExcel, ohaPowerPoint}) {
        SCOPED_TRACE(host);
        testkit::TModuleKit kit;
        TAddInModule& module = kit.Create();
        rtl::ForceDirectories(WorkingFolder(), true);
        const std::string container = kit.ScratchPath("book.tdf");
        rtl::WriteFileAtomic(container, "container");
        std::function<void(bool)> setSaved;
        std::string path;

        auto excel = com::MakeComObject<om::excel::TExcelApplication>();
        om::excel::TExcelDriver excelDriver{*excel};
        auto ppt = com::MakeComObject<om::ppt::TPptApplication>();
        om::ppt::TPptDriver pptDriver{*ppt};
        std::string none, status, integrity;
        if (host == ohaExcel) {
            module.AttachNativeExcel(static_cast<om::excel::IExcelApplication*>(excel.get()));
            EXPECT_FALSE(module.ProtectedFileStatus(none, status, integrity))
                << "no active workbook";
            path = WorkingFolder() + "book.xlsx";
            om::excel::TExcelWorkbook& wb = excelDriver.NewWorkbook();
            excelDriver.AnswerSaveAs(path);
            wb.Save();
            setSaved = [&wb](bool saved) { wb.SetSaved(saved); };
        } else {
            module.AttachNativePowerPoint(static_cast<om::ppt::IPptApplication*>(ppt.get()));
            EXPECT_FALSE(module.ProtectedFileStatus(none, status, integrity)) << "no presentation";
            path = WorkingFolder() + "deck.pptx";
            om::ppt::TPptPresentation& pres = pptDriver.NewPresentation();
            pptDriver.AnswerSaveAs(path);
            pres.Save();
            setSaved = [&pres](bool saved) { pres.SetSaved(saved); };
        }
        CreateWorkingCopyNote(path, container, FileTimeOf(path), "");
        EXPECT_EQ(module.ProtectedFileLabel(), "TDF (saved)");
        setSaved(false);
        EXPECT_EQ(module.ProtectedFileLabel(), "TDF (unsaved)");
        kit.Detach();
    }
}

}  // namespace
