/*
 * Turns a .pptx package into a TPptPresentation and back, keeping whatever the model does not
 * cover. Reading stores each slide and master both as raw XML and as parsed fields, and leaves
 * other parts to the kept package. Writing gives unchanged XML back as it was read; changed XML is
 * parsed again and patched through a list of TEdit replacements, so its unmodelled content
 * survives. An empty Xml or Part field marks something made since loading, which is then built
 * from templates. Relationship ids and part names read from the file stay the same, and new ones
 * are chosen around them.
 */
#include "platform/om/ppt/PptOoxml.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace om::ppt {

namespace {

constexpr std::string_view P = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
// The content types below are built from this string while the program starts, in the order
// written, so it must stay above them.
const std::string CtPrefix = "application/vnd.openxmlformats-officedocument.presentationml.";
const std::string CtMain = CtPrefix + "presentation.main+xml";
const std::string CtSlide = CtPrefix + "slide+xml";
const std::string CtTags = CtPrefix + "tags+xml";
const std::string CtNotesMaster = CtPrefix + "notesMaster+xml";
const std::string CtHandoutMaster = CtPrefix + "handoutMaster+xml";
const std::string CtSlideMaster = CtPrefix + "slideMaster+xml";
const std::string CtSlideLayout = CtPrefix + "slideLayout+xml";
const std::string CtTheme = "application/vnd.openxmlformats-officedocument.theme+xml";
// Namespace declarations every element written anew carries, whatever prefixes the
// part it goes into binds.
const std::string Xmlns = " xmlns:a=\"" + std::string(A) + "\" xmlns:r=\"" + std::string(ns::R) +
                          "\" xmlns:p=\"" + std::string(P) + "\"";

// Coordinates beyond this many EMU are refused (a slide is at most 51206400 EMU wide).
constexpr std::int64_t MaxEmu = 2000000000;

// Serves both attribute values and element text, so one escaping rule covers every string put into
// the XML.
std::string Esc(std::string_view s) {
    return XmlSafeAttr(s);
}

// Replaces the characters from Begin up to, but not including, End. Equal positions make it an
// insertion and an empty Text a deletion. Offsets count in the text as parsed, before any edit is
// applied.
struct TEdit {
    std::size_t Begin, End;
    std::string Text;
};

// Applies edits of one text; at the same position the edit listed first ends up first.
std::string ApplyEdits(std::string xml, std::vector<TEdit> edits) {
    for (std::size_t i = 0; i < edits.size(); ++i) edits[i].Text.reserve(edits[i].Text.size());
    std::vector<std::size_t> order(edits.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Works from the back of the text to the front, so a replacement never shifts the offsets
    // still to come. With "A" and "B" both inserted at 10, B goes in first and A then lands before
    // it, giving "AB". Ranges must not overlap, and an insertion at the start of a replaced range
    // must be listed before that replacement, or the replacement would overwrite the inserted
    // text.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (edits[a].Begin != edits[b].Begin) return edits[a].Begin > edits[b].Begin;
        return a > b;
    });
    for (std::size_t i : order)
        xml.replace(edits[i].Begin, edits[i].End - edits[i].Begin, edits[i].Text);
    return xml;
}

// Where a child would go before the first of the names given (or the end tag).
std::size_t InsertPoint(const std::string& xml, const TXmlNode& parent,
                        std::initializer_list<std::string_view> before, std::string_view ns) {
    // The children are walked in document order, so the order of the names given does not matter.
    // Callers list the elements that must follow the new one, because the schema fixes the order
    // of children.
    for (const auto& c : parent.Children) {
        if (c->IsText() || c->Ns != ns) continue;
        for (std::string_view b : before)
            if (c->Local == b) return c->Begin;
    }
    // The last "</" before End is the parent's own end tag: in <a><b></b></a> End is 14 and the
    // search from 13 finds 10, not the end tag of b at 6.
    return parent.End == parent.StartEnd ? parent.End : xml.rfind("</", parent.End - 1);
}

// Searches depth first in document order and does not test n itself. For a group this finds the
// cNvPr of the group before those of the shapes inside it, because its own properties come first.
const TXmlNode* FindDescendant(const TXmlNode& n, std::string_view ns, std::string_view local) {
    for (const auto& c : n.Children) {
        if (c->IsText()) continue;
        if (c->Is(ns, local)) return c.get();
        if (const TXmlNode* d = FindDescendant(*c, ns, local)) return d;
    }
    return nullptr;
}

// Decides which children of a spTree count as shapes. ReadPresentationPackage and SlideXml must
// both use this test, since SlideXml pairs elements with TShapeData entries purely by position.
bool IsTreeShape(const TXmlNode& c) {
    return !c.IsText() && !c.Is(P, "nvGrpSpPr") && !c.Is(P, "grpSpPr") && !c.Is(P, "extLst");
}

// A missing or unreadable number counts as 0, while one beyond MaxEmu in either direction refuses
// the whole file.
std::int64_t Emu(const TXmlNode& n, std::string_view attr, TPackageReader& pkg) {
    const auto v = rtl::TryStrToInt64(n.Attr("", attr));
    if (!v) return 0;
    if (*v < -MaxEmu || *v > MaxEmu) pkg.Refuse("a shape lies outside any slide");
    return *v;
}

std::string ToEmu(double points) {
    // The value is clamped while still a double, because converting one too large for int64 is
    // undefined. 72 points give 72 * 12700 = 914400.
    const double emu = std::clamp(std::round(points * EmuPerPoint), -static_cast<double>(MaxEmu),
                                  static_cast<double>(MaxEmu));
    return std::to_string(static_cast<std::int64_t>(emu));
}

// ---- text ----------------------------------------------------------------------------

const char* const AlignNames[] = {"l", "ctr", "r", "just", "dist"};

// Covers both spellings of a true XML boolean; any other value, an empty one included, is off.
bool OnOff(const std::string& v) {
    return v == "1" || v == "true";
}

