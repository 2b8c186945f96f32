/*
 * Decodes PNG data into rows of 8-bit RGBA and encodes such images back to PNG bytes. Both
 * decoders from memory and the row decoder go through Decode, which owns the state and the guard,
 * while ReadCore makes the libpng calls and feeds a sink; EncodePng and WriteCore split the work
 * the same way. A libpng error stores its text and jumps back into the core function, which
 * returns false, and the outer function then raises EInvalidGraphic. State and guard must
 * therefore stay in the outer frame, where they are destroyed normally after a jump.
 */
#include "platform/vcl/codec/PngCodec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vcl {

namespace {

// Limits of libpng's own allocations for ancillary chunks (compressed text, profiles).
constexpr png_alloc_size_t MaxChunkBytes = 8u << 20;

// A fixed buffer lets the error handler store a message without allocating just before it jumps;
// longer messages are cut to 255 characters.
struct TErrorText {
    char Text[256] = {};
};

// libpng does not allow its error handler to return, so this ends in a jump to the setjmp of
// ReadCore or WriteCore.
void OnError(png_structp png, png_const_charp message) {
    auto* error = static_cast<TErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->Text, sizeof error->Text, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// False, with the reason, when libpng could not make one of its structures.
bool Made(const void* structure, TErrorText& error) {
    if (structure) return true;
    std::snprintf(error.Text, sizeof error.Text, "out of memory");
    return false;
}

// Holds what decoding needs across an error jump, the row buffers included, so that no vector
// lives in the frame being jumped out of.
struct TReadState {
    const TByteReader* Read = nullptr;
    TErrorText Error;
    bool TooLarge = false;
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    std::vector<std::uint8_t> Row;
    std::vector<std::uint8_t> Whole;
    std::vector<png_bytep> Rows;
};

// Frees libpng's structures whichever way decoding ends. It lives in the caller's
// frame, outside the one that libpng's error jump returns to.
struct TReadGuard {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    ~TReadGuard() {
        if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
    }
};

void ReadData(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<TReadState*>(png_get_io_ptr(png));
    std::size_t got = 0;
    try {
        // The reader may deliver less than asked for, so it is called until the request is filled;
        // 0 means the data has ended.
        while (got < length) {
            const std::size_t n = (*state->Read)(out + got, length - got);
            if (n == 0) break;
            got += n;
        }
    } catch (...) {
        // An exception must not pass through libpng's C frames, so a throwing reader is reported
        // as data that ends early.
        got = 0;
    }
    // The jump happens after the handler is done, so no exception is unwinding then.
    if (got < length) png_error(png, "the data ends early");
}

// The decoding steps inside libpng's error frame: no local object here needs
// destroying, so the error jump back to setjmp skips nothing. Exceptions of the sink
// leave through the caller, whose guard frees libpng's structures.
bool ReadCore(TReadGuard& guard, TReadState& state, const TPngLimits& limits, TImageRowSink& sink) {
    guard.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.Error, OnError, OnWarning);
    if (!Made(guard.Png, state.Error)) return false;
    guard.Info = png_create_info_struct(guard.Png);
    if (!Made(guard.Info, state.Error)) return false;
    // A libpng error from here on returns to this line with a nonzero value. The calls below must
    // stay after it, because before it there is no place to jump to.
    if (setjmp(png_jmpbuf(guard.Png))) return false;

    png_set_read_fn(guard.Png, &state, ReadData);
    png_set_chunk_malloc_max(guard.Png, MaxChunkBytes);
    png_read_info(guard.Png, guard.Info);
    int depth = 0;
    int colorType = 0;
    png_get_IHDR(guard.Png, guard.Info, &state.Width, &state.Height, &depth, &colorType, nullptr,
                 nullptr, nullptr);
    // The pixel count is a limit of its own: with the defaults 5000 x 4000 passes both sides but
    // its 20,000,000 pixels exceed 16,777,216. The product is taken in 64 bits so that it cannot
    // wrap.
    if (state.Width > static_cast<png_uint_32>(limits.MaxWidth) ||
        state.Height > static_cast<png_uint_32>(limits.MaxHeight) ||
        static_cast<std::int64_t>(state.Width) * state.Height > limits.MaxPixels) {
        state.TooLarge = true;
        return false;
    }
    // The conversions from here to png_read_update_info bring each colour type to four bytes per
    // pixel, which the row buffers and the sinks rely on.
    const bool transparentColor = png_get_valid(guard.Png, guard.Info, PNG_INFO_tRNS) != 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(guard.Png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(guard.Png);
    if (transparentColor) png_set_tRNS_to_alpha(guard.Png);
    if (depth == 16) png_set_strip_16(guard.Png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(guard.Png);
    // An opaque alpha byte is added only when the file brings neither an alpha channel nor a
    // transparent colour; otherwise those supply the fourth byte.
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparentColor)
        png_set_filler(guard.Png, 0xFF, PNG_FILLER_AFTER);
    // Must come before png_read_update_info. It gives 1 for a plain image and 7 for an interlaced
    // one.
    const int passes = png_set_interlace_handling(guard.Png);
    png_read_update_info(guard.Png, guard.Info);
    const std::size_t rowBytes = static_cast<std::size_t>(state.Width) * 4;
    // libpng writes this many bytes per row into buffers sized for Width * 4, so any other layout
    // is refused before a row is read.
    if (png_get_rowbytes(guard.Png, guard.Info) != rowBytes) {
        std::snprintf(state.Error.Text, sizeof state.Error.Text, "unsupported pixel layout");
        return false;
    }

    // The sink learns the size only after the limits were checked, so it may allocate for it.
    sink.Start(static_cast<int>(state.Width), static_cast<int>(state.Height));
    if (passes == 1) {
        // One buffer serves each row in turn, so a sink has to use or copy the pixels before Row
        // returns.
        state.Row.resize(rowBytes);
        for (png_uint_32 y = 0; y < state.Height; ++y) {
            png_read_row(guard.Png, state.Row.data(), nullptr);
            sink.Row(state.Row.data());
        }
    } else {
        // An interlaced image is only complete after its last pass.
        state.Whole.resize(rowBytes * state.Height);
        state.Rows.resize(state.Height);
        for (png_uint_32 y = 0; y < state.Height; ++y)
            state.Rows[y] = state.Whole.data() + y * rowBytes;
        png_read_image(guard.Png, state.Rows.data());
        for (png_uint_32 y = 0; y < state.Height; ++y) sink.Row(state.Rows[y]);
    }
    // Reads up to the end chunk, so damage after the last row still fails the decode although the
    // sink has already received the rows.
    png_read_end(guard.Png, nullptr);
    return true;
}

void Decode(const TByteReader& read, const TPngLimits& limits, TImageRowSink& sink) {
    TReadState state;
    state.Read = &read;
    TReadGuard guard;
    if (ReadCore(guard, state, limits, sink)) return;
    // A size beyond the limits is no libpng error and leaves no error text, hence the separate
    // flag and message.
    if (state.TooLarge)
        throw EInvalidGraphic("The PNG image is too large (" + std::to_string(state.Width) + " x " +
                              std::to_string(state.Height) + " pixels)");
    throw EInvalidGraphic(std::string("The PNG image could not be read: ") + state.Error.Text);
}

// Collects the rows into one image; FNext is the next row to fill, which relies on rows arriving
// top to bottom after Start.
class TImageSink : public TImageRowSink {
  public:
    void Start(int width, int height) override { Image = TRgbaImage(width, height); }
    void Row(const std::uint8_t* rgba) override {
        std::memcpy(Image.Pixel(0, FNext++), rgba, static_cast<std::size_t>(Image.Width) * 4);
    }
    TRgbaImage Image;

  private:
    int FNext = 0;
};

// Scales while decoding. The resampler can be made only in Start, because the source size is
// unknown until the header was read.
class TScalingSink : public TImageRowSink {
  public:
    TScalingSink(int width, int height) : FWidth(width), FHeight(height) {}
    void Start(int width, int height) override {
        Resampler = std::make_unique<TImageResampler>(width, height, FWidth, FHeight);
    }
    void Row(const std::uint8_t* rgba) override { Resampler->AddRow(rgba); }
    std::unique_ptr<TImageResampler> Resampler;

  private:
    int FWidth;
    int FHeight;
};

struct TWriteState {
    std::vector<std::uint8_t> Out;
    TErrorText Error;
};

// The counterpart of TReadGuard for encoding, likewise kept in the caller's frame.
struct TWriteGuard {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    ~TWriteGuard() {
        if (Png) png_destroy_write_struct(&Png, Info ? &Info : nullptr);
    }
};

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<TWriteState*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        // Growing the vector can throw, and that exception too has to become a libpng error
        // instead of crossing C code.
        state->Out.insert(state->Out.end(), data, data + length);
    } catch (...) {
        stored = false;
    }
    // The jump happens after the handler is done, so no exception is unwinding then.
    if (!stored) png_error(png, "out of memory");
}

