/*
 * Checks that saved documents are real Office files, by reading them with something other than the
 * writer and by opening them again. One helper builds a document that uses many features at once
 * and saves it; the tests then read it through python-docx, take its package apart as XML, or
 * close and reopen it and compare. The last test goes the other way, editing a file that
 * python-docx made and checking that what the edit did not touch survives. The script tests need
 * Python 3 with python-docx installed.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "OmTestSupport.h"
#include "platform/win/FileInUse.h"
#include "testkit/OoxmlBuilder.h"

using namespace om::word;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

// Runs the system Python with a script and arguments; returns its output (stdout and
// stderr) and sets status.
std::string Python(const std::string& script, const std::vector<std::string>& args, int& status) {
    // The shell sees the script and each argument in single quotes, so none of them may contain
    // one; the scripts below quote their strings with double quotes for that reason.
    std::string command = "/usr/bin/python3 -c '" + script + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    // Sends Python's traceback into the returned text, which the tests print when the status is
    // not 0.
    command += " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    // This is the wait status from pclose, not the plain exit code: exit code 1 arrives as 256.
    // The tests compare it with 0 only.
    status = ::pclose(p);
    return out;
}

std::string HeaderFooterStoryText(TWordDocument& doc) {
    const auto story = doc.HeaderFooterStory(1, 1, true);
    return story->Text(0, story->Length());
}

struct WordFiles : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    TWordDriver Driver{*App};

    // A document made through the object model, saved as name.
    TWordDocument& MakeAndSave(const std::string& name) {
        TWordDocument& doc = *App->AddDocument();
        auto content = DispGetObject(&doc, "Content");
        DispPut(content.get(), "Text", TVariant("Plain first\rBold second\rThird"));
        auto para2 =
            DispGetObject(DispGet(DispGetObject(&doc, "Paragraphs").get(), "Item", {TVariant(2)})
                              .AsDispatch()
                              .get(),
                          "Range");
        DispPut(DispGetObject(para2.get(), "ParagraphFormat").get(), "Alignment", TVariant(1));
        // Paragraph 1 has its text at 0 to 10 and its mark at 11, so 12 to 16 covers the word
        // Bold, and the formatting has to stop inside paragraph 2.
        auto bold = DispCall(&doc, "Range", {TVariant(12), TVariant(16)}).AsDispatch();
        auto font = DispGetObject(bold.get(), "Font");
        DispPut(font.get(), "Bold", TVariant(true));
        DispPut(font.get(), "Color", TVariant(0x0000FF));  // red, as blue-green-red
        DispPut(font.get(), "Size", TVariant(14.0));
        DispPut(font.get(), "Name", TVariant("Arial"));
        DispPut(bold.get(), "HighlightColorIndex", TVariant(7));
        // The same text goes into a variable and a custom property, and its quotes check the
        // escaping in both parts.
        DispCall(DispGetObject(&doc, "Variables").get(), "Add",
                 {TVariant("Marking"), TVariant("{\"class\":\"R\"}")});
        DispCall(
            DispGetObject(&doc, "CustomDocumentProperties").get(), "Add",
            {TVariant("Marking"), TVariant(false), TVariant(4), TVariant("{\"class\":\"R\"}")});
        DispPut(
            DispGet(DispGetObject(&doc, "BuiltInDocumentProperties").get(), "Item", {TVariant(1)})
                .AsDispatch()
                .get(),
            "Value", TVariant("The title"));
        DispCall(
            DispGetObject(&doc, "CustomXMLParts").get(), "Add",
            {TVariant(
                "<label xmlns=\"urn:pellomar:sorvane:stanag4774:1\">{&quot;a&quot;:1}</label>")});
        // A marking control in the header, as the host writes one.
        auto section =
            DispGet(DispGetObject(&doc, "Sections").get(), "Item", {TVariant(1)}).AsDispatch();
        auto header = DispGetObject(
            DispGet(section.get(), "Headers", {TVariant(1)}).AsDispatch().get(), "Range");
        // Collapsing to the start and then inserting gives the header a second paragraph, so it
        // later reads back as the control's text followed by two marks.
        DispCall(header.get(), "Collapse", {TVariant(1)});
        DispCall(header.get(), "InsertParagraphAfter");
        DispPut(DispGetObject(header.get(), "ParagraphFormat").get(), "Alignment", TVariant(1));
        auto cc = DispCall(DispGetObject(&doc, "ContentControls").get(), "Add",
                           {TVariant(0), TVariant(header.get())})
                      .AsDispatch();
        // The text has to go in before LockContents is set, because that lock bars edits to the
        // control's content.
        DispPut(DispGetObject(cc.get(), "Range").get(), "Text", TVariant("RESTRICTED"));
        DispPut(cc.get(), "Tag", TVariant("Sorvane_Class"));
        DispPut(cc.get(), "Title", TVariant("Classification"));
        DispPut(cc.get(), "LockContentControl", TVariant(true));
        DispPut(cc.get(), "LockContents", TVariant(true));
        // A new document has no file name, so Save asks for one; the answer must be queued first.
        Driver.AnswerSaveAs(Dir.File(name));
        doc.Save();
        return doc;
    }
};

}  // namespace

TEST_F(WordFiles, PythonDocxReadsTextRunsAndAlignment) {
    MakeAndSave("a.docx");
    int status = 0;
    // Takes the first bold run of paragraph 2. Its text must be Bold alone, which shows that the
    // formatting ends where the range did.
    const std::string out = Python(
        "import sys, docx\n"
        "d = docx.Document(sys.argv[1])\n"
        "print([p.text for p in d.paragraphs])\n"
        "r = [r for r in d.paragraphs[1].runs if r.bold][0]\n"
        "print(r.text, r.font.size.pt, r.font.name, str(r.font.color.rgb), "
        "r.font.highlight_color)\n"
        "print(d.paragraphs[1].alignment, d.paragraphs[0].alignment)\n"
        "print(d.core_properties.title)\n",
        {Dir.File("a.docx")}, status);
    EXPECT_EQ(status, 0) << out;
    // The colour given as 0x0000FF, low byte red, is FF0000 in the file. Paragraph 1 reports None
    // since it carries no alignment of its own.
    EXPECT_EQ(out,
              "['Plain first', 'Bold second', 'Third']\n"
              "Bold 14.0 Arial FF0000 YELLOW (7)\n"
              "CENTER (1) None\n"
              "The title\n");
}

TEST_F(WordFiles, PartsHoldPropertiesVariablesAndLabelItemsAndParse) {
    MakeAndSave("b.docx");
    int status = 0;
    // The script looks at the parts directly. It skips names with Props so that only the stored
    // XML items are read, and the control's two locks are expected as the one value
    // sdtContentLocked.
    const std::string out = Python(
        "import sys, zipfile, xml.etree.ElementTree as E\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "W = \"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}\"\n"
        "s = E.fromstring(z.read(\"word/settings.xml\"))\n"
        "print([(v.get(W+\"name\"), v.get(W+\"val\")) for v in s.iter(W+\"docVar\")])\n"
        "c = E.fromstring(z.read(\"docProps/custom.xml\"))\n"
        "print([(p.get(\"name\"), p[0].text) for p in c])\n"
        "items = [n for n in z.namelist() if n.startswith(\"customXml/item\") and \"Props\" not in "
        "n]\n"
        "print([E.fromstring(z.read(n)).text for n in items])\n"
        "h = E.fromstring(z.read(\"word/header1.xml\"))\n"
        "print([(t.get(W+\"val\")) for t in h.iter(W+\"tag\")], [l.get(W+\"val\") for l in "
        "h.iter(W+\"lock\")])\n",
        {Dir.File("b.docx")}, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "[('Marking', '{\"class\":\"R\"}')]\n"
              "[('Marking', '{\"class\":\"R\"}')]\n"
              "['{\"a\":1}']\n"
              "['Sorvane_Class'] ['sdtContentLocked']\n");
    // Runs the lint over the XML and relationship parts and skips the rest; an empty report means
    // no complaint.
    for (const testkit::OoxmlPart& part : testkit::ReadPackage(Dir.File("b.docx"))) {
        if (part.name.size() < 4 || (part.name.substr(part.name.size() - 4) != ".xml" &&
                                     part.name.substr(part.name.size() - 5) != ".rels"))
            continue;
        EXPECT_EQ(testkit::XmlLintReport(part.content, Dir.File("lint.xml")), "") << part.name;
    }
}

TEST_F(WordFiles, SaveOpenCompare) {
    TWordDocument& first = MakeAndSave("c.docx");
    // Copied before the close, because the reference must not be used once its document is gone.
    const std::string text = first.MainStory()->Text(0, first.MainStory()->Length());
    ASSERT_TRUE(first.Close(0));
    TWordDocument& again = *App->OpenDocument(Dir.File("c.docx"), false);
    EXPECT_EQ(again.MainStory()->Text(0, again.MainStory()->Length()), text);
    // Asks for marking in lower case although it was stored as Marking, so variable names have to
    // match without regard to case.
    EXPECT_EQ(
        DispGet(DispGet(DispGetObject(&again, "Variables").get(), "Item", {TVariant("marking")})
                    .AsDispatch()
                    .get(),
                "Value")
            .AsString(),
        "{\"class\":\"R\"}");
    EXPECT_EQ(DispGet(DispGet(DispGetObject(&again, "CustomDocumentProperties").get(), "Item",
                              {TVariant("Marking")})
                          .AsDispatch()
                          .get(),
                      "Value")
                  .AsString(),
              "{\"class\":\"R\"}");
    auto found = DispCall(DispGetObject(&again, "CustomXMLParts").get(), "SelectByNamespace",
                          {TVariant("urn:pellomar:sorvane:stanag4774:1")})
                     .AsDispatch();
    ASSERT_EQ(DispGet(found.get(), "Count").AsInteger(), 1);
    auto element = DispGetObject(DispGet(found.get(), "Item", {TVariant(1)}).AsDispatch().get(),
                                 "DocumentElement");
    EXPECT_EQ(DispGet(element.get(), "Text").AsString(), "{\"a\":1}");
    // The header control came back with its locks, tag and text.
    auto header = HeaderFooterStoryText(again);
    EXPECT_EQ(header, "RESTRICTED\r\r");
    // These C++ lists count from 0, while the dispatch collections above count from 1. Likewise
    // position 12 and paragraph 1 below are the start of the word Bold and the second paragraph.
    auto controls = again.Sections()[0].Headers[0].Story->Controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0]->Tag, "Sorvane_Class");
    EXPECT_TRUE(controls[0]->LockContents && controls[0]->LockControl);
    const TCharFormat& bold = again.MainStory()->CharFormatAt(12);
    EXPECT_TRUE(bold.Bold);
    EXPECT_EQ(bold.Size, 14);
    EXPECT_EQ(bold.Color, 0x0000FF);
    EXPECT_EQ(again.MainStory()->ParaFormatOfParagraph(1).Alignment, 1);
    EXPECT_TRUE(again.Saved());
}

TEST_F(WordFiles, APythonDocxFileKeepsItsParagraphStylesAndThumbnailThroughASave) {
    int status = 0;
    // Saves the document twice: one copy is edited below, the other stays as the reference for
    // comparing styles.xml.
    std::string out = Python(
        "import sys, docx\n"
        "d = docx.Document()\n"
        "d.add_heading(\"Quarterly report\", 1)\n"
        "d.add_paragraph(\"Sales grew.\")\n"
        "d.add_paragraph(\"A quote\", style=\"Quote\")\n"
        "d.save(sys.argv[1])\n"
        "d.save(sys.argv[2])\n",
        {Dir.File("p.docx"), Dir.File("original.docx")}, status);
    ASSERT_EQ(status, 0) << out;
    TWordDocument& doc = *App->OpenDocument(Dir.File("p.docx"), false);
    auto content = DispGetObject(&doc, "Content");
    DispCall(content.get(), "InsertParagraphAfter");
    // The new last paragraph follows the quote and takes its style, which is why the expected list
    // shows Typed as Quote.
    DispCall(content.get(), "InsertAfter", {TVariant("Typed")});
    doc.Save();
    ASSERT_TRUE(doc.Close(0));
    // part_related_by raises an error when the relationship is missing, so a lost thumbnail shows
    // up as a nonzero status too.
    out = Python(
        "import sys, docx, zipfile\n"
        "d = docx.Document(sys.argv[1])\n"
        "print([(p.style.name, p.text) for p in d.paragraphs])\n"
        "print(zipfile.ZipFile(sys.argv[1]).read(\"word/styles.xml\") == "
        "zipfile.ZipFile(sys.argv[2]).read(\"word/styles.xml\"))\n"
        "print(d.part.package.part_related_by(docx.opc.constants.RELATIONSHIP_TYPE.THUMBNAIL)"
        ".partname)\n",
        {Dir.File("p.docx"), Dir.File("original.docx")}, status);
    EXPECT_EQ(status, 0) << out;
    // The template's thumbnail is related by an id the writer also wants for a part of
    // its own; the relationship stays.
    EXPECT_EQ(out,
              "[('Heading 1', 'Quarterly report'), ('Normal', 'Sales grew.'), ('Quote', 'A "
              "quote'), ('Quote', 'Typed')]\n"
              "True\n"
              "/docProps/thumbnail.jpeg\n");
}
