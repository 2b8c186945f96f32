#pragma once
// The page layout of a Word document's main story, by the fixed rule written down in
// docs/WordLayout.md: each section starts a page; its text area (within the margins)
// is split into evenly spaced columns; a paragraph's lines are 1.2 x the size of its
// first character high and hold 0.5 x that size per UTF-16 unit, wrapped at the column
// (or cell) width; lines fill a column, then the next, then the next page; a table row
// is as tall as its tallest cell. Headers, footers, control marks and shapes take no
// space. The document builds it when asked after a change, never per query.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/om/common/PdfWriter.h"

namespace om::word {

class TWordDocument;

// Where a position of the main story lies: page (from 1), its horizontal and vertical
// position on the page (points from the page's top-left corner), the left edge of its
// line and the top of its paragraph's first line.
struct TLayoutPlace {
    std::int32_t Page = 1;
    double X = 0, Y = 0;
    double LineLeft = 0;
    double LineTop = 0;
    double ParagraphTop = 0;
    std::int32_t ParagraphPage = 1;
};

class TPageLayout {
  public:
    explicit TPageLayout(TWordDocument& doc);

    std::int32_t PageCount() const { return static_cast<std::int32_t>(FPages.size()); }
    // The first position laid out on page n (1 .. PageCount()).
    std::int32_t PageStart(std::int32_t page) const;
    double PageWidth(std::int32_t page) const;
    double PageHeight(std::int32_t page) const;
    TLayoutPlace Locate(std::int32_t pos) const;

    // The pages with the text of their lines and the shapes' text where they stand.
    std::vector<om::TPdfPage> PdfPages(TWordDocument& doc) const;

  private:
    struct TLine {
        std::int32_t Page;
        double X, Y;
    };
    struct TPara {
        std::int32_t FirstLine = 0, LineCount = 1;
        std::int32_t PerLine = 1;  // units per line
        double UnitWidth = 5.5;
        double Size = 11;
        bool Plain = true;  // no control marks: a position's unit index is its offset
    };
    struct TPage {
        double Width, Height;
        std::int32_t Start = -1;
    };

    void NewPage(const struct TPageSetup& setup);
    std::int32_t UnitIndex(std::int32_t para, std::int32_t pos) const;
    std::int32_t PositionOfUnit(std::int32_t para, std::int32_t unit) const;

    TWordDocument& FDoc;
    std::vector<TLine> FLines;
    std::vector<TPara> FParas;
    std::vector<TPage> FPages;
};

}  // namespace om::word