TRunFormat ReadRunFormat(const TXmlNode* rPr) {
    TRunFormat f;
    if (!rPr) return f;
    // The file holds hundredths of a point, so 1800 becomes 18. A value out of range is ignored
    // and leaves the size unset, which RunProps then leaves out.
    if (auto sz = rtl::TryStrToInt(rPr->Attr("", "sz")); sz && *sz >= 100 && *sz <= 400000)
        f.Size = *sz / 100.0;
    f.Bold = OnOff(rPr->Attr("", "b"));
    f.Italic = OnOff(rPr->Attr("", "i"));
    const std::string u = rPr->Attr("", "u");
    // The underline styles collapse into one flag, which RunProps writes as a single line.
    f.Underline = !u.empty() && u != "none";
    // Only a plain RGB fill is read. A theme colour leaves ColorSet false, so it is never mistaken
    // for black.
    if (const TXmlNode* fill = rPr->Child(A, "solidFill"))
        if (const TXmlNode* c = fill->Child(A, "srgbClr")) {
            const std::string hex = c->Attr("", "val");
            std::uint32_t rgb = 0;
            bool ok = hex.size() == 6;
            for (char ch : hex) {
                const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                              : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
                              : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                                           : -1;
                ok = ok && d >= 0;
                // A bad digit adds 0 only to keep the arithmetic defined; ok is false by then and
                // the colour is dropped.
                rgb = rgb * 16 + static_cast<std::uint32_t>(std::max(d, 0));
            }
            // FF8000 becomes 0x0080FF: the red FF moves to the low byte, the green 80 stays in the
            // middle and the blue 00 moves to the top.
            if (ok) {
                // Office keeps red in the low byte.
                f.Color = static_cast<std::int32_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) |
                                                    ((rgb & 0xFF) << 16));
                f.ColorSet = true;
            }
        }
    if (const TXmlNode* latin = rPr->Child(A, "latin")) f.Font = latin->Attr("", "typeface");
    return f;
}

void ReadTextBody(const TXmlNode& txBody, TTextBody& body) {
    body.Clear();
    bool first = true;
    for (const auto& p : txBody.Children) {
        if (!p->Is(A, "p")) continue;
        std::int32_t align = ppAlignLeft;
        if (const TXmlNode* pPr = p->Child(A, "pPr")) {
            const std::string a = pPr->Attr("", "algn");
            // Position i in AlignNames stands for alignment value i + 1, the mapping Paragraphs
            // reverses with align - 1. A name not in the table leaves the paragraph aligned left.
            for (std::int32_t i = 0; i < 5; ++i)
                if (a == AlignNames[i]) align = i + 1;
        }
        // The cleared body counts as having one paragraph already, so the first a:p only sets its
        // alignment. Appending there would put an empty paragraph in front of the text.
        if (first)
            body.SetLastAlignment(align);
        else
            body.AppendParagraph(align);
        first = false;
        for (const auto& r : p->Children) {
            // A field is read as the text last stored in it, so it becomes an ordinary run once
            // its shape is written anew.
            if (r->Is(A, "r") || r->Is(A, "fld")) {
                const TXmlNode* t = r->Child(A, "t");
                body.AppendRun(rtl::Utf8ToUtf16(t ? t->InnerText() : std::string()),
                               ReadRunFormat(r->Child(A, "rPr")));
            } else if (r->Is(A, "br")) {
                // A line break inside a paragraph is held as a vertical tab, which Paragraphs
                // turns back into a:br.
                body.AppendRun(u"\v", ReadRunFormat(r->Child(A, "rPr")));
            }
        }
    }
}

// Builds the same properties for a run (rPr) and for the end of a paragraph (endParaRPr). The fill
// must come before the font, as the schema orders these children.
std::string RunProps(const char* tag, const TRunFormat& f) {
    std::string x = std::string("<a:") + tag + " lang=\"en-US\"";
    if (f.Size > 0) x += " sz=\"" + std::to_string(std::lround(f.Size * 100)) + "\"";
    if (f.Bold) x += " b=\"1\"";
    if (f.Italic) x += " i=\"1\"";
    if (f.Underline) x += " u=\"sng\"";
    x += " dirty=\"0\">";
    if (f.ColorSet) {
        const auto c = static_cast<std::uint32_t>(f.Color);
        char hex[8];
        // Undoes the byte swap of ReadRunFormat: 0x0080FF prints its low byte first and gives
        // FF8000. Each part is masked to one byte, so six digits and the ending null fit the
        // buffer.
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        x += "<a:solidFill><a:srgbClr val=\"" + std::string(hex) + "\"/></a:solidFill>";
    }
    if (!f.Font.empty()) x += "<a:latin typeface=\"" + Esc(f.Font) + "\"/>";
    return x + "</a:" + tag + ">";
}

// Splits the text at each \r into paragraphs and each paragraph into runs. For "ab\vc\rd" the
// first paragraph covers 0 to 4 and gives the run "ab", a break and the run "c"; the second starts
// at 5 and gives "d". The loop follows ParagraphCount rather than the text, so empty paragraphs
// are written too.
std::string Paragraphs(const TTextBody& body) {
    std::string x;
    const std::u16string& text = body.Text();
    std::int32_t start = 0;
    for (std::int32_t p = 0; p < body.ParagraphCount(); ++p) {
        std::int32_t end = start;
        while (end < body.Length() && text[static_cast<std::size_t>(end)] != u'\r') ++end;
        x += "<a:p>";
        const std::int32_t align = body.Alignment(p);
        if (align != ppAlignLeft && align >= 1 && align <= 5)
            x += "<a:pPr algn=\"" + std::string(AlignNames[align - 1]) + "\"/>";
        std::int32_t i = start;
        while (i < end) {
            const TRunFormat& f = body.FormatAt(i);
            if (text[static_cast<std::size_t>(i)] == u'\v') {
                x += "<a:br>" + RunProps("rPr", f) + "</a:br>";
                ++i;
                continue;
            }
            // A run reaches as far as the format stays equal, and stops at a break or at the
            // paragraph's end.
            std::int32_t j = i;
            while (j < end && text[static_cast<std::size_t>(j)] != u'\v' && body.FormatAt(j) == f)
                ++j;
            x += "<a:r>" + RunProps("rPr", f) + "<a:t>" +
                 Esc(rtl::Utf16ToUtf8(std::u16string_view(text).substr(
                     static_cast<std::size_t>(i), static_cast<std::size_t>(j - i)))) +
                 "</a:t></a:r>";
            i = j;
        }
        // Keeps the format that text typed at the end would take. An empty paragraph has no run,
        // so this is the only place its font and size can go.
        x += RunProps("endParaRPr", body.FormatForInsert(end)) + "</a:p>";
        start = end + 1;
    }
    return x;
}

// ---- shapes --------------------------------------------------------------------------

