// Reading the marking and the label from packages and PDF files: where each is looked
// for, the XML forms that match and those that must not, unescaping, the reduction of a
// stored binding to its label, and every failure reading as nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "labels/LabelReader.h"
#include "labels/OoxmlPackage.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/Files.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/PdfFixture.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace sorvane;
using testkit::OoxmlBuilder;
using testkit::OoxmlKind;
using testkit::ZipBuilder;

const std::string kCustomHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">";
const std::string kFmtid = "fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\"";
const std::string kSettingsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";

std::string Custom(const std::string& properties) { return kCustomHead + properties + "</Properties>"; }
std::string Settings(const std::string& vars) { return kSettingsHead + "<w:docVars>" + vars + "</w:docVars></w:settings>"; }

const std::string kLabel = "{\"ocl\":{\"pol\":\"NATO\",\"cls\":\"R\"}}";
const std::string kBinding = "{\"statement\":{\"value\":{\"ocl\":{\"pol\":\"NATO\",\"cls\":\"R\"}}},\"sig\":\"x\"}";

std::string StanagItem(const std::string& json, const std::string& ns = std::string(StanagLabelNamespace)) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><stanag4774 xmlns=\"" + ns + "\">" + OoxmlBuilder::XmlEscape(json) +
           "</stanag4774>";
}

class LabelReaderTest : public ::testing::Test {
protected:
    std::string Write(const OoxmlBuilder& b, const std::string& name) {
        const std::string path = FTemp.Path(name);
        b.WriteFile(path);
        return path;
    }
    testkit::ScratchFolder FTemp;
};

