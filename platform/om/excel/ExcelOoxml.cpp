/*
 * Turns an Office Open XML workbook package into the workbook model and back. Reading checks the
 * package, fills in properties, custom XML items and sheets, and keeps the source text and raw
 * relationships beside the model. Writing starts from that kept text and changes only what the
 * model owns: headers and footers, added sheets and custom XML. Headers and footers pass between
 * their stored form, with section codes, and the plain centre text the object model shows. A
 * workbook that was never read has no kept text, and its parts are generated instead.
 */
#include "platform/om/excel/ExcelOoxml.h"

#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace om::excel {

namespace {

constexpr std::string_view S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// The constants below are built from this one at start-up in the order written, so it must stay
// first.
const std::string CtPrefix = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
const std::string CtMain = CtPrefix + "sheet.main+xml";
const std::string CtWorksheet = CtPrefix + "worksheet+xml";
const std::string CtChartsheet = CtPrefix + "chartsheet+xml";
const std::string CtStyles = CtPrefix + "styles+xml";

// Children of a worksheet that come after headerFooter.
constexpr std::string_view AfterHeaderFooter[] = {
    "rowBreaks",     "colBreaks",       "customProperties", "cellWatches",
    "ignoredErrors", "smartTags",       "drawing",          "drawingHF",
    "legacyDrawing", "legacyDrawingHF", "picture",          "oleObjects",
    "controls",      "webPublishItems", "tableParts",       "extLst"};

std::string Esc(std::string_view s) {
    return XmlSafeAttr(s);
}

struct TSections {
    std::string Left, Center, Right;  // as stored, codes kept
};

// Sorts stored text into sections. Text before the first section code belongs to the centre, and a
// repeated code appends to its section. "&Lab&Cx&&y&Rz" gives Left "ab", Center "x&&y" and Right
// "z".
TSections Split(const std::string& stored) {
    TSections out;
    std::string* cur = &out.Center;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '&' && i + 1 < stored.size()) {
            const char next = stored[i + 1];
            // Both characters are consumed together, so in "&&L" the second ampersand cannot pair
            // with the L and switch to the left section. A lone "&" at the very end is kept as
            // text.
            ++i;
            if (next == 'L')
                cur = &out.Left;
            else if (next == 'C')
                cur = &out.Center;
            else if (next == 'R')
                cur = &out.Right;
            else
                *cur += std::string{'&', next};
            continue;
        }
        *cur += stored[i];
    }
    return out;
}

// The prefix ("x:" or "") of an element's tag in its source.
std::string PrefixOf(std::string_view xml, const TXmlNode& node) {
    const std::string_view tag = xml.substr(node.Begin + 1, node.StartEnd - node.Begin - 1);
    const std::size_t colon = tag.find(':');
    // A colon counts only inside the element name: "x:worksheet xmlns=..." has it at 1, before the
    // blank at 11, and gives "x:", while the colon in "worksheet xmlns:r=..." comes after the
    // blank and gives "".
    const std::size_t end = tag.find_first_of(" \t\r\n/>");
    return colon != std::string_view::npos && colon < end ? std::string(tag.substr(0, colon + 1))
                                                          : std::string();
}

std::string StoredText(const THeaderFooterText& t) {
    // Unchanged text is returned as read, because encoding normalises it: "Hello" without a
    // section code would come back as "&CHello".
    return t.Changed ? EncodeWithCenter(t.Raw, t.Center) : t.Raw;
}

// Builds the odd header before the odd footer, the order the schema requires. An empty text
// produces no element, which is how a cleared header disappears from the file.
std::string HeaderFooterChildren(const TSheetData& sheet, const std::string& p) {
    std::string x;
    const std::string header = StoredText(sheet.Header), footer = StoredText(sheet.Footer);
    if (!header.empty()) x += "<" + p + "oddHeader>" + Esc(header) + "</" + p + "oddHeader>";
    if (!footer.empty()) x += "<" + p + "oddFooter>" + Esc(footer) + "</" + p + "oddFooter>";
    return x;
}