TShapeDataRef ReadShape(const TXmlNode& node, const std::string& xml, TPackageReader& pkg) {
    auto s = std::make_shared<TShapeData>();
    // Besides being the source for later edits, a filled Xml marks the shape as having an element
    // in the slide. ShapeXml, NewShapesXml and SlideXml all rely on that.
    s->Xml = std::string(node.Source(xml));
    // The element around cNvPr is named differently for each kind of shape, hence the search by
    // descent instead of a fixed path.
    const TXmlNode* cNvPr = FindDescendant(node, P, "cNvPr");
    if (cNvPr) {
        s->Name = cNvPr->Attr("", "name");
        s->Id = rtl::TryStrToInt64(cNvPr->Attr("", "id")).value_or(0);
    }
    s->Modelled = node.Is(P, "sp");
    // Groups hold their position in grpSpPr, while pictures and connectors use spPr like text
    // shapes, so the second lookup covers those.
    const TXmlNode* spPr = node.Child(P, node.Is(P, "sp") ? "spPr" : "grpSpPr");
    if (!spPr) spPr = node.Child(P, "spPr");
    if (spPr)
        if (const TXmlNode* xfrm = spPr->Child(A, "xfrm")) {
            const TXmlNode* off = xfrm->Child(A, "off");
            const TXmlNode* ext = xfrm->Child(A, "ext");
            // Without both a position and a size HasGeometry stays false, and ShapeXml then writes
            // no a:xfrm. A placeholder thus goes on taking its place from the layout rather than
            // jumping to 0,0.
            if (off && ext) {
                s->HasGeometry = true;
                s->Left = static_cast<double>(Emu(*off, "x", pkg)) / EmuPerPoint;
                s->Top = static_cast<double>(Emu(*off, "y", pkg)) / EmuPerPoint;
                s->Width = static_cast<double>(Emu(*ext, "cx", pkg)) / EmuPerPoint;
                s->Height = static_cast<double>(Emu(*ext, "cy", pkg)) / EmuPerPoint;
            }
        }
    // Other shapes are never rebuilt from pieces; RenamedRaw edits their own XML, so nothing more
    // is needed from them.
    if (!s->Modelled) return s;
    if (const TXmlNode* nv = node.Child(P, "nvSpPr")) {
        if (const TXmlNode* c = nv->Child(P, "cNvSpPr")) s->CNvSpPr = std::string(c->Source(xml));
        if (const TXmlNode* c = nv->Child(P, "nvPr")) s->NvPr = std::string(c->Source(xml));
    }
    // Fill, outline and the other children are kept as raw text. The a:xfrm is left out because
    // ShapeXml writes it from the geometry fields, and keeping it here would give the shape two.
    if (spPr)
        for (const auto& c : spPr->Children)
            if (!c->IsText() && !c->Is(A, "xfrm")) s->SpPrRest += c->Source(xml);
    if (const TXmlNode* style = node.Child(P, "style")) s->Style = std::string(style->Source(xml));
    if (const TXmlNode* tx = node.Child(P, "txBody")) {
        s->HasText = true;
        if (const TXmlNode* b = tx->Child(A, "bodyPr")) s->BodyPr = std::string(b->Source(xml));
        if (const TXmlNode* l = tx->Child(A, "lstStyle")) s->LstStyle = std::string(l->Source(xml));
        ReadTextBody(*tx, s->Body);
    }
    return s;
}

// A raw shape's XML with its cNvPr name replaced.
std::string RenamedRaw(const TShapeData& s) {
    // Parsed from the shape's own XML, so the offsets below count from the start of the shape and
    // not of the slide.
    const auto root = ParseXml(s.Xml);
    const TXmlNode* cNvPr = FindDescendant(*root, P, "cNvPr");
    if (!cNvPr) return s.Xml;
    // The start tag written anew with the same attributes, the name replaced.
    std::string tag(s.Xml.substr(cNvPr->Begin, cNvPr->StartEnd - cNvPr->Begin));
    // The leading space keeps the search from stopping at a longer attribute name that ends in
    // "name". If no such attribute is found, the shape goes back as it was read.
    const std::size_t nameAt = tag.find(" name=");
    if (nameAt == std::string::npos) return s.Xml;
    // The pattern is six characters long, so the quote stands at nameAt + 6 and the value starts
    // at 7. Either kind of quote is accepted. For name="Pic" the closing quote is at nameAt + 10,
    // and 11 characters are replaced, the leading space included.
    const char quote = tag[nameAt + 6];
    const std::size_t close = tag.find(quote, nameAt + 7);
    if (close == std::string::npos) return s.Xml;
    tag.replace(nameAt, close + 1 - nameAt, " name=\"" + Esc(s.Name) + "\"");
    return s.Xml.substr(0, cNvPr->Begin) + tag + s.Xml.substr(cNvPr->StartEnd);
}

// Writes a whole p:sp from the fields and the raw pieces kept by ReadShape. The order nvSpPr,
// spPr, style, txBody is the one the schema demands. Unmodelled shapes are renamed only, whatever
// other fields were set.
std::string ShapeXml(const TShapeData& s) {
    if (!s.Modelled) return RenamedRaw(s);
    const bool fresh = s.Xml.empty();
    std::string x = "<p:sp" + Xmlns + "><p:nvSpPr><p:cNvPr id=\"" + std::to_string(s.Id) +
                    "\" name=\"" + Esc(s.Name) + "\"/>";
    // A shape read without this element stays an ordinary shape; only one made since loading is
    // marked as a text box.
    x += !s.CNvSpPr.empty() ? s.CNvSpPr : fresh ? "<p:cNvSpPr txBox=\"1\"/>" : "<p:cNvSpPr/>";
    x += (s.NvPr.empty() ? std::string("<p:nvPr/>") : s.NvPr) + "</p:nvSpPr><p:spPr>";
    if (s.HasGeometry)
        x += "<a:xfrm><a:off x=\"" + ToEmu(s.Left) + "\" y=\"" + ToEmu(s.Top) + "\"/><a:ext cx=\"" +
             ToEmu(s.Width) + "\" cy=\"" + ToEmu(s.Height) + "\"/></a:xfrm>";
    // A new shape gets a rectangle without fill, while one from the file gets back what its spPr
    // held besides the position.
    x += fresh ? "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/>" : s.SpPrRest;
    x += "</p:spPr>" + s.Style;
    if (s.HasText)
        x += "<p:txBody>" +
             (s.BodyPr.empty()
                  ? std::string("<a:bodyPr wrap=\"square\" rtlCol=\"0\"><a:spAutoFit/></a:bodyPr>")
                  : s.BodyPr) +
             (s.LstStyle.empty() ? std::string("<a:lstStyle/>") : s.LstStyle) + Paragraphs(s.Body) +
             "</p:txBody>";
    return x + "</p:sp>";
}

