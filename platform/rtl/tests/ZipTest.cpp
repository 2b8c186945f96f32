// The ZIP reader and writer, checked against byte-level fixtures and against unzip and
// Python's zipfile as independent producers and consumers.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <tuple>
#include <optional>
#include <zlib.h>

#include "platform/rtl/Files.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"
#include "testkit/ZipBuilder.h"

namespace {

using rtl::TZipCompression;
using rtl::TZipReadResult;
using rtl::TZipReader;
using testkit::Bytes;
using testkit::ErrorOf;
using testkit::ToBytes;
using testkit::ZipBuilder;

// Tests that need real files or outside programs use this fixture, since Path, Run, FTemp and
// FLastOutput come from its base. Tests that stay in memory use plain TEST instead.
class ZipTest : public testkit::OracleTest {};

// Produces the same bytes for the same n on every run, so a test can call it again rather than
// keep the data. The multiplication wraps modulo 2^32 by the rules of unsigned arithmetic. The
// first step gives x = 3554416254, whose upper half 54236 is divisible by 7, so the first byte is
// 'a'. With seven letters in use, Huffman coding alone takes each byte to about three bits.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    std::uint32_t x = 12345;
    for (auto& c : b) {
        x = x * 1103515245 + 12345;
        c = static_cast<std::uint8_t>((x >> 16) % 7 + 'a');  // compressible but not trivial
    }
    return b;
}

// The 1 GiB limit is far above any fixture here, so a result other than zrOk points to the entry
// and not to the limit. EXPECT does not stop the test, so the caller still gets whatever is in out
// and its own comparison fails as well.
Bytes ReadAll(TZipReader& z, int index, bool verifyCrc = true) {
    Bytes out;
    EXPECT_EQ(z.ReadBytes(index, 1u << 30, out, verifyCrc), TZipReadResult::zrOk) << z.FileName(index);
    return out;
}

// Takes the bytes by value and moves them into a stream that the reader receives as a unique_ptr,
// so a temporary such as the result of Build() can be passed without being kept alive.
void OpenBytes(TZipReader& z, Bytes bytes) {
    z.Open(std::make_unique<rtl::TMemoryStream>(std::move(bytes)));
}

// --- streams -----------------------------------------------------------------------

