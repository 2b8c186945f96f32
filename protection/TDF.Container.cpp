#include "protection/TDF.Container.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "labels/OoxmlPackage.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"

namespace sorvane {

TTdfPackageWriter::TTdfPackageWriter(const std::string& AOutputPath)
    // The staged payload has no name: a failure or a crash leaves nothing of it.
    : FOutputPath(AOutputPath),
      FStage(AOutputPath),
      FStageFile(
          std::make_unique<rtl::TFileStream>(FStage.Path(), rtl::TFileMode::fmOpenReadWrite)) {}

TTdfPackageWriter::~TTdfPackageWriter() = default;

void TTdfPackageWriter::Finish(const std::string& AManifestJSON, rtl::TStream* AMetadata) {
    // No name until it is whole, so a failure or a crash leaves no partial container.
    rtl::TTempFile archive(FOutputPath);
    {
        rtl::TFileStream file(archive.Path(), rtl::TFileMode::fmOpenWrite);
        rtl::TZipWriter zip(file);
        zip.Add(AManifestJSON, TdfManifestEntry, rtl::TZipCompression::zcDeflate);
        rtl::TStream& payload = zip.BeginStored(TdfPayloadEntry);
        FStageFile->SetPosition(0);
        payload.CopyFrom(*FStageFile, -1);
        zip.EndStored();
        if (AMetadata) {
            AMetadata->SetPosition(0);
            zip.Add(*AMetadata, TdfMetadataEntry, rtl::TZipCompression::zcStored);
        }
        zip.Close();
    }
    FStageFile.reset();
    archive.Commit();  // flushed to disk first; a replaced container keeps its mode and owner
}

void TZTDFContainer::CreatePackage(rtl::TStream& AEncryptedPayload,
                                   const std::string& AManifestJSON, const std::string& AOutputPath,
                                   rtl::TStream* AMetadata) {
    TTdfPackageWriter package(AOutputPath);
    AEncryptedPayload.SetPosition(0);
    package.Payload().CopyFrom(AEncryptedPayload, -1);
    package.Finish(AManifestJSON, AMetadata);
}

void OpenTdfZip(rtl::TZipReader& AZip, const std::string& AFileName) {
    // The checks and the reader share one open file: a container swapped in under the
    // same name meanwhile (writers replace containers whole) is never the one read.
    auto stream = std::make_unique<rtl::TFileStream>(AFileName, rtl::TFileMode::fmOpenRead);
    if (stream->Size() > TdfMaxArchiveBytes)
        throw rtl::Exception("TDF resource limit: archive is too large.");
    ValidateZipDirectory(*stream, TdfMaxEntries, TdfMaxDirectoryBytes);
    AZip.Open(std::move(stream));
    if (AZip.FileCount() > TdfMaxEntries) {
        AZip.Close();
        throw rtl::Exception("TDF resource limit: too many ZIP entries.");
    }
}

namespace {

constexpr std::size_t ScanBlockBytes = 1048576;

std::atomic<std::uint64_t> PayloadWriteLimit{0};

// The entry's limit and index, after the name, presence and uniqueness checks.
int FindTdfZipEntry(rtl::TZipReader& AZip, std::string_view AEntryName, std::uint64_t& ALimit) {
    if (AEntryName == TdfManifestEntry)
        ALimit = TdfMaxManifestBytes;
    else if (AEntryName == TdfPayloadEntry)
        ALimit = TdfMaxPayloadBytes;
    else if (AEntryName == TdfMetadataEntry)
        ALimit = TdfMaxMetadataBytes;
    else
        throw rtl::Exception("Unsupported TDF ZIP entry.");
    const std::string name(AEntryName);
    const int index = AZip.IndexOf(name, rtl::TZipNameMatch::znmIgnoreAsciiCase);
    if (index < 0) throw rtl::Exception("Missing TDF ZIP entry: " + name);
    for (int i = index + 1; i < AZip.FileCount(); ++i)
        if (rtl::SameTextAscii(AZip.FileName(i), name))
            throw rtl::Exception("Duplicate TDF ZIP entry: " + name);
    return index;
}

}  // namespace

void ReadTdfZipEntry(rtl::TZipReader& AZip, std::string_view AEntryName,
                     std::vector<std::uint8_t>& ABytes) {
    ABytes.clear();
    std::uint64_t limit = 0;
    const int index = FindTdfZipEntry(AZip, AEntryName, limit);
    const std::string name(AEntryName);
    switch (AZip.ReadBytes(index, limit, ABytes, false)) {
        case rtl::TZipReadResult::zrOk:
            return;
        case rtl::TZipReadResult::zrTooLarge:
            throw rtl::Exception("TDF resource limit: ZIP entry is too large: " + name);
        case rtl::TZipReadResult::zrTruncated:
            throw rtl::Exception("Truncated TDF ZIP entry: " + name);
        case rtl::TZipReadResult::zrTooLong:
            throw rtl::Exception("TDF resource limit: ZIP entry exceeds its declared size.");
    }
    throw rtl::Exception("Truncated TDF ZIP entry: " + name);
}

namespace {

bool IsStored(const rtl::TZipHeader& AHeader) {
    return AHeader.CompressionMethod == static_cast<std::uint16_t>(rtl::TZipCompression::zcStored);
}

// The entry's index after the checks made before its data is read.
int CheckTdfZipEntry(rtl::TZipReader& AZip, std::string_view AEntryName) {
    std::uint64_t limit = 0;
    const int index = FindTdfZipEntry(AZip, AEntryName, limit);
    const rtl::TZipHeader& header = AZip.FileInfo(index);
    if (header.UncompressedSize > limit || header.CompressedSize > limit)
        throw rtl::Exception("TDF resource limit: ZIP entry is too large: " +
                             std::string(AEntryName));
    return index;
}

}  // namespace

int ScanTdfZipEntry(rtl::TZipReader& AZip, std::string_view AEntryName,
                    const std::function<void(const std::uint8_t*, std::size_t)>& AData,
                    std::uint64_t AFrom) {
    const int index = CheckTdfZipEntry(AZip, AEntryName);
    const std::string name(AEntryName);
    const rtl::TZipHeader& header = AZip.FileInfo(index);
    // A stored entry is its raw data; reading that directly spares the CRC the checks
    // here do not use.
    const bool stored = IsStored(header);
    const std::unique_ptr<rtl::TStream> entry =
        stored ? AZip.OpenRawEntry(index) : AZip.OpenEntry(index, false);
    std::vector<std::uint8_t> block(ScanBlockBytes);
    std::uint64_t done = 0;
    if (stored && AFrom > 0) {
        done = std::min(AFrom, header.UncompressedSize);
        entry->SetPosition(static_cast<std::int64_t>(std::min(done, header.CompressedSize)));
    }
    while (done < header.UncompressedSize) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(header.UncompressedSize - done, block.size()));
        const std::size_t n = entry->Read(block.data(), want);
        if (n == 0) throw rtl::Exception("Truncated TDF ZIP entry: " + name);
        // Bytes the caller already has are only read past.
        const std::size_t skip =
            static_cast<std::size_t>(std::min<std::uint64_t>(AFrom > done ? AFrom - done : 0, n));
        if (n > skip) AData(block.data() + skip, n - skip);
        done += n;
    }
    std::uint8_t extra = 0;
    if (entry->Read(&extra, 1) > 0)
        throw rtl::Exception("TDF resource limit: ZIP entry exceeds its declared size.");
    return index;
}

std::unique_ptr<rtl::TStream> OpenStoredTdfZipEntry(rtl::TZipReader& AZip,
                                                    std::string_view AEntryName) {
    const int index = CheckTdfZipEntry(AZip, AEntryName);
    const rtl::TZipHeader& header = AZip.FileInfo(index);
    if (!IsStored(header) || header.CompressedSize != header.UncompressedSize) return nullptr;
    return AZip.OpenRawEntry(index);
}

std::uint64_t TdfPayloadWriteLimit() {
    const std::uint64_t limit = PayloadWriteLimit.load(std::memory_order_relaxed);
    return limit > 0 ? limit : TdfMaxPayloadBytes;
}

void SetTdfPayloadWriteLimitForTests(std::uint64_t ABytes) {
    PayloadWriteLimit.store(ABytes, std::memory_order_relaxed);
}

bool TdfZipHasMetadata(const rtl::TZipReader& AZip) {
    return AZip.IndexOf(TdfMetadataEntry, rtl::TZipNameMatch::znmIgnoreAsciiCase) >= 0;
}

}  // namespace sorvane
