// The quick-select list editor and entry editor, and the stamp pictures.

#include "dialogs/QuickSelectManager.h"

#include <algorithm>

#include "core/JsonUtils.h"
#include "dialogs/SorvaneDialogs.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/PngImage.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/win/Resources.h"

namespace sorvane {

const std::array<const char*, 15> QuickSelectIconNames = {
    "amber",   "black", "blue",   "darkgreen", "darkred", "green", "grey",  "lightgrey",
    "magenta", "navy",  "orange", "purple",    "red",     "teal",  "white",
};

namespace {

constexpr const char* DefaultIconName = "grey";
constexpr int StampSize = 64;

// Any object of this library names its module.
const int StampModuleAnchor = 0;

template <class T>
T* Place(vcl::TForm& form, const std::string& name, int left, int top, int width, int height) {
    auto* control = new T(&form);
    control->SetName(name);
    control->SetParent(&form);
    control->SetBounds(left, top, width, height);
    return control;
}

vcl::TLabel* PlaceLabel(vcl::TForm& form, const std::string& name, int left, int top,
                        const std::string& text) {
    auto* label = new vcl::TLabel(&form);
    label->SetName(name);
    label->SetParent(&form);
    label->SetCaption(text);
    label->SetLeft(left);
    label->SetTop(top);
    return label;
}

vcl::TButton* PlaceButton(vcl::TForm& form, const std::string& name, const std::string& caption,
                          int left, int top, int width, int height) {
    auto* button = Place<vcl::TButton>(form, name, left, top, width, height);
    button->SetCaption(caption);
    return button;
}

void PlaceOkCancel(vcl::TForm& form, int okLeft, int cancelLeft, int top, int width) {
    auto* ok = PlaceButton(form, "OK", "OK", okLeft, top, width, 25);
    ok->SetModalResult(vcl::mrOk);
    ok->SetDefault(true);
    auto* cancel = PlaceButton(form, "Cancel", "Cancel", cancelLeft, top, width, 25);
    cancel->SetModalResult(vcl::mrCancel);
    cancel->SetCancel(true);
}

void StartForm(vcl::TForm& form, const std::string& caption, int clientWidth, int clientHeight) {
    form.SetCaption(caption);
    form.SetBorderStyle(vcl::bsDialog);
    form.SetPosition(vcl::poScreenCenter);
    form.SetClientWidth(clientWidth);
    form.SetClientHeight(clientHeight);
}

vcl::TImage* PlacePreview(vcl::TForm& form, int left, int top) {
    auto* preview = Place<vcl::TImage>(form, "Preview", left, top, StampSize, StampSize);
    preview->SetCenter(true);
    return preview;
}

void ShowStamp(vcl::TImage& preview, const std::string& name) {
    const std::unique_ptr<vcl::TBitmap> stamp = StampPreviewBitmap(name);
    preview.Picture().Assign(stamp.get());
}

// An entry's stamp colour as readers take it: missing or empty is the default.
std::string EntryIcon(const rtl::TJSONValue* entry) {
    const std::string icon = JsonGetStr(entry ? entry->AsObject() : nullptr, "icon", "");
    return icon.empty() ? DefaultIconName : icon;
}

}  // namespace

win::HMODULE StampModule() {
    return win::GetModuleHandleOf(&StampModuleAnchor);
}

std::unique_ptr<vcl::TBitmap> StampPreviewBitmap(const std::string& AName) {
    auto bitmap = std::make_unique<vcl::TBitmap>(StampSize, StampSize, vcl::pf24bit);
    vcl::TCanvas& canvas = bitmap->Canvas();
    canvas.Brush.Color = vcl::clWhite;
    canvas.Brush.Style = vcl::bsSolid;
    canvas.FillRect(vcl::TRect{0, 0, StampSize, StampSize});
    const std::string resource = "Stamp_" + AName;
    if (win::FindResource(StampModule(), resource)) {
        vcl::TPngImage png;
        png.LoadFromResourceName(StampModule(), resource);
        canvas.Draw(0, 0, png);
    }
    return bitmap;
}

void InsertJsonArrayItem(std::unique_ptr<rtl::TJSONArray>& AArray, int APosition,
                         std::unique_ptr<rtl::TJSONValue>&& AElement) {
    const int count = AArray ? AArray->Count() : 0;
    const int position = std::clamp(APosition, 0, count);
    auto result = std::make_unique<rtl::TJSONArray>();
    int moved = 0;
    bool placed = false;
    try {
        for (; moved < count; ++moved) {
            if (moved == position) {
                result->Add(std::move(AElement));
                placed = true;
            }
            result->Add(AArray->Extract(0));
        }
        if (!placed) {
            result->Add(std::move(AElement));
            placed = true;
        }
    } catch (...) {
        // Give every element back where it was: the old array's storage still has room
        // for them, so putting them back allocates nothing.
        if (placed) AElement = result->Extract(position);
        for (int i = result->Count() - 1; i >= 0; --i) AArray->Insert(0, result->Extract(i));
        throw;
    }
    AArray = std::move(result);
}

// ---------------------------------------------------------------------------
// TQuickSelectEntryForm

TQuickSelectEntryForm::TQuickSelectEntryForm(const std::string& ATitle,
                                             const std::string& ADefaultDisplay,
                                             const std::string& ADefaultIcon)
    : vcl::TForm(nullptr) {
    StartForm(*this, ATitle, 380, 220);
    PlaceLabel(*this, "DisplayLabel", 12, 12, "Display text (shown in the Quick Select menu):");
    FEdit = new vcl::TEdit(this);
    FEdit->SetName("Display");
    FEdit->SetParent(this);
    FEdit->SetBounds(12, 32, 356, FEdit->Height());
    FEdit->SetText(ADefaultDisplay);

    PlaceLabel(*this, "IconLabel", 12, 68, "Icon:");
    FCombo = new vcl::TComboBox(this);
    FCombo->SetName("Icon");
    FCombo->SetParent(this);
    FCombo->SetBounds(12, 88, 150, FCombo->Height());
    FCombo->SetStyle(vcl::csDropDownList);
    for (const char* name : QuickSelectIconNames) FCombo->Items().Add(name);
    int selected = FCombo->Items().IndexOf(rtl::LowerCase(rtl::Trim(ADefaultIcon)));
    if (selected < 0) selected = FCombo->Items().IndexOf(DefaultIconName);
    FCombo->SetItemIndex(selected);
    FCombo->OnChange = [this](vcl::TObject* Sender) { ComboChange(Sender); };

    FPreview = PlacePreview(*this, 200, 84);
    PlaceOkCancel(*this, 212, 293, 180, 75);
    ScaleFormToDpi(this);
    ShowStamp(*FPreview, IconName());
}

std::string TQuickSelectEntryForm::DisplayText() const {
    return rtl::Trim(FEdit->Text());
}

std::string TQuickSelectEntryForm::IconName() const {
    const int i = FCombo->ItemIndex();
    return i < 0 ? DefaultIconName : FCombo->Items().Strings(i);
}

void TQuickSelectEntryForm::ComboChange(vcl::TObject*) {
    if (FCombo->ItemIndex() >= 0) ShowStamp(*FPreview, IconName());
}

// ---------------------------------------------------------------------------
// TQuickSelectManagerForm

TQuickSelectManagerForm::TQuickSelectManagerForm() : vcl::TForm(nullptr) {
    StartForm(*this, "Manage Quick Select", 460, 320);
    FListBox = Place<vcl::TListBox>(*this, "Entries", 12, 12, 290, 260);
    FListBox->OnClick = [this](vcl::TObject*) { UpdatePreview(); };
    FPreview = PlacePreview(*this, 312, 12);

    struct TAction {
        const char* Name;
        const char* Caption;
        int Top;
        void (TQuickSelectManagerForm::*Handler)(vcl::TObject*);
    };
    static constexpr TAction actions[] = {
        {"AddCurrent", "Add Current", 84, &TQuickSelectManagerForm::AddCurrentClick},
        {"Edit", "Edit...", 114, &TQuickSelectManagerForm::EditClick},
        {"Delete", "Delete", 144, &TQuickSelectManagerForm::DeleteClick},
        {"MoveUp", "Move Up", 184, &TQuickSelectManagerForm::MoveUpClick},
        {"MoveDown", "Move Down", 214, &TQuickSelectManagerForm::MoveDownClick},
    };
    for (const TAction& a : actions) {
        vcl::TButton* button = PlaceButton(*this, a.Name, a.Caption, 312, a.Top, 120, 25);
        const auto handler = a.Handler;
        button->OnClick = [this, handler](vcl::TObject* Sender) { (this->*handler)(Sender); };
    }
    PlaceOkCancel(*this, 268, 359, 284, 85);
    ScaleFormToDpi(this);
}

TQuickSelectManagerForm::~TQuickSelectManagerForm() = default;

void TQuickSelectManagerForm::SetEntries(std::unique_ptr<rtl::TJSONArray> AEntries) {
    if (AEntries.get() == FEntries.get()) {
        // The form holds this array already; the second owner lets go of it.
        (void)AEntries.release();
    } else {
        FEntries = std::move(AEntries);
    }
    RefreshList();
}

void TQuickSelectManagerForm::RefreshList() {
    int index = FListBox->ItemIndex();
    FListBox->Items().Clear();
    const int count = JsonArrayCount(FEntries.get());
    for (int i = 0; i < count; ++i)
        FListBox->Items().Add(JsonGetStr(JsonArrayObject(FEntries.get(), i), "display", ""));
    if (index >= FListBox->Count()) index = FListBox->Count() - 1;
    FListBox->SetItemIndex(index);
    UpdatePreview();
}

void TQuickSelectManagerForm::UpdatePreview() {
    const int i = FListBox->ItemIndex();
    if (i < 0 || !FEntries || i >= FEntries->Count()) {
        FPreview->Picture().Clear();
        return;
    }
    ShowStamp(*FPreview, EntryIcon(FEntries->Items(i)));
}

void TQuickSelectManagerForm::Reselect(int index) {
    RefreshList();
    FListBox->SetItemIndex(index);
    UpdatePreview();
}

bool TQuickSelectManagerForm::AskEntry(const std::string& ATitle, const std::string& ADisplay,
                                       const std::string& AIcon, std::string& display,
                                       std::string& icon) {
    TQuickSelectEntryForm prompt(ATitle, ADisplay, AIcon);
    prompt.SetPopupParent(this);
    if (prompt.ShowModal() != vcl::mrOk) return false;
    display = prompt.DisplayText();
    icon = prompt.IconName();
    return true;
}

void TQuickSelectManagerForm::AddCurrentClick(vcl::TObject*) {
    std::string display, icon;
    if (!AskEntry("Add Current Classification", DefaultDisplay, DefaultIcon, display, icon)) return;
    // A marking that does not parse goes to the default error display; nothing is added.
    std::unique_ptr<rtl::TJSONObject> marking =
        ParseJsonObject(DefaultMarkingJSON, "default quick select marking");
    if (!FEntries) FEntries = std::make_unique<rtl::TJSONArray>();
    auto entry = std::make_unique<rtl::TJSONObject>();
    JsonSetStr(*entry, "display", display);
    JsonSetStr(*entry, "title", display);
    JsonSetStr(*entry, "descr", display);
    JsonSetStr(*entry, "icon", icon);
    JsonSetValue(*entry, "marking", std::move(marking));
    FEntries->Add(std::move(entry));
    Reselect(FEntries->Count() - 1);
}

void TQuickSelectManagerForm::EditClick(vcl::TObject*) {
    const int i = FListBox->ItemIndex();
    rtl::TJSONObject* entry = i >= 0 ? JsonArrayObject(FEntries.get(), i) : nullptr;
    if (entry == nullptr) return;
    std::string display, icon;
    if (!AskEntry("Edit Quick Select Entry", JsonGetStr(entry, "display", ""),
                  JsonGetStr(entry, "icon", ""), display, icon))
        return;
    JsonSetStr(*entry, "display", display);
    JsonSetStr(*entry, "title", display);
    JsonSetStr(*entry, "descr", display);
    JsonSetStr(*entry, "icon", icon);
    Reselect(i);
}

void TQuickSelectManagerForm::DeleteClick(vcl::TObject*) {
    const int i = FListBox->ItemIndex();
    if (i < 0 || !FEntries || i >= FEntries->Count()) return;
    FEntries->Delete(i);
    RefreshList();
}

void TQuickSelectManagerForm::MoveUpClick(vcl::TObject*) {
    const int i = FListBox->ItemIndex();
    if (i <= 0 || !FEntries || i >= FEntries->Count()) return;
    std::unique_ptr<rtl::TJSONValue> element = FEntries->Extract(i);
    try {
        InsertJsonArrayItem(FEntries, i - 1, std::move(element));
    } catch (...) {
        if (element) FEntries->Insert(i, std::move(element));
        throw;
    }
    Reselect(i - 1);
}

void TQuickSelectManagerForm::MoveDownClick(vcl::TObject*) {
    const int i = FListBox->ItemIndex();
    if (i < 0 || i >= FListBox->Count() - 1 || !FEntries || i + 1 >= FEntries->Count()) return;
    std::unique_ptr<rtl::TJSONValue> element = FEntries->Extract(i);
    try {
        InsertJsonArrayItem(FEntries, i + 1, std::move(element));
    } catch (...) {
        if (element) FEntries->Insert(i, std::move(element));
        throw;
    }
    Reselect(i + 1);
}

}  // namespace sorvane
