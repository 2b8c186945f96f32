/*
 * Runs PNG and JPEG pictures through the imaging factory, stream, decoder, scaler and converter,
 * and compares the pixels or the error code with what is expected. The pictures come from outside
 * encoders fed with PNM files of a computed gradient, so the expected pixels follow from the same
 * formulas and not from the decoder. Decode() is the shared path for whole pictures; damaged or
 * oversized input is made by altering the encoded bytes before calling it. The fixture also
 * compares the count of COM objects around each test, which catches a reference that was not
 * released.
 */
#include "platform/shellapi/Imaging.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/ComServer.h"
#include "platform/rtl/Files.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace shellapi;
using Bytes = std::vector<std::uint8_t>;

// What Decode() got to. Result belongs to the first step that failed, or is S_OK. Pixels stays
// empty unless the converter was initialised, and is all zero if CopyPixels then failed before
// writing, so look at Result before the pixels.
struct TDecoded {
    HRESULT Result = com::E_FAIL;
    UINT Width = 0;
    UINT Height = 0;
    std::vector<std::uint32_t> Pixels;  // 0xAARRGGBB
};

// The decoding chain of the thumbnail provider: factory, stream over the bytes, decoder,
// frame 0, optional scaler to width x height, converter, CopyPixels.
TDecoded Decode(Bytes bytes, UINT width = 0, UINT height = 0, bool premultiplied = false) {
    // The interface pointers below are smart pointers, so a return at any step releases what was
    // made up to there and the object count still balances.
    TDecoded d;
    com::TComPtr<IWICImagingFactory> factory;
    d.Result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IWICImagingFactory::InterfaceId, factory.put_void());
    if (com::FAILED(d.Result)) return d;
    com::TComPtr<IWICStream> stream;
    if (com::FAILED(d.Result = factory->CreateStream(stream.put()))) return d;
    // The stream is given a pointer into bytes. As a parameter, bytes outlives the local COM
    // objects, so the memory is valid whenever a later step reads it.
    if (com::FAILED(d.Result = stream->InitializeFromMemory(bytes.data(),
                                                            static_cast<DWORD>(bytes.size()))))
        return d;
    com::TComPtr<IWICBitmapDecoder> decoder;
    d.Result = factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.put());
    if (com::FAILED(d.Result)) return d;
    com::TComPtr<IWICBitmapFrameDecode> frame;
    if (com::FAILED(d.Result = decoder->GetFrame(0, frame.put()))) return d;
    if (com::FAILED(d.Result = frame->GetSize(&d.Width, &d.Height))) return d;
    com::TComPtr<IWICBitmapSource> source(frame.get());
    // Scaling needs both sizes; if either is 0 the picture keeps its own. The scaler then takes
    // the frame's place as the converter's input, and Width and Height must follow it because the
    // buffer is sized from them.
    if (width && height) {
        com::TComPtr<IWICBitmapScaler> scaler;
        if (com::FAILED(d.Result = factory->CreateBitmapScaler(scaler.put()))) return d;
        d.Result = scaler->Initialize(frame.get(), width, height, WICBitmapInterpolationModeFant);
        if (com::FAILED(d.Result)) return d;
        source = scaler;
        d.Width = width;
        d.Height = height;
    }
    com::TComPtr<IWICFormatConverter> converter;
    if (com::FAILED(d.Result = factory->CreateFormatConverter(converter.put()))) return d;
    // Conversion comes last, so the scaler works on the frame's own pixels and premultiplying,
    // when asked for, applies to the scaled result.
    d.Result = converter->Initialize(
        source.get(), premultiplied ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA,
        WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (com::FAILED(d.Result)) return d;
    // Widened to size_t before multiplying, so the pixel count is not cut to 32 bits. The BGRA
    // bytes read as 0xAARRGGBB words on a little-endian machine.
    d.Pixels.assign(static_cast<std::size_t>(d.Width) * d.Height, 0);
    d.Result = converter->CopyPixels(nullptr, d.Width * 4, static_cast<UINT>(d.Pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(d.Pixels.data()));
    return d;
}

// The test picture: a smooth gradient (JPEG keeps it within a step or two), alpha
// falling from left to right.
constexpr int W = 64;
// The channel formulas below must stay within 0 to 255 for the whole picture, as Argb() does not
// mask. With x up to 63 and y up to 47, red ends at 229, green at 218 and blue at 200; check these
// again when changing the size.
constexpr int H = 48;
std::uint32_t Red(int x, int) {
    return static_cast<std::uint32_t>(40 + x * 3);
}
std::uint32_t Green(int, int y) {
    return static_cast<std::uint32_t>(30 + y * 4);
}
std::uint32_t Blue(int x, int y) {
    return static_cast<std::uint32_t>(90 + (x + y));
}
// Runs from 255 down to 129 and so never reaches 0, which lets HalfSize() divide by a sum of
// alphas.
std::uint32_t Alpha(int x, int) {
    return static_cast<std::uint32_t>(255 - x * 2);
}

// Makes the test pictures and watches for leaked COM objects. TearDown runs after the test body
// has returned, when the body's own interface pointers are already released, so a higher count
// means a reference was lost elsewhere.
class ImagingTest : public testkit::OracleTest {
  protected:
    void SetUp() override { FObjects = com::ComServer().ObjectCount(); }
    void TearDown() override {
        EXPECT_EQ(com::ComServer().ObjectCount(), FObjects) << "COM objects left alive";
    }

    // A PNM file of the picture: colour ('6', maxval 255 or 65535), grey ('5') or its
    // alpha ('A', a grey file too).
    std::string WritePnm(const std::string& name, char kind, int maxval) {
        // Alpha has no PNM kind of its own here, so 'A' is written under the grey magic number P5.
        std::string text = std::string("P") + (kind == 'A' ? '5' : kind) + "\n" +
                           std::to_string(W) + " " + std::to_string(H) + "\n" +
                           std::to_string(maxval) + "\n";
        auto put = [&](std::uint32_t v) {
            if (maxval > 255) {
                // The high byte stays v as long as v + 3 fits in the low byte, which holds up to
                // 252; the picture's largest sample is 229. Example: 40 becomes 10283 = 0x282B,
                // and a decoder that keeps the high byte gets exactly 40. PNM stores that byte
                // first.
                const std::uint32_t wide = v * 257 + 3;  // low bytes that 8 bits drop
                text += static_cast<char>(wide >> 8);
                text += static_cast<char>(wide & 0xFF);
            } else {
                text += static_cast<char>(v);
            }
        };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (kind == '6')
                    put(Red(x, y)), put(Green(x, y)), put(Blue(x, y));
                else if (kind == '5')
                    put(Green(x, y));
                else
                    put(Alpha(x, y));
            }
        const std::string path = Path(name);
        rtl::WriteFileAtomic(path, text, 0644);
        return path;
    }
    Bytes Tool(std::vector<std::string> argv, const std::string& out) {
        // The oracles write to standard output; their output is the fixture.
        ProgramResult r = testkit::RunProgram(argv);
        // A failed encoder marks the test as failed but does not stop it; the caller gets whatever
        // was printed as the picture.
        EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.output;
        const std::string bytes = r.output;
        rtl::WriteFileAtomic(out, bytes, 0644);
        return Bytes(bytes.begin(), bytes.end());
    }
    using ProgramResult = testkit::ProgramResult;

    // The encoder reads alpha from a separate grey file, so both PNM files must be written before
    // it starts.
    Bytes PngRgba() {
        const std::string alpha = WritePnm("alpha.pgm", 'A', 255);
        return Tool({"/usr/bin/pnmtopng", "-force", "-alpha=" + alpha, WritePnm("c.ppm", '6', 255)},
                    Path("rgba.png"));
    }
    // Full quality and 1x1 sampling, which keeps colour at full resolution, hold the loss small
    // enough for the tight tolerances used here.
    Bytes JpegBaseline() {
        return Tool(
            {"/usr/bin/cjpeg", "-quality", "100", "-sample", "1x1", WritePnm("c.ppm", '6', 255)},
            Path("base.jpg"));
    }

  private:
    int FObjects = 0;
};

