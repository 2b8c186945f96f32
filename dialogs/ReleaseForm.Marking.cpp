// Building the marking of the dialog's selection: the text pieces, the dependent
// controls refreshed at their fixed points of the build, the formatted segments, the
// preview and the display text, and the segments written into Word and PowerPoint
// ranges, which arrive as automation objects and are called late bound.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "core/MarkingRules.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Graphics.h"

namespace sorvane {

namespace {

// Configured texts end with their separator; the last one goes.
void CutEnd(std::string& s, std::string_view separator) {
    s.resize(s.size() - std::min(s.size(), separator.size()));
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every tag in s, found without regard to the case of its ASCII letters, replaced. The
// tags are ASCII, so no byte of a multi-byte character can be part of a match.
std::string ReplaceTag(std::string_view s, std::string_view tag, std::string_view by) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        bool match = s.size() - i >= tag.size() && !tag.empty();
        for (std::size_t k = 0; match && k < tag.size(); ++k)
            match = AsciiLower(s[i + k]) == AsciiLower(tag[k]);
        if (match) {
            out += by;
            i += tag.size();
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Configured texts mark line breaks "<BR>"; display texts break lines with CR.
std::string LineBreaksAsCR(std::string_view text) {
    return ReplaceTag(text, "<BR>", "\r");
}

// The configuration's alignments: left 0, right 1, centre 2.
vcl::TAlignment AlignmentOf(std::int32_t configured) {
    switch (configured) {
        case 1:
            return vcl::taRightJustify;
        case 2:
            return vcl::taCenter;
        default:
            return vcl::taLeftJustify;
    }
}

// Logged once per process at most, see TryFormatting.
bool FormattingFailed = false;

// Positions and lengths in the object models count UTF-16 units.
std::int32_t Utf16Length(std::string_view text) {
    return static_cast<std::int32_t>(rtl::Utf8ToUtf16(text).size());
}

// A classification without a name has no visible marking at all.
bool Nameless(const std::string& classStr) {
    return classStr.empty() || classStr == "\r";
}

// Runs a step that writes text into a Word range; its failure is the marking's.
template <class F>
void WriteWordText(F step) {
    try {
        step();
    } catch (const std::exception& e) {
        throw rtl::Exception("The marking text could not be written: " + ExceptionText(&e));
    }
}

using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

}  // namespace

void TryFormatting(const std::string& name, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        if (FormattingFailed) return;
        FormattingFailed = true;
        if (AddInModule != nullptr)
            AddInModule->AddToLog("WARNING - marking formatting (" + name +
                                  ") not available here: " + ExceptionText(&e));
    }
}

std::string FormatDateText(const std::string& ATemplate, rtl::TDateTime date,
                           const std::string& className) {
    const std::string& format = ReviewControl.dateFormat;
    const std::string dateText =
        format.empty() ? rtl::DateToStr(date) : rtl::FormatDateTime(format, date);
    return ReplaceTag(ReplaceTag(ATemplate, "<DATE>", dateText), "<CLASS>", className);
}

void TRelForm::buildMarkingStrings() {
    const TClassificationFormat& fc = ClassificationFormat;
    xr.clear();
    // The release pieces follow the releases as refreshed.
    RefreshReleases();
    const int i = rgClassifications->ItemIndex();

    if (fc.app == "Outlook")
        bcs = fc.beforeClassEmail;
    else if (fc.app == "Word")
        bcs = fc.beforeClassWord;
    else if (fc.app == "Excel")
        bcs = fc.beforeClassExcel;
    else if (fc.app == "PowerPoint")
        bcs = fc.beforeClassPPT;
    else
        bcs.clear();
    bcs += fc.beforeClass;

    cs = realStr->Strings(i) + fc.afterClass;
    const std::string& additional = addClassStr->Strings(i);
    acs = additional.empty() ? std::string() : fc.beforeAddClass + additional + fc.afterAddClass;
    cs += acs;
    const std::string tcls = fc.beforeTransClass + transClasStr->Strings(i) + fc.afterTransClass;
    co = vcl::StringToColor(colorStr->Strings(i));

    std::string rel = fc.beforeRelStr;
    std::string trel = fc.beforeTransRelStr;
    for (int j = 0; j < RelTo->Count(); ++j) {
        if (!RelTo->GetChecked(j)) continue;
        rel += RelTo->GetItem(j) + fc.betweenRelStr;
        if (fc.requRelAs) {
            // One group per release: its own "as" text for the selected classification.
            const std::vector<std::string>& as = relAs->Objects(j);
            if (i < 0 || static_cast<std::size_t>(i) >= as.size())
                throw vcl::EStringListError("List index out of bounds (" + std::to_string(i) + ")");
            rel += as[static_cast<std::size_t>(i)] + fc.afterRelStr + fc.beforeRelStr;
        }
        trel += transRelStr->Strings(j) + fc.betweenTransRelStr;
        xr += xHeaderRelStr->Strings(j) + xHeaderRelStrDel;
    }
    if (rel == fc.beforeRelStr) rel.clear();
    if (trel == fc.beforeTransRelStr) trel.clear();
    if (!rel.empty()) {
        if (fc.requRelAs)
            CutEnd(rel, fc.afterRelStr + fc.beforeRelStr);
        else
            CutEnd(rel, fc.betweenRelStr);
    }
    if (!trel.empty()) CutEnd(trel, fc.betweenTransRelStr);
    CutEnd(xr, xHeaderRelStrDel);
    if (!rel.empty()) {
        rs = rel + fc.afterRelStr;
        ts = tcls + trel + fc.afterTransRelStr;
    } else {
        rs.clear();
        ts = tcls;
    }

    // A selected code that is no level stops the build here.
    RefreshCategories();
    cats.clear();
    if (NormalizeClassification(SelectedCode()) != "P") {
        for (int k = 0; k < Categories->Count(); ++k)
            if (Categories->GetChecked(k)) cats += Categories->GetItem(k) + fc.betweenCatStr;
        for (int k = 0; k < FForeignCat->Count(); ++k)
            cats += FForeignCat->Strings(k) + fc.betweenCatStr;
    }
    if (!cats.empty()) {
        CutEnd(cats, fc.betweenCatStr);
        cats = fc.beforeCatStr + cats + (cbOnly->Checked() ? fc.onlyStr : std::string()) +
               fc.afterCatStr;
    }

    // May drop a successor the level no longer offers, before the dates are written.
    FillSuccessorClasses();
    dts.clear();
    if (ReviewRecorded())
        dts = fc.beforeReview + FormatDateText(ReviewControl.reviewText, dtpReview->Date(), "") +
              fc.afterReview;
    const int k = SuccessorRecorded() ? xHeaderClassStr->IndexOf(FSucClass) : -1;
    if (k >= 0) {
        if (!dts.empty()) dts += fc.betweenReviewSuc;
        dts +=
            fc.beforeSuc +
            FormatDateText(ReviewControl.successorText, dtpDowngrade->Date(), realStr->Strings(k)) +
            fc.afterSuc;
    }
    if (!dts.empty()) dts += fc.afterComplReview;
}

std::vector<TMarkingSegment> TRelForm::buildMarkingSegments(std::string& classStrOut) {
    const TClassificationFormat& fc = ClassificationFormat;
    classStrOut = LineBreaksAsCR(cs);
    const struct {
        TMarkingSegmentKind kind;
        std::string text;
        const std::string& font;
        std::int32_t size;
        vcl::TColor color;
        vcl::TFontStyles style;
        std::int32_t alignment;
    } pieces[] = {
        {mskBeforeClass, LineBreaksAsCR(bcs), fc.beforeClassFont, fc.beforeClassFontSize,
         fc.beforeClassFontColor, fc.beforeClassFontStyle, fc.beforeClassAlignment},
        {mskClass, classStrOut, fc.classFont, fc.classFontSize, fc.classFontColor,
         fc.classFontStyle, fc.classAlignment},
        {mskRel, LineBreaksAsCR(rs), fc.relFont, fc.relFontSize, fc.relFontColor, fc.relFontStyle,
         fc.relAlignment},
        {mskCat, LineBreaksAsCR(cats), fc.catFont, fc.catFontSize, fc.catFontColor, fc.catFontStyle,
         fc.catAlignment},
        {mskDates, LineBreaksAsCR(dts), fc.reviewFont, fc.reviewFontSize, fc.reviewFontColor,
         fc.reviewFontStyle, fc.reviewAlignment},
        // The translated label is written only where the configuration requires it.
        {mskTrans, RequiresTranslatedLabel ? LineBreaksAsCR(ts) : std::string(), fc.transFont,
         fc.transFontSize, fc.transFontColor, fc.transFontStyle, fc.transAlignment},
    };
    std::vector<TMarkingSegment> segments;
    for (const auto& p : pieces) {
        if (p.text.empty()) continue;
        segments.push_back(
            {p.kind, p.text, p.color, p.font, p.size, p.style, AlignmentOf(p.alignment)});
    }
    return segments;
}

std::string TRelForm::buildMarkingRTF_Str() {
    const TClassificationFormat& fc = ClassificationFormat;
    reOutput->Clear();
    // The base font, as designed where the configuration names none.
    vcl::TFont base = reOutput->Font();
    base.Name = fc.beforeClassFont.empty() ? std::string("Tahoma") : fc.beforeClassFont;
    base.SetSize(fc.beforeClassFontSize > 0 ? fc.beforeClassFontSize : 8);
    reOutput->SetFont(base);

    std::string classStr;
    for (const TMarkingSegment& segment : buildMarkingSegments(classStr)) {
        vcl::TTextAttributes& a = reOutput->SelAttributes();
        a.Color = segment.fontColor != 0 ? segment.fontColor : co;
        a.Name = segment.fontName;
        a.Style = segment.fontStyles;
        a.Size = segment.fontSize;
        if (segment.kind != mskTrans) {
            reOutput->SetParagraphAlignment(segment.alignment);
            reOutput->SetSelText(segment.text);
        } else {
            // The label's alignment is that of the paragraph its text ends in.
            reOutput->SetSelText(segment.text);
            reOutput->SetParagraphAlignment(segment.alignment);
            reOutput->SetSelText(LineBreaksAsCR(fc.afterTransComplClass));
        }
    }
    // In the look of the last segment.
    reOutput->SetSelText(LineBreaksAsCR(fc.afterMarking));
    reOutput->SetSelText(LineBreaksAsCR(fc.afterComplClass));
    // A classification without a name has no visible marking at all.
    if (classStr.empty() || classStr == "\r") reOutput->Clear();
    return reOutput->Text();
}

void TRelForm::buildMarkingWordRange(const com::TVariant& range) {
    com::TComPtr<com::IDispatch> r;
    std::int32_t start = 0;
    WriteWordText([&] {
        r = range.AsDispatch();
        start = DispGet(r.get(), "Start").AsInteger();
    });
    bool replace = true;
    std::string classStr;
    for (const TMarkingSegment& segment : buildMarkingSegments(classStr)) {
        formatWordRange(range, segment.text, segment.fontColor, segment.fontName, segment.fontSize,
                        segment.fontStyles, segment.alignment, replace);
        replace = false;
    }
    const std::string after = LineBreaksAsCR(ClassificationFormat.afterComplClass);
    if (!after.empty())
        WriteWordText([&] {
            // Inserted after a piece, the text takes that piece's formatting.
            if (replace)
                DispPut(r.get(), "Text", TVariant(after));
            else
                DispCall(r.get(), "InsertAfter", {TVariant(after)});
        });
    // The callers go on from the written text, so the range ends spanning it: from the
    // start it was given to the end of what was written.
    const bool nameless = Nameless(classStr);
    try {
        DispCall(r.get(), "Collapse", {TVariant(0)});
        const std::int32_t now = DispGet(r.get(), "Start").AsInteger();
        DispCall(r.get(), "MoveStart", {TVariant(1), TVariant(start - now)});
    } catch (const std::exception& e) {
        if (!nameless)
            throw rtl::Exception("The marking text could not be written: " + ExceptionText(&e));
    }
    if (nameless) {
        // Emptying is best effort: what is left there is the host's to judge.
        try {
            DispPut(r.get(), "Text", TVariant(""));
        } catch (const std::exception&) {
        }
    }
}

void TRelForm::formatWordRange(const com::TVariant& range, const std::string& textAdd,
                               std::int32_t fontColor, const std::string& fontName,
                               std::int32_t fontSize, vcl::TFontStyles fontStyles,
                               vcl::TAlignment alignment, bool replaceExisting) {
    if (textAdd.empty()) return;
    com::TComPtr<com::IDispatch> r;
    WriteWordText([&] {
        r = range.AsDispatch();
        if (replaceExisting) {
            DispPut(r.get(), "Text", TVariant(textAdd));
        } else {
            DispCall(r.get(), "Collapse", {TVariant(0)});
            DispCall(r.get(), "InsertAfter", {TVariant(textAdd)});
        }
        // The range spans exactly the new text.
        DispCall(r.get(), "Collapse", {TVariant(0)});
        DispCall(r.get(), "MoveStart", {TVariant(1), TVariant(-Utf16Length(textAdd))});
    });
    const auto font = [&] { return DispGetObject(r.get(), "Font"); };
    TryFormatting("colour", [&] {
        DispPut(font().get(), "Color", TVariant(fontColor != 0 ? fontColor : co));
    });
    TryFormatting("font", [&] { DispPut(font().get(), "Name", TVariant(fontName)); });
    TryFormatting("size", [&] { DispPut(font().get(), "Size", TVariant(fontSize)); });
    TryFormatting("style", [&] {
        const auto f = font();
        DispPut(f.get(), "Bold", TVariant(std::int32_t{(fontStyles & vcl::fsBold) ? -1 : 0}));
        DispPut(f.get(), "Italic", TVariant(std::int32_t{(fontStyles & vcl::fsItalic) ? -1 : 0}));
        DispPut(f.get(), "Underline",
                TVariant(std::int32_t{(fontStyles & vcl::fsUnderline) ? 1 : 0}));
    });
    TryFormatting("alignment", [&] {
        const std::int32_t a = alignment == vcl::taRightJustify ? 2
                               : alignment == vcl::taCenter     ? 1
                                                                : 0;
        DispPut(DispGetObject(r.get(), "ParagraphFormat").get(), "Alignment", TVariant(a));
    });
    // The next piece goes after this one.
    WriteWordText([&] { DispCall(r.get(), "Collapse", {TVariant(0)}); });
}

void TRelForm::buildMarkingTextRange(const com::TVariant& tr) {
    const com::TComPtr<com::IDispatch> t = tr.AsDispatch();
    DispPut(t.get(), "Text", TVariant(""));
    std::string classStr;
    for (const TMarkingSegment& segment : buildMarkingSegments(classStr))
        formatTextRange(tr, segment.text, segment.fontColor, segment.fontName, segment.fontSize,
                        segment.fontStyles, segment.alignment);
    const std::string after = LineBreaksAsCR(ClassificationFormat.afterComplClass);
    if (!after.empty()) DispCall(t.get(), "InsertAfter", {TVariant(after)});
    if (Nameless(classStr)) DispPut(t.get(), "Text", TVariant(""));
}

void TRelForm::formatTextRange(const com::TVariant& tr, const std::string& textAdd,
                               std::int32_t fontColor, const std::string& fontName,
                               std::int32_t fontSize, vcl::TFontStyles fontStyles,
                               vcl::TAlignment alignment) {
    const com::TComPtr<com::IDispatch> t = tr.AsDispatch();
    const std::int32_t n = Utf16Length(DispGet(t.get(), "Text").AsString());
    DispCall(t.get(), "InsertAfter", {TVariant(textAdd)});
    const com::TComPtr<com::IDispatch> r =
        DispGetObject(t.get(), "Characters", {TVariant(n + 1), TVariant(Utf16Length(textAdd))});
    const com::TComPtr<com::IDispatch> font = DispGetObject(r.get(), "Font");
    DispPut(DispGetObject(font.get(), "Color").get(), "RGB",
            TVariant(fontColor != 0 ? fontColor : co));
    DispPut(font.get(), "Name", TVariant(fontName));
    DispPut(font.get(), "Size", TVariant(fontSize));
    DispPut(font.get(), "Bold", TVariant(std::int32_t{(fontStyles & vcl::fsBold) ? 1 : 0}));
    DispPut(font.get(), "Italic", TVariant(std::int32_t{(fontStyles & vcl::fsItalic) ? 1 : 0}));
    DispPut(font.get(), "Underline",
            TVariant(std::int32_t{(fontStyles & vcl::fsUnderline) ? 1 : 0}));
    const std::int32_t a = alignment == vcl::taRightJustify ? 3
                           : alignment == vcl::taCenter     ? 2
                                                            : 1;
    DispPut(DispGetObject(r.get(), "ParagraphFormat").get(), "Alignment", TVariant(a));
}

std::string TRelForm::buildMarking() {
    buildMarkingStrings();
    std::string text = buildMarkingRTF_Str();
    // Paragraphs are separated by CR alone in every display text.
    std::erase(text, '\n');
    markingStr = text;
    xMarkingStr = getXJSONStrFromRelForm();
    return text;
}

}  // namespace sorvane
