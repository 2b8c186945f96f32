/*
 * Turns the bytes of a .docx package into a TWordDocument and builds such bytes from one.
 * ReadWordPackage checks the archive, follows the relationships from the root to the main part,
 * and feeds body, headers, footers and text boxes through TStoryReader; BuildWordPackage sends the
 * same stories through TStoryWriter. Parts and relationships the model has no place for travel in
 * the document's TPackageKeep, filled by reading and put back by writing. Reader and writer share
 * the name tables, whose indexes are the model's numbers. Writing has a fixed order: header and
 * footer parts before the sections that refer to them, relationships after their parts, content
 * types last.
 */
#include "platform/om/word/WordOoxml.h"

#include <expat.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "platform/om/common/OmPackage.h"
#include "platform/om/common/OmXml.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Zip.h"

namespace om::word {

namespace {

// ---- names ---------------------------------------------------------------------------

constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
using ns::CT;
using ns::PR;
using ns::R;
constexpr std::string_view CP =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view DC = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view EP =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr std::string_view CUP =
    "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
constexpr std::string_view VT =
    "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
constexpr std::string_view DS = "http://schemas.openxmlformats.org/officeDocument/2006/customXml";
constexpr std::string_view WP =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
constexpr std::string_view MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";

const std::string RelOfficeDocument = RelType("officeDocument");
// This type lives under the package namespace rather than the officeDocument one, so it is spelled
// out in full instead of going through RelType.
const std::string RelCore =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const std::string RelApp = RelType("extended-properties");
const std::string RelCustom = RelType("custom-properties");
const std::string RelHeader = RelType("header");
const std::string RelFooter = RelType("footer");
const std::string RelSettings = RelType("settings");
const std::string RelCustomXml = RelType("customXml");
const std::string RelCustomXmlProps = RelType("customXmlProps");

const std::string CtMain =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
const std::string CtHeader =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
const std::string CtFooter =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";
const std::string CtSettings =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";
const std::string CtCore = "application/vnd.openxmlformats-package.core-properties+xml";
const std::string CtApp = "application/vnd.openxmlformats-officedocument.extended-properties+xml";
const std::string CtCustom = "application/vnd.openxmlformats-officedocument.custom-properties+xml";
const std::string CtItemProps =
    "application/vnd.openxmlformats-officedocument.customXmlProperties+xml";

// The index is the slot number in the Headers and Footers arrays of a section, in the reader and
// in the writer alike, so the order must match the model's: 0 default, 1 first, 2 even.
const char* const KindNames[3] = {"default", "first", "even"};

// The limits of packages read from outside (as the label reader's).
constexpr std::int32_t MaxEntries = 20000;
// 128 MiB for one entry, tested against both its packed and its unpacked size.
constexpr std::uint64_t MaxEntryBytes = 134217728;
// 1 GiB for the unpacked sizes of all entries together.
constexpr std::uint64_t MaxExpandedBytes = 1073741824;
// 16 MiB for a part that is parsed as XML, a tighter bound than for parts that are merely carried
// along as bytes.
constexpr std::uint64_t MaxPartTextBytes = 16777216;

// Throws and does not return, so callers go on after it as if the tested condition were false,
// without an else branch.
[[noreturn]] void Refuse(const std::string& why) {
    throw EOmError("The file is not a Word document: " + why + ".");
}

std::string Esc(std::string_view s) {
    return XmlEscapeText(s);
}

// 914400 units to the inch divided by 72 points to the inch gives 12700.
constexpr double EmuPerPoint = 12700;  // English metric units per point

// ---- reading the package -------------------------------------------------------------

class TPackage {
  public:
    // All checks on the archive as a whole happen here, before a part is unpacked; once the object
    // exists, the entry count, the names and the declared sizes are known to be within the limits.
    explicit TPackage(const std::string& bytes)
        : FStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) {
        // 22 bytes is the length of a ZIP end record without a comment, so nothing shorter can be
        // an archive.
        if (bytes.size() < 22 || bytes.compare(0, 2, "PK") != 0) Refuse("it is not a package");
        try {
            if (!rtl::FindZipEndRecord(FStream)) Refuse("it is not a package");
            // Opening starts from the beginning of the stream, wherever the search for the end
            // record left it.
            FStream.Seek(0, rtl::TSeekOrigin::soBeginning);
            FZip.Open(FStream);
        } catch (const rtl::Exception& e) {
            Refuse(std::string("the archive is damaged (") + e.what() + ")");
        }
        // An archive without entries is refused here as well as one with more than MaxEntries.
        if (FZip.FileCount() < 1 || FZip.FileCount() > MaxEntries)
            Refuse("it holds too many parts");
        // Names are compared in lower case because part names do not differ by case alone. The
        // override and modelled lookups of ReadWordPackage use lower-case keys too, and two
        // entries such as "word/A.xml" and "word/a.xml" would fall onto one key there.
        std::set<std::string> seen;
        std::uint64_t total = 0;
        for (int i = 0; i < FZip.FileCount(); ++i) {
            const rtl::TZipHeader& h = FZip.FileInfo(i);
            if (!seen.insert(rtl::LowerCase(h.FileName)).second)
                Refuse("it holds two parts named " + h.FileName);
            // These are the sizes the archive declares, so an oversized part is turned down before
            // memory is spent on unpacking it.
            if (h.UncompressedSize > MaxEntryBytes || h.CompressedSize > MaxEntryBytes)
                Refuse("a part is too large");
            // The sum cannot overflow: each addend is at most 128 MiB by the test above, and the
            // total is tested after each addition.
            total += h.UncompressedSize;
            if (total > MaxExpandedBytes) Refuse("it is too large");
        }
    }

