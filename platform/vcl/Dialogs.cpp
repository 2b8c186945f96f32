/*
 * Builds message boxes, the input box and the open and save dialogs as forms made of plain
 * controls, then reads the answer from the modal result. The controls are created with their form
 * as owner, and sizes pass through ScaleValue before use. Most buttons simply carry a modal result
 * that ends the form. The open dialog's accepting button does not: it runs OpenClick, which may
 * change folder, refuse the name or ask about replacing a file, and sets the result only once a
 * path is accepted. Execute then copies that path into the dialog component.
 */
#include "platform/vcl/Dialogs.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TextMetrics.h"

namespace vcl {

namespace {

// The text of a box: shown as it is, read as the box's text.
class TStaticText : public TControl {
public:
    using TControl::TControl;
    std::string DisplayText() const override { return Caption(); }
};

// The input box's edit: the user types into it.
class TInputEdit : public TWinControl {
public:
    explicit TInputEdit(TComponent* AOwner) : TWinControl(AOwner) {
        SetTabStop(true);
        SetColor(clWindow);
    }
    // Typing replaces the whole text, including a default value already in the field; nothing is
    // inserted or appended.
    void UserType(std::string_view text) override { SetText(std::string(text)); }
};

struct TButtonKind {
    TMsgDlgBtn Button;
    const char* Name;
    const char* Caption;
    int Result;
};

// The row order matters twice: CreateMessageDialog lays out the buttons from left to right in this
// order, and takes the first row present as the default when neither OK nor Yes is there.
constexpr TButtonKind ButtonKinds[] = {
    {mbYes, "Yes", "&Yes", mrYes},       {mbNo, "No", "&No", mrNo},
    {mbOK, "OK", "OK", mrOk},            {mbCancel, "Cancel", "Cancel", mrCancel},
    {mbAbort, "Abort", "&Abort", mrAbort}, {mbRetry, "Retry", "&Retry", mrRetry},
    {mbIgnore, "Ignore", "&Ignore", mrIgnore},
};

const char* KindCaption(TMsgDlgType kind) {
    switch (kind) {
        case mtWarning: return "Warning";
        case mtError: return "Error";
        case mtInformation: return "Information";
        case mtConfirmation: return "Confirm";
        case mtCustom: break;
    }
    // mtCustom ends here; the null tells CreateMessageDialog to use the application's title.
    return nullptr;
}

}  // namespace

// A value without a row in the table gives mrNone, which is no button's result.
int ModalResultOf(TMsgDlgBtn button) {
    for (const TButtonKind& k : ButtonKinds)
        if (k.Button == button) return k.Result;
    return mrNone;
}

TMessageForm::TMessageForm(TMsgDlgType kind, std::string message)
    : TForm(nullptr), FKind(kind), FMessage(std::move(message)) {}

std::unique_ptr<TMessageForm> CreateMessageDialog(const std::string& message, TMsgDlgType kind,
                                                  TMsgDlgButtons buttons, std::optional<TMsgDlgBtn> defaultButton,
                                                  const std::string& caption) {
    // The constructor is private and open to this function as a friend, so std::make_unique could
    // not call it.
    std::unique_ptr<TMessageForm> form(new TMessageForm(kind, message));
    const char* kindCaption = KindCaption(kind);
    form->SetCaption(!caption.empty() ? caption : kindCaption ? kindCaption : Application().Title());
    form->SetBorderStyle(bsDialog);
    form->SetBorderIcons(biSystemMenu);
    form->SetPosition(poScreenCenter);
    // An empty set becomes a lone OK. This has to come before the choices below, which rely on at
    // least one button being present.
    if (buttons.Empty()) buttons = TMsgDlgButtons{mbOK};

    // A requested default that is not among the buttons is ignored. With Abort, Retry and Ignore
    // and no request, the loop settles on Abort.
    TMsgDlgBtn def = mbOK;
    if (defaultButton && buttons.Contains(*defaultButton)) def = *defaultButton;
    else if (buttons.Contains(mbOK)) def = mbOK;
    else if (buttons.Contains(mbYes)) def = mbYes;
    else
        for (const TButtonKind& k : ButtonKinds)
            if (buttons.Contains(k.Button)) {
                def = k.Button;
                break;
            }
    // Yes and No without Cancel make No the cancel button; a lone OK is both default and cancel.
    // Abort, Retry and Ignore leave this empty, so no button gets the cancel role.
    std::optional<TMsgDlgBtn> cancel;
    if (buttons.Contains(mbCancel)) cancel = mbCancel;
    else if (buttons.Contains(mbNo)) cancel = mbNo;
    else if (buttons.Contains(mbOK)) cancel = mbOK;

    auto S = [&](int n) { return form->ScaleValue(n); };
    ITextMetrics& metrics = TextMetrics();
    const TFont& font = form->Font();
    const int margin = S(16);
    // Every kind but mtCustom leaves room for an icon: unscaled, the text starts at 16 + 32 + 12 =
    // 60 instead of 16.
    const int textLeft = kind == mtCustom ? margin : margin + S(32) + S(12);
    // The widest line sets the width, capped at half the work area. The height is measured only
    // after the cap, because a capped width makes long lines wrap and the text taller.
    int textWidth = 0;
    for (std::string_view line : SplitTextLines(message)) textWidth = std::max(textWidth, metrics.TextWidth(font, line));
    textWidth = std::min(textWidth, Screen().WorkAreaRect().Width() / 2);
    const int textHeight = metrics.WrappedHeight(font, message, textWidth);

    auto* text = new TStaticText(form.get());
    text->SetName("Message");
    text->SetParent(form.get());
    text->SetCaption(message);
    text->SetBounds(textLeft, margin, textWidth, textHeight);

    std::vector<TButton*> made;
    for (const TButtonKind& k : ButtonKinds) {
        if (!buttons.Contains(k.Button)) continue;
        auto* b = new TButton(form.get());
        b->SetName(k.Name);
        b->SetParent(form.get());
        b->SetCaption(k.Caption);
        b->SetModalResult(k.Result);
        b->SetDefault(k.Button == def);
        b->SetCancel(cancel && k.Button == *cancel);
        made.push_back(b);
    }
    const int bw = S(75), bh = S(25), gap = S(8);
    const int row = static_cast<int>(made.size()) * bw + (static_cast<int>(made.size()) - 1) * gap;
    // The wider of text and button row decides. Unscaled, Yes and No take 2 * 75 + 8 = 158, or 190
    // with margins; a text 100 wide beside an icon needs 60 + 100 + 16 = 176, so the width is 190
    // and the row starts at 16.
    const int clientWidth = std::max(textLeft + textWidth + margin, row + 2 * margin);
    const int iconBottom = kind == mtCustom ? 0 : margin + S(32);
    // The buttons go below whichever reaches lower, text or icon. Unscaled, a text 13 high ends at
    // 29 and the icon at 48, so they start at 64.
    const int buttonTop = std::max(margin + textHeight, iconBottom) + margin;
    form->SetClientWidth(clientWidth);
    form->SetClientHeight(buttonTop + bh + margin);
    int x = (clientWidth - row) / 2;
    for (TButton* b : made) {
        b->SetBounds(x, buttonTop, bw, bh);
        // Focus starts on the default button, so the keyboard acts on the same choice that is
        // marked as default.
        if (b->Default()) form->SetActiveControl(b);
        x += bw + gap;
    }
    return form;
}

int MessageDlg(const std::string& message, TMsgDlgType kind, TMsgDlgButtons buttons,
               std::optional<TMsgDlgBtn> defaultButton) {
    const std::unique_ptr<TMessageForm> box = CreateMessageDialog(message, kind, buttons, defaultButton);
    return box->ShowModal();
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue) {
    TInputBoxForm form;
    form.FPrompt = prompt;
    form.SetCaption(caption);
    form.SetBorderStyle(bsDialog);
    form.SetBorderIcons(biSystemMenu);
    form.SetPosition(poScreenCenter);
    auto S = [&](int n) { return form.ScaleValue(n); };
    const int clientWidth = S(340);
    const int inner = clientWidth - 2 * S(8);

    auto* label = new TStaticText(&form);
    label->SetName("Prompt");
    label->SetParent(&form);
    label->SetCaption(prompt);
    // The prompt wraps at the inner width, and what follows is placed from the bottom of the
    // control above it, so a long prompt pushes the edit and the buttons down and makes the form
    // taller.
    label->SetBounds(S(8), S(8), inner, TextMetrics().WrappedHeight(form.Font(), prompt, inner));

    auto* edit = new TInputEdit(&form);
    edit->SetName("Value");
    edit->SetParent(&form);
    edit->SetText(defaultValue);
    edit->SetBounds(S(8), label->Top() + label->Height() + S(6), inner, S(21));
    form.FField = edit;

    const int bw = S(75), bh = S(25), gap = S(8);
    const int top = edit->Top() + edit->Height() + S(12);
    auto* ok = new TButton(&form);
    ok->SetName("OK");
    ok->SetParent(&form);
    ok->SetCaption("OK");
    ok->SetModalResult(mrOk);
    ok->SetDefault(true);
    // The buttons are aligned to the right edge. Unscaled, OK starts at 340 - 8 - 150 - 8 = 174
    // and ends at 249; Cancel follows after the gap at 257.
    ok->SetBounds(clientWidth - S(8) - 2 * bw - gap, top, bw, bh);
    auto* cancel = new TButton(&form);
    cancel->SetName("Cancel");
    cancel->SetParent(&form);
    cancel->SetCaption("Cancel");
    cancel->SetModalResult(mrCancel);
    cancel->SetCancel(true);
    cancel->SetBounds(clientWidth - S(8) - bw, top, bw, bh);

    form.SetClientWidth(clientWidth);
    form.SetClientHeight(top + bh + S(8));
    form.SetActiveControl(edit);
    // OK on an emptied field also returns the empty text, so a caller cannot tell that from
    // Cancel. The edit belongs to the local form, so its text has to be copied out before
    // returning.
    if (form.ShowModal() != mrOk) return {};
    return edit->Text();
}

// ---- the file-open dialog ----

namespace {

// One entry of the file type list. Its position in FTypes equals its index in the combo box, which
// ListFolder relies on.
struct TFileType {
    std::string Text;
    std::vector<std::string> Patterns;
};

// Takes the parts two at a time and drops a last part without a partner: "Certificates|*.crt;
// *.cer|Rest" gives one type with the patterns "*.crt" and "*.cer". Blank patterns are left out,
// so a type may end up with none and list no files.
std::vector<TFileType> ParseFilter(const std::string& filter) {
    std::vector<TFileType> types;
    const std::vector<std::string> parts = rtl::SplitString(filter, '|');
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        TFileType type{parts[i], {}};
        for (const std::string& pattern : rtl::SplitString(parts[i + 1], ';'))
            if (!rtl::Trim(pattern).empty()) type.Patterns.push_back(rtl::Trim(pattern));
        types.push_back(std::move(type));
    }
    // The result is never empty, so index 0 is valid both for the combo box and in ListFolder.
    if (types.empty()) types.push_back({"All files (*.*)", {"*.*"}});
    return types;
}

// The form behind TOpenDialog::Execute, for opening and saving alike. ListFolder fills the file
// list from the current folder and type, while OpenClick judges the name in the edit and is the
// only place that accepts a path.
class TOpenDialogForm : public TForm {
  public:
    TOpenDialogForm(const TOpenDialog& dialog, std::string folder)
        : TForm(nullptr),
          FDialog(dialog),
          FFolder(std::move(folder)),
          FTypes(ParseFilter(dialog.Filter())) {
        SetCaption(!dialog.Title().empty() ? dialog.Title()
                   : dialog.Saving()        ? "Save As"
                                            : "Open");
        SetBorderStyle(bsDialog);
        SetBorderIcons(biSystemMenu);
        SetPosition(poScreenCenter);
        auto S = [&](int n) { return ScaleValue(n); };
        const int clientWidth = S(440);
        const int inner = clientWidth - 2 * S(8);

        FFolderText = new TStaticText(this);
        FFolderText->SetName("Folder");
        FFolderText->SetParent(this);
        FFolderText->SetBounds(S(8), S(8), inner, S(16));

        FFiles = new TListBox(this);
        FFiles->SetName("Files");
        FFiles->SetParent(this);
        FFiles->SetBounds(S(8), S(28), inner, S(200));
        // Picking a file only copies its name into the edit; OpenClick reads the edit and not the
        // list, so a double click also depends on this handler having filled it.
        FFiles->OnClick = [this](TObject*) {
            if (FFiles->ItemIndex() >= 0)
                FName->SetText(FFiles->Items().Strings(FFiles->ItemIndex()));
        };
        FFiles->OnDblClick = [this](TObject*) {
            if (FFiles->ItemIndex() >= 0) OpenClick();
        };

        auto* nameLabel = new TStaticText(this);
        nameLabel->SetParent(this);
        nameLabel->SetCaption("File name:");
        nameLabel->SetBounds(S(8), S(238), S(80), S(16));
        FName = new TInputEdit(this);
        FName->SetName("FileName");
        FName->SetParent(this);
        FName->SetText(rtl::ExtractFileName(dialog.FileName()));
        FName->SetBounds(S(92), S(236), inner - S(84), S(21));

        auto* typeLabel = new TStaticText(this);
        typeLabel->SetParent(this);
        typeLabel->SetCaption("Files of type:");
        typeLabel->SetBounds(S(8), S(266), S(80), S(16));
        FType = new TComboBox(this);
        FType->SetName("FileType");
        FType->SetParent(this);
        FType->SetStyle(csDropDownList);
        for (const TFileType& type : FTypes) FType->Items().Add(type.Text);
        // OnChange is assigned further down, so this first choice cannot trigger a listing. The
        // first listing is the constructor's last step, when the controls it uses exist.
        FType->SetItemIndex(0);
        FType->SetBounds(S(92), S(264), inner - S(84), S(21));
        FType->OnChange = [this](TObject*) { ListFolder(); };

        FProblem = new TStaticText(this);
        FProblem->SetName("Problem");
        FProblem->SetParent(this);
        FProblem->SetBounds(S(8), S(292), inner, S(32));
        FProblem->SetVisible(false);

        const int bw = S(75), bh = S(25), top = S(330);
        // Gets no modal result, unlike Cancel; with one, a click could end the form with a name
        // that OpenClick has refused.
        auto* open = new TButton(this);
        open->SetName(dialog.Saving() ? "Save" : "Open");
        open->SetParent(this);
        open->SetCaption(dialog.Saving() ? "&Save" : "&Open");
        open->SetDefault(true);
        open->SetBounds(clientWidth - S(8) - 2 * bw - S(8), top, bw, bh);
        // The name is checked before the dialog may close.
        open->OnClick = [this](TObject*) { OpenClick(); };
        auto* cancel = new TButton(this);
        cancel->SetName("Cancel");
        cancel->SetParent(this);
        cancel->SetCaption("Cancel");
        cancel->SetCancel(true);
        cancel->SetModalResult(mrCancel);
        cancel->SetBounds(clientWidth - S(8) - bw, top, bw, bh);

        SetClientWidth(clientWidth);
        SetClientHeight(top + bh + S(8));
        SetActiveControl(FName);
        ListFolder();
    }

