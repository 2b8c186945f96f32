#pragma once
// The icon handler Explorer creates for every file of a type the registration hooked:
// Explorer hands it the file's path (Load), asks where the icon is (GetIconLocation)
// and, for the locations this handler invents, asks it to draw them (Extract).
//
// A file with a stamp, and every container, gets an invented location that encodes the
// stamp and nothing of the file's own (its path, its name), so files that look alike
// share one location and Explorer draws their icon once:
//
//   "Sorvane.Stamp|" + base extension + "|" + stamp + "|" + frame colour [+ "|due"]
//
// The base extension is the file's own (lower case) or, for a container, the packed
// file's (".bin" when unknown, or one that could not stand in the text); the frame
// colour is given for containers only. A file without a stamp gets back the icon its
// type had before the hook, so unmarked files look as they always did.
//
// No method raises, logs or shows anything: every failure is the answer Explorer
// expects (S_FALSE: use your default icon).

#include <string>

#include "platform/com/Com.h"
#include "platform/shellapi/ShellInterfaces.h"
#include "shell/ShellIconHandler.h"

namespace sorvane {

inline constexpr const char* StampLocationPrefix = "Sorvane.Stamp|";
// The frame of a container whose class has no colour.
inline constexpr const char* NoClassFrameColor = "0x808080";

// The invented location text of a base extension, stamp, frame colour and due flag.
std::string StampIconLocation(const std::string& baseExtension, const StampSpec& stamp,
                              const std::string& frameColor, bool due);

class TTdfIconHandler
    : public com::TComInterfaces<shellapi::IExtractIconW, shellapi::IPersistFile> {
  public:
    // IExtractIconW. maxChars counts UTF-16 units with the terminating zero.
    com::HRESULT GetIconLocation(shellapi::UINT flags, char16_t* iconFile, shellapi::UINT maxChars,
                                 int* index, shellapi::UINT* resultFlags) override;
    // Draws an invented location at the large side (low 16 bits of iconSize) and the
    // small side (high 16 bits), each at least 16; either output may be nullptr (that
    // icon is not drawn). S_FALSE with no icons for any other location.
    com::HRESULT Extract(const char16_t* file, shellapi::UINT index, shellapi::HICON* large,
                         shellapi::HICON* small, shellapi::UINT iconSize) override;

    // IPersistFile: only Load and GetClassID do anything.
    com::HRESULT GetClassID(com::CLSID* classId) override;
    com::HRESULT IsDirty() override;
    com::HRESULT Load(const char16_t* fileName, shellapi::DWORD mode) override;
    com::HRESULT Save(const char16_t* fileName, shellapi::BOOL remember) override;
    com::HRESULT SaveCompleted(const char16_t* fileName) override;
    com::HRESULT GetCurFile(char16_t** fileName) override;

    const std::string& FileName() const { return FFileName; }

  private:
    // The location of the file, or '' when it gets S_FALSE; fileLocation says whether
    // it is a real icon file (with its index) rather than an invented one.
    std::string LocationOf(bool& fileLocation, int& index) const;

    std::string FFileName;
};

}  // namespace sorvane
