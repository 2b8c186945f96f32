/*
 * Builds pictures through a chain of COM-style objects: the factory recognises a stream's format
 * and makes a decoder, whose frame can be wrapped by scalers and converters. CopyPixels on the
 * outermost object starts the work: CopyRows checks the request, then StreamRows calls run inward
 * to StreamDecoder while the rows come back outward through sinks as straight RGBA. A decoder and
 * its frames share one TDecoderState, whose mutex covers the rewinding and reading of the stream.
 * Scaler, converter and memory stream need one successful initialisation before use. StreamRows
 * may throw; CopyRows and the creating methods turn exceptions into HRESULTs.
 */
#include "platform/shellapi/Imaging.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/shellapi/Imaging.Internal.h"
#include "platform/vcl/codec/PngCodec.h"
#include "platform/vcl/codec/RgbaImage.h"

namespace shellapi {

using namespace imaging;

namespace {

// The rows behind every bitmap source of this layer, so that a scaler or converter can
// pull them from the source it wraps. wantWidth x wantHeight tells a decoder the size
// the rows are going to (a JPEG decodes at the smallest DCT scale not below it).
struct IPixelRows : com::IUnknown {
    // Scaler and converter ask their source for this id in Initialize, and a source that does not
    // answer to it is refused with E_INVALIDARG.
    static constexpr GUID InterfaceId{
        0x5B0E7C1A, 0x3D2F, 0x4C61, {0x9A, 0x8E, 0x2F, 0x4B, 0x6D, 0x8C, 0x0E, 0x13}};
    using Base = com::IUnknown;

    // Rows with straight alpha (R, G, B, A), top to bottom, into the sink.
    virtual HRESULT StreamRows(vcl::TImageRowSink& sink, int wantWidth, int wantHeight) = 0;

  protected:
    // Protected and not virtual, so that code holding an IPixelRows pointer cannot delete the
    // object and has to release its reference instead.
    ~IPixelRows() = default;
};

// The defaults of TImageLimits, applied to decoded images and to the scaler's target alike. Both
// conditions count: 65535 x 4096 passes, while 65535 x 4097 has 268496895 pixels, more than 2^28 =
// 268435456, and is refused.
const TImageLimits DecoderLimits{};

// Rethrows the exception being handled to sort it by type, so it may be called only from inside a
// catch block; with no exception in flight, the bare throw would end the process. The specific
// types must stay before the catch-all.
HRESULT FromException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    } catch (const vcl::EOutOfResources&) {
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    } catch (const vcl::EInvalidGraphic&) {
        return WINCODEC_ERR_BADIMAGE;
    } catch (...) {
        return com::E_FAIL;
    }
}

// ---------------------------------------------------------------------------
// The caller's buffer, filled row by row in 32-bit BGRA.

class TCopySink : public vcl::TImageRowSink {
  public:
    // The rectangle must already lie inside width x height and fit the buffer: Row does its
    // pointer arithmetic without checking again. The buffer stays the caller's.
    TCopySink(int width, int height, bool premultiplied, const WICRect& rect, UINT stride,
              BYTE* buffer)
        : FWidth(width),
          FHeight(height),
          FPremultiplied(premultiplied),
          FRect(rect),
          FStride(stride),
          FBuffer(buffer) {}

