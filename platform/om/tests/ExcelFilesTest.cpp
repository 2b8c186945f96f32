/*
 * Checks workbook files by writing them with the application model and reading them with
 * independent tools, and by feeding hand-built packages to the reader. The fixture gives each test
 * its own folder, application and driver, and its helpers reach page setup through late-bound
 * calls. A typical test builds or opens a workbook, changes it, saves it, then examines the file
 * with openpyxl, the PDF tools or the package reader of the test kit. Save As answers are queued
 * on the driver before the save that uses them. Other tests compare the exact text of a refusal,
 * or call the header coding functions directly.
 */
#include <gtest/gtest.h>

#include "OmAppTestSupport.h"
#include "OmTestSupport.h"
#include "platform/om/excel/ExcelDriver.h"
#include "platform/om/excel/ExcelOoxml.h"
#include "testkit/OoxmlBuilder.h"

using namespace om::excel;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

struct ExcelFiles : testing::Test {
    omtest::TTempFolder Dir;
    com::TComPtr<TExcelApplication> App = com::MakeComObject<TExcelApplication>();
    TExcelDriver Driver{*App};

    // The index counts from 1 and goes through Worksheets, so chart sheets are skipped: in a
    // marked workbook index 2 is Sheet2, although Chart1 stands before it.
    static com::TComPtr<com::IDispatch> PageSetup(com::IDispatch* wb, int i) {
        auto sheet =
            DispGet(DispGetObject(wb, "Worksheets").get(), "Item", {TVariant(i)}).AsDispatch();
        return DispGetObject(sheet.get(), "PageSetup");
    }
    static void SetHeaderFooter(com::IDispatch* wb, int i, const std::string& h,
                                const std::string& f) {
        auto setup = PageSetup(wb, i);
        DispPut(setup.get(), "CenterHeader", TVariant(h));
        DispPut(setup.get(), "CenterFooter", TVariant(f));
    }
    // A workbook with two worksheets and a chart sheet, marked, saved as name.
    TExcelWorkbook& MarkedWorkbook(const std::string& name) {
        TExcelWorkbook& wb = Driver.NewWorkbook();
        Driver.NewSheet(wb, true);
        Driver.NewSheet(wb);
        // The first header holds an ampersand, so a round trip through this file also covers the
        // doubling in header codes and the escaping in XML.
        SetHeaderFooter(&wb, 1, "RESTRICTED & one", "footer one");
        SetHeaderFooter(&wb, 2, "RESTRICTED two", "footer two");
        // The value is JSON with quotes and braces, which must come back unchanged from the
        // property's part.
        DispCall(
            DispGetObject(&wb, "CustomDocumentProperties").get(), "Add",
            {TVariant("Marking"), TVariant(false), TVariant(4), TVariant("{\"class\":\"R\"}")});
        DispCall(DispGetObject(&wb, "CustomXMLParts").get(), "Add",
                 {TVariant("<label xmlns=\"urn:example:label\">R</label>")});
        // The answer has to be queued before the save, because a new workbook has no path yet and
        // saving it asks for one.
        Driver.AnswerSaveAs(Dir.File(name));
        Driver.Save(wb);
        return wb;
    }
    // Returns the reader's error message, or an empty string when the package is accepted.
    // Exceptions of other types are not caught and fail the calling test.
    std::string Refusal(const std::string& bytes) {
        // Each call reads into a new workbook, so nothing from a refused package can reach the
        // next case.
        auto wb = com::MakeComObject<TExcelWorkbook>(*App);
        try {
            ReadWorkbookPackage(*wb, bytes);
        } catch (const om::EOmError& e) {
            return e.what();
        }
        return {};
    }
};

