/*
 * Shows a Word document's built-in properties in a form, writes them back on request, and keeps
 * the user's pick lists and templates in a JSON file. One table links each property to its
 * template member and its control; showing, updating and applying a template all walk it. Showing
 * reads through activeDoc, which must refer to the document by then. List and template changes
 * reach the file at once, whether the form is later confirmed or cancelled. Each such change loads
 * the file afresh and saves against an unedited copy, because other processes use the same file.
 * Creation first completes the file and then fills the boxes from it.
 */
#include "dialogs/WordProperties.h"

#include <string_view>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/KnownFolders.h"

namespace sorvane {

namespace {

// A member added here also needs a step in CreateUserDataFile, since this text is used only when
// no file exists and would not reach the users who have one.
const char* const DefaultUserData =
    "{\"categories\":[],\"templates\":[],\"keywords\":[],\"font\":{\"size\":10},\"quickSelect\":[],"
    "\"ECC\":{\"myCert\":\"\"}}";

// The form owns every control, including those inside a group box, and so frees them all; the
// parent only decides where a control appears and what its coordinates are relative to.
template <typename T>
T* Make(vcl::TForm* form, vcl::TWinControl* parent, const char* name) {
    T* control = new T(form);
    control->SetName(name);
    control->SetParent(parent);
    return control;
}

vcl::TGroupBox* Group(vcl::TForm* form, const char* name, const char* caption, int left, int top,
                      int width, int height) {
    vcl::TGroupBox* group = Make<vcl::TGroupBox>(form, form, name);
    group->SetCaption(caption);
    group->SetBounds(left, top, width, height);
    return group;
}

// A memo filling its group, or with bottomHeight its bottom below the group's pick list.
vcl::TMemo* FillingMemo(vcl::TForm* form, vcl::TGroupBox* group, const char* name,
                        int bottomHeight = 0) {
    vcl::TMemo* memo = Make<vcl::TMemo>(form, group, name);
    memo->SetScrollBars(vcl::ssVertical);
    // The height comes before the alignment, because a bottom-aligned control keeps its height
    // while a client-aligned one takes whatever is left.
    if (bottomHeight > 0) memo->SetHeight(bottomHeight);
    memo->SetAlign(bottomHeight > 0 ? vcl::alBottom : vcl::alClient);
    // Setting a name can also set the text in this class library, so the text is cleared
    // afterwards.
    memo->SetText("");
    return memo;
}

vcl::TEdit* FillingEdit(vcl::TForm* form, vcl::TGroupBox* group, const char* name) {
    vcl::TEdit* edit = Make<vcl::TEdit>(form, group, name);
    edit->SetAlign(vcl::alClient);
    edit->SetText("");
    return edit;
}

vcl::TButton* Button(vcl::TForm* form, vcl::TGroupBox* group, const char* name, const char* caption,
                     int left, int top, int width, int height) {
    vcl::TButton* button = Make<vcl::TButton>(form, group, name);
    button->SetCaption(caption);
    button->SetBounds(left, top, width, height);
    return button;
}

// The style lets the user type as well as pick, so the box can hold text while ItemIndex is -1;
// ChosenLine deals with that case.
vcl::TComboBox* PickBox(vcl::TForm* form, vcl::TGroupBox* group, const char* name, int left,
                        int top) {
    vcl::TComboBox* box = Make<vcl::TComboBox>(form, group, name);
    box->SetStyle(vcl::csDropDown);
    box->SetBounds(left, top, 145, 21);
    return box;
}

void Inform(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtInformation, {vcl::mbOK});
}

// Every answer but Cancel consents, the close box included in Cancel.
bool Confirmed(const std::string& text) {
    return vcl::MessageDlg(text, vcl::mtConfirmation, {vcl::mbOK, vcl::mbCancel}) != vcl::mrCancel;
}

// The chosen line of a pick list; typed text that matches no line chooses none.
bool ChosenLine(const vcl::TComboBox& box, std::string& line) {
    // On false the caller's string is left as it was.
    if (box.ItemIndex() < 0) return false;
    line = box.Items().Strings(box.ItemIndex());
    return true;
}

// A template's name, or nothing for an element that is no template.
const rtl::TJSONObject* TemplateNamed(const rtl::TJSONArray& templates, int index,
                                      const std::string& name) {
    // The null test comes first, so a name is read only from an element that is an object. The
    // comparison is exact, case included.
    const rtl::TJSONObject* templ = JsonArrayObject(&templates, index);
    if (templ == nullptr || JsonGetStr(templ, "templateName", "") != name) return nullptr;
    return templ;
}

// The first template of that exact name, -1 when none. Templates are found by name,
// never by the line's position: another process may have changed the list since it
// was filled.
int FindTemplate(const rtl::TJSONArray& templates, const std::string& name) {
    for (int i = 0; i < templates.Count(); ++i)
        if (TemplateNamed(templates, i, name) != nullptr) return i;
    return -1;
}

// One change of the user-data file: load afresh, keep the merge base, edit, save merged.
template <typename Edit>
void ChangeUserData(Edit edit) {
    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    // The copy is taken before the edit runs. Taken later, it would already contain the change,
    // and comparing the two would show none.
    const std::unique_ptr<rtl::TJSONValue> snapshot = CloneJsonValueOrNil(data.get());
    edit(*data);
    SaveUserData(data.get(), snapshot->AsObject());
}

}  // namespace