    void Start(int width, int height) override {
        // A source that delivers another size than the one promised must not be copied, since
        // FRect was checked against the promised size. Row then drops the rows and Complete
        // reports the mismatch.
        FSizeMatches = width == FWidth && height == FHeight;
    }
    void Row(const std::uint8_t* rgba) override {
        // Counts rows outside the rectangle too, because Complete compares the count with the full
        // image height. Even a small rectangle therefore needs the whole image to decode without
        // damage.
        const int y = FRow++;
        if (!FSizeMatches || y < FRect.Y || y >= FRect.Y + FRect.Height) return;
        BYTE* out = FBuffer + static_cast<std::size_t>(y - FRect.Y) * FStride;
        const std::uint8_t* in = rgba + static_cast<std::size_t>(FRect.X) * 4;
        for (int x = 0; x < FRect.Width; ++x, in += 4, out += 4) {
            const std::uint32_t a = in[3];
            if (FPremultiplied) {
                // Adding 127 before dividing by 255 rounds to the nearest: colour 200 at alpha 128
                // gives (25600 + 127) / 255 = 100. Alpha 255 leaves the colour unchanged and alpha
                // 0 gives 0. The indices 2, 1, 0 turn RGBA into BGRA.
                out[0] = static_cast<BYTE>((in[2] * a + 127) / 255);
                out[1] = static_cast<BYTE>((in[1] * a + 127) / 255);
                out[2] = static_cast<BYTE>((in[0] * a + 127) / 255);
            } else {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            out[3] = static_cast<BYTE>(a);
        }
    }
    bool Complete() const { return FSizeMatches && FRow == FHeight; }

  private:
    int FWidth;
    int FHeight;
    bool FPremultiplied;
    WICRect FRect;
    UINT FStride;
    BYTE* FBuffer;
    // False until Start has run, so rows arriving before it would be dropped.
    bool FSizeMatches = false;
    int FRow = 0;
};

// The common body of CopyPixels for frame, scaler and converter. Everything about the request is
// checked before StreamRows, so a bad call costs no decoding; once decoding has begun, a failure
// can leave the buffer partly written.
HRESULT CopyRows(IPixelRows& rows, int width, int height, bool premultiplied, const WICRect* rect,
                 UINT stride, UINT bufferSize, BYTE* buffer) {
    const WICRect r = rect ? *rect : WICRect{0, 0, width, height};
    // Comparing with width - r.Width instead of adding X and Width avoids integer overflow. With
    // width 100, X = 90 and Width = 20 the test is 90 > 80, and the rectangle is refused. The
    // negative sizes must be ruled out first for the subtraction to hold.
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || r.X > width - r.Width ||
        r.Y > height - r.Height)
        return com::E_INVALIDARG;
    // An empty rectangle succeeds without decoding, even with a null buffer.
    if (r.Width == 0 || r.Height == 0) return com::S_OK;
    if (!buffer) return com::E_INVALIDARG;
    // 64-bit arithmetic, because stride times height can exceed 32 bits. The last row needs no
    // padding: 10 x 3 pixels at stride 64 take 64 * 2 + 40 = 168 bytes, not 192.
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(r.Width) * 4;
    if (stride < rowBytes ||
        static_cast<std::uint64_t>(stride) * (r.Height - 1) + rowBytes > bufferSize)
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    TCopySink sink(width, height, premultiplied, r, stride, buffer);
    try {
        // Asks for the full size, so that a JPEG is not decoded smaller than the size the sink
        // expects.
        const HRESULT hr = rows.StreamRows(sink, width, height);
        if (com::FAILED(hr)) return hr;
    } catch (...) {
        return FromException();
    }
    // A source may return success and still have delivered the wrong size or number of rows; that
    // counts as a bad image.
    return sink.Complete() ? com::S_OK : WINCODEC_ERR_BADIMAGE;
}

// Passes the object's reference to the caller, who then has to release it. T must convert to the
// interface I.
template <class I, class T>
HRESULT HandOut(com::TComPtr<T> object, I** out) {
    if (!out) return com::E_POINTER;
    *out = object.Detach();
    return com::S_OK;
}

// ---------------------------------------------------------------------------
// A stream over the caller's bytes.