    rtl::TZipReader& Zip() { return FZip; }
    // A negative result means that the package has no such part; callers test for that.
    int IndexOf(std::string_view name) const { return FZip.IndexOf(name); }
    // Unpacks one entry whole into memory, up to limit bytes. Any result other than zrOk refuses
    // the package, so callers never work on a partly read part.
    std::string Bytes(int index, std::uint64_t limit = MaxEntryBytes) {
        std::vector<std::uint8_t> out;
        const rtl::TZipReadResult r = FZip.ReadBytes(index, limit, out, true);
        if (r != rtl::TZipReadResult::zrOk)
            Refuse("the part " + FZip.FileName(index) + " cannot be read");
        return std::string(out.begin(), out.end());
    }
    // An XML part's text ('' when absent); UTF-16 parts are refused.
    std::string Xml(std::string_view name) {
        const int i = IndexOf(name);
        if (i < 0) return {};
        // XML parts use the smaller text limit, so a part between 16 and 128 MiB can be carried
        // along but not parsed.
        std::string text = Bytes(i, MaxPartTextBytes);
        if (text.size() >= 2 &&
            ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
            Refuse("the part " + std::string(name) + " is not UTF-8");
        // The byte order mark goes first, because the test for the XML declaration below looks for
        // "<?xml" at position 0.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        // Just the declaration is searched for an encoding name, so the word "utf-16" in the
        // document's own text does no harm. Without a declaration the text is taken as UTF-8.
        const std::size_t declEnd =
            text.compare(0, 5, "<?xml") == 0 ? text.find("?>") : std::string::npos;
        if (declEnd != std::string::npos &&
            rtl::LowerCase(text.substr(0, declEnd)).find("utf-16") != std::string::npos)
            Refuse("the part " + std::string(name) + " is not UTF-8");
        return text;
    }

  private:
    rtl::TMemoryStream FStream;
    rtl::TZipReader FZip;
};

// One relationship of a .rels part. Raw is the whole element again, ready to be written back when
// the model does not handle the relationship; External marks a target that is not a part of this
// package.
struct TRel {
    std::string Id, Type, Target, Raw;
    bool External = false;
};

// Joins a relationship target to the folder of its source part; refuses targets that
// leave the package or are written in a hostile form.
std::string ResolveTarget(std::string_view sourcePart, const TRel& rel) {
    // An internal target must be a plain relative or absolute part name. The test for ".." looks
    // anywhere in the text, so even a name like "a..b.xml" is refused, and a colon rules out drive
    // letters and URL schemes.
    const std::string& t = rel.Target;
    if (rel.External || t.empty() || t.find("..") != std::string::npos ||
        t.find('\\') != std::string::npos || t.find("://") != std::string::npos ||
        t.find(':') != std::string::npos)
        Refuse("a relationship names a part outside the package");
    // An absolute target starts at the package root: "/word/document.xml" becomes
    // "word/document.xml", the form that ZIP entry names have.
    if (t[0] == '/') return t.substr(1);
    // The folder keeps its slash: source "word/document.xml" with target "header1.xml" gives
    // "word/header1.xml". A source without a folder, as for the root relationships, leaves the
    // target unchanged.
    const std::size_t slash = sourcePart.rfind('/');
    return std::string(slash == std::string_view::npos ? "" : sourcePart.substr(0, slash + 1)) + t;
}

// Resolves "../x" targets of parts below a folder (customXml items sit beside word/).
std::string ResolveUpTarget(std::string_view sourcePart, const TRel& rel) {
    // Exactly one leading "../" is taken, and just when the source lies in a folder to climb out
    // of. Every other form goes to ResolveTarget, which refuses whatever still contains "..".
    if (rel.Target.rfind("../", 0) == 0 && rel.Target.find("..", 3) == std::string::npos &&
        sourcePart.find('/') != std::string_view::npos) {
        TRel inner = rel;
        inner.Target = rel.Target.substr(3);
        // For source "word/document.xml" and target "../customXml/item1.xml" the folder is "word"
        // and its parent is empty, so the result is "customXml/item1.xml". With the folder "a/b"
        // the parent would be "a/".
        const std::string folder(sourcePart.substr(0, sourcePart.rfind('/')));
        const std::size_t up = folder.rfind('/');
        const std::string parent = up == std::string::npos ? "" : folder.substr(0, up + 1);
        // The "x" is a placeholder file name: ResolveTarget cuts the source after its last slash,
        // which leaves just the parent folder. The remaining checks on the target are thus applied
        // there as well.
        return ResolveTarget(parent + "x", inner);
    }
    return ResolveTarget(sourcePart, rel);
}

// A missing or empty .rels part yields an empty list, since a part without relationships is quite
// normal. The order of the list is that of the file.
std::vector<TRel> ReadRels(TPackage& pkg, const std::string& relsName) {
    std::vector<TRel> rels;
    const std::string text = pkg.Xml(relsName);
    if (text.empty()) return rels;
    const auto root = ParseXml(text);
    for (const auto& c : root->Children) {
        if (!c->Is(PR, "Relationship")) continue;
        TRel r{c->Attr("", "Id"),
               c->Attr("", "Type"),
               c->Attr("", "Target"),
               {},
               rtl::SameText(c->Attr("", "TargetMode"), "External")};
        // The element is built anew from its attributes, without a namespace prefix, rather than
        // copied. A relationship written with a prefix in the source can therefore be placed
        // beside the ones the writer makes itself.
        r.Raw = "<Relationship Id=\"" + Esc(r.Id) + "\" Type=\"" + Esc(r.Type) + "\" Target=\"" +
                Esc(r.Target) + "\"" + (r.External ? " TargetMode=\"External\"" : "") + "/>";
        rels.push_back(std::move(r));
    }
    return rels;
}

// ---- document content ---------------------------------------------------------------

std::int32_t HexColor(const std::string& v) {
    // The value "auto" has four letters and ends here, as does a missing value.
    if (v.size() != 6) return wdColorAutomatic;
    // Reads the six digits as red, green, blue and then swaps the outer bytes: "FF8000" gives
    // 0xFF8000 and is returned as 0x0080FF. RunProps does the reverse.
    std::uint32_t rgb = 0;
    for (char c : v) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
        // One character that is not a hexadecimal digit makes the whole colour automatic; no
        // partial value is used.
        if (d < 0) return wdColorAutomatic;
        rgb = rgb * 16 + static_cast<std::uint32_t>(d);
    }
    // Word keeps colours as blue, green, red.
    return static_cast<std::int32_t>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// The index is the highlight number kept in the model. ReadRunFormat searches the names and
// RunProps looks them up by index, so entries must not be moved.
const char* const HighlightNames[17] = {
    "none",        "black",   "blue",       "cyan",     "green",    "magenta",
    "red",         "yellow",  "white",      "darkBlue", "darkCyan", "darkGreen",
    "darkMagenta", "darkRed", "darkYellow", "darkGray", "lightGray"};

// Pairs are used instead of an array by index because the underline numbers have gaps, 5 and 8 for
// instance.
struct TUnderlineName {
    std::int32_t Value;
    const char* Name;
};
// An underline missing from this table is handled as a single one in both directions:
// ReadRunFormat falls back to 1 and RunProps to "single".
constexpr TUnderlineName UnderlineNames[] = {{1, "single"},  {2, "words"},       {3, "double"},
                                             {4, "dotted"},  {6, "thick"},       {7, "dash"},
                                             {9, "dotDash"}, {10, "dotDotDash"}, {11, "wave"}};

// Reads a switch such as w:b: an absent element is off, an element without a value is on, and
// otherwise "1", "true" and "on" are on and any other value is off. So <w:b/> is bold and <w:b
// w:val="0"/> is not.
bool OnOff(const TXmlNode* n) {
    if (!n) return false;
    const std::string v = n->Attr(W, "val");
    return v.empty() || v == "1" || v == "true" || v == "on";
}

// Takes direct formatting alone; what is absent or unreadable keeps the default of TCharFormat. A
// null rPr is allowed and gives the plain defaults, which callers use for runs and marks without
// properties.
TCharFormat ReadRunFormat(const TXmlNode* rPr) {
    TCharFormat f;
    if (!rPr) return f;
    // The ascii font stands for the whole run, and RunProps writes it back for the hAnsi and cs
    // ranges too.
    if (const TXmlNode* fonts = rPr->Child(W, "rFonts")) {
        const std::string ascii = fonts->Attr(W, "ascii");
        if (!ascii.empty()) f.Name = ascii;
    }
    f.Bold = OnOff(rPr->Child(W, "b"));
    f.Italic = OnOff(rPr->Child(W, "i"));
    if (const TXmlNode* c = rPr->Child(W, "color")) f.Color = HexColor(c->Attr(W, "val"));
    // The value counts half points, so 21 is read as 10.5 points. The upper bound of 3276 is 1638
    // points, and zero, negative or larger values leave the default size.
    if (const TXmlNode* sz = rPr->Child(W, "sz"))
        if (auto halves = rtl::TryStrToInt(sz->Attr(W, "val"));
            halves && *halves > 0 && *halves <= 3276)
            f.Size = *halves / 2.0;
    // A name that is not in the table leaves the highlight as it was.
    if (const TXmlNode* h = rPr->Child(W, "highlight")) {
        const std::string v = h->Attr(W, "val");
        for (std::int32_t i = 0; i < 17; ++i)
            if (v == HighlightNames[i]) f.Highlight = i;
    }
    if (const TXmlNode* u = rPr->Child(W, "u")) {
        const std::string v = u->Attr(W, "val");
        // Any value but "none" first counts as a single underline; the loop then replaces the 1
        // with the exact number if the name is known.
        f.Underline = v == "none" ? 0 : 1;
        for (const auto& n : UnderlineNames)
            if (v == n.Name) f.Underline = n.Value;
    }
    return f;
}

// What one sectPr says. The arrays are indexed like KindNames and hold ids from the main part's
// relationships, which ReadWordPackage later turns into stories.
struct TSectionRefs {
    std::array<std::string, 3> Headers, Footers;  // relationship ids, '' for none
    TPageSetup Setup;
};

// A length in twentieths of a point, as points; fallback when it is not a number.
double Twips(const TXmlNode& n, std::string_view name, double fallback) {
    const auto v = rtl::TryStrToInt(n.Attr(W, name));
    // 1440 twentieths give 72 points. The sign is dropped, so a negative margin is read by its
    // size.
    return v ? std::abs(*v) / 20.0 : fallback;
}

// Starts from the default page and overwrites just what the section states, so a sectPr without
// pgSz or pgMar still gives a complete page.
TPageSetup ReadPageSetup(const TXmlNode& sectPr) {
    TPageSetup setup;
    if (const TXmlNode* size = sectPr.Child(W, "pgSz")) {
        setup.PageWidth = Twips(*size, "w", setup.PageWidth);
        setup.PageHeight = Twips(*size, "h", setup.PageHeight);
    }
    if (const TXmlNode* mar = sectPr.Child(W, "pgMar")) {
        setup.LeftMargin = Twips(*mar, "left", setup.LeftMargin);
        setup.RightMargin = Twips(*mar, "right", setup.RightMargin);
        setup.TopMargin = Twips(*mar, "top", setup.TopMargin);
        setup.BottomMargin = Twips(*mar, "bottom", setup.BottomMargin);
    }
    if (const TXmlNode* cols = sectPr.Child(W, "cols")) {
        const auto num = rtl::TryStrToInt(cols->Attr(W, "num"));
        // A column count outside 1 to 45 is passed over and the default stays.
        if (num && *num >= 1 && *num <= 45) setup.Columns = *num;
        setup.Spacing = Twips(*cols, "space", setup.Spacing);
    }
    // A page that leaves no room for text reads as the default page.
    return setup.Valid() ? setup : TPageSetup();
}

// Collects the ids without looking at the parts behind them. Should one type occur twice in a
// section, the later reference replaces the earlier one.
TSectionRefs ReadSectionRefs(const TXmlNode& sectPr) {
    TSectionRefs refs;
    refs.Setup = ReadPageSetup(sectPr);
    for (const auto& c : sectPr.Children) {
        const bool header = c->Is(W, "headerReference"), footer = c->Is(W, "footerReference");
        if (!header && !footer) continue;
        const std::string type = c->Attr(W, "type");
        // A reference without a type counts as the default one; a type that is not in KindNames
        // matches no slot and is dropped.
        for (std::size_t k = 0; k < 3; ++k)
            if (type == KindNames[k] || (k == 0 && type.empty()))
                (header ? refs.Headers : refs.Footers)[k] = c->Attr(R, "id");
    }
    return refs;
}

// What a story's reader found beside the text (main story only): tables by their cell
// starts, bookmarks by their ids, and floating text boxes by their anchor position.
struct TReadTable {
    // The outer list holds rows, the inner ones the position in the story where each cell starts.
    // A cell ends where the next one starts, and the last one ends at End.
    std::vector<std::vector<std::int32_t>> Rows;
    // One past the last unit of the table, the story's length when its last cell was finished.
    // KeepTablesApart compares it with the current length.
    std::int32_t End = 0;
};
struct TReadBookmark {
    std::string Name;
    // End stays at -1 until the matching bookmarkEnd has been met; ReadWordPackage then takes
    // Start for a bookmark that never got one.
    std::int32_t Start = 0, End = -1;
};
// Just the place and the XML of a text box are noted during the walk; ReadShape builds it once the
// story is complete.
struct TReadShape {
    std::int32_t Anchor = 0;
    // Points into the parsed tree of the main part and owns nothing, so the tree must outlive the
    // list.
    const TXmlNode* Node = nullptr;  // wp:anchor
};

// Walks block and inline elements in document order and appends units to the story. Positions of
// tables, bookmarks and shapes are taken as the story's length at the moment the element is met,
// so nothing may be inserted earlier in the text afterwards. Call Blocks, then Finish, and read
// the lists after that.
class TStoryReader {
  public:
    // Clears the story at once. With main false, sections, tables, bookmarks and shapes stay empty
    // and just the text with its controls and formats is read.
    TStoryReader(TStory& story, bool main) : FStory(story), FMain(main) { FStory.ClearForLoad(); }

    std::vector<TSectionRefs> Sections;  // main story: one per section, in order
    std::vector<TReadTable> Tables;
    std::vector<TReadBookmark> Bookmarks;  // in order of their starts
    std::vector<TReadShape> Shapes;

    // Calls itself for the content of block controls and is called by Table for each cell, so
    // controls and tables may nest. An element of another kind is tried as a bookmark and
    // otherwise passed over.
    void Blocks(const TXmlNode& parent) {
        for (const auto& c : parent.Children) {
            if (c->Is(W, "p")) {
                Paragraph(*c);
            } else if (c->Is(W, "sdt")) {
                // The start mark is appended before the properties are read; they are then set on
                // the control that the story handed back.
                const auto control = FStory.AppendControlStart(TCharFormat());
                ControlProps(*control, c->Child(W, "sdtPr"));
                // Taken after the start mark, so an unchanged length later means that the control
                // had no content.
                const std::int32_t before = FStory.Length();
                if (const TXmlNode* content = c->Child(W, "sdtContent")) Blocks(*content);
                // Content that ends with a table gets a paragraph here, since the end mark below
                // needs a paragraph mark to stand before.
                KeepTablesApart();
                // The end mark goes before the mark of the content's last paragraph.
                if (FStory.Length() > before) {
                    FStory.AppendControlEndBeforeLastUnit(control);
                } else {
                    // A control without content gets a paragraph of its own: start mark, end mark,
                    // paragraph mark.
                    FStory.AppendControlEnd(control, TCharFormat());
                    FStory.AppendParagraphEnd(ParagraphMarkUnit, TParaFormat(), TCharFormat());
                }
            } else if (c->Is(W, "tbl")) {
                Table(*c);
            } else if (c->Is(W, "sectPr") && FMain && FTableDepth == 0) {
                // This is the sectPr at the end of the body, which describes the last section. The
                // earlier ones sit in paragraph properties and are gathered in Paragraph, so the
                // list comes out in document order.
                Sections.push_back(ReadSectionRefs(*c));
            } else {
                Bookmark(*c);
            }
        }
    }

    // Must be called once after the last Blocks: a table at the very end still needs its following
    // paragraph, and FinishLoad then closes the loading begun in the constructor.
    void Finish() {
        KeepTablesApart();
        FStory.FinishLoad();
    }

  private:
    // A paragraph always follows a table.
    void KeepTablesApart() {
        // If the length still equals the end of the last table, nothing has been appended since. A
        // table ending at 12 in a story of length 12 gets an empty paragraph, and the length
        // becomes 13; a second call then finds a difference and does nothing.
        if (!Tables.empty() && Tables.back().End == FStory.Length())
            FStory.AppendParagraphEnd(ParagraphMarkUnit, TParaFormat(), TCharFormat());
    }

    // Tables of the main story keep their cells; elsewhere (and nested) only their
    // paragraphs are kept.
    void Table(const TXmlNode& tbl) {
        // Just a top-level table of the main story is recorded. The cells of others are still
        // walked below, so their paragraphs join the surrounding text.
        const bool modelled = FMain && FTableDepth == 0;
        // Two tables in a row would otherwise touch; the paragraph goes in before the first cell
        // position of the new one is taken.
        if (modelled) KeepTablesApart();
        // Raised for the whole walk through the cells: a depth above zero keeps nested tables from
        // being recorded and section breaks inside cells from being read.
        ++FTableDepth;
        TReadTable table;
        for (const auto& tr : tbl.Children) {
            if (!tr->Is(W, "tr")) {
                // Bookmarks may begin or end between rows and between cells; they are noted at the
                // current end of the text.
                Bookmark(*tr);
                continue;
            }
            std::vector<std::int32_t> row;
            for (const auto& tc : tr->Children) {
                if (!tc->Is(W, "tc")) {
                    Bookmark(*tc);
                    continue;
                }
                const std::int32_t start = FStory.Length();
                Blocks(*tc);
                KeepTablesApart();
                // A cell covers at least one paragraph. Without this, two cells would start at the
                // same position and the writer could not tell their paragraphs apart.
                if (FStory.Length() == start)
                    FStory.AppendParagraphEnd(ParagraphMarkUnit, TParaFormat(), TCharFormat());
                row.push_back(start);
            }
            // A row without cells is dropped, so the writer can rely on a first and a last cell in
            // each row to open and close it.
            if (!row.empty()) table.Rows.push_back(std::move(row));
        }
        --FTableDepth;
        if (!modelled || table.Rows.empty()) return;
        // Set after all cells, so it is the position right behind the last one's final paragraph
        // mark.
        table.End = FStory.Length();
        Tables.push_back(std::move(table));
    }