void FlushData(png_structp) {}

// Rows go to libpng unconverted, since TRgbaImage already holds 8-bit RGBA with straight alpha, as
// PNG stores it.
bool WriteCore(TWriteGuard& guard, TWriteState& state, const TRgbaImage& image) {
    guard.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.Error, OnError, OnWarning);
    if (!Made(guard.Png, state.Error)) return false;
    guard.Info = png_create_info_struct(guard.Png);
    if (!Made(guard.Info, state.Error)) return false;
    if (setjmp(png_jmpbuf(guard.Png))) return false;
    png_set_write_fn(guard.Png, &state, WriteData, FlushData);
    png_set_IHDR(guard.Png, guard.Info, static_cast<png_uint_32>(image.Width),
                 static_cast<png_uint_32>(image.Height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(guard.Png, guard.Info);
    for (int y = 0; y < image.Height; ++y) png_write_row(guard.Png, image.Pixel(0, y));
    png_write_end(guard.Png, nullptr);
    return true;
}

// Reads from a span of bytes in memory.
TByteReader SpanReader(std::span<const std::uint8_t> data, std::size_t& pos) {
    // The span is copied but not its bytes, and pos is held by reference, so both must outlive the
    // reader. With 10 bytes and pos at 8, a request for 4 gives 2 and the next one gives 0.
    return [data, &pos](std::uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min(count, data.size() - pos);
        if (n) std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        return n;
    };
}

}  // namespace