class TWicStream : public com::TComInterfaces<IWICStream> {
  public:
    // Copies what is left, at most count bytes. With 10 bytes left and count 16 it delivers 10 and
    // returns S_FALSE, which is still a success code; callers must look at the count to notice the
    // end.
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        if (read) *read = 0;
        if (!FInitialized) return WINCODEC_ERR_NOTINITIALIZED;
        if (!buffer && count) return com::STG_E_INVALIDPOINTER;
        // Seek may have put the position beyond the end; the comparison keeps the unsigned
        // subtraction from wrapping round to a huge remainder.
        const std::uint64_t left = FPosition < FSize ? FSize - FPosition : 0;
        const ULONG n = static_cast<ULONG>(std::min<std::uint64_t>(count, left));
        if (n) std::memcpy(buffer, FData + FPosition, n);
        FPosition += n;
        if (read) *read = n;
        return n == count ? com::S_OK : com::S_FALSE;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override {
        if (!FInitialized) return WINCODEC_ERR_NOTINITIALIZED;
        std::int64_t base = 0;
        if (origin == com::STREAM_SEEK_CUR)
            base = static_cast<std::int64_t>(FPosition);
        else if (origin == com::STREAM_SEEK_END)
            base = static_cast<std::int64_t>(FSize);
        else if (origin != com::STREAM_SEEK_SET)
            return com::STG_E_INVALIDFUNCTION;
        // Refuses a target before the start or beyond INT64_MAX, leaving the position as it was.
        // The base is never negative, so neither test can overflow. In a stream of 100 bytes, -30
        // from the end gives 70; +50 from the end gives 150, which is allowed and reads as empty.
        if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move))
            return com::STG_E_INVALIDFUNCTION;
        FPosition = static_cast<std::uint64_t>(base + move);
        if (newPosition) *newPosition = FPosition;
        return com::S_OK;
    }
    // Fills in only type and size; the other fields keep their initial values. The flag argument
    // has no effect.
    HRESULT Stat(com::STATSTG* stat, DWORD) override {
        if (!stat) return com::STG_E_INVALIDPOINTER;
        if (!FInitialized) return WINCODEC_ERR_NOTINITIALIZED;
        *stat = com::STATSTG{};
        stat->type = com::STGTY_STREAM;
        stat->cbSize = FSize;
        return com::S_OK;
    }
    HRESULT InitializeFromMemory(BYTE* buffer, DWORD size) override {
        // A second call is refused, so the bytes cannot be exchanged under a reader. A null buffer
        // with size 0 is accepted and makes an empty stream.
        if (FInitialized) return WINCODEC_ERR_WRONGSTATE;
        if (!buffer && size) return com::E_INVALIDARG;
        FData = buffer;
        FSize = size;
        FInitialized = true;
        return com::S_OK;
    }

  private:
    const BYTE* FData = nullptr;
    std::uint64_t FSize = 0;
    std::uint64_t FPosition = 0;
    // A separate flag, because FData may be null in an initialised but empty stream.
    bool FInitialized = false;
};

// ---------------------------------------------------------------------------
// Decoders

enum class TFormat { Png, Jpeg };

// What a decoder and its frame share: the stream the data is read from again at each
// decoding, from where it started.
struct TDecoderState {
    com::TComPtr<com::IStream> Stream;
    // The stream's position when the decoder was made. It need not be 0: an image embedded in a
    // longer stream is read from here.
    std::uint64_t Start = 0;
    TFormat Format = TFormat::Png;
    // The full size from the header, set before the state is shared. A JPEG may later be decoded
    // to fewer pixels than this.
    int Width = 0;
    int Height = 0;
    std::mutex Mutex;  // one decoding at a time reads the stream
};

// Reads the stream for a decoder; a failed read ends the data and is remembered.
vcl::TByteReader StreamReader(com::IStream& stream, bool& failed) {
    // The returned reader holds references to the stream and to failed, so both must outlive it.
    // It returns 0 for a failure as well as for the end of the data; failed is what tells the
    // caller the two apart.
    return [&stream, &failed](std::uint8_t* buffer, std::size_t count) -> std::size_t {
        // Asks for at most 1 MiB at a time, which also keeps the cast to ULONG from losing bits.
        // Getting fewer bytes than asked is normal for the reader.
        const ULONG ask = static_cast<ULONG>(std::min<std::size_t>(count, 1u << 20));
        ULONG got = 0;
        const HRESULT hr = stream.Read(buffer, ask, &got);
        if (com::FAILED(hr)) {
            failed = true;
            return 0;
        }
        // Bounds the reported count by what was asked, so that a stream reporting too much cannot
        // send the decoder past its buffer.
        return std::min<std::size_t>(got, ask);
    };
}