    // The full path chosen.
    const std::string& Chosen() const { return FChosen; }

  private:
    void ListFolder() {
        FFolderText->SetCaption(FFolder);
        FFiles->Items().BeginUpdate();
        FFiles->Clear();
        std::vector<std::string> names;
        // No selection, a negative index, counts as the first type.
        const int index = FType->ItemIndex() < 0 ? 0 : FType->ItemIndex();
        // Catching the error here also lets the method reach EndUpdate, which must pair with the
        // BeginUpdate above. Names gathered from earlier patterns are still shown.
        try {
            for (const std::string& pattern : FTypes[static_cast<std::size_t>(index)].Patterns)
                for (std::string& name : rtl::ListFiles(FFolder, pattern))
                    names.push_back(std::move(name));
        } catch (const std::exception&) {
            // A folder that cannot be read shows no files; a typed name still works.
        }
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return rtl::CompareText(a, b) < 0;
        });
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::string& name : names) FFiles->Items().Add(name);
        FFiles->Items().EndUpdate();
    }

    // Sets no modal result, so the dialog stays open. The message remains visible until OpenClick
    // enters a folder.
    void Refuse(const std::string& text) {
        FProblem->SetCaption(text);
        FProblem->SetVisible(true);
    }

    // The order of the steps matters: a folder is entered rather than chosen, then the extension
    // is settled, and only then are existence, path and overwriting checked, so that they judge
    // the path actually returned. Each early return leaves the dialog open.
    void OpenClick() {
        const std::string typed = rtl::Trim(FName->Text());
        if (typed.empty()) return;
        std::string path =
            rtl::ExpandFileName(typed.front() == '/' ? typed : rtl::PathJoin(FFolder, typed));
        if (rtl::DirectoryExists(path)) {
            FFolder = path;
            FName->SetText("");
            FProblem->SetVisible(false);
            ListFolder();
            return;
        }
        const bool mustExist = (FDialog.Options() & ofFileMustExist) != 0;
        std::string ext = FDialog.DefaultExt();
        if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
        if (!ext.empty() && rtl::ExtractFileExt(rtl::ExtractFileName(path)).empty()) {
            const std::string withExt = path + "." + ext;
            // For "report" with extension "txt", "report.txt" is taken if it exists or if neither
            // file does. The bare name stays only when it alone exists.
            if (rtl::FileExists(withExt) || !rtl::FileExists(path)) path = withExt;
        }
        if (mustExist && !rtl::FileExists(path)) {
            Refuse(rtl::ExtractFileName(path) +
                   "\r\nFile not found.\r\nCheck the file name and try again.");
            return;
        }
        // Matters mostly without ofFileMustExist, as when saving a new file: the file may be
        // missing, but its folder may not.
        if ((FDialog.Options() & ofPathMustExist) != 0 &&
            !rtl::DirectoryExists(rtl::ExtractFileDir(path))) {
            Refuse(rtl::ExtractFileDir(path) +
                   "\r\nPath does not exist.\r\nCheck the path and try again.");
            return;
        }
        // The question comes up only if the option is set and the file exists. Anything but Yes
        // returns to the dialog with the typed name still in place.
        if ((FDialog.Options() & ofOverwritePrompt) != 0 && rtl::FileExists(path) &&
            MessageDlg(rtl::ExtractFileName(path) + " already exists.\rDo you want to replace it?",
                       mtConfirmation, {mbYes, mbNo}, mbNo) != mrYes)
            return;
        // Stored before the modal result is set, because Execute reads it once ShowModal has
        // returned.
        FChosen = path;
        SetModalResult(mrOk);
    }

    // A reference, not a copy: the options and default extension are read at each attempt, so the
    // component must outlive the form.
    const TOpenDialog& FDialog;
    // Follows the user from folder to folder; the component's InitialDir is not changed by it.
    std::string FFolder;
    std::vector<TFileType> FTypes;
    std::string FChosen;
    TStaticText* FFolderText;
    TListBox* FFiles;
    TInputEdit* FName;
    TComboBox* FType;
    TStaticText* FProblem;
};

}  // namespace

bool TOpenDialog::Execute() {
    std::string folder = FInitialDir;
    // Only a file name with a slash says anything about a folder: "/data/in/a.txt" starts in
    // "/data/in" with "a.txt" in the edit, while a plain "a.txt" starts in the current folder.
    if (folder.empty() && FFileName.find('/') != std::string::npos)
        folder = rtl::ExtractFileDir(FFileName);
    if (folder.empty()) folder = rtl::ExpandFileName(".");
    folder = rtl::ExpandFileName(folder);
    // The root keeps its delimiter.
    if (folder.size() > 1) folder = rtl::ExcludeTrailingPathDelimiter(folder);
    TOpenDialogForm form(*this, folder);
    if (form.ShowModal() != mrOk) return false;
    // FileName now holds a full path, so without an InitialDir the next Execute starts in the
    // folder of this choice.
    FFileName = form.Chosen();
    return true;
}

}  // namespace vcl
