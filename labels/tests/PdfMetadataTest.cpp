// Metadata lines of PDF files: reading with one reconstruction retry, setting and
// deleting lines by incremental updates in both cross-reference forms, the refusals,
// and what independent readers (qpdf, pdfinfo, a tail scan) see of the result.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "labels/LabelClear.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Files.h"
#include "testkit/PdfFixture.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace sorvane;
using testkit::ErrorOf;
using testkit::PdfDeflate;
using testkit::PdfMinimal;
using testkit::PdfSection;
using testkit::PdfWriter;

const std::string kLines = "Classification=R\r\nSTANAG4774={}\r\n";
const std::string kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

struct Shape {
    std::string name;
    std::string bytes;
    bool streamXRef;
    std::string oldText;  // the metadata text before any update
};

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    {
        PdfWriter w = PdfMinimal();
        w.XRefTable({"/Root 1 0 R"});
        shapes.push_back({"classic without metadata", w.Data(), false, ""});
    }
    {
        PdfWriter w = PdfMinimal("/Metadata 4 0 R");
        w.Stream(4, "/Type/Metadata/Subtype/XML", kLines);
        w.Object(5, "<</Producer(fixture)>>");
        w.XRefTable({"/Root 1 0 R/Info 5 0 R/ID[<0A1B><C2D3>]"});
        shapes.push_back({"classic with lines, info and id", w.Data(), false, kLines});
    }
    {
        PdfWriter w = PdfMinimal("/Metadata 4 0 R");
        w.Stream(4, "/Type/Metadata/Subtype/XML/Filter/FlateDecode", PdfDeflate(kLines));
        w.XRefTable({"/Root 1 0 R"});
        std::string bytes = w.Data();
        bytes.erase(bytes.find_last_not_of("\r\n") + 1);
        shapes.push_back({"classic, compressed lines, no final line break", bytes, false, kLines});
    }
    {
        PdfWriter w = PdfMinimal("/Metadata 4 0 R");
        w.Stream(4, "/Type/Metadata/Subtype/XML", kXmp);
        w.XRefTable({"/Root 1 0 R"});
        shapes.push_back({"classic with XMP", w.Data(), false, kXmp});
    }
    {
        PdfWriter w = PdfMinimal();
        PdfSection s{"/Root 1 0 R"};
        s.flate = true;
        s.predictorColumns = 7;
        w.XRefStream(4, s);
        shapes.push_back({"xref stream without metadata", w.Data(), true, ""});
    }
    {
        PdfWriter w;
        w.ObjectStream(4, {{1, "<</Type/Catalog/Pages 2 0 R>>"},
                           {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
                           {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>"}});
        w.XRefStream(5, {"/Root 1 0 R"});
        shapes.push_back({"catalog in an object stream", w.Data(), true, ""});
    }
    return shapes;
}

std::string ReadAll(const std::string& path) { return rtl::ReadFileBytes(path); }

// What a reader that scans the file's tail sees: the value of the last line in the last
// 256 KiB that starts with key and "=".
std::string TailValue(const std::string& path, const std::string& key) {
    const std::string bytes = ReadAll(path);
    const std::string window = bytes.substr(bytes.size() > 262144 ? bytes.size() - 262144 : 0);
    const std::string needle = key + "=";
    std::string value;
    for (std::size_t p = window.find(needle); p != std::string::npos; p = window.find(needle, p + 1)) {
        if (p != 0 && window[p - 1] != '\r' && window[p - 1] != '\n') continue;
        const std::size_t from = p + needle.size();
        value = window.substr(from, window.find_first_of("\r\n", from) - from);
    }
    return value;
}

// What the last update appended.
std::string NewestUpdate(const std::string& before, const std::string& after) { return after.substr(before.size()); }

void ExpectSectionForm(const std::string& update, bool stream) {
    if (stream) {
        EXPECT_NE(update.find("/Type/XRef/Size "), std::string::npos);
        EXPECT_NE(update.find("/W[1 4 2]/Index["), std::string::npos);
        EXPECT_EQ(update.find("\r\nxref\r\n"), std::string::npos);
        EXPECT_EQ(update.find("/Filter"), std::string::npos);
    } else {
        EXPECT_NE(update.find("\r\nxref\r\n"), std::string::npos);
        EXPECT_NE(update.find("trailer\r\n<</Size "), std::string::npos);
    }
    EXPECT_EQ(update.find("/XRefStm"), std::string::npos);
    EXPECT_TRUE(update.ends_with("\r\n%%EOF\r\n"));
}

class PdfMetadataTest : public testkit::OracleTest {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = Path(name);
        std::string data = bytes;
        rtl::WriteFileAtomic(path, data);
        return path;
    }
    void ExpectQpdfClean(const std::string& path) {
        EXPECT_EQ(Run({"/usr/bin/qpdf", "--check", path}), 0) << FLastOutput;
    }
};

TEST_F(PdfMetadataTest, SetAndReadBackInEveryShape) {
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        const std::string path = Write("f.pdf", shape.bytes);
        ExpectQpdfClean(path);
        EXPECT_EQ(PdfReadMetadata(path), shape.oldText);

        const std::string marking = "{\"class\":\"R\",\"caveats\":[\"A=B\"]}";
        SetPdfMetadataValue(path, "Marking", marking);
        const std::string once = ReadAll(path);
        SetPdfMetadataValue(path, "STANAG4774", "{\"ocl\":{}}");
        const std::string twice = ReadAll(path);

        EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), marking);
        EXPECT_EQ(GetPdfMetadataValue(path, "STANAG4774"), "{\"ocl\":{}}");
        EXPECT_EQ(TailValue(path, "Marking"), marking);
        EXPECT_EQ(TailValue(path, "STANAG4774"), "{\"ocl\":{}}");
        ExpectQpdfClean(path);
        EXPECT_EQ(Run({"/usr/bin/pdfinfo", "-meta", path}), 0) << FLastOutput;
        EXPECT_NE(FLastOutput.find("Marking=" + marking), std::string::npos) << FLastOutput;

        // Earlier lines stay; the new ones follow at the end.
        const std::string text = PdfReadMetadata(path);
        if (shape.oldText == kLines) {
            EXPECT_EQ(text, "Classification=R\r\nSTANAG4774={\"ocl\":{}}\r\nMarking=" + marking + "\r\n");
        } else if (shape.oldText == kXmp) {
            // The packet, then the lines in one comment.
            EXPECT_EQ(text, std::regex_replace(kXmp, std::regex("\n"), "\r\n") +
                                "\r\n<!--\r\nMarking=" + marking +
                                "\r\nSTANAG4774={\"ocl\":{}}\r\n-->\r\n");
        } else {
            EXPECT_EQ(text, "Marking=" + marking + "\r\nSTANAG4774={\"ocl\":{}}\r\n");
        }

        // Each update's section has the form of the newest one before it.
        ExpectSectionForm(NewestUpdate(once, twice), shape.streamXRef);
    }
}

