#include <gtest/gtest.h>

#include "OmTestSupport.h"

using namespace om::word;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;
using omtest::ErrorOf;
using omtest::Get;
using omtest::Item;
using omtest::ParagraphRange;

namespace {

struct WordShapes : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    TWordDriver Driver{*App};

    TWordDocument& NewDoc(std::string_view text) {
        TWordDocument& doc = *App->AddDocument();
        DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
        return doc;
    }
    // A label box as the paragraph marks draw one, anchored at paragraph p.
    static com::TComPtr<com::IDispatch> AddLabel(TWordDocument& doc, int p, const std::string& name,
                                                 const std::string& text) {
        auto shapes = DispGetObject(&doc, "Shapes");
        auto shape = DispCall(shapes.get(), "AddTextbox",
                              {TVariant(1), TVariant(6.0), TVariant(0.0), TVariant(60.0),
                               TVariant(14.0), TVariant(ParagraphRange(&doc, p).get())})
                         .AsDispatch();
        DispPut(shape.get(), "Name", TVariant(name));
        DispPut(shape.get(), "LockAnchor", TVariant(true));
        DispPut(shape.get(), "RelativeHorizontalPosition", TVariant(1));
        DispPut(shape.get(), "Left", TVariant(6.0));
        DispPut(shape.get(), "RelativeVerticalPosition", TVariant(2));
        DispPut(shape.get(), "Top", TVariant(0.0));
        DispPut(shape.get(), "Width", TVariant(60.0));
        DispPut(shape.get(), "Height", TVariant(14.0));
        DispPut(DispGetObject(shape.get(), "WrapFormat").get(), "Type", TVariant(3));
        DispPut(DispGetObject(shape.get(), "Line").get(), "Visible", TVariant(false));
        DispPut(DispGetObject(shape.get(), "Fill").get(), "Visible", TVariant(false));
        auto frame = DispGetObject(shape.get(), "TextFrame");
        DispPut(frame.get(), "WordWrap", TVariant(false));
        for (const char* m : {"MarginLeft", "MarginRight", "MarginTop", "MarginBottom"})
            DispPut(frame.get(), m, TVariant(0.0));
        auto range = DispGetObject(frame.get(), "TextRange");
        DispPut(range.get(), "Text", TVariant(text));
        DispPut(DispGetObject(range.get(), "Font").get(), "Size", TVariant(7.5));
        DispPut(DispGetObject(range.get(), "Font").get(), "Color", TVariant(-16777216));
        return shape;
    }
    static int AnchorStart(com::IDispatch* shape) {
        return DispGet(DispGetObject(shape, "Anchor").get(), "Start").AsInteger();
    }
    // Every property of a label as one line, for comparing shapes before and after.
    static std::string Describe(com::IDispatch* shape) {
        const auto num = [&](com::IDispatch* o, const char* m) {
            return std::to_string(DispGet(o, m).AsDouble());
        };
        auto frame = DispGetObject(shape, "TextFrame");
        auto range = DispGetObject(frame.get(), "TextRange");
        auto font = DispGetObject(range.get(), "Font");
        std::string d = DispGet(shape, "Name").AsString();
        d += " anchor " + std::to_string(AnchorStart(shape));
        d += " lock " + num(shape, "LockAnchor");
        for (const char* m : {"RelativeHorizontalPosition", "Left", "RelativeVerticalPosition",
                              "Top", "Width", "Height"})
            d += std::string(" ") + m + " " + num(shape, m);
        d += " wrap " + num(DispGetObject(shape, "WrapFormat").get(), "Type");
        d += " line " + num(DispGetObject(shape, "Line").get(), "Visible");
        d += " fill " + num(DispGetObject(shape, "Fill").get(), "Visible");
        for (const char* m : {"WordWrap", "MarginLeft", "MarginRight", "MarginTop", "MarginBottom"})
            d += std::string(" ") + m + " " + num(frame.get(), m);
        d += " text " + DispGet(range.get(), "Text").AsString();
        d += " size " + num(font.get(), "Size") + " color " + num(font.get(), "Color");
        return d;
    }
};

const std::string Label =
    "SVParaMarkShape_1 anchor 6 lock -1.000000 RelativeHorizontalPosition 1.000000 Left 6.000000 "
    "RelativeVerticalPosition 2.000000 Top 0.000000 Width 60.000000 Height 14.000000 wrap "
    "3.000000 line 0.000000 fill 0.000000 WordWrap 0.000000 MarginLeft 0.000000 MarginRight "
    "0.000000 MarginTop 0.000000 MarginBottom 0.000000 text (R-AA,BB) size 7.500000 color "
    "-16777216.000000";

}  // namespace

TEST_F(WordShapes, LabelPropertiesReadBack) {
    TWordDocument& doc = NewDoc("Alpha\rBeta\rGamma");
    auto shape = AddLabel(doc, 2, "SVParaMarkShape_1", "(R-AA,BB)");
    EXPECT_EQ(Describe(shape.get()), Label);
    auto shapes = DispGetObject(&doc, "Shapes");
    EXPECT_EQ(DispGet(shapes.get(), "Count").AsInteger(), 1);
    EXPECT_EQ(Item(shapes.get(), TVariant(1)).get(), shape.get());  // one object per shape
    // Shapes take no position and their text is no part of the document's.
    EXPECT_EQ(doc.MainStory()->Length(), 17);
    EXPECT_EQ(
        DispGet(DispGetObject(DispGetObject(shape.get(), "TextFrame").get(), "TextRange").get(),
                "Information", {TVariant(3)})
            .AsInteger(),
        -1);
    EXPECT_EQ(ErrorOf([&] {
                  DispPut(DispGetObject(shape.get(), "WrapFormat").get(), "Type", TVariant(9));
              }),
              "Value out of range.");
    // A box anchored mid-paragraph is anchored at that paragraph's start.
    auto mid =
        DispCall(
            shapes.get(), "AddTextbox",
            {TVariant(1), TVariant(0.0), TVariant(0.0), TVariant(20.0), TVariant(14.0),
             TVariant(DispCall(&doc, "Range", {TVariant(13), TVariant(13)}).AsDispatch().get())})
            .AsDispatch();
    EXPECT_EQ(AnchorStart(mid.get()), 11);
    EXPECT_EQ(DispGet(mid.get(), "Name").AsString(), "Text Box 2");
}