// The worksheet's text with its headerFooter element written from the model; every other
// byte stays.
std::string SpliceHeaderFooter(const TSheetData& sheet) {
    const std::string& xml = sheet.Xml;
    const auto root = ParseXml(xml);
    const std::string p = PrefixOf(xml, *root);
    if (const TXmlNode* hf = root->Child(S, "headerFooter")) {
        // The start tag is copied from the source so that its attributes survive. A self-closing
        // "<headerFooter/>" has End equal to StartEnd and is reopened as "<headerFooter>" to take
        // children.
        std::string start(xml.substr(hf->Begin, hf->StartEnd - hf->Begin));
        if (hf->End == hf->StartEnd) start = start.substr(0, start.rfind("/>")) + ">";
        std::string x = start + HeaderFooterChildren(sheet, p);
        // Children such as evenHeader or firstFooter are not modelled. They are copied from the
        // source after the odd pair, where the schema wants them.
        for (const auto& c : hf->Children)
            if (!c->IsText() && !c->Is(S, "oddHeader") && !c->Is(S, "oddFooter"))
                x += c->Source(xml);
        x += "</" + p + "headerFooter>";
        return xml.substr(0, hf->Begin) + x + xml.substr(hf->End);
    }
    const std::string element =
        "<" + p + "headerFooter>" + HeaderFooterChildren(sheet, p) + "</" + p + "headerFooter>";
    // Worksheet children have a fixed order, so the new element goes before the first child that
    // must follow it. With sheetData and then drawing, it lands between the two; with no such
    // child it goes last, before the root's closing tag.
    for (const auto& c : root->Children) {
        if (c->IsText() || c->Ns != S) continue;
        for (std::string_view after : AfterHeaderFooter)
            if (c->Local == after) return xml.substr(0, c->Begin) + element + xml.substr(c->Begin);
    }
    // A root without content has no closing tag to insert before, so its "/>" is opened up and a
    // closing tag is added.
    if (root->End == root->StartEnd) {
        const std::size_t slash = xml.rfind("/>", root->StartEnd);
        return xml.substr(0, slash) + ">" + element + "</" + p + "worksheet>" +
               xml.substr(root->End);
    }
    const std::size_t close = xml.rfind("</", root->End);
    return xml.substr(0, close) + element + xml.substr(close);
}

std::string NewSheetXml(const TSheetData& sheet) {
    if (sheet.Kind == TSheetKind::skWorksheet) {
        // Cells are not modelled, so sheetData is empty. The headerFooter element is left out when
        // both texts are empty.
        const std::string hf = HeaderFooterChildren(sheet, "");
        return std::string(XmlDecl) + "<worksheet xmlns=\"" + std::string(S) + "\"><sheetData/>" +
               (hf.empty() ? "" : "<headerFooter>" + hf + "</headerFooter>") + "</worksheet>";
    }
    return std::string(XmlDecl) + "<chartsheet xmlns=\"" + std::string(S) +
           "\"><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews></chartsheet>";
}

// The fontId, fillId, borderId and xfId values are zero-based positions in these lists, and each
// count gives its list's length. Adding or moving an entry means updating both.
const char* const NewStyles =
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
    "patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
    "borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";

// A target relative to the folder of the part that relates it.
std::string RelativeTarget(const std::string& source, const std::string& part) {
    const std::size_t slash = source.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
    // From "xl/workbook.xml", the part "xl/worksheets/sheet1.xml" becomes "worksheets/sheet1.xml".
    // A part outside that folder gets a leading slash, which makes the target absolute within the
    // package.
    if (!folder.empty() && part.rfind(folder, 0) == 0) return part.substr(folder.size());
    return "/" + part;
}

}  // namespace

