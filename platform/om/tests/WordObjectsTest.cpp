#include <gtest/gtest.h>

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

struct WordObjects : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    TWordDriver Driver{*App};

    com::TComPtr<com::IDispatch> HeaderFooter(TWordDocument& doc, int section, int kind,
                                              bool header) {
        auto s = DispGet(DispGetObject(&doc, "Sections").get(), "Item", {TVariant(section)})
                     .AsDispatch();
        return DispGet(s.get(), header ? "Headers" : "Footers", {TVariant(kind)}).AsDispatch();
    }
    static std::string StoryText(com::IDispatch* hf) {
        return DispGet(DispGetObject(hf, "Range").get(), "Text").AsString();
    }
    // The marking control of a header (at its top) or footer (at its end), as the host adds it.
    static void AddMarkingControl(TWordDocument& doc, com::IDispatch* hf, bool header,
                                  const std::string& text) {
        auto rng = DispGetObject(hf, "Range");
        if (header) {
            DispCall(rng.get(), "Collapse", {TVariant(1)});
            DispCall(rng.get(), "InsertParagraphAfter");
        } else {
            DispCall(rng.get(), "InsertParagraphAfter");
            DispCall(rng.get(), "Collapse", {TVariant(0)});
        }
        DispPut(DispGetObject(rng.get(), "ParagraphFormat").get(), "Alignment", TVariant(1));
        auto cc = DispCall(DispGetObject(&doc, "ContentControls").get(), "Add",
                           {TVariant(0), TVariant(rng.get())})
                      .AsDispatch();
        DispPut(DispGetObject(cc.get(), "Range").get(), "Text", TVariant(text));
        DispPut(cc.get(), "Tag", TVariant("Sorvane_Class"));
        DispPut(cc.get(), "LockContentControl", TVariant(true));
        DispPut(cc.get(), "LockContents", TVariant(true));
    }
};

}  // namespace

TEST_F(WordObjects, MarkingControlInAHeaderAndAFooterGivesTheirStoryTexts) {
    TWordDocument& doc = *App->AddDocument();
    auto header = HeaderFooter(doc, 1, 1, true), footer = HeaderFooter(doc, 1, 1, false);
    DispPut(DispGetObject(header.get(), "Range").get(), "Text", TVariant("Header text"));
    DispPut(DispGetObject(footer.get(), "Range").get(), "Text", TVariant("Footer text"));
    AddMarkingControl(doc, header.get(), true, "SECRET");
    AddMarkingControl(doc, footer.get(), false, "SECRET");
    EXPECT_EQ(StoryText(header.get()), "SECRET\rHeader text\r");
    EXPECT_EQ(StoryText(footer.get()), "Footer text\rSECRET\r");
    auto fr = DispGetObject(footer.get(), "Range");
    auto paras = DispGetObject(fr.get(), "Paragraphs");
    EXPECT_EQ(DispGet(DispGetObject(DispGet(paras.get(), "Item", {TVariant(2)}).AsDispatch().get(),
                                    "Range")
                          .get(),
                      "ParagraphFormat")
                      .AsDispatch()
                      .get() != nullptr,
              true);
    auto last = DispGetObject(DispGetObject(paras.get(), "Last").get(), "Range");
    EXPECT_EQ(DispGet(DispGetObject(last.get(), "ParagraphFormat").get(), "Alignment").AsInteger(),
              1);
    auto first = DispGetObject(DispGetObject(paras.get(), "First").get(), "Range");
    EXPECT_EQ(DispGet(DispGetObject(first.get(), "ParagraphFormat").get(), "Alignment").AsInteger(),
              0);

    // The locked control refuses edits; unlocked, emptying its paragraph removes it.
    auto ccs = DispGetObject(fr.get(), "ContentControls");
    ASSERT_EQ(DispGet(ccs.get(), "Count").AsInteger(), 1);
    auto cc = DispGet(ccs.get(), "Item", {TVariant(1)}).AsDispatch();
    EXPECT_THROW(DispPut(DispGetObject(cc.get(), "Range").get(), "Text", TVariant("x")),
                 com::EOleException);
    EXPECT_THROW(DispCall(cc.get(), "Delete"), com::EOleException);
    DispPut(cc.get(), "LockContents", TVariant(false));
    DispPut(cc.get(), "LockContentControl", TVariant(false));
    auto r = DispGetObject(cc.get(), "Range");
    auto rp = DispGetObject(r.get(), "Paragraphs");
    DispPut(
        r.get(), "Start",
        DispGet(DispGetObject(DispGet(rp.get(), "Item", {TVariant(1)}).AsDispatch().get(), "Range")
                    .get(),
                "Start"));
    DispPut(
        r.get(), "End",
        DispGet(DispGetObject(DispGet(rp.get(), "Item", {TVariant(1)}).AsDispatch().get(), "Range")
                    .get(),
                "End"));
    DispPut(r.get(), "Text", TVariant(""));
    // The story's last paragraph mark stays: the paragraph is emptied.
    EXPECT_EQ(StoryText(footer.get()), "Footer text\r\r");
    EXPECT_THROW(DispGet(cc.get(), "Tag"), com::EOleException);
}

