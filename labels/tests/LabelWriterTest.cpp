// Writing the marking and the label into copies of packages and PDF files: the text
// building blocks, the shapes of the rewritten package, what independent readers make
// of it, and the refusals that leave every file as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/OoxmlPackage.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/PdfFixture.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace sorvane;
using testkit::OoxmlBuilder;
using testkit::OoxmlKind;
using testkit::CountOccurrences;

const std::string kProp = "Classification";
const std::string kMarking = "{\"cls\":\"R\"}";
// Neither label carries a "dcr", so a date found in an output was put there by the writer. The two
// differ in "cls" alone, which is enough to make them different labels when dates are compared.
const std::string kLabel = "{\"ocl\":{\"pol\":\"NATO\",\"cls\":\"R\"}}";
const std::string kOtherLabel = "{\"ocl\":{\"pol\":\"NATO\",\"cls\":\"C\"}}";
const std::string kCustomNs = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
const std::string kVTypesNs = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
const std::string kCustomRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";

// Every entry of a package, by name, in directory order; all of them deflated.
std::vector<testkit::OoxmlPart> Entries(const std::string& path) {
    // The package is opened a second time here because ReadPackage returns names and texts but not
    // the compression method. 8 is deflate in the ZIP format. The check is a non-fatal EXPECT, so
    // the texts are still returned after a mismatch. Source packages read through this helper must
    // be deflated too.
    rtl::TZipReader zip;
    zip.Open(path);
    for (int i = 0; i < zip.FileCount(); ++i) EXPECT_EQ(zip.FileInfo(i).CompressionMethod, 8) << zip.FileName(i);
    return testkit::ReadPackage(path);
}

// Two entries of the same name collapse into one here, so tests that care about duplicates count
// names or compare Entries sizes instead. The map is returned by value so that tests can use
// operator[]; a missing part then reads as an empty string and fails the text comparison rather
// than the lookup.
std::map<std::string, std::string> EntryMap(const std::string& path) {
    std::map<std::string, std::string> m;
    for (auto& [name, text] : Entries(path)) m[name] = text;
    return m;
}

// The "dcr" of the label's "ocl", '' when there is none.
std::string LabelDate(const std::string& label) {
    // The date must be the last member of "ocl", so a comparison with a date also proves its
    // position. Text that is not an object, or has no "ocl" object, gives ''. An "ocl" that is
    // empty or ends in another member gives "(not last)".
    const auto root = rtl::ParseJSONValue(label);
    if (!root || !root->IsObject()) return {};
    const rtl::TJSONValue* ocl = root->AsObject()->Get("ocl");
    if (!ocl || !ocl->IsObject()) return {};
    const rtl::TJSONObject* o = ocl->AsObject();
    return o->Count() > 0 && o->Name(o->Count() - 1) == "dcr" ? o->Items(o->Count() - 1)->Value() : "(not last)";
}

class LabelWriterTest : public testkit::OracleTest {
protected:
    // The writer takes its time from the global clock, so it is pointed at the fixture's own
    // clock. It has to be taken back in TearDown because FClock dies with the fixture and the
    // global pointer would dangle.
    void SetUp() override { rtl::SetClock(&FClock); }
    void TearDown() override { rtl::SetClock(nullptr); }

    std::string Save(const OoxmlBuilder& b, const std::string& name) {
        b.WriteFile(Path(name));
        return Path(name);
    }
    // Writes and expects success.
    std::string Classify(const std::string& src, const std::string& dst, const std::string& value = kMarking,
                         const std::string& label = {}, const std::string& name = kProp) {
        // The source is a full path and the destination a bare name inside the test's folder. The
        // destination must not exist yet, since the writer refuses to overwrite; loops that reuse
        // a name delete the file first. A failure is recorded without stopping, so the path comes
        // back even when nothing was written.
        EXPECT_TRUE(WriteClassificationProperty(src, Path(dst), name, value, label));
        return Path(dst);
    }

    // GoogleTest builds a new fixture for each test, so a clock advanced in one test starts again
    // at 14:05:09 in the next.
    rtl::TTestClock FClock{rtl::EncodeDateTime(2026, 3, 1, 14, 5, 9, 0)};
};

// ---- texts ----