// The roaming application data folder belongs to the user, so all processes of one user share this
// file.
std::string UserDataFileName() {
    return rtl::PathJoin(GetSpecialFolder(win::CSIDL_APPDATA), "SorvaneUserData.json");
}

// The caller owns the returned tree, and edits to it stay in memory until SaveUserData is called.
std::unique_ptr<rtl::TJSONObject> LoadUserData() {
    return LoadJsonFile(UserDataFileName());
}

// The base is the content as it was loaded, before the caller's edits.
void SaveUserData(const rtl::TJSONObject* value, const rtl::TJSONObject* baseSnapshot) {
    SaveJsonFile(value, UserDataFileName(), baseSnapshot, false);
}

// Works in two stages: a missing file is written from the defaults, then whatever file is there is
// given the members it lacks. Running it again on a complete file changes nothing, so it can be
// called at each creation of the form.
void CreateUserDataFile() {
    const std::string path = UserDataFileName();
    if (!rtl::FileExists(path)) {
        const std::unique_ptr<rtl::TJSONObject> initial =
            ParseJsonObject(DefaultUserData, "default user settings");
        SaveJsonFile(initial.get(), path, nullptr, true);
    }

    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    // Serves twice: as the merge base for saving and as the reference that shows whether anything
    // was added.
    const std::unique_ptr<rtl::TJSONValue> snapshot = CloneJsonValueOrNil(data.get());
    EnsureJsonArray(*data, "categories");
    EnsureJsonArray(*data, "templates");
    EnsureJsonArray(*data, "keywords");
    // Only a missing object is replaced; an existing one is kept as it is, even without a size.
    if (JsonGetObject(data.get(), "font") == nullptr) {
        auto font = std::make_unique<rtl::TJSONObject>();
        JsonSetInt(*font, "size", 10);
        JsonSetValue(*data, "font", std::move(font));
    }
    EnsureJsonArray(*data, "quickSelect");
    if (JsonGetObject(data.get(), "ECC") == nullptr) {
        // Unlike a new file's empty name: this user had a file before identities existed.
        auto ecc = std::make_unique<rtl::TJSONObject>();
        JsonSetStr(*ecc, "myCert", "-");
        JsonSetValue(*data, "ECC", std::move(ecc));
    }
    // Every process runs this at start-up; a complete file is left alone, so that
    // starting never contends for the lock with a process that is saving its settings.
    if (JsonValuesEqual(data.get(), snapshot.get())) return;
    SaveUserData(data.get(), snapshot->AsObject());
}

