#pragma once
// What a Word command that edits many places changes while it runs, given back however
// it ends, an exception included: revision tracking off (the command's edits are no
// changes of the author's), screen updating off when asked, and the progress form at
// the mouse pointer while shown.

#include "platform/com/LateBound.h"

namespace sorvane {

class TWordEditFrame {
  public:
    TWordEditFrame(com::IDispatch* doc, bool showProgress, bool screenUpdatingOff);
    ~TWordEditFrame() { Restore(); }
    TWordEditFrame(const TWordEditFrame&) = delete;
    TWordEditFrame& operator=(const TWordEditFrame&) = delete;

    bool Shown() const { return FShown; }
    // Hides the progress form (before a result is reported).
    void HideProgress() noexcept;

  private:
    void Restore() noexcept;

    com::IDispatch* FDoc;
    com::TComPtr<com::IDispatch> FApp;
    bool FTaken = false;
    bool FScreenUpdating = true;
    bool FTrackRevisions = false;
    bool FShown = false;
};

}  // namespace sorvane