TEST_F(LabelWriterTest, TextBuildingBlocks) {
    // The apostrophe stays as it is, so escaped text fits element content and attributes in double
    // quotes, but not attributes in single quotes. The ampersand must not be replaced after the
    // others: "<" would first become "&lt;" and then "&amp;lt;".
    EXPECT_EQ(XmlEscape("a&<>\"'b"), "a&amp;&lt;&gt;&quot;'b");
    // Text that already looks escaped is escaped again. That keeps the round trip exact, because
    // unescaping "&amp;lt;" gives back the "&lt;" that was passed in.
    EXPECT_EQ(XmlEscape("&lt;"), "&amp;lt;");
    EXPECT_EQ(WrapStanagXml("{\"a\":\"<&>\"}"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><stanag4774 xmlns=\"urn:pellomar:sorvane:stanag4774:1\">"
              "{&quot;a&quot;:&quot;&lt;&amp;&gt;&quot;}</stanag4774>");
    EXPECT_EQ(ExtractStanagXmlLabel(WrapStanagXml(kLabel)), kLabel);
    // The relationships of a part live in a "_rels" folder beside it, under the full part name
    // plus ".rels". A part at the root has no folder, and its result must not begin with a slash.
    EXPECT_EQ(RelsPartName("word/document.xml"), "word/_rels/document.xml.rels");
    EXPECT_EQ(RelsPartName("a/b/c.xml"), "a/b/_rels/c.xml.rels");
    EXPECT_EQ(RelsPartName("doc.xml"), "_rels/doc.xml.rels");
}

TEST_F(LabelWriterTest, LabelDates) {
    // The 400 milliseconds must not show: the stamp ends at whole seconds, so 14:05:09.400 becomes
    // 14:05:09Z.
    const rtl::TDateTime now = rtl::EncodeDateTime(2026, 3, 1, 14, 5, 9, 400);
    const std::string dated = StampLabelDate(kLabel, {}, now);
    EXPECT_EQ(dated, "{\"ocl\":{\"pol\":\"NATO\",\"cls\":\"R\",\"dcr\":\"2026-03-01T14:05:09Z\"}}");
    // A stored date moves to the end and is replaced.
    EXPECT_EQ(StampLabelDate("{\"ocl\":{\"dcr\":\"x\",\"cls\":\"R\"}}", {}, now),
              "{\"ocl\":{\"cls\":\"R\",\"dcr\":\"2026-03-01T14:05:09Z\"}}");
    // The same label apart from its date keeps the previous one as it was.
    const std::string previous = "{\"ocl\":{\"pol\":\"NATO\",\"dcr\":\"2020-01-01T00:00:00Z\",\"cls\":\"R\"}}";
    // The previous label has its date in the middle, and the result is that text byte for byte,
    // not the new label with the old date added. The comparison therefore ignores where the date
    // stands as well as its value.
    EXPECT_EQ(StampLabelDate(kLabel, previous, now), previous);
    EXPECT_EQ(LabelDate(StampLabelDate(kOtherLabel, previous, now)), "2026-03-01T14:05:09Z");
    // An empty label stays empty even though a previous one exists; the stored label is not
    // brought back.
    EXPECT_EQ(StampLabelDate("", previous, now), "");
    // These are an "ocl" that is no object, a root that is an array, text that is not JSON, and an
    // object without "ocl". There is no place for a date in them, so stamping returns the text
    // untouched, while LabelWithoutDate answers with an empty string.
    for (const char* odd : {"{\"ocl\":5}", "[1]", "not json", "{\"x\":{}}"}) {
        EXPECT_EQ(StampLabelDate(odd, {}, now), odd);
        EXPECT_EQ(LabelWithoutDate(odd), "");
    }
    EXPECT_EQ(LabelWithoutDate("{ \"ocl\" : {\"dcr\":1, \"t\":\"\xC3\xA9\"} }"), "{\"ocl\":{\"t\":\"\\u00E9\"}}");
    EXPECT_NEAR(NowUtc(), FClock.NowUtc(), 1e-9);
}

// ---- building blocks on part texts ----

TEST_F(LabelWriterTest, CustomPropertyUpserts) {
    const std::string vtNs = kVTypesNs;
    const std::string head = "<Properties xmlns=\"" + kCustomNs + "\" xmlns:vt=\"" + vtNs + "\">";
    // Builds a property in the exact form the writer uses. The value is inserted as given, so it
    // must already be escaped. The last two arguments are the prefixes of the property element and
    // of the value element, needed where a part binds the namespaces differently.
    auto prop = [](int pid, const std::string& name, const std::string& value, const std::string& p = {},
                   const std::string& v = "vt:") {
        return "<" + p + "property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" + std::to_string(pid) +
               "\" name=\"" + name + "\"><" + v + "lpwstr>" + value + "</" + v + "lpwstr></" + p + "property>";
    };
    // Ids start at 2 when the part has no property, and otherwise go one above the highest one.
    // With ids 7 and 3 present the new property gets 8; where N had 2 and B keeps 3, the rewritten
    // N gets 4. The value "v&" passed in the loop appears here escaped.
    const std::string ours = prop(2, "N", "v&amp;");
    // Elements are recognised by namespace, not by prefix. The writer reuses the prefixes the root
    // already binds, declares "vt" on the root when the value namespace has none there, and falls
    // back to "vt1" when "vt" means something else. Using "vt" blindly would put the value in a
    // foreign namespace, where a reader would not find it.
    struct Case {
        const char* what;
        std::string in;
        // Compared byte for byte, so the rows also fix what must survive an edit: prolog,
        // comments, line breaks, quote style and even the space in "</op:Properties >". A replaced
        // property moves to the end, directly before the root's real end tag and not before one
        // quoted in a comment.
        std::string out;
    } cases[] = {
        {"no part", "",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + head + ours + "</Properties>"},
        {"self-closing root without vt gets the declaration", "<Properties xmlns=\"" + kCustomNs + "\" />",
         head + ours + "</Properties>"},
        {"self-closing root with vt", "<?xml version=\"1.0\"?>\n<!-- c -->\n" + head.substr(0, head.size() - 1) + "/>\n",
         "<?xml version=\"1.0\"?>\n<!-- c -->\n" + head + ours + "</Properties>\n"},
        {"an open root without vt gets the declaration", "<Properties xmlns=\"" + kCustomNs + "\">\n</Properties>",
         head + "\n" + ours + "</Properties>"},
        {"vt bound to another namespace: a free prefix",
         "<Properties xmlns=\"" + kCustomNs + "\" xmlns:vt=\"urn:x\"></Properties>",
         "<Properties xmlns=\"" + kCustomNs + "\" xmlns:vt=\"urn:x\" xmlns:vt1=\"" + vtNs + "\">" +
             prop(2, "N", "v&amp;", "", "vt1:") + "</Properties>"},
        {"other prefixes for both namespaces",
         "<op:Properties xmlns:op=\"" + kCustomNs + "\" xmlns:t=\"" + vtNs + "\">" + prop(2, "N", "old", "op:", "t:") +
             prop(3, "B", "b", "op:", "t:") + "</op:Properties >",
         "<op:Properties xmlns:op=\"" + kCustomNs + "\" xmlns:t=\"" + vtNs + "\">" + prop(3, "B", "b", "op:", "t:") +
             prop(4, "N", "v&amp;", "op:", "t:") + "</op:Properties >"},
        {"default namespace on the property elements",
         "<cp:Properties xmlns:cp='" + kCustomNs + "'><property xmlns=\"" + kCustomNs +
             "\" pid=\"2\" name=\"N\"><lpwstr xmlns=\"" + vtNs + "\">old</lpwstr></property><property xmlns=\"" +
             kCustomNs + "\" pid=\"3\" name=\"B\"/></cp:Properties>",
         "<cp:Properties xmlns:cp='" + kCustomNs + "' xmlns:vt=\"" + vtNs + "\"><property xmlns=\"" + kCustomNs +
             "\" pid=\"3\" name=\"B\"/>" + prop(4, "N", "v&amp;", "cp:") + "</cp:Properties>"},
        {"a property of the name in another namespace stays",
         head + "<x:property xmlns:x=\"urn:x\" name=\"N\"/><property xmlns=\"urn:y\" name=\"N\"/></Properties>",
         head + "<x:property xmlns:x=\"urn:x\" name=\"N\"/><property xmlns=\"urn:y\" name=\"N\"/>" + ours +
             "</Properties>"},
        {"only the root's end tag", head + "<!-- </Properties> --></Properties><!-- end -->",
         head + "<!-- </Properties> -->" + ours + "</Properties><!-- end -->"},
        {"ids continue from the highest", head + prop(7, "A", "1") + prop(3, "B", "2") + "</Properties>",
         head + prop(7, "A", "1") + prop(3, "B", "2") + prop(8, "N", "v&amp;") + "</Properties>"},
        {"same name replaced, placed last", head + prop(2, "N", "old") + prop(3, "B", "2") + "</Properties>",
         head + prop(3, "B", "2") + prop(4, "N", "v&amp;") + "</Properties>"},
        {"a self-closing property of the name takes nothing after it",
         head + "<property pid=\"2\" name=\"N\"/>" + prop(3, "B", "2") + "</Properties>",
         head + prop(3, "B", "2") + prop(4, "N", "v&amp;") + "</Properties>"},
        {"names are case-sensitive", head + prop(2, "n", "x") + "</Properties>",
         head + prop(2, "n", "x") + prop(3, "N", "v&amp;") + "</Properties>"},
    };
    for (const Case& c : cases) {
        const std::string out = UpsertCustomProperty(c.in, "N", "v&");
        EXPECT_EQ(out, c.out) << c.what;
        // The exact text could match and still be wrong XML, for instance with an undeclared
        // prefix, so a separate parser must have nothing to report. The read-back below then shows
        // that the reader finds the value under the prefixes chosen.
        EXPECT_EQ(testkit::XmlLintReport(out, Path("custom.xml")), "") << c.what;
        EXPECT_EQ(GetCustomProperty(out, "N"), "v&") << c.what;
    }

    // A name with metacharacters matches only itself; one that needs escaping is found
    // in the form it was written in.
    const std::string dotted = head + prop(2, "a.b", "1") + prop(3, "axb", "2") + "</Properties>";
    // Taken as a pattern, "a.b" would also match "axb" and remove it. Here "axb" keeps its id 3
    // and the new "a.b" gets 4.
    EXPECT_EQ(UpsertCustomProperty(dotted, "a.b", "3"), head + prop(3, "axb", "2") + prop(4, "a.b", "3") + "</Properties>");
    // The name is stored as "a&amp;b", so the second call has to look for that form. A search for
    // the raw "a&b" would miss the first property and leave two of them.
    const std::string twice = UpsertCustomProperty(UpsertCustomProperty("", "a&b", "1"), "a&b", "2");
    EXPECT_EQ(CountOccurrences(twice, "name=\"a&amp;b\""), 1u);

    // Nowhere to insert is an error, not a silent success.
    for (const std::string& bad : {
             // Only an empty text means that a new part may be made; other content without a
             // usable root is refused rather than replaced. In the third entry the right namespace
             // is bound as the default, yet the root's "op" prefix is not bound at all. The
             // DOCTYPE entry is refused although its root element by itself would do.
             std::string("<Properties></Properties>"),                     // no namespace
             std::string("<op:Properties xmlns:op=\"urn:other\"></op:Properties>"),  // another namespace
             "<op:Properties xmlns=\"" + kCustomNs + "\"></op:Properties>",  // unbound prefix
             "<Properties xmlns=\"" + kCustomNs + "\">",                   // no end tag
             "<Properties xmlns=\"" + kCustomNs + "\"",                    // no end of the start tag
             "<Properties xmlns=\"" + kCustomNs + "\"x=\"1\"/>",           // attributes run together
             "<!DOCTYPE Properties [<!ENTITY e \"x\">]><Properties xmlns=\"" + kCustomNs + "\"/>",
             std::string("<x/>"),
             std::string("text"),
         })
        EXPECT_THROW(UpsertCustomProperty(bad, "N", "v"), ELabelWrite) << bad;
    // With a name, an empty part text gives a new part. Without one it must throw, or a nameless
    // property would be written.
    EXPECT_THROW(UpsertCustomProperty("", "", "v"), ELabelWrite);
}

// This removal works on local names and is looser than the custom property match: prefix and
// letter case do not matter, so value "N" also removes 'n', and an end tag may carry another
// prefix than its start tag. Element name, attribute name and value must still match as a whole.
// The text between removed elements stays, which is how two matches leave "12".
TEST_F(LabelWriterTest, NamedElementRemoval) {
    struct Case {
        const char* what;
        std::string xml;
        // Given unescaped and compared with the escaped form in the XML. In the row with a&<>" the
        // element holding the escaped value goes, while the one with the raw characters stays.
        std::string value;
        std::string out;
    } cases[] = {
        {"prefixed, empty", "<a/><w:docVar w:name=\"N\" w:val=\"1\"/><b/>", "N", "<a/><b/>"},
        {"case and single quotes", "<W:DOCVAR W:NAME = 'n' w:val='1' /><b/>", "N", "<b/>"},
        {"with content over lines", "<docVar name=\"N\">\r\n<x/>\r\n</w:docVar ><b/>", "N", "<b/>"},
        {"escaped value", "<docVar name=\"a&amp;&lt;&gt;&quot;\"/><docVar name=\"a&<>\"\"/>", "a&<>\"",
         "<docVar name=\"a&<>\"\"/>"},
        {"self-closing does not run on to a later end tag",
         "<w:docVar w:name=\"N\" w:val=\"a/b\"/><w:docVar w:name=\"M\">keep</w:docVar>", "N",
         "<w:docVar w:name=\"M\">keep</w:docVar>"},
        {"every match", "<docVar name=\"N\"/>1<docVar name=\"N\"></docVar>2", "N", "12"},
        {"attribute name must be whole", "<docVar xname=\"N\"/><docVars name=\"N\"/>", "N",
         "<docVar xname=\"N\"/><docVars name=\"N\"/>"},
        {"value must be whole", "<docVar name=\"NN\"/><docVar name=\"N.\"/>", "N", "<docVar name=\"NN\"/><docVar name=\"N.\"/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoveNamedXmlElements(c.xml, "docVar", "name", c.value), c.out) << c.what;
}

TEST_F(LabelWriterTest, MainDocumentPart) {
    const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    // The core properties relationship comes first on purpose: the main part has to be picked by
    // its type, not by being the first in the list.
    auto rels = [&](const std::string& attrs) {
        return "<Relationships><Relationship Id=\"rId9\" Type=\"x/core\" Target=\"docProps/core.xml\"/>"
               "<Relationship Id=\"rId1\" " + attrs + "/></Relationships>";
    };
    EXPECT_EQ(MainDocumentPartName(rels("Type=\"" + type + "\" Target=\"word/document.xml\"")), "word/document.xml");
    // Type is compared without regard to case, attributes may come in either order, and the
    // leading slash of a target given from the package root is dropped, since entry names in the
    // archive have none.
    EXPECT_EQ(MainDocumentPartName(rels("Target=\"/xl/workbook.xml\" Type=\"" + rtl::UpperCase(type) + "\"")),
              "xl/workbook.xml");
    // No relationship of the type is an ordinary answer, an empty name. One that has the type but
    // lacks a target is an error, so callers have to handle both outcomes.
    EXPECT_EQ(MainDocumentPartName(rels("Type=\"x/other\" Target=\"a.xml\"")), "");
    EXPECT_THROW(MainDocumentPartName(rels("Type=\"" + type + "\"")), ELabelWrite);
    // The target becomes the name of a part, so it must stay inside the package.
    // "word/../../x.xml" enters word, returns to the root and then climbs above it. The other
    // entries leave by a scheme, a host, a drive letter or a backslash.
    for (const char* target : {"../outside.xml", "word\\document.xml", "file:///etc/passwd.xml",
                                     "http://example.com/d.xml", "//host/share.xml", "word/../../x.xml", "C:/x.xml"})
        EXPECT_THROW(MainDocumentPartName(rels("Type=\"" + type + "\" Target=\"" + target + "\"")), ELabelWrite) << target;
    // The target alone would be a valid part name; the external mode is what makes it refused.
    EXPECT_THROW(MainDocumentPartName(rels("Type=\"" + type + "\" Target=\"word/d.xml\" TargetMode=\"External\"")),
                 ELabelWrite);
}

// ---- packages ----

TEST_F(LabelWriterTest, PackageWithoutCustomPropertiesGetsThemOnce) {
    const std::string src = Save(OoxmlBuilder(OoxmlKind::okExcel), "a.xlsx");
    const std::string once = Classify(src, "b.xlsx");
    auto parts = EntryMap(once);
    // The closing tag is part of the searched text, which proves that the entry is inserted as the
    // last child. Without this override and the relationship below, the new part would lie in the
    // archive with nothing pointing to it as custom properties.
    EXPECT_EQ(CountOccurrences(parts["[Content_Types].xml"],
                    "<Override PartName=\"/docProps/custom.xml\" ContentType=\"application/vnd.openxmlformats-"
                    "officedocument.custom-properties+xml\"/></Types>"),
              1u);
    EXPECT_EQ(CountOccurrences(parts["_rels/.rels"], "<Relationship Id=\"rIdSorvaneCustom\" Type=\"" + kCustomRelType +
                                              "\" Target=\"docProps/custom.xml\"/></Relationships>"),
              1u);
    EXPECT_TRUE(parts["docProps/custom.xml"].starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"));
    EXPECT_EQ(CountOccurrences(parts["docProps/custom.xml"], "pid=\"2\" name=\"Classification\""), 1u);
    // A marking written without a label also leaves this second property. It takes id 3 because
    // Classification was inserted just before it with id 2.
    EXPECT_EQ(CountOccurrences(parts["docProps/custom.xml"], "pid=\"3\" name=\"SorvaneLabelPending\"><vt:lpwstr>yes<"), 1u);
    // Parts keep their order; the rewritten custom properties come last.
    EXPECT_EQ(Entries(once).back().name, "docProps/custom.xml");

    // The second run finds the custom properties part and must edit it without registering it
    // again. Ids 2 and 3 are taken, so "Other" gets 4. The pending marker is replaced rather than
    // added, so it is still there once.
    const std::string twice = Classify(once, "c.xlsx", "{\"cls\":\"S\"}", {}, "Other");
    parts = EntryMap(twice);
    EXPECT_EQ(CountOccurrences(parts["[Content_Types].xml"], "/docProps/custom.xml"), 1u);
    EXPECT_EQ(CountOccurrences(parts["_rels/.rels"], kCustomRelType), 1u);
    EXPECT_EQ(CountOccurrences(parts["docProps/custom.xml"], "pid=\"4\" name=\"Other\""), 1u);
    EXPECT_EQ(CountOccurrences(parts["docProps/custom.xml"], "SorvaneLabelPending"), 1u);
    EXPECT_EQ(ReadClassificationProperty(twice, kProp), kMarking);
    EXPECT_EQ(ReadClassificationProperty(twice, "Other"), "{\"cls\":\"S\"}");
    EXPECT_EQ(Entries(twice).size(), Entries(once).size());
}

TEST_F(LabelWriterTest, SameNameTwiceLeavesOneWithTheNewValueLast) {
    const std::string src = Save(OoxmlBuilder(OoxmlKind::okWord).CustomProperty(kProp, "old").CustomProperty("B", "b"), "a.docx");
    const std::string out = Classify(Classify(src, "b.docx", "mid"), "c.docx", "new");
    const std::string custom = EntryMap(out)["docProps/custom.xml"];
    EXPECT_EQ(CountOccurrences(custom, "name=\"Classification\""), 1u);
    EXPECT_EQ(CountOccurrences(custom, "name=\"SorvaneLabelPending\""), 1u);
    // An upsert puts its property last, and the marker is written after the classification. That
    // leaves the marker at the end, behind both the untouched B and the rewritten Classification.
    EXPECT_LT(custom.find("name=\"B\""), custom.find("name=\"SorvaneLabelPending\""));
    EXPECT_LT(custom.find("name=\"Classification\""), custom.find("name=\"SorvaneLabelPending\""));
    EXPECT_EQ(GetCustomProperty(custom, kProp), "new");
}

TEST_F(LabelWriterTest, WordVariableOfTheNameIsRemoved) {
    const std::string src =
        Save(OoxmlBuilder(OoxmlKind::okWord).DocVariable(kProp, "old").DocVariable("Keep", "k"), "a.docx");
    // Shows that the reader also accepts a Word variable as a source of the marking. One left in
    // place would keep the old value under the same name beside the new property. This is an
    // ASSERT because without the variable the rest of the test would prove nothing.
    ASSERT_EQ(ReadClassificationProperty(src, kProp), "old");
    const std::string out = Classify(src, "b.docx");
    const std::string settings = EntryMap(out)["word/settings.xml"];
    EXPECT_EQ(settings.find("w:name=\"Classification\""), std::string::npos);
    EXPECT_NE(settings.find("w:name=\"Keep\""), std::string::npos);
    EXPECT_EQ(ReadClassificationProperty(out, kProp), kMarking);

    // Only Word packages lose the variable; the part of another package stays as it was.
    OoxmlBuilder excel(OoxmlKind::okExcel);
    const std::string foreign = "<w:settings><w:docVar w:name=\"Classification\" w:val=\"x\"/></w:settings>";
    // The part has the same name as the settings part of a Word package, so the removal has to
    // depend on the kind of package and not on finding such a part.
    excel.Part("word/settings.xml", foreign);
    EXPECT_EQ(EntryMap(Classify(Save(excel, "e.xlsx"), "f.xlsx"))["word/settings.xml"], foreign);
}

TEST_F(LabelWriterTest, NewLabelItems) {
    struct Case {
        const char* what;
        // Changes the builder before its parts are read, to set up the custom XML items that
        // already exist.
        std::function<void(OoxmlBuilder&)> shape;
        bool dropXmlDefault;
        // The number expected for the new item. Two existing items give 3. A stray ITEMPROPS1.xml
        // without an item 1 gives 2: the number counts as taken, whatever the letter case, because
        // reusing it would collide with the itemProps1.xml to be written.
        int n;
    } cases[] = {
        {"first item", [](OoxmlBuilder&) {}, false, 1},
        {"after two items of another purpose",
         [](OoxmlBuilder& b) { b.CustomXml("<a/>").CustomXml("<b xmlns=\"urn:other\"/>"); }, false, 3},
        {"a stray itemProps number is skipped",
         [](OoxmlBuilder& b) { b.Part("customXml/ITEMPROPS1.xml", "<x/>"); }, false, 2},
        {"no Default for xml", [](OoxmlBuilder&) {}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OoxmlBuilder b(OoxmlKind::okWord);
        c.shape(b);
        const std::string src = Path("src.docx");
        // The archive is put together by hand because the text of the content types part has to be
        // edited on the way. The last argument of Add asks for deflate, which Entries expects.
        testkit::ZipBuilder zip;
        for (testkit::OoxmlPart& p : b.Parts()) {
            if (c.dropXmlDefault && p.name == "[Content_Types].xml")
                p.content = rtl::StringReplaceAll(p.content, "<Default Extension=\"xml\" ContentType=\"application/xml\"/>", "");
            zip.Add(p.name, p.content, true);
        }
        rtl::TryDeleteFile(src);
        rtl::TryDeleteFile(Path("dst.docx"));
        zip.WriteFile(src);
        const std::string out = Classify(src, "dst.docx", kMarking, kLabel);
        auto parts = EntryMap(out);
        const std::string n = std::to_string(c.n);
        const std::string item = "customXml/item" + n + ".xml";
        EXPECT_EQ(parts[item], WrapStanagXml(StampLabelDate(kLabel, {}, FClock.NowUtc())));
        EXPECT_EQ(ReadStanagLabel(out), StampLabelDate(kLabel, {}, FClock.NowUtc()));
        const std::string props = parts["customXml/itemProps" + n + ".xml"];
        EXPECT_TRUE(props.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><ds:datastoreItem ds:itemID=\"{"));
        EXPECT_NE(props.find("<ds:schemaRefs><ds:schemaRef ds:uri=\"urn:pellomar:sorvane:stanag4774:1\"/></ds:schemaRefs></ds:datastoreItem>"),
                  std::string::npos);
        // The item points to its properties part by a relationship of its own. The target is a
        // bare file name because it is resolved from customXml, the folder the item is in.
        EXPECT_EQ(parts["customXml/_rels/item" + n + ".xml.rels"],
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"http://schemas."
                  "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
                  "openxmlformats.org/officeDocument/2006/relationships/customXmlProps\" Target=\"itemProps" + n +
                      ".xml\"/></Relationships>");
        // Targets are resolved from the folder of the main document, here word, so the path has to
        // go up one level before it enters customXml.
        EXPECT_EQ(CountOccurrences(parts["word/_rels/document.xml.rels"],
                        "<Relationship Id=\"rIdSorvaneStanag" + n + "\" Type=\"http://schemas.openxmlformats.org/"
                        "officeDocument/2006/relationships/customXml\" Target=\"../" + item + "\"/></Relationships>"),
                  1u);
        const std::string& types = parts["[Content_Types].xml"];
        EXPECT_EQ(CountOccurrences(types, "<Override PartName=\"/customXml/itemProps" + n +
                                   ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.customXmlProperties+xml\"/>"),
                  1u);
        // With a Default for the xml extension the item already has a content type and gets no
        // entry. Without that Default it would have none, so exactly one override must appear.
        EXPECT_EQ(CountOccurrences(types, "<Override PartName=\"/" + item + "\" ContentType=\"application/xml\"/>"),
                  c.dropXmlDefault ? 1u : 0u);
    }
}

TEST_F(LabelWriterTest, StoredLabelItemIsReused) {
    const std::string stored = "{\"ocl\":{\"pol\":\"NATO\",\"cls\":\"R\",\"dcr\":\"2020-01-01T00:00:00Z\"}}";
    // A binding wraps the label in "statement" and "value" beside a signature. The stored label
    // has to be found at that depth for its date to be compared and kept.
    const std::string binding = "{\"statement\":{\"value\":" + stored + "},\"sig\":\"s\"}";
    struct Case {
        const char* what;
        std::string item;
        std::string label;
        // The label text expected inside the item. For a binding with an unchanged label it is the
        // bare label with the old date, so the wrapper and the signature are gone. The label
        // without "ocl" has no place for a date and is stored as given.
        std::string expected;
    } cases[] = {
        {"unchanged label keeps its creation time", stored, kLabel, stored},
        {"changed label gets the current time", stored, kOtherLabel, StampLabelDate(kOtherLabel, {}, FClock.NowUtc())},
        {"binding replaced by the bare label with its date", binding, kLabel, stored},
        {"binding replaced by a changed label", binding, kOtherLabel, StampLabelDate(kOtherLabel, {}, FClock.NowUtc())},
        {"label without ocl stored unchanged", stored, "{\"x\":1}", "{\"x\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtl::TryDeleteFile(Path("a.pptx"));
        rtl::TryDeleteFile(Path("b.pptx"));
        // The label is the second custom XML item, behind "<a/>", so it must be found by its
        // content and not by its number. The property K makes sure that a custom properties part
        // exists; without one, the marking would add a part, a content type and a relationship,
        // and the comparisons of types and entry counts below would fail.
        const std::string src = Save(OoxmlBuilder(OoxmlKind::okPowerPoint).CustomProperty("K", "v").CustomXml("<a/>").CustomXml(WrapStanagXml(c.item)), "a.pptx");
        const std::string out = Classify(src, "b.pptx", kMarking, c.label);
        auto before = EntryMap(src);
        auto after = EntryMap(out);
        EXPECT_EQ(after["customXml/item2.xml"], WrapStanagXml(c.expected));
        // Nothing else of the label's item changes and no further item appears.
        EXPECT_EQ(after["customXml/itemProps2.xml"], before["customXml/itemProps2.xml"]);
        EXPECT_EQ(after["[Content_Types].xml"], before["[Content_Types].xml"]);
        EXPECT_EQ(after["ppt/_rels/presentation.xml.rels"], before["ppt/_rels/presentation.xml.rels"]);
        EXPECT_EQ(after.size(), before.size());
    }
}

TEST_F(LabelWriterTest, ArchiveSpellingOfPartNamesIsKept) {
    testkit::ZipBuilder zip;
    for (const testkit::OoxmlPart& p : OoxmlBuilder(OoxmlKind::okWord).CustomProperty("B", "b").Parts()) {
        // Two parts are renamed in letter case only, while the content types and relationships
        // keep the usual spelling. The writer must match them regardless of case: an exact lookup
        // would miss them and add second parts under the usual names.
        std::string name = p.name;
        if (name == "docProps/custom.xml") name = "DocProps/Custom.XML";
        if (name == "word/_rels/document.xml.rels") name = "word/_rels/Document.xml.rels";
        zip.Add(name, p.content, true);
    }
    zip.WriteFile(Path("a.docx"));
    const std::string out = Classify(Path("a.docx"), "b.docx", kMarking, kLabel);
    std::vector<std::string> names;
    for (auto& [name, text] : Entries(out)) names.push_back(name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "DocProps/Custom.XML"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "word/_rels/Document.xml.rels"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "docProps/custom.xml"), 0);
    EXPECT_EQ(ReadClassificationProperty(out, "B"), "b");
    EXPECT_EQ(ReadClassificationProperty(out, kProp), kMarking);
    // The relationship to the new label item must go into the part that is already there under its
    // odd spelling.
    EXPECT_NE(EntryMap(out)["word/_rels/Document.xml.rels"].find("rIdSorvaneStanag1"), std::string::npos);
}

TEST_F(LabelWriterTest, IndependentReadersAcceptTheCopies) {
    const std::string docx = Classify(Save(OoxmlBuilder(OoxmlKind::okWord).DocVariable(kProp, "x"), "a.docx"), "b.docx",
                                      "a<&>\"'", kLabel);
    const std::string xlsx = Classify(Save(OoxmlBuilder(OoxmlKind::okExcel).CustomProperty("K", "v"), "a.xlsx"), "b.xlsx",
                                      kMarking, kLabel);
    const std::string pptx = Classify(Save(OoxmlBuilder(OoxmlKind::okPowerPoint), "a.pptx"), "b.pptx", kMarking, kLabel);
    for (const std::string& file : {docx, xlsx, pptx}) {
        EXPECT_EQ(Run({"/usr/bin/unzip", "-tq", file}), 0) << FLastOutput;
        // Each copy is named b and its source a, with the same extension, so the source path can
        // be rebuilt from the copy's path.
        const auto before = EntryMap(rtl::ChangeFileExt(rtl::ExtractFilePath(file) + "a", rtl::ExtractFileExt(file)));
        for (const auto& [name, text] : Entries(file)) {
            const auto old = before.find(name);
            // Parts taken over unchanged come from the builder and say nothing about the writer.
            // Those that are new or differ go through xmllint one by one.
            if (old != before.end() && old->second == text) continue;
            const std::string part = Path("part.xml");
            rtl::TryDeleteFile(part);
            rtl::WriteFileAtomic(part, text);
            EXPECT_EQ(Run({"/usr/bin/xmllint", "--noout", part}), 0) << name << ": " << FLastOutput;
        }
    }
    // The two libraries follow content types and relationships to find the parts, so a broken link
    // shows up here as a Python exception and a non-zero exit code. The presentation is covered by
    // the archive and XML checks above.
    const std::string script =
        "import sys, docx, openpyxl\n"
        "d = docx.Document(sys.argv[1])\n"
        "print(len(d.paragraphs))\n"
        "w = openpyxl.load_workbook(sys.argv[2])\n"
        "print(w.sheetnames)\n";
    EXPECT_EQ(Run({"/usr/bin/python3", "-c", script, docx, xlsx}), 0) << FLastOutput;
    EXPECT_EQ(ReadClassificationProperty(docx, kProp), "a<&>\"'");
}

TEST_F(LabelWriterTest, Refusals) {
    const std::string src = Save(OoxmlBuilder(OoxmlKind::okWord), "a.docx");
    const std::string before = rtl::ReadFileBytes(src);
    // The destination exists: both files stay as they were.
    rtl::WriteFileAtomic(Path("taken.docx"), "keep");
    EXPECT_FALSE(WriteClassificationProperty(src, Path("taken.docx"), kProp, kMarking, kLabel));
    EXPECT_EQ(rtl::ReadFileBytes(Path("taken.docx")), "keep");
    // The same file under another spelling.
    EXPECT_FALSE(WriteClassificationProperty(src, FTemp.Dir() + "/./A.DOCX", kProp, kMarking, {}));
    EXPECT_FALSE(WriteClassificationProperty(src, FTemp.Dir() + "/sub/../a.docx", kProp, kMarking, {}));
    // Never a property without a name; no file type of ours.
    EXPECT_FALSE(WriteClassificationProperty(src, Path("b.docx"), "", kMarking, {}));
    rtl::WriteFileAtomic(Path("a.txt"), "text");
    EXPECT_FALSE(WriteClassificationProperty(Path("a.txt"), Path("b.txt"), kProp, kMarking, {}));
    // Refused at opening, or without content types.
    rtl::WriteFileAtomic(Path("bad.docx"), "not a zip");
    EXPECT_FALSE(WriteClassificationProperty(Path("bad.docx"), Path("c.docx"), kProp, kMarking, {}));
    EXPECT_FALSE(WriteClassificationProperty(Save(OoxmlBuilder(OoxmlKind::okWord).RemovePart("[Content_Types].xml"), "n.docx"),
                                             Path("c.docx"), kProp, kMarking, {}));
    EXPECT_EQ(rtl::ReadFileBytes(src), before);

    // Failures after opening raise and leave no destination, nor any temporary file.
    auto hostile = [](const std::string& target) {
        // Replaces the package relationships with a single one to the main document, so the given
        // target is the only candidate when the label's place is looked up.
        OoxmlBuilder b(OoxmlKind::okWord);
        b.Part("_rels/.rels",
               "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
               "Target=\"" + target + "\"/></Relationships>");
        return b;
    };
    struct Failure {
        const char* what;
        OoxmlBuilder b;
        // The two relationship rows need a label, since storing one is what leads to the main
        // document. The custom property rows have none, so their failure must come from writing
        // the marking.
        std::string label;
    } failures[] = {
        {"relationship leaving the package", hostile("../../etc/x.xml"), kLabel},
        {"backslash in the relationship", hostile("word\\document.xml"), kLabel},
        {"custom properties in another namespace",
         OoxmlBuilder(OoxmlKind::okWord).Part("docProps/custom.xml", "<op:Properties xmlns:op=\"urn:other\"/>"), {}},
        {"UTF-16 custom properties",
         OoxmlBuilder(OoxmlKind::okWord).Part("docProps/custom.xml", std::string("\xFF\xFE<\0P\0/\0>\0", 10)), {}},
    };
    for (const Failure& f : failures) {
        rtl::TryDeleteFile(Path("h.docx"));
        const std::string h = Save(f.b, "h.docx");
        // Problems found up to opening the package give false; these appear while parts are being
        // rewritten and raise. By then output may have been started, which is why the folder is
        // searched for the destination and for temporary files.
        EXPECT_THROW(WriteClassificationProperty(h, Path("out.docx"), kProp, kMarking, f.label), rtl::Exception) << f.what;
        EXPECT_EQ(rtl::ListFiles(FTemp.Dir(), "*out*").size(), 0u) << f.what;
        EXPECT_EQ(rtl::ListFiles(FTemp.Dir(), "*.tmp").size(), 0u) << f.what;
    }
}

TEST_F(LabelWriterTest, ReplacingOnePart) {
    const std::string src = Save(OoxmlBuilder(OoxmlKind::okWord), "a.docx");
    const std::vector<std::uint8_t> bytes = {'<', 'x', '/', '>'};
    // The part is found without regard to case, but its entry keeps the archive's own spelling, as
    // the name comparison below shows. Order and number of entries stay the same too.
    ASSERT_TRUE(ReplacePackagePart(src, Path("b.docx"), "WORD/settings.xml", bytes));
    const auto before = Entries(src);
    const auto after = Entries(Path("b.docx"));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].content, after[i].name == "word/settings.xml" ? "<x/>" : before[i].content);
    }
    // Each refusal has its own cause: a part that is not in the package, a destination that
    // already exists, and the source itself under another letter case.
    EXPECT_FALSE(ReplacePackagePart(src, Path("c.docx"), "word/missing.xml", bytes));
    EXPECT_FALSE(ReplacePackagePart(src, Path("b.docx"), "word/settings.xml", bytes));
    EXPECT_FALSE(ReplacePackagePart(src, Path("A.docx"), "word/settings.xml", bytes));
    EXPECT_FALSE(rtl::FileExists(Path("c.docx")));
}

TEST_F(LabelWriterTest, UnchangedEntriesAreCopiedAsStored) {
    // Deflated entries keep their compressed bytes, CRC and sizes; stored ones are
    // deflated like every written part.
    auto raw = [](rtl::TZipReader& z, int i) {
        // Reads the entry as it lies in the archive, without decompressing it. Equal bytes
        // therefore mean that the data was copied through, whereas data compressed anew could
        // differ even for the same content.
        auto s = z.OpenRawEntry(i);
        std::string bytes(static_cast<std::size_t>(s->Size()), '\0');
        s->ReadBuffer(bytes.data(), bytes.size());
        return bytes;
    };
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored source" : "deflated source");
        rtl::TryDeleteFile(Path("a.docx"));
        rtl::TryDeleteFile(Path("b.docx"));
        rtl::TryDeleteFile(Path("c.docx"));
        const std::string src = Save(OoxmlBuilder(OoxmlKind::okWord).CustomProperty("K", "v").Stored(stored), "a.docx");
        ASSERT_TRUE(ReplacePackagePart(src, Path("b.docx"), "word/document.xml", {'<', 'x', '/', '>'}));
        const std::string marked = Classify(src, "c.docx", kMarking, kLabel);
        for (const std::string& out : {Path("b.docx"), marked}) {
            rtl::TZipReader in;
            in.Open(src);
            rtl::TZipReader z;
            z.Open(out);
            for (const auto& [name, text] : Entries(out)) {
                const int i = in.IndexOf(name);
                // Skips the parts that one of the two writes changes and the new ones, which have
                // no counterpart in the source. The same list serves both outputs, so
                // word/document.xml is also left out for the marked copy.
                if (i < 0 || name == "word/document.xml" || name == "docProps/custom.xml" || name == "[Content_Types].xml" ||
                    name.find("rels") != std::string::npos)
                    continue;
                // The CRC covers the uncompressed content and must match in both runs. The raw
                // bytes can be compared only for a deflated source, since stored entries are
                // compressed on the way.
                EXPECT_EQ(z.FileInfo(z.IndexOf(name)).CRC32, in.FileInfo(i).CRC32) << name;
                if (!stored) {
                    EXPECT_EQ(raw(z, z.IndexOf(name)), raw(in, i)) << name;
                }
            }
        }
    }

    // A stored entry whose data does not match its declared size is not copied on. A
    // deflated one is not decompressed on the way through: it is copied exactly as
    // damaged as it was, and the rest of the package is written.
    for (const auto& [declared, what] : {std::pair<std::uint32_t, const char*>{3, "longer"}, {100, "shorter"}}) {
        SCOPED_TRACE(what);
        for (const bool deflate : {false, true}) {
            testkit::ZipBuilder zip;
            for (const testkit::OoxmlPart& p : OoxmlBuilder(OoxmlKind::okWord).Parts()) zip.Add(p.name, p.content, true);
            // The data is 50 bytes long while the header declares 3 or 100, so it is once longer
            // and once shorter than announced.
            zip.Add("word/media/a.bin", std::string(50, 'a'), deflate).declaredSize = declared;
            rtl::TryDeleteFile(Path("d.docx"));
            rtl::TryDeleteFile(Path("e.docx"));
            zip.WriteFile(Path("d.docx"));
            // The expected result equals the deflate flag. A stored entry has to be read in order
            // to be compressed, which reveals the wrong size: the call gives false and no file
            // appears. A deflated entry passes through unread, so the call succeeds and the copy
            // still declares 3 or 100 instead of 50.
            EXPECT_EQ(ReplacePackagePart(Path("d.docx"), Path("e.docx"), "word/settings.xml", {'<', 'x', '/', '>'}), deflate);
            EXPECT_EQ(rtl::FileExists(Path("e.docx")), deflate);
            if (deflate) {
                rtl::TZipReader in;
                in.Open(Path("d.docx"));
                rtl::TZipReader z;
                z.Open(Path("e.docx"));
                EXPECT_EQ(raw(z, z.IndexOf("word/media/a.bin")), raw(in, in.IndexOf("word/media/a.bin")));
                EXPECT_EQ(z.FileInfo(z.IndexOf("word/media/a.bin")).UncompressedSize, declared);
            }
        }
    }
}