TEST_F(WordShapes, AnchorFollowsEditsAndGoesWithItsParagraph) {
    TWordDocument& doc = NewDoc("Alpha\rBeta\rGamma");
    auto beta = AddLabel(doc, 2, "SVParaMarkShape_1", "(R)");
    auto gamma = AddLabel(doc, 3, "SVParaMarkShape_2", "(C)");
    Driver.Select(doc, 0, 0);
    Driver.Type(doc, "An ");
    EXPECT_EQ(AnchorStart(beta.get()), 9);
    Driver.Select(doc, 9, 9);
    Driver.Type(doc, "\r");  // Enter at the anchor paragraph's start
    EXPECT_EQ(AnchorStart(beta.get()), 10);
    EXPECT_EQ(DispGet(ParagraphRange(&doc, 3).get(), "Start").AsInteger(), 10);
    EXPECT_EQ(DispGet(DispGetObject(&doc, "Shapes").get(), "Count").AsInteger(), 2);

    // Deleting "Beta\r" whole takes its box; Gamma's box stays at Gamma's new start.
    Driver.SelectParagraph(doc, 3);
    ASSERT_TRUE(Driver.Delete(doc));
    auto shapes = DispGetObject(&doc, "Shapes");
    ASSERT_EQ(DispGet(shapes.get(), "Count").AsInteger(), 1);
    EXPECT_EQ(DispGet(Item(shapes.get(), TVariant(1)).get(), "Name").AsString(),
              "SVParaMarkShape_2");
    EXPECT_EQ(AnchorStart(gamma.get()), 10);
    EXPECT_EQ(ErrorOf([&] { DispGet(beta.get(), "Name"); }), om::DeletedObjectText);
    // Only its text deleted: the box stays.
    Driver.Select(doc, 10, 15);
    ASSERT_TRUE(Driver.Delete(doc));
    EXPECT_EQ(DispGet(shapes.get(), "Count").AsInteger(), 1);
    DispCall(gamma.get(), "Delete");
    EXPECT_EQ(DispGet(shapes.get(), "Count").AsInteger(), 0);
}

TEST_F(WordShapes, SaveAndOpenKeepBoxesAndTheirAnchorParagraph) {
    TWordDocument& doc = NewDoc("Alpha\rBeta\rGamma");
    AddLabel(doc, 2, "SVParaMarkShape_1", "(R-AA,BB)");
    AddLabel(doc, 3, "SVRowMarkShape_4", "(C)");
    AddLabel(doc, 3, "SVRowMarkShape_4", "(S)");  // names may repeat
    const std::string path = Dir.File("shapes.docx");
    doc.WriteFile(path);

    // The part read with a plain XML parser: each box in its anchor paragraph.
    int status = 0;
    const std::string out = omtest::RunCommand(
        "/usr/bin/python3 -c \"import sys, zipfile, xml.etree.ElementTree as E\n"
        "ns={'w':'http://schemas.openxmlformats.org/wordprocessingml/2006/main',"
        "'wp':'http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing'}\n"
        "root=E.fromstring(zipfile.ZipFile(sys.argv[1]).read('word/document.xml'))\n"
        "for i,p in enumerate(root.find('w:body',ns).findall('w:p',ns)):\n"
        "  for a in p.iter('{%s}anchor' % ns['wp']):\n"
        "    e=a.find('wp:extent',ns); h=a.find('wp:positionH',ns)\n"
        "    t=''.join(x.text or '' for x in a.iter('{%s}t' % ns['w']))\n"
        "    print(i, a.find('wp:docPr',ns).get('name'), h.get('relativeFrom'), "
        "h.find('wp:posOffset',ns).text, e.get('cx'), e.get('cy'), a.get('locked'), t)\n\" '" +
            path + "'",
        status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "1 SVParaMarkShape_1 page 76200 762000 177800 1 (R-AA,BB)\n"
              "2 SVRowMarkShape_4 page 76200 762000 177800 1 (C)\n"
              "2 SVRowMarkShape_4 page 76200 762000 177800 1 (S)\n");

    TWordDocument& back = *App->OpenDocument(path, false);
    auto shapes = DispGetObject(&back, "Shapes");
    ASSERT_EQ(DispGet(shapes.get(), "Count").AsInteger(), 3);
    EXPECT_EQ(Describe(Item(shapes.get(), TVariant(1)).get()), Label);
    auto third = Item(shapes.get(), TVariant(3));
    EXPECT_EQ(DispGet(third.get(), "Name").AsString(), "SVRowMarkShape_4");
    EXPECT_EQ(AnchorStart(third.get()), 11);
    EXPECT_EQ(back.MainStory()->Text(0, back.MainStory()->Length()), "Alpha\rBeta\rGamma\r");
}