// Copies by iterator range, so the zero bytes that archives contain do not cut the string short.
std::string AsString(const testkit::Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace

// Saves a marked workbook, lets openpyxl report what it finds in the file, then opens the file
// again through the model. The foreign reader comes first because a writer and a reader sharing
// one mistake would still agree with each other.
TEST_F(ExcelFiles, OpenpyxlReadsHeadersFootersAndTheProperty) {
    MarkedWorkbook("marked.xlsx");
    std::string out;
    const int rc = omtest::Python(
        "import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "print(wb.sheetnames)\n"
        "for ws in wb.worksheets:\n"
        "    print(ws.title, '|', ws.oddHeader.center.text, '|', ws.oddFooter.center.text)\n"
        // This openpyxl predates custom properties: they are read from their part.
        "import zipfile, xml.etree.ElementTree as ET\n"
        "root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('docProps/custom.xml'))\n"
        "for p in root: print(p.get('name'), '=', p[0].text)\n",
        {Dir.File("marked.xlsx")}, out);
    // Stops here if the script failed, since its output would then say nothing about the workbook;
    // the output is shown as the reason.
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("['Sheet1', 'Chart1', 'Sheet2']"), std::string::npos) << out;
    // openpyxl shows the stored text: "&&" is Excel's code of one "&".
    EXPECT_NE(out.find("Sheet1 | RESTRICTED && one | footer one"), std::string::npos) << out;
    EXPECT_NE(out.find("Sheet2 | RESTRICTED two | footer two"), std::string::npos) << out;
    EXPECT_NE(out.find("Marking = {\"class\":\"R\"}"), std::string::npos) << out;

    // Read back by the stand-in: the model is what was written.
    TExcelWorkbook& again = Driver.Open(Dir.File("marked.xlsx"));
    EXPECT_EQ(DispGet(PageSetup(&again, 1).get(), "CenterHeader").AsString(), "RESTRICTED & one");
    // Worksheets leaves out the chart sheet and so counts two, while Sheets() holds all three.
    EXPECT_EQ(DispGet(DispGetObject(&again, "Worksheets").get(), "Count").AsInteger(), 2);
    EXPECT_EQ(again.Sheets().size(), 3u);
    EXPECT_EQ(DispGet(DispGetObject(&again, "CustomXMLParts").get(), "Count").AsInteger(), 1);
}

// Opens a workbook that openpyxl wrote, changes only its center header and footer, and saves it.
// Cell values, a formula and the other header sections must survive the change.
TEST_F(ExcelFiles, AnOpenpyxlWorkbookKeepsItsCells) {
    std::string out;
    const std::string src = Dir.File("cells.xlsx"), dst = Dir.File("saved.xlsx");
    int rc = omtest::Python(
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "ws = wb.active\n"
        "ws['A1'] = 'name'; ws['B2'] = 42; ws['C3'] = 3.5; ws['D4'] = '=B2*2'\n"
        "ws.oddHeader.left.text = 'Left &P'; ws.oddHeader.right.text = 'Right'\n"
        "wb.create_sheet('Second')['A1'] = 'second sheet'\n"
        "wb.save(sys.argv[1])\n",
        {src}, out);
    ASSERT_EQ(rc, 0) << out;
    // Only the copy is opened and saved; the source stays as it was, so the second script can
    // compare the two files.
    rtl::WriteFileAtomic(dst, rtl::ReadFileBytes(src), 0600);
    TExcelWorkbook& wb = Driver.Open(dst);
    SetHeaderFooter(&wb, 1, "CONFIDENTIAL", "CONFIDENTIAL");
    DispCall(&wb, "Save");  // the opened file: saved in place
    EXPECT_EQ(wb.FullName(), dst);
    // A cell that differs trips the Python assert, which gives a nonzero exit code; the ASSERT_EQ
    // on rc therefore carries the whole cell comparison.
    rc = omtest::Python(
        "import sys, openpyxl\n"
        "a = openpyxl.load_workbook(sys.argv[1]); b = openpyxl.load_workbook(sys.argv[2])\n"
        "for name in ('Sheet', 'Second'):\n"
        "    for row in a[name].iter_rows():\n"
        "        for c in row:\n"
        "            assert b[name][c.coordinate].value == c.value, c.coordinate\n"
        "ws = b['Sheet']\n"
        "print(ws['B2'].value, ws['D4'].value, '|', ws.oddHeader.left.text, '|',\n"
        "      ws.oddHeader.center.text, '|', ws.oddHeader.right.text)\n",
        {src, dst}, out);
    ASSERT_EQ(rc, 0) << out;
    // The formula comes back as its text, not as 84, because openpyxl loads formulas unless told
    // otherwise. The "&P" in the left section is a field code and must stay single, since only the
    // center text was put.
    EXPECT_NE(out.find("42 =B2*2 | Left &P | CONFIDENTIAL | Right"), std::string::npos) << out;
}

