// The audit hooks: the module's audit object with its marking formatter, the watch that
// follows a Word or PowerPoint save until the file is really written, and the read of a
// document once it is open and shown. Office objects are reached late bound by member
// name. Nothing here raises into Office: failures go to the debugger output.

#include "core/Sorvane_IMPL.h"
#include "core/EventAudit.h"
#include "dialogs/ReleaseForm.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Files.h"
#include "platform/win/DebugOutput.h"

namespace sorvane {

namespace {

constexpr std::uint32_t AuditPollIntervalMs = 250;
// A save that has not reached its file by then (cancelled, refused) is given up.
constexpr std::int64_t AuditSaveLimitMs = 120000;
constexpr std::int32_t msoTrue = -1;

// The file's last-write time (UTC); 0 when it does not exist.
rtl::TDateTime FileAge(const std::string& path) {
    return rtl::FileLastWriteUtc(path).value_or(0);
}

std::string TextOf(com::IDispatch* obj, const char* member) {
    return com::DispGet(obj, member).AsString();
}

std::int32_t WindowCount(com::IDispatch* obj) {
    return com::DispGet(com::DispGetObject(obj, "Windows").get(), "Count").AsInteger();
}

// The one classification dialog formats the marking. It does so only while the person
// is not using it, and leaves it showing what it showed: the selection, markingStr and
// xMarkingStr come back on every path.
std::string AuditMarkingText(const std::string& marking) {
    if (RelForm == nullptr || RelForm->Visible()) return {};
    const std::string savedMarking = RelForm->getXJSONStrFromRelForm();
    const std::string savedText = RelForm->markingStr;
    const std::string savedJson = RelForm->xMarkingStr;
    const auto restore = [&] {
        RelForm->setRelFormFromXJSONStr(savedMarking);
        RelForm->markingStr = savedText;
        RelForm->xMarkingStr = savedJson;
    };
    std::string text;
    try {
        RelForm->setRelFormFromXJSONStr(marking);
        text = RelForm->buildMarking();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return text;
}

}  // namespace

TEventAudit& TAddInModule::GetAudit() {
    if (!FAudit) {
        FAudit =
            std::make_shared<TEventAudit>(FHost ? FHost->AppName() : std::string("SorvaneTool"));
        FAudit->SetMarkingText(AuditMarkingText);
    }
    return *FAudit;
}

void TAddInModule::ConfigureAudit(bool enabled) {
    GetAudit().Configure(enabled);
}

bool TAddInModule::AuditEnabled() const {
    return FAudit && FAudit->Enabled();
}

void TAddInModule::BeginAuditSave(com::IDispatch* Item, const std::string& Path,
                                  const std::string& Marking, bool SaveAs) {
    try {
        if (!GetAudit().Enabled()) return;
        if (!FPendingAudit)
            FPendingAudit = std::make_unique<std::map<std::string, TSaveAuditEntry>>();
        TSaveAuditEntry entry;
        entry.Item = com::TComPtr<com::IDispatch>(Item);
        entry.Path = Path;
        entry.Marking = Marking;
        entry.SaveAs = SaveAs;
        entry.Age = FileAge(Path);
        entry.Started = static_cast<std::uint64_t>(rtl::MonotonicMs());
        (*FPendingAudit)[AuditSessionKey(Item)] = std::move(entry);
        // Excel reports the end of a save itself, in its after-save event.
        if (FNativeHostType == ohaWord || FNativeHostType == ohaPowerPoint) {
            if (FAuditTimer == nullptr) {
                FAuditTimer = &CreateTimer();
                FAuditTimer->SetEnabled(false);
                FAuditTimer->SetInterval(AuditPollIntervalMs);
                FAuditTimer->OnTimer = [this](win::TTimer&) { AuditSavePollTick(); };
            }
            FAuditTimer->SetEnabled(true);
        }
    } catch (...) {
        win::OutputDebugString("Sorvane: could not monitor save for event logging.");
    }
}

void TAddInModule::CompleteAuditSave(com::IDispatch* Item, const std::string& Path, bool Success) {
    try {
        const std::string key = AuditSessionKey(Item);
        if (!FPendingAudit) return;
        const auto it = FPendingAudit->find(key);
        if (it == FPendingAudit->end()) return;
        const TSaveAuditEntry entry = std::move(it->second);
        FPendingAudit->erase(it);
        if (!Success) return;
        // Paths that differ only in case are different files here.
        const std::string action = entry.SaveAs || Path != entry.Path ? "SaveAs" : "Save";
        GetAudit().Write(key, action, Path, entry.Marking, false, "", "");
    } catch (...) {
        win::OutputDebugString("Sorvane: could not log completed save.");
    }
}

void TAddInModule::AuditSavePollTick() {
    if (FAuditTimer != nullptr) FAuditTimer->SetEnabled(false);
    std::vector<std::string> keys;
    if (FPendingAudit)
        for (const auto& [key, entry] : *FPendingAudit) keys.push_back(key);
    for (const std::string& key : keys) {
        // Completing one save may have removed others meanwhile.
        if (!FPendingAudit) break;
        const auto it = FPendingAudit->find(key);
        if (it == FPendingAudit->end()) continue;
        const TSaveAuditEntry entry = it->second;
        try {
            std::string path;
            bool finished = false;
            com::IDispatch* item = entry.Item.get();
            if (FNativeHostType == ohaWord) {
                path = TextOf(item, "FullName");
                finished = com::DispGet(item, "Saved").AsBool() &&
                           com::DispGet(FWDApp.get(), "BackgroundSavingStatus").AsInteger() == 0;
            } else if (FNativeHostType == ohaPowerPoint) {
                path = TextOf(item, "FullName");
                finished = com::DispGet(item, "Saved").AsInteger() == msoTrue;
            }
            const bool done = finished && rtl::FileExists(path) &&
                              (FileAge(path) != entry.Age || path != entry.Path);
            if (done) {
                CompleteAuditSave(item, path, true);
            } else if (rtl::MonotonicMs() - static_cast<std::int64_t>(entry.Started) >
                       AuditSaveLimitMs) {
                FPendingAudit->erase(key);
            }
        } catch (...) {
            // Typically the document was closed meanwhile: what reached its file is still
            // a save.
            try {
                FPendingAudit->erase(key);
                if (rtl::FileExists(entry.Path) && FileAge(entry.Path) != entry.Age)
                    GetAudit().Write(key, entry.SaveAs ? "SaveAs" : "Save", entry.Path,
                                     entry.Marking, false, "", "");
            } catch (...) {
                win::OutputDebugString("Sorvane: could not log completed save.");
            }
        }
    }
    if (FAuditTimer != nullptr) FAuditTimer->SetEnabled(FPendingAudit && !FPendingAudit->empty());
}

void TAddInModule::ObserveDocumentRead(com::IDispatch* Item) {
    const com::TComPtr<com::IDispatch> item(Item);
    Defer([this, item] {
        try {
            if (!GetAudit().Enabled()) return;
            com::IDispatch* doc = item.get();
            // A document without a path was never saved: there is no file to have read.
            bool shown = false;
            switch (FNativeHostType) {
                case ohaExcel:
                    shown = !TextOf(doc, "Path").empty() && WindowCount(doc) > 0 &&
                            com::DispGet(FXLApp.get(), "Visible").AsBool();
                    break;
                case ohaWord: {
                    if (TextOf(doc, "Path").empty() || WindowCount(doc) == 0) break;
                    const com::TComPtr<com::IDispatch> first =
                        com::DispGet(com::DispGetObject(doc, "Windows").get(), "Item",
                                     {com::TVariant(1)})
                            .AsDispatch();
                    shown = com::DispGet(first.get(), "Visible").AsBool() &&
                            com::DispGet(FWDApp.get(), "Visible").AsBool();
                    break;
                }
                case ohaPowerPoint:
                    shown = !TextOf(doc, "Path").empty() && WindowCount(doc) > 0 &&
                            com::DispGet(FPPApp.get(), "Visible").AsInteger() == msoTrue;
                    break;
                default:
                    return;
            }
            if (!shown) return;
            const std::string path = TextOf(doc, "FullName");
            std::string marking;
            if (FNativeHostType == ohaWord && !MarkingPropertyName.empty()) {
                try {
                    const com::TVariant variable =
                        com::DispGet(com::DispGetObject(doc, "Variables").get(), "Item",
                                     {com::TVariant(MarkingPropertyName)});
                    marking = com::DispGet(variable.AsDispatch().get(), "Value").AsString();
                } catch (const std::exception&) {
                    marking.clear();
                }
            }
            if (marking.empty() && !MarkingPropertyName.empty())
                marking = ReadCustomDocProperty(doc, MarkingPropertyName);
            if (!marking.empty()) GetAudit().Read(AuditSessionKey(doc), path, marking, "");
        } catch (...) {
            win::OutputDebugString("Sorvane: document activation read audit unavailable.");
        }
    });
}

}  // namespace sorvane
