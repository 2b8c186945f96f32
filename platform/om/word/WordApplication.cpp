// Word's Application and Documents: opening, adding and activating documents, the
// events, and the questions Word asks its user.

#include <algorithm>

#include "platform/com/LateBound.h"
#include "platform/com/OleObjects.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Files.h"

namespace om::word {

namespace {

using com::TVariant;
using TMk = TMemberKind;

TVariant DocValue(TWordDocument* doc) {
    return TVariant(static_cast<com::IDispatch*>(static_cast<IWordDocument*>(doc)));
}

class TWordDocuments : public TOmObject<TWordDocuments> {
  public:
    explicit TWordDocuments(TWordApplication& app) : FApp(&app) {}
    static constexpr std::string_view ClassName = "Documents";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return false; }

    static const TMemberTable<TWordDocuments>& Members() {
        static const TMemberTable<TWordDocuments> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FApp->Documents().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 return DocumentItem(o.FApp->Documents(), a.Value(0), DocValue);
             },
             {}},
            // Add(Template, NewTemplate, DocumentType, Visible)
            {"Add",
             TMk::mkMethod,
             0,
             4,
             [](auto& o, const TArgs& a) {
                 if (!a.Str(0, "").empty()) throw EOmError("Templates are not supported.");
                 return DocValue(o.FApp->AddDocument(a.Bool(3, true)).get());
             },
             {}},
            // Open(FileName, ConfirmConversions, ReadOnly, AddToRecentFiles, PasswordDocument,
            // PasswordTemplate, Revert, WritePasswordDocument, WritePasswordTemplate, Format,
            // Encoding, Visible, OpenAndRepair, DocumentDirection, NoEncodingDialog, XMLTransform)
            {"Open",
             TMk::mkMethod,
             1,
             16,
             [](auto& o, const TArgs& a) {
                 // A password opens nothing more here: documents that need one are
                 // refused whatever is given (the stand-in decrypts nothing).
                 return DocValue(
                     o.FApp->OpenDocument(a.Str(0), a.Bool(2, false), a.Bool(11, true)).get());
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordApplication> FApp;
};

// Application.Options: the settings an automation client changes.
class TWordOptions : public TOmObject<TWordOptions> {
  public:
    explicit TWordOptions(TWordApplication& app) : FApp(&app) {}
    static constexpr std::string_view ClassName = "Options";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }
    static const TMemberTable<TWordOptions>& Members() {
        static const TMemberTable<TWordOptions> table = {
            {"UpdateLinksAtOpen", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) { return TVariant(o.FApp->UpdateLinksAtOpen); },
             [](auto& o, auto&, const TVariant& v) { o.FApp->UpdateLinksAtOpen = v.AsBool(); }},
        };
        return table;
    }

  private:
    com::TComPtr<TWordApplication> FApp;
};

}  // namespace

void RegisterWordAutomation() {
    com::RegisterOleClass("Word.Application", [] {
        auto app = com::MakeComObject<TWordApplication>();
        app->Visible = false;
        return com::TComPtr<com::IDispatch>(static_cast<IWordApplication*>(app.get()));
    });
}

TWordApplication::TWordApplication() : TOfficeApplicationBase(IID_WordApplicationEvents) {}

TWordApplication::~TWordApplication() {
    for (auto* list : {&FDocuments, &FDetached})
        for (auto& d : *list) d->State()->Closed = true;
}

com::HRESULT TWordApplication::FindConnectionPoint(const com::IID& iid,
                                                   com::IConnectionPoint** point) {
    return FindEventPoint(iid, point);
}

void TWordApplication::SelectionChanged(TWordWindow& window) {
    // Changes its handlers make raise no event of their own.
    if (FInSelectionChange || !window.Document() || !window.Document()->InDocuments()) return;
    FInSelectionChange = true;
    try {
        Fire(weWindowSelectionChange,
             {TVariant(static_cast<com::IDispatch*>(window.Selection.get()))});
    } catch (...) {
        FInSelectionChange = false;
        throw;
    }
    FInSelectionChange = false;
}

com::TComPtr<TWordDocument> TWordApplication::AddDocument(bool visible) {
    auto doc = com::MakeComObject<TWordDocument>(*this, true);
    doc->SetUntitledName("Document" + std::to_string(++FUntitled));
    doc->SetSaved(true);
    FDocuments.push_back(doc);
    doc->Window().SetVisible(visible);
    SetActive(doc.get());
    Fire(weNewDocument,
         {TVariant(static_cast<com::IDispatch*>(static_cast<IWordDocument*>(doc.get())))});
    return doc;
}

com::TComPtr<TWordDocument> TWordApplication::OpenDocument(const std::string& path, bool readOnly,
                                                           bool visible) {
    const std::string full = rtl::ExpandFileName(path);
    // Word answers a second Open of an open document with that document.
    for (const auto& d : FDocuments)
        if (d->FullName() == full) {
            SetActive(d.get());
            return d;
        }
    auto doc = com::MakeComObject<TWordDocument>(*this, true);
    doc->Window().SetVisible(visible);
    doc->LoadFromFile(full, readOnly);
    FDocuments.push_back(doc);
    doc->Window().RefreshTitle();
    SetActive(doc.get());
    Fire(weDocumentOpen,
         {TVariant(static_cast<com::IDispatch*>(static_cast<IWordDocument*>(doc.get())))});
    return doc;
}

