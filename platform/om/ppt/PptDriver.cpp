/*
 * Carries out a user's actions on a presentation by changing the object model directly. Whatever
 * touches the view, the selection or the window's position goes through WindowOf, which raises
 * when the presentation has no window.
 */
#include "platform/om/ppt/PptDriver.h"

namespace om::ppt {

TPptWindow& TPptDriver::WindowOf(TPptPresentation& pres) {
    if (!pres.Window()) throw EOmError("The presentation has no window.");
    return *pres.Window();
}

TPptSlide& TPptDriver::NewSlide(TPptPresentation& pres) {
    TPptWindow& w = WindowOf(pres);
    const std::int32_t current = w.ViewSlide ? pres.IndexOf(w.ViewSlide) : 0;
    const TSlideDataRef slide = pres.InsertSlide(current);
    // Set before the event fires, so that its handlers find the new slide already shown and
    // selected.
    w.ViewSlide = slide;
    w.Selection = {slide};
    com::TComPtr<TPptSlide> object(&pres.SlideObject(slide));
    FApp->Fire(ppePresentationNewSlide, {SlideValue(object.get())});
    return *object;
}

void TPptDriver::Select(TPptPresentation& pres, const std::vector<std::int32_t>& indexes) {
    TPptWindow& w = WindowOf(pres);
    std::vector<TSlideDataRef> chosen;
    // The indexes are looked up before anything is assigned; one outside the slides raises here
    // and leaves the window as it was.
    for (std::int32_t i : indexes) chosen.push_back(pres.SlideAt(i));
    w.Selection = chosen;
    if (!chosen.empty()) w.ViewSlide = chosen.front();
}

void TPptDriver::Show(TPptPresentation& pres, std::int32_t index) {
    WindowOf(pres).ViewSlide = pres.SlideAt(index);
}

void TPptDriver::DeleteSlide(TPptPresentation& pres, std::int32_t index) {
    pres.DeleteSlide(pres.SlideAt(index));
}

void TPptDriver::MoveWindow(TPptPresentation& pres, double top, double left) {
    TPptWindow& w = WindowOf(pres);
    w.Top = top;
    w.Left = left;
}

void TPptDriver::SizeApplication(double width, double height) {
    FApp->Width = width;
    FApp->Height = height;
}

}  // namespace om::ppt
