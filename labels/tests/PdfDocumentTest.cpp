/*
 * Tests the PDF reader from the outside and at its inner steps: finding and reading
 * cross-reference tables and streams, decoding stream data, looking up objects, rebuilding the
 * table by a scan, and the limits on size and work. A typical test builds a file in memory with
 * the testkit writer, passes it to Loaded and compares entries, objects or decoded bytes. Errors
 * are compared by exact text through ErrorOf, so a reworded message in the reader breaks tests
 * here. Load answers a damaged cross-reference chain with a scan instead of an error, so tests
 * that need the first error call the inner steps directly. The last part compares our table and
 * decoded metadata with qpdf where it is installed, and runs the sample files through the reader.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "labels/PdfDocument.h"
#include "platform/rtl/Exceptions.h"
#include "testkit/PdfFixture.h"

using namespace sorvane;
using testkit::PdfDeflate;
using testkit::PdfMinimal;
using testkit::PdfSection;
using testkit::PdfWriter;
using testkit::PdfXRefItem;

namespace {

// Opens the internal steps for tests that need their error texts, which Load swallows.
class TTestDoc : public TPdfDoc {
public:
    using TPdfDoc::TPdfDoc;
    using TPdfDoc::FindStartXRef;
    using TPdfDoc::ReadXRefStream;
    using TPdfDoc::ReadXRefTable;
};

// The EPdfMetadata text raised by f, "" when it raises nothing, or a note on another kind.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EPdfMetadata& e) {
        return e.Message();
    } catch (const std::exception& e) {
        // The prefix keeps a foreign exception from matching an expected text, so the comparison
        // fails and shows the message.
        return std::string("other exception: ") + e.what();
    }
    return "";
}

// Load's own exception passes through, so a test can wrap this call in ErrorOf to get the text of
// a file that cannot be read even by a scan.
std::unique_ptr<TTestDoc> Loaded(const std::string& bytes) {
    auto doc = std::make_unique<TTestDoc>(bytes);
    doc->Load();
    return doc;
}

// The data itself ends in CR LF, so a reader that cut a line end off the stream data would fail
// the comparisons with this text.
const std::string kLines = "Classification=R\r\nSTANAG4774={}\r\n";

// Runs f once. The steady clock does not jump when the system time is set, so the limit holds on a
// machine that adjusts its clock.
double SecondsOf(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Generous: a bound must be hit in well under this, also under the sanitizers.
constexpr double kQuick = 10.0;

// Owns a fresh folder for one test. The destructor also runs when an ASSERT leaves the test early,
// so the files go away then too.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the six X characters, so the template must be a
        // writable string and FPath can be set only after the call.
        std::string tmpl = ::testing::TempDir() + "pdfdoc-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        FPath = tmpl;
    }
    ~TempFolder() { std::filesystem::remove_all(FPath); }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// Runs the command through the shell, which is why callers can add redirections, and returns its
// standard output. The output is read to its end before pclose, because a child blocked on a full
// pipe would never finish. status receives the raw wait status, not the plain exit code; when
// popen fails it is left untouched and the result is empty.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// The shell reports a missing program with a non-zero status, so zero means qpdf was found and
// ran.
bool HaveQpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

}  // namespace

// ---- loading the cross-reference chain ----

TEST(PdfDocLoad, ClassicTable) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    const std::int64_t metaAt = w.Stream(4, "/Type/Metadata/Subtype/XML", kLines);
    // The value returned is the offset of the section just written, which the reader must report
    // as that of the newest section.
    const std::int64_t xrefAt = w.XRefTable({"/Root 1 0 R/Info 9 0 R/ID[<01><02>]"});
    auto doc = Loaded(w.Data());
    EXPECT_FALSE(doc->Reconstructed());
    EXPECT_FALSE(doc->LastXRefIsStream());
    EXPECT_EQ(doc->LastXRefOffset(), xrefAt);
    // PdfMinimal supplies objects 1 to 3; with the free entry 0 and the metadata stream 4 that
    // makes five entries, and /Size is 5 as well.
    ASSERT_EQ(doc->XRef().size(), 5u);
    EXPECT_EQ(doc->XRef().at(0).Kind, 0);
    EXPECT_EQ(doc->XRef().at(4).Kind, 1);
    EXPECT_EQ(doc->XRef().at(4).Offset, metaAt);
    EXPECT_EQ(doc->Trailer()->Get("Size")->AsInt(), 5);
    EXPECT_EQ(doc->Trailer()->Get("Root")->RefNum, 1);
    EXPECT_EQ(doc->Trailer()->Get("ID")->Items.size(), 2u);
    EXPECT_NE(doc->Trailer()->Get("Info"), nullptr);
    EXPECT_EQ(doc->Trailer()->Get("Prev"), nullptr);  // only the five trailer keys are merged
    EXPECT_EQ(doc->GetObject(1)->Get("Type")->Token, "Catalog");
    // Compares pointers: a second request must return the same object, not another parse of it, so
    // callers may keep the pointer while the document is in use.
    EXPECT_EQ(doc->GetObject(1), doc->GetObject(1));
    // A free entry and a number without an entry both give null rather than an error.
    EXPECT_EQ(doc->GetObject(0), nullptr);
    EXPECT_EQ(doc->GetObject(99), nullptr);
    EXPECT_EQ(doc->StreamBytes(4), kLines);
    // Object 3 exists but is a plain dictionary, so asking for its stream data is an error, unlike
    // asking GetObject for a number that does not exist.
    EXPECT_EQ(ErrorOf([&] { doc->StreamBytes(3); }), "stream object 3 not found");
}

TEST(PdfDocLoad, CrossReferenceStreamWithPredictor) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata/Subtype/XML/Filter/FlateDecode", PdfDeflate(kLines));
    PdfSection s{"/Root 1 0 R"};
    // The section's own data is deflated and row-predicted, so it must be inflated and then
    // unpredicted before one entry can be read.
    s.flate = true;
    s.predictorColumns = 7;
    const std::int64_t at = w.XRefStream(5, s);
    auto doc = Loaded(w.Data());
    EXPECT_FALSE(doc->Reconstructed());
    EXPECT_TRUE(doc->LastXRefIsStream());
    EXPECT_EQ(doc->LastXRefOffset(), at);
    EXPECT_EQ(doc->XRef().size(), 5u);  // 1..5; a stream section has no entry 0 unless it lists one
    // The section lists itself, so entry 5 carries the same offset that startxref names.
    EXPECT_EQ(doc->XRef().at(5).Offset, at);
    EXPECT_EQ(doc->StreamBytes(4), kLines);
}

TEST(PdfDocLoad, NewestDefinitionWinsAndFreeEntriesStayFree) {
    PdfWriter w = PdfMinimal();
    w.Object(4, "(old four)");
    w.XRefTable({"/Root 1 0 R"});
    // The second section redefines object 3 and frees object 4, while the first still lists both
    // as in use. Once the newer section has set an entry, the older one must not replace it.
    w.Object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]>>");
    w.Free(4, 1);
    w.XRefTable({"/Root 1 0 R"});
    auto doc = Loaded(w.Data());
    EXPECT_FALSE(doc->Reconstructed());
    EXPECT_EQ(doc->GetObject(3)->Get("MediaBox")->Items[2]->Token, "100");
    // Generation 1 shows that the free entry came from the newer section. A reader that ignored
    // free entries would take the old offset and bring "(old four)" back.
    EXPECT_EQ(doc->XRef().at(4).Kind, 0);
    EXPECT_EQ(doc->XRef().at(4).Gen, 1);
    EXPECT_EQ(doc->GetObject(4), nullptr);
}

TEST(PdfDocLoad, HybridFileFreeInTableBeatsTheStream) {
    PdfWriter w;
    w.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    w.ObjectStream(4, {{2, "<</Type/Pages/Kids[]/Count 0>>"}, {3, "(three)"}, {6, "(six)"}});
    // Object 3 is free in the table yet also packed in object stream 4. Objects 2 and 6 are packed
    // there too and must be found through the stream section, while the table's word on 3 stands.
    w.Free(3);
    w.Hybrid(5, {"/Root 1 0 R"});
    auto doc = Loaded(w.Data());
    EXPECT_FALSE(doc->Reconstructed());
    // The newest section counts as a table even though a cross-reference stream belongs to it.
    EXPECT_FALSE(doc->LastXRefIsStream());
    EXPECT_EQ(doc->XRef().at(2).Kind, 2);
    EXPECT_EQ(doc->GetObject(2)->Get("Type")->Token, "Pages");
    EXPECT_EQ(doc->GetObject(6)->Token, "six");
    EXPECT_EQ(doc->XRef().at(3).Kind, 0);
    EXPECT_EQ(doc->GetObject(3), nullptr);
}

TEST(PdfDocLoad, PrevLoopsEndQuietly) {
    {  // a section whose /Prev names itself
        PdfWriter w = PdfMinimal();
        // The size before writing is the offset at which the table will begin, so /Prev leads back
        // to the same section. The prev flag is off so that the writer's own link does not get in
        // the way.
        PdfSection s{"/Root 1 0 R/Prev " + std::to_string(w.Size())};
        s.prev = false;
        w.XRefTable(s);
        auto doc = Loaded(w.Data());
        EXPECT_FALSE(doc->Reconstructed());
        EXPECT_EQ(doc->XRef().size(), 4u);
    }
    {  // two sections naming each other; the older one is also reached again through a
       // second offset (blanks before "xref"), which reads it once more and stops
        PdfWriter w = PdfMinimal();
        // Ten digits hold the place for an offset not yet known. Patching them later with the same
        // number of characters leaves the other offsets valid.
        PdfSection s{"/Root 1 0 R/Prev 0000000000"};
        s.prev = false;
        s.startxref = false;
        const std::int64_t first = w.XRefTable(s);
        w.Object(5, "(five)");
        // Three blanks before the next table give it a second valid offset, second - 3, so
        // comparing offsets does not reveal at once that the section has been read.
        w.Raw("   ");
        const std::int64_t second = w.XRefTable({"/Root 1 0 R"});
        std::string& d = w.Data();
        char pad[32];
        std::snprintf(pad, sizeof pad, "%010lld", static_cast<long long>(second - 3));
        // Adding 6 steps over "/Prev " to the digits. The chain is now second, first, second - 3
        // and then first again, where it has to stop.
        d.replace(d.find("/Prev 0000000000") + 6, 10, pad);
        auto doc = Loaded(d);
        EXPECT_FALSE(doc->Reconstructed());
        // The newest section keeps its own offset; reading it again at second - 3 must not change
        // that.
        EXPECT_EQ(doc->LastXRefOffset(), second);
        EXPECT_EQ(doc->GetObject(5)->Token, "five");
        EXPECT_NE(doc->GetObject(3), nullptr);
        EXPECT_GT(second, first);
    }
}

TEST(PdfDocLoad, StartXRefBeyondTheSearchWindowReconstructs) {
    // The two paddings enclose the limit of the backward search: with 60000 bytes startxref is
    // still found, with 70000 it is not.
    for (const auto& [padding, reconstructed] : {std::pair{60000, false}, std::pair{70000, true}}) {
        PdfWriter w = PdfMinimal();
        w.XRefTable({"/Root 1 0 R"});
        // Between the offset and "%%EOF": after "%%EOF" the bytes would be ignored.
        w.Data().insert(w.Data().rfind("%%EOF"),
                        "%" + std::string(static_cast<std::size_t>(padding), 'x') + "\n");
        auto doc = Loaded(w.Data());
        EXPECT_EQ(doc->Reconstructed(), reconstructed) << padding;
        EXPECT_EQ(doc->GetObject(doc->Trailer()->Get("Root")->RefNum)->Get("Type")->Token, "Catalog");
        if (reconstructed) {
            EXPECT_EQ(ErrorOf([&] { doc->FindStartXRef(); }), "startxref not found");
        }
    }
}

TEST(PdfDocLoad, DamagedCrossReferenceDataReconstructs) {
    // Each edit breaks one link of the chain and leaves the objects whole. An entry line such as
    // "0000000015 00000 n" has its " n" at position 16, so going back 16 reaches the first offset
    // digit. Adding 10 to the position of "startxref\n" reaches its number: one case spoils the
    // first digit, another puts a 9 before it, which points past the end. Renaming /Root keeps the
    // length, so the table parses and only the missing catalog reference forces the scan.
    const std::vector<std::pair<std::string, std::function<void(std::string&)>>> damages = {
        {"xref keyword", [](std::string& d) { d.replace(d.find("\nxref\n") + 1, 4, "xrof"); }},
        {"entry", [](std::string& d) { d.replace(d.find(" n\r\n") - 16, 3, "abc"); }},
        {"startxref value", [](std::string& d) { d.replace(d.rfind("startxref\n") + 10, 1, "x"); }},
        {"startxref huge", [](std::string& d) { d.insert(d.rfind("startxref\n") + 10, "99999999999"); }},
        {"offset into nothing", [](std::string& d) { d.insert(d.rfind("startxref\n") + 10, "9"); }},
        {"no trailer Root", [](std::string& d) { d.replace(d.find("/Root 1 0 R"), 5, "/Raat"); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        PdfWriter w = PdfMinimal();
        w.XRefTable({"/Root 1 0 R"});
        std::string d = w.Data();
        damage(d);
        auto doc = Loaded(d);
        // Load does not report the damage as an error; the flag is how a caller learns that the
        // table comes from a scan.
        EXPECT_TRUE(doc->Reconstructed());
        EXPECT_EQ(doc->Trailer()->Get("Root")->RefNum, 1);
        EXPECT_EQ(doc->GetObject(3)->Get("Type")->Token, "Page");
    }
    // With no object to find, the scan fails too, and this time the error does leave Load.
    EXPECT_EQ(ErrorOf([] { TTestDoc("%PDF-1.7\nnothing here\n").Load(); }), "no document catalog found");
}

TEST(PdfDocLoad, StartXRefAndTableErrors) {
    EXPECT_EQ(ErrorOf([] { TTestDoc("startxref\nabc\n").FindStartXRef(); }), "invalid startxref");
    // The last startxref counts, so the result is 34 and not 12; line breaks, blanks and a plus
    // sign before the digits are accepted.
    EXPECT_EQ(TTestDoc("startxref 12\n%%EOF startxref\n  +34").FindStartXRef(), 34);
    // Text that does not begin with "xref" after blanks is tried as a cross-reference stream, so
    // the later rows expect errors of the stream reader. /W[1 2] fails because three widths are
    // needed.
    const std::pair<std::string, std::string> tables[] = {
        {"xref\n0 1\n0000000000 65535 f\r\ntrailer\n[]", "trailer dictionary expected"},
        {"xref\n0 x\n", "invalid cross-reference table"},
        {"xref\n<<", "invalid cross-reference table"},
        {"xref\n0 2\n0000000000 65535 f\r\n12 n\r\n", "invalid cross-reference entry"},
        {"  ", "cross-reference offset out of range"},
        {"  1 0 obj <</Type/XRef>> endobj", "cross-reference stream expected"},
        {"  1 0 obj <</Type/Foo>> stream\nendstream", "cross-reference stream expected"},
        {"  1 0 obj <</Type/XRef/W[1 2]/Length 0>> stream\n\nendstream", "invalid /W"},
    };
    for (const auto& [text, error] : tables) {
        SCOPED_TRACE(text);
        TTestDoc doc(text);
        std::int64_t prev = 0;
        // The blank text has two bytes, so offset 5 lies outside it and tests the range check; the
        // other texts are read from their start.
        const std::int64_t at = text == "  " ? 5 : 0;
        EXPECT_EQ(ErrorOf([&] { doc.ReadXRefTable(at, true, prev); }), error);
    }
}

TEST(PdfDocLoad, CrossReferenceStreamIndexAndWidths) {
    // /W [1 2 1] /Index [5 2]: objects 5 and 6, nothing else.
    std::string data = std::string("\x01\x00\x2A\x00", 4) + std::string("\x02\x00\x07\x03", 4);
    // Entries take 1+2+1 = 4 bytes, high byte first. 01 002A 00 is an object in use at offset 42
    // with generation 0; 02 0007 03 is an object packed in stream 7 at index 3. For packed objects
    // Offset holds the stream's number and Gen the index.
    const std::string file = "7 0 obj <</Type/XRef/W[1 2 1]/Index[5 2]/Size 8/Length 8>>stream\n" + data + "\nendstream";
    TTestDoc doc(file);
    std::int64_t prev = 0;
    doc.ReadXRefStream(0, true, prev);
    // Without a /Prev the result is -1, since 0 would be a valid offset.
    EXPECT_EQ(prev, -1);
    ASSERT_EQ(doc.XRef().size(), 2u);
    EXPECT_EQ(doc.XRef().at(5).Kind, 1);
    EXPECT_EQ(doc.XRef().at(5).Offset, 42);
    EXPECT_EQ(doc.XRef().at(6).Kind, 2);
    EXPECT_EQ(doc.XRef().at(6).Offset, 7);
    EXPECT_EQ(doc.XRef().at(6).Gen, 3);
    EXPECT_TRUE(doc.LastXRefIsStream());
    EXPECT_EQ(doc.Trailer()->Get("Size")->AsInt(), 8);

    // A width of 0 for the type field means every entry is in use; a subsection stops
    // where the data ends.
    const std::string wide = "<</Type/XRef/W[0 8 0]/Index[3 1 9 2]/Length 16>>stream\n" +
                             std::string(7, '\0') + "\x11" + std::string(7, '\0') + "\x22" + "\nendstream";
    TTestDoc doc2("1 0 obj " + wide);
    doc2.ReadXRefStream(0, false, prev);
    // /Index asks for objects 3, 9 and 10, but 16 bytes at 8 per entry hold two, so 10 gets no
    // entry and no error is raised.
    ASSERT_EQ(doc2.XRef().size(), 2u);
    EXPECT_EQ(doc2.XRef().at(3).Offset, 0x11);
    EXPECT_EQ(doc2.XRef().at(9).Kind, 1);
    EXPECT_EQ(doc2.XRef().at(9).Offset, 0x22);
    EXPECT_EQ(doc2.LastXRefOffset(), -1);  // not the newest section
}

// ---- stream data and filters ----

TEST(PdfDocStreams, DataByLengthOrBySearchingEndstream) {
    // /Length is used when endstream follows the counted bytes, with white space allowed between.
    // That is why length 7 keeps "hello\r\n", while length 1 falls back to a search and loses one
    // line end. The search takes the first endstream it meets: for "a endstream b" length 13 is
    // right and returns it all, but length 12 stops before the b, fails the check and yields "a ".
    const std::pair<std::string, std::string> cases[] = {
        {"<</Length 5>>stream\nhello\nendstream", "hello"},
        {"<</Length 5>>stream\r\nhello endstream", "hello"},
        {"<</Length 3>>stream\nhello\nendstream", "hello"},
        {"<</Length 8>>stream\nhello\nendstream", "hello"},
        {"<</Length 7>>stream\nhello\r\nendstream", "hello\r\n"},
        {"<</Length 1>>stream\nhello\r\nendstream", "hello"},
        {"<</Length 1>>stream\nhello\rendstream", "hello"},
        {"<</Length 1>>stream\nhelloendstream", "hello"},
        {"<</Length -1>>stream\nhello\nendstream", "hello"},
        {"<</Length 99999>>stream\nhello\nendstream", "hello"},
        {"<</Length 5 0 R>>stream\na endstream b\nendstream", "a endstream b"},
        {"<</Length 13>>stream\na endstream b\nendstream", "a endstream b"},
        {"<</Length 12>>stream\na endstream b\nendstream", "a "},
        {"<</Length 2>>stream\nhi\nyou\nendstream", "hi\nyou"},
        {"<<>>stream\n\nendstream", ""},
        {"<</Length 0>>stream\nendstream", ""},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        PdfWriter w = PdfMinimal();
        w.Object(4, body);
        // Target of the case with /Length 5 0 R: "a endstream b" has 13 bytes, so the result is
        // whole only when the reference is followed.
        w.Object(5, "13");
        w.XRefTable({"/Root 1 0 R"});
        auto doc = Loaded(w.Data());
        EXPECT_EQ(doc->StreamBytes(4), expected);
    }
    TTestDoc doc("1 0 obj <<>>stream\nno end");
    EXPECT_EQ(ErrorOf([&] { doc.Reconstruct(); }), "no document catalog found");
    // The table is there all the same.
    EXPECT_EQ(ErrorOf([&] { doc.StreamBytes(1); }), "stream end not found");
}

TEST(PdfDocStreams, FilterChains) {
    // Deflated twice, so the two-filter case gives "inner" only if both filters of the array are
    // applied.
    const std::string twice = PdfDeflate(PdfDeflate("inner"));
    const std::pair<std::string, std::string> cases[] = {
        {"/Filter/FlateDecode", PdfDeflate("one")},
        {"/Filter/Fl", PdfDeflate("one")},
        {"/Filter[/FlateDecode/Fl]", twice},
        {"/Filter 6 0 R", PdfDeflate("one")},
        {"/Filter null", "raw"},
        {"/Filter[]", "raw"},
        {"/Filter[/FlateDecode/FlateDecode]/DecodeParms[null<</Predictor 12/Columns 2>>]",
         PdfDeflate(PdfDeflate(std::string("\x02" "ab" "\x02\x01\x01", 6)))},
        {"/Filter/FlateDecode/DecodeParms<</Predictor 10/Columns 2>>",
         PdfDeflate(std::string("\x00" "ab" "\x01" "a\x01", 6))},
    };
    // Parameters pair with filters by position, so null leaves the first pass alone. In "abbc"
    // both rows have type 2 and add the row above: "ab" over nothing, then 'a'+1 and 'b'+1 give
    // "bc". In "abab" the second row has type 1 and adds the byte to the left: 'a', then 1+'a' =
    // 'b'. The type byte of each row decides, not the number in /Predictor.
    const std::string expected[] = {"one", "one", "inner", "one", "raw", "raw", "abbc", "abab"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        PdfWriter w = PdfMinimal();
        w.Stream(4, cases[i].first, cases[i].second);
        w.Object(6, "/FlateDecode");
        w.XRefTable({"/Root 1 0 R"});
        auto doc = Loaded(w.Data());
        EXPECT_EQ(doc->StreamBytes(4), expected[i]);
    }
    // The data is deflated only once, so nine filters must be refused by their count before
    // decoding; otherwise the second pass would fail first, with the text for damaged data.
    const std::pair<std::string, std::string> errors[] = {
        {"/Filter/ASCIIHexDecode", "unsupported stream filter ASCIIHexDecode"},
        {"/Filter[/FlateDecode/LZWDecode]", "unsupported stream filter LZWDecode"},
        {"/Filter[1]", "unsupported stream filter 1"},
        {"/Filter[/Fl/Fl/Fl/Fl/Fl/Fl/Fl/Fl/Fl]", "too many stream filters"},
        {"/Filter/FlateDecode/DecodeParms<</Predictor 2>>", "TIFF predictor not supported"},
    };
    for (const auto& [dict, error] : errors) {
        SCOPED_TRACE(dict);
        PdfWriter w = PdfMinimal();
        w.Stream(4, dict, PdfDeflate("x"));
        w.XRefTable({"/Root 1 0 R"});
        auto doc = Loaded(w.Data());
        EXPECT_EQ(ErrorOf([&] { doc->StreamBytes(4); }), error);
    }
}

TEST(PdfDocStreams, InflateErrors) {
    EXPECT_EQ(InflateBytes(PdfDeflate("abc")), "abc");
    // Bytes after the end of the zlib stream are ignored, as a wrong /Length can leave some there.
    EXPECT_EQ(InflateBytes(PdfDeflate("abc") + "trailing junk"), "abc");
    EXPECT_EQ(ErrorOf([] { InflateBytes(""); }), "empty compressed PDF stream");
    EXPECT_EQ(ErrorOf([] { InflateBytes("not zlib at all"); }), "a compressed PDF stream is damaged or truncated");
    const std::string full = PdfDeflate(std::string(100000, 'q'));
    // Six bytes less removes the four-byte checksum and the end of the deflate data. The part
    // already decoded must not be returned as if it were complete.
    EXPECT_EQ(ErrorOf([&] { InflateBytes(full.substr(0, full.size() - 6)); }),
              "a compressed PDF stream is damaged or truncated");
    // 67108864 is 64 * 1024 * 1024: exactly the limit passes and one byte more fails.
    EXPECT_EQ(InflateBytes(PdfDeflate(std::string(67108864, '\0'))).size(), 67108864u);
    EXPECT_EQ(ErrorOf([] { InflateBytes(PdfDeflate(std::string(67108865, '\0'))); }),
              "a PDF stream decompresses to more than 64 MB");
}

TEST(PdfDocStreams, PngPredictorRows) {
    // The parsed object is owned by the caller and stays valid after the lexer is gone.
    auto parms = [](const std::string& text) {
        TPdfLexer lex(text);
        return lex.ParseObject();
    };
    // Every filter type, for one- and three-byte pixels, against the independent encoder.
    std::string image;
    // Sixty bytes make five rows of 12, one for each filter type from 0 to 4. One colour by 12
    // columns and three colours by 4 columns both give 12 bytes per row, so the same image serves
    // both; only the distance to the left neighbour changes, from one byte to three.
    for (int i = 0; i < 12 * 5; ++i) image.push_back(static_cast<char>((i * 37 + i / 7 * 91) & 0xFF));
    for (const auto& [colors, columns] : {std::pair{1, 12}, std::pair{3, 4}}) {
        const auto p = parms("<</Predictor 15/Colors " + std::to_string(colors) + "/Columns " +
                             std::to_string(columns) + ">>");
        const std::string encoded = testkit::PdfPngPredict(image, 12, colors, {0, 1, 2, 3, 4});
        EXPECT_EQ(ApplyPngPredictor(encoded, p.get()), image) << colors;
        // A trailing partial row is dropped.
        EXPECT_EQ(ApplyPngPredictor(encoded + std::string("\x02" "abc", 4), p.get()), image) << colors;
    }
    // Paeth by hand: row 1 is 10 20; row 2 holds the differences 5 5. First byte: a=0 b=10
    // c=0, p=10 picks b, 10+5 = 15. Second: a=15 b=20 c=10, p=25, distances 10 5 15 pick b,
    // 20+5 = 25.
    const std::string rows = std::string("\x00\x0A\x14", 3) + std::string("\x04\x05\x05", 3);
    EXPECT_EQ(ApplyPngPredictor(rows, parms("<</Predictor 12/Columns 2>>").get()),
              std::string("\x0A\x14\x0F\x19", 4));
    // Average sums without overflow: (250 + 250) / 2 = 250.
    const std::string avg = std::string("\x00\xFA\xFA", 3) + std::string("\x03\x00\x00", 3);
    // The second row has type 3 and zero differences, so it shows the averages themselves:
    // (0+250)/2 = 125 = 7D, then (125+250)/2 = 187 = BB. The second sum is 375, which would wrap
    // if it were kept in a byte.
    EXPECT_EQ(ApplyPngPredictor(avg, parms("<</Predictor 12/Columns 2>>").get()),
              std::string("\xFA\xFA\x7D\xBB", 4));

    // Missing parameters and predictor 1 both mean that the data has no row type bytes and is
    // returned unchanged.
    EXPECT_EQ(ApplyPngPredictor("abc", nullptr), "abc");
    EXPECT_EQ(ApplyPngPredictor("abc", parms("<</Predictor 1>>").get()), "abc");
    // The column count is 2 to the power 62, and times 8 bits it no longer fits in 64 bits. The
    // four bytes are less than one such row, so they are dropped as a partial row without an
    // error.
    EXPECT_EQ(ApplyPngPredictor(std::string("\x00" "abc", 4), parms("<</Predictor 10/Columns 4611686018427387904>>").get()),
              "");
    // Each value must be checked before any multiplication: in the last case 2^32 * 2^32 wraps to
    // 0 in 64 bits, and a check on the product alone would see a harmless number.
    const std::pair<std::string, std::string> errors[] = {
        {"<</Predictor 2>>", "TIFF predictor not supported"},
        {"<</Predictor 12/Columns 0>>", "invalid predictor parameters"},
        {"<</Predictor 12/Columns -5>>", "invalid predictor parameters"},
        {"<</Predictor 12/Colors 0>>", "invalid predictor parameters"},
        {"<</Predictor 12/Colors 33>>", "invalid predictor parameters"},
        {"<</Predictor 12/BitsPerComponent 17>>", "invalid predictor parameters"},
        {"<</Predictor 12/Colors 4294967296/BitsPerComponent 4294967296>>", "invalid predictor parameters"},
    };
    for (const auto& [p, error] : errors) {
        SCOPED_TRACE(p);
        const auto parameters = parms(p);
        EXPECT_EQ(ErrorOf([&] { ApplyPngPredictor(std::string(64, '\x01'), parameters.get()); }), error);
    }
}

// ---- objects ----

TEST(PdfDocObjects, ObjectStreamLookupByIndexAndByFallback) {
    PdfWriter w;
    w.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    w.Entry({3, 2, 4, 0});   // wrong index: the pair at index 0 is object 2
    w.Entry({9, 2, 4, 1});   // not in the stream at all
    w.Entry({8, 2, 77, 0});  // its stream does not exist
    w.Entry({10, 2, 1, 0});  // its "stream" is the catalog, which has no stream data
    w.ObjectStream(4, {{2, "<</Type/Pages/Kids[]/Count 0>>"}, {3, "(three)"}, {5, "(five, first)"},
                       {5, "(five, second)"}});
    w.Entry({5, 2, 4, 7});  // after ObjectStream's own entries: ignored, index 2 stays
    w.XRefStream(6, {"/Root 1 0 R"});
    auto doc = Loaded(w.Data());
    // The bad entries above do not spoil loading: the table is accepted as it stands, and their
    // errors appear only when the objects are requested.
    ASSERT_FALSE(doc->Reconstructed());
    EXPECT_EQ(doc->GetObject(2)->Get("Type")->Token, "Pages");
    // The entry says index 0, where the pair is numbered 2, so the object is found by searching
    // the header for its number.
    EXPECT_EQ(doc->GetObject(3)->Token, "three");
    // Index 2 really holds a pair numbered 5, so it is used directly and the later pair with the
    // same number plays no part.
    EXPECT_EQ(doc->GetObject(5)->Token, "five, first");
    EXPECT_EQ(ErrorOf([&] { doc->GetObject(9); }), "object not found in its object stream");
    EXPECT_EQ(ErrorOf([&] { doc->GetObject(8); }), "object stream not found");
    EXPECT_EQ(ErrorOf([&] { doc->GetObject(10); }), "stream object 1 not found");
    // A packed object cannot carry stream data of its own, so this fails although GetObject(2)
    // succeeds.
    EXPECT_EQ(ErrorOf([&] { doc->StreamBytes(2); }), "stream object 2 not found");

    // With the index wrong, the last pair with the number is taken.
    PdfWriter w2;
    w2.Object(1, "<</Type/Catalog>>");
    w2.Entry({5, 2, 4, 0});
    w2.ObjectStream(4, {{2, "(two)"}, {5, "(five, first)"}, {5, "(five, second)"}});
    w2.XRefStream(6, {"/Root 1 0 R"});
    EXPECT_EQ(Loaded(w2.Data())->GetObject(5)->Token, "five, second");
}

TEST(PdfDocObjects, ObjectStreamHeaderErrors) {
    // /First given as a reference counts as missing, since references are not followed for these
    // numbers. One million objects is the highest /N, and a negative count gets the same error as
    // one too large.
    const std::pair<std::string, std::string> cases[] = {
        {"/Type/ObjStm/First 4", "/N missing"},
        {"/Type/ObjStm/N 1", "/First missing"},
        {"/Type/ObjStm/N 1/First 4 0 R", "/First missing"},
        {"/Type/ObjStm/N 1000001/First 4", "too many objects in a PDF object stream"},
        {"/Type/ObjStm/N -1/First 4", "too many objects in a PDF object stream"},
    };
    for (const auto& [dict, error] : cases) {
        SCOPED_TRACE(dict);
        PdfWriter w = PdfMinimal();
        // The pair "7 0 " takes four bytes, which is why /First is 4; the stream is sound except
        // for the dictionary under test.
        w.Stream(4, dict, "7 0 (seven)");
        w.Entry({7, 2, 4, 0});
        w.XRefStream(5, {"/Root 1 0 R"});
        auto doc = Loaded(w.Data());
        EXPECT_EQ(ErrorOf([&] { doc->GetObject(7); }), error);
    }
}

TEST(PdfDocObjects, ReferencesAndNestedLoads) {
    PdfWriter w = PdfMinimal();
    // Objects 10 to 49 each refer to the next number, a chain of 40 references that ends at the
    // string in object 50.
    for (int i = 10; i < 50; ++i) w.Object(i, std::to_string(i + 1) + " 0 R");
    w.Object(50, "(end)");
    w.Entry({60, 1, static_cast<std::int64_t>(w.Data().find("2 0 obj")), 0});  // object 2's header
    // Objects 100 to 139 each claim to lie in the stream with the next number, so loading 100
    // needs 101, which needs 102, and so on.
    for (int i = 100; i < 140; ++i) w.Entry({i, 2, i + 1, 0});
    w.XRefStream(200, {"/Root 1 0 R"});
    auto doc = Loaded(w.Data());
    ASSERT_FALSE(doc->Reconstructed());

    TPdfObj start(pkRef);
    start.RefNum = 10;
    TPdfObj* reached = doc->Resolve(&start);
    ASSERT_NE(reached, nullptr);
    // At the limit Resolve returns the reference it has reached instead of raising an error, so a
    // caller that needs a real value must check the kind.
    EXPECT_EQ(reached->Kind, pkRef);
    EXPECT_EQ(reached->RefNum, 42);  // 32 steps from 10
    TPdfObj near(pkRef);
    // From 30 the end is 20 steps away, within the limit of 32.
    near.RefNum = 30;
    EXPECT_EQ(doc->Resolve(&near)->Token, "end");
    TPdfObj nowhere(pkRef);
    nowhere.RefNum = 77;
    EXPECT_EQ(doc->Resolve(&nowhere), nullptr);
    EXPECT_EQ(doc->Resolve(nullptr), nullptr);

    // The number in the object's header is compared with the one requested: the entry for 60 leads
    // to "2 0 obj".
    EXPECT_EQ(ErrorOf([&] { doc->GetObject(60); }), "cross-reference entry points to the wrong object");
    EXPECT_EQ(ErrorOf([&] { doc->GetObject(100); }), "object references nested too deeply");
    // The count of loads in progress is back to zero after the error.
    EXPECT_EQ(doc->GetObject(3)->Get("Type")->Token, "Page");
}

// ---- reconstruction ----

TEST(PdfDocReconstruct, FindsObjectsTrailersAndCatalogs) {
    {  // no trailer at all: the catalog found by type, with its header's generation
        const std::string file = "%PDF-1.4\n1 3 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                                 "2 0 obj <</Type/Pages>> endobj\n2 0 obj (newer two) endobj\n"
                                 "99999999999 0 obj (too big) endobj\nx3 0 obj 4 0 obj (four)endobj";
        // No startxref is present, so Load goes straight to the scan. Among the headers for object
        // 2 the later one wins, and a number too large for an object is passed over without an
        // error.
        auto doc = Loaded(file);
        EXPECT_TRUE(doc->Reconstructed());
        EXPECT_EQ(doc->Trailer()->Get("Root")->RefNum, 1);
        EXPECT_EQ(doc->Trailer()->Get("Root")->RefGen, 3);
        EXPECT_EQ(doc->GetObject(2)->Token, "newer two");
        EXPECT_EQ(doc->XRef().size(), 3u);  // 1, 2, 4; "x3" does not begin a token
        EXPECT_EQ(doc->GetObject(4)->Token, "four");
    }
    {  // the last trailer with /Root wins; one without /Root is ignored
        const std::string file = "1 0 obj <</Type/Catalog>> endobj 2 0 obj <</Type/Catalog>> endobj\n"
                                 "trailer <</Root 1 0 R/Size 3>>\ntrailer <</Root 2 0 R>>\ntrailer <</Size 9>>"
                                 "\ntrailer [ broken\ntrailer";
        auto doc = Loaded(file);
        EXPECT_EQ(doc->Trailer()->Get("Root")->RefNum, 2);
        // The chosen trailer is not completed from the others: /Size 3 stands in the first one and
        // is not carried over. The broken trailer and the bare keyword at the end are passed over.
        EXPECT_EQ(doc->Trailer()->Get("Size"), nullptr);
    }
    {  // a catalog inside an object stream; its objects become compressed entries
        PdfWriter w;
        w.ObjectStream(4, {{1, "<</Type/Catalog/Pages 2 0 R>>"}, {2, "<</Type/Pages/Count 0>>"}});
        // Object 2 now exists both packed and plain, and no cross-reference section is written, so
        // the scan has to choose between the two.
        w.Object(2, "(plain two)");
        const auto doc = Loaded(w.Data());
        EXPECT_TRUE(doc->Reconstructed());
        EXPECT_EQ(doc->Trailer()->Get("Root")->RefNum, 1);
        EXPECT_EQ(doc->XRef().at(1).Kind, 2);
        EXPECT_EQ(doc->XRef().at(1).Offset, 4);
        EXPECT_EQ(doc->XRef().at(2).Kind, 1);  // a plain header stays first
        EXPECT_EQ(doc->GetObject(1)->Get("Type")->Token, "Catalog");
    }
    {  // a cross-reference stream's dictionary stands in for the trailer
        const std::string file = "1 0 obj <</Type/XRef/Root 7 0 R/Info 8 0 R/Length 0>>stream\n\nendstream endobj\n"
                                 "2 0 obj <</Type/Catalog>> endobj";
        auto doc = Loaded(file);
        // The dictionary's /Root is taken as it stands, although no object 7 exists and object 2
        // is a catalog; the search by type is for files that name no root.
        EXPECT_EQ(doc->Trailer()->Get("Root")->RefNum, 7);
        EXPECT_EQ(doc->Trailer()->Get("Info")->RefNum, 8);
    }
    EXPECT_EQ(ErrorOf([] { Loaded("1 0 obj <</Type/Page>> endobj trailer <</Size 2>>"); }),
              "no document catalog found");
}

TEST(PdfDocReconstruct, ReconstructAfterLoadStartsAfresh) {
    PdfWriter w = PdfMinimal("/Metadata 4 0 R");
    w.Stream(4, "/Type/Metadata", kLines);
    w.XRefTable({"/Root 1 0 R"});
    auto doc = Loaded(w.Data());
    ASSERT_FALSE(doc->Reconstructed());
    EXPECT_EQ(doc->StreamBytes(4), kLines);
    doc->Reconstruct();
    EXPECT_TRUE(doc->Reconstructed());
    // Entry 0 came from the table, and the scan finds no header for it, so its absence shows that
    // the old entries were discarded and not merged.
    EXPECT_EQ(doc->XRef().count(0), 0u);
    // Reading the stream again shows that objects loaded before the rebuild do not get in the way
    // of the new table.
    EXPECT_EQ(doc->StreamBytes(4), kLines);
    EXPECT_EQ(doc->Trailer()->Get("Root")->RefNum, 1);
}

// ---- bounds for hostile files ----

TEST(PdfDocBounds, CrossReferenceStreamFields) {
    // A width may be 0 to 8, but not all three may be 0, as an entry would then take no bytes. A
    // subsection's count is held against the entries that the whole data can contain: 5 bytes at 3
    // per entry hold one, so a count of 2 fails, while two subsections of 1 pass and the second
    // runs out of data. The lone 44 has no count and is ignored. A huge /Size without /Index is no
    // error.
    const std::string bad[][2] = {
        {"/W[9 0 0]", "invalid /W"},
        {"/W[0 0 0]", "invalid /W"},
        {"/W[1 -1 1]", "invalid /W"},
        {"/W[1 1.5 1]", "invalid /W"},
        {"/W 3 0 R", "invalid /W"},
        {"/W[1 1 1]/Index[0 -1]", "invalid /Index"},
        {"/W[1 1 1]/Index[0 2147483647]", "invalid /Index"},
        {"/W[1 1 1]/Index[0 2 9 1]", "invalid /Index"},  // 5 bytes hold one entry
        {"/W[1 1 1]/Index[0 1 9 1 44]", ""},
        {"/W[8 8 8]/Size 4611686018427387904", ""},
    };
    for (const auto& [dict, error] : bad) {
        SCOPED_TRACE(dict);
        const std::string file = "1 0 obj <</Type/XRef" + dict + "/Length 5>>stream\n\x01\x02\x03\x04\x05\nendstream";
        TTestDoc doc(file);
        std::int64_t prev = 0;
        EXPECT_EQ(ErrorOf([&] { doc.ReadXRefStream(0, true, prev); }), error);
        // Load falls back to scanning, which finds no catalog here.
        EXPECT_EQ(ErrorOf([&] { Loaded(file + "\nstartxref\n0\n%%EOF"); }), "no document catalog found");
    }
}

TEST(PdfDocBounds, EntryCountsAreBounded) {
    auto xrefFile = [](const std::string& index, std::size_t bytes) {
        // With widths 0 0 1 an entry takes one byte, so the byte count equals the number of
        // entries, and repeated bytes deflate to a small file.
        const std::string data = PdfDeflate(std::string(bytes, '\x07'));
        return "1 0 obj <</Type/XRef/W[0 0 1]/Index[" + index + "]/Filter/FlateDecode/Length " +
               std::to_string(data.size()) + ">>stream\n" + data + "\nendstream";
    };
    // The second case repeats the same million numbers five times. The table would never grow past
    // the limit, so the check must count the entries read and not those stored.
    const std::pair<std::string, std::size_t> cases[] = {
        {"0 1000000 1000000 1", 1000001},                                    // one more than allowed
        {"0 1000000 0 1000000 0 1000000 0 1000000 0 1000000", 5000000},  // the same ones again
    };
    for (const auto& [index, bytes] : cases) {
        SCOPED_TRACE(index);
        TTestDoc doc(xrefFile(index, bytes));
        std::int64_t prev = 0;
        std::string error;
        EXPECT_LT(SecondsOf([&] { error = ErrorOf([&] { doc.ReadXRefStream(0, true, prev); }); }), kQuick);
        EXPECT_EQ(error, "too many PDF objects");
    }
    // 999999 + 1 entries reach the limit of one million exactly and are accepted.
    TTestDoc ok(xrefFile("0 999999 1000000 1", 1000000));
    std::int64_t prev = 0;
    ok.ReadXRefStream(0, true, prev);
    EXPECT_EQ(ok.XRef().size(), 1000000u);
}

TEST(PdfDocBounds, ReconstructionWorkIsLinear) {
    std::string objects, trailers, comments;
    // The strings opened here are never closed, so parsing at any header would run to the end of
    // the file. With more than 70,000 headers in a megabyte the work would grow with the square of
    // the size. The third file does the same with a comment that no line break ends.
    for (int i = 1; objects.size() < 1000000; ++i) objects += std::to_string(i) + " 0 obj (";
    for (int i = 1; trailers.size() < 1000000; ++i) trailers += "trailer (";
    while (comments.size() < 1000000) comments += "%1 ";
    for (const std::string* file : {&objects, &trailers, &comments}) {
        TTestDoc doc(*file);
        std::string error;
        EXPECT_LT(SecondsOf([&] { error = ErrorOf([&] { doc.Load(); }); }), kQuick);
        // The text shows that a limit on work stopped the scan; merely finding no catalog would
        // give another message.
        EXPECT_EQ(error, "the PDF needs too much work to read");
    }
    // A well-formed file of the same size and many numbers reconstructs.
    PdfWriter w = PdfMinimal();
    std::string numbers;
    while (numbers.size() < 1000000) numbers += "0 0 0 1 rg 100 200 m 300 400 l ";
    w.Stream(4, "", numbers);
    // A trailer without a cross-reference section forces the scan over the large stream. The work
    // limit must leave room for ordinary page content full of numbers.
    w.Raw("trailer <</Root 1 0 R>>\n");
    auto doc = Loaded(w.Data());
    EXPECT_TRUE(doc->Reconstructed());
    EXPECT_EQ(doc->StreamBytes(4).size(), numbers.size());
}

TEST(PdfDocBounds, DecodedBytesPerDocument) {
    // Each stream inflates to exactly 64 MB, which is allowed for one stream, so only a total kept
    // across the document can stop the series. Four of them make 268435456 bytes, the full 256 MB,
    // and the fifth goes over.
    const std::string bomb = PdfDeflate(std::string(67108864, '\0'));
    PdfWriter w = PdfMinimal();
    for (int i = 4; i < 9; ++i) w.Stream(i, "/Filter/FlateDecode", bomb);
    w.ObjectStream(9, {{20, "(twenty)"}});
    w.XRefStream(10, {"/Root 1 0 R"});
    auto doc = Loaded(w.Data());
    std::string error;
    EXPECT_LT(SecondsOf([&] {
                  for (int i = 4; i < 8; ++i) EXPECT_EQ(doc->StreamBytes(i).size(), 67108864u);
                  error = ErrorOf([&] { doc->StreamBytes(8); });
              }),
              kQuick);
    EXPECT_EQ(error, "the PDF's streams decompress to more than 256 MB");
    // Loading a packed object draws on the same total, so once it is used up object 20 cannot be
    // read either, however small its stream is.
    EXPECT_EQ(ErrorOf([&] { doc->GetObject(20); }), "the PDF's streams decompress to more than 256 MB");
}

TEST(PdfDocBounds, FileSize) {
    TempFolder tmp;
    const std::string big = tmp / "big.pdf";
    { std::ofstream(big, std::ios::binary).put('%'); }
    // One byte more than 256 * 1024 * 1024. Growing the file this way avoids building that much
    // data in memory.
    std::filesystem::resize_file(big, 268435457);
    EXPECT_EQ(ErrorOf([&] { ReadPdfFileBytes(big); }), "the PDF is larger than 256 MB");
    const std::string small = tmp / "small.pdf";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before it is read.
    std::ofstream(small, std::ios::binary) << "%PDF-1.7\n";
    EXPECT_EQ(ReadPdfFileBytes(small), "%PDF-1.7\n");
    EXPECT_THROW(ReadPdfFileBytes(tmp / "missing.pdf"), rtl::EFOpenError);

    // The mapped file has the same bounds, for reading and for an update, and maps an
    // empty file as no bytes.
    for (const auto access : {TPdfFile::TAccess::Read, TPdfFile::TAccess::Update}) {
        EXPECT_EQ(ErrorOf([&] { TPdfFile file(big, access); }), "the PDF is larger than 256 MB");
        EXPECT_EQ(TPdfFile(small, access).Bytes(), "%PDF-1.7\n");
        EXPECT_THROW(TPdfFile(tmp / "missing.pdf", access), rtl::EFOpenError);
        // The path names the folder itself, which must be refused with the same exception as a
        // missing file.
        EXPECT_THROW(TPdfFile(tmp / ".", access), rtl::EFOpenError);
    }
    const std::string empty = tmp / "empty.pdf";
    std::ofstream(empty, std::ios::binary).flush();
    EXPECT_EQ(TPdfFile(empty, TPdfFile::TAccess::Read).Bytes(), "");
}

// ---- unit routines ----

TEST(PdfDocRoutines, TextAndDictionaryIntegers) {
    EXPECT_EQ(BytesToText(""), "");
    EXPECT_EQ(BytesToText("K\xC3\xA4se"), "K\xC3\xA4se");
    // One byte that is not valid UTF-8 makes the whole text be read as Windows-1252: E4 becomes C3
    // A4, and 80, the euro sign there, becomes E2 82 AC. Valid UTF-8 is returned as it is,
    // including a leading byte order mark.
    EXPECT_EQ(BytesToText("K\xE4se \x80"), "K\xC3\xA4se \xE2\x82\xAC");
    EXPECT_EQ(BytesToText("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");

    TPdfLexer lex("<</N 5/R 3 0 R/Big 4294967296/F 2.7/S (x)>>");
    const auto d = lex.ParseObject();
    EXPECT_EQ(RequireDictInt(d.get(), "N"), 5);
    EXPECT_EQ(RequireDictInt(d.get(), "Big"), 4294967296LL);
    // Fractions are cut off, so 2.7 gives 2.
    EXPECT_EQ(RequireDictInt(d.get(), "F"), 2);
    // References are not followed here, so /R counts as missing although the key exists.
    EXPECT_EQ(ErrorOf([&] { RequireDictInt(d.get(), "R"); }), "/R missing");
    EXPECT_EQ(ErrorOf([&] { RequireDictInt(d.get(), "S"); }), "/S missing");
    EXPECT_EQ(ErrorOf([&] { RequireDictInt(nullptr, "N"); }), "/N missing");
    EXPECT_EQ(DictIntOrDefault(d.get(), "N", 9), 5);
    EXPECT_EQ(DictIntOrDefault(d.get(), "R", 9), 9);
    // 4294967296 does not fit in 32 bits. This routine then returns the default, while
    // RequireDictInt returns the full value.
    EXPECT_EQ(DictIntOrDefault(d.get(), "Big", 9), 9);
    EXPECT_EQ(DictIntOrDefault(d.get(), "Missing", -1), -1);
    EXPECT_EQ(DictIntOrDefault(nullptr, "N", 4), 4);
}

// ---- against qpdf ----

namespace {

// qpdf's --show-xref lines: "1/0: uncompressed; offset = 15",
// "2/0: compressed; stream = 5, index = 0".
std::map<int, TXRefEntry> QpdfXRef(const std::string& text) {
    // Lines that match neither form are skipped. If qpdf fails and prints nothing the map stays
    // empty, and the size comparison in ExpectSameXRef reports it. For a packed object the stream
    // number goes into Offset and the index into Gen, the same layout the reader uses.
    std::map<int, TXRefEntry> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int num = 0, gen = 0;
        long long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &num, &gen, &a) == 3)
            out[num] = TXRefEntry{1, a, gen};
        else if (std::sscanf(line.c_str(), "%d/%d: compressed; stream = %lld, index = %lld", &num, &gen, &a, &b) == 4)
            out[num] = TXRefEntry{2, a, static_cast<std::int32_t>(b)};
    }
    return out;
}

void ExpectSameXRef(const TPdfDoc& doc, const std::map<int, TXRefEntry>& qpdf) {
    // Free entries are left out because the qpdf listing holds only objects in use.
    std::map<int, TXRefEntry> ours;
    for (const auto& [n, e] : doc.XRef())
        if (e.Kind != 0) ours[n] = e;
    ASSERT_EQ(ours.size(), qpdf.size());
    for (const auto& [n, e] : qpdf) {
        SCOPED_TRACE(n);
        // Needed before the lookups below: operator[] would add an empty entry for a missing
        // number and hide the real cause of the failure.
        ASSERT_TRUE(ours.count(n));
        EXPECT_EQ(ours[n].Kind, e.Kind);
        EXPECT_EQ(ours[n].Offset, e.Offset);
        EXPECT_EQ(ours[n].Gen, e.Gen);
    }
}

}  // namespace

TEST(PdfDocQpdf, CrossReferenceMapMatchesQpdf) {
    if (!HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    TempFolder tmp;
    for (const auto& [name, bytes] : testkit::PdfSampleFiles()) {
        SCOPED_TRACE(name);
        const std::string in = tmp / name;
        {
            // The inner block closes the file, so its contents are written out before qpdf opens
            // it.
            std::ofstream f(in, std::ios::binary);
            f << bytes;
        }
        auto doc = Loaded(bytes);
        // A rebuilt table comes from our own scan and need not match what qpdf makes of a damaged
        // file, so only tables read from the file are compared.
        if (!doc->Reconstructed()) ExpectSameXRef(*doc, QpdfXRef(RunCommand("qpdf --show-xref " + in + " 2>/dev/null")));
        // With "generate" qpdf packs objects into object streams and must write a cross-reference
        // stream; with "disable" it writes a classic table. Together the two modes run both
        // readers over the same content.
        for (const char* mode : {"generate", "disable"}) {
            SCOPED_TRACE(mode);
            const std::string out = tmp / (std::string(mode) + "-" + name);
            int status = 0;
            RunCommand(std::string("qpdf --object-streams=") + mode + " " + in + " " + out + " 2>/dev/null", &status);
            // The written file is the condition for going on, because qpdf ends with a non-zero
            // status for mere warnings, which damaged samples can cause.
            ASSERT_TRUE(std::filesystem::exists(out));
            auto theirs = Loaded(ReadPdfFileBytes(out));
            EXPECT_FALSE(theirs->Reconstructed());
            EXPECT_EQ(theirs->LastXRefIsStream(), std::string(mode) == "generate");
            ExpectSameXRef(*theirs, QpdfXRef(RunCommand("qpdf --show-xref " + out + " 2>/dev/null")));
            // The metadata stream, decoded by us and by qpdf.
            TPdfObj* catalog = theirs->Resolve(theirs->Trailer()->Get("Root"));
            ASSERT_NE(catalog, nullptr);
            if (const TPdfObj* meta = catalog->Get("Metadata")) {
                // Get returns the reference itself, unresolved, so RefNum is the number to give to
                // qpdf, which then prints the data with its filters removed.
                const std::string expected = RunCommand("qpdf --show-object=" + std::to_string(meta->RefNum) +
                                                 " --filtered-stream-data " + out + " 2>/dev/null");
                EXPECT_EQ(theirs->StreamBytes(meta->RefNum), expected);
            }
        }
    }
}

// Every sample loads; the damaged ones by reconstruction. With SORVANE_WRITE_PDF_CORPUS
// set to a folder, the samples are written there as the fuzzer's seeds.
TEST(PdfDocSamples, AllLoad) {
    const char* corpus = std::getenv("SORVANE_WRITE_PDF_CORPUS");
    for (const auto& [name, bytes] : testkit::PdfSampleFiles()) {
        SCOPED_TRACE(name);
        auto doc = Loaded(bytes);
        // rfind with position 0 tests for a prefix. The sample names thus carry the expectation:
        // names starting with "damaged" or "no-xref" must need the scan, and the rest must load
        // without it.
        EXPECT_EQ(doc->Reconstructed(), name.rfind("damaged", 0) == 0 || name.rfind("no-xref", 0) == 0);
        EXPECT_EQ(doc->Resolve(doc->Trailer()->Get("Root"))->Get("Type")->Token, "Catalog");
        if (corpus) {
            // The folder has to exist already, since ofstream creates files but no folders.
            std::ofstream f(std::string(corpus) + "/" + name, std::ios::binary);
            f << bytes;
        }
    }
}
