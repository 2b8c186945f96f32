/*
 * Checks that presentations survive the trip into a .pptx package and back. The fixture builds or
 * opens a presentation through dispatch calls and the driver, saves it into a temporary folder,
 * and the tests then look at the result from several sides: a Python script with its own XML
 * parser, an XML lint of the parts, and a second application that reads the file again. Other
 * tests edit a package made by the test kit, to show what a save must keep or drop, and feed the
 * reader damaged packages to pin its error texts.
 */
#include <gtest/gtest.h>

#include "OmAppTestSupport.h"
#include "OmTestSupport.h"
#include "platform/om/ppt/PptDriver.h"
#include "platform/om/ppt/PptOoxml.h"
#include "testkit/OoxmlBuilder.h"

using namespace om::ppt;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

// Members are built in the order written, and Driver takes a reference to the application, so App
// has to stay above it. GoogleTest creates a new fixture for each test, so neither files nor
// presentations carry over from one test to the next.
struct PptFiles : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TPptApplication> App = com::MakeComObject<TPptApplication>();
    TPptDriver Driver{*App};

    // The temporary that holds the TextFrame lives until the end of the return expression, long
    // enough for the second lookup to use its raw pointer.
    static com::TComPtr<com::IDispatch> Range(com::IDispatch* shape) {
        return DispGetObject(DispGetObject(shape, "TextFrame").get(), "TextRange");
    }
    // Two slides: a marking text box with two formatted pieces and a tag on each, masters'
    // headers and footers, properties and a custom XML item; saved as name.
    TPptPresentation& Marked(const std::string& name) {
        TPptPresentation& pres = Driver.NewPresentation();
        for (int i = 1; i <= 2; ++i) {
            TPptSlide& slide = Driver.NewSlide(pres);
            // Position and size are in points. The fractions are deliberate test data: a writer or
            // reader that rounded to whole points would change 499.5 and 40.25, and the checks on
            // the saved file would fail.
            auto box = DispCall(DispGetObject(&slide, "Shapes").get(), "AddTextbox",
                                {TVariant(1), TVariant(0.0), TVariant(499.5), TVariant(960.0),
                                 TVariant(40.25)})
                           .AsDispatch();
            DispPut(box.get(), "Name", TVariant("Sorvane"));
            auto tr = Range(box.get());
            // Inserting in two steps gives text whose first ten characters are exactly
            // "RESTRICTED". The second step adds an ampersand, which XML must escape, a two-byte
            // UTF-8 letter, and a carriage return that starts the second paragraph.
            DispCall(tr.get(), "InsertAfter", {TVariant("RESTRICTED")});
            DispCall(tr.get(), "InsertAfter", {TVariant(" & caf\xC3\xA9\rline two")});
            // Start and length, counted from one: characters 1 to 10 cover the first word and
            // nothing of " & caf\xC3\xA9", so the formatting below has to end up in a run of its
            // own.
            auto piece = DispCall(tr.get(), "Characters", {TVariant(1), TVariant(10)}).AsDispatch();
            auto font = DispGetObject(piece.get(), "Font");
            // The colour number keeps red in its lowest byte: 0x3366FF is red FF, green 66, blue
            // 33, and so appears in the file as FF6633.
            DispPut(DispGetObject(font.get(), "Color").get(), "RGB", TVariant(0x3366FF));
            DispPut(font.get(), "Name", TVariant("Arial"));
            DispPut(font.get(), "Size", TVariant(14.5));
            DispPut(font.get(), "Bold", TVariant(msoTrue));
            DispPut(font.get(), "Underline", TVariant(msoTrue));
            // Alignment belongs to the paragraph, not to the characters. Setting it through the
            // piece centres the whole first paragraph and leaves "line two" at the left.
            DispPut(DispGetObject(piece.get(), "ParagraphFormat").get(), "Alignment", TVariant(2));
            // The name goes in as lower case and is expected back as MARKING. The value holds
            // quotation marks, which need escaping in an XML attribute, and the slide number, so
            // tags attached to the wrong slide would be noticed.
            DispCall(DispGetObject(&slide, "Tags").get(), "Add",
                     {TVariant("marking"),
                      TVariant("{\"class\":\"R\",\"n\":" + std::to_string(i) + "}")});
        }
        // Only the texts are set here, but the read-back test also expects both visible flags of a
        // master to be 1.
        for (const char* master : {"NotesMaster", "HandoutMaster"}) {
            auto hf = DispGetObject(DispGetObject(&pres, master).get(), "HeadersFooters");
            DispPut(DispGetObject(hf.get(), "Header").get(), "Text", TVariant("RESTRICTED"));
            DispPut(DispGetObject(hf.get(), "Footer").get(), "Text", TVariant("RESTRICTED foot"));
        }
        DispCall(
            DispGetObject(&pres, "CustomDocumentProperties").get(), "Add",
            {TVariant("Marking"), TVariant(false), TVariant(4), TVariant("{\"class\":\"R\"}")});
        DispPut(
            DispGet(DispGetObject(&pres, "BuiltInDocumentProperties").get(), "Item", {TVariant(1)})
                .AsDispatch()
                .get(),
            "Value", TVariant("Briefing"));
        DispCall(DispGetObject(&pres, "CustomXMLParts").get(), "Add",
                 {TVariant("<label xmlns=\"urn:example:label\">R</label>")});
        // The answer has to be in place before Save, because a new presentation has no file yet.
        // Tests that open an existing file call Save without it.
        Driver.AnswerSaveAs(Dir.File(name));
        Driver.Save(pres);
        return pres;
    }
    // Returns the reader's error text, or an empty string when the bytes are accepted. Each call
    // reads into a new presentation, so a half-finished read can't affect the next case. Only
    // EOmError is caught; another kind of exception escapes and fails the test.
    std::string Refusal(const std::string& bytes) {
        auto pres = com::MakeComObject<TPptPresentation>(*App, false);
        try {
            ReadPresentationPackage(*pres, bytes);
        } catch (const om::EOmError& e) {
            return e.what();
        }
        return {};
    }
    // What the model holds of a presentation, as text, for comparing.
    static std::string Describe(TPptPresentation& pres) {
        // The result is compared as one string, so the order of slides, tags, shapes and
        // properties counts as well as their values. A new model field that should survive saving
        // has to be added here, or the round-trip test won't notice its loss.
        std::string d =
            std::to_string(pres.SlideWidth) + "x" + std::to_string(pres.SlideHeight) + "\n";
        for (const auto& slide : pres.Slides()) {
            d += "slide\n";
            for (const auto& [n, v] : slide->Tags) d += " tag " + n + "=" + v + "\n";
            for (const auto& s : slide->Live()) {
                d += " shape " + s->Name + " " + std::to_string(s->Left) + "," +
                     std::to_string(s->Top) + "," + std::to_string(s->Width) + "," +
                     std::to_string(s->Height) + " [" + rtl::Utf16ToUtf8(s->Body.Text()) + "]";
                // Formats are listed per character, not per run, so the way text is split into
                // runs makes no difference: ten bold letters give the same ten entries whether the
                // file stores them as one run or two.
                for (std::int32_t i = 0; i < s->Body.Length(); ++i) {
                    const TRunFormat& f = s->Body.FormatAt(i);
                    d += " " + f.Font + "/" + std::to_string(f.Size) + "/" +
                         std::to_string(f.Color) + (f.Bold ? "b" : "") + (f.Italic ? "i" : "") +
                         (f.Underline ? "u" : "");
                }
                for (std::int32_t p = 0; p < s->Body.ParagraphCount(); ++p)
                    d += " a" + std::to_string(s->Body.Alignment(p));
                d += "\n";
            }
        }
        for (const THeaderFooterPair* m : {&pres.NotesMaster, &pres.HandoutMaster})
            d += "master " + m->Header + "|" + m->Footer + "|" + std::to_string(m->HeaderVisible) +
                 std::to_string(m->FooterVisible) + "\n";
        for (const auto& p : pres.Properties()->Custom)
            d += "prop " + p.Name + "=" + p.Value.AsString() + "\n";
        // Empty values are skipped, so a property that is present but blank compares equal to one
        // that isn't there.
        for (const auto& [i, v] : pres.Properties()->BuiltIn)
            if (!v.empty()) d += "builtin " + std::to_string(i) + "=" + v + "\n";
        for (const auto& x : pres.CustomXml()->Items) d += "xml " + x->Xml + "\n";
        return d;
    }
};