// Changes one header in a hand-written sheet and requires the rest of the package to keep its
// bytes. The sheet uses a namespace prefix, a first-page header and an element after the header,
// which a writer that rebuilt the sheet from its model could lose.
TEST_F(ExcelFiles, CellsAndOtherPartsStayByteForByte) {
    testkit::OoxmlBuilder b(testkit::OoxmlKind::okExcel);
    // The length is passed because the content starts with a zero byte, where a plain C string
    // would end.
    b.Part("xl/extra.bin", std::string("\x00\x01binary", 8), "application/octet-stream");
    b.Part("xl/worksheets/sheet1.xml",
           "<?xml version=\"1.0\"?>\r\n<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/"
           "spreadsheetml/2006/main\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>7</x:v></x:c>"
           "</x:row></x:sheetData><x:pageMargins left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" "
           "header=\"0.5\" footer=\"0.5\"/><x:headerFooter "
           "differentFirst=\"1\"><x:oddHeader>&amp;Lleft"
           "&amp;Cold&amp;&amp;centre&amp;Rright</x:oddHeader><x:firstHeader>first</x:firstHeader>"
           "</x:headerFooter><x:tableParts count=\"0\"/></x:worksheet>");
    b.WriteFile(Dir.File("in.xlsx"));
    TExcelWorkbook& wb = Driver.Open(Dir.File("in.xlsx"));
    auto setup = PageSetup(&wb, 1);
    // After XML unescaping the header is "&Lleft&Cold&&centre&Rright"; its center section is
    // "old&&centre", and the doubled ampersand reads as one.
    EXPECT_EQ(DispGet(setup.get(), "CenterHeader").AsString(), "old&centre");
    // The sheet has no oddFooter element, which reads as an empty footer and not as an error.
    EXPECT_EQ(DispGet(setup.get(), "CenterFooter").AsString(), "");
    DispPut(setup.get(), "CenterHeader", TVariant("A & B"));
    Driver.Save(wb);

    std::string styles;
    for (const auto& p : b.Parts())
        if (p.name == "xl/styles.xml") styles = p.content;
    // Keyed by part name; a part missing from the saved file would read as an empty string through
    // operator[] and fail its comparison.
    std::map<std::string, std::string> after;
    for (const auto& p : testkit::ReadPackage(Dir.File("in.xlsx"))) after[p.name] = p.content;
    EXPECT_EQ(after["xl/extra.bin"], std::string("\x00\x01binary", 8));
    EXPECT_EQ(after["xl/styles.xml"], styles);
    const std::string& sheet = after["xl/worksheets/sheet1.xml"];
    EXPECT_NE(sheet.find("<x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>7</x:v></x:c></x:row>"
                         "</x:sheetData><x:pageMargins"),
              std::string::npos)
        << sheet;
    // "A & B" is stored as "A && B" in the header code, and each ampersand then becomes "&amp;" in
    // the XML. Left and right sections, the differentFirst attribute and the first-page header
    // stay, and no oddFooter is added for the footer that was not set.
    EXPECT_NE(sheet.find("<x:headerFooter differentFirst=\"1\"><x:oddHeader>&amp;Lleft&amp;CA "
                         "&amp;&amp; B&amp;Rright</x:oddHeader><x:firstHeader>first</x:firstHeader>"
                         "</x:headerFooter><x:tableParts count=\"0\"/></x:worksheet>"),
              std::string::npos)
        << sheet;
    for (const auto& [name, text] : after) {
        // Every XML part and relationship part must still be well formed; the binary part is
        // passed over.
        if (name.ends_with(".xml") || name.ends_with(".rels")) {
            EXPECT_EQ(testkit::XmlLintReport(text, Dir.File("lint.xml")), "") << name;
        }
    }
}

