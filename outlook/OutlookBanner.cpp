/*
 * Recovers a marking from plain mail text by cutting a bounded window of the body into pieces and
 * testing them against the banner prefixes. The body scan cleans each piece, puts the scheme word
 * in place of the alias and hands the first banner line to the parser, which splits it at "//"
 * into class, optional originator and release codes. The quoted-original scan finds a complete
 * header block and runs the same body scan on the text below it. The functions share no state, so
 * they can be called in any order.
 */
#include "outlook/OutlookBanner.h"

#include <memory>
#include <string_view>
#include <vector>

#include "core/MarkingRules.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

constexpr std::size_t BodyWindow = 4000;     // UTF-16 units read for the body's own banner
constexpr std::size_t QuotedWindow = 16000;  // ... for the quoted original's
constexpr int MaxBannerLines = 6;            // non-empty lines examined
constexpr int QuotedPieces = 61;             // pieces examined for the header block
// Distances are in pieces, and a CR LF makes an extra empty piece, so 24 pieces are 12 lines of CR
// LF text.
constexpr int HeaderReach = 24;              // a header line this far below "From:" is too far

constexpr std::string_view SchemePrefix = "oRIVA//";
constexpr std::string_view AliasPrefix = "VESKA:";

// The byte length of s's first characters when they spell prefix without regard to case
// (the shared case rule, character by character); npos otherwise.
std::size_t MatchPrefix(std::string_view s, std::string_view prefix) {
    std::size_t pos = 0;
    for (const char p : prefix) {
        if (pos >= s.size()) return std::string_view::npos;
        const auto lead = static_cast<unsigned char>(s[pos]);
        // The UTF-8 lead byte gives the character's length, so pos advances by whole characters
        // and the result can be used to cut s.
        const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        const std::u32string cp = rtl::Utf8ToCodePoints(s.substr(pos, n));
        if (cp.empty() || rtl::FoldCaseCp(cp[0]) != rtl::FoldCaseCp(static_cast<char32_t>(p)))
            return std::string_view::npos;
        pos += n;
    }
    return pos;
}

bool StartsWithText(std::string_view s, std::string_view prefix) {
    return MatchPrefix(s, prefix) != std::string_view::npos;
}

// Cut at every CR, LF and vertical tab, keeping empty pieces.
std::vector<std::string> SplitPieces(std::string_view text) {
    // Starting with one piece means empty text gives one empty piece; "a\r\nb" gives "a", "" and
    // "b", so callers must skip empty pieces.
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\v')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// Runs of tabs, no-break spaces and blanks become one blank; then trimmed.
std::string CollapseBlanks(std::string_view piece) {
    std::string out;
    bool inRun = false;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const bool nbsp = i + 1 < piece.size() && static_cast<unsigned char>(piece[i]) == 0xC2 &&
                          static_cast<unsigned char>(piece[i + 1]) == 0xA0;
        if (piece[i] == ' ' || piece[i] == '\t' || nbsp) {
            if (!inRun) out += ' ';
            inRun = true;
            // A no-break space is two bytes in UTF-8 (C2 A0); the second must be skipped too or it
            // would be copied as a stray byte.
            if (nbsp) ++i;
            continue;
        }
        inRun = false;
        out += piece[i];
    }
    return rtl::Trim(out);
}

std::vector<std::string> SplitSegments(std::string_view line) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find("//", start);
        segments.emplace_back(
            line.substr(start, at == std::string_view::npos ? line.npos : at - start));
        if (at == std::string_view::npos) return segments;
        start = at + 2;
    }
}

// The class code of a segment, or '' when it names no class.
std::string ClassOf(const std::string& segment) {
    try {
        // An exception here means "not a class", which lets the parser try the next segment
        // instead of failing the whole body.
        return NormalizeClassification(rtl::Trim(segment));
    } catch (const std::exception&) {
        return {};
    }
}

// The release codes a "REL TO " / "REL: " segment lists; none for any other segment.
std::vector<std::string> ReleaseCodesOf(const std::string& segment) {
    const std::string s = rtl::Trim(segment);
    std::size_t skip = MatchPrefix(s, "REL TO ");
    if (skip == std::string_view::npos) skip = MatchPrefix(s, "REL: ");
    if (skip == std::string_view::npos) return {};
    std::vector<std::string> codes(1);
    for (const char c : rtl::Trim(s.substr(skip))) {
        if (c == ',' || c == '/' || c == ' ' || c == ';')
            codes.emplace_back();
        else
            codes.back() += c;
    }
    // "AAA, BBB" is cut at both the comma and the blank, which leaves an empty entry between the
    // codes.
    std::erase_if(codes, [](const std::string& code) { return code.empty(); });
    return codes;
}