std::string TagsXml(const TSlideData& slide) {
    std::string x = std::string(XmlDecl) + "<p:tagLst xmlns:p=\"" + std::string(P) + "\">";
    for (const auto& [name, value] : slide.Tags)
        x += "<p:tag name=\"" + Esc(name) + "\" val=\"" + Esc(value) + "\"/>";
    return x + "</p:tagLst>";
}

// The shape tree itself takes id 1, so shapes placed in a tree built from this start at 2.
const char* const GroupStart =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";

// Collects the shapes without an element in the file. One that was both added and deleted since
// loading leaves no trace; shapes read from the file are handled by the edits in SlideXml.
std::string NewShapesXml(const TSlideData& slide) {
    std::string x;
    for (const auto& s : slide.Shapes)
        if (s->Xml.empty() && !s->Deleted) x += ShapeXml(*s);
    return x;
}

std::string CustDataXml(const std::string& relId) {
    return "<p:custDataLst" + Xmlns + "><p:tags r:id=\"" + Esc(relId) + "\"/></p:custDataLst>";
}

// The slide's XML: as read when nothing changed, else with its changed shapes written.
std::string SlideXml(const TSlideData& slide, const std::string& tagsRelId) {
    // A slide made since loading has no XML to patch and is built whole. The tag reference belongs
    // inside cSld, directly after the shape tree.
    if (slide.Xml.empty())
        return std::string(XmlDecl) + "<p:sld" + Xmlns + "><p:cSld><p:spTree>" + GroupStart +
               NewShapesXml(slide) + "</p:spTree>" +
               (tagsRelId.empty() ? std::string() : CustDataXml(tagsRelId)) +
               "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
    // One changed or deleted shape is enough to patch the slide; otherwise the text goes back
    // character for character without being parsed.
    bool changed = slide.Changed;
    for (const auto& s : slide.Shapes) changed = changed || s->Changed || s->Deleted;
    if (!changed) return slide.Xml;
    const std::string& xml = slide.Xml;
    const auto root = ParseXml(xml);
    const TXmlNode* cSld = root->Child(P, "cSld");
    const TXmlNode* tree = cSld ? cSld->Child(P, "spTree") : nullptr;
    if (!tree) return xml;
    std::vector<TEdit> edits;
    // Walks the elements and the Shapes list side by side. With Shapes {A, new, B} and elements A
    // and B, k goes 0 for A, skips 1 because the new shape has no element, and takes 2 for B.
    // Shapes must therefore keep their file order and be marked Deleted rather than removed, or
    // edits would hit the wrong element.
    std::size_t k = 0;
    for (const auto& c : tree->Children) {
        if (!IsTreeShape(*c)) continue;
        while (k < slide.Shapes.size() && slide.Shapes[k]->Xml.empty()) ++k;
        if (k >= slide.Shapes.size()) break;
        const TShapeData& s = *slide.Shapes[k++];
        if (s.Deleted)
            edits.push_back({c->Begin, c->End, {}});
        else if (s.Changed)
            edits.push_back({c->Begin, c->End, ShapeXml(s)});
    }
    // New shapes follow the existing ones, so they are drawn on top. An extLst must stay last in
    // the tree.
    const std::string added = NewShapesXml(slide);
    if (!added.empty()) {
        const std::size_t at = InsertPoint(xml, *tree, {"extLst"}, P);
        edits.push_back({at, at, added});
    }
    // The caller passes an id only when the slide had no tags relationship on reading. Without a
    // custDataLst a new one goes after the tree; an empty self-closed one is replaced whole,
    // having no end tag to insert before; any other gets the reference as its last child.
    if (!tagsRelId.empty()) {
        const TXmlNode* cust = cSld->Child(P, "custDataLst");
        if (!cust) {
            edits.push_back({tree->End, tree->End, CustDataXml(tagsRelId)});
        } else if (!cust->Child(P, "tags")) {
            const std::string tags = "<p:tags" + Xmlns + " r:id=\"" + Esc(tagsRelId) + "\"/>";
            if (cust->End == cust->StartEnd)
                edits.push_back({cust->Begin, cust->End, CustDataXml(tagsRelId)});
            else {
                const std::size_t at = xml.rfind("</", cust->End - 1);
                edits.push_back({at, at, tags});
            }
        }
    }
    return ApplyEdits(xml, std::move(edits));
}

// ---- masters -------------------------------------------------------------------------

void ReadMaster(TPackageReader& pkg, const std::string& part, THeaderFooterPair& hf) {
    // The part name and raw XML are kept beside the parsed fields; MasterXml needs the XML to
    // patch, and the writer stores the result under the same name.
    hf.Part = pkg.Spelling(part);
    hf.Xml = pkg.Xml(part);
    const auto root = pkg.Parse(part, hf.Xml);
    if (const TXmlNode* h = root->Child(P, "hf")) {
        // Only an explicit 0 or false hides the header or footer. A missing attribute, like a
        // missing hf element, leaves it visible.
        hf.HeaderVisible = h->Attr("", "hdr") != "0" && h->Attr("", "hdr") != "false";
        hf.FooterVisible = h->Attr("", "ftr") != "0" && h->Attr("", "ftr") != "false";
    }
    const TXmlNode* cSld = root->Child(P, "cSld");
    const TXmlNode* tree = cSld ? cSld->Child(P, "spTree") : nullptr;
    if (!tree) return;
    for (const auto& c : tree->Children) {
        if (!c->Is(P, "sp")) continue;
        const TXmlNode* ph = FindDescendant(*c, P, "ph");
        const TXmlNode* tx = c->Child(P, "txBody");
        // A placeholder is recognised by its ph type and not by its name. If several have the same
        // type, the text of the last one counts.
        if (!ph || !tx) continue;
        TTextBody body;
        ReadTextBody(*tx, body);
        const std::string text = rtl::Utf16ToUtf8(body.Text());
        if (ph->Attr("", "type") == "hdr") hf.Header = text;
        if (ph->Attr("", "type") == "ftr") hf.Footer = text;
    }
}

std::string PlaceholderParagraph(const std::string& text) {
    // Carries its own namespace declarations because it is also inserted into masters read from a
    // file, whose prefixes may differ.
    return "<a:p" + Xmlns + "><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>" + Esc(text) +
           "</a:t></a:r></a:p>";
}

std::string PlaceholderShape(int id, bool header, const std::string& text) {
    const char* type = header ? "hdr" : "ftr";
    // The number in the name is one less than the id: a header with id 2 is "Header Placeholder 1"
    // and a footer with id 3 is "Footer Placeholder 2".
    return "<p:sp" + Xmlns + "><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" +
           (header ? "Header Placeholder " : "Footer Placeholder ") + std::to_string(id - 1) +
           "\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr><p:ph type=\"" + type +
           "\" sz=\"quarter\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>" +
           PlaceholderParagraph(text) + "</p:txBody></p:sp>";
}