HRESULT StreamDecoder(TDecoderState& state, vcl::TImageRowSink& sink, int wantWidth,
                      int wantHeight) {
    // Held until the last row has reached the sink, since seek and reads depend on one stream
    // position. The sink therefore must not start another decoding of the same state: the mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(state.Mutex);
    if (com::FAILED(state.Stream->Seek(static_cast<std::int64_t>(state.Start), com::STREAM_SEEK_SET,
                                       nullptr)))
        return WINCODEC_ERR_STREAMREAD;
    bool failed = false;
    const vcl::TByteReader read = StreamReader(*state.Stream.get(), failed);
    HRESULT hr = com::S_OK;
    if (state.Format == TFormat::Jpeg) {
        // Only the JPEG decoder makes use of the wanted size. PNG rows arrive at full size, and a
        // scaler further along does all the reduction.
        hr = DecodeJpegRows(read, wantWidth, wantHeight, DecoderLimits, sink);
    } else {
        const vcl::TPngLimits limits{DecoderLimits.MaxSide, DecoderLimits.MaxSide,
                                     DecoderLimits.MaxPixels};
        // Only invalid data is translated here. Other exceptions, such as running out of memory or
        // those of the sink, go on to the catch in CopyRows.
        try {
            vcl::DecodePngRows(read, limits, sink);
        } catch (const vcl::EInvalidGraphic&) {
            hr = WINCODEC_ERR_BADIMAGE;
        }
    }
    // To a decoder a failed read looks like data that ends early, so its error is replaced by the
    // real cause. A decoding that succeeded keeps its success even if a read failed.
    return failed && com::FAILED(hr) ? WINCODEC_ERR_STREAMREAD : hr;
}

// The frame holds the state itself and stays usable after its decoder has been released. It keeps
// no pixels: a second CopyPixels decodes the stream again.
class TFrame : public com::TComInterfaces<IWICBitmapFrameDecode, IPixelRows> {
  public:
    explicit TFrame(std::shared_ptr<TDecoderState> state) : FState(std::move(state)) {}

    HRESULT GetSize(UINT* width, UINT* height) override {
        if (!width || !height) return com::E_INVALIDARG;
        *width = static_cast<UINT>(FState->Width);
        *height = static_cast<UINT>(FState->Height);
        return com::S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return com::E_INVALIDARG;
        *format = GUID_WICPixelFormat32bppBGRA;
        return com::S_OK;
    }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        return CopyRows(*this, FState->Width, FState->Height, false, rect, stride, bufferSize,
                        buffer);
    }
    HRESULT StreamRows(vcl::TImageRowSink& sink, int wantWidth, int wantHeight) override {
        return StreamDecoder(*FState, sink, wantWidth, wantHeight);
    }

  private:
    std::shared_ptr<TDecoderState> FState;
};

class TDecoder : public com::TComInterfaces<IWICBitmapDecoder> {
  public:
    explicit TDecoder(std::shared_ptr<TDecoderState> state) : FState(std::move(state)) {}

    HRESULT GetFrameCount(UINT* count) override {
        if (!count) return com::E_INVALIDARG;
        *count = 1;
        return com::S_OK;
    }
    // Calls with index 0 make a new frame object over the same state. The out pointer is cleared
    // first, so it is null after a bad index or an exception.
    HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
        if (!frame) return com::E_INVALIDARG;
        *frame = nullptr;
        if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
        try {
            return HandOut(com::MakeComObject<TFrame>(FState), frame);
        } catch (...) {
            return FromException();
        }
    }

  private:
    std::shared_ptr<TDecoderState> FState;
};

// ---------------------------------------------------------------------------
// Scaler and converter

bool IsPremultiplied(IWICBitmapSource& source, HRESULT& hr) {
    // A failed query also returns false, so the caller has to look at hr before using the answer.
    WICPixelFormatGUID format{};
    hr = source.GetPixelFormat(&format);
    return com::SUCCEEDED(hr) && format == GUID_WICPixelFormat32bppPBGRA;
}