// A sheet without a headerFooter element gets one on the first put. The spreadsheet schema fixes
// the order of a worksheet's children, so the new element must stand after sheetProtection and
// before drawing, not simply at the end.
TEST_F(ExcelFiles, HeaderFooterElementGoesBeforeTheElementsAfterIt) {
    testkit::OoxmlBuilder b(testkit::OoxmlKind::okExcel);
    b.Part("xl/worksheets/sheet1.xml",
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData/><sheetProtection sheet=\"1\"/><drawing r:id=\"rId9\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"/>"
           "</worksheet>");
    b.WriteFile(Dir.File("p.xlsx"));
    TExcelWorkbook& wb = Driver.Open(Dir.File("p.xlsx"));
    // Protected in the file: puts raise until the sheet is unprotected.
    EXPECT_THROW(DispPut(PageSetup(&wb, 1).get(), "CenterFooter", TVariant("F")),
                 com::EOleException);
    // Lifts the protection in the model only. The XML expected at the end still contains the
    // sheetProtection element as it was read.
    Driver.Protect(wb, "Sheet1", false);
    DispPut(PageSetup(&wb, 1).get(), "CenterFooter", TVariant("F"));
    // Builds the package in memory, so the workbook's own file is not written; the bytes are read
    // into a second workbook to check the model.
    const std::string xml = BuildWorkbookPackage(wb);
    auto again = com::MakeComObject<TExcelWorkbook>(*App);
    ReadWorkbookPackage(*again, xml);
    EXPECT_EQ(again->Worksheets()[0]->Footer.Center, "F");
    std::string sheet;
    {
        // ReadPackage takes a path, so the bytes go to a file before the sheet's XML can be
        // examined.
        rtl::WriteFileAtomic(Dir.File("q.xlsx"), xml, 0600);
        for (const auto& p : testkit::ReadPackage(Dir.File("q.xlsx")))
            if (p.name == "xl/worksheets/sheet1.xml") sheet = p.content;
    }
    EXPECT_NE(
        sheet.find("<sheetProtection sheet=\"1\"/><headerFooter><oddFooter>&amp;CF</oddFooter>"
                   "</headerFooter><drawing"),
        std::string::npos)
        << sheet;
}

// Exports a marked workbook to PDF, checks the result with outside tools, then tries argument
// values that the export must turn down. The workbook has three sheets, but the chart sheet gets
// no page.
TEST_F(ExcelFiles, ExportedPdfHasAPagePerWorksheetWithItsHeader) {
    TExcelWorkbook& wb = MarkedWorkbook("pdf.xlsx");
    const std::string pdf = Dir.File("out.pdf");
    DispCall(&wb, "ExportAsFixedFormat",
             {TVariant(0), TVariant(pdf), TVariant(0), TVariant(true), TVariant(false),
              TVariant::Missing(), TVariant::Missing(), TVariant(false)});
    std::string out;
    // qpdf checks the structure of the file, which extracting the text alone would not show to be
    // sound.
    EXPECT_EQ(omtest::Tool({"/usr/bin/qpdf", "--check", pdf}, out), 0) << out;
    ASSERT_EQ(omtest::Tool({"/usr/bin/pdftotext", "-layout", pdf, "-"}, out), 0) << out;
    const std::size_t one = out.find("RESTRICTED & one"), two = out.find("RESTRICTED two");
    EXPECT_NE(one, std::string::npos) << out;
    EXPECT_NE(two, std::string::npos) << out;
    // In the extracted text the first page's header has to come before its footer.
    EXPECT_LT(one, out.find("footer one"));
    EXPECT_NE(out.find('\f'), std::string::npos);  // two pages
    EXPECT_EQ(omtest::Tool({"/usr/bin/pdfinfo", pdf}, out), 0);
    // Two pages for the two worksheets; this is the count itself, taken from the file's page tree.
    EXPECT_NE(out.find("Pages:           2"), std::string::npos) << out;
    // The application records the call with its full argument list; the two omitted arguments
    // count as well, which makes eight.
    ASSERT_EQ(App->Exports.size(), 1u);
    EXPECT_EQ(App->Exports[0].Args.size(), 8u);

    // Arguments the export does not support raise and write nothing.
    for (auto [index, value] : {std::pair{0, TVariant(1)},
                                {2, TVariant(1)},
                                {5, TVariant(1)},
                                {6, TVariant(2)},
                                {7, TVariant(true)}}) {
        // The list starts out valid in every round and one entry is then replaced, so a raise can
        // only come from that entry. For index 5, for example, an omitted argument becomes 1 while
        // the other seven stay acceptable.
        std::vector<TVariant> args = {
            TVariant(0),     TVariant(Dir.File("x.pdf")), TVariant(0),         TVariant(true),
            TVariant(false), TVariant::Missing(),         TVariant::Missing(), TVariant(false)};
        args[static_cast<std::size_t>(index)] = value;
        EXPECT_THROW(DispCall(&wb, "ExportAsFixedFormat", args), com::EOleException) << index;
    }
    // All rounds name the same file, so a single check afterwards shows that none of them wrote
    // it.
    EXPECT_FALSE(rtl::FileExists(Dir.File("x.pdf")));
}