// Rebuilds the array instead of assigning into it. An index outside the array is clamped, and one
// equal to the count appends: [a, b, c] with index 1 becomes [a, x, c], and with index 7 becomes
// [a, b, c, x]. A missing array counts as empty and is created with the one element. The function
// takes ownership of the element.
void ReplaceJsonArrayItem(rtl::TJSONObject& obj, const std::string& name, int index,
                          std::unique_ptr<rtl::TJSONValue> element) {
    rtl::TJSONArray* old = JsonGetArray(&obj, name);
    const int count = old != nullptr ? old->Count() : 0;
    if (index < 0) index = 0;
    if (index > count) index = count;
    auto rebuilt = std::make_unique<rtl::TJSONArray>();
    for (int i = 0; i < count; ++i) {
        // Extracting always takes the head, because the array shrinks by one each time; pass i
        // therefore receives the original element i. The one being replaced is freed at the end of
        // its pass.
        std::unique_ptr<rtl::TJSONValue> item = old->Extract(0);
        if (i == index)
            rebuilt->Add(std::move(element));
        else
            rebuilt->Add(std::move(item));
    }
    // The loop has already used the element for any smaller index, so it is added exactly once.
    if (index == count) rebuilt->Add(std::move(element));
    JsonSetValue(obj, name, std::move(rebuilt));
}

// ---- the form ----

// What tells the category and keyword lists apart: their member, box and texts, typos
// included.
struct TWordProp::TPickList {
    // Borrowed: the form owns the box.
    vcl::TComboBox* Box;
    const char* Member;
    const char* AddCaption;
    const char* AddPrompt;
    const char* NoneSelected;
    const char* Noun;  // "The <Noun> x will be deleted ..." and "<Noun> x has been deleted."
    // Lets DeletePickValue reload the right box without knowing which list it works on.
    void (TWordProp::*Refill)();
};

// The values follow the order of TPickList's fields. The box pointer is read at each call, so this
// may be used only after the constructor has made the boxes.
TWordProp::TPickList TWordProp::CategoryList() {
    return {cbCategories,
            "categories",
            "Add value to Category selection box",
            "Please type an additional Catagory",
            "No category selected. First select a category, then it can be deleted.",
            "Category",
            &TWordProp::InitialiseCbCategories};
}

TWordProp::TPickList TWordProp::KeywordList() {
    return {cbKeywords,
            "keywords",
            "Add value to Keywords selection box",
            "Please type an additional Keyword",
            "No Keyword selected. First select a Keyword, then it can be deleted.",
            "Keyword",
            &TWordProp::InitialiseCbKeywords};
}

namespace {

// The ten fields: property index, template member and control, in the order they are
// read and written. The memos' texts are whole, line breaks included.
struct TField {
    std::int32_t Property;
    const char* Member;
    // Takes the form as an argument, so one constant table serves every instance although each has
    // its own controls.
    vcl::TCustomEdit* (*Control)(const TWordProp& form);
};

}  // namespace