TEST_F(LabelReaderTest, MarkingInPackages) {
    struct Case {
        const char* what;
        OoxmlKind kind;
        std::function<void(OoxmlBuilder&)> shape;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the document variable wins", OoxmlKind::okWord,
         [](OoxmlBuilder& b) { b.DocVariable("Marking", "from variable").CustomProperty("Marking", "from property"); },
         "Marking", "from variable"},
        {"an empty variable lets the property through", OoxmlKind::okWord,
         [](OoxmlBuilder& b) { b.DocVariable("Marking", "").CustomProperty("Marking", "from property"); }, "Marking",
         "from property"},
        {"variable only", OoxmlKind::okWord, [](OoxmlBuilder& b) { b.DocVariable("Marking", "{\"class\":\"S\"}"); },
         "Marking", "{\"class\":\"S\"}"},
        {"Excel custom property", OoxmlKind::okExcel, [](OoxmlBuilder& b) { b.CustomProperty("Marking", "x"); },
         "Marking", "x"},
        {"PowerPoint custom property", OoxmlKind::okPowerPoint,
         [](OoxmlBuilder& b) { b.CustomProperty("Other", "o").CustomProperty("Marking", "p"); }, "Marking", "p"},
        {"names are case-sensitive", OoxmlKind::okWord,
         [](OoxmlBuilder& b) { b.DocVariable("Marking", "v").CustomProperty("Marking", "p"); }, "marking", ""},
        {"nothing stored", OoxmlKind::okWord, [](OoxmlBuilder& b) { b.CustomProperty("Other", "o"); }, "Marking", ""},
        {"the 8-bit string form", OoxmlKind::okExcel,
         [](OoxmlBuilder& b) {
             b.Part("docProps/custom.xml",
                    Custom("<property " + kFmtid + " pid=\"2\" name=\"Marking\"><vt:lpstr>narrow</vt:lpstr></property>"));
         },
         "Marking", "narrow"},
        {"a 4-byte integer reads as nothing, and the next property is not taken", OoxmlKind::okExcel,
         [](OoxmlBuilder& b) {
             b.Part("docProps/custom.xml",
                    Custom("<property " + kFmtid + " pid=\"2\" name=\"Marking\"><vt:i4>7</vt:i4></property>"
                           "<property " + kFmtid + " pid=\"3\" name=\"Next\"><vt:lpwstr>n</vt:lpwstr></property>"));
         },
         "Marking", ""},
        {"a property over several lines", OoxmlKind::okExcel,
         [](OoxmlBuilder& b) {
             b.Part("docProps/custom.xml", Custom("<property\r\n " + kFmtid + "\r\n pid=\"2\" name=\"Marking\">\r\n  "
                                                  "<vt:lpwstr>line one\r\nline two</vt:lpwstr>\r\n</property>"));
         },
         "Marking", "line one\r\nline two"},
        {"w:val before w:name is not found", OoxmlKind::okWord,
         [](OoxmlBuilder& b) { b.Part("word/settings.xml", Settings("<w:docVar w:val=\"v\" w:name=\"Marking\"/>")); },
         "Marking", ""},
        {"attributes between name and value", OoxmlKind::okWord,
         [](OoxmlBuilder& b) {
             b.Part("word/settings.xml", Settings("<w:docVar w:name=\"Marking\" w:other=\"o\" w:val=\"v\"/>"));
         },
         "Marking", "v"},
        {"quotes, and an escaped ampersand decoded last", OoxmlKind::okWord,
         [](OoxmlBuilder& b) {
             b.Part("word/settings.xml",
                    Settings("<w:docVar w:name=\"Marking\" w:val=\"{&quot;class&quot;:&quot;R&quot;,&quot;t&quot;:"
                             "&quot;&amp;lt;&apos;&gt;&quot;}\"/>"));
         },
         "Marking", "{\"class\":\"R\",\"t\":\"&lt;'>\"}"},
        {"numeric character references", OoxmlKind::okExcel,
         [](OoxmlBuilder& b) {
             b.Part("docProps/custom.xml",
                    Custom("<property " + kFmtid + " pid=\"2\" name=\"Marking\"><vt:lpwstr>a&#13;&#10;b&#x9;&#xE9;"
                           "</vt:lpwstr></property>"));
         },
         "Marking", "a\r\nb\t\xC3\xA9"},
        {"metacharacters in the name match only themselves", OoxmlKind::okWord,
         [](OoxmlBuilder& b) { b.DocVariable("Mxrk(1)", "wrong").DocVariable("M.rk(1)", "right"); }, "M.rk(1)",
         "right"},
        {"a name that would be a pattern finds nothing else", OoxmlKind::okWord,
         [](OoxmlBuilder& b) { b.DocVariable("Marking", "v"); }, "Mark.*", ""},
        {"other namespace prefixes", OoxmlKind::okExcel,
         [](OoxmlBuilder& b) {
             b.Part("docProps/custom.xml",
                    "<op:Properties xmlns:op=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
                    "xmlns:t=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><op:property " +
                        kFmtid + " pid=\"2\" name=\"Marking\"><t:lpwstr>prefixed</t:lpwstr></op:property></op:Properties>");
         },
         "Marking", "prefixed"},
        {"the value element declares its own namespace", OoxmlKind::okExcel,
         [](OoxmlBuilder& b) {
             b.Part("docProps/custom.xml",
                    Custom("<property " + kFmtid + " pid=\"2\" name=\"Marking\"><lpwstr xmlns=\"http://schemas."
                           "openxmlformats.org/officeDocument/2006/docPropsVTypes\">own</lpwstr></property>"));
         },
         "Marking", "own"},
        {"an empty value element does not take the next property's value", OoxmlKind::okExcel,
         [](OoxmlBuilder& b) {
             b.Part("docProps/custom.xml",
                    Custom("<property " + kFmtid + " pid=\"2\" name=\"Marking\"><vt:lpwstr/></property>"
                           "<property " + kFmtid + " pid=\"3\" name=\"Next\"><vt:lpwstr>n</vt:lpwstr></property>"));
         },
         "Marking", ""},
        {"another prefix on the document variable", OoxmlKind::okWord,
         [](OoxmlBuilder& b) {
             b.Part("word/settings.xml",
                    "<x:settings xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:docVars>"
                    "<x:docVar x:name=\"Marking\" x:val=\"var\"/></x:docVars></x:settings>");
         },
         "Marking", "var"},
        {"an empty name reads nothing", OoxmlKind::okWord,
         [](OoxmlBuilder& b) { b.DocVariable("", "v").CustomProperty("", "p"); }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OoxmlBuilder b(c.kind);
        c.shape(b);
        const char* ext = c.kind == OoxmlKind::okWord ? "f.docx" : c.kind == OoxmlKind::okExcel ? "f.xlsx" : "f.pptx";
        const std::string path = Write(b, ext);
        EXPECT_EQ(ReadClassificationProperty(path, c.name), c.expected);
        auto archive = OpenOfficePackage(path);
        EXPECT_EQ(GetPackageProperty(*archive, c.name), c.expected);
    }
}