// Feeds the reader packages that are wrong in one respect each and compares the whole message, so
// a package refused for another reason also fails. The second half covers a package that must be
// accepted although a part name differs in case.
TEST_F(ExcelFiles, TheReaderRefusesWhatItMustNotRead) {
    // Puts one part into an otherwise complete workbook package, so that part is the only cause of
    // a refusal.
    const auto with = [](const std::string& part, const std::string& content) {
        return AsString(
            testkit::OoxmlBuilder(testkit::OoxmlKind::okExcel).Part(part, content).Build());
    };
    const std::string prefix = "The file is not an Excel workbook: ";
    // What names the case in a failure, Bytes is the package and Error the complete message. The
    // sheet target "../../etc/passwd" starts from xl/, so its first step reaches the package root
    // and its second leaves it.
    struct TCase {
        const char* What;
        std::string Bytes;
        std::string Error;
    } cases[] = {
        {"a document type declaration",
         with("xl/workbook.xml",
              "<!DOCTYPE w [<!ENTITY e \"x\">]><workbook "
              "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>"),
         prefix + "the part xl/workbook.xml is damaged (The XML is not well formed: a document "
                  "type declaration is not allowed)."},
        {"a sheet outside the package",
         with("xl/_rels/workbook.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
              "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
              "officeDocument/2006/relationships/worksheet\" Target=\"../../etc/passwd\"/>"
              "</Relationships>"),
         prefix + "a relationship names a part outside the package."},
        {"an absolute Windows path",
         with("xl/_rels/workbook.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
              "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
              "officeDocument/2006/relationships/worksheet\" "
              "Target=\"C:\\x.xml\"/></Relationships>"),
         prefix + "a relationship names a part outside the package."},
        {"a UTF-16 part", with("xl/workbook.xml", std::string("\xFF\xFE<\0w\0", 6)),
         prefix + "the part xl/workbook.xml is not UTF-8."},
        {"a Word document", AsString(testkit::OoxmlBuilder(testkit::OoxmlKind::okWord).Build()),
         prefix + "its main part is not a workbook."},
        {"not a package", "plain text that is long enough to look",
         prefix + "it is not a package."},
    };
    for (const TCase& c : cases) EXPECT_EQ(Refusal(c.Bytes), c.Error) << c.What;

    // Names are found without regard to case and kept as the archive spells them.
    testkit::ZipBuilder z;
    // Only the archive entry is renamed; the relationship and content type that refer to the sheet
    // keep their own spelling.
    for (auto p : testkit::OoxmlBuilder(testkit::OoxmlKind::okExcel).Parts())
        z.Add(p.name == "xl/worksheets/sheet1.xml" ? "XL/Worksheets/Sheet1.XML" : p.name,
              p.content);
    const std::string mixed = AsString(z.Build());
    // An empty result means the reader accepted the package.
    EXPECT_EQ(Refusal(mixed), "");
    auto wb = com::MakeComObject<TExcelWorkbook>(*App);
    ReadWorkbookPackage(*wb, mixed);
    EXPECT_EQ(wb->Worksheets().at(0)->Part, "XL/Worksheets/Sheet1.XML");
    rtl::WriteFileAtomic(Dir.File("mixed.xlsx"), BuildWorkbookPackage(*wb), 0600);
    std::size_t sheets = 0;
    // Counts without regard to case, so a second copy written under the lower-case name beside the
    // original would give 2.
    for (const auto& p : testkit::ReadPackage(Dir.File("mixed.xlsx")))
        if (rtl::SameText(p.name, "xl/worksheets/sheet1.xml")) ++sheets;
    EXPECT_EQ(sheets, 1u);
}