    // bookmarkStart and bookmarkEnd, wherever they stand; true when n was one.
    bool Bookmark(const TXmlNode& n) {
        if (!FMain) return false;
        if (n.Is(W, "bookmarkStart")) {
            const std::string name = n.Attr(W, "name");
            if (!name.empty()) {
                // Keeps the index rather than a pointer, because the vector moves its elements as
                // it grows. If an id starts again while still open, the later start takes over the
                // id.
                FBookmarkById[n.Attr(W, "id")] = Bookmarks.size();
                Bookmarks.push_back(TReadBookmark{name, FStory.Length(), -1});
            }
            return true;
        }
        if (n.Is(W, "bookmarkEnd")) {
            const auto it = FBookmarkById.find(n.Attr(W, "id"));
            // An end whose id has no open start is ignored, which also covers bookmarks that were
            // skipped for lack of a name.
            if (it != FBookmarkById.end()) {
                Bookmarks[it->second].End = FStory.Length();
                // Once closed, the id is free again, so a second end with the same id cannot move
                // the first one.
                FBookmarkById.erase(it);
            }
            return true;
        }
        return false;
    }

    // A floating text box of a run's drawing (as written, or in its compatibility form).
    void Drawing(const TXmlNode& run) {
        if (!FMain) return;
        for (const auto& part : run.Children) {
            const TXmlNode* drawing = nullptr;
            if (part->Is(W, "drawing")) {
                drawing = part.get();
            } else if (part->Is(MC, "AlternateContent")) {
                // Just the Choice branch is searched; a drawing in the Fallback branch would be
                // the same picture in an older form and would count twice.
                if (const TXmlNode* choice = part->Child(MC, "Choice"))
                    drawing = choice->Child(W, "drawing");
            }
            if (!drawing) continue;
            // Inline drawings are passed over, because they have no anchor. The position is the
            // one before the text of the run that carries the drawing.
            for (const auto& anchor : drawing->Children)
                if (anchor->Is(WP, "anchor")) Shapes.push_back(TReadShape{FStory.Length(), anchor.get()});
        }
    }

    // Without an sdtPr the control keeps its defaults.
    void ControlProps(TControl& control, const TXmlNode* pr) {
        if (!pr) return;
        if (const TXmlNode* a = pr->Child(W, "alias")) control.Title = a->Attr(W, "val");
        if (const TXmlNode* t = pr->Child(W, "tag")) control.Tag = t->Attr(W, "val");
        if (const TXmlNode* l = pr->Child(W, "lock")) {
            const std::string v = l->Attr(W, "val");
            // The single lock value covers two flags: "sdtLocked" protects the control,
            // "contentLocked" its text and "sdtContentLocked" both. Any other value clears both.
            control.LockControl = v == "sdtLocked" || v == "sdtContentLocked";
            control.LockContents = v == "contentLocked" || v == "sdtContentLocked";
        }
    }

    // Appends the runs of a paragraph, or of a wrapper inside one, in order. Hyperlinks,
    // insertions, smart tags and simple fields are dissolved: their runs are read by recursion and
    // the wrapper itself is not kept. A w:del wrapper is not among them, so deleted text stays
    // out.
    void Inline(const TXmlNode& parent) {
        for (const auto& c : parent.Children) {
            if (c->Is(W, "r")) {
                const TCharFormat f = ReadRunFormat(c->Child(W, "rPr"));
                // Remembered so that the marks of a following inline control take the format of
                // the text beside them.
                FLastFormat = f;
                // Comes before the text is appended, so that an anchor gets the position where its
                // run begins.
                Drawing(*c);
                // Tabs become tab characters and breaks become vertical tabs; TStoryWriter turns
                // these two characters back into elements. Other children of a run add no text.
                for (const auto& part : c->Children) {
                    if (part->Is(W, "t"))
                        FStory.AppendText(rtl::Utf8ToUtf16(part->InnerText()), f);
                    else if (part->Is(W, "tab"))
                        FStory.AppendText(u"\t", f);
                    else if (part->Is(W, "br") || part->Is(W, "cr"))
                        FStory.AppendText(u"\v", f);
                }
            } else if (c->Is(W, "sdt")) {
                // The start mark takes the format of the run before it, or that of the paragraph
                // mark if the control comes first.
                const auto control = FStory.AppendControlStart(FLastFormat);
                ControlProps(*control, c->Child(W, "sdtPr"));
                if (const TXmlNode* content = c->Child(W, "sdtContent")) Inline(*content);
                // By now FLastFormat may have been changed by the runs inside, so the end mark
                // matches the last text of the control.
                FStory.AppendControlEnd(control, FLastFormat);
            } else if (c->Is(W, "hyperlink") || c->Is(W, "ins") || c->Is(W, "smartTag") ||
                       c->Is(W, "customXml") || c->Is(W, "fldSimple")) {
                Inline(*c);
            } else {
                Bookmark(*c);
            }
        }
    }

    // The text goes in before the closing unit, because the paragraph's format and style are
    // attached when that unit is appended.
    void Paragraph(const TXmlNode& p) {
        TParaFormat para;
        const TXmlNode* pPr = p.Child(W, "pPr");
        const TXmlNode* sectPr = nullptr;
        if (pPr) {
            if (const TXmlNode* style = pPr->Child(W, "pStyle")) para.Style = style->Attr(W, "val");
            if (const TXmlNode* jc = pPr->Child(W, "jc")) {
                const std::string v = jc->Attr(W, "val");
                // The numbers are those that the writer's Paragraph expects: 1 centre, 2 right, 3
                // justified, and 0 for left and for values not listed.
                para.Alignment = (v == "center")                      ? 1
                                 : (v == "right" || v == "end")       ? 2
                                 : (v == "both" || v == "distribute") ? 3
                                                                      : 0;
            }
            // No section ends inside a table.
            if (FMain && FTableDepth == 0) sectPr = pPr->Child(W, "sectPr");
        }
        // Reset first, so that the format of the previous paragraph's last run does not carry over
        // to a paragraph without properties.
        FLastFormat = TCharFormat();
        if (pPr) FLastFormat = ReadRunFormat(pPr->Child(W, "rPr"));
        // Copied before the runs are read, because Inline overwrites FLastFormat while the mark
        // must keep its own format.
        const TCharFormat markFormat = FLastFormat;
        Inline(p);
        // A section break takes the place of the ordinary paragraph mark, and one entry joins
        // Sections for it. That pairing is what lets ReadWordPackage match sections with breaks.
        if (sectPr) {
            Sections.push_back(ReadSectionRefs(*sectPr));
            FStory.AppendParagraphEnd(SectionBreakUnit, para, markFormat);
        } else {
            FStory.AppendParagraphEnd(ParagraphMarkUnit, para, markFormat);
        }
    }