// Builds the whole form in code, in units of 96 DPI. Positions inside a group are relative to that
// group, and a handler may capture this because the form owns the controls that call it.
TWordProp::TWordProp(vcl::TComponent* AOwner) : vcl::TForm(AOwner, vcl::TDesign{96}) {
    SetName("WordProp");
    SetCaption("Document properties");
    SetColor(vcl::clBtnFace);
    SetIcon(vcl::Application().Icon());
    SetPosition(vcl::poDesigned);
    // The design's font is the form's own: Tahoma 8 pt.
    SetClientWidth(561);
    SetClientHeight(370);

    gbKeywords = Group(this, "gbKeywords", "Keywords", 1, 0, 280, 99);
    cbKeywords = PickBox(this, gbKeywords, "cbKeywords", 5, 14);
    cbKeywords->OnChange = [this](vcl::TObject* Sender) { cbKeywordsChange(Sender); };
    btKeyAdd = Button(this, gbKeywords, "btKeyAdd", "Add", 160, 14, 48, 21);
    btKeyAdd->OnClick = [this](vcl::TObject* Sender) { btKeyAddClick(Sender); };
    btKeyDel = Button(this, gbKeywords, "btKeyDel", "Delete", 214, 14, 60, 21);
    btKeyDel->OnClick = [this](vcl::TObject* Sender) { btKeyDelClick(Sender); };
    // The pick box ends at 14 + 21 = 35, and the memo takes the bottom 60 of the group's 99, so
    // the two do not overlap.
    Memo4 = FillingMemo(this, gbKeywords, "Memo4", 60);

    gbCategory = Group(this, "gbCategory", "Category", 285, 0, 280, 100);
    cbCategories = PickBox(this, gbCategory, "cbCategories", 5, 14);
    // These lines last only until InitialiseCbCategories runs, as FillPickList clears the box
    // first.
    for (const char* line : {"Document", "Decision Sheet", "Record", "Minutes", "Policy"})
        cbCategories->Items().Add(line);
    cbCategories->OnChange = [this](vcl::TObject* Sender) { cbCategoriesChange(Sender); };
    btCatAdd = Button(this, gbCategory, "btCatAdd", "Add", 160, 14, 48, 21);
    btCatAdd->OnClick = [this](vcl::TObject* Sender) { btCatAddClick(Sender); };
    btCatDel = Button(this, gbCategory, "btCatDel", "Delete", 214, 14, 60, 21);
    btCatDel->OnClick = [this](vcl::TObject* Sender) { btCatDelClick(Sender); };
    Memo3 = FillingMemo(this, gbCategory, "Memo3", 60);

    gbSubject = Group(this, "gbSubject", "Subject", 1, 105, 280, 50);
    Memo2 = FillingMemo(this, gbSubject, "Memo2");
    gbTitle = Group(this, "gbTitle", "Title", 285, 105, 280, 50);
    Memo1 = FillingMemo(this, gbTitle, "Memo1");
    gbComments = Group(this, "gbComments", "Comments", 1, 161, 280, 50);
    Memo5 = FillingMemo(this, gbComments, "Memo5");
    gbFormat = Group(this, "gbFormat", "Format", 287, 161, 280, 41);
    Edit14 = FillingEdit(this, gbFormat, "Edit14");
    gbAuthor = Group(this, "gbAuthor", "Author", 1, 216, 280, 41);
    Edit13 = FillingEdit(this, gbAuthor, "Edit13");
    gbLastSavedBy = Group(this, "gbLastSavedBy", "Last saved by", 285, 216, 280, 41);
    Edit2 = FillingEdit(this, gbLastSavedBy, "Edit2");
    gbManager = Group(this, "gbManager", "Manager", 1, 260, 280, 41);
    Edit15 = FillingEdit(this, gbManager, "Edit15");
    gbCompany = Group(this, "gbCompany", "Company", 285, 260, 280, 41);
    Edit16 = FillingEdit(this, gbCompany, "Edit16");

    gbTemplate = Group(this, "gbTemplate", "Template", 1, 309, 280, 50);
    cbSelectTemplate = PickBox(this, gbTemplate, "cbSelectTemplate", 3, 20);
    cbSelectTemplate->OnChange = [this](vcl::TObject* Sender) { cbSelectTemplateChange(Sender); };
    btNewTemplate = Button(this, gbTemplate, "btNewTemplate", "New", 161, 20, 31, 21);
    btNewTemplate->OnClick = [this](vcl::TObject* Sender) { btNewTemplateClick(Sender); };
    btEditTemplate = Button(this, gbTemplate, "btEditTemplate", "Edit", 203, 20, 31, 21);
    btEditTemplate->OnClick = [this](vcl::TObject* Sender) { btEditTemplateClick(Sender); };
    btDeleteTemplate = Button(this, gbTemplate, "btDeleteTemplate", "Delete", 245, 20, 31, 21);
    btDeleteTemplate->OnClick = [this](vcl::TObject* Sender) { btDeleteTemplateClick(Sender); };

    gbDocument = Group(this, "gbDocument", "Document", 285, 326, 280, 50);
    Button1 = Button(this, gbDocument, "Button1", "Update", 14, 16, 75, 25);
    // The result closes the form after a click even when some properties could not be written: the
    // handler reports failures but does not reset the result.
    Button1->SetModalResult(vcl::mrOk);
    Button1->OnClick = [this](vcl::TObject* Sender) { Button1Click(Sender); };
    Button2 = Button(this, gbDocument, "Button2", "Cancel", 184, 16, 75, 25);
    // Needs no handler: the typed texts are dropped with the form, while list and template changes
    // made before are already in the file.
    Button2->SetModalResult(vcl::mrCancel);

    // Both handlers reach through the controls to fill them, so every control exists before they
    // can run.
    OnCreate = [this](vcl::TObject* Sender) { FormCreate(Sender); };
    OnShow = [this](vcl::TObject* Sender) { FormShow(Sender); };
    EndDesign();
}

