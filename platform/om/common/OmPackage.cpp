/*
 * Reads an Office Open XML package into a property store, custom XML items and a set of kept
 * parts, and writes such a package back. On reading, the archive is checked first, then the root
 * relationships lead to the main part and the property parts. The lower-case names of parts that
 * were understood gather in a shared "modelled" set, and what is not in it is carried over byte
 * for byte with its content type. On writing, the new parts are added first, and Finish then adds
 * the properties, the root relationships, the kept parts and, last, the content types. A new part
 * takes precedence over a kept one of the same name.
 */
#include "platform/om/common/OmPackage.h"

#include <charconv>

#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace om {

namespace {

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

// Written out in full because this type lies under the package namespace, not under the base that
// RelType puts before a name.
const std::string RelCore =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const std::string CtCore = "application/vnd.openxmlformats-package.core-properties+xml";
const std::string CtApp = "application/vnd.openxmlformats-officedocument.extended-properties+xml";
const std::string CtCustom = "application/vnd.openxmlformats-officedocument.custom-properties+xml";
const std::string CtItemProps =
    "application/vnd.openxmlformats-officedocument.customXmlProperties+xml";

// The limits of packages read from outside (as the label reader's).
constexpr std::int32_t MaxEntries = 20000;
// 128 MiB for one part. It is tested against the sizes the archive declares and is also the cap
// when Bytes unpacks a part.
constexpr std::uint64_t MaxEntryBytes = 134217728;
// 1 GiB for the declared sizes together: eight parts of the largest size just fit, and one more
// byte is refused.
constexpr std::uint64_t MaxExpandedBytes = 1073741824;
// 16 MiB for a part read as text through Xml. A larger part can still be carried over, since Bytes
// uses the wider limit.
constexpr std::uint64_t MaxPartTextBytes = 16777216;

std::string Esc(std::string_view s) {
    return XmlSafeAttr(s);
}

// The result is already escaped, so callers put it straight into markup. A property that was never
// set gives an empty string and so an empty element.
std::string Get(const TPropertyStore& props, std::int32_t index) {
    const auto it = props.BuiltIn.find(index);
    return it == props.BuiltIn.end() ? std::string() : Esc(it->second);
}

}  // namespace

// An element that is absent leaves the store's entry as it was, while one that is present but
// empty stores an empty string. Manager and company are not here, as they come from the extended
// properties part.
void ReadCoreProperties(const TXmlNode& root, TPropertyStore& props) {
    const std::pair<std::pair<std::string_view, std::string_view>, std::int32_t> map[] = {
        {{DC, "title"}, bipTitle},          {{DC, "subject"}, bipSubject},
        {{DC, "creator"}, bipAuthor},       {{CP, "keywords"}, bipKeywords},
        {{DC, "description"}, bipComments}, {{CP, "lastModifiedBy"}, bipLastAuthor},
        {{CP, "category"}, bipCategory}};
    for (const auto& [name, index] : map)
        if (const TXmlNode* n = root.Child(name.first, name.second))
            props.BuiltIn[index] = n->InnerText();
}

