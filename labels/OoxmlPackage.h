#pragma once
// Guarded access to Office Open XML packages: every routine that opens a package (or a
// protected container) checks its ZIP directory and entries here before trusting it,
// and reads single entries within fixed bounds.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"

namespace sorvane {

// Limits of Office packages.
constexpr std::int32_t OfficeMaxEntries = 20000;
constexpr std::int32_t OfficeMaxDirectoryBytes = 4194304;              // 4 MiB
constexpr std::uint64_t OfficeMaxEntryBytes = 134217728;               // 128 MiB, one declared entry
constexpr std::uint64_t OfficeMaxExpandedBytes = 1073741824;           // 1 GiB, all declared entries
constexpr std::int32_t MaxPartTextBytes = 16777216;                    // 16 MiB
constexpr std::int32_t MaxPartBytes = 134217728;                       // 128 MiB

// Raises rtl::Exception unless the stream holds a plain single-disk ZIP whose end
// record ends exactly at the end of the stream, with 1..maxEntries entries, a directory
// of at most maxDirectoryBytes that ends where the record begins, and a size between 22
// bytes and 1 GiB. Reads only the tail; leaves the stream at position 0.
void ValidateZipDirectory(rtl::TStream& AStream, std::int32_t AMaxEntries, std::int32_t AMaxDirectoryBytes);

// Raises unless the opened archive has at most 20,000 entries, no two names equal
// without regard to case, no entry declaring more than 128 MiB and at most 1 GiB
// declared in all.
void ValidateOfficePackage(const rtl::TZipReader& AArchive);

// The decompressed content of entry AIndex, refused when a declared size is above ALimit
// or the data is shorter or longer than declared.
std::vector<std::uint8_t> ReadZipEntryBytes(rtl::TZipReader& AArchive, std::int32_t AIndex, std::int32_t ALimit);

// Copies entry AIndex unchanged into a package being rewritten: a deflated entry as it
// is stored (its compressed bytes, CRC-32 and sizes, not decompressed unless AVerifyCrc),
// any other streamed through Deflate. Refused like ReadZipEntryBytes with the 128 MiB
// limit; memory stays bounded whatever the entry's size.
void CopyZipEntry(rtl::TZipReader& AArchive, std::int32_t AIndex, rtl::TZipWriter& AOut, bool AVerifyCrc = false);

// The named part (looked up without regard to case, first in directory order) as UTF-8
// text of at most 16 MiB; '' when the package has no such part.
std::string ReadPartText(rtl::TZipReader& AArchive, std::string_view APartName);
// The named part's bytes, at most 128 MiB; raises "Package part not found: <name>".
std::vector<std::uint8_t> ReadPartBytes(rtl::TZipReader& AArchive, std::string_view APartName);

// Extension lists; the extension includes its dot, compared without regard to case.
bool IsWordPackageExt(std::string_view AExt);
bool IsOfficePackageExt(std::string_view AExt);
// The file name's extension (from its last dot) is an Office package extension.
bool IsOfficePackageFile(std::string_view AFileName);

// Opens a package for reading the standard way: the file read-only (not denying other
// processes anything), its ZIP directory checked with the Office limits, the archive
// opened on that stream and, with ACheckEntries, its entries checked. The reader owns
// the file.
std::unique_ptr<rtl::TZipReader> OpenOfficePackage(const std::string& AFileName, bool ACheckEntries = true);

}  // namespace sorvane