std::string HfXml(const THeaderFooterPair& hf, const TXmlNode* old) {
    std::string x = "<p:hf" + Xmlns;
    // The slide number and date switches are not modelled, so they are copied from the old
    // element. Without this, changing the header would reset them.
    if (old)
        for (const char* keep : {"sldNum", "dt"})
            if (old->HasAttr("", keep))
                x += std::string(" ") + keep + "=\"" + Esc(old->Attr("", keep)) + "\"";
    return x + " hdr=\"" + (hf.HeaderVisible ? "1" : "0") + "\" ftr=\"" +
           (hf.FooterVisible ? "1" : "0") + "\"/>";
}

// Maps each colour role to the theme colour of the same meaning. A slide, notes or handout master
// must have such a map.
const char* const ClrMap =
    "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
    "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" "
    "accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>";

std::string MasterXml(const THeaderFooterPair& hf, const char* root) {
    // With no XML read, the master is built whole, with placeholders 2 and 3 following the tree's
    // own id 1. The root name makes it a notes or a handout master.
    if (hf.Xml.empty())
        return std::string(XmlDecl) + "<p:" + root + Xmlns + "><p:cSld><p:spTree>" + GroupStart +
               PlaceholderShape(2, true, hf.Header) + PlaceholderShape(3, false, hf.Footer) +
               "</p:spTree></p:cSld>" + ClrMap + HfXml(hf, nullptr) + "</p:" + root + ">";
    if (!hf.Changed) return hf.Xml;
    const std::string& xml = hf.Xml;
    const auto node = ParseXml(xml);
    std::vector<TEdit> edits;
    const TXmlNode* cSld = node->Child(P, "cSld");
    const TXmlNode* tree = cSld ? cSld->Child(P, "spTree") : nullptr;
    bool header = false, footer = false;
    int nextId = 2;
    if (tree) {
        for (const auto& c : tree->Children) {
            // Raises nextId past the id of each element in the tree, so placeholders added below
            // get unused ones: ids 1, 4 and 3 give 5.
            if (const TXmlNode* cNvPr = c->IsText() ? nullptr : FindDescendant(*c, P, "cNvPr"))
                nextId = std::max<int>(
                    nextId,
                    static_cast<int>(rtl::TryStrToInt(cNvPr->Attr("", "id")).value_or(0)) + 1);
            if (!c->Is(P, "sp")) continue;
            const TXmlNode* ph = FindDescendant(*c, P, "ph");
            if (!ph) continue;
            const std::string type = ph->Attr("", "type");
            if (type != "hdr" && type != "ftr") continue;
            const std::string& text = type == "hdr" ? hf.Header : hf.Footer;
            (type == "hdr" ? header : footer) = true;
            const TXmlNode* tx = c->Child(P, "txBody");
            // A placeholder without a text body gets one at its end, holding the new text.
            if (!tx) {
                const std::size_t at = xml.rfind("</", c->End - 1);
                edits.push_back({at, at,
                                 "<p:txBody" + Xmlns + "><a:bodyPr/><a:lstStyle/>" +
                                     PlaceholderParagraph(text) + "</p:txBody>"});
                continue;
            }
            // Everything from the first to the last paragraph is replaced by a single one. An
            // offset of 0 can mean "none found", because a paragraph inside a document never
            // starts there; the text then goes before the body's end tag.
            std::size_t from = 0, to = 0;
            for (const auto& p : tx->Children)
                if (p->Is(A, "p")) {
                    if (from == 0) from = p->Begin;
                    to = p->End;
                }
            if (from == 0) from = to = InsertPoint(xml, *tx, {}, A);
            edits.push_back({from, to, PlaceholderParagraph(text)});
        }
        std::string more;
        // Each added placeholder takes the next id, so a header and a footer added together
        // differ.
        if (!header) more += PlaceholderShape(nextId++, true, hf.Header);
        if (!footer) more += PlaceholderShape(nextId++, false, hf.Footer);
        if (!more.empty()) {
            const std::size_t at = InsertPoint(xml, *tree, {"extLst"}, P);
            edits.push_back({at, at, more});
        }
    }
    if (const TXmlNode* old = node->Child(P, "hf")) {
        edits.push_back({old->Begin, old->End, HfXml(hf, old)});
    } else {
        // The schema wants hf after clrMap, which follows cSld, so the position falls back along
        // that order.
        const TXmlNode* clr = node->Child(P, "clrMap");
        const std::size_t at = clr ? clr->End : cSld ? cSld->End : node->StartEnd;
        edits.push_back({at, at, HfXml(hf, nullptr)});
    }
    return ApplyEdits(xml, std::move(edits));
}

// ---- a new presentation's master, layout and theme -------------------------------------

std::string NewTheme() {
    // Builds the smallest complete theme: twelve colours, a major and a minor font and the format
    // lists.
    std::string clr =
        "<a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" "
        "lastClr=\"000000\"/></a:dk1><a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
        "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>";
    const char* accents[] = {"4472C4", "ED7D31", "A5A5A5", "FFC000", "5B9BD5", "70AD47"};
    for (int i = 0; i < 6; ++i)
        clr += "<a:accent" + std::to_string(i + 1) + "><a:srgbClr val=\"" + accents[i] +
               "\"/></a:accent" + std::to_string(i + 1) + ">";
    clr +=
        "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink><a:folHlink><a:srgbClr "
        "val=\"954F72\"/></a:folHlink></a:clrScheme>";
    const std::string font =
        "<a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>";
    const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    std::string fills, lines, effects;
    // The schema asks for at least three entries in each style list, so the same plain entry is
    // repeated three times.
    for (int i = 0; i < 3; ++i) {
        fills += fill;
        lines += "<a:ln w=\"9525\">" + fill + "</a:ln>";
        effects += "<a:effectStyle><a:effectLst/></a:effectStyle>";
    }
    return std::string(XmlDecl) + "<a:theme xmlns:a=\"" + std::string(A) +
           "\" name=\"Office Theme\"><a:themeElements>" + clr +
           "<a:fontScheme name=\"Office\"><a:majorFont>" + font + "</a:majorFont><a:minorFont>" +
           font + "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>" +
           fills + "</a:fillStyleLst><a:lnStyleLst>" + lines + "</a:lnStyleLst><a:effectStyleLst>" +
           effects + "</a:effectStyleLst><a:bgFillStyleLst>" + fills +
           "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

// The target of part seen from the folder of source.
std::string TargetFrom(const std::string& source, const std::string& part) {
    const std::size_t slash = source.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
    // From ppt/presentation.xml, the part ppt/slides/slide1.xml gives slides/slide1.xml. An empty
    // folder matches any part, so a source at the package root always returns here.
    if (part.rfind(folder, 0) == 0) return part.substr(folder.size());
    // One folder up (ppt/slides/ -> ppt/slideLayouts/).
    const std::size_t up =
        folder.empty() ? std::string::npos : folder.rfind('/', folder.size() - 2);
    const std::string parent = up == std::string::npos ? "" : folder.substr(0, up + 1);
    // From ppt/slides/slide1.xml, the part ppt/slideLayouts/slideLayout1.xml gives
    // ../slideLayouts/slideLayout1.xml.
    if (!folder.empty() && part.rfind(parent, 0) == 0) return "../" + part.substr(parent.size());
    // Anything further away is named from the package root by a leading slash.
    return "/" + part;
}

}  // namespace

