#pragma once
// Helpers shared by the file functions and the temporary files; not for other units.

#include <sys/stat.h>
#include <sys/types.h>
#include <string>
#include <string_view>

namespace rtl::detail {

// Linux has no hidden bit; the mark lives in this extended attribute.
inline constexpr const char* HiddenAttr = "user.sorvane.hidden";

// Tells the replace step hook, when one is set, that step was reached.
void ReplaceStep(const char* step);

bool WriteAll(int fd, std::string_view data);
// Copies what is left of fdIn to fdOut; 0 or the errno value.
int CopyContent(int fdIn, int fdOut);
std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);
// fsync of a folder, so that a rename in it survives a crash; 0 or the errno value.
int SyncFolder(const std::string& folder);
bool IsReadOnlyMode(mode_t mode);
// The file a name finally stands for, so that a link stays a link when its file is
// replaced. Names that do not resolve are returned as given.
std::string RealFileName(const std::string& path);
// Gives fd the mode and owner of the file described by st; 0 or the errno value.
int TakeModeAndOwner(int fd, const struct stat& st);

}  // namespace rtl::detail