// The shared sample files: those that load are updated in the form of their newest
// section; those that need reconstruction are read but not written.
TEST_F(PdfMetadataTest, SampleFiles) {
    for (const auto& [name, bytes] : testkit::PdfSampleFiles()) {
        SCOPED_TRACE(name);
        const std::string path = Write(name, bytes);
        TPdfDoc doc(bytes);
        doc.Load();
        const std::string classification = GetPdfMetadataValue(path, "Classification");
        if (doc.Reconstructed()) {
            EXPECT_EQ(ErrorOf([&] { SetPdfMetadataValue(path, "Marking", "v"); }), "the PDF's cross-reference data is damaged");
            EXPECT_EQ(ReadAll(path), bytes);
            continue;
        }
        const bool qpdfClean = Run({"/usr/bin/qpdf", "--check", path}) == 0;
        SetPdfMetadataValue(path, "Marking", "{\"class\":\"C\"}");
        EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "{\"class\":\"C\"}");
        EXPECT_EQ(GetPdfMetadataValue(path, "Classification"), classification);
        EXPECT_EQ(TailValue(path, "Marking"), "{\"class\":\"C\"}");
        ExpectSectionForm(NewestUpdate(bytes, ReadAll(path)), doc.LastXRefIsStream());
        if (qpdfClean) ExpectQpdfClean(path);
    }
}

TEST_F(PdfMetadataTest, FirstSetAddsObjectAndCatalogSecondReusesThem) {
    PdfWriter w = PdfMinimal("/Lang(en)");
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    const std::string before = ReadAll(path);

    SetPdfMetadataValue(path, "Marking", "one");
    const std::string once = ReadAll(path);
    const std::string first = NewestUpdate(before, once);
    // A new object 4, and the catalog again with /Metadata as its last key.
    EXPECT_EQ(first.rfind("4 0 obj\r\n<</Type/Metadata/Subtype/XML/Length 13>>\r\nstream\r\nMarking=one\r\n\r\nendstream", 0),
              0u);
    EXPECT_NE(first.find("1 0 obj\r\n<</Type /Catalog/Pages 2 0 R/Lang <656E>/Metadata 4 0 R>>\r\nendobj\r\n"),
              std::string::npos);
    EXPECT_NE(first.find("xref\r\n1 1\r\n"), std::string::npos);
    EXPECT_LT(first.find("xref\r\n1 1\r\n"), first.find("4 1\r\n"));
    EXPECT_NE(first.find("trailer\r\n<</Size 5/Root 1 0 R/Prev "), std::string::npos);

    SetPdfMetadataValue(path, "Marking", "two");
    const std::string second = NewestUpdate(once, ReadAll(path));
    EXPECT_EQ(second.rfind("4 0 obj\r\n", 0), 0u);
    EXPECT_EQ(second.find("1 0 obj"), std::string::npos);
    EXPECT_NE(second.find("xref\r\n4 1\r\n"), std::string::npos);
    EXPECT_NE(second.find("trailer\r\n<</Size 5/Root 1 0 R/Prev "), std::string::npos);
    EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "two");
    ExpectQpdfClean(path);
}

