// The payload entry: segment layout, IVs and additional data, encrypted and clear segments
// in and out, every refusal of a damaged payload, the output limit, and where the
// decrypted file is written. Python's own SHA-256, zlib and AES-GCM serve as an
// independent second implementation.

#include "protection/TDF.PayloadProcessor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/Base64.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Numbers.h"
#include "protection/TDF.PayloadPipeline.h"
#include "protection/tests/CryptoVectors.h"
#include "testkit/ZipBuilder.h"

using namespace sorvane;
using cryptotest::BytesOf;
using cryptotest::Hex;
using cryptotest::Member;
using cryptotest::TextOf;
using cryptotest::ToHex;
using testkit::ErrorOf;

namespace {

const TBytes Dek = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const TBytes BaseIV = Hex("000102030405060708090a0b");
const char* const SIntegrity = "Segment Integrity Check Failed (Bad Password or Corrupt Data)";
constexpr std::int32_t SmallSegment = 4096;

// Deterministic bytes that deflate only a little, so that a payload has many segments.
std::string Noise(std::size_t n, std::uint32_t seed = 1) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>('a' + x % 20);
    }
    return s;
}

std::string Text(const TBytes& b) { return TextOf(b); }

// Bytes that deflate cannot shrink.
std::string Random(std::size_t n, std::uint64_t seed = 3) {
    std::string s(n, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return s;
}

// The writer deflates its input in blocks of this size, each primed with the 32 KiB
// before it.
constexpr std::size_t WriterBlock = 262144;

// Sets the payload thread count for one scope.
class TThreads {
public:
    explicit TThreads(int n) { SetPayloadThreads(n); }
    ~TThreads() { SetPayloadThreads(0); }
};

struct TPayload {
    std::string bytes;
    TSegmentList list;
    std::string hash;
};

TPayload Encrypt(const std::string& input, std::int32_t segmentSize, const TBytes& aad) {
    rtl::TMemoryStream in(BytesOf(input));
    rtl::TMemoryStream out;
    TPayload p;
    EXPECT_TRUE(TPayloadProcessor::EncryptFile(in, out, Dek, BaseIV, aad, segmentSize, p.list, p.hash));
    p.bytes = Text(out.Bytes());
    return p;
}

TPayload Compress(const std::string& input, std::int32_t segmentSize) {
    rtl::TMemoryStream in(BytesOf(input));
    rtl::TMemoryStream out;
    TPayload p;
    EXPECT_TRUE(TPayloadProcessor::CompressFile(in, out, segmentSize, p.list, p.hash));
    p.bytes = Text(out.Bytes());
    return p;
}

std::string Base64Sha256(const std::string& bytes) {
    const TSHA256Digest d = TPayloadProcessor::CalculateSHA256(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return rtl::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Decrypted and decompressed files are staged beside the output; the private temporary
// folder is kept inside the scratch folder so that nothing lands in the user's.
class PayloadTest : public testkit::OracleTest {
protected:
    void SetUp() override {
        rtl::ForceDirectories(Path("run"), true);
        ::setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
        rtl::ForceDirectories(Path("out"));
        FAad = BuildSegmentAad("6F1D2C3B-0000-4000-8000-00000000ABCD");
    }

    std::string PayloadFile(const std::string& bytes) {
        const std::string path = Path("payload.bin");
        rtl::WriteFileAtomic(path, bytes);
        return path;
    }
    std::string OutputFile() const { return Path("out/plain.bin"); }

    bool Decrypt(const std::string& bytes, const TSegmentList& list, std::int64_t limit = 1 << 30) {
        return TPayloadProcessor::DecryptFile(PayloadFile(bytes), OutputFile(), Dek, BaseIV, FAad, list, limit);
    }
    bool Decompress(const std::string& bytes, const TSegmentList& list, bool allowUnverified = false,
                    std::int64_t limit = 1 << 30) {
        return TPayloadProcessor::DecompressFile(PayloadFile(bytes), OutputFile(), list, limit, allowUnverified);
    }
    std::string Output() const { return rtl::ReadFileBytes(OutputFile()); }
    // Every file beside the output but the output itself.
    std::vector<std::string> TempLeftovers() const {
        std::vector<std::string> names = rtl::ListFiles(Path("out"), "*");
        std::erase(names, "plain.bin");
        return names;
    }

    TBytes FAad;
};

// ---- digests and IVs -------------------------------------------------------------------

TEST(PayloadDigests, Sha256KnownAnswersAndNothingHashed) {
    auto hex = [](const void* data, std::int64_t n) {
        const TSHA256Digest d = TPayloadProcessor::CalculateSHA256(data, n);
        return ToHex(TBytes(d.begin(), d.end()));
    };
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(nullptr, 0), empty);
    EXPECT_EQ(hex(nullptr, 10), empty);
    EXPECT_EQ(hex("abc", 0), empty);
    EXPECT_EQ(hex("abc", -5), empty);
}

TEST(PayloadDigests, SegmentIVsMatchAnIndependentSha256) {
    // First 12 bytes of SHA-256(base IV || index as 4 bytes little-endian), from Python's
    // hashlib.
    const struct {
        std::int32_t index;
        const char* iv;
    } cases[] = {
        {0, "156c75532b78cf2601aca8c1"},          {1, "fd35431ef5afb5680cbab370"},
        {255, "522cc7cc820b4c99ac363403"},        {256, "37548627b34829627f4a718c"},
        {0x01020304, "8bfa75bc2758b9471f52b18b"}, {2147483647, "c8981794519d45ee6df29056"},
        {-1, "1e7dd0f98bca3a8736707458"},
    };
    for (const auto& c : cases) {
        const TSegmentIV iv = TPayloadProcessor::DeriveSegmentIV(BaseIV, c.index);
        EXPECT_EQ(ToHex(TBytes(iv.begin(), iv.end())), c.iv) << c.index;
    }
}

TEST(PayloadKeyParams, RefusalsInTheirOrder) {
    const struct {
        std::size_t key, iv;
        std::int32_t segment;
        const char* error;
    } cases[] = {
        {32, 12, 1, ""},
        {31, 12, 1, "Invalid AES-256 key length: 31 bytes."},
        {0, 0, 0, "Invalid AES-256 key length: 0 bytes."},
        {32, 16, 0, "Invalid AES-GCM base IV length: 16 bytes."},
        {32, 12, 0, "Segment size must be greater than zero."},
        {32, 12, -1, "Segment size must be greater than zero."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { CheckPayloadKeyParams(TBytes(c.key, 1), TBytes(c.iv, 2), c.segment); }), c.error);
    }
}

// ---- one segment's cipher --------------------------------------------------------------

TEST(PayloadSegmentCipher, WycheproofAes256GcmVectors) {
    cryptotest::ForEachVector("aes_gcm_test.json", [](const rtl::TJSONObject& group, const rtl::TJSONObject& test) {
        if (Member(group, "keySize") != "256" || Member(group, "ivSize") != "96" || Member(group, "tagSize") != "128")
            return;
        const TBytes key = Hex(Member(test, "key"));
        const TBytes ivBytes = Hex(Member(test, "iv"));
        const TBytes aad = Hex(Member(test, "aad"));
        const TBytes msg = Hex(Member(test, "msg"));
        const TBytes ct = Hex(Member(test, "ct"));
        const TBytes tag = Hex(Member(test, "tag"));
        TSegmentIV iv{};
        std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());
        TBytes plain(ct.size(), 0xEE);
        const std::string error =
            ErrorOf([&] { DecryptPayloadSegment(key, iv, aad, ct.data(), ct.size(), tag.data(), plain.data()); });
        if (Member(test, "result") == "invalid") {
            EXPECT_EQ(error, SIntegrity);
            EXPECT_EQ(plain, TBytes(ct.size(), 0)) << "unauthenticated plaintext left behind";
            return;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(plain, msg);
        TBytes out(msg.size());
        TBytes outTag(16);
        EncryptPayloadSegment(key, iv, aad, msg.data(), msg.size(), out.data(), outTag.data());
        EXPECT_EQ(out, ct);
        EXPECT_EQ(outTag, tag);
    });
}

// ---- writing and reading whole payloads ------------------------------------------------

TEST_F(PayloadTest, RoundTripsAndSegmentLists) {
    const struct {
        const char* name;
        std::string input;
        std::int32_t segment;
    } cases[] = {
        {"empty", "", 1048576},
        {"short text", "Sorvane payload\r\n", 1048576},
        {"many segments", Noise(200000), SmallSegment},
        {"one-byte segments", "abcabcabcabcabc", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool encrypted : {true, false}) {
            SCOPED_TRACE(encrypted ? "encrypted" : "clear");
            const TPayload p = encrypted ? Encrypt(c.input, c.segment, FAad) : Compress(c.input, c.segment);
            ASSERT_FALSE(p.list.empty());
            std::size_t stored = 0;
            for (std::size_t i = 0; i < p.list.size(); ++i) {
                const TSegmentInfo& s = p.list[i];
                EXPECT_GT(s.SegmentSize, 0);
                if (i + 1 < p.list.size()) {
                    EXPECT_EQ(s.SegmentSize, c.segment) << i;
                }
                ASSERT_EQ(s.Tag.size(), encrypted ? 16u : 32u);
                EXPECT_EQ(s.Hash, rtl::Base64Encode(Text(s.Tag)));
                stored += static_cast<std::size_t>(s.SegmentSize) + (encrypted ? 16 : 0);
            }
            EXPECT_EQ(stored, p.bytes.size());
            EXPECT_EQ(p.hash, Base64Sha256(p.bytes));
            if (!encrypted) {
                EXPECT_EQ(p.list[0].Hash, Base64Sha256(p.bytes.substr(0, static_cast<std::size_t>(p.list[0].SegmentSize))));
            }
            ASSERT_TRUE(encrypted ? Decrypt(p.bytes, p.list) : Decompress(p.bytes, p.list));
            EXPECT_EQ(Output(), c.input);
        }
    }
    // The empty file is the zlib stream of no data: one segment.
    EXPECT_EQ(Compress("", 1048576).list.size(), 1u);
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PayloadTest, CompressedLengthAnExactMultipleOfTheSegmentSize) {
    const std::string input = Noise(10000);
    const TPayload whole = Compress(input, 1048576);
    ASSERT_EQ(whole.list.size(), 1u);
    const std::int32_t length = whole.list[0].SegmentSize;
    for (const std::int32_t segment : {length, 1}) {
        SCOPED_TRACE(segment);
        for (const bool encrypted : {true, false}) {
            const TPayload p = encrypted ? Encrypt(input, segment, FAad) : Compress(input, segment);
            ASSERT_EQ(p.list.size(), static_cast<std::size_t>(length / segment));
            EXPECT_EQ(p.list.back().SegmentSize, segment);
            ASSERT_TRUE(encrypted ? Decrypt(p.bytes, p.list) : Decompress(p.bytes, p.list));
            EXPECT_EQ(Output(), input);
        }
    }
}

TEST_F(PayloadTest, PythonReadsWhatWeWriteAndWeReadWhatPythonWrites) {
    // An independent AES-GCM, SHA-256 and zlib: the segment IV rule, the additional data
    // and the layout are checked from the outside, on one segment and on many.
    const std::string script = R"(
import sys, zlib, hashlib, struct, base64
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
mode, key, base, aad_file, a, b, c = sys.argv[1:]
key, base = bytes.fromhex(key), bytes.fromhex(base)
aad = open(aad_file, 'rb').read()
gcm = AESGCM(key)
iv = lambda i: hashlib.sha256(base + struct.pack('<I', i)).digest()[:12]
if mode == 'decrypt':
    payload, sizes = open(a, 'rb').read(), [int(s) for s in b.split(',')]
    pos, chunks, tags = 0, [], []
    for i, n in enumerate(sizes):
        chunks.append(gcm.decrypt(iv(i), payload[pos:pos + n + 16], aad))
        tags.append(base64.b64encode(payload[pos + n:pos + n + 16]).decode())
        pos += n + 16
    assert pos == len(payload)
    open(c, 'wb').write(zlib.decompress(b''.join(chunks)))
    print(','.join(tags))
else:
    data, segment = zlib.compress(open(a, 'rb').read()), int(b)
    out, listing = b'', []
    for i in range(0, len(data), segment):
        sealed = gcm.encrypt(iv(i // segment), data[i:i + segment], aad)
        out += sealed
        listing.append('%d:%s' % (len(sealed) - 16, base64.b64encode(sealed[-16:]).decode()))
    open(c, 'wb').write(out)
    print(' '.join(listing))
)";
    rtl::WriteFileAtomic(Path("oracle.py"), script);
    rtl::WriteFileAtomic(Path("aad.bin"), Text(FAad));
    const std::string key = ToHex(Dek);
    const std::string iv = ToHex(BaseIV);
    for (const std::int32_t segment : {1048576, 997}) {
        SCOPED_TRACE(segment);
        // Several deflate blocks, one of them stored, and matches across their borders.
        const std::string repeated = Noise(20000, 9);
        std::string input = Noise(30000, static_cast<std::uint32_t>(segment)) + Random(WriterBlock + 5);
        while (input.size() < 3 * WriterBlock) input += repeated;

        const TPayload ours = Encrypt(input, segment, FAad);
        EXPECT_EQ(ours.list.size() == 1, segment == 1048576);
        EXPECT_GT(ours.bytes.size(), WriterBlock);
        rtl::WriteFileAtomic(Path("ours.bin"), ours.bytes);
        std::string sizes, tags;
        for (const TSegmentInfo& s : ours.list) {
            sizes += (sizes.empty() ? "" : ",") + std::to_string(s.SegmentSize);
            tags += (tags.empty() ? "" : ",") + s.Hash;
        }
        ASSERT_EQ(Run({"/usr/bin/python3", Path("oracle.py"), "decrypt", key, iv, Path("aad.bin"), Path("ours.bin"), sizes,
                       Path("python-plain.bin")}),
                  0)
            << FLastOutput;
        EXPECT_EQ(FLastOutput, tags + "\n");
        EXPECT_EQ(rtl::ReadFileBytes(Path("python-plain.bin")), input);

        rtl::WriteFileAtomic(Path("input.bin"), input);
        ASSERT_EQ(Run({"/usr/bin/python3", Path("oracle.py"), "encrypt", key, iv, Path("aad.bin"), Path("input.bin"),
                       std::to_string(segment), Path("python.bin")}),
                  0)
            << FLastOutput;
        TSegmentList list;
        std::size_t start = 0;
        const std::string listing = FLastOutput.substr(0, FLastOutput.find('\n'));
        while (start < listing.size()) {
            const std::size_t end = std::min(listing.find(' ', start), listing.size());
            const std::string item = listing.substr(start, end - start);
            const std::size_t colon = item.find(':');
            list.push_back({item.substr(colon + 1), rtl::StrToInt(item.substr(0, colon)), {}});
            start = end + 1;
        }
        ASSERT_EQ(list.size(), ours.list.size());
        ASSERT_TRUE(TPayloadProcessor::DecryptFile(Path("python.bin"), OutputFile(), Dek, BaseIV, FAad, list, 1 << 20));
        EXPECT_EQ(Output(), input);
    }
}

TEST_F(PayloadTest, AnyThreadCountWritesTheSameStreamAndReadsItBack) {
    // Inputs around the writer's block borders, incompressible ones (stored blocks) and
    // ones whose repeats reach back across a border into the block before.
    const std::string repeated = Noise(20000, 5);
    std::string echoes;
    while (echoes.size() < 2 * WriterBlock + 100) echoes += repeated;
    const struct {
        const char* name;
        std::string input;
    } inputs[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"one block less a byte", Noise(WriterBlock - 1)},
        {"one block", Random(WriterBlock)},
        {"one block and a byte", Random(WriterBlock + 1)},
        {"repeats across borders", echoes},
        {"mixed", Random(WriterBlock / 2) + Noise(WriterBlock) + Random(WriterBlock + 3) + echoes},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        for (const std::int32_t segment : {1048576, 65536, 997}) {
            SCOPED_TRACE(segment);
            for (const bool encrypted : {true, false}) {
                SCOPED_TRACE(encrypted ? "encrypted" : "clear");
                std::vector<TPayload> written;
                for (const int threads : {1, 7}) {
                    const TThreads use(threads);
                    written.push_back(encrypted ? Encrypt(in.input, segment, FAad) : Compress(in.input, segment));
                }
                // The blocks do not depend on the threads, so neither do the bytes.
                ASSERT_EQ(written[0].bytes, written[1].bytes);
                EXPECT_EQ(written[0].hash, written[1].hash);
                ASSERT_EQ(written[0].list.size(), written[1].list.size());
                // No block grows beyond its stored form.
                EXPECT_LE(written[0].bytes.size(), in.input.size() + in.input.size() / 1000 + 64 +
                                                        written[0].list.size() * (encrypted ? 16 : 0));
                for (const int threads : {1, 7}) {
                    const TThreads use(threads);
                    const TPayload& p = written[0];
                    ASSERT_TRUE(encrypted ? Decrypt(p.bytes, p.list) : Decompress(p.bytes, p.list));
                    ASSERT_EQ(Output(), in.input);
                }
            }
        }
    }
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PayloadTest, FaultsOfManySegmentsComeInPayloadOrder) {
    // Many segments in flight at once: the fault met first in payload order is the one
    // reported, whichever thread finds one first.
    const TThreads use(8);
    const std::string input = Random(3 * WriterBlock);
    const TPayload p = Encrypt(input, SmallSegment, FAad);
    ASSERT_GT(p.list.size(), 100u);
    const std::size_t stored = SmallSegment + 16;
    std::string bytes = p.bytes;
    bytes[150 * stored + 5] ^= 1;  // ciphertext of segment 150
    bytes[40 * stored + 9] ^= 1;   // ciphertext of segment 40
    EXPECT_EQ(ErrorOf([&] { Decrypt(bytes, p.list); }), SIntegrity);
    TSegmentList list = p.list;
    list[150].Hash = list[149].Hash;
    list[60].SegmentSize = 0;
    EXPECT_EQ(ErrorOf([&] { Decrypt(p.bytes, list); }), "Segment 60 declares an implausible size (0 bytes).");
    // A fault in front of the layout fault wins.
    EXPECT_EQ(ErrorOf([&] { Decrypt(bytes, list); }), SIntegrity);
    list = p.list;
    list[70].Hash = list[69].Hash;
    EXPECT_EQ(ErrorOf([&] { Decrypt(p.bytes, list); }), "Segment 70 authentication tag validation failed.");
    // The output limit met in front of a damaged segment.
    std::string late = p.bytes;
    late[(p.list.size() - 2) * stored + 1] ^= 1;
    EXPECT_EQ(ErrorOf([&] { Decrypt(late, p.list, 1000); }),
              "Decompressed payload exceeds the expected size (limit 1000 bytes) - refusing to continue.");
    // A damaged segment after the end of the zlib stream is still found.
    TPayload extra = p;
    extra.bytes += p.bytes.substr(0, stored);
    extra.list.push_back(p.list[0]);
    EXPECT_EQ(ErrorOf([&] { Decrypt(extra.bytes, extra.list); }), SIntegrity);
    ASSERT_TRUE(Decrypt(p.bytes, p.list));
    EXPECT_EQ(Output(), input);
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PayloadTest, TapGetsThePayloadInOrderAsItIsRead) {
    // The tap hashes the payload in the same pass: it gets the payload from its first
    // byte on, in order, the listed segments whole when all goes well and a part from the
    // start when a fault ends the reading, whatever the threads.
    const std::string input = Random(3 * WriterBlock);
    const TPayload p = Encrypt(input, SmallSegment, FAad);
    const TPayload clear = Compress(input, SmallSegment);
    ASSERT_GT(p.list.size(), 50u);
    const std::size_t stored = SmallSegment + 16;
    std::string damaged = p.bytes;
    damaged[30 * stored + 5] ^= 1;
    TSegmentList badTag = p.list;
    badTag[40].Hash = badTag[39].Hash;  // found by the layout check, before any reading
    const struct {
        const char* name;
        const TPayload& payload;
        std::string bytes;
        const TSegmentList& list;
        std::string error;
        std::size_t atLeast;  // bytes the tap must have had
    } cases[] = {
        {"whole", p, p.bytes, p.list, "", p.bytes.size()},
        {"clear", clear, clear.bytes, clear.list, "", clear.bytes.size()},
        {"bytes after the last segment", p, p.bytes + "trailing", p.list, "", p.bytes.size()},
        {"damaged segment", p, damaged, p.list, SIntegrity, 30 * stored},
        {"stored tag of segment 40", p, p.bytes, badTag, "Segment 40 authentication tag validation failed.",
         40 * stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int threads : {1, 8}) {
            const TThreads use(threads);
            std::string tapped;
            const TPayloadTap tap = [&](const std::uint8_t* data, std::size_t count) {
                tapped.append(reinterpret_cast<const char*>(data), count);
            };
            rtl::TMemoryStream payload(BytesOf(c.bytes));
            const bool clearPayload = &c.payload == &clear;
            EXPECT_EQ(ErrorOf([&] {
                          ASSERT_TRUE(clearPayload ? TPayloadProcessor::DecompressFile(payload, OutputFile(), c.list,
                                                                                        1 << 30, false, tap)
                                                   : TPayloadProcessor::DecryptFile(payload, OutputFile(), Dek,
                                                                                    BaseIV, FAad, c.list, 1 << 30,
                                                                                    tap));
                      }),
                      c.error);
            EXPECT_GE(tapped.size(), c.atLeast);
            EXPECT_LE(tapped.size(), c.payload.bytes.size());
            EXPECT_EQ(tapped, c.bytes.substr(0, tapped.size()));
            if (c.error.empty()) {
                EXPECT_EQ(Output(), input);
            }
        }
    }
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PayloadTest, AdditionalDataOfAnObjectId) {
    EXPECT_EQ(Text(BuildSegmentAad("0F7C2A9E-1B3D-4E5F-8A6B-7C8D9E0F1A2B")),
              R"({"aadProfile":"SV-TDF-segment-aad-v1","objectId":"0F7C2A9E-1B3D-4E5F-8A6B-7C8D9E0F1A2B","payloadUrl":"0.payload"})");
    const std::string odd = "a\"b\\c\\\"";
    const TBytes aad = BuildSegmentAad(odd);
    EXPECT_EQ(Text(aad), R"({"aadProfile":"SV-TDF-segment-aad-v1","objectId":"a\"b\\c\\\"","payloadUrl":"0.payload"})");
    const auto value = rtl::ParseJSONValue(Text(aad));
    ASSERT_TRUE(value && value->IsObject());
    EXPECT_EQ(Member(*value->AsObject(), "objectId"), odd);

    // The reader builds the same bytes from the same id; any other id or none fails.
    const TPayload p = Encrypt("bound to its container", 1048576, BuildSegmentAad(odd));
    FAad = BuildSegmentAad(odd);
    ASSERT_TRUE(Decrypt(p.bytes, p.list));
    EXPECT_EQ(Output(), "bound to its container");
    for (const TBytes& other : {BuildSegmentAad("a\"b\\c"), TBytes{}}) {
        FAad = other;
        EXPECT_EQ(ErrorOf([&] { Decrypt(p.bytes, p.list); }), SIntegrity);
    }
    // Without additional data on both sides the segments still open.
    const TPayload bare = Encrypt("no additional data", 1048576, {});
    ASSERT_TRUE(Decrypt(bare.bytes, bare.list));
    EXPECT_EQ(Output(), "no additional data");
}

