/*
 * Edits a text body by changing its text, its per-unit formats and its per-paragraph alignments
 * together, so the three never drift apart. The alignments number one more than the CRs in the
 * text, so even an empty body has one paragraph.
 */
#include "platform/om/ppt/PptText.h"

#include <algorithm>

namespace om::ppt {

const TRunFormat& TTextBody::FormatAt(std::int32_t unit) const {
    return FFormats[static_cast<std::size_t>(unit)];
}

TRunFormat TTextBody::FormatForInsert(std::int32_t pos) const {
    if (FFormats.empty()) return TRunFormat();
    // A position past the end counts as the end, so the last unit's format is used.
    if (pos > 0) return FFormats[static_cast<std::size_t>(std::min(pos, Length()) - 1)];
    return FFormats.front();
}

std::int32_t TTextBody::ParagraphOf(std::int32_t pos) const {
    pos = std::clamp(pos, 0, Length());
    return static_cast<std::int32_t>(std::count(FText.begin(), FText.begin() + pos, u'\r'));
}

std::int32_t TTextBody::Replace(std::int32_t s, std::int32_t e, std::u16string_view text,
                                const TRunFormat& format) {
    s = std::clamp(s, 0, Length());
    e = std::clamp(e, s, Length());
    // The alignments are worked out while the text still holds the old CRs.
    const std::int32_t first = ParagraphOf(s);
    const auto removed = std::count(FText.begin() + s, FText.begin() + e, u'\r');
    const auto added = std::count(text.begin(), text.end(), u'\r');
    const std::int32_t keep = FAlign[static_cast<std::size_t>(first)];
    // With "a\rb\rc", removing [1, 4) finds paragraph 0 and two CRs, so entries 1 and 2 go and
    // "ac" keeps entry 0.
    FAlign.erase(FAlign.begin() + first + 1, FAlign.begin() + first + 1 + removed);
    FAlign.insert(FAlign.begin() + first + 1, static_cast<std::size_t>(added), keep);
    FText.replace(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s), text);
    FFormats.erase(FFormats.begin() + s, FFormats.begin() + e);
    FFormats.insert(FFormats.begin() + s, text.size(), format);
    return s;
}

void TTextBody::AppendRun(std::u16string_view text, const TRunFormat& format) {
    FText += text;
    FFormats.insert(FFormats.end(), text.size(), format);
}

void TTextBody::AppendParagraph(std::int32_t alignment) {
    TRunFormat f = FFormats.empty() ? TRunFormat() : FFormats.back();
    FText += u'\r';
    FFormats.push_back(f);
    FAlign.push_back(alignment);
}

void TTextBody::Clear() {
    FText.clear();
    FFormats.clear();
    FAlign.assign(1, ppAlignLeft);
}

}  // namespace om::ppt