// ---- reading -------------------------------------------------------------------------

void ReadPresentationPackage(TPptPresentation& pres, const std::string& bytes) {
    TPackageReader pkg(bytes, "The file is not a PowerPoint presentation");
    TPresentationKeep& keep = pres.Keep();
    // Starts from empty, so nothing kept from an earlier load can reach the next save.
    keep = TPresentationKeep();
    // Lower-cased names of the parts the model writes itself, since part names compare without
    // regard to case. KeepUnmodelledParts uses the set at the end to tell which parts to keep raw,
    // so every part the model rewrites must be entered here.
    std::set<std::string> modelled;
    const std::string main = ReadPackageRoot(pkg, *pres.Properties(), keep.Package, modelled);
    if (main.empty() || !pkg.Has(main)) pkg.Refuse("it has no presentation part");
    // The type must be given for this very part; one known only by its file extension is refused.
    // Refuse is relied on not to return, as type is used right below.
    const auto type = pkg.Overrides.find(rtl::LowerCase(main));
    if (type == pkg.Overrides.end() || type->second.find("presentationml") == std::string::npos)
        pkg.Refuse("its main part is not a presentation");
    keep.PresentationPart = main;
    // Written back on saving, so that a template, for example, stays a template.
    keep.PresentationType = type->second;
    keep.PresentationXml = pkg.Xml(main);
    modelled.insert(rtl::LowerCase(main));
    const auto root = pkg.Parse(main, keep.PresentationXml);
    if (!root->Is(P, "presentation")) pkg.Refuse("its main part is not a presentation");
    if (const TXmlNode* size = root->Child(P, "sldSz")) {
        const std::int64_t cx = Emu(*size, "cx", pkg), cy = Emu(*size, "cy", pkg);
        // A missing or empty size leaves the default of 960 by 540 points. A width of 12192000
        // gives 960.
        if (cx > 0 && cy > 0) {
            pres.SlideWidth = static_cast<double>(cx) / EmuPerPoint;
            pres.SlideHeight = static_cast<double>(cy) / EmuPerPoint;
        }
    }

    modelled.insert(rtl::LowerCase(RelsNameOf(main)));
    std::map<std::string, TRel> slideRels;
    // Sorts the presentation's relationships into those written back raw and those rebuilt from
    // the model. Custom XML and slides are rebuilt on saving, so keeping them raw as well would
    // list them twice.
    for (const TRel& r : pkg.Rels(main)) {
        if (r.External) {
            keep.PresentationRelationships.push_back(r.Raw());
            continue;
        }
        const std::string target = pkg.Resolve(main, r);
        if (r.Type == RelType("customXml")) {
            if (pkg.Has(target))
                pres.CustomXml()->Items.push_back(ReadCustomXmlItem(pkg, target, modelled));
            continue;
        }
        if (r.Type == RelType("slide")) {
            // Only set aside by id, because the order of slides comes from sldIdLst and not from
            // the relationships.
            slideRels.emplace(r.Id, r);
            continue;
        }
        // The masters and the theme keep their raw relationship even where their part is modelled,
        // since the part is written back under its old name and id.
        keep.PresentationRelationships.push_back(r.Raw());
        const bool notes = r.Type == RelType("notesMaster"),
                   handout = r.Type == RelType("handoutMaster");
        if ((notes || handout) && pkg.Has(target)) {
            ReadMaster(pkg, target, notes ? pres.NotesMaster : pres.HandoutMaster);
            modelled.insert(rtl::LowerCase(target));
        }
        // The first theme found serves as the copy given to a notes or handout master made later.
        if (r.Type == RelType("theme") && keep.ThemePart.empty() && pkg.Has(target))
            keep.ThemePart = pkg.Spelling(target);
    }

    // Each slide is written back to its own part, so a part named by two slides would receive two
    // different contents.
    std::set<std::string> seenParts;
    if (const TXmlNode* list = root->Child(P, "sldIdLst")) {
        for (const auto& c : list->Children) {
            if (!c->Is(P, "sldId")) continue;
            const auto rel = slideRels.find(c->Attr(ns::R, "id"));
            // Also catches a sldId without an r:id, as the empty id matches no relationship.
            if (rel == slideRels.end()) pkg.Refuse("a slide has no part");
            const std::string target = pkg.Resolve(main, rel->second);
            if (!pkg.Has(target)) pkg.Refuse("a slide part is missing");
            if (!seenParts.insert(rtl::LowerCase(target)).second)
                pkg.Refuse("two slides share one part");
            auto slide = std::make_shared<TSlideData>();
            slide->SlideId = rtl::TryStrToInt64(c->Attr("", "id")).value_or(0);
            // The id is reused on saving, because other elements of the presentation XML, such as
            // custom shows, may refer to the slide by it.
            slide->RelId = rel->first;
            slide->Part = pkg.Spelling(target);
            slide->Xml = pkg.Xml(target);
            modelled.insert(rtl::LowerCase(target));
            const auto sld = pkg.Parse(target, slide->Xml);
            if (!sld->Is(P, "sld")) pkg.Refuse("a slide part is damaged");
            modelled.insert(rtl::LowerCase(RelsNameOf(target)));
            for (const TRel& sr : pkg.Rels(target)) {
                // The first tags relationship is taken into the model and left out of the raw
                // list, as the writer adds it again with the same id. Further ones stay raw.
                if (!sr.External && sr.Type == RelType("tags") && slide->TagsPart.empty()) {
                    const std::string tags = pkg.Resolve(target, sr);
                    if (!pkg.Has(tags)) continue;
                    slide->TagsPart = pkg.Spelling(tags);
                    slide->TagsRelId = sr.Id;
                    modelled.insert(rtl::LowerCase(tags));
                    const auto list2 = pkg.Parse(tags, pkg.Xml(tags));
                    for (const auto& t : list2->Children)
                        if (t->Is(P, "tag")) {
                            // Names are compared upper-cased and the first one wins: "Key"
                            // followed by "KEY" keeps only the value of "Key".
                            const std::string name = rtl::UpperCase(t->Attr("", "name"));
                            bool dup = false;
                            for (const auto& e : slide->Tags) dup = dup || e.first == name;
                            if (!dup && !name.empty())
                                slide->Tags.emplace_back(name, t->Attr("", "val"));
                        }
                    continue;
                }
                // The layout is noted for slides inserted later; the relationship itself is still
                // kept raw below.
                if (!sr.External && sr.Type == RelType("slideLayout"))
                    slide->LayoutTarget = pkg.Resolve(target, sr);
                slide->Relationships.push_back(sr.Raw());
            }
            const TXmlNode* cSld = sld->Child(P, "cSld");
            if (const TXmlNode* tree = cSld ? cSld->Child(P, "spTree") : nullptr)
                for (const auto& s : tree->Children)
                    if (IsTreeShape(*s)) slide->Shapes.push_back(ReadShape(*s, slide->Xml, pkg));
            // Appended only once filled, and in the order of sldIdLst, which becomes the order of
            // the slides.
            pres.AppendSlide(slide);
        }
    }
    // Must come last, when the set of modelled parts is complete.
    KeepUnmodelledParts(pkg, modelled, keep.Package);
}

