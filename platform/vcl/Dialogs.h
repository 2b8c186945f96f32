#pragma once
// The standard message boxes and the one-line input box. Both are ordinary modal
// forms, so the modal driver answers them like every other dialog.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"

namespace vcl {

// The kind of a message box: its icon and, for the first four, its caption
// ("Warning", "Error", "Information", "Confirm"; the application's title for mtCustom).
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The buttons in the order the box shows them.
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };

class TMsgDlgButtons {
public:
    TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
        for (TMsgDlgBtn b : buttons) FBits |= Bit(b);
    }
    bool Contains(TMsgDlgBtn b) const { return (FBits & Bit(b)) != 0; }
    bool Empty() const { return FBits == 0; }

private:
    static std::uint32_t Bit(TMsgDlgBtn b) { return 1u << static_cast<unsigned>(b); }
    std::uint32_t FBits = 0;
};

// The modal result of a message-box button (mbYes 6, mbNo 7, mbOK 1, mbCancel 2,
// mbAbort 3, mbRetry 4, mbIgnore 5).
int ModalResultOf(TMsgDlgBtn button);

class TMessageForm : public TForm {
public:
    TMsgDlgType Kind() const { return FKind; }
    const std::string& Message() const { return FMessage; }
    std::string DialogText() const override { return FMessage; }

private:
    friend std::unique_ptr<TMessageForm> CreateMessageDialog(const std::string&, TMsgDlgType, TMsgDlgButtons,
                                                             std::optional<TMsgDlgBtn>, const std::string&);
    TMessageForm(TMsgDlgType kind, std::string message);
    TMsgDlgType FKind;
    std::string FMessage;
};

// A message box, not yet shown. Its buttons are named "Yes", "No", "OK", "Cancel",
// "Abort", "Retry", "Ignore" (captions "&Yes", "&No", "OK", "Cancel", "&Abort",
// "&Retry", "&Ignore"). The default button is defaultButton when it is one of the
// buttons, else OK, else Yes, else the first; the cancel button (Esc) is Cancel, else
// No, else OK, else none. The text keeps its line breaks (CR, LF or CR LF). An empty
// caption gives the kind's caption.
std::unique_ptr<TMessageForm> CreateMessageDialog(const std::string& message, TMsgDlgType kind,
                                                  TMsgDlgButtons buttons,
                                                  std::optional<TMsgDlgBtn> defaultButton = std::nullopt,
                                                  const std::string& caption = {});

// Shows a message box modally and returns the modal result of the button chosen
// (Cancel for the close box).
int MessageDlg(const std::string& message, TMsgDlgType kind, TMsgDlgButtons buttons,
               std::optional<TMsgDlgBtn> defaultButton = std::nullopt);

// The form InputBox shows: a dialog whose Prompt and Field (the edit) a driver may
// read to show it in its own way.
class TInputBoxForm : public TForm {
public:
    TInputBoxForm() : TForm(nullptr) {}
    const std::string& Prompt() const { return FPrompt; }
    TControl* Field() const { return FField; }

private:
    friend std::string InputBox(const std::string&, const std::string&, const std::string&);
    std::string FPrompt;
    TControl* FField = nullptr;
};

// The one-line input box: caption, prompt, an edit pre-filled with defaultValue and
// focused, OK (default) and Cancel (cancel). Returns the text on OK and the empty
// text on Cancel, Esc or the close box, whatever the default was. Components:
// "Prompt", "Value", "OK", "Cancel".
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue);

// ---- the file-open dialog ----

using TOpenOptions = std::uint32_t;
// Only a file that exists may be chosen: a name that names none keeps the dialog open.
constexpr TOpenOptions ofFileMustExist = 0x1000;
// The chosen name's folder must exist: a name in a missing folder keeps the dialog open.
constexpr TOpenOptions ofPathMustExist = 0x800;
// An existing file is chosen only after the person confirms replacing it.
constexpr TOpenOptions ofOverwritePrompt = 0x2;

// The file-open dialog. Execute shows a modal form captioned with the title ("Open"
// when empty): the folder, its files that match the chosen file type, the file name
// the person types or picks, the file types of the filter and "Open" / "Cancel".
// Components: "Folder", "Files", "FileName", "FileType", "Problem" (shown when a name
// cannot be taken), "Open", "Cancel".
//
// A typed name is taken relative to the folder shown; a folder's name opens that
// folder. A name without extension gets the default extension (when a file of that
// name with it exists, or the bare name does not). With ofFileMustExist a name that
// names no file keeps the dialog open and says so.
//
// With ofPathMustExist a name whose folder does not exist keeps the dialog open and says
// so; with ofOverwritePrompt a name that names a file asks (a confirmation box, default
// No) "<name> already exists.\rDo you want to replace it?", and No keeps the dialog open.
class TOpenDialog : public TComponent {
  public:
    explicit TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& value) { FTitle = value; }
    // "Text|patterns" pairs joined by "|": "Certificates (*.crt)|*.crt|All files (*.*)|*.*";
    // patterns are separated by ";".
    const std::string& Filter() const { return FFilter; }
    void SetFilter(const std::string& value) { FFilter = value; }
    // Added to a name without extension; given with or without its dot.
    const std::string& DefaultExt() const { return FDefaultExt; }
    void SetDefaultExt(const std::string& value) { FDefaultExt = value; }
    // The folder shown first: this one, else the folder of FileName, else the current
    // folder.
    const std::string& InitialDir() const { return FInitialDir; }
    void SetInitialDir(const std::string& value) { FInitialDir = value; }
    // Before Execute, the name shown in the file-name field; after a true Execute, the
    // full path chosen.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    TOpenOptions Options() const { return FOptions; }
    void SetOptions(TOpenOptions value) { FOptions = value; }

    // True when the person chose a file with "Open"; false for Cancel, Esc, the close
    // box or nobody to answer, and FileName is then unchanged.
    bool Execute();
    // The save dialog's form: "Save" for "Open", captioned "Save As" without a title.
    bool Saving() const { return FSaving; }

  protected:
    TOpenDialog(TComponent* AOwner, bool saving) : TComponent(AOwner), FSaving(saving) {}

  private:
    bool FSaving = false;
    std::string FTitle;
    std::string FFilter;
    std::string FDefaultExt;
    std::string FInitialDir;
    std::string FFileName;
    TOpenOptions FOptions = 0;
};

// The file-save dialog: the open dialog's properties and form, whose button is "Save"
// (component "Save", caption "&Save") and whose caption without a title is "Save As".
class TSaveDialog : public TOpenDialog {
  public:
    explicit TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner, true) {}
};

}  // namespace vcl
