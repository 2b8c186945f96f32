// Saving working copies back: the queue between a host's save and the save back. The
// before-save event queues the document with its last-write time; a 500 ms poll waits
// until that time has changed and then held still for a whole tick (the application has
// finished writing), and hands the entry over, one per tick. Also the question before a
// working copy is closed unsaved.
//
// Queue times are local last-write times, compared to the millisecond; how long an entry
// waits is measured on the monotonic clock. The queue is per process and never stored:
// what a lost entry leaves is the working copy's note, which the recovery finds.

#include <algorithm>
#include <exception>
#include <optional>

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/ShellCalls.h"

namespace sorvane {

namespace {

constexpr std::uint32_t SaveBackPollMs = 500;
constexpr std::int64_t SaveBackWaitMs = 60000;

}  // namespace

bool TAddInModule::TdfBeforeSave(const std::string& docPath, const std::string& marking,
                                 bool saveAs) {
    if (saveAs) {
        const std::string tdf = TdfOriginOf(docPath);
        if (tdf.empty()) return true;
        return vcl::MessageDlg("This document belongs to the SV-TDF container\r" + tdf + "\r\r" +
                                   "Saving it under another name creates an UNENCRYPTED copy "
                                   "outside the container." +
                                   "\r" + "Continue?",
                               vcl::mtWarning, {vcl::mbYes, vcl::mbNo}) == vcl::mrYes;
    }
    if (!rtl::FileExists(docPath)) return true;

    if (!FSaveBacks) FSaveBacks = std::make_unique<std::vector<TSaveBackEntry>>();
    // Two paths that differ in case are two files here.
    std::erase_if(*FSaveBacks, [&](const TSaveBackEntry& e) { return e.doc == docPath; });
    TSaveBackEntry entry;
    entry.doc = docPath;
    entry.marking = marking;
    entry.age = rtl::FileLastWriteLocal(docPath).value_or(0);
    entry.seen = entry.age;
    entry.start = rtl::Now();
    entry.started = rtl::MonotonicMs();
    FSaveBacks->push_back(std::move(entry));

    if (FSaveBackTimer == nullptr) {
        FSaveBackTimer = &CreateTimer();
        FSaveBackTimer->SetInterval(SaveBackPollMs);
        FSaveBackTimer->OnTimer = [this](win::TTimer&) { SaveBackPollTick(); };
    }
    FSaveBackTimer->SetEnabled(true);
    return true;
}

void TAddInModule::SaveBackPollTick() {
    // A save back of an earlier tick is still in its dialogs.
    if (FSaveBackBusy || !FSaveBacks) return;

    for (std::size_t i = FSaveBacks->size(); i-- > 0;) {
        TSaveBackEntry& entry = (*FSaveBacks)[i];
        const std::optional<rtl::TDateTime> written = rtl::FileLastWriteLocal(entry.doc);
        if (written && *written != entry.age) {
            if (*written != entry.seen) {
                // Still being written, or written again: wait for a tick without change.
                entry.seen = *written;
                continue;
            }
            const TSaveBackEntry finished = entry;
            FSaveBacks->erase(FSaveBacks->begin() + static_cast<std::ptrdiff_t>(i));
            FSaveBackBusy = true;
            try {
                SaveBackNow(finished);
            } catch (const std::exception& e) {
                AddToLog("ERROR - saving " + finished.doc +
                         " back into its container failed: " + rtl::ExceptionText(e));
            }
            FSaveBackBusy = false;
            break;
        }
        // The save never finished, or wrote nothing.
        if (rtl::MonotonicMs() - entry.started > SaveBackWaitMs)
            FSaveBacks->erase(FSaveBacks->begin() + static_cast<std::ptrdiff_t>(i));
    }

    if (FSaveBackTimer != nullptr) FSaveBackTimer->SetEnabled(FSaveBacks && !FSaveBacks->empty());
}

void TAddInModule::SaveBackNow(const TSaveBackEntry& entry) {
    // Explorer redraws the file's stamp.
    win::SHChangeNotify(win::SHCNE_UPDATEITEM, win::SHCNF_PATH, entry.doc);
    if (!TdfOriginOf(entry.doc).empty()) SaveBack(entry.doc, entry.marking);
}

std::int32_t TAddInModule::TdfCloseChoice(const std::string& docPath, bool saved) {
    if (saved) return 0;
    const std::string tdf = TdfOriginOf(docPath);
    if (tdf.empty()) return 0;
    return vcl::MessageDlg("Save your changes into the SV-TDF container?\r" + tdf,
                           vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo, vcl::mbCancel});
}

}  // namespace sorvane