int Channel(std::uint32_t v, int shift) {
    return static_cast<int>((v >> shift) & 0xFF);
}

// Each pixel's channels within tolerance of the expectation.
void ExpectNear(const TDecoded& d, int width, int height,
                const std::function<std::uint32_t(int, int)>& expected, int tolerance,
                const std::string& what) {
    // These checks also guard the indexing below, since a failed decode can leave Pixels empty. A
    // failing ASSERT returns from this function only; the calling test goes on.
    ASSERT_EQ(d.Result, com::S_OK) << what;
    ASSERT_EQ(static_cast<int>(d.Width), width) << what;
    ASSERT_EQ(static_cast<int>(d.Height), height) << what;
    // Keeps the largest difference, so a bad picture gives one failure and not one for each
    // channel of each pixel.
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int shift : {0, 8, 16, 24}) {
                const int diff =
                    std::abs(Channel(d.Pixels[static_cast<std::size_t>(y) * width + x], shift) -
                             Channel(expected(x, y), shift));
                worst = std::max(worst, diff);
            }
    EXPECT_LE(worst, tolerance) << what;
}

std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// The picture's mean over the 2 x 2 block of a half-size pixel, straight colour
// weighted by alpha as the area average does.
std::uint32_t HalfSize(int x, int y, bool withAlpha, bool grey) {
    std::uint32_t sa = 0, sr = 0, sg = 0, sb = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const int px = 2 * x + dx, py = 2 * y + dy;
            // Without alpha all weights are 255 and cancel out, leaving the plain mean.
            const std::uint32_t a = withAlpha ? Alpha(px, py) : 255;
            const std::uint32_t g = Green(px, py);
            sa += a;
            sr += (grey ? g : Red(px, py)) * a;
            sg += g * a;
            sb += (grey ? g : Blue(px, py)) * a;
        }
    // Adding half the divisor rounds to nearest. Pixel (0, 0) with alpha: the alphas 255, 253,
    // 255, 253 sum to 1016 and give 254; red is 42158 / 1016 = 41.49, so 41. The sums stay below 4
    // * 255 * 255 and fit easily in 32 bits.
    return Argb((sa + 2) / 4, (sr + sa / 2) / sa, (sg + sa / 2) / sa, (sb + sa / 2) / sa);
}