// ---- PDF ----

TEST_F(LabelWriterTest, PdfGainsOneOrTwoUpdates) {
    testkit::PdfWriter w = testkit::PdfMinimal();
    w.XRefTable({"/Root 1 0 R"});
    w.SaveTo(Path("a.pdf"));
    const std::string base = rtl::ReadFileBytes(Path("a.pdf"));
    const std::string marked = Classify(Path("a.pdf"), "b.pdf");
    // An update is appended to the PDF and ends with its own %%EOF. One more marker and an
    // unchanged beginning together show that the original bytes were not rewritten.
    EXPECT_EQ(CountOccurrences(rtl::ReadFileBytes(marked), "%%EOF"), CountOccurrences(base, "%%EOF") + 1);
    EXPECT_EQ(rtl::ReadFileBytes(marked).substr(0, base.size()), base);
    EXPECT_EQ(GetPdfMetadataValue(marked, kProp), kMarking);
    // Unlike a package, a PDF marked without a label gets no pending entry.
    EXPECT_EQ(GetPdfMetadataValue(marked, "SorvaneLabelPending"), "");

    const std::string labelled = Classify(marked, "c.pdf", kMarking, kLabel);
    // Marking and label are written as two separate updates. Together with the one already in
    // b.pdf that makes three more than in the original.
    EXPECT_EQ(CountOccurrences(rtl::ReadFileBytes(labelled), "%%EOF"), CountOccurrences(base, "%%EOF") + 3);
    const std::string stored = GetPdfMetadataValue(labelled, "STANAG4774");
    EXPECT_EQ(LabelDate(stored), "2026-03-01T14:05:09Z");
    EXPECT_EQ(Run({"/usr/bin/qpdf", "--check", labelled}), 0) << FLastOutput;

    // The same label later keeps its date; an empty value blanks the line.
    FClock.Advance(86400000);
    const std::string again = Classify(labelled, "d.pdf", "", kLabel);
    EXPECT_EQ(GetPdfMetadataValue(again, "STANAG4774"), stored);
    EXPECT_EQ(GetPdfMetadataValue(again, kProp), "");
    EXPECT_EQ(Run({"/usr/bin/qpdf", "--check", again}), 0) << FLastOutput;

    // A metadata step that fails gives false and leaves nothing.
    EXPECT_FALSE(WriteClassificationProperty(Path("a.pdf"), Path("e.pdf"), "bad=name", kMarking, {}));
    rtl::WriteFileAtomic(Path("broken.pdf"), "%PDF-1.4\nnothing\n");
    // The copy itself would work here; it is the metadata step that finds no PDF structure to
    // extend. The result is false, and the copy must not remain under the destination name.
    EXPECT_FALSE(WriteClassificationProperty(Path("broken.pdf"), Path("f.pdf"), kProp, kMarking, {}));
    EXPECT_FALSE(rtl::FileExists(Path("e.pdf")));
    EXPECT_FALSE(rtl::FileExists(Path("f.pdf")));
    // A source that cannot be copied raises.
    EXPECT_THROW(WriteClassificationProperty(Path("missing.pdf"), Path("g.pdf"), kProp, kMarking, {}), rtl::Exception);
    EXPECT_FALSE(rtl::FileExists(Path("g.pdf")));
    EXPECT_EQ(rtl::ListFiles(FTemp.Dir(), "*.tmp").size(), 0u);
}

}  // namespace