    TStory& FStory;
    bool FMain;
    TCharFormat FLastFormat;
    // 0 outside tables; raised and lowered by Table alone.
    int FTableDepth = 0;
    // Bookmarks that have started but not ended, by their id in the file, with their index in
    // Bookmarks.
    std::map<std::string, std::size_t> FBookmarkById;
};

// Reads a complete story in one call. The section list is copied out if wanted; null means that
// the caller has no use for it, as for headers, footers and text boxes.
void ReadStory(TStory& story, const TXmlNode& container, bool main,
               std::vector<TSectionRefs>* sections) {
    TStoryReader reader(story, main);
    reader.Blocks(container);
    reader.Finish();
    if (sections) *sections = reader.Sections;
}

// 914400 gives 72 points. Text that is not a whole number gives 0, and the result is held within
// 1584 points either way, which is 22 inches.
double EmuPoints(std::string_view text) {
    const auto v = rtl::TryStrToInt64(text);
    if (!v) return 0;
    return std::clamp(static_cast<double>(*v) / EmuPerPoint, -1584.0, 1584.0);
}

// A floating text box of a wp:anchor; other drawings are not part of the model.
void ReadShape(TWordDocument& doc, std::int32_t anchorPos, const TXmlNode& anchor) {
    // Each step yields null if the one before did, so a picture or a chart ends at the single test
    // below and adds nothing to the document.
    const TXmlNode* graphic = anchor.Child(A, "graphic");
    const TXmlNode* data = graphic ? graphic->Child(A, "graphicData") : nullptr;
    const TXmlNode* wsp = data ? data->Child(WPS, "wsp") : nullptr;
    const TXmlNode* txbx = wsp ? wsp->Child(WPS, "txbx") : nullptr;
    const TXmlNode* content = txbx ? txbx->Child(W, "txbxContent") : nullptr;
    if (!content) return;
    const auto shape = doc.AddTextbox(anchorPos, 0, 0, 0, 0);
    // The anchor is a live position in the main story, so it moves along when text before it is
    // edited; the number noted during reading would not.
    shape->Anchor = std::make_unique<TLivePos>(*doc.MainStory(), anchorPos, TGravity::gvMark);
    // The name that AddTextbox chose stays if the file gives none.
    if (const TXmlNode* pr = anchor.Child(WP, "docPr"); pr && !pr->Attr("", "name").empty())
        shape->Name = pr->Attr("", "name");
    const std::string locked = anchor.Attr("", "locked");
    shape->LockAnchor = locked == "1" || locked == "true";
    // The numbers are the indexes of the horizontal and vertical tables in DrawingXml: 0 margin, 1
    // page, 2 column or paragraph, 3 character or line. Reference frames not listed here are read
    // as 2.
    if (const TXmlNode* h = anchor.Child(WP, "positionH")) {
        const std::string from = h->Attr("", "relativeFrom");
        shape->RelativeHorizontal = from == "page"        ? 1
                                    : from == "margin"    ? 0
                                    : from == "character" ? 3
                                                          : 2;
        // A position given as an alignment has no posOffset and leaves Left untouched.
        if (const TXmlNode* off = h->Child(WP, "posOffset")) shape->Left = EmuPoints(off->InnerText());
    }
    if (const TXmlNode* v = anchor.Child(WP, "positionV")) {
        const std::string from = v->Attr("", "relativeFrom");
        shape->RelativeVertical = from == "page"     ? 1
                                  : from == "margin" ? 0
                                  : from == "line"   ? 3
                                                     : 2;
        if (const TXmlNode* off = v->Child(WP, "posOffset")) shape->Top = EmuPoints(off->InnerText());
    }
    // A size cannot be negative, so the lower half of the range that EmuPoints allows is cut off
    // here.
    if (const TXmlNode* extent = anchor.Child(WP, "extent")) {
        shape->Width = std::max(0.0, EmuPoints(extent->Attr("", "cx")));
        shape->Height = std::max(0.0, EmuPoints(extent->Attr("", "cy")));
    }
    const std::string behind = anchor.Attr("", "behindDoc");
    // Both forms without wrapping share one element and are told apart by behindDoc: 5 lies behind
    // the text, 3 in front of it.
    if (anchor.Child(WP, "wrapNone")) shape->WrapType = behind == "1" || behind == "true" ? 5 : 3;
    if (anchor.Child(WP, "wrapSquare")) shape->WrapType = 0;
    if (anchor.Child(WP, "wrapTight")) shape->WrapType = 1;
    if (anchor.Child(WP, "wrapThrough")) shape->WrapType = 2;
    if (anchor.Child(WP, "wrapTopAndBottom")) shape->WrapType = 4;
    if (const TXmlNode* sp = wsp->Child(WPS, "spPr")) {
        // The fill counts as visible unless it is expressly switched off. The outline below
        // follows the same rule, so a shape without an ln element still has a visible line.
        shape->FillVisible = sp->Child(A, "noFill") == nullptr;
        const TXmlNode* ln = sp->Child(A, "ln");
        shape->LineVisible = !(ln && ln->Child(A, "noFill"));
    }
    if (const TXmlNode* body = wsp->Child(WPS, "bodyPr")) {
        shape->WordWrap = body->Attr("", "wrap") != "none";
        // An inset that is absent takes the format's own default: 7.2 points at the sides, which
        // is 91440 units, and 3.6 points above and below, which is 45720. An inset of 0 in the
        // file is kept as 0.
        const auto inset = [&](const char* name, double fallback) {
            const std::string v = body->Attr("", name);
            return v.empty() ? fallback : std::max(0.0, EmuPoints(v));
        };
        shape->MarginLeft = inset("lIns", 7.2);
        shape->MarginRight = inset("rIns", 7.2);
        shape->MarginTop = inset("tIns", 3.6);
        shape->MarginBottom = inset("bIns", 3.6);
    }
    // Read as a secondary story: tables within a text box are reduced to their paragraphs, and its
    // bookmarks are not recorded.
    ReadStory(*shape->Text, *content, false, nullptr);
}

// ---- writing content ----------------------------------------------------------------

std::string RunProps(const TCharFormat& f) {
    // The elements are appended in the order the schema sets for run properties: fonts, bold,
    // italic, colour, size, highlight, underline. New ones must go in at their proper place.
    std::string x = "<w:rPr><w:rFonts w:ascii=\"" + Esc(f.Name) + "\" w:hAnsi=\"" + Esc(f.Name) +
                    "\" w:cs=\"" + Esc(f.Name) + "\"/>";
    if (f.Bold) x += "<w:b/>";
    if (f.Italic) x += "<w:i/>";
    // An automatic colour is expressed by leaving the element out.
    if (f.Color != wdColorAutomatic) {
        // The stored value has blue in the high byte, so the low byte is written first: 0x0080FF
        // becomes "FF8000". The mask keeps each part to two digits, so six digits and the closing
        // zero fit into hex.
        const auto bgr = static_cast<std::uint32_t>(f.Color) & 0xFFFFFF;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", bgr & 0xFF, (bgr >> 8) & 0xFF,
                      (bgr >> 16) & 0xFF);
        x += "<w:color w:val=\"" + std::string(hex) + "\"/>";
    }
    // Back to half points, rounded: 10.5 becomes 21.
    const auto halves = static_cast<long>(std::lround(f.Size * 2));
    x += "<w:sz w:val=\"" + std::to_string(halves) + "\"/><w:szCs w:val=\"" +
         std::to_string(halves) + "\"/>";
    // 0 means no highlight and writes nothing; the bound protects the lookup in HighlightNames.
    if (f.Highlight > 0 && f.Highlight < 17)
        x += "<w:highlight w:val=\"" + std::string(HighlightNames[f.Highlight]) + "\"/>";
    if (f.Underline != 0) {
        const char* name = "single";
        for (const auto& n : UnderlineNames)
            if (n.Value == f.Underline) name = n.Name;
        x += "<w:u w:val=\"" + std::string(name) + "\"/>";
    }
    return x + "</w:rPr>";
}

// The counterpart of TStoryReader::ControlProps. Title and tag are left out when empty, and the
// two lock flags are folded into one value.
std::string ControlProps(const TControl& c) {
    std::string x = "<w:sdtPr>";
    if (!c.Title.empty()) x += "<w:alias w:val=\"" + Esc(c.Title) + "\"/>";
    if (!c.Tag.empty()) x += "<w:tag w:val=\"" + Esc(c.Tag) + "\"/>";
    // "sdtContentLocked" is tested first, since it stands for both flags together; with neither
    // set, no lock element is written.
    const char* lock = c.LockControl && c.LockContents ? "sdtContentLocked"
                       : c.LockControl                 ? "sdtLocked"
                       : c.LockContents                ? "contentLocked"
                                                       : nullptr;
    if (lock) x += "<w:lock w:val=\"" + std::string(lock) + "\"/>";
    return x + "<w:richText/></w:sdtPr>";
}

// Declared ahead because the two need each other: the main story's writer calls it for each text
// box, and it runs a new TStoryWriter over the text inside the box.
std::string DrawingXml(const TWordShape& shape, std::size_t id);

// The constructor works out everything that stands around or between the text, keyed by paragraph
// or by position; Write then goes through the paragraphs once and puts it in. The story is held by
// reference and its controls by pointer, so it must not change between construction and Write.
class TStoryWriter {
  public:
    // sectPrFor(n): the sectPr element closing section n (1-based). With doc (the main
    // story's), its tables, bookmarks and text boxes are written too.
    TStoryWriter(const TStory& story, std::function<std::string(std::int32_t)> sectPrFor,
                 const TWordDocument* doc = nullptr)
        : FStory(story), FSectPr(std::move(sectPrFor)) {
        const std::int32_t n = story.ParagraphCount();
        // Paragraphs start out as lying outside tables; Extras gives those in cells the number of
        // their cell. Without doc all of them keep -1.
        FContainer.assign(static_cast<std::size_t>(n), -1);
        // Has to run before the loop over the controls, which compares the cell numbers it
        // assigns.
        if (doc) Extras(*doc);
        for (const auto& c : story.Controls()) {
            // ParagraphEnd is one past the paragraph mark. In a paragraph covering positions 10 to
            // 14 it is 15, the mark is at 14, and a block control's end mark at 13, which is the
            // end minus 2. This is where TStoryReader puts it.
            const std::int32_t ps = story.ParagraphAt(c->StartMark);
            const std::int32_t pe = story.ParagraphAt(c->EndMark);
            // A control within one paragraph is written inside it, around runs. That includes one
            // which wraps the whole text of a single paragraph.
            if (ps == pe) {
                FInline.insert(c.get());
                continue;
            }
            // Whole paragraphs: starts a paragraph and ends right before a paragraph mark.
            bool whole = story.ParagraphStart(ps) == c->StartMark &&
                         story.ParagraphEnd(pe) - 2 == c->EndMark;
            // A block control stays within one cell, or outside the tables.
            for (std::int32_t k = ps; k <= pe && whole; ++k)
                whole = FContainer[static_cast<std::size_t>(k)] ==
                        FContainer[static_cast<std::size_t>(ps)];
            // Opening and closing are recorded together or not at all, so the tags stay balanced.
            if (whole && pe < n) {
                FBlockStarts[ps].push_back(c.get());
                FBlockEnds[pe].push_back(c.get());
            }
            // Anything else cannot be written as a control; its text is kept.
        }
    }

    // Meant to be called once. The section counter starts at 1 and is advanced by Paragraph at
    // each section break, so the sectPr elements follow document order.
    std::string Write() {
        std::string x;
        std::int32_t section = 1;
        for (std::int32_t i = 0; i < FStory.ParagraphCount(); ++i) {
            // Table tags open before control tags and close after them, because a block control
            // lies within a cell; swapping the two would cross the elements.
            if (const auto t = FTableBefore.find(i); t != FTableBefore.end()) x += t->second;
            for (const TControl* c : FBlockStarts[i])
                x += "<w:sdt>" + ControlProps(*c) + "<w:sdtContent>";
            x += Paragraph(i, section);
            // All closing tags are alike, so their number is enough and the order of the controls
            // does not matter.
            for (std::size_t k = 0; k < FBlockEnds[i].size(); ++k) x += "</w:sdtContent></w:sdt>";
            if (const auto t = FTableAfter.find(i); t != FTableAfter.end()) x += t->second;
        }
        return x;
    }

  private:
    // Turns tables, bookmarks and text boxes into ready pieces of XML, filed under the paragraph
    // or position where Write and Paragraph will meet them.
    void Extras(const TWordDocument& doc) {
        // Tables: rows of cells, each cell a run of whole paragraphs.
        std::int32_t cellNo = 0;
        for (const auto& t : doc.Tables()) {
            // Starts at 1, so the division below is sound even for a table without cells. The
            // widest row decides the number of grid columns.
            std::size_t columns = 1;
            for (const auto& row : t->Rows) columns = std::max(columns, row.size());
            // The 9360 twentieths are 6.5 inches of text width, shared evenly: three columns get
            // 3120 each. The model's own page width is not consulted.
            const long gridWidth = 9360 / static_cast<long>(columns);
            std::string open = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>";
            for (std::size_t k = 0; k < columns; ++k)
                open += "<w:gridCol w:w=\"" + std::to_string(gridWidth) + "\"/>";
            open += "</w:tblGrid>";
            for (std::size_t r = 0; r < t->Rows.size(); ++r)
                for (std::size_t c = 0; c < t->Rows[r].size(); ++c) {
                    // The first and last paragraph of the cell. CellEnd is one past the cell, so
                    // one is taken off to land on its last paragraph mark.
                    const std::int32_t first = FStory.ParagraphAt(t->CellStart(r, c));
                    const std::int32_t last = FStory.ParagraphAt(t->CellEnd(r, c) - 1);
                    // Cells are numbered through all tables, so paragraphs of two different tables
                    // never share a number.
                    for (std::int32_t k = first; k <= last; ++k)
                        FContainer[static_cast<std::size_t>(k)] = cellNo;
                    ++cellNo;
                    // Pieces are appended from outside in: the table with its grid before the
                    // first cell, the row before each first cell of a row, then the cell.
                    std::string& before = FTableBefore[first];
                    if (r == 0 && c == 0) before += open;
                    if (c == 0) before += "<w:tr>";
                    before += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(gridWidth) +
                              "\" w:type=\"dxa\"/></w:tcPr>";
                    // And closed from inside out: the cell, then the row after its last cell, then
                    // the table after its last row. A cell of one paragraph has both pieces at the
                    // same index.
                    std::string& after = FTableAfter[last];
                    after += "</w:tc>";
                    if (c + 1 == t->Rows[r].size()) after += "</w:tr>";
                    if (c + 1 == t->Rows[r].size() && r + 1 == t->Rows.size()) after += "</w:tbl>";
                }
        }
        // Bookmarks: at a position, the ends of those that close there, then the starts
        // (a collapsed one with its end); then the text boxes anchored there.
        std::map<std::int32_t, std::string> ends, starts;
        std::size_t id = 0;
        for (const auto& b : doc.Bookmarks()) {
            // Bookmarks are numbered afresh from 0; the ids of the file that was read are not
            // kept, and just the match between start and end counts.
            const std::string n = std::to_string(id++);
            const std::int32_t s = b->Start->Pos(), e = b->End->Pos();
            starts[s] += "<w:bookmarkStart w:id=\"" + n + "\" w:name=\"" + Esc(b->Name) + "\"/>";
            (s == e ? starts[s] : ends[e]) += "<w:bookmarkEnd w:id=\"" + n + "\"/>";
        }
        // Ends are filed first, so that a bookmark closing at a position is finished before
        // another one opens there.
        for (auto& [pos, xml] : ends) FAt[pos] += xml;
        for (auto& [pos, xml] : starts) FAt[pos] += xml;
        // Text boxes come last at their position and are numbered from 1. The number serves as the
        // drawing's id and as part of its stacking height.
        std::size_t shapeId = 1;
        for (const auto& shape : doc.Shapes())
            FAt[shape->Anchor->Pos()] += DrawingXml(*shape, shapeId++);
    }