// Gives the centre text as the object model shows it: "A && B" becomes "A & B". Other codes pass
// through untouched, so "Page &P" stays as it is.
std::string DecodeCenterSection(const std::string& stored) {
    const std::string center = Split(stored).Center;
    std::string out;
    for (std::size_t i = 0; i < center.size(); ++i) {
        out += center[i];
        if (center[i] == '&' && i + 1 < center.size() && center[i + 1] == '&') ++i;
    }
    return out;
}

// Replaces only the centre and takes the left and right sections from the stored text. Ampersands
// are doubled so that they cannot be read as codes: "&Lab&Cold&R1" with the centre "R&D" becomes
// "&Lab&CR&&D&R1". Empty sections lose their code too, so three empty ones give an empty string.
std::string EncodeWithCenter(const std::string& stored, const std::string& center) {
    const TSections s = Split(stored);
    std::string out;
    if (!s.Left.empty()) out += "&L" + s.Left;
    if (!center.empty()) out += "&C" + rtl::StringReplaceAll(center, "&", "&&");
    if (!s.Right.empty()) out += "&R" + s.Right;
    return out;
}

// ---- reading -------------------------------------------------------------------------

void ReadWorkbookPackage(TExcelWorkbook& wb, const std::string& bytes) {
    // Sheets and custom XML items are appended to the workbook rather than replacing what it
    // holds, so it must arrive without any.
    TPackageReader pkg(bytes, "The file is not an Excel workbook");
    TWorkbookKeep& keep = wb.Keep();
    keep = TWorkbookKeep();
    // Lower-case names of the parts the model takes over. Every part that the writer produces
    // itself has to be entered here before the remaining parts are kept at the end.
    std::set<std::string> modelled;
    const std::string main = ReadPackageRoot(pkg, *wb.Properties(), keep.Package, modelled);
    if (main.empty() || !pkg.Has(main)) pkg.Refuse("it has no workbook part");
    // The match is on a fragment of the content type, so a template's type passes as well as a
    // plain workbook's. The exact type is kept and written back.
    const auto type = pkg.Overrides.find(rtl::LowerCase(main));
    if (type == pkg.Overrides.end() || type->second.find("spreadsheetml") == std::string::npos)
        pkg.Refuse("its main part is not a workbook");
    keep.WorkbookPart = main;
    keep.WorkbookType = type->second;
    keep.WorkbookXml = pkg.Xml(main);
    modelled.insert(rtl::LowerCase(main));
    const auto root = pkg.Parse(main, keep.WorkbookXml);
    if (!root->Is(S, "workbook")) pkg.Refuse("its main part is not a workbook");

    modelled.insert(rtl::LowerCase(RelsNameOf(main)));
    std::map<std::string, TRel> sheetRels;
    for (const TRel& r : pkg.Rels(main)) {
        // Custom XML relationships go into the model and not into the kept list, because the
        // writer adds them again from the model. One whose target is absent from the package is
        // dropped.
        if (!r.External && r.Type == RelType("customXml")) {
            const std::string target = pkg.Resolve(main, r);
            if (pkg.Has(target))
                wb.CustomXml()->Items.push_back(ReadCustomXmlItem(pkg, target, modelled));
            continue;
        }
        // Kept with their original ids, since the workbook text is written back with its
        // references to them.
        keep.WorkbookRelationships.push_back(r.Raw());
        sheetRels.emplace(r.Id, r);
    }

    if (const TXmlNode* sheets = root->Child(S, "sheets")) {
        for (const auto& c : sheets->Children) {
            if (!c->Is(S, "sheet")) continue;
            auto data = std::make_shared<TSheetData>();
            data->Name = c->Attr("", "name");
            // A missing or unreadable id becomes 0, which does not disturb the writer's search for
            // the next free id.
            data->SheetId = rtl::TryStrToInt64(c->Attr("", "sheetId")).value_or(0);
            // Node positions refer to this exact string, so it must not change while the parsed
            // tree is in use.
            data->SheetElement = std::string(c->Source(keep.WorkbookXml));
            const auto rel = sheetRels.find(c->Attr(ns::R, "id"));
            // One unusable sheet refuses the whole file, so a sheet cannot silently vanish from
            // the model.
            if (data->Name.empty() || rel == sheetRels.end() || rel->second.External)
                pkg.Refuse("a sheet has no part");
            const std::string target = pkg.Resolve(main, rel->second);
            if (!pkg.Has(target)) pkg.Refuse("the part of sheet " + data->Name + " is missing");
            data->Part = pkg.Spelling(target);
            if (rel->second.Type == RelType("worksheet")) {
                data->Kind = TSheetKind::skWorksheet;
                data->Xml = pkg.Xml(target);
                const auto sheet = pkg.Parse(target, data->Xml);
                if (!sheet->Is(S, "worksheet")) pkg.Refuse("a worksheet part is damaged");
                if (const TXmlNode* hf = sheet->Child(S, "headerFooter")) {
                    if (const TXmlNode* h = hf->Child(S, "oddHeader"))
                        data->Header.Raw = h->InnerText();
                    if (const TXmlNode* f = hf->Child(S, "oddFooter"))
                        data->Footer.Raw = f->InnerText();
                }
                // Raw stays beside the decoded centre, and Changed stays false, so a sheet nobody
                // edits is written back from its original text.
                data->Header.Center = DecodeCenterSection(data->Header.Raw);
                data->Footer.Center = DecodeCenterSection(data->Footer.Raw);
                if (const TXmlNode* p = sheet->Child(S, "sheetProtection")) {
                    const std::string on = p->Attr("", "sheet");
                    data->Protected = on == "1" || on == "true";
                }
                const auto ct = pkg.Overrides.find(rtl::LowerCase(target));
                data->ContentType = ct == pkg.Overrides.end() ? CtWorksheet : ct->second;
                modelled.insert(rtl::LowerCase(target));
            } else {
                // These sheets get a name and a kind but no text, and their parts are not entered
                // as modelled. They travel with the kept package, and the writer does not add them
                // itself.
                data->Kind = rel->second.Type == RelType("chartsheet") ? TSheetKind::skChart
                                                                       : TSheetKind::skOther;
            }
            wb.AddSheet(data);
        }
    }
    // Has to come last: a part missing from the modelled set at this point counts as unmodelled.
    KeepUnmodelledParts(pkg, modelled, keep.Package);
}