TEST(StreamsTest, MemoryViewAndFileStreamsBehaveAsTheLibrarysDo) {
    rtl::TMemoryStream m;
    m.Seek(4, rtl::TSeekOrigin::soBeginning);
    m.WriteBuffer("ab", 2);  // the gap is zero-filled
    EXPECT_EQ(m.Bytes(), (Bytes{0, 0, 0, 0, 'a', 'b'}));
    char buf[8];
    // Position 5 of 6 leaves one byte. Read may return less than was asked for and then gives 0 at
    // the end, while ReadBuffer treats the same shortage as an error.
    m.SetPosition(5);
    EXPECT_EQ(m.Read(buf, 8), 1u);
    EXPECT_EQ(m.Read(buf, 8), 0u);
    m.SetPosition(5);
    EXPECT_EQ(ErrorOf([&] { m.ReadBuffer(buf, 2); }), "Stream read error");

    rtl::TMemoryStream base(ToBytes("0123456789"));
    // Offset 3 and length 4 cover the bytes 3 to 6, which is "3456". The read below asks for 8
    // bytes and must stop at the end of the view, although the base goes on to "789".
    rtl::TStreamView view(base, 3, 4);
    EXPECT_EQ(view.Size(), 4);
    base.SetPosition(9);  // the view keeps its own position
    ASSERT_EQ(view.Read(buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(view.Read(buf, 8), 0u);

    EXPECT_EQ(ErrorOf([] { rtl::TFileStream("/nonexistent/x.zip", rtl::TFileMode::fmOpenRead); }),
              "Cannot open file \"/nonexistent/x.zip\". No such file or directory");
}

// --- writer and reader together ------------------------------------------------------

TEST_F(ZipTest, WrittenArchiveReadsBackInOrderWithSizesAndCrcs) {
    const Bytes big = Pattern(300000);  // several 64 KiB blocks
    {
        // The writer and the file stream live in their own block, so both are gone and the file is
        // closed before the reader opens the same path. The block also exercises the different
        // sources that Add accepts: text, a stream and a span.
        rtl::TFileStream f(Path("a.zip"), rtl::TFileMode::fmCreate);
        rtl::TZipWriter w(f);
        w.Add(std::string_view("{\"a\":1}"), "0.manifest.json", TZipCompression::zcDeflate);
        rtl::TMemoryStream payload(big);
        w.Add(payload, "0.payload", TZipCompression::zcStored);
        w.Add(std::string_view(""), "empty", TZipCompression::zcDeflate);
        w.Add(std::span<const std::uint8_t>(big), "docs/Größe €.xml", TZipCompression::zcDeflate);
        // Compresses so well that all input is taken long before the output is out.
        w.Add(std::span<const std::uint8_t>(Bytes((1 << 20) + 1, ' ')), "blank.xml", TZipCompression::zcDeflate);
        w.Close();
    }
    TZipReader z;
    z.Open(Path("a.zip"));
    // A fatal check, because the lines after it index entries 0 to 4.
    ASSERT_EQ(z.FileCount(), 5);
    EXPECT_EQ(z.FileName(0), "0.manifest.json");
    EXPECT_EQ(z.FileName(1), "0.payload");
    EXPECT_EQ(z.FileName(2), "empty");
    EXPECT_EQ(z.FileName(3), "docs/Größe €.xml");
    // In the ZIP format method 0 is stored and 8 is deflate. A stored entry has equal sizes on
    // both sides, while the deflated copy of the same data must come out smaller.
    EXPECT_EQ(z.FileInfo(1).CompressionMethod, 0);
    EXPECT_EQ(z.FileInfo(1).CompressedSize, big.size());
    EXPECT_EQ(z.FileInfo(3).CompressionMethod, 8);
    EXPECT_LT(z.FileInfo(3).CompressedSize, big.size());
    EXPECT_EQ(z.FileInfo(3).UncompressedSize, big.size());
    EXPECT_EQ(ReadAll(z, 0), ToBytes("{\"a\":1}"));
    EXPECT_EQ(ReadAll(z, 1), big);
    EXPECT_TRUE(ReadAll(z, 2).empty());
    EXPECT_EQ(ReadAll(z, 3), big);
    EXPECT_EQ(ReadAll(z, 4), Bytes((1 << 20) + 1, ' '));
}

// Reading an archive back with our own reader would miss a mistake that both sides share, so two
// independent programs judge the writer's output here, including an empty entry and names outside
// ASCII.
TEST_F(ZipTest, WrittenArchivePassesUnzipAndPythonZipfile) {
    {
        rtl::TFileStream f(Path("w.zip"), rtl::TFileMode::fmCreate);
        rtl::TZipWriter w(f);
        w.Add(std::string_view("hello hello hello"), "word/document.xml", TZipCompression::zcDeflate);
        w.Add(std::span<const std::uint8_t>(Pattern(200000)), "0.payload", TZipCompression::zcStored);
        w.Add(std::string_view(""), "empty.txt", TZipCompression::zcStored);
        w.Add(std::string_view("ü"), "Ärger.txt", TZipCompression::zcDeflate);
        w.Close();
    }
    ASSERT_EQ(Run({"/usr/bin/unzip", "-t", Path("w.zip")}), 0) << FLastOutput;
    const char* script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert z.namelist() == ['word/document.xml', '0.payload', 'empty.txt', '\\u00c4rger.txt'], z.namelist()\n"
        "assert z.read('\\u00c4rger.txt') == '\\u00fc'.encode()\n"
        "assert z.getinfo('0.payload').compress_type == zipfile.ZIP_STORED\n";
    EXPECT_EQ(Run({"/usr/bin/python3", "-c", script, Path("w.zip")}), 0) << FLastOutput;
}

TEST_F(ZipTest, ArchivesFromPythonAndZipReadBack) {
    // The archive comment puts 14 bytes behind the end record, so the reader has to search for
    // that record and cannot expect it at a fixed distance from the end of the file.
    const char* script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('stored.bin', bytes(range(256)) * 300, zipfile.ZIP_STORED)\n"
        "    z.writestr('deflated.xml', '<a>' + 'x' * 100000 + '</a>', zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('\\u00e9t\\u00e9.txt', 'summer', zipfile.ZIP_DEFLATED)\n"
        "    z.comment = b'made by python'\n";
    ASSERT_EQ(Run({"/usr/bin/python3", "-c", script, Path("py.zip")}), 0) << FLastOutput;
    TZipReader z;
    z.Open(Path("py.zip"));
    ASSERT_EQ(z.FileCount(), 3);
    Bytes stored;
    for (int i = 0; i < 300; ++i)
        for (int b = 0; b < 256; ++b) stored.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(ReadAll(z, z.IndexOf("stored.bin")), stored);
    // The upper-case name also checks the lookup without regard to case. The size is 3 bytes for
    // the opening tag, 100000 for the text and 4 for the closing tag.
    EXPECT_EQ(ReadAll(z, z.IndexOf("DEFLATED.XML")).size(), 100007u);
    // IndexOf returns -1 for an unknown name, so this stops the test before such a value is used
    // as an index.
    ASSERT_GE(z.IndexOf("été.txt"), 0);
    EXPECT_EQ(ReadAll(z, z.IndexOf("été.txt")), ToBytes("summer"));

    {
        // Each temporary ofstream is destroyed at the end of its statement, which flushes and
        // closes the file before zip reads it.
        std::ofstream(Path("one.txt")) << std::string(50000, 'q');
        std::ofstream(Path("two.txt")) << "two";
    }
    // With -j zip drops the directory part, so the entries are called one.txt and two.txt and not
    // by their path in the temporary directory.
    ASSERT_EQ(Run({"/usr/bin/zip", "-j", "-q", Path("cli.zip"), Path("one.txt"), Path("two.txt")}), 0) << FLastOutput;
    TZipReader c;
    c.Open(Path("cli.zip"));
    ASSERT_EQ(c.FileCount(), 2);
    EXPECT_EQ(ReadAll(c, c.IndexOf("one.txt")), ToBytes(std::string(50000, 'q')));
    EXPECT_EQ(ReadAll(c, c.IndexOf("two.txt")), ToBytes("two"));
}

// --- the directory ---------------------------------------------------------------------

TEST(ZipReaderTest, RefusesArchivesItCannotTrust) {
    struct Case {
        const char* what;
        std::function<void(ZipBuilder&)> shape;
        const char* error;
    };
    // Each row changes one thing in an otherwise readable archive of two entries. The counts show
    // how the checks differ: 1 on this disk against 2 in total looks like a multi-disk archive,
    // while 1 and 1, or 3 and 3, agree with each other but not with the directory. In the last row
    // the comment has 3 bytes but the record says 2, so the record does not end where the file
    // ends and is not accepted.
    const std::vector<Case> cases = {
        {"ZIP64 records", [](ZipBuilder& b) { b.Zip64Records(); }, "ZIP64 archives are not supported."},
        {"ZIP64 markers", [](ZipBuilder& b) { b.Zip64Markers(); }, "ZIP64 archives are not supported."},
        {"ZIP64 entry", [](ZipBuilder& b) { b.Entries()[0].zip64Extra = true; }, "ZIP64 archives are not supported."},
        {"second disk", [](ZipBuilder& b) { b.End().diskNumber = 1; }, "Multi-disk ZIP archives are not supported."},
        {"counts differ", [](ZipBuilder& b) { b.End().diskEntries = 1; }, "Multi-disk ZIP archives are not supported."},
        {"fewer entries counted", [](ZipBuilder& b) { b.End().diskEntries = b.End().totalEntries = 1; },
         "Invalid ZIP central directory."},
        {"more entries counted", [](ZipBuilder& b) { b.End().diskEntries = b.End().totalEntries = 3; },
         "Invalid ZIP central directory."},
        {"stub in front", [](ZipBuilder& b) { b.Stub(Bytes(100, 'M')); }, "Invalid ZIP central directory."},
        {"bytes after the record", [](ZipBuilder& b) { b.Append(Bytes{0}); },
         "ZIP end of central directory record not found."},
        {"comment length lies", [](ZipBuilder& b) { b.Comment("abc").End().commentLength = 2; },
         "ZIP end of central directory record not found."},
    };
    for (const Case& c : cases) {
        ZipBuilder b;
        b.Add("a.xml", "aaa");
        b.Add("b.xml", "bbb", true);
        // The shape runs after both Adds because some rows change Entries()[0], which has to exist
        // by then.
        c.shape(b);
        TZipReader z;
        EXPECT_EQ(ErrorOf([&] { OpenBytes(z, b.Build()); }), c.error) << c.what;
        // A failed Open must leave the reader closed, not half filled with the entries it had
        // parsed so far.
        EXPECT_FALSE(z.Active()) << c.what;
    }
}

TEST(ZipReaderTest, CommentAndEmptyArchiveOpen) {
    ZipBuilder b;
    b.Add("a.xml", "aaa");
    b.Comment(std::string(100, 'c'));
    TZipReader z;
    OpenBytes(z, b.Build());
    ASSERT_EQ(z.FileCount(), 1);
    EXPECT_EQ(ReadAll(z, 0), ToBytes("aaa"));

    // The same reader is opened again without being closed first. The count of 0 shows that the
    // entry of the previous archive is gone, and that an archive without entries is valid.
    OpenBytes(z, ZipBuilder().Build());
    EXPECT_EQ(z.FileCount(), 0);
}

TEST(ZipReaderTest, LooksNamesUpWithoutRegardToCaseFirstInDirectoryOrder) {
    ZipBuilder b;
    b.Add("word/document.xml", "first");
    b.Add("Word/Document.xml", "second");
    b.Add("Änderung.xml", "x");
    TZipReader z;
    OpenBytes(z, b.Build());
    EXPECT_EQ(z.IndexOf("WORD/DOCUMENT.XML"), 0);
    // This spelling matches entry 1 exactly, yet the answer is 0: the first match in directory
    // order wins and an exact match gets no preference.
    EXPECT_EQ(z.IndexOf("Word/Document.xml"), 0);
    EXPECT_EQ(z.IndexOf("änderung.XML"), 2);
    // The default comparison also folds letters such as Ä and ä. With znmIgnoreAsciiCase only A to
    // Z are folded, so the first letter must be spelled as in the archive, while the rest may
    // differ in case, as the next line shows.
    EXPECT_EQ(z.IndexOf("änderung.XML", rtl::TZipNameMatch::znmIgnoreAsciiCase), -1);
    EXPECT_EQ(z.IndexOf("ÄNDERUNG.XML", rtl::TZipNameMatch::znmIgnoreAsciiCase), 2);
    EXPECT_EQ(z.IndexOf("missing.xml"), -1);
    EXPECT_EQ(ErrorOf([&] { z.FileInfo(3); }), "ZIP entry index out of range.");
}

// --- entries -----------------------------------------------------------------------

TEST(ZipReaderTest, ReadBytesReportsSizesThatLie) {
    const Bytes data = Pattern(200000);
    // An unset declared or declaredCompressed leaves the entry consistent, as the first two rows
    // need. A set value makes the headers claim a size that the data does not have.
    struct Case {
        const char* what;
        bool deflate;
        std::optional<std::uint32_t> declared;
        std::optional<std::uint32_t> declaredCompressed;
        std::uint64_t limit;
        TZipReadResult result;
    };
    // The limit is inclusive: 200000 bytes pass at 200000 and fail at 199999. It also applies to
    // the compressed size, so a claim of 300000 fails at 250000 although the content would fit.
    // That claim also reaches past the end of this archive, so the limit has to be checked before
    // the position of the data, or an exception would come instead of zrTooLarge. The other rows
    // use a limit of 1 MiB, so that only the mismatch of sizes can decide the result.
    const std::vector<Case> cases = {
        {"stored, exact limit", false, {}, {}, 200000, TZipReadResult::zrOk},
        {"deflated, exact limit", true, {}, {}, 200000, TZipReadResult::zrOk},
        {"stored, above limit", false, {}, {}, 199999, TZipReadResult::zrTooLarge},
        {"compressed size above limit", true, {}, 300000, 250000, TZipReadResult::zrTooLarge},
        {"stored, longer than declared", false, 199999, {}, 1u << 20, TZipReadResult::zrTooLong},
        {"stored, shorter than declared", false, 200001, {}, 1u << 20, TZipReadResult::zrTruncated},
        {"deflated, inflates to more", true, 150000, {}, 1u << 20, TZipReadResult::zrTooLong},
        {"deflated, inflates to fewer", true, 200001, {}, 1u << 20, TZipReadResult::zrTruncated},
        {"deflated, compressed data cut", true, {}, 1000, 1u << 20, TZipReadResult::zrTruncated},
    };
    for (const Case& c : cases) {
        ZipBuilder b;
        // Add returns a reference to the entry inside the builder, so the sizes set through it
        // take effect in the later Build().
        auto& e = b.Add("part.xml", data, c.deflate);
        e.declaredSize = c.declared;
        e.declaredCompressed = c.declaredCompressed;
        TZipReader z;
        OpenBytes(z, b.Build());
        Bytes out;
        EXPECT_EQ(z.ReadBytes(0, c.limit, out, true), c.result) << c.what;
        // On any result but zrOk the output must be empty, even where part of the data had been
        // read before the mismatch showed. Callers therefore never see a partial entry.
        EXPECT_EQ(out.empty(), c.result != TZipReadResult::zrOk) << c.what;
        if (c.result == TZipReadResult::zrOk) {
            EXPECT_EQ(out, data) << c.what;
        }
    }
}

TEST(ZipReaderTest, EntryStreamRefusesWhatItCannotReadFaithfully) {
    struct Case {
        const char* what;
        std::function<void(testkit::ZipEntry&)> shape;
        const char* error;
    };
    // These faults come as exceptions that name the entry, unlike the size mismatches that
    // ReadBytes returns as a result. Names in the two headers are compared exactly, so PART.xml
    // fails although a lookup would accept it. In the row without deflate data, method 8 is
    // claimed for bytes of 0xFF: the first three bits ask for the reserved block type 3, so
    // inflating fails at once. The claim of 5000 compressed bytes exceeds what 3000 bytes of this
    // pattern deflate to and so runs into the directory.
    const std::vector<Case> cases = {
        {"local header names another entry", [](testkit::ZipEntry& e) { e.localName = "other.xml"; },
         "ZIP local header does not match the central directory: part.xml"},
        {"local header differs in case", [](testkit::ZipEntry& e) { e.localName = "PART.xml"; },
         "ZIP local header does not match the central directory: part.xml"},
        {"bzip2", [](testkit::ZipEntry& e) { e.method = 12; }, "Unsupported compression method in ZIP entry: part.xml"},
        {"encrypted", [](testkit::ZipEntry& e) { e.flags = 1; }, "Encrypted ZIP entries are not supported: part.xml"},
        {"wrong CRC", [](testkit::ZipEntry& e) { e.crc = 1; }, "CRC-32 mismatch in ZIP entry: part.xml"},
        {"not deflate data", [](testkit::ZipEntry& e) { e.method = 8; e.deflate = false; e.data = Bytes(64, 0xFF); },
         "Invalid compressed data in ZIP entry: part.xml"},
        {"data runs into the directory", [](testkit::ZipEntry& e) { e.declaredCompressed = 5000; },
         "Invalid ZIP local header: part.xml"},
    };
    for (const Case& c : cases) {
        ZipBuilder b;
        c.shape(b.Add("part.xml", Pattern(3000), true));
        TZipReader z;
        OpenBytes(z, b.Build());
        Bytes out;
        EXPECT_EQ(ErrorOf([&] { z.ReadBytes(0, 1u << 20, out, true); }), c.error) << c.what;
    }

    // Without the CRC check the same data reads; callers with their own hashes rely on it.
    ZipBuilder b;
    b.Add("part.xml", "content", true).crc = 1;
    TZipReader z;
    OpenBytes(z, b.Build());
    Bytes out;
    EXPECT_EQ(z.ReadBytes(0, 100, out, false), TZipReadResult::zrOk);
    EXPECT_EQ(out, ToBytes("content"));
}

// The stream from OpenEntry does not stop at the declared size, here 10 bytes for a content of 1
// MiB. Code that reads it directly has to set its own bound, as ReadBytes does with its limit.
TEST(ZipReaderTest, EntryStreamDeliversDataPastTheDeclaredSize) {
    ZipBuilder b;
    b.Add("bomb.xml", Bytes(1 << 20, 'z'), true).declaredSize = 10;
    TZipReader z;
    OpenBytes(z, b.Build());
    auto s = z.OpenEntry(0);
    Bytes buf(64);
    std::size_t total = 0;
    // Stopping at 100000 stays well below the real 1 MiB, so a Read that returns 0 is an error
    // here and not the end of the data. The fatal check on n also keeps the loop from running
    // forever.
    while (total < 100000) {
        const std::size_t n = s->Read(buf.data(), buf.size());
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, buf.size());
        total += n;
    }
}

// --- raw copies ------------------------------------------------------------------------

// The bytes of an entry as they lie in the archive.
Bytes RawBytes(TZipReader& z, int index) {
    auto s = z.OpenRawEntry(index);
    Bytes out(static_cast<std::size_t>(s->Size()));
    s->ReadBuffer(out.data(), out.size());
    // One more read must give nothing, which shows that Size() covers the whole raw entry.
    EXPECT_EQ(s->Read(out.data(), 1), 0u);
    return out;
}

// Raw deflate data, as a producer other than the writer under test makes it.
Bytes RawDeflate(const Bytes& data) {
    // The zeroed struct makes zlib use its default allocator and must be in place before
    // deflateInit2.
    z_stream z{};
    // Negative window bits select raw deflate without the zlib header and checksum, which is the
    // form that ZIP entries hold.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound, asked after the init with the same settings, gives a size that is enough for
    // one call with Z_FINISH. That is why Z_STREAM_END is expected without a loop, and the surplus
    // is cut off by total_out.
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST_F(ZipTest, RawAddCopiesEntriesAsTheyAreStored) {
    // A streamed archive from zip (sizes in data descriptors) and one from Python.
    {
        std::ofstream(Path("one.xml")) << "<a>" << std::string(300000, 'q') << "</a>";
        std::ofstream(Path("two.bin")) << "two";
    }
    // The "sh" after the script becomes $0 and the directory becomes $1, so the path needs no
    // quoting of its own. The cd keeps the entry names bare, and writing the archive to standard
    // output makes zip produce it as a stream.
    ASSERT_EQ(Run({"/bin/sh", "-c", "cd \"$1\" && /usr/bin/zip -q -fd - one.xml two.bin > streamed.zip", "sh", FTemp.Dir()}),
              0)
        << FLastOutput;
    // The first entry gets a fixed date in 2001, so a copy stamped with the current time would
    // fail the comparison of dates below.
    const char* script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(zipfile.ZipInfo('\\u00e9t\\u00e9.xml', (2001, 2, 3, 4, 5, 6)), '<x>' * 5000, zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('stored.bin', bytes(range(256)) * 40, zipfile.ZIP_STORED)\n"
        "    z.writestr('empty.xml', '', zipfile.ZIP_DEFLATED)\n";
    ASSERT_EQ(Run({"/usr/bin/python3", "-c", script, Path("py.zip")}), 0) << FLastOutput;

    for (const char* source : {"streamed.zip", "py.zip"}) {
        SCOPED_TRACE(source);
        TZipReader in;
        in.Open(Path(source));
        if (std::string(source) == "streamed.zip") {
            // Makes sure that zip really set bit 3, the mark for a data descriptor. Without it
            // this source would no longer test the case it is there for.
            EXPECT_EQ(in.FileInfo(0).Flag & 0x0008, 0x0008);
        }
        for (const bool verify : {false, true}) {
            const std::string copy = Path(std::string(verify ? "checked-" : "plain-") + source);
            {
                rtl::TFileStream f(copy, rtl::TFileMode::fmCreate);
                rtl::TZipWriter w(f);
                // The new entry comes first, so every copied entry lies at another offset than in
                // its source and has index i + 1 in the copy. Offsets taken over unchanged would
                // make the copy unreadable.
                w.Add(std::string_view("<new/>"), "new.xml", TZipCompression::zcDeflate);
                for (int i = 0; i < in.FileCount(); ++i) w.AddRaw(in, i, verify);
                w.Close();
            }
            ASSERT_EQ(Run({"/usr/bin/unzip", "-tq", copy}), 0) << FLastOutput;
            EXPECT_EQ(Run({"/usr/bin/python3", "-c", "import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None",
                           copy}),
                      0)
                << FLastOutput;
            TZipReader out;
            out.Open(copy);
            ASSERT_EQ(out.FileCount(), in.FileCount() + 1);
            for (int i = 0; i < in.FileCount(); ++i) {
                const rtl::TZipHeader& a = in.FileInfo(i);
                const rtl::TZipHeader& b = out.FileInfo(i + 1);
                EXPECT_EQ(b.FileName, a.FileName);
                EXPECT_EQ(b.CompressionMethod, a.CompressionMethod);
                EXPECT_EQ(b.CRC32, a.CRC32);
                EXPECT_EQ(b.CompressedSize, a.CompressedSize);
                EXPECT_EQ(b.UncompressedSize, a.UncompressedSize);
                EXPECT_EQ(b.ModifiedDate, a.ModifiedDate);
                EXPECT_EQ(b.ModifiedTime, a.ModifiedTime);
                // The source may have kept its sizes behind the data, but the copy knows them
                // beforehand from the directory, so the flag must be cleared or a reader would
                // look for a descriptor.
                EXPECT_EQ(b.Flag & 0x0008, 0) << "no data descriptor follows";
                // Equal raw bytes show that the data was not compressed anew, and the next line
                // shows that it still decodes to the same content.
                EXPECT_EQ(RawBytes(out, i + 1), RawBytes(in, i));
                EXPECT_EQ(ReadAll(out, i + 1), ReadAll(in, i));
            }
        }
    }
}

TEST(ZipWriterTest, RawAddChecksTheDataOnlyWhenAsked) {
    const Bytes data = Pattern(200000);
    Bytes trailing = RawDeflate(data);
    trailing.resize(trailing.size() + 100000, 'j');  // more than one read of compressed data
    struct Case {
        const char* what;
        std::function<void(testkit::ZipEntry&)> shape;
        const char* error;  // with the check; without it the entry is copied as it is
    };
    // With trailing bytes, e.data holds a finished deflate stream plus 100000 more bytes, so the
    // CRC and size are set by hand to describe what the stream inflates to. The check passes
    // because it compares the decoded content, and the surplus is still copied. The declared sizes
    // 150000 and 200001 lie on either side of the real 200000.
    const std::vector<Case> cases = {
        {"sound", [](testkit::ZipEntry&) {}, ""},
        {"bytes after the deflate stream",
         [&](testkit::ZipEntry& e) {
             e.crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
             e.declaredSize = static_cast<std::uint32_t>(data.size());
             e.deflate = false;
             e.method = 8;
             e.data = trailing;
         },
         ""},
        {"wrong CRC", [](testkit::ZipEntry& e) { e.crc = 1; }, "CRC-32 mismatch in ZIP entry: part.xml"},
        {"stored, wrong CRC", [](testkit::ZipEntry& e) { e.deflate = false; e.crc = 1; },
         "CRC-32 mismatch in ZIP entry: part.xml"},
        {"inflates to more", [](testkit::ZipEntry& e) { e.declaredSize = 150000; },
         "ZIP entry does not match its declared size: part.xml"},
        {"inflates to fewer", [](testkit::ZipEntry& e) { e.declaredSize = 200001; },
         "ZIP entry does not match its declared size: part.xml"},
        {"not deflate data", [](testkit::ZipEntry& e) { e.method = 8; e.deflate = false; e.data = Bytes(64, 0xFF); },
         "Invalid compressed data in ZIP entry: part.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder b;
        c.shape(b.Add("part.xml", data, true));
        TZipReader in;
        OpenBytes(in, b.Build());
        for (const bool verify : {false, true}) {
            rtl::TMemoryStream m;
            rtl::TZipWriter w(m);
            const std::string error = ErrorOf([&] { w.AddRaw(in, 0, verify); });
            // Without the check every row must be copied without an error, even the damaged ones.
            EXPECT_EQ(error, verify ? c.error : "");
            // After a refused add there is no copy to compare, so the pass ends here.
            if (!error.empty()) continue;
            w.Close();
            TZipReader out;
            OpenBytes(out, m.Bytes());
            // The copy keeps the claims of the source along with its bytes. A wrong CRC of 1 is
            // still 1 in the unchecked copy, so the damage remains visible to later readers.
            EXPECT_EQ(RawBytes(out, 0), RawBytes(in, 0));
            EXPECT_EQ(out.FileInfo(0).CRC32, in.FileInfo(0).CRC32);
            EXPECT_EQ(out.FileInfo(0).UncompressedSize, in.FileInfo(0).UncompressedSize);
        }
    }

    // What cannot be read is not copied either.
    for (const auto& [flags, method, error] :
         {std::tuple<std::uint16_t, std::uint16_t, const char*>{1, 8, "Encrypted ZIP entries are not supported: part.xml"},
          {0, 12, "Unsupported compression method in ZIP entry: part.xml"}}) {
        // Each row breaks one thing: the encryption flag with a known method, or method 12 without
        // the flag. AddRaw is called without its third argument, so the refusal does not depend on
        // asking for the check.
        ZipBuilder b;
        auto& e = b.Add("part.xml", data, true);
        e.flags = flags;
        e.method = method;
        TZipReader in;
        OpenBytes(in, b.Build());
        rtl::TMemoryStream m;
        rtl::TZipWriter w(m);
        EXPECT_EQ(ErrorOf([&] { w.AddRaw(in, 0); }), error);
    }
}

TEST_F(ZipTest, StreamedStoredEntryAndDirectoryOrder) {
    // A stored entry written piece by piece through the writer's stream goes first in the
    // file and second in the directory; its local header carries the CRC-32 and sizes,
    // so readers that trust either header agree.
    const Bytes big = Pattern(300001);
    {
        rtl::TFileStream f(Path("s.zip"), rtl::TFileMode::fmCreate);
        rtl::TZipWriter w(f);
        // Until EndStored is called the entry stays open and its data goes through this stream.
        // Add and Close must refuse in the meantime, and a refused call must not disturb the
        // entry, since the writes below continue it.
        rtl::TStream& data = w.BeginStored("0.payload");
        EXPECT_EQ(ErrorOf([&] { w.Add(std::string_view("x"), "x", TZipCompression::zcStored); }),
                  "ZIP entry is still being written: 0.payload");
        EXPECT_EQ(ErrorOf([&] { w.Close(); }), "ZIP entry is still being written: 0.payload");
        // Pieces of 70000 give four full writes and a last one of 20001 bytes. Position then
        // equals the content size, so it counts from the start of the entry and leaves out the
        // local header.
        for (std::size_t at = 0; at < big.size(); at += 70000)
            data.WriteBuffer(big.data() + at, std::min<std::size_t>(70000, big.size() - at));
        EXPECT_EQ(data.Position(), static_cast<std::int64_t>(big.size()));
        w.EndStored();
        EXPECT_EQ(ErrorOf([&] { w.EndStored(); }), "No ZIP entry is being written.");
        w.Add(std::string_view("{\"a\":1}"), "0.manifest.json", TZipCompression::zcDeflate);
        w.BeginStored("empty");
        w.EndStored();
        // The file holds 0.payload, 0.manifest.json and empty in that order. Only the directory is
        // rearranged, and it is written by Close, so the order has to be set before that.
        w.SetDirectoryOrder({"0.manifest.json", "0.payload", "empty"});
        w.Close();
    }
    TZipReader z;
    z.Open(Path("s.zip"));
    ASSERT_EQ(z.FileCount(), 3);
    EXPECT_EQ(z.FileName(0), "0.manifest.json");
    EXPECT_EQ(z.FileName(1), "0.payload");
    // Offset 0 at index 1 proves that the payload lies first in the file although it is listed
    // second.
    EXPECT_EQ(z.FileInfo(1).LocalHeaderOffset, 0u);
    EXPECT_EQ(z.FileInfo(1).CompressionMethod, 0);
    EXPECT_EQ(z.FileInfo(1).UncompressedSize, big.size());
    EXPECT_EQ(z.FileInfo(1).CRC32, crc32_z(0, big.data(), big.size()));
    EXPECT_EQ(ReadAll(z, 0), ToBytes("{\"a\":1}"));
    EXPECT_EQ(ReadAll(z, 1), big);
    EXPECT_TRUE(ReadAll(z, 2).empty());
    // FileInfo reports what the directory says, so the local headers are checked in the bytes of
    // the file itself. CRC-32, compressed size and uncompressed size stand at offsets 14, 18 and
    // 22 of a local header, in little-endian order.
    const Bytes file = ToBytes(rtl::ReadFileBytes(Path("s.zip")));
    for (int i = 0; i < 3; ++i) {
        const rtl::TZipHeader& h = z.FileInfo(i);
        const std::uint8_t* local = file.data() + h.LocalHeaderOffset;
        // The top byte is cast to unsigned before the shift, because a value from 128 up shifted
        // by 24 does not fit a signed int.
        const auto get32 = [&](int at) {
            return static_cast<std::uint32_t>(local[at] | local[at + 1] << 8 | local[at + 2] << 16 |
                                              static_cast<std::uint32_t>(local[at + 3]) << 24);
        };
        EXPECT_EQ(get32(14), h.CRC32) << h.FileName;
        EXPECT_EQ(get32(18), h.CompressedSize) << h.FileName;
        EXPECT_EQ(get32(22), h.UncompressedSize) << h.FileName;
    }
    ASSERT_EQ(Run({"/usr/bin/unzip", "-t", Path("s.zip")}), 0) << FLastOutput;
    const char* script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert z.namelist() == ['0.manifest.json', '0.payload', 'empty'], z.namelist()\n"
        "assert len(z.read('0.payload')) == 300001\n";
    EXPECT_EQ(Run({"/usr/bin/python3", "-c", script, Path("s.zip")}), 0) << FLastOutput;

    // The order must name every entry once.
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"a"}, {"a", "a"}, {"b", "c"}, {"a", "b", "c"}}) {
        // With the entries a and b, the four orders leave one out, repeat one, name an unknown one
        // with the right count, and name one too many. SetDirectoryOrder accepts them all and
        // Close reports the error, so entries may still be added after the order is set.
        rtl::TMemoryStream m;
        rtl::TZipWriter w(m);
        w.Add(std::string_view("1"), "a", TZipCompression::zcStored);
        w.Add(std::string_view("2"), "b", TZipCompression::zcStored);
        w.SetDirectoryOrder(order);
        EXPECT_EQ(ErrorOf([&] { w.Close(); }), "ZIP directory order does not name every entry once.");
    }
}

TEST(ZipWriterTest, RefusesAddsAfterCloseAndWritesAfterAPrefix) {
    rtl::TMemoryStream m;
    m.WriteBuffer("PREFIX", 6);
    rtl::TZipWriter w(m);
    w.Add(std::string_view("x"), "x", TZipCompression::zcStored);
    w.Close();
    EXPECT_EQ(ErrorOf([&] { w.Add(std::string_view("y"), "y", TZipCompression::zcStored); }), "ZIP archive is closed.");
    TZipReader z;
    // Writing left the position at the end of the stream, so it is set back before the reader gets
    // it. The reader sees the whole stream, including the 6 bytes of prefix, and must still find
    // the entry. It is given a reference, so m is declared before z and outlives it.
    m.SetPosition(0);
    z.Open(m);
    ASSERT_EQ(z.FileCount(), 1);
    EXPECT_EQ(ReadAll(z, 0), ToBytes("x"));
}

}  // namespace