    // What stands at a position besides text, or ''.
    std::string At(std::int32_t pos) const {
        const auto it = FAt.find(pos);
        return it == FAt.end() ? std::string() : it->second;
    }

    // Writes one paragraph: its properties, then its units gathered into runs. The section number
    // is passed by reference and advances if this paragraph ends a section.
    std::string Paragraph(std::int32_t index, std::int32_t& section) {
        // The unit at e - 1 is the paragraph's own mark, which is expressed by the w:p element
        // itself and not by text.
        const std::int32_t s = FStory.ParagraphStart(index), e = FStory.ParagraphEnd(index);
        const bool breakHere =
            FStory.Units()[static_cast<std::size_t>(e - 1)] == SectionBreakUnit && FStory.IsMain();
        std::string x = "<w:p>";
        const TParaFormat& format = FStory.ParaFormatOfParagraph(index);
        const std::int32_t align = format.Alignment;
        std::string pPr;
        // pStyle comes first in a paragraph's properties.
        if (!format.Style.empty()) pPr += "<w:pStyle w:val=\"" + Esc(format.Style) + "\"/>";
        if (align == 1)
            pPr += "<w:jc w:val=\"center\"/>";
        else if (align == 2)
            pPr += "<w:jc w:val=\"right\"/>";
        else if (align == 3)
            pPr += "<w:jc w:val=\"both\"/>";
        // Uses the current number and then moves on. The last section has no break, so
        // BuildWordPackage appends its sectPr after the whole body.
        if (breakHere) pPr += FSectPr(section++);
        if (!pPr.empty()) x += "<w:pPr>" + pPr + "</w:pPr>";
        std::u16string run;
        // Points at the format of the text gathered in run, and stays null until the first text
        // unit.
        const TCharFormat* runFormat = nullptr;
        // Closes the gathered run, if there is one, with its format. It has to be called before
        // anything else is appended to x, or text and elements would change places.
        const auto flush = [&] {
            if (run.empty()) return;
            x += "<w:r>" + RunProps(*runFormat);
            std::u16string text;
            // Tabs and breaks are elements of their own, so the text is cut at them: "a", a tab
            // and "b" become a text element, w:tab and a second text element within one run.
            // Spaces at the edges survive through xml:space.
            const auto flushText = [&] {
                if (!text.empty())
                    x += "<w:t xml:space=\"preserve\">" + Esc(rtl::Utf16ToUtf8(text)) + "</w:t>";
                text.clear();
            };
            for (char16_t u : run) {
                if (u == u'\t')
                    flushText(), x += "<w:tab/>";
                else if (u == u'\v')
                    flushText(), x += "<w:br/>";
                else
                    text.push_back(u);
            }
            flushText();
            x += "</w:r>";
            run.clear();
        };
        for (std::int32_t p = s; p < e - 1; ++p) {
            // Bookmarks and drawings at p stand before the unit at p, so the text before them is
            // written out first.
            if (const std::string extra = At(p); !extra.empty()) {
                flush();
                x += extra;
            }
            const TUnitKind kind = FStory.KindAt(p);
            if (kind != TUnitKind::ukText) {
                const TControl* c = ControlAt(p, kind);
                // Marks of controls that are not inline write nothing here: Write has already
                // placed block controls around the paragraphs, and the rest keep just their text.
                if (c && FInline.count(c)) {
                    flush();
                    x += kind == TUnitKind::ukControlStart
                             ? "<w:sdt>" + ControlProps(*c) + "<w:sdtContent>"
                             : std::string("</w:sdtContent></w:sdt>");
                }
                continue;
            }
            const TCharFormat& f = FStory.CharFormatAt(p);
            // Formats are compared by value, so neighbouring text with equal formatting ends up in
            // one run however it was split when read.
            if (runFormat && !(f == *runFormat)) flush();
            runFormat = &f;
            run.push_back(FStory.Units()[static_cast<std::size_t>(p)]);
        }
        flush();
        // Whatever is anchored at the paragraph mark comes after the last run.
        x += At(e - 1);
        // The position behind the last mark belongs to no further paragraph, so the last one takes
        // it. In other paragraphs e is the start of the next, which writes it itself.
        if (e == FStory.Length()) x += At(e);
        return x + "</w:p>";
    }

    // A plain search through the controls, comparing the start or the end mark according to kind;
    // null if no control has its mark at this position.
    const TControl* ControlAt(std::int32_t pos, TUnitKind kind) const {
        for (const auto& c : FStory.Controls())
            if ((kind == TUnitKind::ukControlStart ? c->StartMark : c->EndMark) == pos)
                return c.get();
        return nullptr;
    }