// Copies by range, so zero bytes inside the zip data are kept; building from a C string would stop
// at the first one.
std::string AsString(const testkit::Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace

// The script finds slides the way a consumer of the format would, from the slide list through the
// relationship ids to the part names, instead of assuming slide1.xml. It also asserts that the
// tags reference inside each slide leads to the same part as the slide's tags relationship. A
// failed assert or a missing element ends Python with a non-zero code.
TEST_F(PptFiles, PythonReadsShapesRunsTagsAndProperties) {
    Marked("marked.pptx");
    std::string out;
    const int rc = omtest::Python(
        "import sys, zipfile, xml.etree.ElementTree as ET\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "A = '{http://schemas.openxmlformats.org/drawingml/2006/main}'\n"
        "P = '{http://schemas.openxmlformats.org/presentationml/2006/main}'\n"
        "R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'\n"
        "PR = '{http://schemas.openxmlformats.org/package/2006/relationships}'\n"
        "pres = ET.fromstring(z.read('ppt/presentation.xml'))\n"
        "rels = {r.get('Id'): r.get('Target') for r in "
        "ET.fromstring(z.read('ppt/_rels/presentation.xml.rels'))}\n"
        "for sid in pres.find(P + 'sldIdLst'):\n"
        "    part = 'ppt/' + rels[sid.get(R + 'id')]\n"
        "    sld = ET.fromstring(z.read(part))\n"
        "    for sp in sld.iter(P + 'sp'):\n"
        "        nv = sp.find(P + 'nvSpPr/' + P + 'cNvPr'); off = sp.find(P + 'spPr/' + A + "
        "'xfrm/' + A + 'off')\n"
        "        ext = sp.find(P + 'spPr/' + A + 'xfrm/' + A + 'ext')\n"
        "        print('shape', nv.get('name'), off.get('y'), ext.get('cx'), ext.get('cy'))\n"
        "        for p in sp.iter(A + 'p'):\n"
        "            ppr = p.find(A + 'pPr')\n"
        "            print(' para', ppr.get('algn') if ppr is not None else 'l')\n"
        "            for r in p.iter(A + 'r'):\n"
        "                rp = r.find(A + 'rPr'); c = rp.find(A + 'solidFill/' + A + 'srgbClr')\n"
        "                lat = rp.find(A + 'latin')\n"
        "                print('  run', repr(r.find(A + 't').text), rp.get('sz'), rp.get('b'), "
        "rp.get('u'),\n"
        "                      c.get('val') if c is not None else None, lat.get('typeface') if lat "
        "is not None else None)\n"
        "    srels = ET.fromstring(z.read(part.replace('slides/', 'slides/_rels/') + '.rels'))\n"
        "    tag = [r.get('Target') for r in srels if r.get('Type').endswith('/tags')][0]\n"
        "    ref = sld.find(P + 'cSld/' + P + 'custDataLst/' + P + 'tags').get(R + 'id')\n"
        "    assert [r for r in srels if r.get('Id') == ref][0].get('Target') == tag\n"
        "    for t in ET.fromstring(z.read('ppt/' + tag.replace('../', ''))):\n"
        "        print('tag', t.get('name'), t.get('val'))\n"
        "for p in ET.fromstring(z.read('docProps/custom.xml')): print('prop', p.get('name'), "
        "p[0].text)\n"
        "core = ET.fromstring(z.read('docProps/core.xml'))\n"
        "print('title', core.find('{http://purl.org/dc/elements/1.1/}title').text)\n",
        {Dir.File("marked.pptx")}, out);
    ASSERT_EQ(rc, 0) << out;
    // Lengths are in EMU, 12700 to the point: 499.5 becomes 6343650, 960 becomes 12192000 and
    // 40.25 becomes 511175. Font size is in hundredths of a point, so 14.5 is 1450. The
    // unformatted runs must print None throughout, meaning the writer adds no attributes for
    // formatting that was not set, yet they still need an rPr element because the script reads it
    // without a check.
    const std::string slide =
        "shape Sorvane 6343650 12192000 511175\n"
        " para ctr\n"
        "  run 'RESTRICTED' 1450 1 sng FF6633 Arial\n"
        "  run ' & café' None None None None None\n"
        " para l\n"
        "  run 'line two' None None None None None\n";
    // Both slides must give this identical block, hence two. The tags differ by their number and
    // are checked one by one.
    EXPECT_EQ(testkit::CountOccurrences(out, slide), 2u) << out;
    EXPECT_NE(out.find("tag MARKING {\"class\":\"R\",\"n\":1}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tag MARKING {\"class\":\"R\",\"n\":2}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("prop Marking {\"class\":\"R\"}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("title Briefing\n"), std::string::npos) << out;
}

TEST_F(PptFiles, EveryPartIsWellFormedAndAReadBackComparesEqual) {
    TPptPresentation& pres = Marked("round.pptx");
    const std::string before = Describe(pres);
    // This package holds nothing but XML, so no part is exempt; the test with an image has to
    // leave the image out.
    for (const auto& p : testkit::ReadPackage(Dir.File("round.pptx"))) {
        EXPECT_EQ(testkit::XmlLintReport(p.content, Dir.File("lint.xml")), "") << p.name;
    }
    // A separate application ensures that the comparison uses what was read from disk, not objects
    // still held by the first one.
    const auto other = com::MakeComObject<TPptApplication>();
    TPptPresentation& again = *other->OpenPresentation(Dir.File("round.pptx"), false, false, true);
    EXPECT_EQ(Describe(again), before);
    // Pins one line of the description itself, with header, footer and both visible flags, so that
    // equality can't come from a Describe that lost the masters.
    EXPECT_NE(before.find("master RESTRICTED|RESTRICTED foot|11"), std::string::npos) << before;
    // Saved again unchanged, it reads back the same.
    rtl::WriteFileAtomic(Dir.File("again.pptx"), BuildPresentationPackage(again), 0600);
    TPptPresentation& third = *other->OpenPresentation(Dir.File("again.pptx"), false, false, true);
    EXPECT_EQ(Describe(third), before);
    // Reading fills the model through many changes, but a presentation just opened must still
    // count as saved.
    EXPECT_EQ(DispGet(&third, "Saved").AsInteger(), msoTrue);
    EXPECT_EQ(DispGet(DispGetObject(&third, "Slides").get(), "Count").AsInteger(), 2);
}

// Here the package comes from the test kit, not from the writer, so it contains things the model
// doesn't describe. Saving has to work the changes into the existing parts instead of generating
// the package anew.
TEST_F(PptFiles, AFileWithTitlesOpensWithItsShapesAndKeepsThem) {
    testkit::OoxmlBuilder b(testkit::OoxmlKind::okPowerPoint);
    b.TitleSlide("Quarterly review", "First point").TitleSlide("Second & last");
    // No slide refers to this image. It is there to show that a part the model knows nothing about
    // is carried over byte for byte.
    b.Part("ppt/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
    b.WriteFile(Dir.File("titles.pptx"));
    TPptPresentation& pres = Driver.Open(Dir.File("titles.pptx"));
    auto slides = DispGetObject(&pres, "Slides");
    ASSERT_EQ(DispGet(slides.get(), "Count").AsInteger(), 2);
    auto first = DispGet(slides.get(), "Item", {TVariant(1)}).AsDispatch();
    auto shapes = DispGetObject(first.get(), "Shapes");
    ASSERT_EQ(DispGet(shapes.get(), "Count").AsInteger(), 2);
    auto title = DispGet(shapes.get(), "Item", {TVariant(1)}).AsDispatch();
    EXPECT_EQ(DispGet(title.get(), "Name").AsString(), "Title 1");
    EXPECT_EQ(DispGet(Range(title.get()).get(), "Text").AsString(), "Quarterly review");
    EXPECT_EQ(DispGet(Range(DispGet(shapes.get(), "Item", {TVariant(2)}).AsDispatch().get()).get(),
                      "Text")
                  .AsString(),
              "First point");
    // The width comes from the opened file, which is why the box added below is 720 points wide
    // and not 960 as in Marked.
    EXPECT_DOUBLE_EQ(DispGet(DispGetObject(&pres, "SlideMaster").get(), "Width").AsDouble(), 720.0);

    // The host's changes: a tag and a marking box on slide 2, the title of slide 1 renamed.
    auto second = DispGet(slides.get(), "Item", {TVariant(2)}).AsDispatch();
    DispCall(DispGetObject(second.get(), "Tags").get(), "Add",
             {TVariant("Marking"), TVariant("R")});
    auto box = DispCall(DispGetObject(second.get(), "Shapes").get(), "AddTextbox",
                        {TVariant(1), TVariant(0), TVariant(500), TVariant(720), TVariant(40)})
                   .AsDispatch();
    DispPut(Range(box.get()).get(), "Text", TVariant("RESTRICTED"));
    DispPut(title.get(), "Name", TVariant("Renamed title"));
    Driver.NewSlide(pres);  // after the shown first slide
    Driver.Save(pres);

    // Looking up a missing name with [] yields an empty string, so the searches below fail
    // cleanly. It also inserts that name, which is why the existence of slide3.xml is tested with
    // count.
    std::map<std::string, std::string> parts;
    for (const auto& p : testkit::ReadPackage(Dir.File("titles.pptx"))) parts[p.name] = p.content;
    EXPECT_EQ(parts["ppt/media/image1.png"], std::string("\x89PNG\r\n\x1a\n", 8));
    // Renaming the shape may change its name attribute only; the placeholder mark that makes it
    // the slide's title has to remain.
    EXPECT_NE(parts["ppt/slides/slide1.xml"].find("<p:nvPr><p:ph type=\"title\"/></p:nvPr>"),
              std::string::npos);
    EXPECT_NE(parts["ppt/slides/slide1.xml"].find("name=\"Renamed title\""), std::string::npos);
    // The unchanged shape of slide 1 and all of slide 2's old XML stay as they were.
    std::string original2;
    for (const auto& p : b.Parts())
        if (p.name == "ppt/slides/slide2.xml") original2 = p.content;
    // The added box goes in just before the closing tag of the shape tree, so everything ahead of
    // that tag must equal the original text exactly. The rest is not compared, since the additions
    // begin there.
    const std::size_t treeEnd = original2.find("</p:spTree>");
    EXPECT_EQ(parts["ppt/slides/slide2.xml"].substr(0, treeEnd), original2.substr(0, treeEnd));
    // Part numbers don't follow the show order. The new slide is second in the show but gets the
    // next free name, slide3.xml, while the old second slide keeps slide2.xml and moves to third
    // place.
    EXPECT_TRUE(parts.count("ppt/slides/slide3.xml"));
    EXPECT_NE(parts["ppt/slides/_rels/slide3.xml.rels"].find("../slideLayouts/slideLayout1.xml"),
              std::string::npos);
    for (const auto& [name, text] : parts) {
        if (!name.ends_with(".png")) {
            EXPECT_EQ(testkit::XmlLintReport(text, Dir.File("lint.xml")), "") << name;
        }
    }

    const auto reader = com::MakeComObject<TPptApplication>();
    TPptPresentation& again =
        *reader->OpenPresentation(Dir.File("titles.pptx"), false, false, false);
    const auto list = again.Slides();
    // Stops the test on a wrong count, because the lines below index the list directly. These
    // indexes start at zero, unlike the Item calls above, so list[2] is the slide that was Item 2
    // before the insertion.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->Live()[0]->Name, "Renamed title");
    EXPECT_EQ(rtl::Utf16ToUtf8(list[0]->Live()[0]->Body.Text()), "Quarterly review");
    EXPECT_EQ(list[2]->Tags, (std::vector<std::pair<std::string, std::string>>{{"MARKING", "R"}}));
    // The box was added after the title, so it has to come back as the last shape.
    EXPECT_EQ(rtl::Utf16ToUtf8(list[2]->Live().back()->Body.Text()), "RESTRICTED");
    EXPECT_TRUE(list[1]->Live().empty());  // the new slide
}

TEST_F(PptFiles, DeletedSlidesAndShapesLeaveTheFile) {
    testkit::OoxmlBuilder b(testkit::OoxmlKind::okPowerPoint);
    b.TitleSlide("one", "body").TitleSlide("two");
    b.WriteFile(Dir.File("del.pptx"));
    TPptPresentation& pres = Driver.Open(Dir.File("del.pptx"));
    // Removes the body text, the second shape of slide 1. The nested temporaries all live until
    // the semicolon, so the raw pointers passed along stay valid during the call.
    DispCall(
        DispGet(DispGetObject(DispGet(DispGetObject(&pres, "Slides").get(), "Item", {TVariant(1)})
                                  .AsDispatch()
                                  .get(),
                              "Shapes")
                    .get(),
                "Item", {TVariant(2)})
            .AsDispatch()
            .get(),
        "Delete");
    // The slide number counts from one, so this drops the slide titled "two".
    Driver.DeleteSlide(pres, 2);
    Driver.Save(pres);
    auto again = com::MakeComObject<TPptPresentation>(*App, false);
    // Reads the saved bytes directly into an empty presentation, so the counts below reflect the
    // file and not the presentation edited above.
    ReadPresentationPackage(*again, rtl::ReadFileBytes(Dir.File("del.pptx")));
    ASSERT_EQ(again->Slides().size(), 1u);
    ASSERT_EQ(again->Slides()[0]->Live().size(), 1u);
    EXPECT_EQ(again->Slides()[0]->Live()[0]->Name, "Title 1");
}

TEST_F(PptFiles, TheReaderRefusesWhatItMustNotRead) {
    // Each case puts a single part into a package that is otherwise the builder's own. The last
    // case reads that package unaltered and expects no error, which ties each refusal to the part
    // that was changed.
    const auto with = [](const std::string& part, const std::string& content) {
        return AsString(
            testkit::OoxmlBuilder(testkit::OoxmlKind::okPowerPoint).Part(part, content).Build());
    };
    const std::string prefix = "The file is not a PowerPoint presentation: ";
    // Stops inside the Target attribute: a case appends its target and then closes the attribute,
    // the element and the list. The slide master relationship stays intact, so the slide's target
    // is the only thing to object to. From the ppt folder one "../" reaches the package root and
    // the next one leaves it.
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/slideMaster\" Target=\"slideMasters/slideMaster1.xml\"/><Relationship "
        "Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
        "Target=\"";
    // An empty Error means that the package must be read. What appears only in the failure
    // message.
    struct TCase {
        const char* What;
        std::string Bytes;
        std::string Error;
    } cases[] = {
        {"a document type declaration in a slide",
         with("ppt/slides/slide1.xml",
              "<?xml version=\"1.0\"?><!DOCTYPE p:sld SYSTEM \"http://x/\"><p:sld/>"),
         prefix + "the part ppt/slides/slide1.xml is damaged (The XML is not well formed: a "
                  "document type "
                  "declaration is not allowed)."},
        {"a slide outside the package",
         with("ppt/_rels/presentation.xml.rels", rels + "../../../secret.xml\"/></Relationships>"),
         prefix + "a relationship names a part outside the package."},
        {"a slide by URL",
         with("ppt/_rels/presentation.xml.rels", rels + "file:///etc/passwd\"/></Relationships>"),
         prefix + "a relationship names a part outside the package."},
        {"a UTF-16 tags part",
         with("ppt/slides/slide1.xml",
              std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><p:sld/>")),
         prefix + "the part ppt/slides/slide1.xml is not UTF-8."},
        {"a shape far outside the slide",
         with("ppt/slides/slide1.xml",
              "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
              "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/"
              "main\"><p:cSld><p:spTree>"
              "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" "
              "name=\"x\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>"
              "<a:xfrm><a:off x=\"99999999999\" y=\"0\"/><a:ext cx=\"1\" "
              "cy=\"1\"/></a:xfrm></p:spPr></p:sp>"
              "</p:spTree></p:cSld></p:sld>"),
         prefix + "a shape lies outside any slide."},
        {"a workbook", AsString(testkit::OoxmlBuilder(testkit::OoxmlKind::okExcel).Build()),
         prefix + "its main part is not a presentation."},
        {"the builder's own",
         AsString(testkit::OoxmlBuilder(testkit::OoxmlKind::okPowerPoint).Build()), ""},
    };
    // Whole messages are compared, so rewording an error in the reader means changing it here too.
    // The offset 99999999999 is about 7.9 million points and doesn't fit in 32 bits, so a reader
    // that cut the number short before the range check could miss it.
    for (const TCase& c : cases) EXPECT_EQ(Refusal(c.Bytes), c.Error) << c.What;
}
