/*
 * Reads Word's ScreenUpdating and the document's TrackRevisions, changes them for the length of a
 * command and puts both back, from the destructor or from the constructor's own failure path, with
 * each step back guarded so that one failure does not stop the next.
 */
#include "office/WordEditFrame.h"

#include "core/DebugTrace.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ProgressBar.h"
#include "platform/vcl/Desktop.h"

namespace sorvane {

using com::TVariant;

TWordEditFrame::TWordEditFrame(com::IDispatch* doc, bool showProgress, bool screenUpdatingOff)
    : FDoc(doc) {
    try {
        if (showProgress && ProgressForm != nullptr) {
            const vcl::TPoint at = vcl::Mouse().CursorPos();
            ProgressForm->SetLeft(at.X);
            ProgressForm->SetTop(at.Y);
            ProgressForm->ShowWithStatus(false);
            FShown = true;
        }
        FApp = com::DispGetObject(doc, "Application");
        FScreenUpdating = com::DispGet(FApp.get(), "ScreenUpdating").AsBool();
        FTrackRevisions = com::DispGet(doc, "TrackRevisions").AsBool();
        // Set once both old values are read and before the first change, so Restore never writes a
        // value that was not read.
        FTaken = true;
        if (screenUpdatingOff) com::DispPut(FApp.get(), "ScreenUpdating", TVariant(false));
        com::DispPut(doc, "TrackRevisions", TVariant(false));
    } catch (...) {
        // No destructor runs for an object whose constructor throws.
        Restore();
        throw;
    }
}

void TWordEditFrame::HideProgress() noexcept {
    if (!FShown) return;
    FShown = false;
    try {
        ProgressForm->SetVisible(false);
    } catch (...) {
        TraceMsg("WordHost.EditFrame #3");
    }
}

void TWordEditFrame::Restore() noexcept {
    if (FTaken) {
        FTaken = false;
        try {
            com::DispPut(FApp.get(), "ScreenUpdating", TVariant(FScreenUpdating));
        } catch (...) {
            TraceMsg("WordHost.EditFrame #1");
        }
        try {
            com::DispPut(FDoc, "TrackRevisions", TVariant(FTrackRevisions));
        } catch (...) {
            TraceMsg("WordHost.EditFrame #2");
        }
    }
    HideProgress();
}

}  // namespace sorvane