    const TStory& FStory;
    std::function<std::string(std::int32_t)> FSectPr;
    // Controls that lie within one paragraph; Paragraph writes their tags, while those in
    // FBlockStarts and FBlockEnds are left to Write.
    std::set<const TControl*> FInline;
    // By the index of the first and of the last paragraph that the control encloses.
    std::map<std::int32_t, std::vector<const TControl*>> FBlockStarts, FBlockEnds;
    std::vector<std::int32_t> FContainer;  // per paragraph: its cell's number, -1 outside
    std::map<std::int32_t, std::string> FTableBefore, FTableAfter;  // by paragraph
    std::map<std::int32_t, std::string> FAt;                        // by position
};

// Rounded to a whole unit, as the format wants integers: 72 points give 914400.
std::string Emu(double points) {
    return std::to_string(std::llround(points * EmuPerPoint));
}

std::string DrawingXml(const TWordShape& shape, std::size_t id) {
    // The counterparts of the numbers that ReadShape assigns. The clamp below keeps a value
    // outside 0 to 3 from reading past the four entries.
    static const char* const horizontal[] = {"margin", "page", "column", "character"};
    static const char* const vertical[] = {"margin", "page", "paragraph", "line"};
    // Tight and through wrapping require an outline. This one is the plain rectangle around the
    // shape, with both sides scaled to 21600.
    const std::string polygon =
        "<wp:wrapPolygon edited=\"0\"><wp:start x=\"0\" y=\"0\"/><wp:lineTo x=\"0\" "
        "y=\"21600\"/><wp:lineTo x=\"21600\" y=\"21600\"/><wp:lineTo x=\"21600\" "
        "y=\"0\"/><wp:lineTo x=\"0\" y=\"0\"/></wp:wrapPolygon>";
    std::string wrap;
    // Types 3 and 5 both fall to the default branch, and behindDoc below tells them apart.
    switch (shape.WrapType) {
        case 0:
            wrap = "<wp:wrapSquare wrapText=\"bothSides\"/>";
            break;
        case 1:
            wrap = "<wp:wrapTight wrapText=\"bothSides\">" + polygon + "</wp:wrapTight>";
            break;
        case 2:
            wrap = "<wp:wrapThrough wrapText=\"bothSides\">" + polygon + "</wp:wrapThrough>";
            break;
        case 4:
            wrap = "<wp:wrapTopAndBottom/>";
            break;
        default:
            wrap = "<wp:wrapNone/>";
    }
    // The size is used twice, for the anchor's extent and for the shape's own transform, and both
    // must agree.
    const std::string cx = Emu(shape.Width), cy = Emu(shape.Height);
    const std::string noFill = "<a:noFill/>";
    // The distances of 114300 units are 9 points at the sides. The stacking height grows with id,
    // so a later text box lies above an earlier one. Fill and line are either absent or plain
    // white and black, as the model holds just their visibility. The text comes from a writer
    // without doc, so it has no bookmarks or nested boxes.
    return "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"114300\" "
           "distR=\"114300\" simplePos=\"0\" relativeHeight=\"" +
           std::to_string(251659264 + id) + "\" behindDoc=\"" + (shape.WrapType == 5 ? "1" : "0") +
           "\" locked=\"" + (shape.LockAnchor ? "1" : "0") +
           "\" layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/>"
           "<wp:positionH relativeFrom=\"" +
           horizontal[std::clamp(shape.RelativeHorizontal, 0, 3)] + "\"><wp:posOffset>" +
           Emu(shape.Left) + "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"" +
           vertical[std::clamp(shape.RelativeVertical, 0, 3)] + "\"><wp:posOffset>" +
           Emu(shape.Top) + "</wp:posOffset></wp:positionV><wp:extent cx=\"" + cx + "\" cy=\"" +
           cy + "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>" + wrap +
           "<wp:docPr id=\"" + std::to_string(id) + "\" name=\"" + Esc(shape.Name) +
           "\"/><wp:cNvGraphicFramePr/><a:graphic><a:graphicData "
           "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp>"
           "<wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
           cx + "\" cy=\"" + cy + "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>" +
           (shape.FillVisible ? "<a:solidFill><a:srgbClr val=\"FFFFFF\"/></a:solidFill>" : noFill) +
           "<a:ln w=\"6350\">" +
           (shape.LineVisible ? "<a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill>" : noFill) +
           "</a:ln></wps:spPr><wps:txbx><w:txbxContent>" +
           TStoryWriter(*shape.Text, [](std::int32_t) { return std::string(); }).Write() +
           "</w:txbxContent></wps:txbx><wps:bodyPr rot=\"0\" wrap=\"" +
           (shape.WordWrap ? "square" : "none") + "\" lIns=\"" + Emu(shape.MarginLeft) +
           "\" tIns=\"" + Emu(shape.MarginTop) + "\" rIns=\"" + Emu(shape.MarginRight) +
           "\" bIns=\"" + Emu(shape.MarginBottom) +
           "\" anchor=\"t\"/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";
}

// A story with no more than its closing paragraph mark. A control counts as content even if it
// holds no text.
bool StoryIsEmpty(const TStory& story) {
    return story.Length() <= 1 && story.Controls().empty();
}

// ---- settings ------------------------------------------------------------------------

// The children of settings in schema order, as far as they come before docVars and
// right after it.
const char* const SettingsBeforeDocVars[] = {"writeProtection",
                                             "view",
                                             "zoom",
                                             "removePersonalInformation",
                                             "removeDateAndTime",
                                             "doNotDisplayPageBoundaries",
                                             "displayBackgroundShape",
                                             "printPostScriptOverText",
                                             "printFractionalCharacterWidth",
                                             "printFormsData",
                                             "embedTrueTypeFonts",
                                             "embedSystemFonts",
                                             "saveSubsetFonts",
                                             "saveFormsData",
                                             "mirrorMargins",
                                             "alignBordersAndEdges",
                                             "bordersDoNotSurroundHeader",
                                             "bordersDoNotSurroundFooter",
                                             "gutterAtTop",
                                             "hideSpellingErrors",
                                             "hideGrammaticalErrors",
                                             "activeWritingStyle",
                                             "proofState",
                                             "formsDesign",
                                             "attachedTemplate",
                                             "linkStyles",
                                             "stylePaneFormatFilter",
                                             "stylePaneSortMethod",
                                             "documentType",
                                             "mailMerge",
                                             "revisionView",
                                             "trackRevisions",
                                             "doNotTrackMoves",
                                             "doNotTrackFormatting",
                                             "documentProtection",
                                             "autoFormatOverride",
                                             "styleLockTheme",
                                             "styleLockQFSet",
                                             "defaultTabStop",
                                             "autoHyphenation",
                                             "consecutiveHyphenLimit",
                                             "hyphenationZone",
                                             "doNotHyphenateCaps",
                                             "showEnvelope",
                                             "summaryLength",
                                             "clickAndTypeStyle",
                                             "defaultTableStyle",
                                             "evenAndOddHeaders",
                                             "bookFoldRevPrinting",
                                             "bookFoldPrinting",
                                             "bookFoldPrintingSheets",
                                             "drawingGridHorizontalSpacing",
                                             "drawingGridVerticalSpacing",
                                             "displayHorizontalDrawingGridEvery",
                                             "displayVerticalDrawingGridEvery",
                                             "doNotUseMarginsForDrawingGridOrigin",
                                             "drawingGridHorizontalOrigin",
                                             "drawingGridVerticalOrigin",
                                             "doNotShadeFormData",
                                             "noPunctuationKerning",
                                             "characterSpacingControl",
                                             "printTwoOnOne",
                                             "strictFirstAndLastChars",
                                             "noLineBreaksAfter",
                                             "noLineBreaksBefore",
                                             "savePreviewPicture",
                                             "doNotValidateAgainstSchema",
                                             "saveInvalidXml",
                                             "ignoreMixedContent",
                                             "alwaysShowPlaceholderText",
                                             "doNotDemarcateInvalidXml",
                                             "saveXmlDataOnly",
                                             "useXSLTWhenSaving",
                                             "saveThroughXslt",
                                             "showXMLTags",
                                             "alwaysMergeEmptyNamespace",
                                             "updateFields",
                                             "hdrShapeDefaults",
                                             "footnotePr",
                                             "endnotePr",
                                             "compat"};

// A child of the settings root, as a half-open range of bytes in the original text: Begin is its
// "<", End is one past its last ">".
struct TChildSpan {
    std::string Ns, Local;
    std::size_t Begin = 0, End = 0;
};

// What the expat callbacks share; they are plain functions without captures and reach it through
// the parser's user data. Depth is 0 before the root and 1 among its children.
struct TSpanState {
    XML_Parser Parser = nullptr;
    int Depth = 0;
    std::vector<TChildSpan> Spans;
    std::size_t RootStartEnd = 0, LastStartTagEnd = 0;
    bool Failed = false;
};

// The byte spans of the root's children, and where the root's start tag ends.
std::vector<TChildSpan> ChildSpans(const std::string& xml, std::size_t& rootStartEnd) {
    TSpanState st;
    // With this separator expat delivers names as "namespace local", so the callbacks need not
    // follow prefixes themselves.
    st.Parser = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(st.Parser, &st);
    XML_SetElementHandler(
        st.Parser,
        [](void* d, const XML_Char* name, const XML_Char**) {
            auto& s = *static_cast<TSpanState*>(d);
            const auto begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(s.Parser));
            // Kept for each start tag, because the end of a self-closing element has no bytes of
            // its own to measure.
            s.LastStartTagEnd = begin + static_cast<std::size_t>(XML_GetCurrentByteCount(s.Parser));
            if (s.Depth == 0) s.RootStartEnd = s.LastStartTagEnd;
            if (s.Depth == 1) {
                TChildSpan span;
                const std::string_view n(name);
                // A name without the separator belongs to no namespace, and Ns stays empty.
                const std::size_t sep = n.find(' ');
                span.Ns = sep == std::string_view::npos ? "" : std::string(n.substr(0, sep));
                span.Local = std::string(sep == std::string_view::npos ? n : n.substr(sep + 1));
                span.Begin = begin;
                s.Spans.push_back(span);
            }
            ++s.Depth;
        },
        [](void* d, const XML_Char*) {
            auto& s = *static_cast<TSpanState*>(d);
            // Lowered first, so a depth of 1 now means that a direct child of the root has just
            // closed. That child is the last span in the list.
            --s.Depth;
            if (s.Depth == 1) {
                // For a self-closing element expat reports an end with no bytes, so the end of the
                // start tag is taken. For <w:zoom/></w:settings> this gives the position right
                // after the first ">".
                const auto count = XML_GetCurrentByteCount(s.Parser);
                s.Spans.back().End =
                    count == 0 ? s.LastStartTagEnd
                               : static_cast<std::size_t>(XML_GetCurrentByteIndex(s.Parser)) +
                                     static_cast<std::size_t>(count);
            }
        });
    // A document type has no place in a package part and could define entities, so parsing stops
    // at once and the part is refused.
    XML_SetStartDoctypeDeclHandler(
        st.Parser, [](void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            auto& s = *static_cast<TSpanState*>(d);
            s.Failed = true;
            XML_StopParser(s.Parser, XML_FALSE);
        });
    const bool ok =
        XML_Parse(st.Parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK &&
        !st.Failed;
    // The parser is released before the result is judged, because Refuse throws and would leave it
    // allocated.
    XML_ParserFree(st.Parser);
    if (!ok) Refuse("its settings part is not well formed");
    rootStartEnd = st.RootStartEnd;
    return st.Spans;
}

// Splices the variables into the settings text by byte position instead of writing the tree out
// again, so every other setting stays exactly as it was read. An existing docVars element is
// replaced, and without variables it is removed.
std::string SettingsWithDocVars(const std::string& settings,
                                const std::vector<std::pair<std::string, std::string>>& vars) {
    std::string docVars;
    if (!vars.empty()) {
        docVars = "<w:docVars>";
        for (const auto& [name, value] : vars)
            docVars += "<w:docVar w:name=\"" + Esc(name) + "\" w:val=\"" + Esc(value) + "\"/>";
        docVars += "</w:docVars>";
    }
    // No settings part was read, so a minimal one is made.
    if (settings.empty())
        return std::string(XmlDecl) + "<w:settings xmlns:w=\"" + std::string(W) + "\">" + docVars +
               "</w:settings>";
    std::size_t rootStartEnd = 0;
    const std::vector<TChildSpan> spans = ChildSpans(settings, rootStartEnd);
    // The root binds the main namespace to some prefix; use it.
    std::string prefix = "w";
    for (const auto& span : spans) {
        // The text of the child starts with "<", so its prefix runs from position 1 up to the
        // colon.
        const std::string tag = settings.substr(span.Begin, span.End - span.Begin);
        const std::size_t colon = tag.find(':');
        // The colon must come before the first space, slash or bracket, or it would belong to an
        // attribute. In <x:zoom x:percent="90"/> it is at 2 and the space at 7, so the prefix is
        // "x".
        if (span.Ns == W && colon != std::string::npos && colon < tag.find_first_of(" />")) {
            prefix = tag.substr(1, colon - 1);
            break;
        }
    }
    if (prefix != "w")
        docVars = rtl::StringReplaceAll(docVars, "<w:", "<" + prefix + ":"),
        docVars = rtl::StringReplaceAll(docVars, "</w:", "</" + prefix + ":"),
        docVars = rtl::StringReplaceAll(docVars, " w:", " " + prefix + ":");
    std::string out;
    // The first byte of settings that has not been copied yet. From here on, out covers everything
    // before it, so each step copies from at and then moves it.
    std::size_t at = rootStartEnd;
    bool inserted = false;
    out += settings.substr(0, rootStartEnd);
    for (const auto& span : spans) {
        // True for elements that the schema puts ahead of docVars. Children from other namespaces
        // are not among them.
        const bool before =
            span.Ns == W &&
            std::any_of(std::begin(SettingsBeforeDocVars), std::end(SettingsBeforeDocVars),
                        [&](const char* n) { return span.Local == n; });
        // The first child that belongs behind docVars marks the place. With zoom, compat and rsids
        // the variables go in between compat and rsids.
        if (!inserted && !before && !(span.Ns == W && span.Local == "docVars")) {
            out += settings.substr(at, span.Begin - at) + docVars;
            at = span.Begin;
            inserted = true;
        }
        // The old element is left out by moving at to its end. The new one takes its place, unless
        // it has already been inserted further up.
        if (span.Ns == W && span.Local == "docVars") {
            out += settings.substr(at, span.Begin - at);
            if (!inserted) out += docVars;
            inserted = true;
            at = span.End;
        }
    }
    // Either all children belong before docVars or there are none, so the variables go right
    // before the root's closing tag.
    if (!inserted) {
        const std::size_t close = settings.rfind("</");
        // No closing tag after the part copied so far means that the root itself is self-closing.
        if (close == std::string::npos || close < at) {
            // A self-closing root: open it for the variables.
            const std::size_t slash = settings.rfind("/>", rootStartEnd);
            // With nothing to add, the empty root can stay as it is.
            if (docVars.empty()) return settings;
            return settings.substr(0, slash) + ">" + docVars + "</" + (prefix + ":settings") + ">" +
                   settings.substr(rootStartEnd);
        }
        out += settings.substr(at, close - at) + docVars;
        at = close;
    }
    // The rest of the text, with the root's closing tag.
    out += settings.substr(at);
    return out;
}

// ---- properties ----------------------------------------------------------------------

void ReadCustom(const TXmlNode& root, TPropertyStore& props) {
    for (const auto& p : root.Children) {
        if (!p->Is(CUP, "property")) continue;
        TCustomProperty prop;
        prop.Name = p->Attr("", "name");
        for (const auto& v : p->Children) {
            // White space and elements outside the variant namespace are passed over. The first
            // typed value decides, and the loop ends after it.
            if (v->IsText() || v->Ns != VT) continue;
            const std::string text = v->InnerText();
            if (v->Local == "bool") {
                prop.Type = msoPropertyTypeBoolean;
                prop.Value = com::TVariant(text == "true" || text == "1");
            } else if (v->Local == "i4" || v->Local == "int" || v->Local == "i2" ||
                       v->Local == "i1") {
                prop.Type = msoPropertyTypeNumber;
                // Text that is no whole number becomes 0; the property itself is kept.
                prop.Value = com::TVariant(rtl::TryStrToInt(text).value_or(0));
            } else if (v->Local == "r8" || v->Local == "r4" || v->Local == "decimal") {
                prop.Type = msoPropertyTypeFloat;
                prop.Value = com::TVariant(com::TVariant(text).AsDouble());
            } else {
                // All remaining variant types are held as their text, dates included.
                prop.Type = msoPropertyTypeString;
                prop.Value = com::TVariant(text);
            }
            break;
        }
        // Nameless properties are dropped, and of two with the same name the first one stays.
        if (!prop.Name.empty() && !props.FindCustom(prop.Name))
            props.Custom.push_back(std::move(prop));
    }
}

std::string CoreXml(const TPropertyStore& props) {
    // A property that is not set gives an empty string, so its element is written empty rather
    // than left out.
    const auto get = [&](std::int32_t i) {
        const auto it = props.BuiltIn.find(i);
        return it == props.BuiltIn.end() ? std::string() : Esc(it->second);
    };
    std::string x = std::string(XmlDecl) + "<cp:coreProperties xmlns:cp=\"" + std::string(CP) +
                    "\" xmlns:dc=\"" + std::string(DC) +
                    "\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    x += "<dc:title>" + get(bipTitle) + "</dc:title><dc:subject>" + get(bipSubject) +
         "</dc:subject><dc:creator>" + get(bipAuthor) + "</dc:creator><cp:keywords>" +
         get(bipKeywords) + "</cp:keywords><dc:description>" + get(bipComments) +
         "</dc:description><cp:lastModifiedBy>" + get(bipLastAuthor) +
         "</cp:lastModifiedBy><cp:category>" + get(bipCategory) + "</cp:category>";
    return x + "</cp:coreProperties>";
}

// Manager and Company are the two values that come from the model, and the same two that
// ReadWordPackage takes from this part.
std::string AppXml(const TPropertyStore& props) {
    const auto get = [&](std::int32_t i) {
        const auto it = props.BuiltIn.find(i);
        return it == props.BuiltIn.end() ? std::string() : Esc(it->second);
    };
    return std::string(XmlDecl) + "<Properties xmlns=\"" + std::string(EP) + "\" xmlns:vt=\"" +
           std::string(VT) + "\"><Application>Microsoft Office Word</Application><Manager>" +
           get(bipManager) + "</Manager><Company>" + get(bipCompany) + "</Company></Properties>";
}

std::string CustomXml(const TPropertyStore& props) {
    std::string x = std::string(XmlDecl) + "<Properties xmlns=\"" + std::string(CUP) +
                    "\" xmlns:vt=\"" + std::string(VT) + "\">";
    // Numbering starts at 2 because 0 and 1 are reserved in property sets; each property takes the
    // next number.
    int pid = 2;
    for (const TCustomProperty& p : props.Custom) {
        x += "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" +
             std::to_string(pid++) + "\" name=\"" + Esc(p.Name) + "\">";
        switch (p.Type) {
            case msoPropertyTypeBoolean:
                x +=
                    std::string("<vt:bool>") + (p.Value.AsBool() ? "true" : "false") + "</vt:bool>";
                break;
            case msoPropertyTypeNumber:
                x += "<vt:i4>" + p.Value.AsString() + "</vt:i4>";
                break;
            // Dates share the r8 element with floating-point values.
            case msoPropertyTypeFloat:
            case msoPropertyTypeDate:
                x += "<vt:r8>" + p.Value.AsString() + "</vt:r8>";
                break;
            default:
                x += "<vt:lpwstr>" + Esc(p.Value.AsString()) + "</vt:lpwstr>";
        }
        x += "</property>";
    }
    return x + "</Properties>";
}

// Used for items that brought no properties part of their own; otherwise the one that was read is
// written back unchanged.
std::string ItemPropsXml(const TCustomXmlItem& item) {
    std::string x = std::string(XmlDecl) + "<ds:datastoreItem ds:itemID=\"" + item.Id +
                    "\" xmlns:ds=\"" + std::string(DS) + "\"><ds:schemaRefs>";
    if (!item.NamespaceUri.empty())
        x += "<ds:schemaRef ds:uri=\"" + Esc(item.NamespaceUri) + "\"/>";
    return x + "</ds:schemaRefs></ds:datastoreItem>";
}

// Part names carry a leading slash in the content types, while ZIP entries and the names in this
// code have none.
std::string Override(const std::string& part, const std::string& type) {
    return "<Override PartName=\"/" + Esc(part) + "\" ContentType=\"" + Esc(type) + "\"/>";
}

// Relationships of these types are made anew when writing and are therefore not kept as raw
// elements. A type added here must also be read by ReadWordPackage and written by
// BuildWordPackage, or its relationship would be lost.
bool IsModelledRelType(const std::string& type) {
    return type == RelHeader || type == RelFooter || type == RelSettings || type == RelCustomXml;
}

}  // namespace