// Resizes to a fixed target held in FWidth and FHeight. A non-null FSource marks the object as
// initialised, which the other methods test.
class TScaler : public com::TComInterfaces<IWICBitmapScaler, IPixelRows> {
  public:
    // The COM object's own initialisation after construction, beside the interface's.
    using com::TComObject::Initialize;
    HRESULT Initialize(IWICBitmapSource* source, UINT width, UINT height,
                       WICBitmapInterpolationMode) override {
        if (FSource) return WINCODEC_ERR_WRONGSTATE;
        // The limits apply to the target here, and they also refuse a zero width or height.
        // Passing them makes the later casts to int lossless.
        if (!source || !WithinLimits(width, height, DecoderLimits)) return com::E_INVALIDARG;
        com::TComPtr<IPixelRows> rows = com::QueryInterfaceOf<IPixelRows>(source);
        if (!rows) return com::E_INVALIDARG;
        HRESULT hr = com::S_OK;
        // Remembers only which format to report and to write in CopyPixels. The rows from the
        // source are straight even when it calls itself premultiplied, so alpha is not multiplied
        // in twice.
        FPremultiplied = IsPremultiplied(*source, hr);
        if (com::FAILED(hr)) return hr;
        FWidth = static_cast<int>(width);
        FHeight = static_cast<int>(height);
        // Set last, so that a failed Initialize leaves the scaler uninitialised and the call can
        // be repeated.
        FSource = std::move(rows);
        return com::S_OK;
    }
    HRESULT GetSize(UINT* width, UINT* height) override {
        if (!width || !height) return com::E_INVALIDARG;
        if (!FSource) return WINCODEC_ERR_NOTINITIALIZED;
        *width = static_cast<UINT>(FWidth);
        *height = static_cast<UINT>(FHeight);
        return com::S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return com::E_INVALIDARG;
        if (!FSource) return WINCODEC_ERR_NOTINITIALIZED;
        *format = FPremultiplied ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA;
        return com::S_OK;
    }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        if (!FSource) return WINCODEC_ERR_NOTINITIALIZED;
        return CopyRows(*this, FWidth, FHeight, FPremultiplied, rect, stride, bufferSize, buffer);
    }
    // Ignores the size wanted further along, because the scaler promises its exact target, and
    // passes that target to its source. For a 4000 x 3000 JPEG and a 200 x 150 target, the decoder
    // can stop at scale 1/8, 500 x 375, and the resampler does the rest.
    HRESULT StreamRows(vcl::TImageRowSink& sink, int, int) override {
        if (!FSource) return WINCODEC_ERR_NOTINITIALIZED;
        TScaleSink scale(FWidth, FHeight);
        const HRESULT hr = FSource->StreamRows(scale, FWidth, FHeight);
        if (com::FAILED(hr)) return hr;
        // No resampler means that the source reported success without calling Start.
        if (!scale.Resampler) return WINCODEC_ERR_BADIMAGE;
        // The target is complete only after the last source row, so the sink sees nothing until
        // the source has succeeded. The finished image is held in memory while its rows are passed
        // on.
        const vcl::TRgbaImage image = scale.Resampler->Finish();
        sink.Start(image.Width, image.Height);
        for (int y = 0; y < image.Height; ++y) sink.Row(image.Pixel(0, y));
        return com::S_OK;
    }

  private:
    // Folds each source row into the target as it arrives.
    struct TScaleSink : vcl::TImageRowSink {
        TScaleSink(int width, int height) : Width(width), Height(height) {}
        void Start(int width, int height) override {
            // Built from the size that really arrives, which for a JPEG may be a reduced one and
            // not what the source's GetSize says. Row relies on Start having run.
            Resampler = std::make_unique<vcl::TImageResampler>(width, height, Width, Height);
        }
        void Row(const std::uint8_t* rgba) override { Resampler->AddRow(rgba); }
        int Width;
        int Height;
        std::unique_ptr<vcl::TImageResampler> Resampler;
    };

    com::TComPtr<IPixelRows> FSource;
    int FWidth = 0;
    int FHeight = 0;
    bool FPremultiplied = false;
};

