// Fuzzes the agent channel's request frame reader on the bytes of one connection, whole
// and as the socket may deliver them (a growing prefix, cut where the input's first byte
// says). A complete frame must give back exactly the bytes it was decoded from when
// written again; once a prefix is judged, every longer one must be judged the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/AgentChannel.h"

namespace {

std::string Encode(const std::u16string& request) {
    std::string frame;
    const auto bytes = static_cast<std::uint32_t>(request.size() * 2);
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((bytes >> (8 * i)) & 0xFF));
    for (const char16_t unit : request) {
        frame.push_back(static_cast<char>(unit & 0xFF));
        frame.push_back(static_cast<char>(unit >> 8));
    }
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using win::TAgentFrameStatus;
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 16;
    const std::string_view received(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::u16string whole;
    const TAgentFrameStatus status = win::DecodeAgentRequestFrame(received, whole);
    if (status == TAgentFrameStatus::afComplete) {
        const std::string frame = Encode(whole);
        if (frame.size() > received.size() || received.substr(0, frame.size()) != frame)
            __builtin_trap();
        if (whole.size() * 2 > win::TSocketAgentChannel::MaxRequestBytes) __builtin_trap();
    }

    // The socket's view: the buffer grows by chunks until the frame is judged.
    std::u16string request;
    TAgentFrameStatus seen = TAgentFrameStatus::afIncomplete;
    for (std::size_t n = 0; n <= received.size(); n += step) {
        seen = win::DecodeAgentRequestFrame(received.substr(0, n), request);
        if (seen != TAgentFrameStatus::afIncomplete) break;
    }
    if (seen == TAgentFrameStatus::afIncomplete)
        seen = win::DecodeAgentRequestFrame(received, request);
    if (seen != status) __builtin_trap();
    if (status == TAgentFrameStatus::afComplete && request != whole) __builtin_trap();
    return 0;
}
