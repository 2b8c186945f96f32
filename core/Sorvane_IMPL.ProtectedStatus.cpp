// Whether the edits of the active document, when it is the working copy of a container,
// are in that container: the three status texts, the ribbon's label, the status box, the
// cancelled saves the status must not take for real ones, and the tick that refreshes the
// ribbon when the texts change.

#include <algorithm>
#include <string_view>

#include "core/Sorvane_IMPL.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "protection/TdfWorkingCopy.h"

namespace sorvane {

namespace {

// The active document of an application and whether the application counts it saved;
// false when there is none.
bool ActiveDocumentOf(TOfficeHostApp host, const com::TComPtr<com::IDispatch>& app,
                      std::string& path, bool& saved) {
    com::TComPtr<com::IDispatch> doc;
    switch (host) {
        case ohaExcel:
            doc = com::DispGet(app.get(), "ActiveWorkbook").AsDispatch();
            if (!doc) return false;
            saved = com::DispGet(doc.get(), "Saved").AsBool();
            break;
        case ohaWord:
            if (com::DispGet(com::DispGetObject(app.get(), "Documents").get(), "Count")
                    .AsInteger() < 1)
                return false;
            doc = com::DispGetObject(app.get(), "ActiveDocument");
            saved = com::DispGet(doc.get(), "Saved").AsBool();
            break;
        case ohaPowerPoint:
            if (com::DispGet(com::DispGetObject(app.get(), "Presentations").get(), "Count")
                    .AsInteger() < 1)
                return false;
            doc = com::DispGetObject(app.get(), "ActivePresentation");
            // Office's true is -1; other values of its three-state flag are not "saved".
            saved = com::DispGet(doc.get(), "Saved").AsInteger() == -1;
            break;
        case ohaNone:
        case ohaOutlook:
            return false;
    }
    path = com::DispGet(doc.get(), "FullName").AsString();
    return true;
}

rtl::TDateTime LocalWriteTime(const std::string& path) {
    return rtl::FileLastWriteLocal(path).value_or(0);
}

}  // namespace

bool TAddInModule::ProtectedFileStatus(std::string& container, std::string& status,
                                       std::string& integrity) {
    container.clear();
    status.clear();
    integrity.clear();
    try {
        const com::TComPtr<com::IDispatch>& app = FNativeHostType == ohaExcel  ? FXLApp
                                                  : FNativeHostType == ohaWord ? FWDApp
                                                                               : FPPApp;
        std::string path;
        bool saved = false;
        if (!app || !ActiveDocumentOf(FNativeHostType, app, path, saved)) return false;
        TWorkingCopyNote note;
        if (!ReadWorkingCopyNote(path, note)) return false;

        if (FCancelledSaves) {
            if (const auto it = FCancelledSaves->find(path); it != FCancelledSaves->end()) {
                // A write since the cancelled save was a real save.
                if (it->second == LocalWriteTime(path))
                    saved = false;
                else
                    FCancelledSaves->erase(it);
            }
        }

        std::string s;
        if (!saved)
            s = "Changes pending - save this document";
        else if (WorkingCopyModified(path))
            s = "Changes NOT saved into the container";
        else if (note.discarded)
            s = "Changes discarded - they are not in the container";
        else
            s = "Saved into the container";
        // Two paths that differ in case are two files here.
        if (FSaveBacks && std::any_of(FSaveBacks->begin(), FSaveBacks->end(),
                                      [&](const TSaveBackEntry& e) { return e.doc == path; }))
            s = "Waiting for document save to finish";
        if (!rtl::FileExists(note.container))
            s = "Container missing - save a new protected copy";
        else if (ContainerChanged(path))
            s = "Container changed elsewhere - check before saving";
        if (!note.integrityWarning.empty()) s = "Opened without validated integrity";

        container = note.container;
        status = s;
        integrity = note.integrityWarning.empty() ? "Integrity validated when opened"
                                                  : "WARNING: integrity not validated";
        return true;
    } catch (const std::exception&) {
        container.clear();
        status.clear();
        integrity.clear();
        return false;
    }
}

std::string TAddInModule::ProtectedFileLabel() {
    std::string container, status, integrity;
    if (!ProtectedFileStatus(container, status, integrity)) return {};
    const std::string_view s = status;
    if (s.starts_with("Saved into")) return "TDF (saved)";
    if (s.starts_with("Changes pending") || s.starts_with("Changes NOT")) return "TDF (unsaved)";
    if (s.starts_with("Changes discarded")) return "TDF (discarded)";
    if (s.starts_with("Waiting")) return "TDF (saving)";
    if (s.starts_with("Opened without")) return "TDF (not verified)";
    return "TDF (check)";
}

void TAddInModule::ShowProtectedFileStatus() {
    std::string container, status, integrity;
    if (!ProtectedFileStatus(container, status, integrity)) return;
    vcl::MessageDlg(
        status + "\r\r" + "Protected file: " + container + "\r\r" + integrity + "\r\r" +
            "Save the document to update its protected container. If that fails, Sorvane offers " +
            "Retry, Save as new container, or Keep for later." + "\r\r" +
            "An integrity warning means the content, classification and sender cannot be relied "
            "on. " +
            "Such a file cannot overwrite its original container; create a new protected copy if "
            "needed.",
        vcl::mtInformation, {vcl::mbOK});
}

void TAddInModule::NoteSaveCancelled(const std::string& docPath) {
    if (docPath.empty() || TdfOriginOf(docPath).empty()) return;
    if (!FCancelledSaves)
        FCancelledSaves = std::make_unique<std::map<std::string, rtl::TDateTime>>();
    (*FCancelledSaves)[docPath] = LocalWriteTime(docPath);
    if (FSaveBacks)
        std::erase_if(*FSaveBacks, [&](const TSaveBackEntry& e) { return e.doc == docPath; });
    NotifyNativeRibbon();
}

void TAddInModule::ProtectedStatusTick() {
    try {
        std::string container, status, integrity;
        ProtectedFileStatus(container, status, integrity);
        std::string key = container + "\n" + status + "\n" + integrity;
        if (key == FProtectedStatusKey) return;
        FProtectedStatusKey = std::move(key);
        NotifyNativeRibbon();
    } catch (const std::exception&) {
        // A timer handler lets nothing escape; the next tick tries again.
    }
}

}  // namespace sorvane
