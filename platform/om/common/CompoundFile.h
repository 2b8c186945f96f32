#pragma once
// Reading the legacy binary Office files: the compound file that holds their streams
// ([MS-CFB], versions 3 and 4) and the property sets of their summary streams
// ([MS-OLEPS]). Everything read is outside input: every offset, count and sector chain
// is checked against the file, chains are followed at most once around, and a damaged
// file raises EOmError "The file is damaged: " + what was wrong.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/om/common/OmDispatch.h"

namespace om {

// Starts with the compound-file signature.
bool IsCompoundFile(std::string_view bytes);

class TCompoundFile {
  public:
    // Parses header, allocation tables and directory; raises for a damaged file.
    explicit TCompoundFile(std::string bytes);

    // The bytes of the stream of that name (case ignored) in the root storage; nullopt
    // when there is none. Raises when its chain is damaged.
    std::optional<std::string> Stream(std::string_view name) const;
    // The names of the root storage's streams.
    std::vector<std::string> StreamNames() const;

  private:
    struct TEntry {
        std::string Name;
        std::uint8_t Type = 0;  // 1 storage, 2 stream, 5 root
        std::uint32_t Left = 0, Right = 0, Child = 0;
        std::uint32_t Start = 0;
        std::uint64_t Size = 0;
    };
    std::vector<std::uint32_t> Chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                     std::size_t limit) const;
    std::string ReadSectors(const std::vector<std::uint32_t>& chain, std::uint64_t size) const;
    std::vector<std::size_t> RootStreams() const;

    std::string FBytes;
    std::uint32_t FSectorSize = 512;
    std::uint32_t FMiniCutoff = 4096;
    std::size_t FSectorCount = 0;
    std::vector<std::uint32_t> FFat, FMiniFat;
    std::vector<TEntry> FEntries;
    std::string FMiniStream;
};

// The user-defined properties ("\005DocumentSummaryInformation", second section) as
// name and text; values that are no strings or numbers are left out. Raises for a
// damaged property set.
std::vector<std::pair<std::string, std::string>> ReadUserDefinedProperties(std::string_view stream);

}  // namespace om