// Changes no rows itself: the chosen format takes effect in CopyPixels, through the flag given to
// CopyRows. A scaler wrapped round it learns the format from GetPixelFormat.
class TConverter : public com::TComInterfaces<IWICFormatConverter, IPixelRows> {
  public:
    // The COM object's own initialisation after construction, beside the interface's.
    using com::TComObject::Initialize;
    HRESULT Initialize(IWICBitmapSource* source, const WICPixelFormatGUID& format,
                       WICBitmapDitherType, IWICPalette* palette, double,
                       WICBitmapPaletteType) override {
        if (FSource) return WINCODEC_ERR_WRONGSTATE;
        // Dither type, alpha threshold and palette type have no effect, but a palette is refused
        // outright.
        if (!source || palette) return com::E_INVALIDARG;
        if (format != GUID_WICPixelFormat32bppBGRA && format != GUID_WICPixelFormat32bppPBGRA)
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        com::TComPtr<IPixelRows> rows = com::QueryInterfaceOf<IPixelRows>(source);
        if (!rows) return com::E_INVALIDARG;
        UINT width = 0;
        UINT height = 0;
        // The size is taken once, here, so the source must be ready first. A scaler not yet
        // initialised fails with WINCODEC_ERR_NOTINITIALIZED, which is passed on.
        const HRESULT hr = source->GetSize(&width, &height);
        if (com::FAILED(hr)) return hr;
        FWidth = static_cast<int>(width);
        FHeight = static_cast<int>(height);
        FPremultiplied = format == GUID_WICPixelFormat32bppPBGRA;
        // As in the scaler, the source is stored after the last check, so a failed call can be
        // repeated.
        FSource = std::move(rows);
        return com::S_OK;
    }
    HRESULT GetSize(UINT* width, UINT* height) override {
        if (!width || !height) return com::E_INVALIDARG;
        if (!FSource) return WINCODEC_ERR_NOTINITIALIZED;
        *width = static_cast<UINT>(FWidth);
        *height = static_cast<UINT>(FHeight);
        return com::S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return com::E_INVALIDARG;
        if (!FSource) return WINCODEC_ERR_NOTINITIALIZED;
        *format = FPremultiplied ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA;
        return com::S_OK;
    }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        if (!FSource) return WINCODEC_ERR_NOTINITIALIZED;
        return CopyRows(*this, FWidth, FHeight, FPremultiplied, rect, stride, bufferSize, buffer);
    }
    // The rows stay straight inside the chain; the format is applied as they are copied out.
    HRESULT StreamRows(vcl::TImageRowSink& sink, int wantWidth, int wantHeight) override {
        if (!FSource) return WINCODEC_ERR_NOTINITIALIZED;
        // Hands the wanted size on unchanged, so a JPEG can still be decoded small when a
        // converter sits between the frame and a scaler.
        return FSource->StreamRows(sink, wantWidth, wantHeight);
    }

  private:
    com::TComPtr<IPixelRows> FSource;
    int FWidth = 0;
    int FHeight = 0;
    bool FPremultiplied = false;
};

// ---------------------------------------------------------------------------
// Factory

