// Fuzzes the ZIP reader and the Office package checks on the same bytes: the directory
// check, opening the archive, the entry check, then every entry read whole and through
// its stream with a small limit and the CRC-32 checked. Refusals are rtl::Exception;
// anything else, a crash, a leak or a hang is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "labels/OoxmlPackage.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"

namespace {

constexpr std::uint64_t Limit = 1048576;  // 1 MiB per entry
constexpr int MaxEntriesRead = 64;        // keeps one input within the time limit

std::vector<std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size) {
    return std::vector<std::uint8_t>(data, data + size);
}

void ReadEntries(rtl::TZipReader& reader) {
    const int count = reader.FileCount();
    for (int i = 0; i < count && i < MaxEntriesRead; ++i) {
        (void)reader.IndexOf(reader.FileName(i));
        (void)reader.IndexOf(reader.FileName(i), rtl::TZipNameMatch::znmIgnoreAsciiCase);
        try {
            std::vector<std::uint8_t> out;
            (void)reader.ReadBytes(i, Limit, out, true);
        } catch (const rtl::Exception&) {
        }
        try {
            (void)sorvane::ReadZipEntryBytes(reader, i, static_cast<std::int32_t>(Limit));
        } catch (const rtl::Exception&) {
        }
        try {
            const std::unique_ptr<rtl::TStream> entry = reader.OpenEntry(i, true);
            std::uint8_t buffer[4096];
            std::uint64_t total = 0;
            while (total <= Limit) {
                const std::size_t n = entry->Read(buffer, sizeof buffer);
                if (n == 0) break;
                total += n;
            }
        } catch (const rtl::Exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        rtl::TMemoryStream stream(Bytes(data, size));
        sorvane::ValidateZipDirectory(stream, sorvane::OfficeMaxEntries,
                                      sorvane::OfficeMaxDirectoryBytes);
    } catch (const rtl::Exception&) {
    }

    rtl::TMemoryStream stream(Bytes(data, size));
    rtl::TZipReader reader;
    try {
        reader.Open(stream);
    } catch (const rtl::Exception&) {
        return 0;
    }
    try {
        sorvane::ValidateOfficePackage(reader);
    } catch (const rtl::Exception&) {
    }
    ReadEntries(reader);
    reader.Close();
    return 0;
}