TEST_F(ImagingTest, DecodesTheFixturesOfIndependentEncodersAtTheirSizeAndScaled) {
    const std::string ppm = WritePnm("c.ppm", '6', 255);
    const std::string pgm = WritePnm("g.pgm", '5', 255);
    const std::string alpha = WritePnm("alpha.pgm", 'A', 255);
    const std::string wide = WritePnm("c16.ppm", '6', 65535);
    auto colour = [](int x, int y) { return Argb(255, Red(x, y), Green(x, y), Blue(x, y)); };
    // The grey file holds the green formula's values, so these are expected in all three channels.
    auto grey = [](int x, int y) { return Argb(255, Green(x, y), Green(x, y), Green(x, y)); };
    auto rgba = [](int x, int y) { return Argb(Alpha(x, y), Red(x, y), Green(x, y), Blue(x, y)); };
    struct Case {
        std::string Name;
        std::vector<std::string> Tool;
        std::function<std::uint32_t(int, int)> Pixel;
        bool WithAlpha;
        bool Grey;
        // Allowed difference per channel at full size: 0 for lossless PNG, 2 for JPEG. The halved
        // picture gets one more for the rounding of the average.
        int Tolerance;
    } cases[] = {
        {"png-rgba", {"/usr/bin/pnmtopng", "-force", "-alpha=" + alpha, ppm}, rgba, true, false, 0},
        {"png-16bit", {"/usr/bin/pnmtopng", "-force", wide}, colour, false, false, 0},
        {"png-grey", {"/usr/bin/pnmtopng", "-force", pgm}, grey, false, true, 0},
        {"jpeg-baseline",
         {"/usr/bin/cjpeg", "-quality", "100", "-sample", "1x1", ppm},
         colour,
         false,
         false,
         2},
        {"jpeg-progressive",
         {"/usr/bin/cjpeg", "-quality", "100", "-sample", "1x1", "-progressive", ppm},
         colour,
         false,
         false,
         2},
        {"jpeg-grey", {"/usr/bin/cjpeg", "-quality", "100", pgm}, grey, false, true, 2},
    };
    for (const Case& c : cases) {
        const Bytes data = Tool(c.Tool, Path(c.Name));
        ExpectNear(Decode(data), W, H, c.Pixel, c.Tolerance, c.Name + " at its size");
        ExpectNear(
            Decode(data, W / 2, H / 2), W / 2, H / 2,
            [&c](int x, int y) { return HalfSize(x, y, c.WithAlpha, c.Grey); }, c.Tolerance + 1,
            c.Name + " halved");
    }
}

