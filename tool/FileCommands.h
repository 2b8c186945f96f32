#pragma once
// The file commands of the tool that change, pack or open files: classify, sign and
// clear the marking stored in files that are not open in Office, pack files into
// containers beside them, and open a decrypted working copy with its program. They run
// inside the agent's batches on its module (AgentModule.h), each with the batch's group
// of existing files as full paths.
//
// Every file is changed only through a complete new copy in its own folder that then
// replaces it (rtl::ReplaceFile: mode and owner kept, a symbolic link kept and the file
// it names replaced); a file that cannot be replaced keeps its content and its copy is
// deleted. Exceptions of the readers and writers end a command and reach the agent,
// which shows them; the temporary copies of the file in hand are deleted first.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// The file types the tool classifies and clears and the registration hooks, compared
// without regard to case. The order is fixed: the first 14 are the Office package
// types, the last is ".pdf".
inline constexpr std::array<std::string_view, 15> MarkableFileTypes{
    ".docx", ".docm", ".dotx", ".dotm", ".xlsx", ".xlsm", ".xltx", ".xltm",
    ".pptx", ".pptm", ".potx", ".potm", ".ppsx", ".ppsm", ".pdf"};

// The file's extension is one of MarkableFileTypes.
bool IsMarkableFile(std::string_view path);

// The types whose programs may keep copies of their own of an opened text, compared
// without regard to case.
inline constexpr std::array<std::string_view, 16> TextEditorTypes{
    ".txt", ".text", ".log",  ".csv",  ".tsv", ".md",   ".json", ".xml",
    ".ini", ".cfg",  ".conf", ".yaml", ".yml", ".html", ".htm",  ".rtf"};

// The user setting (under UserSettingsKey) that silences the text-editor warning.
inline constexpr const char* HideTextEditorWarningValue = "HideTextEditorWarning";

// ---- classify, sign, clear ----

// Classifies the Office packages and PDF files among the files with one classification
// chosen in the dialog, signing the packages' labels with the own identity when labels
// are configured. Files already classified, empty files and other types stay unchanged.
void ClassifyFiles(const std::vector<std::string>& files);
// Binds the stored labels of the labelled Office packages among the files to them with
// the own identity.
void SignFiles(const std::vector<std::string>& files);
// Removes the stored marking from the Office packages and PDF files among the files,
// after the person agreed; each file's failure is reported, none ends the command.
void ClearFiles(const std::vector<std::string>& files);

// The marking JSON stored in the file under MarkingPropertyName, as stored; '' when it
// has none, it does not read as a JSON object with a non-empty "class", or the file's
// type stores none. Never raises.
std::string FileMarking(const std::string& path);
// One line about a marking for messages: the configured name of its level, then the
// release codes and a foreign originator ("RESTRICTED, released to GBR, USA (classified
// by Example Agency)"). As much as could be built when the text does not read: the text
// itself when it is no JSON object. Never raises.
std::string MarkingSummary(const std::string& marking);

// ---- export ----

// Packs each file (containers themselves aside) into a container beside it, named as
// the file with ".tdf" added, carrying the file's classification; files without one get
// a classification chosen once for the batch, and a classified copy of theirs is packed
// where their type stores a marking. The person confirms the classifications, chooses
// the protection and answers for each container that exists already. The files
// themselves never change; the classified copies live in a private folder of their own
// that is gone when the command ends, however it ends.
void ExportFiles(const std::vector<std::string>& files);

// ---- open ----

// Hands a decrypted working copy to the program of its type. A type that can run code
// is opened only after the person confirmed it (No is the default); before it opens,
// the copy loses any execute bits, so that it always goes to a program and never runs
// itself. True when the program got the file; false when the person refused or the
// opening failed (after an error box).
bool OpenWithProgram(const std::string& path);
// For a type of TextEditorTypes, unless the user silenced it: tells that the editor may
// keep unencrypted copies, with how to switch that off for the editor at hand.
void TextEditorWarning(const std::string& path);

struct TAssociatedProgram {
    std::string Name;        // the friendly name, '' when unknown
    std::string Executable;  // the program's full path, '' when unknown
};
// The program the desktop opens files of the extension (".txt") with.
TAssociatedProgram AssociatedProgram(const std::string& extension);

}  // namespace sorvane
