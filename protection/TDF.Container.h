#pragma once
// The TDF container as a ZIP package: writing its entries, and the one way every reader
// opens a container and reads its entries. Containers come from other people, so every
// declared size is compared with a fixed limit before anything is allocated for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Streams.h"
#include "platform/rtl/TempFiles.h"
#include "platform/rtl/Zip.h"

namespace sorvane {

inline constexpr const char* TdfManifestEntry = "0.manifest.json";
inline constexpr const char* TdfPayloadEntry = "0.payload";
inline constexpr const char* TdfMetadataEntry = "0.metadata";

inline constexpr std::uint64_t TdfMaxManifestBytes = 4194304;    // 4 MiB
inline constexpr std::uint64_t TdfMaxPayloadBytes = 268435456;   // 256 MiB
inline constexpr std::uint64_t TdfMaxMetadataBytes = 16777216;   // 16 MiB
inline constexpr std::int64_t TdfMaxArchiveBytes = 289406976;    // the three together
inline constexpr std::int32_t TdfMaxEntries = 16;
inline constexpr std::int32_t TdfMaxDirectoryBytes = 65536;

// A container written while its payload is made. The payload goes to an unnamed staging
// file beside the target as it comes; Finish then writes the archive in the order every
// reader expects (manifest, payload, metadata), since the manifest is known only once the
// payload is complete. The archive is written beside the target with no name and put in
// place by Finish only: on failure an existing file stays as it was and nothing is left
// behind.
class TTdfPackageWriter {
public:
    explicit TTdfPackageWriter(const std::string& AOutputPath);
    ~TTdfPackageWriter();
    TTdfPackageWriter(const TTdfPackageWriter&) = delete;
    TTdfPackageWriter& operator=(const TTdfPackageWriter&) = delete;

    // The payload entry's data, written from its first byte on; until Finish.
    rtl::TStream& Payload() { return *FStageFile; }
    // Writes the manifest (deflated), the staged payload and, when given, the metadata
    // (stored, from position 0 to its end), and puts the archive in place.
    void Finish(const std::string& AManifestJSON, rtl::TStream* AMetadata);

private:
    std::string FOutputPath;
    rtl::TTempFile FStage;
    std::unique_ptr<rtl::TFileStream> FStageFile;
};

class TZTDFContainer {
public:
    // Writes the manifest (deflated), the payload and, when given, the metadata (both
    // stored, each read from position 0 to its end) as a new archive at AOutputPath,
    // through TTdfPackageWriter.
    static void CreatePackage(rtl::TStream& AEncryptedPayload, const std::string& AManifestJSON,
                              const std::string& AOutputPath, rtl::TStream* AMetadata);
};

// Opens AZip for reading on the container file, after checking its size and its ZIP
// directory on that same open file. AZip keeps the file open until it is closed.
void OpenTdfZip(rtl::TZipReader& AZip, const std::string& AFileName);

// Reads one of the three entries whole into ABytes. The entry is found without regard to
// A-Z case and must occur only once. CRCs are not checked here: the manifest is signed
// and the payload and metadata are hashed, and those checks word the refusal.
void ReadTdfZipEntry(rtl::TZipReader& AZip, std::string_view AEntryName, std::vector<std::uint8_t>& ABytes);

// The same reading of an entry, but handed to AData in blocks as it is read rather than
// kept: the same limits, checks, order of checks and texts as ReadTdfZipEntry. Returns the
// entry's index. For the payload, which may hold 256 MiB. The first AFrom bytes, which
// the caller already has, are read past without being handed over.
int ScanTdfZipEntry(rtl::TZipReader& AZip, std::string_view AEntryName,
                    const std::function<void(const std::uint8_t*, std::size_t)>& AData, std::uint64_t AFrom = 0);

// The data of an entry that is stored with both sizes the same, where it lies in the
// archive, after the checks that ScanTdfZipEntry makes before it reads (name, presence,
// uniqueness, declared sizes, local header); null for any other entry. What
// ScanTdfZipEntry reads of such an entry is exactly this data.
std::unique_ptr<rtl::TStream> OpenStoredTdfZipEntry(rtl::TZipReader& AZip, std::string_view AEntryName);

// The largest "0.payload" a writer makes before it refuses: TdfMaxPayloadBytes. Tests
// lower it (0 restores it) to see the refusal without writing 256 MiB.
std::uint64_t TdfPayloadWriteLimit();
void SetTdfPayloadWriteLimitForTests(std::uint64_t ABytes);

// Some entry is named "0.metadata" without regard to A-Z case.
bool TdfZipHasMetadata(const rtl::TZipReader& AZip);

}  // namespace sorvane