namespace {

// Templates find their rows by member name, not by position, because a template stores its members
// in another order: "author" is seventh here but sixth there. A name added to TemplateMembers
// needs a row here, or FieldOf throws.
const TField Fields[] = {
    {wdPropertyTitle, "title", [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Memo1; }},
    {wdPropertySubject, "subject", [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Memo2; }},
    {wdPropertyCategory, "category",
     [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Memo3; }},
    {wdPropertyKeywords, "keywords",
     [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Memo4; }},
    {wdPropertyComments, "comments",
     [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Memo5; }},
    {wdPropertyLastAuthor, "lastauthor",
     [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Edit2; }},
    {wdPropertyAuthor, "author", [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Edit13; }},
    {wdPropertyFormat, "format", [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Edit14; }},
    {wdPropertyManager, "manager",
     [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Edit15; }},
    {wdPropertyCompany, "company",
     [](const TWordProp& f) -> vcl::TCustomEdit* { return f.Edit16; }},
};

// A template's members after its name, in the order it stores them.
const char* const TemplateMembers[] = {"title",  "subject",    "category", "keywords", "comments",
                                       "author", "lastauthor", "manager",  "company",  "format"};

// Compares characters, not pointers, so equal names match wherever their text is stored.
const TField& FieldOf(std::string_view member) {
    for (const TField& field : Fields)
        if (member == field.Member) return field;
    throw rtl::Exception("No document property field \"" + std::string(member) + "\"");
}

}  // namespace

// ---- built-in document properties ----

std::string TWordProp::getBuildInDocProp(std::int32_t name) {
    // Goes by late binding from the document to its property collection, then to one item, then to
    // its value. The smart pointers release each object on the way out, also when a step throws.
    const com::TComPtr<com::IDispatch> props =
        com::DispGetObject(activeDoc.AsDispatch().get(), "BuiltInDocumentProperties");
    // The item is looked up by its number, the wdProperty constant, instead of by a name.
    const com::TComPtr<com::IDispatch> prop =
        com::DispGetObject(props.get(), "Item", {com::TVariant(name)});
    return com::DispGet(prop.get(), "Value").AsString();
}

// Follows the same path as the reader and ends in a property put. It changes the open document
// only; nothing here saves that document to disk.
void TWordProp::setBuildInDocProp(std::int32_t name, const std::string& value) {
    const com::TComPtr<com::IDispatch> props =
        com::DispGetObject(activeDoc.AsDispatch().get(), "BuiltInDocumentProperties");
    const com::TComPtr<com::IDispatch> prop =
        com::DispGetObject(props.get(), "Item", {com::TVariant(name)});
    com::DispPut(prop.get(), "Value", com::TVariant(value));
}