std::uint32_t BigEndian32(const std::uint8_t* p) {
    // The bytes 00 00 07 80 give 7 * 256 + 128 = 1920. The casts come before the shifts because a
    // byte of 0x80 or more shifted by 24 would not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Reads up to count bytes; false when the stream fails.
bool ReadSome(com::IStream& stream, std::uint8_t* buffer, ULONG count, ULONG& got) {
    // A short read counts as success; the caller must judge got.
    got = 0;
    return com::SUCCEEDED(stream.Read(buffer, count, &got));
}

// Holds no state of its own. Objects it hands out do not refer back to it and can outlive it.
class TFactory : public com::TComInterfaces<IWICImagingFactory> {
  public:
    HRESULT CreateDecoderFromStream(com::IStream* stream, const GUID*, WICDecodeOptions,
                                    IWICBitmapDecoder** decoder) override {
        if (!decoder) return com::E_POINTER;
        *decoder = nullptr;
        if (!stream) return com::E_INVALIDARG;
        try {
            auto state = std::make_shared<TDecoderState>();
            state->Stream = com::TComPtr<com::IStream>(stream);
            // A move of 0 from the current position only asks where the stream stands.
            if (com::FAILED(stream->Seek(0, com::STREAM_SEEK_CUR, &state->Start)))
                return WINCODEC_ERR_STREAMREAD;
            // Just enough for a PNG's size: 8 bytes of signature, 4 of chunk length, 4 of chunk
            // type, then width and height at offsets 16 and 20.
            std::uint8_t head[24] = {};
            ULONG got = 0;
            if (!ReadSome(*stream, head, sizeof head, got)) return WINCODEC_ERR_STREAMREAD;
            static constexpr std::uint8_t PngSignature[8] = {0x89, 'P',  'N',  'G',
                                                             0x0D, 0x0A, 0x1A, 0x0A};
            if (got >= 8 && std::memcmp(head, PngSignature, 8) == 0) {
                state->Format = TFormat::Png;
                // PNG requires IHDR as the first chunk, with 13 bytes of data. Anything else, or a
                // stream ending within these 24 bytes, is a damaged header and not an unknown
                // format.
                if (got < sizeof head || BigEndian32(head + 8) != 13 ||
                    std::memcmp(head + 12, "IHDR", 4) != 0)
                    return WINCODEC_ERR_BADHEADER;
                const std::uint32_t w = BigEndian32(head + 16);
                const std::uint32_t h = BigEndian32(head + 20);
                // PNG itself forbids 0 and values above 2^31 - 1, hence a bad header. A width of
                // 70000 is valid PNG but too large here, and gets the size error below.
                if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
                    return WINCODEC_ERR_BADHEADER;
                if (!WithinLimits(w, h, DecoderLimits)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
                state->Width = static_cast<int>(w);
                state->Height = static_cast<int>(h);
            } else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
                state->Format = TFormat::Jpeg;
                // The format check has consumed up to 24 bytes, and the JPEG reader needs the data
                // from its first marker. The PNG branch needs no rewind, because its size is
                // already in head and StreamDecoder seeks before decoding.
                if (com::FAILED(stream->Seek(static_cast<std::int64_t>(state->Start),
                                             com::STREAM_SEEK_SET, nullptr)))
                    return WINCODEC_ERR_STREAMREAD;
                bool failed = false;
                const HRESULT hr = ReadJpegHeader(StreamReader(*stream, failed), DecoderLimits,
                                                  state->Width, state->Height);
                // A broken stream is reported as such, not as the bad header it looks like to
                // libjpeg.
                if (com::FAILED(hr)) return failed ? WINCODEC_ERR_STREAMREAD : hr;
            } else {
                // Also the result for an empty stream, or one too short to show either signature.
                return WINCODEC_ERR_COMPONENTNOTFOUND;
            }
            return HandOut(com::MakeComObject<TDecoder>(std::move(state)), decoder);
        } catch (...) {
            return FromException();
        }
    }
    HRESULT CreateFormatConverter(IWICFormatConverter** converter) override {
        try {
            // The converter comes back uninitialised. A null out pointer is caught by HandOut,
            // which answers E_POINTER; the scaler and stream methods below work the same way.
            return HandOut(com::MakeComObject<TConverter>(), converter);
        } catch (...) {
            return FromException();
        }
    }
    HRESULT CreateBitmapScaler(IWICBitmapScaler** scaler) override {
        try {
            return HandOut(com::MakeComObject<TScaler>(), scaler);
        } catch (...) {
            return FromException();
        }
    }
    HRESULT CreateStream(IWICStream** stream) override {
        try {
            return HandOut(com::MakeComObject<TWicStream>(), stream);
        } catch (...) {
            return FromException();
        }
    }
};

}  // namespace

HRESULT CreateImagingFactory(const IID& iid, void** object) {
    try {
        com::TComPtr<TFactory> factory = com::MakeComObject<TFactory>();
        // QueryInterface gives the caller a reference of its own, and the local one goes when the
        // function returns. If iid is not supported, the new factory goes with it and the error is
        // returned.
        return factory->QueryInterface(iid, object);
    } catch (...) {
        return FromException();
    }
}

}  // namespace shellapi