// ---- damaged payloads ------------------------------------------------------------------

TEST_F(PayloadTest, SwappedSegments) {
    const TPayload p = Encrypt(Noise(20000), SmallSegment, FAad);
    ASSERT_GE(p.list.size(), 3u);
    const std::size_t stored = SmallSegment + 16;
    std::string swapped = p.bytes;
    swapped.replace(0, stored, p.bytes.substr(stored, stored));
    swapped.replace(stored, stored, p.bytes.substr(0, stored));
    EXPECT_EQ(ErrorOf([&] { Decrypt(swapped, p.list); }), "Segment 0 authentication tag validation failed.");
    // With the manifest entries swapped too, the tags match but segment 0's IV does not.
    TSegmentList list = p.list;
    std::swap(list[0], list[1]);
    EXPECT_EQ(ErrorOf([&] { Decrypt(swapped, list); }), SIntegrity);

    const TPayload clear = Compress(Noise(20000), SmallSegment);
    std::string clearSwapped = clear.bytes;
    clearSwapped.replace(0, SmallSegment, clear.bytes.substr(SmallSegment, SmallSegment));
    clearSwapped.replace(SmallSegment, SmallSegment, clear.bytes.substr(0, SmallSegment));
    EXPECT_EQ(ErrorOf([&] { Decompress(clearSwapped, clear.list); }), "Segment 0 integrity check failed.");
    EXPECT_FALSE(rtl::FileExists(OutputFile()));
}

