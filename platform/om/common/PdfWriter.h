#pragma once
// The fixed-layout export of the object models: a plain PDF of the document's text,
// a fixed number of lines per page in Helvetica, with an Info dictionary. Characters
// outside Windows-1252 are written as "?".

#include <string>
#include <vector>

namespace om {

struct TPdfInfo {
    std::string Title, Subject, Author, Keywords;
};

constexpr int PdfLinesPerPage = 50;

// The PDF file's bytes for the lines (no line breaks inside them); with info, its
// non-empty members go into the Info dictionary.
std::string BuildTextPdf(const std::vector<std::string>& lines, const TPdfInfo* info);

}  // namespace om