// Reading a property can fail for one and succeed for the next, so a failure yields an empty text
// and FormShow goes on with the other fields.
std::string TWordProp::getBuildInDocPropSafe(std::int32_t wdProperty) {
    try {
        return getBuildInDocProp(wdProperty);
    } catch (const std::exception&) {
        return "";
    }
}

// Adds one line for each failure and returns normally, so the caller's loop still tries the
// remaining properties. Only rtl::Exception is collected, whereas the reader above absorbs any
// std::exception.
void TWordProp::setBuildInDocPropSafe(std::int32_t wdProperty, const std::string& value,
                                      std::string& failures) {
    try {
        setBuildInDocProp(wdProperty, value);
    } catch (const rtl::Exception& e) {
        failures += "\r\n  - " + std::string(e.what());
    }
}

// ---- pick lists ----

void TWordProp::FillPickList(vcl::TComboBox& box, const std::string& member) {
    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    // A missing member is added to the loaded copy only, which is not saved, so filling a box
    // never writes the file.
    const rtl::TJSONArray* items = EnsureJsonArray(*data, member);
    box.Items().Clear();
    // The edit part has its own text, so the last choice is cleared separately from the lines.
    box.SetText("");
    for (int i = 0; i < items->Count(); ++i) box.Items().Add(JsonArrayStr(items, i, ""));
}

void TWordProp::initialiseCbSelectTemplate() {
    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    const rtl::TJSONArray* templates = EnsureJsonArray(*data, "templates");
    cbSelectTemplate->Items().Clear();
    cbSelectTemplate->SetText("");
    for (int i = 0; i < templates->Count(); ++i)
        if (const rtl::TJSONObject* templ = JsonArrayObject(templates, i))
            cbSelectTemplate->Items().Add(JsonGetStr(templ, "templateName", ""));
}

void TWordProp::InitialiseCbCategories() {
    FillPickList(*cbCategories, "categories");
}

void TWordProp::InitialiseCbKeywords() {
    FillPickList(*cbKeywords, "keywords");
}

// A choice adds to the memo and never replaces its text: "Policy" followed by the line "Record"
// gives "Policy, Record", while an empty memo gets just "Record". Choosing the same line twice
// adds it twice.
void TWordProp::PickLineChosen(vcl::TComboBox& box, vcl::TMemo& memo) {
    std::string line;
    if (!ChosenLine(box, line)) return;
    memo.SetText(memo.Text().empty() ? line : memo.Text() + ", " + line);
}

void TWordProp::AddPickValue(const TPickList& list) {
    // Cancelling the input box returns the default, which is empty here, so cancelling and
    // entering nothing both end the call without a change.
    const std::string value = vcl::InputBox(list.AddCaption, list.AddPrompt, "");
    if (value.empty()) return;
    // The line stays in the open list even when saving fails below.
    list.Box->Items().Add(value);
    // The edit runs before ChangeUserData returns, so capturing the local value and the list by
    // reference is valid. Values are not compared with those present, so a repeated one gets a
    // second entry.
    ChangeUserData([&](rtl::TJSONObject& data) {
        JsonArrayAddStr(EnsureJsonArray(data, list.Member), value);
    });
}