TEST_F(ImagingTest, APaletteWithATransparentColourDecodesToAlphaZero) {
    // Four colours: the palette encoder chooses a palette, the red entry transparent.
    std::string text = "P6\n4 1\n255\n";
    // The length is given because the colours contain zero bytes, at which a plain append of the C
    // string would stop.
    for (const char* rgb : {"\xFF\x00\x00", "\x00\xFF\x00", "\x00\x00\xFF", "\xFF\x00\x00"})
        text.append(rgb, 3);
    rtl::WriteFileAtomic(Path("p.ppm"), text, 0644);
    const Bytes png =
        Tool({"/usr/bin/pnmtopng", "-transparent=rgb:ff/00/00", Path("p.ppm")}, Path("pal.png"));
    // Makes sure the encoder really wrote a palette and a transparency chunk; with a true-colour
    // file the test could pass without touching the palette path.
    ASSERT_EQ(Run({"/usr/bin/pngcheck", "-v", Path("pal.png")}), 0) << FLastOutput;
    EXPECT_NE(FLastOutput.find("palette"), std::string::npos) << FLastOutput;
    EXPECT_NE(FLastOutput.find("tRNS"), std::string::npos) << FLastOutput;
    const TDecoded d = Decode(png);
    ASSERT_EQ(d.Result, com::S_OK);
    // The transparent entry keeps its red and loses only its alpha, so the expected value is
    // 0x00FF0000 and not 0.
    EXPECT_EQ(d.Pixels,
              (std::vector<std::uint32_t>{0x00FF0000, 0xFF00FF00, 0xFF0000FF, 0x00FF0000}));
}

TEST_F(ImagingTest, TheConverterPremultipliesRoundedToTheNearest) {
    const TDecoded d = Decode(PngRgba(), 0, 0, true);
    ExpectNear(
        d, W, H,
        [](int x, int y) {
            const std::uint32_t a = Alpha(x, y);
            // Adding 127 before dividing by 255 rounds to nearest. At (10, 0) alpha is 235 and red
            // 70: 16450 / 255 = 64.51 must give 65, where truncation would give 64. Tolerance 0
            // makes that difference count.
            return Argb(a, (Red(x, y) * a + 127) / 255, (Green(x, y) * a + 127) / 255,
                        (Blue(x, y) * a + 127) / 255);
        },
        0, "premultiplied");
}

