#pragma once
// Scopes the Office hosts share: the event's document as a host's target while its
// handler runs, and the document-properties form's document while it is shown. Each
// clears what it set however the scope ends, an exception included.

#include "dialogs/WordProperties.h"
#include "platform/com/Automation.h"

namespace sorvane {

// The host's event document (FEventDoc) is doc until the scope ends, and empty after.
class TEventDocScope {
  public:
    TEventDocScope(com::TComPtr<com::IDispatch>& slot, com::IDispatch* doc) : FSlot(slot) {
        FSlot = com::TComPtr<com::IDispatch>(doc);
    }
    ~TEventDocScope() { FSlot = nullptr; }
    TEventDocScope(const TEventDocScope&) = delete;
    TEventDocScope& operator=(const TEventDocScope&) = delete;

  private:
    com::TComPtr<com::IDispatch>& FSlot;
};

// The properties form works on doc only while it is shown.
class TActiveDocScope {
  public:
    TActiveDocScope(TWordProp& form, com::IDispatch* doc) : FForm(form) {
        FForm.activeDoc = com::TVariant(doc);
    }
    ~TActiveDocScope() { FForm.activeDoc.Clear(); }
    TActiveDocScope(const TActiveDocScope&) = delete;
    TActiveDocScope& operator=(const TActiveDocScope&) = delete;

  private:
    TWordProp& FForm;
};

}  // namespace sorvane
