// JPEG decoding on libjpeg. libjpeg reports errors through a handler that must not
// return; ours jumps back to the setjmp in DecodeCore, and the frames between (libjpeg's
// own and our source callbacks) hold nothing that needs destroying. libjpeg's structures
// and our buffers live in the caller's frame and are freed by its guard however the
// decoding ends. Warnings (corrupt data that libjpeg would paper over with grey rows)
// fail like errors.

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// After jpeglib.h, which it builds on.
#include <jerror.h>

#include <csetjmp>
#include <vector>

#include "platform/shellapi/Imaging.Internal.h"
#include "platform/shellapi/Imaging.h"

namespace shellapi::imaging {

namespace {

// libjpeg's own memory (progressive images keep every coefficient) is capped: beyond
// it, decoding fails instead of growing.
constexpr long MaxJpegMemory = 256L << 20;
constexpr std::size_t SourceBufferBytes = 16384;

struct TJpegError {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}

void EmitMessage(j_common_ptr info, int level) {
    if (level < 0) ErrorExit(info);
}

void OutputMessage(j_common_ptr) {}

struct TJpegSource {
    jpeg_source_mgr Pub;
    const vcl::TByteReader* Read;
    JOCTET Buffer[SourceBufferBytes];
};

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
    auto* source = reinterpret_cast<TJpegSource*>(info->src);
    const std::size_t got = (*source->Read)(source->Buffer, sizeof source->Buffer);
    // The end of the data before the end of the image is damage, not a reason to invent
    // an end marker.
    if (got == 0) ERREXIT(info, JERR_INPUT_EOF);
    source->Pub.next_input_byte = source->Buffer;
    source->Pub.bytes_in_buffer = got;
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    auto* source = reinterpret_cast<TJpegSource*>(info->src);
    while (static_cast<std::size_t>(count) > source->Pub.bytes_in_buffer) {
        count -= static_cast<long>(source->Pub.bytes_in_buffer);
        FillInput(info);
    }
    source->Pub.next_input_byte += count;
    source->Pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// Everything libjpeg touches; plain data, so that the error jump skips no destructor.
struct TJpegState {
    jpeg_decompress_struct Info;
    TJpegError Error;
    TJpegSource Source;
    bool Created = false;
    HRESULT Failure = WINCODEC_ERR_BADIMAGE;
    int Width = 0;
    int Height = 0;
};

struct TJpegGuard {
    TJpegState& State;
    ~TJpegGuard() {
        if (State.Created) jpeg_destroy_decompress(&State.Info);
    }
};

// Returns false when libjpeg failed or the header is refused (State.Failure tells
// which). Inside libjpeg's error frame: no local object here needs destroying.
bool DecodeCore(TJpegState& s, const vcl::TByteReader& read, const TImageLimits& limits,
                bool headerOnly, int wantWidth, int wantHeight, std::vector<JSAMPLE>& row,
                vcl::TImageRowSink* sink) {
    s.Info.err = jpeg_std_error(&s.Error.Pub);
    s.Error.Pub.error_exit = ErrorExit;
    s.Error.Pub.emit_message = EmitMessage;
    s.Error.Pub.output_message = OutputMessage;
    s.Failure = headerOnly ? WINCODEC_ERR_BADHEADER : WINCODEC_ERR_BADIMAGE;
    if (setjmp(s.Error.Jump)) return false;

    jpeg_create_decompress(&s.Info);
    s.Created = true;
    s.Info.mem->max_memory_to_use = MaxJpegMemory;
    s.Source.Read = &read;
    s.Source.Pub.init_source = InitSource;
    s.Source.Pub.fill_input_buffer = FillInput;
    s.Source.Pub.skip_input_data = SkipInput;
    s.Source.Pub.resync_to_restart = jpeg_resync_to_restart;
    s.Source.Pub.term_source = TermSource;
    s.Source.Pub.bytes_in_buffer = 0;
    s.Source.Pub.next_input_byte = nullptr;
    s.Info.src = &s.Source.Pub;

    if (jpeg_read_header(&s.Info, TRUE) != JPEG_HEADER_OK) return false;
    s.Width = static_cast<int>(s.Info.image_width);
    s.Height = static_cast<int>(s.Info.image_height);
    if (!WithinLimits(s.Info.image_width, s.Info.image_height, limits)) {
        s.Failure = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        return false;
    }
    const bool grey = s.Info.jpeg_color_space == JCS_GRAYSCALE && s.Info.num_components == 1;
    const bool ycc = s.Info.jpeg_color_space == JCS_YCbCr && s.Info.num_components == 3;
    if (!grey && !ycc) {
        s.Failure = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        return false;
    }
    if (headerOnly) return true;

    s.Info.out_color_space = JCS_EXT_RGBA;
    s.Info.scale_denom = 8;
    for (unsigned num = 1; num <= 8; ++num) {
        s.Info.scale_num = num;
        jpeg_calc_output_dimensions(&s.Info);
        if (static_cast<int>(s.Info.output_width) >= wantWidth &&
            static_cast<int>(s.Info.output_height) >= wantHeight)
            break;
    }
    jpeg_start_decompress(&s.Info);
    if (s.Info.output_components != 4) return false;
    row.resize(static_cast<std::size_t>(s.Info.output_width) * 4);
    sink->Start(static_cast<int>(s.Info.output_width), static_cast<int>(s.Info.output_height));
    while (s.Info.output_scanline < s.Info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&s.Info, rows, 1) != 1) return false;
        sink->Row(row.data());
    }
    // Reads on to the end marker, so that damage after the last row fails too.
    jpeg_finish_decompress(&s.Info);
    return true;
}

}  // namespace

bool WithinLimits(std::int64_t width, std::int64_t height, const TImageLimits& limits) {
    return width > 0 && height > 0 && width <= limits.MaxSide && height <= limits.MaxSide &&
           width * height <= limits.MaxPixels;
}

HRESULT ReadJpegHeader(const vcl::TByteReader& read, const TImageLimits& limits, int& width,
                       int& height) {
    TJpegState state;
    TJpegGuard guard{state};
    std::vector<JSAMPLE> row;
    if (!DecodeCore(state, read, limits, true, 0, 0, row, nullptr)) return state.Failure;
    width = state.Width;
    height = state.Height;
    return com::S_OK;
}

HRESULT DecodeJpegRows(const vcl::TByteReader& read, int wantWidth, int wantHeight,
                       const TImageLimits& limits, vcl::TImageRowSink& sink) {
    TJpegState state;
    TJpegGuard guard{state};
    std::vector<JSAMPLE> row;
    return DecodeCore(state, read, limits, false, wantWidth, wantHeight, row, &sink)
               ? com::S_OK
               : state.Failure;
}

}  // namespace shellapi::imaging
