#pragma once
// The test driver of the PowerPoint stand-in: it answers PowerPoint's own dialogs from
// queued answers and acts as the user would: new slides after the current one, selecting
// and showing slides, deleting a slide, moving the window and sizing the application,
// opening, saving, printing, closing and activating; it injects failures into members.

#include <vector>

#include "platform/om/common/OmApplication.h"
#include "platform/om/ppt/PptObjects.h"

namespace om::ppt {

class TPptDriver : public TOfficeDriverBase {
  public:
    explicit TPptDriver(TPptApplication& app) : TOfficeDriverBase(app, app.Ui), FApp(&app) {}

    const std::vector<std::string>& Questions() const { return FApp->Questions; }

    TPptPresentation& NewPresentation() { return *FApp->AddPresentation(); }
    TPptPresentation& Open(const std::string& path, bool readOnly = false) {
        return *FApp->OpenPresentation(path, readOnly, false, true);
    }
    // A new slide after the one the window shows (first when none), shown and selected,
    // raising PresentationNewSlide; its object.
    TPptSlide& NewSlide(TPptPresentation& pres);
    // Selects the slides of these indexes (from 1); the view shows the first.
    void Select(TPptPresentation& pres, const std::vector<std::int32_t>& indexes);
    void Show(TPptPresentation& pres, std::int32_t index);
    void DeleteSlide(TPptPresentation& pres, std::int32_t index);
    void MoveWindow(TPptPresentation& pres, double top, double left);
    void SizeApplication(double width, double height);
    void Save(TPptPresentation& pres) { pres.Save(); }
    bool Close(TPptPresentation& pres) { return pres.Close(); }
    void Print(TPptPresentation& pres) { pres.PrintOut(); }
    void Activate(TPptPresentation& pres) { pres.Activate(); }

  private:
    TPptWindow& WindowOf(TPptPresentation& pres);
    com::TComPtr<TPptApplication> FApp;
};

}  // namespace om::ppt