// Patches the declared size of a picture's header.
Bytes WithDeclaredSize(Bytes data, std::uint32_t width, std::uint32_t height) {
    // In a PNG the width is at byte 16 and the height at byte 20, after the 8-byte signature and
    // the header chunk's length and type, high byte first: 100000 is 00 01 86 A0. The chunk's CRC
    // is left as it was, so the size error expected below has to win over a checksum error.
    if (data.size() > 24 && data[0] == 0x89) {
        for (int i = 0; i < 4; ++i) {
            data[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
            data[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
        }
        return data;
    }
    // Looks for the first baseline (C0) or progressive (C2) frame marker after the two start
    // bytes. Marker, length and precision take five bytes, then come height and width, 16 bits
    // each, so a declared side cannot exceed 65535. The loop bound keeps i + 8 inside the data.
    for (std::size_t i = 2; i + 9 < data.size(); ++i)
        if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
            data[i + 5] = static_cast<std::uint8_t>(height >> 8),
                     data[i + 6] = static_cast<std::uint8_t>(height);
            data[i + 7] = static_cast<std::uint8_t>(width >> 8),
                     data[i + 8] = static_cast<std::uint8_t>(width);
            return data;
        }
    ADD_FAILURE() << "no frame header";
    return data;
}

TEST_F(ImagingTest, AHugeDeclaredSizeIsRefusedBeforeAnythingOfItsSizeIsAllocated) {
    const Bytes png = WithDeclaredSize(PngRgba(), 100000, 100000);
    const Bytes jpeg = WithDeclaredSize(JpegBaseline(), 65000, 65000);
    EXPECT_EQ(Decode(png, 256, 256).Result, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    EXPECT_EQ(Decode(jpeg, 256, 256).Result, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // A less extreme size, 400 million pixels or 1.6 GB at four bytes each, is refused as well.
    // Asking for a small scaled result does not help, as the declared size is what counts.
    EXPECT_EQ(Decode(WithDeclaredSize(PngRgba(), 20000, 20000), 256, 256).Result,
              WINCODEC_ERR_IMAGESIZEOUTOFRANGE);

#if !defined(__SANITIZE_ADDRESS__)
    // Again in a child whose address space may grow by 64 MiB only: a buffer of the
    // declared size (40 GB) could not even be reserved there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ifstream status("/proc/self/status");
        std::string line;
        unsigned long vmKb = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) vmKb = std::strtoul(line.c_str() + 7, nullptr, 10);
        // VmSize is in kB, so the 64 MiB are added as 64 * 1024 kB and the sum is turned into
        // bytes for the limit.
        const rlim_t cap = (vmKb + 64 * 1024) * 1024;
        const rlimit limit{cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        // The last decode shows that an ordinary picture still works under the limit, so the
        // refusals are not just a lack of memory.
        const bool refused = Decode(png, 256, 256).Result == WINCODEC_ERR_IMAGESIZEOUTOFRANGE &&
                             Decode(jpeg, 256, 256).Result == WINCODEC_ERR_IMAGESIZEOUTOFRANGE &&
                             Decode(JpegBaseline(), 32, 24).Result == com::S_OK;
        // The exit code carries the outcome, because a failure recorded in the child would not
        // reach the parent's test run. _exit skips exit handlers and the flushing of buffers
        // copied from the parent.
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here too, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

TEST_F(ImagingTest, TruncatedAndCorruptDataFailInsteadOfGivingGreyRows) {
    const Bytes png = PngRgba();
    const Bytes jpeg = JpegBaseline();
    const Bytes progressive = Tool({"/usr/bin/cjpeg", "-progressive", WritePnm("c.ppm", '6', 255)},
                                   Path("progressive.jpg"));
    for (const Bytes* data : {&png, &jpeg, &progressive}) {
        // Half the file still has its whole header, so the decoder is made and the damage shows
        // only when pixels are read: BADIMAGE, not BADHEADER. The scaled decode must pass that
        // error on.
        const Bytes half(data->begin(),
                         data->begin() + static_cast<std::ptrdiff_t>(data->size() / 2));
        EXPECT_EQ(Decode(half).Result, WINCODEC_ERR_BADIMAGE);
        EXPECT_EQ(Decode(half, 16, 12).Result, WINCODEC_ERR_BADIMAGE);
        // All of it but the last two bytes (the end marker, or the end chunk's CRC).
        const Bytes shorter(data->begin(), data->end() - 2);
        EXPECT_EQ(Decode(shorter).Result, WINCODEC_ERR_BADIMAGE);
    }
    // An end marker in the middle of the entropy-coded data: libjpeg only warns.
    Bytes corrupt = jpeg;
    // Two thirds into the file lies beyond the headers, in the coded picture data. A decoder that
    // took the warning lightly would fill the remaining rows and report success.
    corrupt[corrupt.size() * 2 / 3] = 0xFF;
    corrupt[corrupt.size() * 2 / 3 + 1] = 0xD9;
    EXPECT_EQ(Decode(corrupt).Result, WINCODEC_ERR_BADIMAGE);
    // A damaged header fails when the decoder is made.
    EXPECT_EQ(Decode(Bytes(png.begin(), png.begin() + 20)).Result, WINCODEC_ERR_BADHEADER);
    EXPECT_EQ(Decode(Bytes(jpeg.begin(), jpeg.begin() + 40)).Result, WINCODEC_ERR_BADHEADER);
}

TEST_F(ImagingTest, OnlyPngAndJpegHaveDecoders) {
    // The start of a 1 x 1, 24-bit BMP of 70 bytes with its pixels at offset 54. The fields make
    // sense, so it is refused for its format and not for damage.
    Bytes bmp = {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0,  0x28,
                 0,   0,   0,    1, 0, 0, 0, 1, 0, 0, 0,    1, 0, 24, 0};
    bmp.resize(0x46, 0);
    EXPECT_EQ(Decode(bmp).Result, WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_EQ(Decode({}).Result, WINCODEC_ERR_COMPONENTNOTFOUND);
    void* object = nullptr;
    // An interface id passed as a class id names no registered class; the call must fail and leave
    // the pointer null.
    EXPECT_EQ(CoCreateInstance(IWICStream::InterfaceId, nullptr, CLSCTX_INPROC_SERVER,
                               com::IUnknown::InterfaceId, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ImagingTest, CopyPixelsChecksTheCallersBufferBeforeDecodingAndCopiesARectangle) {
    // Declared before the COM objects so that it is destroyed after them; the stream is given a
    // pointer to its data.
    Bytes png = PngRgba();
    com::TComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                               IWICImagingFactory::InterfaceId, factory.put_void()),
              com::S_OK);
    com::TComPtr<IWICStream> stream;
    ASSERT_EQ(factory->CreateStream(stream.put()), com::S_OK);
    ASSERT_EQ(stream->InitializeFromMemory(png.data(), static_cast<DWORD>(png.size())), com::S_OK);
    com::TComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                               WICDecodeMetadataCacheOnDemand, decoder.put()),
              com::S_OK);
    com::TComPtr<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(decoder->GetFrame(1, frame.put()), WINCODEC_ERR_FRAMEMISSING);
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), com::S_OK);
    std::vector<std::uint32_t> buffer(W * H);
    // One byte less than 48 full rows. The next call has enough bytes but a stride one pixel short
    // of a row.
    EXPECT_EQ(
        frame->CopyPixels(nullptr, W * 4, W * H * 4 - 1, reinterpret_cast<BYTE*>(buffer.data())),
        WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(
        frame->CopyPixels(nullptr, W * 4 - 4, W * H * 4, reinterpret_cast<BYTE*>(buffer.data())),
        WINCODEC_ERR_INSUFFICIENTBUFFER);
    // Columns 60 to 67 pass the right edge at 64. Stride and buffer size would fit 8 pixels, so
    // the rectangle alone causes the error.
    const WICRect outside{60, 0, 8, 1};
    EXPECT_EQ(frame->CopyPixels(&outside, 32, 32, reinterpret_cast<BYTE*>(buffer.data())),
              com::E_INVALIDARG);
    const WICRect rect{10, 20, 2, 2};
    // The last row needs only its own pixels, not a full stride: 16 + 2 * 4 = 24 bytes is the
    // smallest size accepted. Row 1 starts at word 4, so buffer[5] is pixel (11, 21).
    ASSERT_EQ(frame->CopyPixels(&rect, 16, 24, reinterpret_cast<BYTE*>(buffer.data())), com::S_OK);
    EXPECT_EQ(buffer[0], Argb(Alpha(10, 20), Red(10, 20), Green(10, 20), Blue(10, 20)));
    EXPECT_EQ(buffer[5], Argb(Alpha(11, 21), Red(11, 21), Green(11, 21), Blue(11, 21)));

    com::TComPtr<IWICFormatConverter> converter;
    ASSERT_EQ(factory->CreateFormatConverter(converter.put()), com::S_OK);
    const GUID other{
        0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0C}};  // 24bppBGR
    EXPECT_EQ(converter->Initialize(frame.get(), other, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom),
              WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    UINT w = 0, h = 0;
    // A refused Initialize leaves the converter uninitialised, so it reports no size, not even the
    // frame's.
    EXPECT_EQ(converter->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
}

}  // namespace
