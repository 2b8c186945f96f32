#pragma once
// The "Document properties" window: ten built-in properties of an open Office document,
// pick lists of the user's own categories and keywords, and named templates of all ten
// values. Lists and templates live in the user-data file, which this unit also creates
// and completes; every change of it loads the file afresh and goes through the locked
// merge-save, so several Office processes can edit it side by side.
//
// The module creates the one form hidden (its creation completes the user-data file and
// fills the pick lists, once per process). A caller sets activeDoc to the document, shows
// the form modally (or reads a property without showing it) and empties activeDoc again.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/Automation.h"
#include "platform/rtl/Json.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"

namespace sorvane {

// The user's settings file in the roaming application-data folder.
std::string UserDataFileName();
// The user-data file, loaded strictly; raises when it is missing or invalid.
std::unique_ptr<rtl::TJSONObject> LoadUserData();
// The locked merge-save of the user-data file: the changes from baseSnapshot to value
// land on the file as it is stored now.
void SaveUserData(const rtl::TJSONObject* value, const rtl::TJSONObject* baseSnapshot);

// Creates the user-data file with its default content when it is missing (a process
// that created it meanwhile wins) and adds what an older file lacks: the arrays
// categories, templates, keywords and quickSelect, font {"size":10} and ECC
// {"myCert":"-"}, each where the member is missing or of another type. A file that
// lacks nothing is not written. Raises the settings file errors.
void CreateUserDataFile();

// Replaces element index of the array member name by element (index clamped to
// 0 .. count; at count the element is appended). The array is rebuilt and set anew, so
// the member moves to the end of the object; a missing or non-array member counts as
// an empty array.
void ReplaceJsonArrayItem(rtl::TJSONObject& obj, const std::string& name, int index,
                          std::unique_ptr<rtl::TJSONValue> element);

// Indexes of the built-in document properties the form edits.
enum : std::int32_t {
    wdPropertyTitle = 1,
    wdPropertySubject = 2,
    wdPropertyAuthor = 3,
    wdPropertyKeywords = 4,
    wdPropertyComments = 5,
    wdPropertyLastAuthor = 7,
    wdPropertyCategory = 18,
    wdPropertyFormat = 19,
    wdPropertyManager = 20,
    wdPropertyCompany = 21,
};

// Designed at 96 DPI. Components: the memos Memo1 (title), Memo2 (subject), Memo3
// (category), Memo4 (keywords), Memo5 (comments); the edits Edit2 (last saved by), Edit13
// (author), Edit14 (format), Edit15 (manager), Edit16 (company); the pick lists
// cbKeywords, cbCategories, cbSelectTemplate with their buttons btKeyAdd, btKeyDel,
// btCatAdd, btCatDel, btNewTemplate, btEditTemplate, btDeleteTemplate; Button1 "Update"
// (OK) and Button2 "Cancel" (Cancel).
class TWordProp : public vcl::TForm {
  public:
    explicit TWordProp(vcl::TComponent* AOwner);

    // The document (workbook, presentation) whose properties are read and written;
    // empty between uses.
    com::TVariant activeDoc;

    // The text of built-in property name of activeDoc. Raises when it cannot be read
    // (no document, no such property, the document refuses).
    std::string getBuildInDocProp(std::int32_t name);
    // Sets built-in property name of activeDoc; raises on failure.
    void setBuildInDocProp(std::int32_t name, const std::string& value);
    // getBuildInDocProp, or the empty text on any error.
    std::string getBuildInDocPropSafe(std::int32_t wdProperty);
    // setBuildInDocProp; a failure of the runtime's exception kind is added to failures
    // as CR LF + "  - " + its message, any other propagates.
    void setBuildInDocPropSafe(std::int32_t wdProperty, const std::string& value,
                               std::string& failures);

    // Refill a pick list from the user-data file (nothing is saved); raise its errors.
    void initialiseCbSelectTemplate();
    void InitialiseCbCategories();
    void InitialiseCbKeywords();

    // A new template object holding name and the ten fields.
    std::unique_ptr<rtl::TJSONObject> TemplateFromFields(const std::string& name) const;
    // The template's ten values replace the fields, or with append follow their text.
    void ApplyTemplate(const rtl::TJSONObject& templ, bool append);

    void FormCreate(vcl::TObject* Sender);
    void FormShow(vcl::TObject* Sender);
    void Button1Click(vcl::TObject* Sender);
    void cbCategoriesChange(vcl::TObject* Sender);
    void cbKeywordsChange(vcl::TObject* Sender);
    void btCatAddClick(vcl::TObject* Sender);
    void btCatDelClick(vcl::TObject* Sender);
    void btKeyAddClick(vcl::TObject* Sender);
    void btKeyDelClick(vcl::TObject* Sender);
    void cbSelectTemplateChange(vcl::TObject* Sender);
    void btNewTemplateClick(vcl::TObject* Sender);
    void btEditTemplateClick(vcl::TObject* Sender);
    void btDeleteTemplateClick(vcl::TObject* Sender);

    vcl::TGroupBox* gbKeywords;
    vcl::TComboBox* cbKeywords;
    vcl::TButton* btKeyAdd;
    vcl::TButton* btKeyDel;
    vcl::TMemo* Memo4;
    vcl::TGroupBox* gbCategory;
    vcl::TComboBox* cbCategories;
    vcl::TButton* btCatAdd;
    vcl::TButton* btCatDel;
    vcl::TMemo* Memo3;
    vcl::TGroupBox* gbSubject;
    vcl::TMemo* Memo2;
    vcl::TGroupBox* gbTitle;
    vcl::TMemo* Memo1;
    vcl::TGroupBox* gbComments;
    vcl::TMemo* Memo5;
    vcl::TGroupBox* gbFormat;
    vcl::TEdit* Edit14;
    vcl::TGroupBox* gbAuthor;
    vcl::TEdit* Edit13;
    vcl::TGroupBox* gbLastSavedBy;
    vcl::TEdit* Edit2;
    vcl::TGroupBox* gbManager;
    vcl::TEdit* Edit15;
    vcl::TGroupBox* gbCompany;
    vcl::TEdit* Edit16;
    vcl::TGroupBox* gbTemplate;
    vcl::TComboBox* cbSelectTemplate;
    vcl::TButton* btNewTemplate;
    vcl::TButton* btEditTemplate;
    vcl::TButton* btDeleteTemplate;
    vcl::TGroupBox* gbDocument;
    vcl::TButton* Button1;
    vcl::TButton* Button2;

  private:
    // One of the two string pick lists: its user-data member, box, memo and texts.
    struct TPickList;
    TPickList CategoryList();
    TPickList KeywordList();
    void FillPickList(vcl::TComboBox& box, const std::string& member);
    void PickLineChosen(vcl::TComboBox& box, vcl::TMemo& memo);
    void AddPickValue(const TPickList& list);
    void DeletePickValue(const TPickList& list);
};

}  // namespace sorvane
