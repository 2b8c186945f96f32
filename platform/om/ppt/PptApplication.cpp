// PowerPoint's Application and Presentations: adding, opening and activating
// presentations, the active window, the events and the questions PowerPoint asks.

#include "platform/om/ppt/PptObjects.h"
#include "platform/rtl/Files.h"

namespace om::ppt {

namespace {

using com::TVariant;
using TMk = TMemberKind;

// Holds no list of its own: Count, Item, Add and Open go through to the application, so two of
// these objects made at different times show the same presentations.
class TPptPresentations : public TOmObject<TPptPresentations> {
  public:
    explicit TPptPresentations(TPptApplication& app) : FApp(&app) {}
    static constexpr std::string_view ClassName = "Presentations";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return false; }

    // Built once, on the first call. The lambdas take the object as a parameter and capture
    // nothing from it, so one table serves all instances. The two numbers in a row are the fewest
    // and most arguments, as in Open's 1 and 4, and an empty last entry leaves the member without
    // a setter.
    static const TMemberTable<TPptPresentations>& Members() {
        static const TMemberTable<TPptPresentations> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FApp->Presentations().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 return DocumentItem(o.FApp->Presentations(), a.Value(0), PresentationValue);
             },
             {}},
            // Add(WithWindow)
            {"Add",
             TMk::mkMethod,
             0,
             1,
             [](auto& o, const TArgs& a) {
                 // An omitted argument counts as true, so a plain Add() creates a window and
                 // becomes active, while passing false leaves the active presentation as it was.
                 const bool window = !a.Has(0) || TriStateValue(a.Value(0));
                 return PresentationValue(o.FApp->AddPresentation(window).get());
             },
             {}},
            // Open(FileName, ReadOnly, Untitled, WithWindow)
            {"Open",
             TMk::mkMethod,
             1,
             4,
             [](auto& o, const TArgs& a) {
                 // Positions count from zero after the file name at 0. Open with just a name gives
                 // readOnly false, untitled false and withWindow true.
                 const auto flag = [&](std::size_t i, bool fallback) {
                     return a.Has(i) ? TriStateValue(a.Value(i)) : fallback;
                 };
                 return PresentationValue(
                     o.FApp
                         ->OpenPresentation(a.Str(0), flag(1, false), flag(2, false), flag(3, true))
                         .get());
             },
             {}},
        };
        return table;
    }

  private:
    // A counted reference, so the application stays alive while a caller still holds the
    // collection.
    com::TComPtr<TPptApplication> FApp;
};

[[noreturn]] void RaiseNoPresentation() {
    throw EOmError("Invalid request. There is no active presentation.");
}

}  // namespace

TPptApplication::TPptApplication() : TOfficeApplicationBase(IID_PptApplicationEvents) {}

TPptApplication::~TPptApplication() {
    // Callers may hold references that outlive the application, so the shared state of the
    // remaining presentations is marked closed here.
    for (auto& p : FPresentations) p->State()->Closed = true;
}

com::HRESULT TPptApplication::FindConnectionPoint(const com::IID& iid,
                                                  com::IConnectionPoint** point) {
    return FindEventPoint(iid, point);
}

com::TComPtr<TPptPresentation> TPptApplication::AddPresentation(bool withWindow) {
    auto pres = com::MakeComObject<TPptPresentation>(*this, withWindow);
    pres->SetUntitledName(NextUntitledName());
    // Listed before activation, so a handler of the activation event already finds the new
    // presentation in the collection.
    FPresentations.push_back(pres);
    if (withWindow) SetActive(pres.get());
    return pres;
}

com::TComPtr<TPptPresentation> TPptApplication::OpenPresentation(const std::string& path,
                                                                 bool readOnly, bool untitled,
                                                                 bool withWindow) {
    const std::string full = rtl::ExpandFileName(path);
    // Opening a path that is already open returns the existing object: nothing is loaded, readOnly
    // and withWindow have no effect on it, and no open event fires. An untitled open skips the
    // search and loads a separate copy.
    if (!untitled)
        for (const auto& p : FPresentations)
            if (p->FullName() == full) {
                if (p->Window()) SetActive(p.get());
                return p;
            }
    auto pres = com::MakeComObject<TPptPresentation>(*this, withWindow);
    // Loading comes before listing, so if it throws, the list and the active presentation are
    // unchanged.
    pres->LoadFromFile(full, readOnly, untitled);
    FPresentations.push_back(pres);
    // With a window, the activation event goes out before the open event.
    if (withWindow) SetActive(pres.get());
    Fire(ppePresentationOpen, {PresentationValue(pres.get())});
    return pres;
}

