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

// Text placed on a page: X and Top in points from the page's top-left corner (Top is
// the top of the line), in Helvetica of Size.
struct TPdfText {
    double X = 0, Top = 0, Size = 11;
    std::string Text;
};

struct TPdfPage {
    double Width = 612, Height = 792;
    std::vector<TPdfText> Texts;
};

// The PDF file's bytes for laid-out pages (at least one page is written).
std::string BuildPagedPdf(const std::vector<TPdfPage>& pages, const TPdfInfo* info);

}  // namespace om
