/*
 * Generates small Word, Excel and PowerPoint packages for tests from string templates and checks
 * the results. The fluent setters only record what the caller wants; Parts() turns that into the
 * full list of parts, applies replacements and removals, and derives the content types last. Zip()
 * packs that list, and Build() and WriteFile() both go through it. Since Parts() is const and
 * starts afresh each time, a builder can be changed and built again. The free functions at the end
 * read a package back, run an XML checker and count text.
 */
#include "testkit/OoxmlBuilder.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "platform/rtl/Zip.h"

namespace testkit {

namespace {

const std::string Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
const std::string RelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string PkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Shared start of the office document content types. The core properties part belongs to the
// package family and spells its type out instead.
const std::string CtPrefix = "application/vnd.openxmlformats-officedocument.";
const std::string WNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string SNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Begins with a space because it is appended straight after an element name, as in "<p:sld" + PNs.
const std::string PNs =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

struct Rel {
    std::string type;  // the last segment under the officeDocument relationships namespace
    // Relative to the folder of the part that owns the relationships, for example
    // "../customXml/item1.xml" from word/document.xml. It is written without escaping.
    std::string target;
};

// Ids follow the position in the list: the first entry is rId1, the second rId2. The main parts
// refer to these ids in their own XML, so reordering a caller's list means changing the r:id
// values there too.
std::string Relationships(const std::vector<Rel>& rels) {
    std::string x = Decl + "<Relationships xmlns=\"" + PkgRelNs + "\">";
    for (std::size_t i = 0; i < rels.size(); ++i) {
        // Core properties are the one type used here that lies outside the officeDocument
        // namespace, so its full URI is given.
        const std::string type =
            rels[i].type == "core-properties" ? "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
                                              : RelNs + "/" + rels[i].type;
        x += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + type + "\" Target=\"" + rels[i].target + "\"/>";
    }
    return x + "</Relationships>";
}

// Leaves p:spTree open on purpose: users append their shapes, if any, and then write the closing
// tag.
const char* const EmptyTree =
    "<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";

// Assembles a minimal theme for the slide master. The colour scheme has twelve entries: four dark
// and light ones, six accents and two link colours.
std::string Theme() {
    std::string clr = "<a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                      "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
                      "<a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2><a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2>";
    const char* accents[] = {"4F81BD", "C0504D", "9BBB59", "8064A2", "4BACC6", "F79646"};
    for (int i = 0; i < 6; ++i)
        clr += "<a:accent" + std::to_string(i + 1) + "><a:srgbClr val=\"" + accents[i] + "\"/></a:accent" +
               std::to_string(i + 1) + ">";
    clr += "<a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink><a:folHlink><a:srgbClr val=\"800080\"/></a:folHlink></a:clrScheme>";
    // One font block serves both headings and body; the empty ea and cs typefaces name no specific
    // font.
    const std::string font = "<a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>";
    const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    std::string fills, lines, effects;
    // The format scheme needs at least three fills, lines and effects, so the same plain entry is
    // repeated three times. The fills serve again as the background fills.
    for (int i = 0; i < 3; ++i) {
        fills += fill;
        lines += "<a:ln w=\"9525\">" + fill + "</a:ln>";
        effects += "<a:effectStyle><a:effectLst/></a:effectStyle>";
    }
    return Decl + "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">" +
           "<a:themeElements>" + clr + "<a:fontScheme name=\"Office\"><a:majorFont>" + font + "</a:majorFont><a:minorFont>" +
           font + "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>" + fills +
           "</a:fillStyleLst><a:lnStyleLst>" + lines + "</a:lnStyleLst><a:effectStyleLst>" + effects +
           "</a:effectStyleLst><a:bgFillStyleLst>" + fills + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

}  // namespace

OoxmlBuilder::OoxmlBuilder(OoxmlKind kind) : FKind(kind) {}

// Calls add up in order and a repeated name is not merged. Only the Word branch of Parts() writes
// these; for the other kinds they have no effect.
OoxmlBuilder& OoxmlBuilder::DocVariable(std::string name, std::string value) {
    FDocVars.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Written for every kind of document. A repeated name yields a second property with its own pid.
OoxmlBuilder& OoxmlBuilder::CustomProperty(std::string name, std::string value) {
    FCustomProps.emplace_back(std::move(name), std::move(value));
    return *this;
}

// The text goes into the package as given, without escaping or checking. The call order sets the
// number: the first call becomes customXml/item1.xml.
OoxmlBuilder& OoxmlBuilder::CustomXml(std::string xml) {
    FCustomXml.push_back(std::move(xml));
    return *this;
}

// Adds a part or replaces one, whether the earlier one came from a previous call or is generated
// by Parts(). Content is taken raw, so broken XML can be supplied deliberately.
OoxmlBuilder& OoxmlBuilder::Part(std::string name, std::string content, std::string contentType) {
    // The latest call wins: supplying a part cancels an earlier RemovePart of the same name. It
    // runs before name is moved from below.
    std::erase(FRemoved, name);
    for (Override& o : FParts) {
        if (o.name == name) {
            o.content = std::move(content);
            // An empty type keeps the one given earlier, so a second call can change the content
            // alone.
            if (!contentType.empty()) o.contentType = std::move(contentType);
            return *this;
        }
    }
    FParts.push_back({std::move(name), std::move(content), std::move(contentType)});
    return *this;
}

// Used for PowerPoint only. The first call replaces the default text-box slide, and each call adds
// one slide.
OoxmlBuilder& OoxmlBuilder::TitleSlide(std::string title, std::string body) {
    FTitleSlides.emplace_back(std::move(title), std::move(body));
    return *this;
}

OoxmlBuilder& OoxmlBuilder::RemovePart(std::string_view name) {
    FRemoved.emplace_back(name);
    return *this;
}

OoxmlBuilder& OoxmlBuilder::Stored(bool on) {
    FStored = on;
    return *this;
}

std::string OoxmlBuilder::MainPart() const {
    switch (FKind) {
    case OoxmlKind::okWord: return "word/document.xml";
    case OoxmlKind::okExcel: return "xl/workbook.xml";
    case OoxmlKind::okPowerPoint: return "ppt/presentation.xml";
    }
    return {};
}

// Both kinds of quote are escaped, so the result fits attributes as well as text: a<"b" becomes
// a&lt;&quot;b&quot;. Working byte by byte leaves UTF-8 intact, since the bytes of multi-byte
// characters never equal these ASCII ones. Control characters pass through unchanged.
std::string OoxmlBuilder::XmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Works in a fixed order: common properties, the parts of the chosen kind, custom XML, the
// caller's parts, removals, and finally the content types. The last step must see the finished
// list, because it writes one entry for each typed part that is left.
std::vector<OoxmlPart> OoxmlBuilder::Parts() const {
    // Generated parts with their content types, in archive order.
    std::vector<std::pair<OoxmlPart, std::string>> gen;
    // An empty type means the part gets no Override entry and relies on the Default for its
    // extension, as the .rels parts do.
    auto add = [&](std::string name, std::string content, std::string type) {
        gen.push_back({{std::move(name), std::move(content)}, std::move(type)});
    };

    std::vector<Rel> rootRels = {{"officeDocument", MainPart()}, {"core-properties", "docProps/core.xml"},
                                 {"extended-properties", "docProps/app.xml"}};
    // The root relationship is needed as well when the caller supplies docProps/custom.xml through
    // Part() without any CustomProperty; otherwise readers that follow relationships would not
    // find it.
    const bool customPart = !FCustomProps.empty() || std::any_of(FParts.begin(), FParts.end(), [](const Override& o) {
        return o.name == "docProps/custom.xml";
    });
    if (customPart) rootRels.push_back({"custom-properties", "docProps/custom.xml"});
    add("_rels/.rels", Relationships(rootRels), "");

    add("docProps/core.xml",
        Decl +
            "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
            " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""
            " xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<dc:title>Test document</dc:title><dc:creator>Sorvane tests</dc:creator>"
            "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:created>"
            "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:modified></cp:coreProperties>",
        "application/vnd.openxmlformats-package.core-properties+xml");
    const char* app = FKind == OoxmlKind::okWord ? "Microsoft Office Word"
                      : FKind == OoxmlKind::okExcel ? "Microsoft Excel"
                                                     : "Microsoft Office PowerPoint";
    add("docProps/app.xml",
        Decl + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\""
               " xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><Application>" +
            app + "</Application></Properties>",
        CtPrefix + "extended-properties+xml");
    if (!FCustomProps.empty()) {
        std::string x = Decl + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\""
                               " xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">";
        // Property ids 0 and 1 are reserved, so the first custom property gets 2, the next 3.
        int pid = 2;
        for (const auto& [name, value] : FCustomProps)
            x += "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" + std::to_string(pid++) + "\" name=\"" +
                 XmlEscape(name) + "\"><vt:lpwstr>" + XmlEscape(value) + "</vt:lpwstr></property>";
        add("docProps/custom.xml", x + "</Properties>", CtPrefix + "custom-properties+xml");
    }

    // Relationships of the main part to custom XML items go after its own.
    auto customXmlRels = [&](std::vector<Rel> rels) {
        // Appending keeps the fixed ids valid. Word has two relationships of its own, so its first
        // custom XML item gets rId3.
        for (std::size_t i = 0; i < FCustomXml.size(); ++i)
            rels.push_back({"customXml", "../customXml/item" + std::to_string(i + 1) + ".xml"});
        return Relationships(rels);
    };

    switch (FKind) {
    case OoxmlKind::okWord: {
        add("word/document.xml",
            Decl + "<w:document xmlns:w=\"" + WNs + "\" xmlns:r=\"" + RelNs +
                "\"><w:body><w:p><w:r><w:t>Sorvane test document</w:t></w:r></w:p><w:sectPr/></w:body></w:document>",
            CtPrefix + "wordprocessingml.document.main+xml");
        add("word/_rels/document.xml.rels", customXmlRels({{"settings", "settings.xml"}, {"styles", "styles.xml"}}), "");
        std::string settings = Decl + "<w:settings xmlns:w=\"" + WNs +
                               "\"><w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"720\"/><w:compat/>";
        // Without variables the element is left out altogether. It comes after w:compat because
        // the children of w:settings have a prescribed order.
        if (!FDocVars.empty()) {
            settings += "<w:docVars>";
            for (const auto& [name, value] : FDocVars)
                settings += "<w:docVar w:name=\"" + XmlEscape(name) + "\" w:val=\"" + XmlEscape(value) + "\"/>";
            settings += "</w:docVars>";
        }
        add("word/settings.xml", settings + "</w:settings>", CtPrefix + "wordprocessingml.settings+xml");
        add("word/styles.xml", Decl + "<w:styles xmlns:w=\"" + WNs + "\"/>", CtPrefix + "wordprocessingml.styles+xml");
        break;
    }
    case OoxmlKind::okExcel:
        // The sheet's rId1 is the worksheet, which therefore has to stay first in the
        // relationships below.
        add("xl/workbook.xml",
            Decl + "<workbook xmlns=\"" + SNs + "\" xmlns:r=\"" + RelNs +
                "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
            CtPrefix + "spreadsheetml.sheet.main+xml");
        add("xl/_rels/workbook.xml.rels", customXmlRels({{"worksheet", "worksheets/sheet1.xml"}, {"styles", "styles.xml"}}), "");
        // The cell holds its text inline, so the workbook needs no shared strings part.
        add("xl/worksheets/sheet1.xml",
            Decl + "<worksheet xmlns=\"" + SNs +
                "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Sorvane test workbook</t></is></c></row>"
                "</sheetData></worksheet>",
            CtPrefix + "spreadsheetml.worksheet+xml");
        // The cell formats refer to fonts, fills and borders by zero-based index, so index 0 must
        // exist in each list, and each count must match its entries.
        add("xl/styles.xml",
            Decl + "<styleSheet xmlns=\"" + SNs +
                "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
                "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
                "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>",
            CtPrefix + "spreadsheetml.styles+xml");
        break;
    case OoxmlKind::okPowerPoint:
    {
        // The text-box slide, or one slide per title slide asked for.
        std::vector<std::string> slides;
        // Without title slides the presentation still gets one slide, holding a plain text box
        // instead of placeholders.
        if (FTitleSlides.empty()) {
            slides.push_back(
                "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"TextBox 1\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
                "<p:spPr><a:xfrm><a:off x=\"457200\" y=\"274638\"/><a:ext cx=\"8229600\" cy=\"1143000\"/></a:xfrm>"
                "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>"
                "<a:p><a:r><a:rPr lang=\"en-GB\"/><a:t>Sorvane test presentation</a:t></a:r></a:p></p:txBody></p:sp>");
        }
        for (const auto& [title, body] : FTitleSlides) {
            std::string shapes =
                "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Title 1\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr>"
                "<p:nvPr><p:ph type=\"title\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>"
                "<a:p><a:r><a:rPr lang=\"en-GB\" dirty=\"0\"/><a:t>" + XmlEscape(title) + "</a:t></a:r></a:p></p:txBody></p:sp>";
            // An empty body omits the content placeholder, which leaves a slide with just its
            // title.
            if (!body.empty())
                shapes +=
                    "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Content Placeholder 2\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/>"
                    "</p:cNvSpPr><p:nvPr><p:ph idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>"
                    "<a:p><a:r><a:rPr lang=\"en-GB\" dirty=\"0\"/><a:t>" + XmlEscape(body) + "</a:t></a:r></a:p></p:txBody></p:sp>";
            slides.push_back(shapes);
        }
        std::string ids;
        std::vector<Rel> presRels = {{"slideMaster", "slideMasters/slideMaster1.xml"}};
        // Slide ids start at 256, the lowest the format allows, and rId1 is the master, hence the
        // offset of 2. With two slides, i = 0 gives id 256, rId2 and slide1.xml, and i = 1 gives
        // id 257, rId3 and slide2.xml.
        for (std::size_t i = 0; i < slides.size(); ++i) {
            ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + std::to_string(i + 2) + "\"/>";
            presRels.push_back({"slide", "slides/slide" + std::to_string(i + 1) + ".xml"});
        }
        // The theme follows the slides so that their ids stay at i + 2. With two slides it is
        // rId4, and custom XML items start at rId5.
        presRels.push_back({"theme", "theme/theme1.xml"});
        add("ppt/presentation.xml",
            Decl + "<p:presentation" + PNs +
                "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>"
                "<p:sldIdLst>" + ids + "</p:sldIdLst>"
                "<p:sldSz cx=\"9144000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>",
            CtPrefix + "presentationml.presentation.main+xml");
        add("ppt/_rels/presentation.xml.rels", customXmlRels(presRels), "");
        for (std::size_t i = 0; i < slides.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            add("ppt/slides/slide" + n + ".xml",
                Decl + "<p:sld" + PNs + "><p:cSld>" + EmptyTree + slides[i] +
                    "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>",
                CtPrefix + "presentationml.slide+xml");
            // All slides share the single layout, whose own relationships lead on to the master.
            add("ppt/slides/_rels/slide" + n + ".xml.rels", Relationships({{"slideLayout", "../slideLayouts/slideLayout1.xml"}}), "");
        }
    }
        add("ppt/slideLayouts/slideLayout1.xml",
            Decl + "<p:sldLayout" + PNs + " type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\">" + EmptyTree +
                "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>",
            CtPrefix + "presentationml.slideLayout+xml");
        add("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
            Relationships({{"slideMaster", "../slideMasters/slideMaster1.xml"}}), "");
        // The layout id is one above the master id in presentation.xml, because the two must not
        // coincide. Its rId1 refers to the first entry of the master's relationships below, so the
        // layout must stay ahead of the theme there.
        add("ppt/slideMasters/slideMaster1.xml",
            Decl + "<p:sldMaster" + PNs +
                "><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>" + EmptyTree +
                "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\""
                " accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\""
                " hlink=\"hlink\" folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>"
                "</p:sldLayoutIdLst></p:sldMaster>",
            CtPrefix + "presentationml.slideMaster+xml");
        add("ppt/slideMasters/_rels/slideMaster1.xml.rels",
            Relationships({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"theme", "../theme/theme1.xml"}}), "");
        add("ppt/theme/theme1.xml", Theme(), CtPrefix + "theme+xml");
        break;
    }

    // Each item is a group of three parts: the data, its properties, and the relationships that
    // join them. The main part's relationships use the same numbering from 1.
    for (std::size_t i = 0; i < FCustomXml.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        add("customXml/item" + n + ".xml", FCustomXml[i], "");
        // The number completes the last group of the item id to twelve digits for items 1 to 9,
        // and keeps the ids distinct.
        add("customXml/itemProps" + n + ".xml",
            Decl + "<ds:datastoreItem ds:itemID=\"{6C3B5F0A-1D2E-4F60-8A7B-00000000000" + n +
                "}\" xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\"><ds:schemaRefs/></ds:datastoreItem>",
            CtPrefix + "customXmlProperties+xml");
        add("customXml/_rels/item" + n + ".xml.rels", Relationships({{"customXmlProps", "itemProps" + n + ".xml"}}), "");
    }

    // The caller's parts replace generated ones in place or follow them.
    std::string contentTypesOverride;
    // A separate flag, since the caller may supply an empty content types part, which must not be
    // mistaken for none.
    bool hasContentTypesOverride = false;
    for (const Override& o : FParts) {
        if (o.name == "[Content_Types].xml") {
            contentTypesOverride = o.content;
            hasContentTypesOverride = true;
            continue;
        }
        // A replacement keeps the generated part's place in the archive, and its content type too
        // unless the caller gave one. Replacing word/document.xml with new text alone therefore
        // still declares it as the main document.
        auto it = std::find_if(gen.begin(), gen.end(), [&](const auto& g) { return g.first.name == o.name; });
        if (it != gen.end()) {
            it->first.content = o.content;
            if (!o.contentType.empty()) it->second = o.contentType;
        } else {
            std::string type = o.contentType;
            // These two well-known names get their type even if the caller gave none. This is
            // reached when the part was not generated, for example docProps/custom.xml with no
            // CustomProperty calls.
            if (type.empty() && o.name == "docProps/custom.xml") type = CtPrefix + "custom-properties+xml";
            if (type.empty() && o.name == "word/settings.xml") type = CtPrefix + "wordprocessingml.settings+xml";
            gen.push_back({{o.name, o.content}, type});
        }
    }
    // Runs after the merge, so the caller's parts can be removed too, and before the content
    // types, so a removed part gets no Override.
    std::erase_if(gen, [&](const auto& g) {
        return std::find(FRemoved.begin(), FRemoved.end(), g.first.name) != FRemoved.end();
    });

    std::vector<OoxmlPart> parts;
    // Removal wins over a replacement: with this name in FRemoved the package has no content types
    // part at all. Otherwise it comes first in the archive.
    if (std::find(FRemoved.begin(), FRemoved.end(), "[Content_Types].xml") == FRemoved.end()) {
        std::string ct = contentTypesOverride;
        if (!hasContentTypesOverride) {
            ct = Decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
            // Parts without a type are covered by the rels and xml defaults alone, so a part with
            // another extension needs a type from the caller to be declared. A content types part
            // from the caller is used as it is, and nothing is added to it.
            for (const auto& g : gen)
                if (!g.second.empty())
                    ct += "<Override PartName=\"/" + XmlEscape(g.first.name) + "\" ContentType=\"" + g.second + "\"/>";
            ct += "</Types>";
        }
        parts.push_back({"[Content_Types].xml", ct});
    }
    // The names have been read for the content types by now, so the parts can be moved out.
    for (auto& g : gen) parts.push_back(std::move(g.first));
    return parts;
}

ZipBuilder OoxmlBuilder::Zip() const {
    ZipBuilder z;
    for (const OoxmlPart& p : Parts()) z.Add(p.name, p.content, !FStored);
    return z;
}

Bytes OoxmlBuilder::Build() const {
    return Zip().Build();
}

void OoxmlBuilder::WriteFile(const std::string& path) const {
    Zip().WriteFile(path);
}

// Lists the entries in the reader's order. A failed read fails the test but does not stop the
// loop, so the result still has one element per entry.
std::vector<OoxmlPart> ReadPackage(const std::string& path) {
    rtl::TZipReader zip;
    zip.Open(path);
    std::vector<OoxmlPart> parts;
    for (int i = 0; i < zip.FileCount(); ++i) {
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(zip.ReadBytes(i, 1u << 26, bytes, true), rtl::TZipReadResult::zrOk) << zip.FileName(i);
        parts.push_back({zip.FileName(i), std::string(bytes.begin(), bytes.end())});
    }
    return parts;
}

std::string XmlLintReport(std::string_view xml, const std::string& scratchFile) {
    {
        // The inner scope closes the stream, so the whole text is on disk before xmllint opens the
        // file. Binary mode keeps the line ends as given.
        std::ofstream out(scratchFile, std::ios::binary | std::ios::trunc);
        out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
    }
    const ProgramResult r = RunProgram({"/usr/bin/xmllint", "--noout", scratchFile});
    // A failure without output is turned into a message, so an empty result means exit code 0 and
    // nothing reported.
    if (r.exitCode != 0 && r.output.empty()) return "xmllint exited with " + std::to_string(r.exitCode);
    return r.output;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". An empty search text matches at every position and at the end, giving 3 for "ab".
std::size_t CountOccurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace testkit