void TWordProp::DeletePickValue(const TPickList& list) {
    std::string line;
    if (!ChosenLine(*list.Box, line)) {
        Inform(list.NoneSelected);
        return;
    }
    if (!Confirmed(std::string("The ") + list.Noun + " " + line +
                   " will be deleted. Please confirm or cancel."))
        return;
    ChangeUserData([&](rtl::TJSONObject& data) {
        // By value: the line's position may name another element by now.
        rtl::TJSONArray* items = EnsureJsonArray(data, list.Member);
        // Stops after the first match: of two equal entries one remains, and the loop does not go
        // on over shifted positions. If another process has already removed the value, nothing is
        // deleted.
        for (int i = 0; i < items->Count(); ++i)
            if (JsonArrayStr(items, i, "") == line) {
                items->Delete(i);
                break;
            }
    });
    // The text was copied from the box earlier, so it stays valid here and through the refill
    // below, which reloads the file and so also shows what other processes have changed.
    Inform(std::string(list.Noun) + " " + line + " has been deleted.");
    (this->*list.Refill)();
}

void TWordProp::cbCategoriesChange(vcl::TObject*) {
    PickLineChosen(*cbCategories, *Memo3);
}

void TWordProp::cbKeywordsChange(vcl::TObject*) {
    PickLineChosen(*cbKeywords, *Memo4);
}

void TWordProp::btCatAddClick(vcl::TObject*) {
    AddPickValue(CategoryList());
}

void TWordProp::btKeyAddClick(vcl::TObject*) {
    AddPickValue(KeywordList());
}

void TWordProp::btCatDelClick(vcl::TObject*) {
    DeletePickValue(CategoryList());
}

void TWordProp::btKeyDelClick(vcl::TObject*) {
    DeletePickValue(KeywordList());
}

// ---- templates ----

std::unique_ptr<rtl::TJSONObject> TWordProp::TemplateFromFields(const std::string& name) const {
    // Takes what the controls hold now, whether or not it has been written to the document. The
    // name goes in first and the other members follow in the fixed order of TemplateMembers.
    auto templ = std::make_unique<rtl::TJSONObject>();
    JsonSetStr(*templ, "templateName", name);
    for (const char* member : TemplateMembers)
        JsonSetStr(*templ, member, FieldOf(member).Control(*this)->Text());
    return templ;
}

// Changes only the controls; the document receives the texts when the user presses "Update". A
// member the template lacks reads as empty, so overwriting clears that field and appending leaves
// it alone. Appending puts nothing in between: "Plan" and "B" give "PlanB", unlike the comma used
// for pick lists.
void TWordProp::ApplyTemplate(const rtl::TJSONObject& templ, bool append) {
    for (const TField& field : Fields) {
        vcl::TCustomEdit* control = field.Control(*this);
        const std::string value = JsonGetStr(&templ, field.Member, "");
        control->SetText(append ? control->Text() + value : value);
    }
}

void TWordProp::btNewTemplateClick(vcl::TObject*) {
    const std::string name =
        vcl::InputBox("Create New Template", "Please type the name for the new Template", "");
    if (name.empty()) return;
    // Checks the names in the box as it was last filled, not the file. The comparison is exact, so
    // "Letter" and "letter" count as two names.
    for (int i = 0; i < cbSelectTemplate->Items().Count(); ++i)
        if (cbSelectTemplate->Items().Strings(i) == name) {
            vcl::MessageDlg(
                "The template " + name + " exists already. The template names must be unique.",
                vcl::mtError, {vcl::mbOK});
            return;
        }
    ChangeUserData([&](rtl::TJSONObject& data) {
        // The new template is built from the fields inside the edit and handed over to the array,
        // which then owns it.
        EnsureJsonArray(data, "templates")->Add(TemplateFromFields(name));
    });
    Inform("New Template with name " + name + " has been created");
    // Reloading brings the new name into the box and leaves nothing selected.
    initialiseCbSelectTemplate();
}