TEST_F(PdfMetadataTest, MetadataNamingTheCatalogGetsANewObject) {
    PdfWriter w = PdfMinimal("/Metadata 1 0 R");
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    PdfWriteMetadata(path, "Marking=one\r\n");
    const std::string update = NewestUpdate(w.Data(), ReadAll(path));
    EXPECT_EQ(update.rfind("4 0 obj\r\n<</Type/Metadata", 0), 0u);
    EXPECT_NE(update.find("/Metadata 4 0 R>>"), std::string::npos);
    EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "one");
    ExpectQpdfClean(path);
}

TEST_F(PdfMetadataTest, StreamSectionEntriesAndOffsets) {
    PdfWriter w = PdfMinimal();
    w.XRefStream(4, {"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    const std::string before = ReadAll(path);
    SetPdfMetadataValue(path, "M", "v");
    const std::string after = ReadAll(path);
    const std::string update = NewestUpdate(before, after);

    // Metadata 5, catalog 1 and the section itself as 6, each entry seven bytes.
    const std::size_t at = update.find("6 0 obj\r\n<</Type/XRef/Size 7/W[1 4 2]/Index[1 1 5 1 6 1]/Root 1 0 R/Prev ");
    ASSERT_NE(at, std::string::npos) << update;
    const std::size_t data = update.find("/Length 21>>\r\nstream\r\n", at);
    ASSERT_NE(data, std::string::npos);
    const std::string rows = update.substr(data + 22, 21);
    for (int i = 0; i < 3; ++i) {
        const std::string row = rows.substr(static_cast<std::size_t>(i) * 7, 7);
        EXPECT_EQ(row[0], 1);
        const std::uint32_t offset = (static_cast<std::uint8_t>(row[1]) << 24) | (static_cast<std::uint8_t>(row[2]) << 16) |
                                     (static_cast<std::uint8_t>(row[3]) << 8) | static_cast<std::uint8_t>(row[4]);
        const char* expected[] = {"1 0 obj", "5 0 obj", "6 0 obj"};
        EXPECT_EQ(after.substr(offset, 7), expected[i]);
        EXPECT_EQ(row[5], 0);
        EXPECT_EQ(row[6], 0);
    }
    const std::size_t sx = after.rfind("startxref\r\n");
    EXPECT_EQ(after.substr(sx + 11), std::to_string(before.size() + at) + "\r\n%%EOF\r\n");
    ExpectQpdfClean(path);
}

TEST_F(PdfMetadataTest, MissingFinalLineBreakIsCountedInOffsets) {
    PdfWriter w = PdfMinimal();
    w.XRefTable({"/Root 1 0 R"});
    std::string bytes = w.Data();
    bytes.erase(bytes.find_last_not_of("\r\n") + 1);
    const std::string path = Write("f.pdf", bytes);
    SetPdfMetadataValue(path, "M", "v");
    const std::string after = ReadAll(path);
    EXPECT_EQ(after.substr(bytes.size(), 10), "\r\n4 0 obj\r");
    // The classic entries point at the headers.
    const std::string update = after.substr(bytes.size());
    const std::regex entry("(\\d+) 1\r\n(\\d{10}) (\\d{5}) n\r\n");
    int found = 0;
    for (auto it = std::sregex_iterator(update.begin(), update.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::size_t offset = std::stoul((*it)[2].str());
        EXPECT_EQ(after.substr(offset, (*it)[1].str().size() + 6), (*it)[1].str() + " 0 obj");
        ++found;
    }
    EXPECT_EQ(found, 2);
    ExpectQpdfClean(path);
}

TEST_F(PdfMetadataTest, NamesIgnoreLetterCase) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", "first line\r\n\r\nMarking=old\r\nmarking=second\r\n");
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    EXPECT_EQ(GetPdfMetadataValue(path, "MARKING"), "old");

    // The first line takes the value and the second spelling goes, so that no reader,
    // whether it takes the first line or the last, finds a stale value in the newest text.
    SetPdfMetadataValue(path, "mArKiNg", "new");
    EXPECT_EQ(PdfReadMetadata(path), "first line\r\n\r\nmArKiNg=new\r\n");
    EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "new");
    EXPECT_EQ(TailValue(path, "mArKiNg"), "new");
    ExpectQpdfClean(path);
}

// A real XMP packet (as a producer writes it: one line, no line breaks) and the file
// qpdf makes of it: the XMP attached to the catalog by qpdf itself, with its own
// cross-reference data and compressed streams (object streams in the second form).
const std::string kRealXmp =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
    "xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>application/pdf</"
    "dc:format><dc:title><rdf:Alt>"
    "<rdf:li xml:lang=\"x-default\">Quarterly "
    "report</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
    "</x:xmpmeta><?xpacket end=\"w\"?>";

TEST_F(PdfMetadataTest, XmpKeepsItsLinesInOneCommentAfterThePacket) {
    PdfWriter base = PdfMinimal();
    base.XRefTable({"/Root 1 0 R"});
    const std::string plain = Write("plain.pdf", base.Data());
    const std::string json = Path("xmp.json");
    rtl::WriteFileAtomic(
        json,
        "{\"qpdf\":[{\"jsonversion\":2,\"pushedinheritedpageresources\":false,"
        "\"calledgetallpages\":false,\"maxobjectid\":3},{\"obj:1 0 R\":{\"value\":{"
        "\"/Type\":\"/Catalog\",\"/Pages\":\"2 0 R\",\"/Metadata\":\"4 0 R\"}},"
        "\"obj:4 0 R\":{\"stream\":{\"dict\":{\"/Type\":\"/Metadata\",\"/Subtype\":\"/XML\"},"
        "\"data\":\"" +
            rtl::Base64Encode(kRealXmp) + "\"}}}]}");

    for (const std::string mode : {"preserve", "generate"}) {
        SCOPED_TRACE(mode);
        const std::string path = Path("xmp-" + mode + ".pdf");
        const std::string cleared = Path("cleared-" + mode + ".pdf");
        ASSERT_EQ(Run({"/usr/bin/qpdf", plain, "--update-from-json=" + json,
                       "--object-streams=" + mode, path}),
                  0)
            << FLastOutput;
        ASSERT_EQ(PdfReadMetadata(path), kRealXmp);

        // What XML readers, pdfinfo and a line reader see after each step.
        auto check = [&](const std::string& file, const std::string& lines) {
            EXPECT_EQ(Run({"/bin/bash", "-c",
                           "set -o pipefail; pdfinfo -meta \"$1\" | xmllint --noout -", "-", file}),
                      0)
                << FLastOutput;
            EXPECT_EQ(Run({"/usr/bin/pdfinfo", "-meta", file}), 0) << FLastOutput;
            EXPECT_NE(FLastOutput.find("<dc:title><rdf:Alt>"), std::string::npos) << FLastOutput;
            EXPECT_NE(FLastOutput.find("<?xpacket end=\"w\"?>\r\n<!--\r\n" + lines + "-->\r\n"),
                      std::string::npos)
                << FLastOutput;
            EXPECT_EQ(PdfReadMetadata(file), kRealXmp + "\r\n<!--\r\n" + lines + "-->\r\n");
            ExpectQpdfClean(file);
        };
        const std::string marking = "{\"class\":\"C\",\"rel\":[\"A<B>&C\"]}";
        SetPdfMetadataValue(path, "Marking", marking);
        check(path, "Marking=" + marking + "\r\n");
        SetPdfMetadataValue(path, "STANAG4774", "<x/>");
        check(path, "Marking=" + marking + "\r\nSTANAG4774=<x/>\r\n");
        EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), marking);
        EXPECT_EQ(GetPdfMetadataValue(path, "STANAG4774"), "<x/>");
        EXPECT_EQ(TailValue(path, "Marking"), marking);

        ASSERT_TRUE(ClearClassificationFile(path, cleared, "Marking"));
        check(cleared,
              "Marking=\r\nSTANAG4774=\r\nSorvaneClassificationCleared=" + marking + "\r\n");
        EXPECT_EQ(GetPdfMetadataValue(cleared, "Marking"), "");
        EXPECT_EQ(GetPdfMetadataValue(cleared, "SorvaneClassificationCleared"), marking);
    }
}