TEST_F(PayloadTest, ModifiedSegments) {
    const TPayload p = Encrypt(Noise(20000), SmallSegment, FAad);
    const std::size_t second = SmallSegment + 16;
    const struct {
        const char* name;
        std::size_t offset;
        const char* error;
    } cases[] = {
        {"ciphertext of segment 1", second + 100, SIntegrity},
        {"tag of segment 1", second + SmallSegment + 3, "Segment 1 authentication tag validation failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = p.bytes;
        bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 0x01);
        EXPECT_EQ(ErrorOf([&] { Decrypt(bytes, p.list); }), c.error);
    }
    const TBytes otherKey(32, 0x42);
    EXPECT_EQ(ErrorOf([&] {
                  TPayloadProcessor::DecryptFile(PayloadFile(p.bytes), OutputFile(), otherKey, BaseIV, FAad, p.list, 1 << 20);
              }),
              SIntegrity);
    EXPECT_EQ(ErrorOf([&] {
                  TPayloadProcessor::DecryptFile(PayloadFile(p.bytes), OutputFile(), TBytes(16, 1), BaseIV, FAad, p.list, 1 << 20);
              }),
              "Invalid AES-256 key length: 16 bytes.");

    // Clear segments: a changed byte is refused unless the caller accepts unverified
    // segments; a changed manifest hash over intact data then still gives the file.
    const std::string input = Noise(20000);
    const TPayload clear = Compress(input, SmallSegment);
    std::string bytes = clear.bytes;
    bytes[SmallSegment + 5] = static_cast<char>(bytes[SmallSegment + 5] ^ 0x01);
    EXPECT_EQ(ErrorOf([&] { Decompress(bytes, clear.list); }), "Segment 1 integrity check failed.");
    TSegmentList list = clear.list;
    list[1].Hash = list[0].Hash;
    EXPECT_EQ(ErrorOf([&] { Decompress(clear.bytes, list); }), "Segment 1 integrity check failed.");
    ASSERT_TRUE(Decompress(clear.bytes, list, true));
    EXPECT_EQ(Output(), input);
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PayloadTest, PayloadShorterThanDeclaredIsAFalseResult) {
    const TPayload p = Encrypt(Noise(20000), SmallSegment, FAad);
    const TPayload clear = Compress(Noise(20000), SmallSegment);
    rtl::WriteFileAtomic(OutputFile(), "old content");
    EXPECT_FALSE(Decrypt(p.bytes.substr(0, p.bytes.size() - 1), p.list));
    EXPECT_FALSE(Decrypt(p.bytes.substr(0, SmallSegment + 8), p.list));  // inside the first tag
    EXPECT_FALSE(Decompress(clear.bytes.substr(0, clear.bytes.size() - 1), clear.list));
    EXPECT_FALSE(Decompress("", clear.list));
    EXPECT_EQ(Output(), "old content");
    // A segment in front that fails its check is still reported first.
    std::string both = p.bytes.substr(0, p.bytes.size() - 1);
    both[7] = static_cast<char>(both[7] ^ 0x80);
    EXPECT_EQ(ErrorOf([&] { Decrypt(both, p.list); }), SIntegrity);
    // Bytes after the last listed segment are not read.
    ASSERT_TRUE(Decrypt(p.bytes + "trailing", p.list));
    EXPECT_EQ(Output(), Noise(20000));
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PayloadTest, ImplausibleSegmentSizes) {
    const TPayload p = Encrypt("x", 1048576, FAad);
    const TPayload clear = Compress("x", 1048576);
    const struct {
        std::size_t index;
        std::int32_t size;
    } cases[] = {{0, 0}, {0, 67108865}, {0, -1}, {1, 0}, {1, 67108865}, {1, 2147483647}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string error = "Segment " + std::to_string(c.index) + " declares an implausible size (" +
                                  std::to_string(c.size) + " bytes).";
        TSegmentList list = p.list;
        TSegmentList clearList = clear.list;
        list.resize(2, p.list[0]);
        clearList.resize(2, clear.list[0]);
        list[c.index].SegmentSize = c.size;
        clearList[c.index].SegmentSize = c.size;
        EXPECT_EQ(ErrorOf([&] { Decrypt(p.bytes + p.bytes, list); }), error);
        EXPECT_EQ(ErrorOf([&] { Decompress(clear.bytes + clear.bytes, clearList); }), error);
    }
    // 64 MiB itself is a plausible size: this payload is merely too short for it.
    TSegmentList list = p.list;
    list[0].SegmentSize = 67108864;
    EXPECT_FALSE(Decrypt(p.bytes, list));
}