namespace {

// The first vt child decides a property's type and value. Integer and floating kinds fold into
// Number and Float, and kinds not named here are kept as their text. A number that cannot be
// parsed becomes 0 instead of refusing the document.
void ReadCustom(const TXmlNode& root, TPropertyStore& props) {
    for (const auto& p : root.Children) {
        if (!p->Is(CUP, "property")) continue;
        TCustomProperty prop;
        prop.Name = p->Attr("", "name");
        for (const auto& v : p->Children) {
            if (v->IsText() || v->Ns != VT) continue;
            const std::string text = v->InnerText();
            if (v->Local == "bool") {
                prop.Type = msoPropertyTypeBoolean;
                prop.Value = com::TVariant(text == "true" || text == "1");
            } else if (v->Local == "i4" || v->Local == "int" || v->Local == "i2" ||
                       v->Local == "i1") {
                prop.Type = msoPropertyTypeNumber;
                prop.Value = com::TVariant(rtl::TryStrToInt(text).value_or(0));
            } else if (v->Local == "r8" || v->Local == "r4" || v->Local == "decimal") {
                prop.Type = msoPropertyTypeFloat;
                double d = 0;
                // from_chars expects a decimal point whatever the locale, so "2.5" gives 2.5 on
                // every system. Text that is no number, or is out of range, gives 0.
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
                prop.Value = com::TVariant(ec == std::errc() ? d : 0.0);
            } else {
                prop.Type = msoPropertyTypeString;
                prop.Value = com::TVariant(text);
            }
            break;
        }
        // A property without a name is dropped, and of two that FindCustom takes for the same name
        // the first one stays.
        if (!prop.Name.empty() && !props.FindCustom(prop.Name))
            props.Custom.push_back(std::move(prop));
    }
}

std::string CoreXml(const TPropertyStore& props) {
    std::string x = std::string(XmlDecl) + "<cp:coreProperties xmlns:cp=\"" + std::string(CP) +
                    "\" xmlns:dc=\"" + std::string(DC) +
                    "\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    x += "<dc:title>" + Get(props, bipTitle) + "</dc:title><dc:subject>" + Get(props, bipSubject) +
         "</dc:subject><dc:creator>" + Get(props, bipAuthor) + "</dc:creator><cp:keywords>" +
         Get(props, bipKeywords) + "</cp:keywords><dc:description>" + Get(props, bipComments) +
         "</dc:description><cp:lastModifiedBy>" + Get(props, bipLastAuthor) +
         "</cp:lastModifiedBy><cp:category>" + Get(props, bipCategory) + "</cp:category>";
    return x + "</cp:coreProperties>";
}

std::string AppXml(const TPropertyStore& props, std::string_view appName) {
    return std::string(XmlDecl) + "<Properties xmlns=\"" + std::string(EP) + "\" xmlns:vt=\"" +
           std::string(VT) + "\"><Application>" + Esc(appName) + "</Application><Manager>" +
           Get(props, bipManager) + "</Manager><Company>" + Get(props, bipCompany) +
           "</Company></Properties>";
}

std::string CustomXml(const TPropertyStore& props) {
    std::string x = std::string(XmlDecl) + "<Properties xmlns=\"" + std::string(CUP) +
                    "\" xmlns:vt=\"" + std::string(VT) + "\">";
    // Ids 0 and 1 are reserved in property sets, so three properties get 2, 3 and 4. They are
    // numbered afresh at each save, and the ids read are not kept.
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
            case msoPropertyTypeFloat:
            case msoPropertyTypeDate:
                x += "<vt:r8>" + p.Value.AsString() + "</vt:r8>";
                break;
            // Strings and unknown types end here. The text is free, so it is escaped.
            default:
                x += "<vt:lpwstr>" + Esc(p.Value.AsString()) + "</vt:lpwstr>";
        }
        x += "</property>";
    }
    return x + "</Properties>";
}

// Used for items that came without a properties part. A document element without a namespace gives
// an empty schemaRefs list.
std::string ItemPropsXml(const TCustomXmlItem& item) {
    std::string x = std::string(XmlDecl) + "<ds:datastoreItem ds:itemID=\"" + Esc(item.Id) +
                    "\" xmlns:ds=\"" + std::string(DS) + "\"><ds:schemaRefs>";
    if (!item.NamespaceUri.empty())
        x += "<ds:schemaRef ds:uri=\"" + Esc(item.NamespaceUri) + "\"/>";
    return x + "</ds:schemaRefs></ds:datastoreItem>";
}

}  // namespace

std::string RelType(std::string_view name) {
    return std::string(ns::RelBase) + std::string(name);
}