// "--" cannot stand in a comment: that line follows it, as in a stream of plain lines,
// and goes back into the comment once its value no longer holds "--". So do lines with
// characters XML does not allow.
TEST_F(PdfMetadataTest, XmpLinesThatCannotStandInAComment) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", kXmp);
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    const std::string packet = std::regex_replace(kXmp, std::regex("\n"), "\r\n") + "\r\n";
    SetPdfMetadataValue(path, "A", "1");
    SetPdfMetadataValue(path, "Marking", "{\"class\":\"R\",\"note\":\"a--b\"}");
    SetPdfMetadataValue(path, "Bell", "\x07");
    SetPdfMetadataValue(path, "Z", "2-");
    EXPECT_EQ(PdfReadMetadata(path), packet +
                                         "<!--\r\nA=1\r\nZ=2-\r\n-->\r\nMarking={\"class\":\"R\","
                                         "\"note\":\"a--b\"}\r\nBell=\x07\r\n");
    EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "{\"class\":\"R\",\"note\":\"a--b\"}");
    EXPECT_EQ(TailValue(path, "Marking"), "{\"class\":\"R\",\"note\":\"a--b\"}");
    ExpectQpdfClean(path);

    SetPdfMetadataValue(path, "Marking", "{\"class\":\"R\"}");
    SetPdfMetadataValue(path, "bell", "");
    EXPECT_EQ(PdfReadMetadata(path),
              packet + "<!--\r\nA=1\r\nZ=2-\r\nMarking={\"class\":\"R\"}\r\nbell=\r\n-->\r\n");
    EXPECT_EQ(Run({"/bin/bash", "-c", "set -o pipefail; pdfinfo -meta \"$1\" | xmllint --noout -",
                   "-", path}),
              0)
        << FLastOutput;
}

