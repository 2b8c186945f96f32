#pragma once
// The read-only reports of the tool: "show" describes each file's classification in
// words, "assertions" shows what is stored as formatted JSON with the state of an
// Office package's label binding. Containers are read from their manifest only; neither
// report decrypts or verifies one, and both say so. Each report is one modal
// ShowTextWindow.

#include <string>
#include <vector>

namespace rtl {
class TJSONArray;
}

namespace sorvane {

// "Sorvane - Classification": per file its name and DateText, or "  not classified".
void ShowFiles(const std::vector<std::string>& files);
// "Sorvane - Assertions": per file its full path and what is stored; a file that cannot
// be read gets the reason in its place and the next file is still read.
void ShowAssertions(const std::vector<std::string>& files);

// The marking JSON of a container's manifest; '' when it cannot be read. Nothing is
// decrypted and no signature or hash is checked.
std::string ContainerClassification(const std::string& path);
// The description of a marking, lines starting with two blanks, joined by CR; the text
// itself when it is no JSON object. A failure while it is built ends it there.
std::string DateText(const std::string& marking);
// The configured name of a class letter with the letter ("RESTRICTED (R)"), else the
// letter as stored.
std::string ClassText(const std::string& letter);
// The codes joined by ", "; with translate, configured category codes by their names.
std::string CodeListText(const rtl::TJSONArray* codes, bool translate);
// A "yyyy-mm-dd" date in the configured date format, else the short date format; the
// text as stored when it is no date.
std::string MarkingDateText(const std::string& date);
// The binding report of an Office package (nothing for other files).
void AddBindingReport(std::vector<std::string>& lines, const std::string& path);

}  // namespace sorvane
