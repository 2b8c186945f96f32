#pragma once
// The text of a PowerPoint shape in UTF-16 units: paragraphs separated by CR, a
// character format per unit and an alignment per paragraph.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace om::ppt {

// PpParagraphAlignment values the model holds.
enum : std::int32_t {
    ppAlignLeft = 1,
    ppAlignCenter = 2,
    ppAlignRight = 3,
    ppAlignJustify = 4,
    ppAlignDistribute = 5,
    ppAlignmentMixed = -2,
};

struct TRunFormat {
    std::string Font;        // '' inherits (reads as the theme's font)
    double Size = 0;         // points; 0 inherits (reads as 18)
    std::int32_t Color = 0;  // red + green * 256 + blue * 65536
    bool ColorSet = false;   // false: inherits (reads as black)
    bool Bold = false, Italic = false, Underline = false;
    bool operator==(const TRunFormat&) const = default;
};

class TTextBody {
  public:
    TTextBody() : FAlign(1, ppAlignLeft) {}

    const std::u16string& Text() const { return FText; }
    std::int32_t Length() const { return static_cast<std::int32_t>(FText.size()); }
    const TRunFormat& FormatAt(std::int32_t unit) const;  // unit in [0, Length)
    TRunFormat& FormatOf(std::int32_t unit) { return FFormats[static_cast<std::size_t>(unit)]; }
    // The format new text at pos takes: the unit before it, else the one at it.
    TRunFormat FormatForInsert(std::int32_t pos) const;

    std::int32_t ParagraphCount() const { return static_cast<std::int32_t>(FAlign.size()); }
    // The paragraph (from 0) holding pos (a CR belongs to the paragraph it ends).
    std::int32_t ParagraphOf(std::int32_t pos) const;
    std::int32_t Alignment(std::int32_t paragraph) const {
        return FAlign[static_cast<std::size_t>(paragraph)];
    }
    void SetAlignment(std::int32_t paragraph, std::int32_t alignment) {
        FAlign[static_cast<std::size_t>(paragraph)] = alignment;
    }

    // Replaces [s, e) with text in one format; new paragraphs take the alignment of
    // the one they split from. Returns where the text starts.
    std::int32_t Replace(std::int32_t s, std::int32_t e, std::u16string_view text,
                         const TRunFormat& format);
    // For readers: appends text (no CR) in a format, or ends the current paragraph.
    void AppendRun(std::u16string_view text, const TRunFormat& format);
    void AppendParagraph(std::int32_t alignment);  // starts the next paragraph
    void SetLastAlignment(std::int32_t alignment) { FAlign.back() = alignment; }
    void Clear();

  private:
    std::u16string FText;
    std::vector<TRunFormat> FFormats;  // one per unit
    std::vector<std::int32_t> FAlign;  // one per paragraph
};

}  // namespace om::ppt