// Lines the earlier writer put after the packet move into the comment; a stream that is
// no packet (no closing instruction, or text after it on its line) keeps plain lines.
TEST_F(PdfMetadataTest, XmpShapes) {
    const std::string open =
        "<?xpacket begin=\"\" id=\"x\"?>\r\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\r\n";
    const struct {
        const char* what;
        std::string text, expected;
    } cases[] = {
        {"old lines after the packet", open + "<?xpacket end=\"w\"?>\r\nMarking=old\r\nOther=1\r\n",
         open + "<?xpacket end=\"w\"?>\r\n<!--\r\nMarking=new\r\nOther=1\r\n-->\r\n"},
        {"blanks after the instruction", open + "<?xpacket end='r'?> \t\n",
         open + "<?xpacket end='r'?> \t\r\n<!--\r\nMarking=new\r\n-->\r\n"},
        {"a comment left open", open + "<?xpacket end=\"w\"?>\r\n<!--\r\nMarking=old\r\n",
         open + "<?xpacket end=\"w\"?>\r\n<!--\r\nMarking=new\r\n-->\r\n<!--\r\n"},
        {"no closing instruction", open, open + "Marking=new\r\n"},
        {"text after the instruction", open + "<?xpacket end=\"w\"?>x\r\n",
         open + "<?xpacket end=\"w\"?>x\r\nMarking=new\r\n"},
        {"no opening instruction", "<x:xmpmeta/>\r\n<?xpacket end=\"w\"?>\r\n",
         "<x:xmpmeta/>\r\n<?xpacket end=\"w\"?>\r\nMarking=new\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PdfWriter w = PdfMinimal("/Metadata 4 0 R");
        w.Stream(4, "/Type/Metadata/Subtype/XML", c.text);
        w.XRefTable({"/Root 1 0 R"});
        const std::string path = Write("f.pdf", w.Data());
        SetPdfMetadataValue(path, "Marking", "new");
        EXPECT_EQ(PdfReadMetadata(path), c.expected);
        EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "new");
    }
}

TEST_F(PdfMetadataTest, OneLinePerNameRemainsAfterEveryUpdate) {
    const std::string lines =
        "Marking=stale\r\nOther=1\r\noRIVA=x\r\nMARKING=older\r\nmarking=oldest\r\n";
    const struct {
        std::string value, text;
    } cases[] = {
        {"{\"class\":\"C\"}", "Marking={\"class\":\"C\"}\r\nOther=1\r\noRIVA=x\r\n"},
        // Deleting keeps one blank line and removes the others.
        {"", "Marking=\r\nOther=1\r\noRIVA=x\r\n"},
    };
    for (const auto& c : cases) {
        PdfWriter w = PdfMinimal("/Metadata 4 0 R");
        w.Stream(4, "/Type/Metadata/Subtype/XML", lines);
        w.XRefTable({"/Root 1 0 R"});
        const std::string path = Write("f.pdf", w.Data());
        SetPdfMetadataValue(path, "Marking", c.value);
        EXPECT_EQ(PdfReadMetadata(path), c.text);
        EXPECT_EQ(TailValue(path, "Marking"), c.value);
        ExpectQpdfClean(path);
    }
}

TEST_F(PdfMetadataTest, DeletingLeavesNoReadableOldValue) {
    PdfWriter w = PdfMinimal();
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    SetPdfMetadataValue(path, "Marking", "{\"class\":\"S\"}");
    SetPdfMetadataValue(path, "Other", "kept");
    ASSERT_EQ(TailValue(path, "Marking"), "{\"class\":\"S\"}");

    SetPdfMetadataValue(path, "Marking", "");
    EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "");
    EXPECT_EQ(TailValue(path, "Marking"), "");
    EXPECT_EQ(PdfReadMetadata(path), "Marking=\r\nOther=kept\r\n");
    ExpectQpdfClean(path);

    // A name that is not there: the update is still appended, the text is unchanged.
    const std::string before = ReadAll(path);
    SetPdfMetadataValue(path, "Absent", "");
    EXPECT_GT(ReadAll(path).size(), before.size());
    EXPECT_EQ(PdfReadMetadata(path), "Marking=\r\nOther=kept\r\n");
    // Setting after a delete replaces the blank line.
    SetPdfMetadataValue(path, "Marking", "{\"class\":\"R\"}");
    EXPECT_EQ(PdfReadMetadata(path), "Marking={\"class\":\"R\"}\r\nOther=kept\r\n");
}