// ---- writing -------------------------------------------------------------------------

std::string BuildPresentationPackage(TPptPresentation& pres) {
    const TPresentationKeep& keep = pres.Keep();
    TPackageWriter w(keep.Package);
    const std::string& main = keep.PresentationPart;
    const bool fresh = keep.PresentationXml.empty();
    const auto slides = pres.Slides();

    // New ids must avoid those of the kept relationships and of the slides. A slide's id is put
    // into the form it has in raw relationship XML, so both can be searched the same way.
    std::vector<std::string> usedIds = keep.PresentationRelationships;
    for (const auto& s : slides)
        if (!s->RelId.empty()) usedIds.push_back("Id=\"" + s->RelId + "\"");
    int counter = 1;
    // Every new id in the presentation's relationships comes from here, sharing one list and one
    // counter.
    const auto nextId = [&] { return FreeRelId(usedIds, counter); };
    std::string rels;
    for (const std::string& raw : keep.PresentationRelationships) rels += raw;

    // The part names slides read from the file keep.
    std::set<std::string> reserved;
    for (const auto& s : slides)
        if (!s->Part.empty()) reserved.insert(rtl::LowerCase(s->Part));
    // Gives the lowest number not in use and reserves it at once, before the part is added. With
    // slide1.xml and slide2.xml read from the file, a new slide placed in front of them becomes
    // slide3.xml, although neither has been written yet.
    const auto freeName = [&](const std::string& prefix, const std::string& suffix) {
        for (int n = 1;; ++n) {
            const std::string name = prefix + std::to_string(n) + suffix;
            if (!w.Taken(name) && !reserved.count(rtl::LowerCase(name))) {
                reserved.insert(rtl::LowerCase(name));
                return name;
            }
        }
    };

    // Stays empty when a loaded file has no theme to copy; a new notes or handout master is then
    // written without one.
    std::string themeBytes;
    if (const std::string* theme =
            keep.ThemePart.empty() ? nullptr : keep.Package.Find(keep.ThemePart))
        themeBytes = *theme;
    std::string layout, masterRelId;
    if (fresh) {
        // The master and layout refer to each other, so all names are settled before the first
        // part is built.
        themeBytes = NewTheme();
        const std::string theme = freeName("ppt/theme/theme", ".xml");
        const std::string master = freeName("ppt/slideMasters/slideMaster", ".xml");
        layout = freeName("ppt/slideLayouts/slideLayout", ".xml");
        w.Add(theme, themeBytes, CtTheme);
        // The r:id in the layout list must match the rId1 given to the layout in the relationships
        // below. Master and layout ids share one range that starts at 2147483648, so the layout
        // takes the number after the master's.
        w.Add(master,
              std::string(XmlDecl) + "<p:sldMaster" + Xmlns +
                  "><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr "
                  "val=\"bg1\"/></p:bgRef></p:bg><p:spTree>" +
                  GroupStart + "</p:spTree></p:cSld>" + ClrMap +
                  "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" "
                  "r:id=\"rId1\"/></p:sldLayoutIdLst></p:sldMaster>",
              CtSlideMaster);
        w.Add(RelsNameOf(master),
              RelationshipsPart(
                  RelationshipXml("rId1", RelType("slideLayout"), TargetFrom(master, layout)) +
                  RelationshipXml("rId2", RelType("theme"), TargetFrom(master, theme))));
        w.Add(layout,
              std::string(XmlDecl) + "<p:sldLayout" + Xmlns +
                  " type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\"><p:spTree>" + GroupStart +
                  "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></"
                  "p:sldLayout>",
              CtSlideLayout);
        w.Add(RelsNameOf(layout), RelationshipsPart(RelationshipXml("rId1", RelType("slideMaster"),
                                                                    TargetFrom(layout, master))));
        // Kept in a variable because the sldMasterIdLst written further down must name the same
        // id.
        masterRelId = nextId();
        rels += RelationshipXml(masterRelId, RelType("slideMaster"), TargetFrom(main, master)) +
                RelationshipXml(nextId(), RelType("theme"), TargetFrom(main, theme));
    }

    // Slides with their relationships and tags.
    std::string sldIds;
    // The order of sldIds alone sets the order of the slides; the numbers in part names have no
    // bearing on it.
    for (const auto& s : slides) {
        const std::string part = s->Part.empty() ? freeName("ppt/slides/slide", ".xml") : s->Part;
        const std::string relId = s->RelId.empty() ? nextId() : s->RelId;
        sldIds +=
            "<p:sldId id=\"" + std::to_string(s->SlideId) + "\" r:id=\"" + Esc(relId) + "\"/>";
        rels += RelationshipXml(relId, RelType("slide"), TargetFrom(main, part));
        std::string slideRels;
        for (const std::string& raw : s->Relationships) slideRels += raw;
        int slideCounter = 1;
        // A slide read from the file has its layout among the raw relationships. A new one uses
        // the layout recorded for it, or else the blank layout of a fresh presentation.
        if (s->Part.empty()) {
            const std::string target = s->LayoutTarget.empty() ? layout : s->LayoutTarget;
            if (!target.empty())
                slideRels += RelationshipXml(FreeRelId(s->Relationships, slideCounter),
                                             RelType("slideLayout"), TargetFrom(part, target));
        }
        std::string tagsRelId = s->TagsRelId;
        // A tags part that was read is written even when no tags are left, because the slide XML
        // still refers to its relationship.
        if (!s->TagsPart.empty() || !s->Tags.empty()) {
            const std::string tagsPart =
                s->TagsPart.empty() ? freeName("ppt/tags/tag", ".xml") : s->TagsPart;
            // Relationships holds neither of the slide's new ids, so the counter has to go on from
            // the layout's to keep the two apart.
            if (tagsRelId.empty()) tagsRelId = FreeRelId(s->Relationships, slideCounter);
            w.Add(tagsPart, TagsXml(*s), CtTags);
            slideRels += RelationshipXml(tagsRelId, RelType("tags"), TargetFrom(part, tagsPart));
        }
        // A tags relationship the slide already refers to needs no new reference.
        w.Add(part, SlideXml(*s, s->TagsRelId.empty() ? tagsRelId : std::string()), CtSlide);
        if (!slideRels.empty()) w.Add(RelsNameOf(part), RelationshipsPart(slideRels));
    }

    // The notes and handout masters.
    std::string notesList, handoutList;
    for (const bool notes : {true, false}) {
        const THeaderFooterPair& hf = notes ? pres.NotesMaster : pres.HandoutMaster;
        const char* root = notes ? "notesMaster" : "handoutMaster";
        const std::string& ct = notes ? CtNotesMaster : CtHandoutMaster;
        // A master from the file already has its relationship among the raw ones and its entry in
        // the presentation XML, so only the part is written.
        if (!hf.Part.empty()) {
            w.Add(hf.Part, MasterXml(hf, root), ct);
            continue;
        }
        // A master that neither existed nor was changed is not created just by saving.
        if (!hf.Changed) continue;
        // The root name forms the folder as well, giving ppt/notesMasters/notesMaster1.xml for the
        // first one.
        const std::string part = freeName(std::string("ppt/") + root + "s/" + root, ".xml");
        std::string masterRels;
        if (!themeBytes.empty()) {
            // Each new master gets a theme part of its own, even when both are copies of the same
            // bytes.
            const std::string theme = freeName("ppt/theme/theme", ".xml");
            w.Add(theme, themeBytes, CtTheme);
            masterRels = RelationshipXml("rId1", RelType("theme"), TargetFrom(part, theme));
        }
        w.Add(part, MasterXml(hf, root), ct);
        if (!masterRels.empty()) w.Add(RelsNameOf(part), RelationshipsPart(masterRels));
        // The same id goes into the relationship and the list element; without the second the
        // master would be attached but not listed.
        const std::string id = nextId();
        rels += RelationshipXml(id, RelType(root), TargetFrom(main, part));
        (notes ? notesList : handoutList) = std::string("<p:") + root + "IdLst" + Xmlns +
                                            "><p:" + root + "Id r:id=\"" + id + "\"/></p:" + root +
                                            "IdLst>";
    }

    // The presentation part.
    std::string xml = keep.PresentationXml;
    const std::string sldList =
        sldIds.empty() ? std::string() : "<p:sldIdLst" + Xmlns + ">" + sldIds + "</p:sldIdLst>";
    if (fresh) {
        // The order of these children is fixed by the schema: slide masters, notes master, handout
        // master, slides, slide size, notes size.
        xml = std::string(XmlDecl) + "<p:presentation" + Xmlns +
              " saveSubsetFonts=\"1\"><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"" +
              masterRelId + "\"/></p:sldMasterIdLst>" + notesList + handoutList + sldList +
              "<p:sldSz cx=\"" + ToEmu(pres.SlideWidth) + "\" cy=\"" + ToEmu(pres.SlideHeight) +
              "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";
    } else {
        // In a loaded file only the three lists are edited; everything else in the presentation
        // part goes back as read.
        const auto root = ParseXml(xml);
        std::vector<TEdit> edits;
        const std::initializer_list<std::string_view> afterLists = {
            "sldSz",      "notesSz",     "smartTags", "embeddedFontLst",  "custShowLst",
            "photoAlbum", "custDataLst", "kinsoku",   "defaultTextStyle", "modifyVerifier",
            "extLst"};
        // Each set names what must follow the new list, so it goes before the first of them
        // present. With only sldMasterIdLst, sldIdLst and sldSz in the file, a notes list goes
        // before sldIdLst.
        std::vector<std::string_view> beforeNotes = {"handoutMasterIdLst", "sldIdLst"};
        beforeNotes.insert(beforeNotes.end(), afterLists.begin(), afterLists.end());
        std::vector<std::string_view> beforeHandout = {"sldIdLst"};
        beforeHandout.insert(beforeHandout.end(), afterLists.begin(), afterLists.end());
        const auto pointBefore = [&](const std::vector<std::string_view>& names) {
            for (const auto& c : root->Children) {
                if (c->IsText() || c->Ns != P) continue;
                if (std::find(names.begin(), names.end(), c->Local) != names.end()) return c->Begin;
            }
            return xml.rfind("</", root->End - 1);
        };
        // All three edits may fall on the same offset. Listing notes, handout and slides in that
        // order makes ApplyEdits leave them in the order the schema needs, and keeps the
        // insertions clear of the replaced slide list.
        if (!notesList.empty()) {
            const std::size_t at = pointBefore(beforeNotes);
            edits.push_back({at, at, notesList});
        }
        if (!handoutList.empty()) {
            const std::size_t at = pointBefore(beforeHandout);
            edits.push_back({at, at, handoutList});
        }
        if (const TXmlNode* list = root->Child(P, "sldIdLst")) {
            // When no slides are left, sldList is empty and this removes the old list.
            edits.push_back({list->Begin, list->End, sldList});
        } else if (!sldList.empty()) {
            const std::size_t at = InsertPoint(xml, *root, afterLists, P);
            edits.push_back({at, at, sldList});
        }
        xml = ApplyEdits(xml, std::move(edits));
    }

    // Receives the id source and the relationships text for the custom XML items, so it has to run
    // before that text is stored on the next line.
    w.AddCustomXml(*pres.CustomXml(), nextId, rels);
    w.Add(RelsNameOf(main), RelationshipsPart(rels));
    w.Add(main, xml, keep.PresentationType.empty() ? CtMain : keep.PresentationType);
    return w.Finish(main, *pres.Properties(), "Microsoft Office PowerPoint");
}

}  // namespace om::ppt