// ---- writing -------------------------------------------------------------------------

std::string BuildWorkbookPackage(TExcelWorkbook& wb) {
    const TWorkbookKeep& keep = wb.Keep();
    TPackageWriter w(keep.Package);
    const std::string& main = keep.WorkbookPart;
    std::string rels;
    for (const std::string& raw : keep.WorkbookRelationships) rels += raw;
    int counter = 1;
    // Ids handed out here are not added to the kept list, so the counter, shared by all calls, is
    // what tells one new id from the next.
    const auto nextId = [&] { return FreeRelId(keep.WorkbookRelationships, counter); };

    // The prefixes the workbook part uses for its sheet elements and relationship ids.
    std::string elementPrefix, relPrefix = "r:";
    std::int64_t nextSheetId = 1;
    for (const auto& s : wb.Sheets()) {
        // Ends one above the highest id in use: sheets with ids 1 and 4 make the next one 5.
        nextSheetId = std::max(nextSheetId, s.Data->SheetId + 1);
        const std::string& e = s.Data->SheetElement;
        if (e.empty()) continue;
        const std::size_t colon = e.find(':'), blank = e.find_first_of(" \t\r\n");
        // In "<x:sheet name=..." the colon is at 2 and the blank at 8, which gives "x:". In
        // "<sheet name=..." any colon lies after the blank, and the prefix is empty.
        elementPrefix = colon < blank ? e.substr(1, colon) : "";
        const std::size_t id = e.find(":id=\"");
        const std::size_t start = e.find_last_of(" \t\r\n", id);
        // The piece from after the blank up to and including the colon, so " r:id=" gives "r:".
        // Without a match the default stands.
        if (id != std::string::npos && start != std::string::npos)
            relPrefix = e.substr(start + 1, id - start);
    }

    std::string added;
    for (const auto& s : wb.Sheets()) {
        TSheetData& sheet = *s.Data;
        // A sheet that came from the file keeps its part name, and a worksheet's text is written
        // byte for byte unless its header or footer changed.
        if (!sheet.Part.empty()) {
            if (sheet.Kind == TSheetKind::skWorksheet)
                w.Add(sheet.Part,
                      sheet.Header.Changed || sheet.Footer.Changed ? SpliceHeaderFooter(sheet)
                                                                   : sheet.Xml,
                      sheet.ContentType);
            continue;
        }
        const bool worksheet = sheet.Kind == TSheetKind::skWorksheet;
        const std::string name =
            w.FreeName(worksheet ? "xl/worksheets/sheet" : "xl/chartsheets/sheet", ".xml");
        const std::string id = nextId();
        w.Add(name, NewSheetXml(sheet), worksheet ? CtWorksheet : CtChartsheet);
        // A chart sheet's readers look for its (here empty) relationships.
        if (!worksheet) w.Add(RelsNameOf(name), RelationshipsPart(""));
        rels += RelationshipXml(id, RelType(worksheet ? "worksheet" : "chartsheet"),
                                RelativeTarget(main, name));
        // The id is stored in the sheet, so building the package again gives the sheet the same
        // id.
        if (sheet.SheetId == 0) sheet.SheetId = nextSheetId++;
        added += "<" + elementPrefix + "sheet name=\"" + Esc(sheet.Name) + "\" sheetId=\"" +
                 std::to_string(sheet.SheetId) + "\" " + relPrefix + "id=\"" + id + "\"/>";
    }

    std::string workbookXml = keep.WorkbookXml;
    if (workbookXml.empty()) {
        // No sheet here was read from a file, so the prefixes are still "" and "r:", matching the
        // namespaces declared on this root.
        workbookXml = std::string(XmlDecl) + "<workbook xmlns=\"" + std::string(S) +
                      "\" xmlns:r=\"" + std::string(ns::R) +
                      "\"><bookViews><workbookView/></bookViews><sheets>" + added +
                      "</sheets></workbook>";
        const std::string styles = w.FreeName("xl/styles", ".xml");
        w.Add(styles,
              std::string(XmlDecl) + "<styleSheet xmlns=\"" + std::string(S) + "\">" + NewStyles +
                  "</styleSheet>",
              CtStyles);
        rels += RelationshipXml(nextId(), RelType("styles"), RelativeTarget(main, styles));
    } else if (!added.empty()) {
        const auto root = ParseXml(workbookXml);
        const TXmlNode* sheets = root->Child(S, "sheets");
        if (sheets && sheets->End > sheets->StartEnd) {
            // The last "</" before the element's end is its own closing tag, so new sheets follow
            // the existing ones.
            const std::size_t close = workbookXml.rfind("</", sheets->End - 1);
            workbookXml.insert(close, added);
        } else if (sheets) {
            const std::string p = elementPrefix;
            workbookXml.replace(sheets->Begin, sheets->End - sheets->Begin,
                                "<" + p + "sheets>" + added + "</" + p + "sheets>");
        } else {
            throw EOmError("The workbook has no sheet list.");
        }
    }

    // Receives the relationship text and the id source, so it must run before the relationships
    // part is written from that text.
    w.AddCustomXml(*wb.CustomXml(), nextId, rels);
    w.Add(RelsNameOf(main), RelationshipsPart(rels));
    w.Add(main, workbookXml, keep.WorkbookType.empty() ? CtMain : keep.WorkbookType);
    return w.Finish(main, *wb.Properties(), "Microsoft Excel");
}

}  // namespace om::excel