TEST_F(PdfMetadataTest, TextEncodings) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", "Name=caf\xE9\r\n");
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    // Not UTF-8: the Windows code page.
    EXPECT_EQ(GetPdfMetadataValue(path, "Name"), "caf\xC3\xA9");

    const std::string value = "\xC3\x84rger \xE2\x82\xAC \xF0\x9F\x94\x92";
    SetPdfMetadataValue(path, "Marking", value);
    EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), value);
    EXPECT_EQ(GetPdfMetadataValue(path, "Name"), "caf\xC3\xA9");
    const std::string bytes = ReadAll(path);
    EXPECT_NE(bytes.find("\r\nMarking=" + value + "\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("\xEF\xBB\xBF"), std::string::npos);
}

TEST_F(PdfMetadataTest, LinesBreakAtCrLfCrOrLfAndKeepWhatCarriesNoValue) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", "A=1\rB=2\n\nplain\r\n=bare\r\rC=3=4");
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    EXPECT_EQ(GetPdfMetadataValue(path, "a"), "1");
    EXPECT_EQ(GetPdfMetadataValue(path, "B"), "2");
    EXPECT_EQ(GetPdfMetadataValue(path, "C"), "3=4");
    EXPECT_EQ(GetPdfMetadataValue(path, "plain"), "");

    SetPdfMetadataValue(path, "b", "x");
    EXPECT_EQ(PdfReadMetadata(path), "A=1\r\nb=x\r\n\r\nplain\r\n=bare\r\n\r\nC=3=4\r\n");
}

TEST_F(PdfMetadataTest, RefusedNamesAndValuesLeaveTheFileAlone) {
    PdfWriter w = PdfMinimal();
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    const struct {
        std::string name, value, error;
    } cases[] = {
        {"", "v", "the metadata name is empty"},
        {"", "", "the metadata name is empty"},
        {"A=B", "v", "the metadata name must not contain \"=\" or a line break"},
        {"A\rB", "v", "the metadata name must not contain \"=\" or a line break"},
        {"A\nB", "", "the metadata name must not contain \"=\" or a line break"},
        {"A", "v\r\nOther=forged", "the metadata value must not contain a line break"},
        {"A", "v\n", "the metadata value must not contain a line break"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { SetPdfMetadataValue(path, c.name, c.value); }), c.error) << c.name;
    }
    EXPECT_EQ(ReadAll(path), w.Data());
    // A value may hold "=".
    SetPdfMetadataValue(path, "A", "x=y");
    EXPECT_EQ(GetPdfMetadataValue(path, "A"), "x=y");
    EXPECT_EQ(GetPdfMetadataValue(path, ""), "");
}

TEST_F(PdfMetadataTest, EncryptedFilesReadNothingAndRefuseWrites) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", kLines);
    w.XRefTable({"/Root 1 0 R"});
    const std::string plain = Write("plain.pdf", w.Data());
    const std::string encrypted = Path("enc.pdf");
    ASSERT_EQ(Run({"/usr/bin/qpdf", "--encrypt", "", "owner", "256", "--", plain, encrypted}), 0) << FLastOutput;
    // And one whose trailer merely names an /Encrypt dictionary.
    PdfWriter named = PdfMinimal("/Metadata 4 0 R");
    named.Stream(4, "/Type/Metadata/Subtype/XML", kLines);
    named.Object(5, "<</Filter/Standard/V 2/R 3/O<00>/U<00>/P -4>>");
    named.XRefTable({"/Root 1 0 R/Encrypt 5 0 R"});
    const std::string marked = Write("named.pdf", named.Data());

    for (const std::string& path : {encrypted, marked}) {
        SCOPED_TRACE(path);
        const std::string before = ReadAll(path);
        EXPECT_EQ(GetPdfMetadataValue(path, "Classification"), "");
        EXPECT_EQ(ErrorOf([&] { PdfReadMetadata(path); }), "encrypted PDFs are not supported");
        EXPECT_EQ(ErrorOf([&] { SetPdfMetadataValue(path, "Marking", "v"); }), "encrypted PDFs are not supported");
        EXPECT_EQ(ErrorOf([&] { PdfWriteMetadata(path, "Marking=v\r\n"); }), "encrypted PDFs are not supported");
        EXPECT_EQ(ReadAll(path), before);
    }
}

TEST_F(PdfMetadataTest, DamagedFilesReadThroughReconstructionButAreNotWritten) {
    // The startxref offset points nowhere.
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", kLines);
    w.XRefTable({"/Root 1 0 R"});
    std::string broken = w.Data();
    const std::size_t sx = broken.rfind("startxref\n") + 10;
    broken.replace(sx, broken.find('\n', sx) - sx, "999999");
    // The table loads, but the catalog's entry points at the wrong object: reading the
    // catalog fails once and succeeds from the rebuilt table.
    std::string shifted = w.Data();
    const std::size_t table = shifted.rfind("\nxref\n") + 1;
    const std::size_t catalogEntry = table + 5 + 4 + 20;  // "0 5\n", the free entry
    const std::string pagesOffset = shifted.substr(table + 5 + 4 + 40, 10);
    shifted.replace(catalogEntry, 10, pagesOffset);

    for (const std::string& bytes : {broken, shifted}) {
        const std::string path = Write("f.pdf", bytes);
        EXPECT_EQ(GetPdfMetadataValue(path, "Classification"), "R");
        EXPECT_EQ(PdfReadMetadata(path), kLines);
        EXPECT_EQ(ErrorOf([&] { SetPdfMetadataValue(path, "Marking", "v"); }),
                  bytes == broken ? "the PDF's cross-reference data is damaged" : "cross-reference entry points to the wrong object");
        EXPECT_EQ(ReadAll(path), bytes);
    }
}

