// Opening a decrypted working copy with its program, and the two warnings before it.

#include <sys/stat.h>

#include <string>

#include "core/DebugTrace.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/SorvaneDialogs.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Associations.h"
#include "platform/win/Registry.h"
#include "platform/win/ShellCalls.h"
#include "tool/FileCommands.h"

namespace sorvane {

namespace {

// Holds no prefix and no line break, so TextEditorWarning can put it after "To turn this off - "
// or join both footnotes with "\r\n".
const char* const NotepadFootnote =
    "Notepad: Settings > Opening Notepad > \"Open a new window\", and \"Continue previous "
    "session\" off.";
const char* const NotepadPlusPlusFootnote =
    "Notepad++: Preferences > Backup > \"Remember current session\" and \"Enable session "
    "snapshot\" off.";

// Both sides are lowered first, so "NotePad++.EXE" matches "notepad++". An empty part is found in
// every text, so callers pass a real word.
bool ContainsText(const std::string& text, std::string_view part) {
    return rtl::LowerCase(text).find(rtl::LowerCase(part)) != std::string::npos;
}

// The extension is compared with its leading dot and without regard to case, so an entry of
// TextEditorTypes needs the dot to match.
bool TextEditorType(const std::string& path) {
    const std::string ext = rtl::ExtractFileExt(path);
    for (std::string_view type : TextEditorTypes)
        if (rtl::SameText(ext, type)) return true;
    return false;
}

// The user silenced the warning: the value exists and is not 0. A value that does not
// read as a number silences nothing.
bool TextEditorWarningHidden() {
    try {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        // A missing key or value means the user has not chosen yet, so the warning is shown.
        if (!reg.OpenKeyReadOnly(UserSettingsKey)) return false;
        if (!reg.ValueExists(HideTextEditorWarningValue)) return false;
        return reg.ReadInteger(HideTextEditorWarningValue) != 0;
    } catch (const std::exception&) {
        TraceMsg("FileCommands.TextEditorWarning");
        return false;
    }
}

// A file that can run code must never be started itself by the opener: the copy loses
// its execute bits, so the desktop hands it to a program.
void DropExecuteBits(const std::string& path) {
    // Only a regular file is touched. On a folder the same bits grant access to its contents, and
    // a path that cannot be read is left alone.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The mask 07666 clears the three execute bits and keeps the rest: 0755 becomes 0644, 0700
    // becomes 0600. A file without execute bits needs no chmod.
    if ((st.st_mode & 0111) != 0) ::chmod(path.c_str(), st.st_mode & 07666);
}

}  // namespace

// The two queries are independent, and either answer may be empty. TextEditorWarning therefore
// looks in both and has a substitute for a missing name.
TAssociatedProgram AssociatedProgram(const std::string& extension) {
    return {win::AssocQueryString(win::ASSOCSTR_FRIENDLYAPPNAME, extension),
            win::AssocQueryString(win::ASSOCSTR_EXECUTABLE, extension)};
}

void TextEditorWarning(const std::string& path) {
    if (!TextEditorType(path)) return;
    if (TextEditorWarningHidden()) return;

    TAssociatedProgram program = AssociatedProgram(rtl::ExtractFileExt(path));
    // Notepad++ has to be decided first, because "notepad++" also contains "notepad". Without this
    // order and the exclusion below, its users would be shown the settings of Notepad.
    const bool notepadPlusPlus =
        ContainsText(program.Executable, "notepad++") || ContainsText(program.Name, "Notepad++");
    const bool notepad = !notepadPlusPlus && (ContainsText(program.Executable, "notepad") ||
                                              rtl::SameText(program.Name, "Notepad"));
    const std::string name = program.Name.empty() ? "Your text editor" : program.Name;

    std::string footnote;
    if (notepadPlusPlus)
        footnote = std::string("To turn this off - ") + NotepadPlusPlusFootnote;
    else if (notepad)
        footnote = std::string("To turn this off - ") + NotepadFootnote;
    else
        footnote = std::string(
                       "To turn this off, switch off session restore and backups in the editor, "
                       "e.g.") +
                   "\r\n" + NotepadFootnote + "\r\n" + NotepadPlusPlusFootnote;

    // The answer is the index of the button: 1 is "don't show this again". With any other answer
    // nothing is stored and the warning comes again next time.
    const std::int32_t choice = ShowChoice(
        "Sorvane", name + " may keep an unencrypted copy",
        "This file is decrypted from its container. " + name +
            " may store its text, with unsaved changes, " +
            "in unencrypted copies of its own and close without asking to save." + "\r\n\r\n" +
            "Press Ctrl+S before you close it - Sorvane then offers to save it back into the "
            "container.",
        {"&OK", "OK, &don't show this again"}, 0, 0, 2, footnote);
    if (choice != 1) return;
    win::TRegistry reg(win::KEY_WRITE);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The key is created if it does not exist yet. TextEditorWarningHidden reads any number but 0
    // as silenced, so 1 is enough.
    if (reg.OpenKey(UserSettingsKey, true)) reg.WriteInteger(HideTextEditorWarningValue, 1);
}

bool OpenWithProgram(const std::string& path) {
    // The question comes before anything is done to the file. No is the default button, and any
    // answer but Yes returns false with the copy's mode unchanged and no program started.
    if (win::AssocIsDangerous(rtl::ExtractFileExt(path))) {
        const std::string question =
            "\"" + rtl::ExtractFileName(path) + "\"" +
            " is a program, script or shortcut - opening it can run code " + "on this computer." +
            "\r\r" + "Open it only if you trust the sender and expected this file." + "\r" +
            "Open it anyway?";
        if (vcl::MessageDlg(question, vcl::mtWarning, {vcl::mbYes, vcl::mbNo}, vcl::mbNo) !=
            vcl::mrYes)
            return false;
    }
    // This must precede ShellExecute, which may already hand the file on before it returns.
    DropExecuteBits(path);
    TextEditorWarning(path);
    // ShellExecute reports success by a value above 32; 32 and below are error codes. The file's
    // own folder becomes the working folder.
    if (win::ShellExecute(0, "open", path, "", rtl::ExtractFileDir(path), win::SW_SHOWNORMAL) > 32)
        return true;
    vcl::MessageDlg("The decrypted file could not be opened: " + path, vcl::mtError, {vcl::mbOK});
    return false;
}

}  // namespace sorvane