TEST_F(WordObjects, LinkedHeadersShareOneStoryUntilUnlinked) {
    TWordDocument& doc = *App->AddDocument();
    DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("one\ftwo"));
    ASSERT_EQ(DispGet(DispGetObject(&doc, "Sections").get(), "Count").AsInteger(), 2);
    auto h1 = HeaderFooter(doc, 1, 1, true), h2 = HeaderFooter(doc, 2, 1, true);
    EXPECT_TRUE(DispGet(h2.get(), "LinkToPrevious").AsBool());
    DispPut(DispGetObject(h2.get(), "Range").get(), "Text", TVariant("shared"));
    EXPECT_EQ(StoryText(h1.get()), "shared\r");
    DispPut(h2.get(), "LinkToPrevious", TVariant(false));
    DispPut(DispGetObject(h2.get(), "Range").get(), "Text", TVariant("own"));
    EXPECT_EQ(StoryText(h1.get()), "shared\r");
    EXPECT_EQ(StoryText(h2.get()), "own\r");
    auto secondSection = DispGetObject(
        DispCall(&doc, "Range", {TVariant(5), TVariant(6)}).AsDispatch().get(), "Sections");
    EXPECT_EQ(DispGet(DispGetObject(secondSection.get(), "First").get(), "Index").AsInteger(), 2);
}

TEST_F(WordObjects, RangeEdgesAndParagraphWalk) {
    TWordDocument& doc = *App->AddDocument();
    auto content = DispGetObject(&doc, "Content");
    DispPut(content.get(), "Text", TVariant("ab\rcd"));
    EXPECT_EQ(DispGet(content.get(), "End").AsInteger(),
              5);  // the new text; the last mark stays after it
    content = DispGetObject(&doc, "Content");
    EXPECT_EQ(DispGet(content.get(), "End").AsInteger(), 6);
    DispCall(content.get(), "Collapse", {TVariant(0)});  // at the story's end: before its last mark
    EXPECT_EQ(DispGet(content.get(), "Start").AsInteger(), 5);
    DispCall(content.get(), "InsertAfter", {TVariant("e")});
    EXPECT_EQ(DispGet(content.get(), "Text").AsString(), "e");
    auto r = DispCall(&doc, "Range", {TVariant(0), TVariant(1)}).AsDispatch();
    EXPECT_EQ(DispCall(r.get(), "MoveEnd", {TVariant(1), TVariant(2)}).AsInteger(), 2);
    EXPECT_EQ(DispGet(r.get(), "Text").AsString(), "ab\r");
    EXPECT_EQ(DispCall(r.get(), "MoveStart", {TVariant(1), TVariant(-5)}).AsInteger(), 0);
    auto font = DispGetObject(
        DispCall(&doc, "Range", {TVariant(0), TVariant(1)}).AsDispatch().get(), "Font");
    DispPut(font.get(), "Bold", TVariant(true));
    EXPECT_EQ(DispGet(DispGetObject(r.get(), "Font").get(), "Bold").AsInteger(), 9999999);
    DispPut(DispCall(&doc, "Range", {TVariant(1), TVariant(2)}).AsDispatch().get(),
            "HighlightColorIndex", TVariant(4));
    EXPECT_EQ(DispGet(r.get(), "HighlightColorIndex").AsInteger(), 9999999);

    auto paras = DispGetObject(&doc, "Paragraphs");
    auto p1 = DispGet(paras.get(), "Item", {TVariant(1)}).AsDispatch();
    EXPECT_EQ(DispCall(p1.get(), "Previous").AsDispatch().get(), nullptr);
    auto p2 = DispCall(p1.get(), "Next").AsDispatch();
    EXPECT_EQ(DispGet(DispGetObject(p2.get(), "Range").get(), "Text").AsString(), "cde\r");
    EXPECT_EQ(DispCall(p2.get(), "Next").AsDispatch().get(), nullptr);
}