// FreeRelId and PreferredRelId search this text for Id="...", so the attribute's spelling and its
// double quotes must stay as they are.
std::string TRel::Raw() const {
    return "<Relationship Id=\"" + Esc(Id) + "\" Type=\"" + Esc(Type) + "\" Target=\"" +
           Esc(Target) + "\"" + (External ? " TargetMode=\"External\"" : "") + "/>";
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and a part at the root such as "a.xml"
// gives "_rels/a.xml.rels".
std::string RelsNameOf(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    const std::string folder(slash == std::string_view::npos ? "" : part.substr(0, slash + 1));
    const std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
    return folder + "_rels/" + file + ".rels";
}

std::string RelationshipXml(std::string_view id, std::string_view type, std::string_view target) {
    return "<Relationship Id=\"" + Esc(id) + "\" Type=\"" + Esc(type) + "\" Target=\"" +
           Esc(target) + "\"/>";
}

std::string RelationshipsPart(std::string_view elements) {
    return std::string(XmlDecl) + "<Relationships xmlns=\"" + std::string(ns::PR) + "\">" +
           std::string(elements) + "</Relationships>";
}

// The counter moves past each number tried, so later calls with the same counter give different
// ids although "used" is not extended. With rIdSv1 in use and the counter at 1, the result is
// rIdSv2 and the counter is left at 3.
std::string FreeRelId(const std::vector<std::string>& used, int& counter) {
    for (;;) {
        const std::string id = "rIdSv" + std::to_string(counter++);
        bool taken = false;
        for (const std::string& raw : used)
            if (raw.find("Id=\"" + id + "\"") != std::string::npos) taken = true;
        if (!taken) return id;
    }
}

// The id returned is not recorded anywhere, so calls for one relationships part need preferred ids
// that differ from each other, and one shared counter.
std::string PreferredRelId(const std::vector<std::string>& used, const std::string& preferred,
                           int& counter) {
    for (const std::string& raw : used)
        if (raw.find("Id=\"" + preferred + "\"") != std::string::npos)
            return FreeRelId(used, counter);
    return preferred;
}

// ---- reading -------------------------------------------------------------------------

TPackageReader::TPackageReader(const std::string& bytes, std::string refusal)
    : FRefusal(std::move(refusal)), FStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) {
    // 22 bytes is the length of a zip's end record without a comment, so nothing shorter can be an
    // archive.
    if (bytes.size() < 22 || bytes.compare(0, 2, "PK") != 0) Refuse("it is not a package");
    try {
        if (!rtl::FindZipEndRecord(FStream)) Refuse("it is not a package");
        // The search for the end record may have moved the stream, and the archive is opened from
        // its start.
        FStream.Seek(0, rtl::TSeekOrigin::soBeginning);
        FZip.Open(FStream);
    } catch (const EOmError&) {
        // Refusals raised inside the try block pass through unchanged. This handler must stay
        // ahead of the general one, or their message could be wrapped a second time as a damaged
        // archive.
        throw;
    } catch (const rtl::Exception& e) {
        Refuse(std::string("the archive is damaged (") + e.what() + ")");
    }
    if (FZip.FileCount() < 1 || FZip.FileCount() > MaxEntries) Refuse("it holds too many parts");
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (int i = 0; i < FZip.FileCount(); ++i) {
        const rtl::TZipHeader& h = FZip.FileInfo(i);
        // Names are compared without regard to case, so "xl/A.xml" and "xl/a.xml" count as the
        // same part. The modelled set and the content types are keyed by lower-case names and
        // could not tell the two apart.
        if (!seen.insert(rtl::LowerCase(h.FileName)).second)
            Refuse("it holds two parts named " + h.FileName);
        if (h.UncompressedSize > MaxEntryBytes || h.CompressedSize > MaxEntryBytes)
            Refuse("a part is too large");
        // Each size added has passed the limit for one part and the number of parts is limited
        // too, so the 64-bit sum cannot overflow.
        total += h.UncompressedSize;
        if (total > MaxExpandedBytes) Refuse("it is too large");
    }
}

// Does not return. Callers depend on that: Parse has no return after its handler, and
// ReadCustomXmlItem uses its item straight after one.
void TPackageReader::Refuse(const std::string& why) const {
    throw EOmError(FRefusal + ": " + why + ".");
}

// Gives the name with the archive's own upper and lower case. A name that is not in the archive
// comes back as passed, so the result does not prove that the part exists.
std::string TPackageReader::Spelling(std::string_view name) const {
    const int i = IndexOf(name);
    return i < 0 ? std::string(name) : FZip.FileName(i);
}