// ---- reading -------------------------------------------------------------------------

void ReadWordPackage(TWordDocument& doc, const std::string& bytes) {
    TPackage pkg(bytes);
    TPackageKeep& keep = doc.Keep();
    // Cleared first, so that nothing from an earlier load ends up in the next written package.
    keep = TPackageKeep();
    // Whatever is entered here is left out of the kept parts at the end. A part that is read but
    // not entered would be both in the model and in the kept parts.
    std::set<std::string> modelled;  // lower-case part names the model holds

    // Content types.
    const std::string types = pkg.Xml("[Content_Types].xml");
    if (types.empty()) Refuse("it has no content types");
    const auto typesRoot = ParseXml(types);
    // Held back until the end, because just the overrides of kept parts are passed on; the writer
    // makes those of its own parts.
    std::map<std::string, std::string> overrides;  // lower-case part name -> raw element
    for (const auto& c : typesRoot->Children) {
        if (c->Is(CT, "Default"))
            keep.ContentTypeDefaults.push_back("<Default Extension=\"" +
                                               Esc(c->Attr("", "Extension")) + "\" ContentType=\"" +
                                               Esc(c->Attr("", "ContentType")) + "\"/>");
        else if (c->Is(CT, "Override")) {
            std::string part = c->Attr("", "PartName");
            // Without the leading slash the name can be compared with ZIP entry names.
            if (!part.empty() && part[0] == '/') part.erase(0, 1);
            overrides[rtl::LowerCase(part)] = "<Override PartName=\"/" + Esc(part) +
                                              "\" ContentType=\"" +
                                              Esc(c->Attr("", "ContentType")) + "\"/>";
        }
    }
    modelled.insert("[content_types].xml");

    // The main part.
    std::string mainPart;
    modelled.insert("_rels/.rels");
    for (const TRel& r : ReadRels(pkg, "_rels/.rels")) {
        if (r.Type == RelOfficeDocument) {
            // ResolveTarget refuses an external target, so the main part lies within this package.
            mainPart = ResolveTarget("", r);
            continue;
        }
        if (r.External) {
            keep.RootRelationships.push_back(r.Raw);
            continue;
        }
        const std::string target = ResolveTarget("", r);
        const int index = pkg.IndexOf(target);
        // The index is tested along with the type, so a known type whose part is absent goes to
        // the last branch and is kept as it is.
        if (r.Type == RelCore && index >= 0) {
            ReadCoreProperties(*ParseXml(pkg.Xml(target)), *doc.Properties());
            modelled.insert(rtl::LowerCase(target));
        } else if (r.Type == RelApp && index >= 0) {
            const auto app = ParseXml(pkg.Xml(target));
            if (const TXmlNode* m = app->Child(EP, "Manager"))
                doc.Properties()->BuiltIn[bipManager] = m->InnerText();
            if (const TXmlNode* c = app->Child(EP, "Company"))
                doc.Properties()->BuiltIn[bipCompany] = c->InnerText();
            modelled.insert(rtl::LowerCase(target));
        } else if (r.Type == RelCustom && index >= 0) {
            ReadCustom(*ParseXml(pkg.Xml(target)), *doc.Properties());
            modelled.insert(rtl::LowerCase(target));
        } else {
            keep.RootRelationships.push_back(r.Raw);
        }
    }
    if (mainPart.empty() || pkg.IndexOf(mainPart) < 0) Refuse("it has no main document part");
    // The main part must be typed by an override of its own; a default for its extension is not
    // enough. This turns away spreadsheets and presentations, which are packages of the same kind.
    const auto mainType = overrides.find(rtl::LowerCase(mainPart));
    if (mainType == overrides.end() ||
        mainType->second.find("wordprocessingml") == std::string::npos)
        Refuse("its main part is not a Word document");
    // From here on the name is used as the archive spells it.
    mainPart = pkg.Zip().FileName(pkg.IndexOf(mainPart));
    modelled.insert(rtl::LowerCase(mainPart));

    // The main part's relationships.
    const std::string mainRels = RelsNameOf(mainPart);
    modelled.insert(rtl::LowerCase(mainRels));
    // Filled now but used later: a header or footer is parsed when a section refers to its id.
    std::map<std::string, std::string> partById;  // header/footer parts by relationship id
    for (const TRel& r : ReadRels(pkg, mainRels)) {
        if (r.External) {
            keep.DocumentRelationships.push_back(r.Raw);
            continue;
        }
        if (!IsModelledRelType(r.Type)) {
            // Kept with its id, because the writer puts it back unchanged. The ids it makes up
            // itself have to avoid these.
            keep.DocumentRelationships.push_back(r.Raw);
            continue;
        }
        // Custom XML items lie beside the main part's folder, so one step upwards is allowed here.
        const std::string target = ResolveUpTarget(mainPart, r);
        const int index = pkg.IndexOf(target);
        // A relationship to a part that is not there is dropped.
        if (index < 0) continue;
        modelled.insert(rtl::LowerCase(target));
        if (r.Type == RelSettings) {
            // The text is kept whole and the variables are copied into the model besides. When
            // writing, SettingsWithDocVars exchanges just the variables within this text.
            keep.SettingsXml = pkg.Xml(target);
            const auto settings = ParseXml(keep.SettingsXml);
            // If a name occurs twice, the first value counts.
            if (const TXmlNode* vars = settings->Child(W, "docVars"))
                for (const auto& v : vars->Children)
                    if (v->Is(W, "docVar") && !doc.FindVariable(v->Attr(W, "name")))
                        doc.Variables().emplace_back(v->Attr(W, "name"), v->Attr(W, "val"));
        } else if (r.Type == RelCustomXml) {
            // The item has two further parts that count as modelled: its relationships and,
            // through them, its properties.
            auto item = MakeCustomXmlItem(pkg.Xml(target));
            const std::string itemRels = RelsNameOf(target);
            modelled.insert(rtl::LowerCase(itemRels));
            for (const TRel& ir : ReadRels(pkg, itemRels)) {
                if (ir.Type != RelCustomXmlProps || ir.External) continue;
                // Relative to the item's own folder: "itemProps1.xml" beside "customXml/item1.xml"
                // gives "customXml/itemProps1.xml".
                const std::string propsName = ResolveTarget(target, ir);
                if (pkg.IndexOf(propsName) < 0) continue;
                modelled.insert(rtl::LowerCase(propsName));
                item->PropsXml = pkg.Xml(propsName);
                const auto props = ParseXml(item->PropsXml);
                // The id in the properties part takes precedence over the one the new item started
                // with.
                const std::string id = props->Attr(DS, "itemID");
                if (!id.empty()) item->Id = id;
            }
            doc.CustomXml()->Items.push_back(std::move(item));
        } else {
            partById[r.Id] = target;
        }
    }

    // Body, sections, headers and footers.
    const auto main = ParseXml(pkg.Xml(mainPart));
    if (!main->Is(W, "document")) Refuse("its main part is not a Word document");
    const TXmlNode* body = main->Child(W, "body");
    std::vector<TSectionRefs> refs;
    TStoryReader reader(*doc.MainStory(), true);
    if (body) reader.Blocks(*body);
    reader.Finish();
    refs = reader.Sections;
    // A body without any sectPr still has one section, with the default page and no references.
    if (refs.empty()) refs.emplace_back();
    auto& sections = doc.Sections();
    // By lower-case part name, so that several references to one part share a single story and an
    // edit shows in all of them.
    std::map<std::string, std::shared_ptr<TStory>> storyByPart;
    // Gives the story behind a relationship id, parsing its part on first use. Null means that
    // there is no reference or that its id is unknown.
    const auto storyOf = [&](const std::string& relId, bool header) -> std::shared_ptr<TStory> {
        const auto it = partById.find(relId);
        if (relId.empty() || it == partById.end()) return nullptr;
        // A reference into the map, so the story assigned below is stored for the next call.
        auto& story = storyByPart[rtl::LowerCase(it->second)];
        if (!story) {
            story = std::make_shared<TStory>(false);
            const auto root = ParseXml(pkg.Xml(it->second));
            if (!root->Is(W, header ? "hdr" : "ftr")) Refuse("a header or footer part is damaged");
            ReadStory(*story, *root, false, nullptr);
            doc.Adopt(story);
        }
        return story;
    };
    sections.clear();
    for (std::size_t i = 0; i < refs.size(); ++i) {
        TSectionData s;
        s.Setup = refs[i].Setup;
        for (std::size_t k = 0; k < 3; ++k) {
            for (const bool header : {true, false}) {
                THeaderFooterSlot& slot = (header ? s.Headers : s.Footers)[k];
                slot.Story = storyOf((header ? refs[i].Headers : refs[i].Footers)[k], header);
                // A slot without a reference continues the one of the previous section. The first
                // section has none before it, so it gets an empty story of its own instead.
                slot.Linked = !slot.Story && i > 0;
                if (!slot.Story && i == 0) {
                    slot.Story = std::make_shared<TStory>(false);
                    doc.Adopt(slot.Story);
                }
            }
        }
        sections.push_back(std::move(s));
    }
    // The story's breaks and the section list agree: a body with breaks but no
    // final sectPr still has a last section.
    while (static_cast<std::int32_t>(sections.size()) < doc.MainStory()->BreakCount() + 1) {
        TSectionData s;
        // Such a section takes the page of the one before it and links all its headers and
        // footers.
        s.Setup = sections.back().Setup;
        for (auto* slots : {&s.Headers, &s.Footers})
            for (auto& slot : *slots) slot.Linked = true;
        sections.push_back(std::move(s));
    }
    // Drops surplus entries, so that there is exactly one more section than there are breaks. The
    // writer's section counter relies on this.
    sections.resize(static_cast<std::size_t>(doc.MainStory()->BreakCount() + 1));

    // Tables, bookmarks and text boxes of the body.
    for (const TReadTable& t : reader.Tables) doc.AddLoadedTable(t.Rows, t.End);
    // A bookmark that was never closed becomes a collapsed one at its start.
    for (const TReadBookmark& b : reader.Bookmarks)
        doc.AddBookmarkAsRead(b.Name, b.Start, b.End < 0 ? b.Start : b.End);
    // The nodes still belong to the tree in main, and the anchor positions hold because the story
    // is no longer appended to.
    for (const TReadShape& shape : reader.Shapes) ReadShape(doc, shape.Anchor, *shape.Node);

    // Everything else stays as it was.
    for (int i = 0; i < pkg.Zip().FileCount(); ++i) {
        const std::string& name = pkg.Zip().FileName(i);
        // Skips what the model holds and the entries that stand for folders, whose names end in a
        // slash.
        if (modelled.count(rtl::LowerCase(name)) || name.empty() || name.back() == '/') continue;
        keep.Parts.emplace_back(name, pkg.Bytes(i));
        // A kept part without an override relies on a default for its extension, and the defaults
        // are all kept too.
        const auto o = overrides.find(rtl::LowerCase(name));
        if (o != overrides.end()) keep.ContentTypeOverrides.push_back(o->second);
    }
}