TEST(ExcelHeaderText, SectionsAndAmpersands) {
    // Only the text between "&C" and "&R" is taken, and "&&" becomes one ampersand.
    EXPECT_EQ(DecodeCenterSection("&Lleft&CA && B&Rright"), "A & B");
    // Text without a section code belongs to the center section.
    EXPECT_EQ(DecodeCenterSection("plain && text"), "plain & text");
    // Field codes such as "&P" are not ampersands to be undoubled and stay as they are.
    EXPECT_EQ(DecodeCenterSection("&C&P of &N"), "&P of &N");
    // Replaces the center alone and doubles the ampersand in the new text, leaving the left and
    // right sections untouched.
    EXPECT_EQ(EncodeWithCenter("&Lleft&Cold&Rright", "x & y"), "&Lleft&Cx && y&Rright");
    // An empty center removes its "&C" code too.
    EXPECT_EQ(EncodeWithCenter("&Lleft&Cold", ""), "&Lleft");
    EXPECT_EQ(EncodeWithCenter("", "R"), "&CR");
}

TEST_F(ExcelFiles, KeptRootRelationshipsKeepTheirIdsBesideTheModelledOnes) {
    // A thumbnail related as rId2 and a signature origin as rId4: the ids the writer
    // would take for its core and custom properties.
    testkit::OoxmlBuilder b(testkit::OoxmlKind::okExcel);
    b.Part("docProps/thumbnail.jpeg", "not really a picture", "image/jpeg");
    b.Part("_xmlsignatures/origin.sigs", "",
           "application/vnd.openxmlformats-package.digital-signature-origin");
    // The root relationships are written out by hand to fix the ids. rId7 already points to the
    // core properties, and there is no relationship yet for custom or extended properties.
    b.Part("_rels/.rels",
           "<?xml version=\"1.0\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
           "2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships/metadata/thumbnail\" Target=\"docProps/thumbnail.jpeg\"/>"
           "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships/digital-signature/origin\" Target=\"_xmlsignatures/origin.sigs\"/>"
           "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
           "</Relationships>");
    b.WriteFile(Dir.File("kept.xlsx"));
    TExcelWorkbook& wb = Driver.Open(Dir.File("kept.xlsx"));
    // Adding a property makes the writer need a new root relationship, which must take an id that
    // is still free.
    DispCall(DispGetObject(&wb, "CustomDocumentProperties").get(), "Add",
             {TVariant("Marking"), TVariant(false), TVariant(4), TVariant("{\"class\":\"R\"}")});
    Driver.Save(wb);
    std::string out;
    // The script first prints whether all ids differ, then one line for each relationship, sorted
    // by the last segment of its type, saying whether its target exists in the archive.
    const int status = omtest::Python(
        "import sys, zipfile, xml.etree.ElementTree as E\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "rels = E.fromstring(z.read(\"_rels/.rels\"))\n"
        "ids = [r.get(\"Id\") for r in rels]\n"
        "print(len(ids) == len(set(ids)))\n"
        "for r in sorted(rels, key=lambda r: r.get(\"Type\").rsplit(\"/\", 1)[1]):\n"
        "    t = r.get(\"Type\").rsplit(\"/\", 1)[1]\n"
        "    print(t, r.get(\"Id\") if t in (\"thumbnail\", \"origin\") else \"\", "
        "r.get(\"Target\") in z.namelist())\n",
        {Dir.File("kept.xlsx")}, out);
    EXPECT_EQ(status, 0) << out;
    // Ids are printed only for the two kept relationships, because the others are for the writer
    // to choose. Their empty id leaves two spaces in the line, as in "core-properties  True".
    EXPECT_EQ(out,
              "True\n"
              "core-properties  True\n"
              "custom-properties  True\n"
              "extended-properties  True\n"
              "officeDocument  True\n"
              "origin rId4 True\n"
              "thumbnail rId2 True\n");
}
