#pragma once
// What the stamp extension reads to decide a file's stamp: the registry values of the
// per-user Explorer registration, the per-user configuration copy ("Sorvane.json") with
// its classifications, and the marking stored in TDF containers, PDF files and Office
// packages. Nothing here writes anything. Texts are UTF-8; '' means none.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Streams.h"
#include "platform/win/Registry.h"

namespace sorvane {

// A stamp description, one of
//   "icon:" + a configured icon name    a stamp picture
//   "color:" + a configured colour text a filled disc
//   "oriva:" + a built-in colour text   the keyhole badge
//   ''                                  no stamp
using StampSpec = std::string;

// The registration's key below HKEY_CURRENT_USER (and the administrator's below
// HKEY_LOCAL_MACHINE).
inline constexpr const char* ShellIconsKey = "Software\\Sorvane\\ShellIcons";

// Configuration read by the extension, one per loaded library. Every member is guarded
// by Lock; answers handed out are copies.
struct ShellConfigCache {
    std::vector<std::string> Classes;  // "class" of each classification object, upper case
    std::vector<std::string> Icons;    // its "icon" as written, '' when absent
    std::vector<std::string> Colors;   // its "color" as written, '' when absent
    std::string PropertyKeyName = "oRIVA";
    rtl::TDateTime ConfigTime = 0;  // UTC last-write time of the copy last loaded
    std::mutex Lock;
};

// The library's one cache.
ShellConfigCache& ShellConfig();

// Tests: back to the state of a freshly loaded library.
void ResetShellConfigCacheForTests();

// The string value, the key's default value for an empty name; '' when the key or the
// value is missing. The key is opened read-only; a value of another type raises.
std::string ReadRegistryString(const win::HKEY& root, const std::string& keyPath,
                               const std::string& valueName);

// The icon location ("file[,index]") the type of the extension (with its dot, lower
// case) had before the registration hooked it; '' when it was never hooked. A type that
// was not hooked itself but whose ProgID (the merged classes' default of the extension)
// was hooked for another extension gets that extension's saved location.
std::string GetOriginalIconLocation(const std::string& extension);

// "." and 1 to 16 of A-Z, a-z, 0-9, "_" and "-": an extension that may stand in an icon
// location text (anything else could add fields to it).
bool IsPlainExtension(std::string_view ext);

// Splits an icon location into its file (trimmed, unquoted, environment references
// expanded) and its icon index (0 when there is none).
void ParseIconLocation(const std::string& location, std::string& file, std::int32_t& index);

// A network path: a UNC name or a mapped network drive (a network file system on
// Linux). Never raises.
bool IsNetworkPath(const std::string& path);

// The machine's, else the user's "NetworkFiles" switch; true when neither decides.
// Never raises.
bool NetworkFilesAllowed();

// The file's content may be read now: not a network file while those are switched off,
// and present locally (not offline, not a cloud placeholder). Never raises.
bool CanReadFileContent(const std::string& path);

// A lenient look at a ZIP archive's end record: true when it names 1..maxEntries
// entries and a directory of at most maxDirectoryBytes. Raises only when the stream
// cannot be read; leaves the stream at its end.
bool CheckZipDirectory(rtl::TStream& stream, std::int32_t maxEntries,
                       std::int32_t maxDirectoryBytes);

// The packed file's extension (lower case, ".bin" for one that could not stand in an
// icon location) and the marking its manifest claims (compact JSON), both '' when
// unknown. Containers beyond the limits read as unknown; errors opening or reading the
// file are raised.
void ReadTdfManifestInfo(const std::string& containerPath, std::string& innerExtension,
                         std::string& marking);

// The value of the newest Name=Value line of key near the end of the PDF: the last one
// at a line start in the newest metadata stream of the file's last 256 KiB ('' when
// that stream has none), or in the whole 256 KiB when they hold no metadata stream.
// Errors opening or reading the file are raised.
std::string ReadPdfTailProperty(const std::string& pdfPath, const std::string& key);

// The "class" of a marking JSON object in upper case (a-z only); '' for an empty text,
// one that is not a JSON object, or one without a text "class". Never raises.
std::string ClassFromMarking(const std::string& markingJson);

// Refreshes the cache from LocalConfigFile (core/DebugTrace) when its last-write time changed. The
// caller holds ShellConfig().Lock.
void ReloadShellConfig();

// The configured property key name, after a refresh. Takes the lock.
std::string GetPropertyKeyName();

// The index of the class in the configured lists, -1 when absent or ''. The caller
// holds ShellConfig().Lock.
int IndexOfConfiguredClass(const std::string& className);

// The built-in colour text of the one-letter classes P, U, O, R, C, S and T; ''
// otherwise.
std::string BuiltInClassColor(const std::string& className);

// The stamp of a class. Takes the lock.
StampSpec StampSpecForClass(const std::string& className);

// The configured colour of a listed class (possibly ''), else the built-in colour.
// Takes the lock.
std::string ColorForClass(const std::string& className);

}  // namespace sorvane