com::TComPtr<TWordDocument> TWordApplication::NewDetachedDocument() {
    auto doc = com::MakeComObject<TWordDocument>(*this, false);
    doc->SetUntitledName("Document" + std::to_string(++FUntitled));
    FDetached.push_back(doc);
    return doc;
}

void TWordApplication::SetActive(TWordDocument* doc) {
    if (doc == FActive) return;
    FActive = doc;
    if (doc && doc->InDocuments())
        Fire(weWindowActivate,
             {TVariant(static_cast<com::IDispatch*>(static_cast<IWordDocument*>(doc))),
              TVariant(static_cast<com::IDispatch*>(&doc->Window()))});
}

void TWordApplication::Forget(TWordDocument& doc) {
    com::TComPtr<TWordDocument> keep(&doc);
    for (auto* list : {&FDocuments, &FDetached})
        std::erase_if(*list, [&](const auto& d) { return d.get() == &doc; });
    if (FActive == &doc) {
        FActive = nullptr;
        if (!FDocuments.empty()) SetActive(FDocuments.back().get());
    }
}

const TMemberTable<TWordApplication>& TWordApplication::Members() {
    static const TMemberTable<TWordApplication> table = {
        {"Name",
         TMk::mkProperty,
         0,
         0,
         [](auto&, auto&) { return TVariant("Microsoft Word"); },
         {}},
        {"Visible", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Visible); },
         [](auto& o, auto&, const TVariant& v) {
             o.Visible = v.AsBool();
             for (const auto& d : o.FDocuments) d->Window().RefreshTitle();
         }},
        {"ScreenUpdating", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.ScreenUpdating); },
         [](auto& o, auto&, const TVariant& v) { o.ScreenUpdating = v.AsBool(); }},
        {"AutomationSecurity", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.AutomationSecurity); },
         [](auto& o, auto&, const TVariant& v) { o.AutomationSecurity = v.AsInteger(); }},
        {"DisplayAlerts", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.DisplayAlerts); },
         [](auto& o, auto&, const TVariant& v) { o.DisplayAlerts = v.AsInteger(); }},
        {"Options",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return TVariant(static_cast<com::IDispatch*>(com::MakeComObject<TWordOptions>(o).get()));
         },
         {}},
        // Quit(SaveChanges, OriginalFormat, RouteDocument): the documents close unsaved.
        {"Quit",
         TMk::mkMethod,
         0,
         3,
         [](auto& o, auto&) {
             const auto open = o.Documents();
             for (auto it = open.rbegin(); it != open.rend(); ++it) (*it)->Close(0);
             o.Quit = true;
             return TVariant();
         },
         {}},
        {"BackgroundSavingStatus",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.BackgroundSavingStatus); },
         {}},
        {"Documents",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return TVariant(
                 static_cast<com::IDispatch*>(com::MakeComObject<TWordDocuments>(o).get()));
         },
         {}},
        {"ActiveDocument",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             if (!o.FActive || !o.FActive->InDocuments())
                 throw EOmError("This command is not available because no document is open.");
             return DocValue(o.FActive);
         },
         {}},
        {"Selection",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             if (!o.FActive)
                 throw EOmError("This command is not available because no document is open.");
             return TVariant(static_cast<com::IDispatch*>(o.FActive->Window().Selection.get()));
         },
         {}},
        {"CommandBars",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             auto bars = com::MakeComObject<TCommandBars>();
             bars->Disabled = o.DisabledMso;
             return TVariant(static_cast<com::IDispatch*>(bars.get()));
         },
         {}},
        {"FileDialog",
         TMk::mkProperty,
         1,
         1,
         [](auto& o, const TArgs& a) {
             TWordApplication* app = &o;
             // Executing the Save As dialog saves the active document under the chosen
             // name, through the usual before-save event first.
             return SaveAsFileDialog(a, o.Ui, [app](const std::string& path) {
                 TWordDocument* doc = app->ActiveDocument();
                 if (!doc)
                     throw EOmError("This command is not available because no document is open.");
                 com::VARIANT_BOOL saveAsUi = com::VARIANT_TRUE, cancel = com::VARIANT_FALSE;
                 com::TComPtr<TWordDocument> keep(doc);
                 app->Fire(
                     weDocumentBeforeSave,
                     {TVariant(static_cast<com::IDispatch*>(static_cast<IWordDocument*>(doc))),
                      TVariant::ByRef(&saveAsUi), TVariant::ByRef(&cancel)});
                 if (cancel) return;
                 const std::string target = rtl::ExpandFileName(path);
                 doc->WriteFile(target);
                 doc->SavedAs(target);
             });
         },
         {}},
    };
    return table;
}

}  // namespace om::word
