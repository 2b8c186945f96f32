#pragma once
// The two dialogs that edit the user's quick-select entries, and the stamp pictures that
// they, the ribbon and Word's popup show.
//
// A quick-select entry is a JSON object {"display", "title", "descr", "icon", "marking"};
// "icon" names a stamp colour (QuickSelectIconNames), whose picture is the library's
// resource "Stamp_" + name. Stamps are found only in the library's resource table, so a
// name from a configuration or the user-data file never reaches the disk.
//
// Both forms are built in code at 96 DPI, scaled once (ScaleFormToDpi) and live for one
// showing. The list editor keeps every change in its own array until its caller reads
// Entries after it closed with OK; nothing is saved here.

#include <array>
#include <memory>
#include <string>

#include "platform/rtl/Json.h"
#include "platform/vcl/Canvas.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/ModuleInfo.h"

namespace sorvane {

// The stamp colours in the order of the icon list; "grey" is the default.
extern const std::array<const char*, 15> QuickSelectIconNames;

// The module whose resource table holds the stamps: the add-in library.
win::HMODULE StampModule();

// A 64 x 64 bitmap of 24 bits, white, with the stamp of that colour drawn over it at
// (0, 0); all white when the library has no stamp of that name.
std::unique_ptr<vcl::TBitmap> StampPreviewBitmap(const std::string& AName);

// Puts AElement at APosition (clamped to 0 .. count) of a new array holding the old
// array's elements, and replaces the old array by it; no old array gives an array of
// the one element. On an error the old array stays as it was and AElement stays with
// the caller.
void InsertJsonArrayItem(std::unique_ptr<rtl::TJSONArray>& AArray, int APosition,
                         std::unique_ptr<rtl::TJSONValue>&& AElement);

// One entry's display text and stamp colour. Components: "Display" (the edit), "Icon"
// (the drop-down list of colours), "Preview", "OK", "Cancel".
class TQuickSelectEntryForm : public vcl::TForm {
  public:
    // CreatePrompt: ADefaultIcon is matched trimmed and in lower case; a name outside the
    // list selects "grey".
    TQuickSelectEntryForm(const std::string& ATitle, const std::string& ADefaultDisplay,
                          const std::string& ADefaultIcon);

    // The typed text without leading and trailing blanks.
    std::string DisplayText() const;
    // The selected colour, "grey" when none is selected.
    std::string IconName() const;

    void ComboChange(vcl::TObject* Sender);

  private:
    vcl::TEdit* FEdit;
    vcl::TComboBox* FCombo;
    vcl::TImage* FPreview;
};

// The list editor. Components: "Entries" (the list box), "Preview", "AddCurrent",
// "Edit", "Delete", "MoveUp", "MoveDown", "OK", "Cancel".
//
// The caller creates it, sets the popup parent, assigns Entries (the form takes the
// array), sets the three defaults, shows it modally and, on OK, reads Entries before it
// frees the form. Moving an entry replaces the array object, so Entries is read only
// after the dialog closed.
class TQuickSelectManagerForm : public vcl::TForm {
  public:
    // CreateManager.
    TQuickSelectManagerForm();
    ~TQuickSelectManagerForm() override;

    // The entries, still owned by the form; nullptr when none were assigned.
    rtl::TJSONArray* Entries() const { return FEntries.get(); }
    // The form takes the array and frees the one it held, unless it is the same one.
    void SetEntries(std::unique_ptr<rtl::TJSONArray> AEntries);

    void RefreshList();
    void UpdatePreview();

    void AddCurrentClick(vcl::TObject* Sender);
    void EditClick(vcl::TObject* Sender);
    void DeleteClick(vcl::TObject* Sender);
    void MoveUpClick(vcl::TObject* Sender);
    void MoveDownClick(vcl::TObject* Sender);

    // What "Add Current" proposes: the display text, the colour and the marking JSON.
    std::string DefaultDisplay;
    std::string DefaultIcon;
    std::string DefaultMarkingJSON;

  private:
    // Shows an entry form over this one; true on OK, with its answers.
    bool AskEntry(const std::string& ATitle, const std::string& ADisplay, const std::string& AIcon,
                  std::string& display, std::string& icon);
    void Reselect(int index);

    vcl::TListBox* FListBox;
    vcl::TImage* FPreview;
    std::unique_ptr<rtl::TJSONArray> FEntries;
};

}  // namespace sorvane