TEST_F(PdfMetadataTest, CatalogRefusals) {
    struct Case {
        const char* what;
        std::function<PdfWriter()> make;
        const char* readError;
        const char* writeError;
    };
    const Case cases[] = {
        {"/Root is not a reference",
         [] {
             PdfWriter w = PdfMinimal();
             w.XRefTable({"/Root (1 0 R)"});
             return w;
         },
         "no document catalog", "no document catalog"},
        {"/Root names no object, and there is no catalog to find",
         [] {
             PdfWriter w;
             w.Object(1, "<</Type/Pages/Kids[]/Count 0>>");
             w.XRefTable({"/Root 9 0 R"});
             return w;
         },
         "document catalog not found", "document catalog not found"},
        {"the catalog is not a dictionary",
         [] {
             PdfWriter w;
             w.Object(1, "[/Catalog]");
             w.XRefTable({"/Root 1 0 R"});
             return w;
         },
         "document catalog not found", "document catalog not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfWriter w = c.make();
        const std::string path = Write("f.pdf", w.Data());
        EXPECT_EQ(ErrorOf([&] { PdfReadMetadata(path); }), c.readError);
        EXPECT_EQ(GetPdfMetadataValue(path, "M"), "");
        EXPECT_EQ(ErrorOf([&] { PdfWriteMetadata(path, "M=v\r\n"); }), c.writeError);
        EXPECT_EQ(ReadAll(path), w.Data());
    }
    EXPECT_EQ(GetPdfMetadataValue(Path("missing.pdf"), "M"), "");
    EXPECT_NE(ErrorOf([&] { SetPdfMetadataValue(Path("missing.pdf"), "M", "v"); }), "");
}

TEST_F(PdfMetadataTest, AppendIsRefusedWhenTheFileChangedOrIsHeld) {
    PdfWriter w = PdfMinimal();
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    const std::string update = BuildPdfMetadataUpdate(w.Data(), "M=v\r\n");

    // Another writer appended between the read and the append.
    const std::string grown = w.Data() + "% appended by someone else\n";
    Write("f.pdf", grown);
    EXPECT_EQ(ErrorOf([&] { AppendPdfUpdate(path, w.Size(), update); }), "the file changed while it was being updated");
    EXPECT_EQ(ReadAll(path), grown);

    // Another writer holds the file.
    Write("f.pdf", w.Data());
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_NE(ErrorOf([&] { AppendPdfUpdate(path, w.Size(), update); }), "");
    EXPECT_EQ(ReadAll(path), w.Data());
    ::close(other);

    AppendPdfUpdate(path, w.Size(), update);
    EXPECT_EQ(ReadAll(path), w.Data() + update);
    EXPECT_EQ(GetPdfMetadataValue(path, "M"), "v");
}

// An update cut off at any byte (a kill or a power loss during the append): the file
// reads as of its last complete update, or as of the cut-off one once its end section
// is whole, and the next update cuts the torn bytes off and leaves everything before
// them as it was.
TEST_F(PdfMetadataTest, TornUpdatesReadAsOfTheLastCompleteOneAndAreCutOff) {
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "xref stream" : "classic table");
        PdfWriter w = PdfMinimal();
        if (stream)
            w.XRefStream(4, {"/Root 1 0 R"});
        else
            w.XRefTable({"/Root 1 0 R"});
        const std::string path = Write("f.pdf", w.Data());
        SetPdfMetadataValue(path, "Marking", "old");
        const std::string before = ReadAll(path);
        SetPdfMetadataValue(path, "Marking", "new");
        const std::string update = NewestUpdate(before, ReadAll(path));
        Write("f.pdf", before);
        SetPdfMetadataValue(path, "Marking", "third");
        const std::string clean = ReadAll(path);
        // From the end of the offset after "startxref" on, the end section reads.
        const std::size_t sx = update.rfind("startxref\r\n") + 11;
        const std::size_t whole = update.find('\r', sx);
        // Cuts of interest for the independent check: in the object header, the stream,
        // the section, the keyword, the offset, "%%EOF" and its line break.
        const std::set<std::size_t> checked = {1,
                                               12,
                                               update.find("stream\r\n") + 10,
                                               update.find("endobj") + 3,
                                               sx - 3,
                                               sx + 1,
                                               whole,
                                               update.size() - 4,
                                               update.size() - 1};
        for (std::size_t cut = 1; cut < update.size(); ++cut) {
            SCOPED_TRACE(cut);
            const std::string torn = before + update.substr(0, cut);
            Write("f.pdf", torn);
            const bool ended = cut >= whole;
            EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), ended ? "new" : "old");
            SetPdfMetadataValue(path, "Marking", "third");
            const std::string after = ReadAll(path);
            EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "third");
            if (ended) {
                EXPECT_EQ(after.substr(0, torn.size()), torn);
            } else {
                // Byte for byte what the update makes of the file without the torn bytes.
                EXPECT_EQ(after, clean);
            }
            if (checked.count(cut)) {
                ExpectQpdfClean(path);
                EXPECT_EQ(TailValue(path, "Marking"), "third");
            }
        }
    }
}