TEST_F(LabelReaderTest, ExtensionsChooseTheReader) {
    OoxmlBuilder b(OoxmlKind::okWord);
    b.DocVariable("Marking", "v").CustomXml(StanagItem(kLabel));
    for (const char* name : {"a.docx", "b.DOCM", "c.dotx", "d.Docx"}) {
        const std::string path = Write(b, name);
        EXPECT_EQ(ReadClassificationProperty(path, "Marking"), "v") << name;
        EXPECT_EQ(ReadStanagLabel(path), kLabel) << name;
    }
    // The same package under a name that is no Office type.
    const std::string other = Write(b, "e.zip");
    EXPECT_EQ(ReadClassificationProperty(other, "Marking"), "");
    EXPECT_EQ(ReadStanagLabel(other), "");

    testkit::PdfWriter w = testkit::PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", "Marking=pdf value\r\nSTANAG4774=" + kBinding + "\r\n");
    w.XRefTable({"/Root 1 0 R"});
    const std::string pdf = FTemp.Path("f.PDF");
    w.SaveTo(pdf);
    EXPECT_EQ(ReadClassificationProperty(pdf, "marking"), "pdf value");
    EXPECT_EQ(ReadStanagLabel(pdf), kLabel);
}

TEST_F(LabelReaderTest, EveryFailureReadsAsNothing) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> write;
    };
    auto zip = [](std::function<void(ZipBuilder&)> f) {
        return [f](const std::string& path) {
            OoxmlBuilder b(OoxmlKind::okWord);
            b.DocVariable("Marking", "v").CustomProperty("Marking", "p").CustomXml(StanagItem(kLabel));
            ZipBuilder z = b.Zip();
            f(z);
            z.WriteFile(path);
        };
    };
    const std::vector<Case> cases = {
        {"not a ZIP", [](const std::string& path) { rtl::WriteFileAtomic(path, "Marking=v\r\n"); }},
        {"an empty file", [](const std::string& path) { rtl::WriteFileAtomic(path, ""); }},
        {"two names equal without regard to case",
         zip([](ZipBuilder& z) { z.Add("WORD/SETTINGS.XML", "<w:settings/>"); })},
        {"an entry declared above the package limit",
         zip([](ZipBuilder& z) { z.Add("media/big.bin", "x").declaredSize = 200000000; })},
        {"a part over 16 MiB", zip([](ZipBuilder& z) {
             for (auto& e : z.Entries())
                 if (e.name == "word/settings.xml" || e.name == "customXml/item1.xml") {
                     e.data.clear();
                     e.deflate = false;
                     e.zeros = 16777217;
                 }
         })},
        {"damaged entries", zip([](ZipBuilder& z) {
             for (auto& e : z.Entries())
                 if (e.name == "word/settings.xml" || e.name == "customXml/item1.xml") e.declaredSize = 3;
         })},
        {"a directory that lies", zip([](ZipBuilder& z) { z.End().totalEntries = 2; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = FTemp.Path("f.docx");
        c.write(path);
        EXPECT_EQ(ReadClassificationProperty(path, "Marking"), "");
        EXPECT_EQ(ReadStanagLabel(path), "");
    }
    EXPECT_EQ(ReadClassificationProperty(FTemp.Path("missing.docx"), "Marking"), "");
    EXPECT_EQ(ReadStanagLabel(FTemp.Path("missing.pdf")), "");

    const std::string pdf = FTemp.Path("damaged.pdf");
    rtl::WriteFileAtomic(pdf, "%PDF-1.7\nnothing here but Marking=v\r\nSTANAG4774={}\r\n");
    EXPECT_EQ(ReadClassificationProperty(pdf, "Marking"), "");
    EXPECT_EQ(ReadStanagLabel(pdf), "");
}

TEST(GetCustomPropertyTest, SearchLimits) {
    // A quadratic search over unterminated values stops at the limit, quickly.
    std::string text = kCustomHead;
    for (int i = 0; i < 2000; ++i) text += "<property name=\"Marking\"><vt:lpwstr>" + std::string(4000, 'x');
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(GetCustomProperty(text, "Marking"), ELabelPattern);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);

    // A large legitimate part is read in full: the limits leave room for it.
    std::string large = kCustomHead;
    for (int i = 0; large.size() < 15000000; ++i)
        large += "<property " + kFmtid + " pid=\"" + std::to_string(i + 2) + "\" name=\"P" + std::to_string(i) +
                 "\"><vt:lpwstr>value " + std::to_string(i) + "</vt:lpwstr></property>\r\n";
    large += "<property " + kFmtid + " pid=\"1\" name=\"Marking\"><vt:lpwstr>last</vt:lpwstr></property></Properties>";
    EXPECT_EQ(GetCustomProperty(large, "Marking"), "last");
    EXPECT_EQ(ExtractStanagXmlLabel(large), "");
}

TEST_F(LabelReaderTest, SearchLimitReadsAsNothingAndFailsTheFinder) {
    // Many element starts whose attributes run to the end of the text, and a label
    // element that never closes.
    std::string settings = kSettingsHead;
    for (int i = 0; i < 200000; ++i) settings += "<w:docVar w:name=\"Marking\" ";
    settings += "/></w:settings>";
    std::string item = "<s xmlns=\"" + std::string(StanagLabelNamespace) + "\">";
    for (int i = 0; i < 2000; ++i) item += "<stanag4774>" + std::string(4000, 'x');
    OoxmlBuilder b(OoxmlKind::okWord);
    b.CustomProperty("Marking", "p").Part("word/settings.xml", settings).CustomXml(item);
    const std::string path = Write(b, "f.docx");

    EXPECT_EQ(ReadClassificationProperty(path, "Marking"), "");
    auto archive = OpenOfficePackage(path);
    EXPECT_THROW(GetPackageProperty(*archive, "Marking"), ELabelPattern);
    std::string name;
    EXPECT_THROW(FindStanagLabelItem(*archive, name), ELabelPattern);
    EXPECT_EQ(ExtractStanagXmlLabel(item), "");
}

TEST_F(LabelReaderTest, LabelItems) {
    struct Case {
        const char* what;
        std::function<void(OoxmlBuilder&)> shape;
        std::string label;      // ReadStanagLabel
        std::string stored;     // FindStanagLabelItem
        std::string itemName;
    };
    const std::vector<Case> cases = {
        {"a label", [](OoxmlBuilder& b) { b.CustomXml(StanagItem(kLabel)); }, kLabel, kLabel, "customXml/item1.xml"},
        {"a stored binding is reduced to its label", [](OoxmlBuilder& b) { b.CustomXml(StanagItem(kBinding)); }, kLabel,
         kBinding, "customXml/item1.xml"},
        {"an item without the namespace is skipped",
         [](OoxmlBuilder& b) {
             b.CustomXml(StanagItem("{\"ocl\":\"other\"}", "urn:example:other"))
                 .CustomXml("<root/>")
                 .CustomXml(StanagItem(kLabel));
         },
         kLabel, kLabel, "customXml/item3.xml"},
        {"the namespace is tested exactly",
         [](OoxmlBuilder& b) { b.CustomXml(StanagItem(kLabel, "URN:PELLOMAR:SORVANE:STANAG4774:1")); }, "", "", ""},
        {"itemProps parts are never read",
         [](OoxmlBuilder& b) {
             b.CustomXml("<root/>").Part("customXml/itemProps1.xml", StanagItem(kLabel));
         },
         "", "", ""},
        {"a prefixed element, blanks around the text",
         [](OoxmlBuilder& b) {
             b.CustomXml("<s:stanag4774 xmlns:s=\"" + std::string(StanagLabelNamespace) + "\" a=\"1\">\r\n  " +
                         OoxmlBuilder::XmlEscape(kLabel) + "\t\r\n</s:stanag4774 >");
         },
         kLabel, kLabel, "customXml/item1.xml"},
        {"a text that is no JSON is passed on",
         [](OoxmlBuilder& b) { b.CustomXml(StanagItem("not \"statement\" json")); }, "not \"statement\" json",
         "not \"statement\" json", "customXml/item1.xml"},
        {"no custom XML", [](OoxmlBuilder&) {}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OoxmlBuilder b(OoxmlKind::okWord);
        c.shape(b);
        const std::string path = Write(b, "f.docx");
        EXPECT_EQ(ReadStanagLabel(path), c.label);
        auto archive = OpenOfficePackage(path);
        std::string item = "stale";
        EXPECT_EQ(FindStanagLabelItem(*archive, item), c.stored);
        EXPECT_EQ(item, c.itemName);
    }
}

TEST_F(LabelReaderTest, FindStanagLabelItemPassesReadErrorsOn) {
    OoxmlBuilder b(OoxmlKind::okWord);
    b.CustomXml(StanagItem(kLabel));
    ZipBuilder z = b.Zip();
    for (auto& e : z.Entries())
        if (e.name == "customXml/item1.xml") e.declaredSize = 3;
    const std::string path = FTemp.Path("f.docx");
    z.WriteFile(path);
    auto archive = OpenOfficePackage(path);
    std::string item;
    EXPECT_THROW(FindStanagLabelItem(*archive, item), rtl::Exception);
    EXPECT_EQ(ReadStanagLabel(path), "");
}

TEST(LabelTextTest, ExtractStanagXmlLabel) {
    const std::string ns(StanagLabelNamespace);
    const struct {
        std::string xml, expected;
    } cases[] = {
        {"<stanag4774 xmlns=\"" + ns + "\">&quot;a&quot; &amp;amp;</stanag4774>", "\"a\" &amp;"},
        {"<stanag4774 xmlns=\"urn:other\">x</stanag4774>", ""},
        {"<!-- " + ns + " --><l:stanag4774>first</l:stanag4774><stanag4774>second</stanag4774>", "first"},
        {"<stanag4774x xmlns=\"" + ns + "\">no</stanag4774x>", ""},
        {"<stanag4774 xmlns=\"" + ns + "\">unterminated", ""},
        {"<stanag4774 xmlns=\"" + ns + "\"></stanag4774>", ""},
        {"<stanag4774 xmlns=\"" + ns + "\">\x01 \xC3\xA9 \x1F</stanag4774>", "\xC3\xA9"},
        // Malformed UTF-8 is never matched.
        {"<stanag4774 xmlns=\"" + ns + "\">\xFF\xFE broken UTF-8 \xC3</stanag4774>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractStanagXmlLabel(c.xml), c.expected) << c.xml;
}

TEST(LabelTextTest, ExtractStatementValue) {
    const struct {
        std::string in, out;
    } cases[] = {
        {kBinding, kLabel},
        {"{ \"statement\" : { \"value\" : { \"b\" : [1, 2.50, true, null], \"a\" : \"\xC3\xA9\\n\" } } }",
         "{\"b\":[1,2.50,true,null],\"a\":\"\\u00E9\\u000A\"}"},
        {"{\"statement\":{\"value\":\"a string\"}}", "{\"statement\":{\"value\":\"a string\"}}"},
        {"{\"statement\":{\"value\":[1]}}", "{\"statement\":{\"value\":[1]}}"},
        {"{\"statement\":{\"other\":{}}}", "{\"statement\":{\"other\":{}}}"},
        {"{\"statement\":[{\"value\":{}}]}", "{\"statement\":[{\"value\":{}}]}"},
        {"[{\"statement\":{\"value\":{}}}]", "[{\"statement\":{\"value\":{}}}]"},
        {"{\"statement\":{\"value\":{}}", "{\"statement\":{\"value\":{}}"},
        {"{\"ocl\":{\"statement\":1}}", "{\"ocl\":{\"statement\":1}}"},
        {"{statement:{value:{}}}", "{statement:{value:{}}}"},
        {"{\"statement\":{\"value\":{}}}", "{}"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractStatementValue(c.in), c.out) << c.in;
}

TEST(LabelTextTest, XmlUnescape) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
        {"&amp;lt;", "&lt;"},
        {"&amp;quot;&amp;amp;", "&quot;&amp;"},
        {"&#65;&#x42;&#x10FFFF;", "AB\xF4\x8F\xBF\xBF"},
        {"&#0;&#xD800;&#x110000;&#1;&#X41;&#;&#x;&#65", "&#0;&#xD800;&#x110000;&#1;&#X41;&#;&#x;&#65"},
        {"&nbsp; &copy; & &; &lt", "&nbsp; &copy; & &; &lt"},
        {"&#123456789012;", "&#123456789012;"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlUnescape(c.in), c.out) << c.in;
}

TEST(LabelTextTest, IsCustomXmlItemPart) {
    const struct {
        const char* name;
        bool item;
    } cases[] = {
        {"customXml/item1.xml", true},   {"CUSTOMXML/ITEM12.XML", true},   {"customXml/item.xml", true},
        {"customXml/itemProps1.xml", false}, {"customXml/itemprops1.xml", false}, {"customXml/item1.xml.rels", false},
        {"customXml/_rels/item1.xml.rels", false}, {"word/customXml/item1.xml", false}, {"customXml/data1.xml", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsCustomXmlItemPart(c.name), c.item) << c.name;
}

TEST(PartRegexTest, EscapedLiteralsMatchThemselves) {
    std::string all;
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    all += "\xC3\xA9\xE2\x82\xAC";
    const TPartRegex re("^" + RegexEscapeLiteral(all) + "$", TPartRegex::rfNone);
    TPartRegex::TGroups groups;
    EXPECT_TRUE(re.Match(all, 0, groups));
    EXPECT_FALSE(re.Match(all + "x", 0, groups));
    const TPartRegex dot(RegexEscapeLiteral("a.b"), TPartRegex::rfNone);
    EXPECT_FALSE(dot.Match("axb", 0, groups));
    EXPECT_THROW(TPartRegex("(", TPartRegex::rfNone), rtl::Exception);
}

}  // namespace