void DecodePngRows(const TByteReader& read, const TPngLimits& limits, TImageRowSink& sink) {
    Decode(read, limits, sink);
}

TRgbaImage DecodePng(std::span<const std::uint8_t> data, const TPngLimits& limits) {
    TImageSink sink;
    std::size_t pos = 0;
    Decode(SpanReader(data, pos), limits, sink);
    return std::move(sink.Image);
}

TRgbaImage DecodePngScaled(std::span<const std::uint8_t> data, int width, int height,
                           const TPngLimits& limits) {
    TScalingSink sink(width, height);
    std::size_t pos = 0;
    Decode(SpanReader(data, pos), limits, sink);
    // Decode raises on failure, so on return Start has run and the resampler exists.
    return sink.Resampler->Finish();
}

std::vector<std::uint8_t> EncodePng(const TRgbaImage& image) {
    // Checked first because an empty image has no pixel that Pixel(0, y) could refer to.
    if (image.Empty())
        throw EInvalidGraphic("The PNG image could not be written: the image is empty");
    TWriteState state;
    TWriteGuard guard;
    if (!WriteCore(guard, state, image))
        throw EInvalidGraphic(std::string("The PNG image could not be written: ") +
                              state.Error.Text);
    return std::move(state.Out);
}

}  // namespace vcl