TEST_F(PayloadTest, CorruptAndIncompleteZlibStreams) {
    // Clear segments with correct hashes over data that is not a zlib stream.
    const std::string junk = "this is not a zlib stream";
    TSegmentList list{{Base64Sha256(junk), static_cast<std::int32_t>(junk.size()), {}}};
    EXPECT_EQ(ErrorOf([&] { Decompress(junk, list); }), "data error");
    // A list that stops before the stream's last segments.
    const TPayload p = Compress(Noise(20000), SmallSegment);
    TSegmentList cut(p.list.begin(), p.list.begin() + 2);
    EXPECT_EQ(ErrorOf([&] { Decompress(p.bytes, cut); }), "buffer error");
    try {
        Decompress(junk, list);
        ADD_FAILURE() << "no exception";
    } catch (const EZDecompressionError&) {
    }
    EXPECT_FALSE(rtl::FileExists(OutputFile()));
    EXPECT_TRUE(TempLeftovers().empty());
}

// ---- the output limit and the output file ----------------------------------------------

TEST_F(PayloadTest, OutputLimit) {
    const std::string input = Noise(150000);
    const auto size = static_cast<std::int64_t>(input.size());
    const TPayload p = Encrypt(input, SmallSegment, FAad);
    const TPayload clear = Compress(input, SmallSegment);
    rtl::WriteFileAtomic(OutputFile(), "old content");
    const std::string refused =
        "Decompressed payload exceeds the expected size (limit " + std::to_string(size - 1) + " bytes) - refusing to continue.";
    EXPECT_EQ(ErrorOf([&] { Decrypt(p.bytes, p.list, size - 1); }), refused);
    EXPECT_EQ(ErrorOf([&] { Decompress(clear.bytes, clear.list, true, size - 1); }), refused);
    EXPECT_EQ(Output(), "old content");
    EXPECT_TRUE(TempLeftovers().empty());
    ASSERT_TRUE(Decrypt(p.bytes, p.list, size));
    EXPECT_EQ(Output(), input);
    ASSERT_TRUE(Decompress(clear.bytes, clear.list, false, size));
    EXPECT_EQ(Output(), input);
}

