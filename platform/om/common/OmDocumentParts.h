#pragma once
// What Word, Excel and PowerPoint documents share: custom and built-in document
// properties, custom XML parts, the Save As file dialog and the command bars' enabled
// state. Each object knows its document through a shared state, so that it raises
// "The object has been deleted." once the document is closed and tells the document
// when it changed something.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/om/common/OmDispatch.h"

namespace om {

struct TDocumentState {
    bool Closed = false;
    std::function<void()> Changed;  // the document's content or properties changed
    // Runs before a change or command through the document's parts; raises to refuse it.
    std::function<void(std::string_view member)> BeforeChange;
    void NoteChanged() const {
        if (Changed) Changed();
    }
    void CheckChange(std::string_view member) const {
        if (BeforeChange) BeforeChange(member);
    }
};
using TDocumentStateRef = std::shared_ptr<TDocumentState>;

// msoPropertyType values.
enum : std::int32_t {
    msoPropertyTypeNumber = 1,
    msoPropertyTypeBoolean = 2,
    msoPropertyTypeDate = 3,
    msoPropertyTypeString = 4,
    msoPropertyTypeFloat = 5,
};

struct TCustomProperty {
    std::string Name;
    std::int32_t Type = msoPropertyTypeString;
    com::TVariant Value;
};

// The built-in properties the system reads and writes, by their index.
enum : std::int32_t {
    bipTitle = 1,
    bipSubject = 2,
    bipAuthor = 3,
    bipKeywords = 4,
    bipComments = 5,
    bipLastAuthor = 7,
    bipCategory = 18,
    bipFormat = 19,  // no place in a package: lives until the document is closed
    bipManager = 20,
    bipCompany = 21,
};
bool IsModelledBuiltInProperty(std::int32_t index);
std::string BuiltInPropertyName(std::int32_t index);

struct TPropertyStore {
    std::vector<TCustomProperty> Custom;
    std::map<std::int32_t, std::string> BuiltIn;
    TCustomProperty* FindCustom(std::string_view name);
};
using TPropertyStoreRef = std::shared_ptr<TPropertyStore>;

struct TCustomXmlItem {
    std::string Xml;
    std::string NamespaceUri;  // of the document element
    std::string ElementText;   // text of the document element
    std::string PropsXml;      // the item's properties part as read ('' for new items)
    std::string Id;            // {GUID}
    bool Deleted = false;
};
using TCustomXmlItemRef = std::shared_ptr<TCustomXmlItem>;

// Checks and describes a custom XML text; raises EOmError for malformed XML.
TCustomXmlItemRef MakeCustomXmlItem(std::string xml);

struct TCustomXmlStore {
    std::vector<TCustomXmlItemRef> Items;
};
using TCustomXmlStoreRef = std::shared_ptr<TCustomXmlStore>;

com::TComPtr<com::IDispatch> NewCustomDocumentProperties(TDocumentStateRef doc,
                                                         TPropertyStoreRef store);
com::TComPtr<com::IDispatch> NewBuiltInDocumentProperties(TDocumentStateRef doc,
                                                          TPropertyStoreRef store);
com::TComPtr<com::IDispatch> NewCustomXMLParts(TDocumentStateRef doc, TCustomXmlStoreRef store);

// The Save As file dialog (msoFileDialogSaveAs = 2). Show asks the answer function
// (the test driver) for a path: -1 with one, 0 without. Execute carries out the
// chosen action, which the application supplies.
class TFileDialog : public TOmObject<TFileDialog> {
  public:
    static const TMemberTable<TFileDialog>& Members();
    static constexpr std::string_view ClassName = "FileDialog";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }

    std::function<std::optional<std::string>(const std::string& initialFileName)> Answer;
    std::function<void(const std::string& path)> Action;

    std::int32_t Type = 2;
    std::string InitialFileName;
    std::optional<std::string> Chosen;
};

// CommandBars: GetEnabledMso(idMso), true unless the application's state disables it.
class TCommandBars : public TOmObject<TCommandBars> {
  public:
    static const TMemberTable<TCommandBars>& Members();
    static constexpr std::string_view ClassName = "CommandBars";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }

    std::function<bool(const std::string& idMso)> Disabled;
};

// A value of a member that holds an object.
inline com::TVariant ObjectValue(com::IDispatch* obj) {
    return com::TVariant(obj);
}

}  // namespace om