std::string TPackageReader::Bytes(int index) {
    std::vector<std::uint8_t> out;
    if (FZip.ReadBytes(index, MaxEntryBytes, out, true) != rtl::TZipReadResult::zrOk)
        Refuse("the part " + FZip.FileName(index) + " cannot be read");
    return std::string(out.begin(), out.end());
}

// Returns an empty string both for a part that is absent and for one that is empty. Rels takes
// that as no relationships, while Parse refuses it; callers that need to tell the cases apart ask
// Has first.
std::string TPackageReader::Xml(std::string_view name) {
    const int i = IndexOf(name);
    if (i < 0) return {};
    std::vector<std::uint8_t> out;
    if (FZip.ReadBytes(i, MaxPartTextBytes, out, true) != rtl::TZipReadResult::zrOk)
        Refuse("the part " + FZip.FileName(i) + " cannot be read");
    std::string text(out.begin(), out.end());
    // These are the two UTF-16 byte order marks. The text is handed on as UTF-8 and is not
    // converted, so such a part is refused here.
    if (text.size() >= 2 &&
        ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        Refuse("the part " + std::string(name) + " is not UTF-8");
    // Only the XML declaration is searched for an encoding, after an optional three-byte UTF-8
    // mark, so that "utf-16" in the content does no harm. Without a declaration, or without its
    // closing mark, the test is skipped.
    const std::size_t declEnd =
        text.compare(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0, 5, "<?xml") == 0
            ? text.find("?>")
            : std::string::npos;
    if (declEnd != std::string::npos &&
        rtl::LowerCase(text.substr(0, declEnd)).find("utf-16") != std::string::npos)
        Refuse("the part " + std::string(name) + " is not UTF-8");
    return text;
}

// Turns a parser error into a refusal that names the part, so the user learns which one is
// damaged.
std::unique_ptr<TXmlNode> TPackageReader::Parse(std::string_view name, const std::string& text) {
    if (text.empty()) Refuse("the part " + std::string(name) + " is missing");
    try {
        return ParseXml(text);
    } catch (const EOmError& e) {
        Refuse("the part " + std::string(name) + " is damaged (" + e.what() + ")");
    }
}

// Gives the archive name of a relationship's target. From "xl/workbook.xml", the target
// "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", "/docProps/app.xml" gives
// "docProps/app.xml", and "../customXml/item1.xml" gives "customXml/item1.xml". It refuses
// external relationships, so callers sort those out beforehand.
std::string TPackageReader::Resolve(std::string_view sourcePart, const TRel& rel) const {
    std::string t = rel.Target;
    // A colon marks a target with a scheme or a drive letter, neither of which can be a part's
    // name here.
    if (rel.External || t.empty() || t.find('\\') != std::string::npos ||
        t.find(':') != std::string::npos)
        Refuse("a relationship names a part outside the package");
    std::string base;
    if (t[0] == '/') {
        t.erase(0, 1);
    } else {
        const std::size_t slash = sourcePart.rfind('/');
        base = slash == std::string_view::npos ? "" : std::string(sourcePart.substr(0, slash));
        // One step up from a part's folder (a workbook's custom XML items sit beside xl/).
        if (t.rfind("../", 0) == 0 && !base.empty()) {
            t.erase(0, 3);
            const std::size_t up = base.rfind('/');
            base = up == std::string::npos ? "" : base.substr(0, up);
        }
    }
    // Any step up that is left is refused: a second "../", or one from a part at the root. The
    // test is for two dots anywhere, so a name such as "a..b.xml" is refused as well.
    if (t.empty() || t.find("..") != std::string::npos)
        Refuse("a relationship names a part outside the package");
    return base.empty() ? t : base + "/" + t;
}

// An empty source part stands for the package itself. A part without a relationships file has no
// relationships, which is no error. A missing TargetMode counts as internal.
std::vector<TRel> TPackageReader::Rels(std::string_view sourcePart) {
    std::vector<TRel> rels;
    const std::string name = sourcePart.empty() ? "_rels/.rels" : RelsNameOf(sourcePart);
    const std::string text = Xml(name);
    if (text.empty()) return rels;
    const auto root = Parse(name, text);
    for (const auto& c : root->Children) {
        if (!c->Is(ns::PR, "Relationship")) continue;
        rels.push_back({c->Attr("", "Id"), c->Attr("", "Type"), c->Attr("", "Target"),
                        rtl::SameText(c->Attr("", "TargetMode"), "External")});
    }
    return rels;
}

// Must run before KeepUnmodelledParts, which looks up the overrides filled in here. Defaults are
// appended, so a second call on the same reader would double them.
void TPackageReader::ReadContentTypes() {
    const std::string types = Xml("[Content_Types].xml");
    if (types.empty()) Refuse("it has no content types");
    const auto root = Parse("[Content_Types].xml", types);
    for (const auto& c : root->Children) {
        if (c->Is(ns::CT, "Default")) {
            Defaults.push_back("<Default Extension=\"" + Esc(c->Attr("", "Extension")) +
                               "\" ContentType=\"" + Esc(c->Attr("", "ContentType")) + "\"/>");
        } else if (c->Is(ns::CT, "Override")) {
            std::string part = c->Attr("", "PartName");
            // PartName starts with a slash and archive names do not. Without it, and in lower
            // case, both can be looked up by the same key.
            if (!part.empty() && part[0] == '/') part.erase(0, 1);
            Overrides[rtl::LowerCase(part)] = c->Attr("", "ContentType");
        }
    }
}

// The pointer leads into Parts and holds only until that list is changed.
const std::string* TKeptPackage::Find(std::string_view name) const {
    for (const auto& [n, bytes] : Parts)
        if (rtl::SameText(n, name)) return &bytes;
    return nullptr;
}

// Takes out the content type with the bytes, so that a later part of the same name does not
// inherit it.
void TKeptPackage::Drop(std::string_view name) {
    std::erase_if(Parts, [&](const auto& p) { return rtl::SameText(p.first, name); });
    ContentTypes.erase(rtl::LowerCase(name));
}

// Returns the main part's name, or an empty string if the root names none; of several, the first
// counts. The main part is not added to the modelled set here, so unless the caller adds it,
// KeepUnmodelledParts carries its old bytes along.
std::string ReadPackageRoot(TPackageReader& pkg, TPropertyStore& props, TKeptPackage& keep,
                            std::set<std::string>& modelled) {
    pkg.ReadContentTypes();
    keep.Defaults = pkg.Defaults;
    modelled.insert("[content_types].xml");
    modelled.insert("_rels/.rels");
    std::string mainPart;
    for (const TRel& r : pkg.Rels("")) {
        if (r.External) {
            keep.RootRelationships.push_back(r.Raw());
            continue;
        }
        const std::string target = pkg.Resolve("", r);
        if (r.Type == RelType("officeDocument")) {
            if (mainPart.empty()) mainPart = pkg.Spelling(target);
            continue;
        }
        const bool present = pkg.Has(target);
        if (r.Type == RelCore && present) {
            ReadCoreProperties(*pkg.Parse(target, pkg.Xml(target)), props);
        } else if (r.Type == RelType("extended-properties") && present) {
            const auto app = pkg.Parse(target, pkg.Xml(target));
            if (const TXmlNode* m = app->Child(EP, "Manager"))
                props.BuiltIn[bipManager] = m->InnerText();
            if (const TXmlNode* c = app->Child(EP, "Company"))
                props.BuiltIn[bipCompany] = c->InnerText();
        } else if (r.Type == RelType("custom-properties") && present) {
            ReadCustom(*pkg.Parse(target, pkg.Xml(target)), props);
        } else {
            // An unknown relationship, or one to a missing property part, is kept as it is. The
            // continue passes over the modelled set, so a part it leads to is kept too.
            keep.RootRelationships.push_back(r.Raw());
            continue;
        }
        // Reached only for a property part that was read. Finish writes these anew from the store,
        // so the old bytes must not be kept beside them.
        modelled.insert(rtl::LowerCase(target));
    }
    return mainPart;
}

TCustomXmlItemRef ReadCustomXmlItem(TPackageReader& pkg, const std::string& itemPart,
                                    std::set<std::string>& modelled) {
    modelled.insert(rtl::LowerCase(itemPart));
    TCustomXmlItemRef item;
    try {
        item = MakeCustomXmlItem(pkg.Xml(itemPart));
    } catch (const EOmError& e) {
        pkg.Refuse("the part " + itemPart + " is damaged (" + e.what() + ")");
    }
    // The writer makes a new relationships file for each item, so the old one is marked as handled
    // whether or not it exists.
    modelled.insert(rtl::LowerCase(RelsNameOf(itemPart)));
    for (const TRel& r : pkg.Rels(itemPart)) {
        // External relationships are passed over before Resolve, which would refuse the whole
        // package because of them.
        if (r.Type != RelType("customXmlProps") || r.External) continue;
        const std::string propsName = pkg.Resolve(itemPart, r);
        if (!pkg.Has(propsName)) continue;
        modelled.insert(rtl::LowerCase(propsName));
        item->PropsXml = pkg.Xml(propsName);
        const std::string id = pkg.Parse(propsName, item->PropsXml)->Attr(DS, "itemID");
        // An itemID in the properties part replaces the id the item had from MakeCustomXmlItem;
        // without one, that id stays.
        if (!id.empty()) item->Id = id;
    }
    return item;
}

// Runs after the readers have added their names to the modelled set; a part whose name is added
// later would already be kept here.
void KeepUnmodelledParts(TPackageReader& pkg, const std::set<std::string>& modelled,
                         TKeptPackage& keep) {
    for (int i = 0; i < pkg.Count(); ++i) {
        const std::string& name = pkg.Name(i);
        const std::string lower = rtl::LowerCase(name);
        // A name that ends in a slash is a folder entry, not a part.
        if (modelled.count(lower) || name.empty() || name.back() == '/') continue;
        keep.Parts.emplace_back(name, pkg.Bytes(i));
        // Only an override is stored with the part. A part without one gets its type by extension
        // from the kept defaults.
        const auto o = pkg.Overrides.find(lower);
        if (o != pkg.Overrides.end()) keep.ContentTypes[lower] = o->second;
    }
}

// ---- writing -------------------------------------------------------------------------

TPackageWriter::TPackageWriter(const TKeptPackage& keep) : FKeep(keep), FZip(FOut) {}

// Kept parts count as taken even before they are written. Otherwise a new part could get the name
// of a kept one, which Finish would then leave out.
bool TPackageWriter::Taken(std::string_view name) const {
    return FWritten.count(rtl::LowerCase(name)) || FKeep.Find(name);
}

// Does not reserve the name: it must be added before the next call, or the same name is returned
// again. With "image1.png" taken, the prefix "image" and the suffix ".png" give "image2.png".
std::string TPackageWriter::FreeName(std::string_view prefix, std::string_view suffix) const {
    for (int n = 1;; ++n) {
        const std::string name = std::string(prefix) + std::to_string(n) + std::string(suffix);
        if (!Taken(name)) return name;
    }
}

// An empty content type writes no override and leaves the type to the default for the extension.
// Names are not checked for duplicates here, which is up to the caller.
void TPackageWriter::Add(const std::string& name, std::string_view data,
                         std::string_view contentType) {
    FWritten.insert(rtl::LowerCase(name));
    FZip.Add(data, name, rtl::TZipCompression::zcDeflate);
    if (!contentType.empty())
        FOverrides +=
            "<Override PartName=\"/" + Esc(name) + "\" ContentType=\"" + Esc(contentType) + "\"/>";
}

// Adds the items' parts and appends their relationships to mainRels, so the main part's
// relationships file is to be written after this call. The "../" in the targets expects a main
// part one folder deep, such as "xl/workbook.xml".
void TPackageWriter::AddCustomXml(const TCustomXmlStore& store,
                                  const std::function<std::string()>& nextId,
                                  std::string& mainRels) {
    for (const auto& item : store.Items) {
        int n = 1;
        // An item and its properties part share one number, so it must be free for both. If only
        // "customXml/itemProps1.xml" is kept, the first item becomes item2 with itemProps2.
        while (Taken("customXml/item" + std::to_string(n) + ".xml") ||
               Taken("customXml/itemProps" + std::to_string(n) + ".xml"))
            ++n;
        const std::string s = std::to_string(n);
        Add("customXml/item" + s + ".xml", item->Xml);
        // A properties part that was read goes back unchanged, with its schema references; only
        // new items get a generated one.
        Add("customXml/itemProps" + s + ".xml",
            item->PropsXml.empty() ? ItemPropsXml(*item) : item->PropsXml, CtItemProps);
        Add("customXml/_rels/item" + s + ".xml.rels",
            RelationshipsPart(
                RelationshipXml("rId1", RelType("customXmlProps"), "itemProps" + s + ".xml")));
        mainRels +=
            RelationshipXml(nextId(), RelType("customXml"), "../customXml/item" + s + ".xml");
    }
}

// Completes the archive and returns its bytes. It comes last and once, since parts added after it
// would be missing from the content types and the archive is closed.
std::string TPackageWriter::Finish(const std::string& mainPart, const TPropertyStore& props,
                                   std::string_view appName) {
    Add("docProps/core.xml", CoreXml(props), CtCore);
    Add("docProps/app.xml", AppXml(props, appName), CtApp);
    // Kept relationships (a thumbnail, signatures) keep their ids; the modelled ones
    // take ids beside them.
    const std::vector<std::string>& kept = FKeep.RootRelationships;
    // Shared by the calls below, so two fallbacks cannot get the same id. If the kept
    // relationships use rId1 and rId2, those two places get rIdSv1 and rIdSv2, in whichever order
    // the operands are evaluated.
    int counter = 1;
    std::string rootRels =
        RelationshipXml(PreferredRelId(kept, "rId1", counter), RelType("officeDocument"),
                        mainPart) +
        RelationshipXml(PreferredRelId(kept, "rId2", counter), RelCore, "docProps/core.xml") +
        RelationshipXml(PreferredRelId(kept, "rId3", counter), RelType("extended-properties"),
                        "docProps/app.xml");
    // Without custom properties neither the part nor its relationship is written.
    if (!props.Custom.empty()) {
        Add("docProps/custom.xml", CustomXml(props), CtCustom);
        rootRels += RelationshipXml(PreferredRelId(kept, "rId4", counter),
                                    RelType("custom-properties"), "docProps/custom.xml");
    }
    for (const std::string& raw : kept) rootRels += raw;
    Add("_rels/.rels", RelationshipsPart(rootRels));

    for (const auto& [name, bytes] : FKeep.Parts) {
        // The part was written anew in this save, so the kept bytes are out of date and a second
        // entry of that name must not arise.
        if (FWritten.count(rtl::LowerCase(name))) continue;
        const auto type = FKeep.ContentTypes.find(rtl::LowerCase(name));
        Add(name, bytes, type == FKeep.ContentTypes.end() ? std::string_view() : type->second);
    }

    std::string types = std::string(XmlDecl) + "<Types xmlns=\"" + std::string(ns::CT) + "\">";
    bool rels = false, xml = false;
    for (const std::string& d : FKeep.Defaults) {
        // ReadContentTypes writes each default with the attribute as Extension="...", which in
        // lower case is the text searched for. An extension may have only one default, so the two
        // below are added only when missing.
        const std::string lower = rtl::LowerCase(d);
        rels = rels || lower.find("extension=\"rels\"") != std::string::npos;
        xml = xml || lower.find("extension=\"xml\"") != std::string::npos;
        types += d;
    }
    if (!rels)
        types +=
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
    if (!xml) types += "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    FWritten.insert("[content_types].xml");
    // Written after the other parts because each Add can extend the overrides. It goes to the
    // archive directly, as it needs no content type of its own.
    FZip.Add(std::string_view(types + FOverrides + "</Types>"), "[Content_Types].xml",
             rtl::TZipCompression::zcDeflate);
    // Closing writes the archive's directory, so the bytes are complete only after this call.
    FZip.Close();
    const auto& b = FOut.Bytes();
    return std::string(b.begin(), b.end());
}

}  // namespace om