std::string ParseBanner(const std::string& line) {
    const std::vector<std::string> segments = SplitSegments(line);
    std::string cls;
    std::size_t classSegment = 0;
    // The class may be in segment 1 or 2, and segment 1 wins. In "oRIVA//ORG//CLASS//REL TO AAA"
    // segment 1 names no class, so classSegment ends as 2 and segment 1 becomes the originator.
    for (std::size_t i = 1; i <= 2 && i < segments.size() && cls.empty(); ++i) {
        cls = ClassOf(segments[i]);
        classSegment = i;
    }
    if (cls.empty()) return {};
    rtl::TJSONObject marking;
    marking.Add("class", std::make_unique<rtl::TJSONString>(cls));
    if (classSegment == 2) {
        const std::string org = rtl::Trim(segments[1]);
        if (!org.empty()) marking.Add("org", std::make_unique<rtl::TJSONString>(org));
    }
    auto rel = std::make_unique<rtl::TJSONArray>();
    std::vector<std::string> seen;
    for (std::size_t i = classSegment + 1; i < segments.size(); ++i)
        for (const std::string& code : ReleaseCodesOf(segments[i])) {
            bool known = false;
            // Repeated codes are dropped without regard to case; the first spelling is kept.
            for (const std::string& s : seen) known = known || rtl::SameText(s, code);
            if (known) continue;
            seen.push_back(code);
            rel->Add(std::make_unique<rtl::TJSONString>(code));
        }
    // Added even when empty, so a marking without release codes still carries "rel":[].
    marking.Add("rel", std::move(rel));
    return marking.ToJSON();
}

}  // namespace

std::string NormalizeLineBreaks(const std::string& text) {
    // CR LF has to be reduced first; otherwise its CR and LF would each become a line break.
    std::string lf = rtl::StringReplaceAll(text, "\r\n", "\n");
    lf = rtl::StringReplaceAll(lf, "\r", "\n");
    lf = rtl::StringReplaceAll(lf, "\v", "\n");
    return rtl::StringReplaceAll(lf, "\n", "\r\n");
}

std::string OutlookBodyClassification(const std::string& body) {
    int lines = 0;
    for (const std::string& piece : SplitPieces(rtl::TruncateUtf16(body, BodyWindow))) {
        std::string line = CollapseBlanks(piece);
        if (line.empty()) continue;
        // Only non-empty lines count, so the seventh one ends the search however many blank lines
        // lie between.
        if (++lines > MaxBannerLines) return {};
        if (StartsWithText(line, "From:") || StartsWithText(line, "Sent:") ||
            StartsWithText(line, "-----Original") || line.starts_with('>'))
            return {};
        // Only the scheme word is replaced, so "//" must follow the alias: "VESKA: //CLASS"
        // becomes "oRIVA//CLASS", while an alias line without it is passed over.
        if (const std::size_t alias = MatchPrefix(line, AliasPrefix); alias != std::string::npos)
            line = "oRIVA" + rtl::Trim(line.substr(alias));
        // The first scheme line decides: if it has no readable class the result is '', and later
        // lines are not tried.
        if (StartsWithText(line, SchemePrefix)) return ParseBanner(line);
    }
    return {};
}

std::string QuotedClassification(const std::string& body) {
    const std::vector<std::string> pieces = SplitPieces(rtl::TruncateUtf16(body, QuotedWindow));
    const int count = static_cast<int>(pieces.size());
    for (int from = 0; from < count && from < QuotedPieces; ++from) {
        const std::string piece = rtl::Trim(pieces[static_cast<std::size_t>(from)]);
        if (StartsWithText(piece, SchemePrefix) || StartsWithText(piece, AliasPrefix)) return {};
        if (!StartsWithText(piece, "From:")) continue;
        bool sent = false, subject = false;
        for (int i = from + 1; i < count; ++i) {
            const std::string line = rtl::Trim(pieces[static_cast<std::size_t>(i)]);
            if (line.empty()) continue;
            const bool isSent = StartsWithText(line, "Sent:");
            const bool isSubject = StartsWithText(line, "Subject:");
            const bool header = isSent || isSubject || StartsWithText(line, "To:") ||
                                StartsWithText(line, "Cc:") || StartsWithText(line, "When:") ||
                                StartsWithText(line, "Where:");
            if (!header) {
                // The first non-empty line that is no header field ends the block. Without both
                // "Sent:" and "Subject:" above it the result is '', and no later "From:" is tried.
                if (!sent || !subject) return {};
                std::string quoted;
                // Rejoining gives the empty pieces line breaks of their own, which the body scan
                // skips, though they count towards its 4000 units.
                for (int j = i; j < count; ++j)
                    quoted += pieces[static_cast<std::size_t>(j)] + "\r\n";
                return OutlookBodyClassification(quoted);
            }
            // Only header fields are measured; the body line that ends the block may lie further
            // down.
            if (i - from >= HeaderReach) return {};
            sent = sent || isSent;
            subject = subject || isSubject;
        }
        // The text ended inside the header block, so there is no quoted body to read.
        return {};
    }
    return {};
}

}  // namespace sorvane