void TPptApplication::SetActive(TPptPresentation* pres) {
    if (pres == FActive) return;
    // Set before the event fires, so a handler that asks for the active presentation gets the new
    // one. Null or a presentation without a window is stored silently.
    FActive = pres;
    if (pres && pres->Window())
        Fire(ppeWindowActivate,
             {PresentationValue(pres), TVariant(static_cast<com::IDispatch*>(pres->Window()))});
}

void TPptApplication::Forget(TPptPresentation& pres) {
    // The list may hold the last reference. Without this one, erasing could destroy the
    // presentation while the caller is still using it.
    com::TComPtr<TPptPresentation> keep(&pres);
    std::erase_if(FPresentations, [&](const auto& p) { return p.get() == &pres; });
    if (FActive == &pres) {
        // Cleared first, so if no remaining presentation has a window, none is active. Otherwise
        // the latest listed one with a window takes over: with A (window), B (no window) and C
        // active, forgetting C activates A.
        FActive = nullptr;
        for (auto it = FPresentations.rbegin(); it != FPresentations.rend(); ++it)
            if ((*it)->Window()) {
                // Activation fires an event whose handler may change the list, so the loop must
                // end here and not advance the iterator.
                SetActive(it->get());
                break;
            }
    }
}

const TMemberTable<TPptApplication>& TPptApplication::Members() {
    static const TMemberTable<TPptApplication> table = {
        {"Name",
         TMk::mkProperty,
         0,
         0,
         [](auto&, auto&) { return TVariant("Microsoft PowerPoint"); },
         {}},
        {"Visible", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TriState(o.Visible); },
         [](auto& o, auto&, const TVariant& v) { o.Visible = TriStateValue(v); }},
        {"Width", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Width); },
         [](auto& o, auto&, const TVariant& v) { o.Width = v.AsDouble(); }},
        {"Height", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Height); },
         [](auto& o, auto&, const TVariant& v) { o.Height = v.AsDouble(); }},
        {"Presentations",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // A new collection object is made for each read; the temporary pointer is released
             // when the statement ends, leaving the variant as the holder.
             return TVariant(
                 static_cast<com::IDispatch*>(com::MakeComObject<TPptPresentations>(o).get()));
         },
         {}},
        {"ActivePresentation",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             if (!o.FActive) RaiseNoPresentation();
             return PresentationValue(o.FActive);
         },
         {}},
        {"ActiveWindow",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // The first test guards the call in the second, and an active presentation without a
             // window gives the same error as having none.
             if (!o.FActive || !o.FActive->Window())
                 throw EOmError("Invalid request. There is no active window.");
             return TVariant(static_cast<com::IDispatch*>(o.FActive->Window()));
         },
         {}},
        {"FileDialog",
         TMk::mkProperty,
         1,
         1,
         [](auto& o, const TArgs& a) {
             TPptApplication* app = &o;
             // Executing the dialog saves the active presentation under the chosen name,
             // through the usual before-save event first.
             return SaveAsFileDialog(a, o.Ui, [app](const std::string& path) {
                 // Looked up inside the callback, so it is the presentation active when the
                 // callback runs that gets saved, not the one active when the dialog was
                 // requested.
                 TPptPresentation* pres = app->ActivePresentation();
                 if (!pres) RaiseNoPresentation();
                 // A before-save handler may close the presentation, and it is still needed for
                 // the writing below.
                 com::TComPtr<TPptPresentation> keep(pres);
                 com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
                 // The handler writes its answer into the local through the reference. A nonzero
                 // value, such as VARIANT_TRUE (-1), returns before a file is written.
                 app->Fire(ppePresentationBeforeSave,
                           {PresentationValue(pres), TVariant::ByRef(&cancel)});
                 if (cancel) return;
                 const std::string target = rtl::ExpandFileName(path);
                 // Writing comes first, so if it throws, SavedAs is not reached and the
                 // presentation is not recorded as saved under the new name.
                 pres->WriteFile(target);
                 pres->SavedAs(target);
             });
         },
         {}},
    };
    return table;
}

}  // namespace om::ppt