TEST_F(WordObjects, PythonDocxFileWithTestkitVariablesAndItemsOpensWithThem) {
    // python-docx makes the document; testkit's variables and items are put into it.
    const std::string base = Dir.File("base.docx");
    std::string cmd =
        "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(); d.add_paragraph('From "
        "python-docx'); d.save(sys.argv[1])\" '" +
        base + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    testkit::OoxmlBuilder marks(testkit::OoxmlKind::okWord);
    marks.DocVariable("Marking", "{\"class\":\"C\"}")
        .CustomProperty("SorvaneLabelPending", "yes")
        .CustomXml("<label xmlns=\"urn:pellomar:sorvane:stanag4774:1\">L</label>");
    const std::string withMarks = Dir.File("marked.docx");
    testkit::OoxmlBuilder merged(testkit::OoxmlKind::okWord);
    merged.DocVariable("Marking", "{\"class\":\"C\"}")
        .CustomProperty("SorvaneLabelPending", "yes")
        .CustomXml("<label xmlns=\"urn:pellomar:sorvane:stanag4774:1\">L</label>");
    for (const testkit::OoxmlPart& part : testkit::ReadPackage(base))
        if (part.name == "word/document.xml" || part.name == "word/styles.xml")
            merged.Part(part.name, part.content);
    merged.WriteFile(withMarks);

    TWordDocument& doc = *App->OpenDocument(withMarks, false);
    EXPECT_EQ(doc.MainStory()->Text(0, doc.MainStory()->Length()), "From python-docx\r");
    ASSERT_NE(doc.FindVariable("Marking"), nullptr);
    EXPECT_EQ(doc.FindVariable("Marking")->second, "{\"class\":\"C\"}");
    EXPECT_EQ(DispGet(DispGet(DispGetObject(&doc, "CustomDocumentProperties").get(), "Item",
                              {TVariant("SorvaneLabelPending")})
                          .AsDispatch()
                          .get(),
                      "Value")
                  .AsString(),
              "yes");
    EXPECT_EQ(DispGet(DispGetObject(&doc, "CustomXMLParts").get(), "Count").AsInteger(), 1);
    // Saved again, the unmodelled styles part stays byte for byte.
    std::string styles;
    for (const testkit::OoxmlPart& part : testkit::ReadPackage(withMarks))
        if (part.name == "word/styles.xml") styles = part.content;
    DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant("changed"));
    doc.Save();
    bool same = false;
    for (const testkit::OoxmlPart& part : testkit::ReadPackage(withMarks))
        if (part.name == "word/styles.xml") same = part.content == styles;
    EXPECT_TRUE(same || styles.empty());
}

TEST_F(WordObjects, OpenRefusesWhatIsNotAWordPackage) {
    const std::string text = Dir.File("plain.docx");
    rtl::WriteFileAtomic(text, "just text");
    EXPECT_THROW(App->OpenDocument(text, false), om::EOmError);
    testkit::OoxmlBuilder doctype(testkit::OoxmlKind::okWord);
    doctype.Part("word/document.xml",
                 "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]><w:document "
                 "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body/"
                 "></w:document>");
    doctype.WriteFile(Dir.File("doctype.docx"));
    EXPECT_THROW(App->OpenDocument(Dir.File("doctype.docx"), false), om::EOmError);
    testkit::OoxmlBuilder escape(testkit::OoxmlKind::okWord);
    escape.Part("_rels/.rels",
                "<?xml version=\"1.0\"?><Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "officeDocument\" Target=\"../word/document.xml\"/></Relationships>");
    escape.WriteFile(Dir.File("escape.docx"));
    EXPECT_THROW(App->OpenDocument(Dir.File("escape.docx"), false), om::EOmError);
    EXPECT_TRUE(App->Documents().empty());
}

TEST_F(WordObjects, OpenDocumentIsInUseUntilClosedAndShowsItsCaption) {
    testkit::OoxmlBuilder(testkit::OoxmlKind::okWord).WriteFile(Dir.File("held.docx"));
    EXPECT_FALSE(win::FileOpenByAnyProcess(Dir.File("held.docx")));
    TWordDocument& doc = *App->OpenDocument(Dir.File("held.docx"), false);
    EXPECT_TRUE(win::FileOpenByAnyProcess(Dir.File("held.docx")));
    const auto titles = win::VisibleWindowTitles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "held.docx - Word"), titles.end());
    ASSERT_TRUE(doc.Close(0));
    EXPECT_FALSE(win::FileOpenByAnyProcess(Dir.File("held.docx")));
    EXPECT_TRUE(win::VisibleWindowTitles().empty());
}

TEST_F(WordObjects, ReadOnlyFileAsksForSaveAs) {
    testkit::OoxmlBuilder(testkit::OoxmlKind::okWord).WriteFile(Dir.File("ro.docx"));
    rtl::FileSetAttr(Dir.File("ro.docx"), rtl::faReadOnly);
    TWordDocument& doc = *App->OpenDocument(Dir.File("ro.docx"), false);
    EXPECT_TRUE(DispGet(&doc, "ReadOnly").AsBool());
    doc.Save();  // Save As cancelled: nothing written, no error
    EXPECT_EQ(Driver.Questions(), std::vector<std::string>{"SaveAs ro.docx -> Cancel"});
}