// Replaces the whole stored template with the current texts of all fields, not just with those
// that differ. The user loads, changes and stores a template by selecting it, editing the fields
// and pressing this button.
void TWordProp::btEditTemplateClick(vcl::TObject*) {
    std::string name;
    if (!ChosenLine(*cbSelectTemplate, name)) {
        Inform("No template selected. First select a template, then it can be edited");
        return;
    }
    if (!Confirmed("The template " + name +
                   " will be updated with the current settings. Please confirm or cancel."))
        return;
    ChangeUserData([&](rtl::TJSONObject& data) {
        // The index is found and used on the same freshly loaded data, so it cannot go stale in
        // between. It is -1 when another process has removed the template, and the data is then
        // left as it is.
        const int index = FindTemplate(*EnsureJsonArray(data, "templates"), name);
        if (index >= 0) ReplaceJsonArrayItem(data, "templates", index, TemplateFromFields(name));
    });
    Inform("Template with name " + name + " has been updated.");
    initialiseCbSelectTemplate();
}

void TWordProp::btDeleteTemplateClick(vcl::TObject*) {
    std::string name;
    if (!ChosenLine(*cbSelectTemplate, name)) {
        Inform("No template selected. First select a template, then it can be deleted.");
        return;
    }
    if (!Confirmed("The template " + name + " will be deleted. Please confirm or cancel.")) return;
    ChangeUserData([&](rtl::TJSONObject& data) {
        rtl::TJSONArray* templates = EnsureJsonArray(data, "templates");
        const int index = FindTemplate(*templates, name);
        // The test keeps -1, the answer for a name that is no longer there, from being used as a
        // position.
        if (index >= 0) templates->Delete(index);
    });
    Inform("Template with name " + name + " has been deleted.");
    initialiseCbSelectTemplate();
}

// Typing in the box also changes it, so text that matches no line must end here without a
// question.
void TWordProp::cbSelectTemplateChange(vcl::TObject*) {
    std::string name;
    if (!ChosenLine(*cbSelectTemplate, name)) return;
    const int answer = vcl::MessageDlg(
        "The entries of template " + name +
            " will YES=Overwrite, NO=Add all current property values. CANCEL=no change.",
        vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo, vcl::mbCancel});
    // Closing the message without choosing also counts as Cancel. Of the two answers left, Yes
    // overwrites the fields and No appends to them.
    if (answer == vcl::mrCancel) return;
    // Loaded only after the answer, so the template's current content is applied and not what it
    // held when the box was filled. The tree must stay alive until ApplyTemplate returns, because
    // the array and the template point into it.
    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    const rtl::TJSONArray* templates = EnsureJsonArray(*data, "templates");
    const int index = FindTemplate(*templates, name);
    // FindTemplate matches objects only, so the lookup by its index cannot give null here.
    if (index >= 0) ApplyTemplate(*JsonArrayObject(templates, index), answer == vcl::mrNo);
}

// ---- creation, showing, updating ----

void TWordProp::FormCreate(vcl::TObject*) {
    // A failure here ends the creation before the lists are filled: the category list
    // keeps its designed lines.
    CreateUserDataFile();
    // The three boxes are filled independently of each other, but all of them after the file has
    // been completed.
    initialiseCbSelectTemplate();
    InitialiseCbCategories();
    InitialiseCbKeywords();
}

// Runs each time the form is shown and replaces whatever the fields held, so texts left from an
// earlier showing do not carry over to the document now in activeDoc.
void TWordProp::FormShow(vcl::TObject*) {
    // "Last saved by" is read with the others, so that "Update" writes back what the
    // document holds unless the user changed it.
    for (const TField& field : Fields)
        field.Control(*this)->SetText(getBuildInDocPropSafe(field.Property));
}

// Writes all ten properties, changed or not, in the order of the table. A refusal for one does not
// stop the others.
void TWordProp::Button1Click(vcl::TObject*) {
    std::string failures;
    for (const TField& field : Fields)
        setBuildInDocPropSafe(field.Property, field.Control(*this)->Text(), failures);
    // All failures appear in one message, each on its own line below the heading; with none, the
    // form closes without a word.
    if (!failures.empty())
        vcl::MessageDlg("Some document properties could not be saved:" + failures, vcl::mtWarning,
                        {vcl::mbOK});
}

}  // namespace sorvane