TEST(PayloadCopyLimited, BlocksUpToTheLimit) {
    const std::string data = Noise(200000);
    for (const std::int64_t limit : {std::int64_t{200000}, std::int64_t{199999}, std::int64_t{0}}) {
        SCOPED_TRACE(limit);
        rtl::TMemoryStream source(BytesOf(data));
        rtl::TMemoryStream target;
        const std::string error = ErrorOf([&] { CopyDecompressedLimited(source, target, limit); });
        if (limit == 200000) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(Text(target.Bytes()), data);
        } else {
            EXPECT_EQ(error, "Decompressed payload exceeds the expected size (limit " + std::to_string(limit) +
                                 " bytes) - refusing to continue.");
            // Nothing of the block that crossed the limit was written.
            EXPECT_EQ(target.Size(), limit / 65536 * 65536);
        }
    }
    rtl::TMemoryStream empty;
    rtl::TMemoryStream target;
    EXPECT_EQ(ErrorOf([&] { CopyDecompressedLimited(empty, target, 0); }), "");
}

TEST_F(PayloadTest, DecryptedFileIsPrivateAndReplacesTheOldOne) {
    const TPayload p = Encrypt("secret content", 1048576, FAad);
    rtl::WriteFileAtomic(OutputFile(), "old content", 0644);
    ::umask(0);
    ASSERT_TRUE(Decrypt(p.bytes, p.list));
    EXPECT_EQ(Output(), "secret content");
    struct stat st{};
    ASSERT_EQ(::stat(OutputFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PayloadTest, WriterRefusals) {
    TSegmentList list;
    std::string hash = "stale";
    rtl::TMemoryStream in(BytesOf("data"));
    rtl::TMemoryStream out;
    EXPECT_EQ(ErrorOf([&] { TPayloadProcessor::EncryptFile(in, out, Dek, BaseIV, FAad, 0, list, hash); }),
              "Segment size must be greater than zero.");
    EXPECT_EQ(hash, "");
    hash = "stale";
    EXPECT_EQ(ErrorOf([&] { TPayloadProcessor::EncryptFile(in, out, Dek, TBytes(11), FAad, 1, list, hash); }),
              "Invalid AES-GCM base IV length: 11 bytes.");
    EXPECT_EQ(hash, "");
    hash = "stale";
    EXPECT_EQ(ErrorOf([&] { TPayloadProcessor::CompressFile(in, out, -1, list, hash); }),
              "Segment size must be greater than zero.");
    EXPECT_EQ(hash, "");
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(out.Size(), 0);
    // The input is read from its start whatever its position.
    in.SetPosition(4);
    ASSERT_TRUE(TPayloadProcessor::CompressFile(in, out, 1048576, list, hash));
    ASSERT_TRUE(Decompress(Text(out.Bytes()), list));
    EXPECT_EQ(Output(), "data");
}

}  // namespace