// ---- writing -------------------------------------------------------------------------

std::string BuildWordPackage(TWordDocument& doc) {
    rtl::TMemoryStream out;
    rtl::TZipWriter zip(out);
    const TPackageKeep& keep = doc.Keep();
    // Lower-case names of the parts added so far. The loop over the kept parts uses it to avoid a
    // second entry of the same name.
    std::set<std::string> written;
    const auto add = [&](const std::string& name, const std::string& data) {
        written.insert(rtl::LowerCase(name));
        zip.Add(std::string_view(data), name, rtl::TZipCompression::zcDeflate);
    };
    // A name counts as taken even if a kept part with that name has not been written yet, since
    // the kept parts are added near the end.
    const auto taken = [&](const std::string& name) {
        if (written.count(rtl::LowerCase(name))) return true;
        for (const auto& [n, bytes] : keep.Parts)
            if (rtl::SameText(n, name)) return true;
        return false;
    };

    // Both gather pieces while the parts are added; the parts made from them are written once
    // nothing more can come.
    std::string overrides, docRels;
    int relId = 1;
    // New ids must differ from those of the kept relationships, because both go into the same
    // part.
    const auto nextId = [&] { return FreeRelId(keep.DocumentRelationships, relId); };

    // Headers and footers: one part per story.
    std::map<const TStory*, std::string> relOfStory;
    int headerNo = 1, footerNo = 1;
    std::string headerFooterParts;
    const auto& sections = doc.Sections();
    for (std::size_t i = 0; i < sections.size(); ++i)
        for (const bool header : {true, false})
            for (std::size_t k = 0; k < 3; ++k) {
                const THeaderFooterSlot& slot =
                    (header ? sections[i].Headers : sections[i].Footers)[k];
                if (slot.Linked || !slot.Story || relOfStory.count(slot.Story.get())) continue;
                // An empty story in the first section means no header there, so no part is needed.
                // In a later section an unlinked empty story is written, because without a
                // reference the previous section's header would show through.
                if (i == 0 && StoryIsEmpty(*slot.Story)) continue;
                std::string name;
                // Counts on until the name is free: if a kept part is called "word/header1.xml",
                // the first new one becomes "word/header2.xml".
                do
                    name = std::string("word/") + (header ? "header" : "footer") +
                           std::to_string(header ? headerNo++ : footerNo++) + ".xml";
                while (taken(name));
                const std::string id = nextId();
                relOfStory[slot.Story.get()] = id;
                const std::string root = header ? "w:hdr" : "w:ftr";
                add(name, std::string(XmlDecl) + "<" + root + " xmlns:w=\"" + std::string(W) +
                              "\" xmlns:r=\"" + std::string(R) + "\">" +
                              TStoryWriter(*slot.Story, [](std::int32_t) { return std::string(); })
                                  .Write() +
                              "</" + root + ">");
                overrides += Override(name, header ? CtHeader : CtFooter);
                // The target is relative to the main part's folder, so the five characters of
                // "word/" are cut off.
                docRels += RelationshipXml(id, header ? RelHeader : RelFooter, name.substr(5));
            }

    // Builds the element for section n, counted from 1. It looks up the ids in relOfStory, so it
    // must not run before the headers and footers above have been written.
    const auto sectPr = [&](std::int32_t n) {
        std::string x = "<w:sectPr>";
        if (n >= 1 && n <= static_cast<std::int32_t>(sections.size())) {
            const TSectionData& s = sections[static_cast<std::size_t>(n - 1)];
            for (const bool header : {true, false})
                for (std::size_t k = 0; k < 3; ++k) {
                    const THeaderFooterSlot& slot = (header ? s.Headers : s.Footers)[k];
                    // A linked slot writes no reference, which is how the format says that the
                    // previous section's header goes on. The same holds for a story that got no
                    // part.
                    const auto it = slot.Linked || !slot.Story ? relOfStory.end()
                                                               : relOfStory.find(slot.Story.get());
                    if (it != relOfStory.end())
                        x += std::string("<w:") + (header ? "headerReference" : "footerReference") +
                             " w:type=\"" + KindNames[k] + "\" r:id=\"" + it->second + "\"/>";
                }
            const TPageSetup& p = s.Setup;
            // Points to twentieths, rounded: 72 becomes 1440.
            const auto tw = [](double points) { return std::to_string(std::lround(points * 20)); };
            // Page size, margins and columns follow the header references, as the schema demands.
            // The number of columns is written just when there is more than one.
            x += "<w:pgSz w:w=\"" + tw(p.PageWidth) + "\" w:h=\"" + tw(p.PageHeight) +
                 "\"/><w:pgMar w:top=\"" + tw(p.TopMargin) + "\" w:right=\"" + tw(p.RightMargin) +
                 "\" w:bottom=\"" + tw(p.BottomMargin) + "\" w:left=\"" + tw(p.LeftMargin) +
                 "\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/><w:cols w:space=\"" +
                 tw(p.Spacing) + "\"" +
                 (p.Columns > 1 ? " w:num=\"" + std::to_string(p.Columns) + "\"" : std::string()) +
                 "/>";
        }
        return x + "</w:sectPr>";
    };

    // The main part.
    const std::string body = TStoryWriter(*doc.MainStory(), sectPr, &doc).Write() +
                             sectPr(static_cast<std::int32_t>(sections.size()));
    // The prefixes wp, a and wps are declared on the root, because the drawings within the body
    // use them without declaring them.
    add("word/document.xml",
        std::string(XmlDecl) + "<w:document xmlns:w=\"" + std::string(W) + "\" xmlns:r=\"" +
            std::string(R) + "\" xmlns:wp=\"" + std::string(WP) + "\" xmlns:a=\"" + std::string(A) +
            "\" xmlns:wps=\"" + std::string(WPS) + "\"><w:body>" + body + "</w:body></w:document>");
    overrides += Override("word/document.xml", CtMain);

    // Written in every case, even without variables or without settings that were read; the
    // function then supplies an empty root.
    add("word/settings.xml", SettingsWithDocVars(keep.SettingsXml, doc.Variables()));
    overrides += Override("word/settings.xml", CtSettings);
    docRels += RelationshipXml(nextId(), RelSettings, "settings.xml");

    // Custom XML items, as the label writer forms them.
    int itemNo = 1;
    for (const auto& item : doc.CustomXml()->Items) {
        // Both names of a pair carry the same number, so the number goes up until neither is
        // taken.
        while (taken("customXml/item" + std::to_string(itemNo) + ".xml") ||
               taken("customXml/itemProps" + std::to_string(itemNo) + ".xml"))
            ++itemNo;
        const std::string s = std::to_string(itemNo++);
        add("customXml/item" + s + ".xml", item->Xml);
        // The properties that were read go back as text, with the id and schemas they had.
        add("customXml/itemProps" + s + ".xml",
            item->PropsXml.empty() ? ItemPropsXml(*item) : item->PropsXml);
        // Each item has its own relationships part with a single entry, so "rId1" cannot clash.
        add("customXml/_rels/item" + s + ".xml.rels",
            RelationshipsPart(
                RelationshipXml("rId1", RelCustomXmlProps, "itemProps" + s + ".xml")));
        overrides += Override("customXml/itemProps" + s + ".xml", CtItemProps);
        // The "../" leads from word/ to the folder beside it and is the form that ResolveUpTarget
        // accepts.
        docRels += RelationshipXml(nextId(), RelCustomXml, "../customXml/item" + s + ".xml");
    }

    std::string mainRels;
    for (const std::string& raw : keep.DocumentRelationships) mainRels += raw;
    // Comes after the custom XML items, since docRels is complete just then.
    add("word/_rels/document.xml.rels", RelationshipsPart(mainRels + docRels));

    // Properties.
    const auto& props = *doc.Properties();
    add("docProps/core.xml", CoreXml(props));
    add("docProps/app.xml", AppXml(props));
    overrides += Override("docProps/core.xml", CtCore) + Override("docProps/app.xml", CtApp);
    // Kept relationships (a thumbnail, signatures) keep their ids; the modelled ones
    // take ids beside them.
    const std::vector<std::string>& kept = keep.RootRelationships;
    // The counter for substitute ids, shared by the calls below.
    int rootId = 1;
    std::string rootRels =
        RelationshipXml(om::PreferredRelId(kept, "rId1", rootId), RelOfficeDocument,
                        "word/document.xml") +
        RelationshipXml(om::PreferredRelId(kept, "rId2", rootId), RelCore, "docProps/core.xml") +
        RelationshipXml(om::PreferredRelId(kept, "rId3", rootId), RelApp, "docProps/app.xml");
    // Without custom properties neither the part nor its relationship is written.
    if (!props.Custom.empty()) {
        add("docProps/custom.xml", CustomXml(props));
        overrides += Override("docProps/custom.xml", CtCustom);
        rootRels += RelationshipXml(om::PreferredRelId(kept, "rId4", rootId), RelCustom,
                                    "docProps/custom.xml");
    }
    for (const std::string& raw : kept) rootRels += raw;
    add("_rels/.rels", RelationshipsPart(rootRels));

    // Unmodelled parts, byte for byte.
    for (const auto& [name, bytes] : keep.Parts)
        if (!written.count(rtl::LowerCase(name))) add(name, bytes);

    std::string types = std::string(XmlDecl) + "<Types xmlns=\"" + std::string(CT) + "\">";
    // The relationship parts and the custom XML items have no override and depend on the defaults
    // for "rels" and "xml". The kept defaults are searched first, because an extension may be
    // declared just once.
    bool rels = false, xml = false;
    for (const std::string& d : keep.ContentTypeDefaults) {
        // The search works on the lower-case text of the element, in the form in which
        // ReadWordPackage put it together.
        rels = rels || rtl::LowerCase(d).find("extension=\"rels\"") != std::string::npos;
        xml = xml || rtl::LowerCase(d).find("extension=\"xml\"") != std::string::npos;
        types += d;
    }
    if (!rels)
        types +=
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
    if (!xml) types += "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (const std::string& o : keep.ContentTypeOverrides) types += o;
    // Comes last, because overrides has collected an entry for each modelled part along the way.
    add("[Content_Types].xml", types + overrides + "</Types>");

    // Closing writes the archive's directory into out, so the bytes may be taken just after this.
    zip.Close();
    const auto& b = out.Bytes();
    return std::string(b.begin(), b.end());
}

}  // namespace om::word