// Bytes after the last "%%EOF" are ignored unless they hold an end section that reads;
// blanks there are no torn update and stay.
TEST_F(PdfMetadataTest, WhatFollowsTheLastEnd) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", kLines);
    w.XRefTable({"/Root 1 0 R"});
    const std::string base = w.Data();
    const struct {
        const char* what;
        std::string tail;
        bool kept;
    } cases[] = {
        {"blanks and NUL bytes", std::string("\r\n \0\0\n", 7), true},
        {"a stray object",
         "5 0 obj\r\n<</Type/Metadata/Subtype/XML/Length 99>>\r\nstream\r\nClassification=S\r\n",
         false},
        {"an offset that points nowhere", "startxref\r\n12", false},
        // An offset cut short can name an older section: only a newer one counts.
        {"an offset of the section before",
         "startxref\r\n" + std::to_string(base.rfind("\nxref\n") + 1) + "\r\n", false},
        {"a comment", "% trailing junk\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("f.pdf", base + c.tail);
        EXPECT_EQ(GetPdfMetadataValue(path, "Classification"), "R");
        TPdfDoc doc(base + c.tail);
        doc.Load();
        EXPECT_FALSE(doc.Reconstructed());
        EXPECT_EQ(doc.Bytes().size(), c.kept ? base.size() + c.tail.size() : base.size());
        SetPdfMetadataValue(path, "Marking", "v");
        const std::string after = ReadAll(path);
        EXPECT_EQ(after.substr(0, doc.Bytes().size()), doc.Bytes());
        EXPECT_EQ(after.find(c.tail, base.size()) == std::string::npos, !c.kept);
        EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "v");
        ExpectQpdfClean(path);
    }
    // An end section without its "%%EOF" (a producer that left it out) is read.
    PdfWriter missing = PdfMinimal("/Metadata 4 0 R");
    missing.Stream(4, "/Type/Metadata/Subtype/XML", kLines);
    missing.XRefTable({"/Root 1 0 R"});
    SetPdfMetadataValue(Write("g.pdf", missing.Data()), "Marking", "x");
    std::string bytes = ReadAll(Path("g.pdf"));
    bytes.erase(bytes.rfind("%%EOF"));
    TPdfDoc doc(bytes);
    doc.Load();
    EXPECT_FALSE(doc.Reconstructed());
    EXPECT_EQ(doc.Bytes().size(), bytes.size());
    EXPECT_EQ(GetPdfMetadataValue(Write("g.pdf", bytes), "Marking"), "x");
}

// Readers map the file under a shared lock, which an update waits for; while an update
// holds the file, readers read a copy instead of waiting.
TEST_F(PdfMetadataTest, ReadersAndUpdatesShareTheFile) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML", kLines);
    w.XRefTable({"/Root 1 0 R"});
    const std::string path = Write("f.pdf", w.Data());
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);

    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EQ(GetPdfMetadataValue(path, "Classification"), "R");
    EXPECT_NE(ErrorOf([&] { SetPdfMetadataValue(path, "Marking", "v"); }), "");
    EXPECT_EQ(ReadAll(path), w.Data());

    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    std::thread reader([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::flock(other, LOCK_UN);
    });
    const auto start = std::chrono::steady_clock::now();
    SetPdfMetadataValue(path, "Marking", "v");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    reader.join();
    ::close(other);
    EXPECT_EQ(GetPdfMetadataValue(path, "Marking"), "v");
}

TEST(SerializePdfObjTest, Forms) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"null", "null"},
        {"true", "true"},
        {"-1.50", "-1.50"},
        {"/Name#20X", "/Name#20X"},
        {"(a\\)b)", "<612962>"},
        {"<0aff>", "<0AFF>"},
        {"()", "<>"},
        {"[1 (x) [/A] 2 0 R]", "[1 <78> [/A] 2 0 R]"},
        {"<< /Type /Catalog /Kids [ 3 0 R ] /E << >> >>", "<</Type /Catalog/Kids [3 0 R]/E <<>>>>"},
        {"12 7 R", "12 7 R"},
    };
    for (const auto& c : cases) {
        TPdfLexer lex(c.in);
        const std::unique_ptr<TPdfObj> obj = lex.ParseObject();
        EXPECT_EQ(SerializePdfObj(*obj), c.out) << c.in;
    }
}

TEST(CompareNewEntriesTest, OrdersByNumber) {
    std::vector<TNewEntry> e = {{7, 0, 10}, {1, 2, 30}, {4, 0, 20}};
    std::sort(e.begin(), e.end(), CompareNewEntries);
    EXPECT_EQ(e[0].Num, 1);
    EXPECT_EQ(e[1].Num, 4);
    EXPECT_EQ(e[2].Num, 7);
}

}  // namespace
