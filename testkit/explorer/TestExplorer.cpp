// The test Explorer: shows files the way Explorer's icon and thumbnail views do, with
// the shell extensions the registry names (or one library given on the command line),
// and writes every icon and thumbnail it gets as a PNG with one report line per file.
//
//   sorvane_test_explorer --out DIR [options] FILE...
//     --sizes L,S       the large and small icon sides asked of Extract (default 32,16)
//     --thumbnail N     also thumbnails of N pixels
//     --library PATH    the icon handler and the thumbnail provider classes of that
//                       library serve every file, instead of the registration's
//     --threads N       window threads working through the files (default 1)
//     --workers N       background threads answering what a window thread left
//                       pending (default 1)
//     --list FILE       further file names, one a line
//
// For each file, as Explorer does: extension -> ProgID (the user's choice, else the
// classes' default) -> the ProgID's shellex\IconHandler class -> its
// CLSID\{id}\InprocServer32 -> dlopen, DllGetClassObject, IClassFactory, IPersistFile::Load and
// IExtractIconW::GetIconLocation with GIL_ASYNC on the window thread; after E_PENDING
// the same object is asked again without it on a background thread. A location with
// GIL_NOTFILENAME is drawn by the handler's Extract, once per location, index and sizes
// (the icon cache; the handlers here never ask for GIL_DONTCACHE); a real location is drawn by
// SHDefExtractIconW; S_FALSE, an error or no handler gives the type's system image list icon.
// Thumbnails: the extension's (else the ProgID's) ShellEx\{IThumbnailProvider} class,
// IInitializeWithStream::Initialize with a stream on the file, then GetThumbnail; on failure the
// large icon stands in.
//
// DIR/report.txt, one line per file, fields separated by tabs:
//   file=PATH  location=HRESULT  text=LOCATION  index=N  flags=N  pending=0|1
//   icon=extract|file|system  extract=HRESULT  large=PNG  small=PNG
//   thumbnail=HRESULT|-  alpha=N  thumb=PNG
// then "extracts=N" (calls of Extract), "gdi-start=N gdi-held=N returned=N gdi-end=N"
// (live GDI objects at the start, while the returned icons were held, how many were
// returned, and after everything returned was destroyed), "unload LIBRARY=HRESULT" for
// every library loaded (DllCanUnloadNow once everything is released; unloaded on S_OK)
// and "errors=N". The exit code is 0 without errors, 1 with, 2 for a wrong command line.
//
// The program exports its GDI handle table, so the icons and bitmaps the libraries
// return are the program's to read and destroy, as GDI's are.

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComServer.h"
#include "platform/com/ComStreams.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"
#include "platform/shellapi/Gdi.h"
#include "platform/shellapi/PngFiles.h"
#include "platform/shellapi/ShellIcons.h"
#include "platform/shellapi/ShellInterfaces.h"
#include "platform/win/Registry.h"
#include "shell/ShellClassIds.h"

namespace {

using com::HRESULT;
using com::TComPtr;

// ClassFor appends this to a "\ShellEx\" key, first under the extension and then under the ProgID;
// the default value found there is the provider's class id.
constexpr const char* ThumbnailProviderEntry = "{E357FCCD-A995-4576-B01F-234630154E96}";
constexpr const char* UserChoiceKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
// Counted in UTF-16 units with the closing zero included, because AskLocation passes it as the
// length of its char16_t buffer.
constexpr shellapi::UINT MaxPath = 260;

// Filled once by ParseOptions and then read by all threads without a lock, so nothing may change
// it while TExplorer::Run is working. Thumbnail stays 0 when the option is absent, and Finish then
// leaves out the thumbnail fields.
struct TOptions {
    std::string Out;
    int Large = 32;
    int Small = 16;
    int Thumbnail = 0;
    std::string Library;
    int Threads = 1;
    int Workers = 1;
    std::vector<std::string> Files;
};

// The cast makes a negative HRESULT print as its plain 32 bits: E_FAIL comes out as 0x80004005.
// Ten characters and the closing zero fit the buffer.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Guards Errors and keeps the stderr lines of the window and background threads apart.
std::mutex ErrorsLock;
int Errors = 0;

// Counts a problem and lets the run go on, so one bad file or library does not hide the results of
// the others. The count decides the "errors=" line and the exit code.
void Error(const std::string& what) {
    const std::lock_guard<std::mutex> lock(ErrorsLock);
    ++Errors;
    std::fprintf(stderr, "sorvane_test_explorer: %s\n", what.c_str());
}

// ---- registry -----------------------------------------------------------------------

std::string ReadDefault(const std::string& key, const std::string& name = "") {
    // A missing key, a missing value and a registry exception all end as an empty string, which
    // callers treat as "not registered". An empty name reads the key's default value.
    try {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CLASSES_ROOT);
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return {};
        return reg.ReadString(name);
    } catch (...) {
        return {};
    }
}

// The extension is expected with its dot, so ".png" reads "...\FileExts\.png\UserChoice". If that
// key or value is missing or reading it throws, the default value of the extension's class key
// decides.
std::string ProgIdOf(const std::string& ext) {
    try {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        if (reg.OpenKeyReadOnly(UserChoiceKey + ext + "\\UserChoice") && reg.ValueExists("ProgId"))
            return reg.ReadString("ProgId");
    } catch (...) {
    }
    return ReadDefault(ext);
}

// ---- libraries and their classes ----------------------------------------------------

struct TLibrary {
    void* Handle = nullptr;
    com::TDllGetClassObject GetClassObject = nullptr;
    com::TDllCanUnloadNow CanUnloadNow = nullptr;
    // Keyed by the class id as text. These references keep the library in use, so Unload has to
    // clear them before it asks DllCanUnloadNow.
    std::map<std::string, TComPtr<com::IClassFactory>> Factories;
};

// Owns the loaded libraries and one factory for each class asked for. Create calls Factory from
// all threads; Run calls Unload once the threads have ended and the objects made by the factories
// are gone.
class TClasses {
  public:
    // The factory of the class in the library, loaded on first use; nullptr on failure.
    TComPtr<com::IClassFactory> Factory(const std::string& library, const com::CLSID& clsid) {
        // Held across dlopen and DllGetClassObject, so two threads that need the same library at
        // once load it once and share one factory. The price is that the first use of one library
        // holds up requests for others.
        const std::lock_guard<std::mutex> lock(FLock);
        TLibrary& lib = FLibraries[library];
        if (!lib.Handle) {
            lib.Handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib.Handle) {
                // The empty entry goes again, so FLibraries holds loaded libraries only. The
                // failure is not remembered: each later file that needs this library tries again
                // and counts another error.
                FLibraries.erase(library);
                Error("cannot load " + library + ": " + ::dlerror());
                return nullptr;
            }
            lib.GetClassObject =
                reinterpret_cast<com::TDllGetClassObject>(::dlsym(lib.Handle, "DllGetClassObject"));
            lib.CanUnloadNow =
                reinterpret_cast<com::TDllCanUnloadNow>(::dlsym(lib.Handle, "DllCanUnloadNow"));
            // Recorded only after a successful load, so Unload reports the libraries in the order
            // in which they were first loaded.
            FOrder.push_back(library);
        }
        const std::string id = rtl::GuidToString(clsid);
        auto found = lib.Factories.find(id);
        if (found != lib.Factories.end()) return found->second;
        TComPtr<com::IClassFactory> factory;
        // A library that does not export DllGetClassObject is treated like one that refuses the
        // class: E_FAIL is reported and no factory is stored.
        const HRESULT hr =
            lib.GetClassObject
                ? lib.GetClassObject(clsid, com::IClassFactory::InterfaceId, factory.put_void())
                : com::E_FAIL;
        if (com::FAILED(hr) || !factory) {
            Error("no class " + id + " in " + library + ": " + Hex(hr));
            return nullptr;
        }
        lib.Factories[id] = factory;
        return factory;
    }

    // Releases every factory, asks each library whether it may go and unloads it then.
    std::vector<std::string> Unload() {
        std::vector<std::string> lines;
        const std::lock_guard<std::mutex> lock(FLock);
        for (const std::string& name : FOrder) {
            TLibrary& lib = FLibraries[name];
            // The factories must go while the library is still mapped, since releasing one calls
            // into its code. Left alive, they could also make DllCanUnloadNow refuse.
            lib.Factories.clear();
            // Without a DllCanUnloadNow export the line shows E_FAIL, and the library stays mapped
            // until the process ends.
            const HRESULT hr = lib.CanUnloadNow ? lib.CanUnloadNow() : com::E_FAIL;
            lines.push_back("unload " + name + "=" + Hex(hr));
            if (hr == com::S_OK) ::dlclose(lib.Handle);
        }
        FLibraries.clear();
        return lines;
    }

  private:
    std::mutex FLock;
    std::map<std::string, TLibrary> FLibraries;
    std::vector<std::string> FOrder;
};

// ---- the icon cache -----------------------------------------------------------------

struct TIcons {
    // Stays E_FAIL when the draw function returns early without setting it, as the system icon's
    // does when SHGetFileInfoW finds nothing.
    HRESULT Result = com::E_FAIL;
    shellapi::HICON Large = nullptr;
    shellapi::HICON Small = nullptr;
    std::string LargePng, SmallPng;
};

// Owns the icon handles that the draw functions return. Files with equal keys share one pair, and
// the handles live until DestroyAll, so callers of Get may read them but must not destroy them.
class TIconCache {
  public:
    // The icons of key, drawn by draw the first time (once, whichever thread asks).
    std::shared_ptr<TIcons> Get(const std::string& key, const std::function<void(TIcons&)>& draw) {
        std::shared_ptr<TSlot> slot;
        {
            // This lock covers only finding or making the slot. Drawing happens after it is
            // released, so different keys can be drawn at the same time.
            const std::lock_guard<std::mutex> lock(FLock);
            std::shared_ptr<TSlot>& s = FSlots[key];
            if (!s) s = std::make_shared<TSlot>();
            slot = s;
        }
        // A second thread with the same key waits here until the first has drawn, then sees the
        // finished icons. A failed result is kept too: a key whose Extract failed is not drawn
        // again for the next file.
        std::call_once(slot->Once, [&] { draw(slot->Icons); });
        // The returned pointer addresses the icons but shares ownership of the whole slot, so the
        // icons stay valid for as long as the caller holds it.
        return std::shared_ptr<TIcons>(slot, &slot->Icons);
    }

    // Counts handles, not slots: a large and a small icon make 2, and a handle that came with a
    // failed result counts as well. FLock guards the map but not a drawing in progress, so call
    // this only after the threads have been joined.
    std::size_t Returned() {
        const std::lock_guard<std::mutex> lock(FLock);
        std::size_t n = 0;
        for (const auto& [key, slot] : FSlots)
            n += (slot->Icons.Large != nullptr) + (slot->Icons.Small != nullptr);
        return n;
    }

    void DestroyAll() {
        const std::lock_guard<std::mutex> lock(FLock);
        for (auto& [key, slot] : FSlots) {
            if (slot->Icons.Large) shellapi::DestroyIcon(slot->Icons.Large);
            if (slot->Icons.Small) shellapi::DestroyIcon(slot->Icons.Small);
            // Cleared so that a later Returned or DestroyAll does not count or destroy the same
            // handles again.
            slot->Icons.Large = slot->Icons.Small = nullptr;
        }
    }

  private:
    struct TSlot {
        std::once_flag Once;
        TIcons Icons;
    };
    std::mutex FLock;
    std::map<std::string, std::shared_ptr<TSlot>> FSlots;
};

// ---- the explorer -------------------------------------------------------------------

struct TJob {
    // The file's position in the options' list; it becomes the prefix of the PNG names.
    std::size_t Number = 0;
    std::string File;
    std::string Ext;
    // Holds the object on which Load was called. A pending job takes it along, so the background
    // thread asks that same object again. It is null when the file has no handler.
    TComPtr<shellapi::IExtractIconW> Handler;
    bool Pending = false;
    // This start value is what the report shows for a file without a handler; it also sends
    // IconsOf straight to the system icon.
    HRESULT LocationResult = com::S_FALSE;
    std::string Location;
    int Index = 0;
    shellapi::UINT Flags = 0;
};

// Window threads take files by number, make the handler and ask it for a location. Answered jobs
// are finished on the spot, pending ones go through FQueue to a background thread that asks again
// and finishes them. Finish is the common end: it gets the icons from FCache, saves the PNGs and
// adds the report line. A job belongs to one thread at a time, so its fields need no lock.
class TExplorer {
  public:
    explicit TExplorer(const TOptions& options) : FOptions(options) {}

    void Run() {
        // Taken before the threads start and thus before a library is loaded, so that the later
        // counts can be compared with it.
        FGdiStart = shellapi::GdiObjectCount();
        std::vector<std::thread> workers;
        for (int i = 0; i < FOptions.Workers; ++i) workers.emplace_back([this] { Worker(); });
        std::vector<std::thread> windows;
        for (int i = 0; i < FOptions.Threads; ++i) windows.emplace_back([this] { Window(); });
        // The window threads are the only ones that fill the queue, so after this join it can only
        // shrink.
        for (std::thread& t : windows) t.join();
        {
            // The flag is set under the lock that the waiting workers use. Otherwise a worker that
            // had just tested it could begin to wait after the notification and never wake.
            const std::lock_guard<std::mutex> lock(FQueueLock);
            FWindowsDone = true;
        }
        FQueueReady.notify_all();
        for (std::thread& t : workers) t.join();

        // Thumbnail has deleted its bitmaps by now, while the cache still holds its icons.
        // Returned must be read before DestroyAll, which clears the handles it counts.
        const std::size_t held = shellapi::GdiObjectCount();
        const std::size_t returned = FCache.Returned();
        FCache.DestroyAll();
        const std::size_t end = shellapi::GdiObjectCount();
        Line("extracts=" + std::to_string(FExtracts.load()));
        Line("gdi-start=" + std::to_string(FGdiStart) + " gdi-held=" + std::to_string(held) +
             " returned=" + std::to_string(returned) + " gdi-end=" + std::to_string(end));
        // Comes last because the handlers and providers must be released first; a library with
        // live objects may refuse to go.
        for (const std::string& line : FClasses.Unload()) Line(line);
    }

    void WriteReport() {
        // Call it after Run: FLines and Errors are read here without their locks, which is sound
        // only once the threads have ended. The lines stand in the order in which files were
        // finished, which can differ from the order given.
        std::string text;
        for (const std::string& line : FLines) text += line + "\n";
        text += "errors=" + std::to_string(Errors) + "\n";
        rtl::WriteFileAtomic(rtl::PathJoin(FOptions.Out, "report.txt"), text);
    }

  private:
    // The class serving the file's icon or thumbnail and its library; false when none.
    bool ClassFor(const std::string& ext, bool thumbnail, com::CLSID& clsid, std::string& library) {
        // With a library given, neither the extension nor the registry matters, so even a file
        // without an extension gets a handler.
        if (!FOptions.Library.empty()) {
            clsid = thumbnail ? sorvane::CLSID_SorvaneThumbnailProvider
                              : sorvane::CLSID_SorvaneIconHandler;
            library = FOptions.Library;
            return true;
        }
        if (ext.empty()) return false;
        const std::string progId = ProgIdOf(ext);
        std::string id;
        if (thumbnail) {
            // The extension's own entry wins; the ProgID's is read only when that one is empty.
            // Icon handlers are looked up under the ProgID alone.
            id = ReadDefault(ext + "\\ShellEx\\" + ThumbnailProviderEntry);
            if (id.empty() && !progId.empty())
                id = ReadDefault(progId + "\\ShellEx\\" + ThumbnailProviderEntry);
        } else if (!progId.empty()) {
            id = ReadDefault(progId + "\\shellex\\IconHandler");
        }
        const std::optional<rtl::TGUID> guid = rtl::StringToGuid(id);
        if (!guid) return false;
        // The id goes into the key as the registry spelled it, braces included; the parsed form is
        // used only to ask for the class.
        library = ReadDefault("CLSID\\" + id + "\\InprocServer32");
        clsid = *guid;
        return !library.empty();
    }

    // Makes a new object for each call from the shared factory. A type without a registered class
    // gives nullptr without an error, while a class that is registered but cannot be loaded or
    // created is counted as one.
    template <class I>
    TComPtr<I> Create(const std::string& ext, bool thumbnail) {
        com::CLSID clsid{};
        std::string library;
        if (!ClassFor(ext, thumbnail, clsid, library)) return nullptr;
        TComPtr<com::IClassFactory> factory = FClasses.Factory(library, clsid);
        if (!factory) return nullptr;
        TComPtr<I> object;
        const HRESULT hr = factory->CreateInstance(nullptr, I::InterfaceId, object.put_void());
        if (com::FAILED(hr) || !object) {
            Error("CreateInstance " + Hex(hr));
            return nullptr;
        }
        return object;
    }

    void Window() {
        for (;;) {
            // Each call yields a different number, so no file is taken twice. With 3 files and 2
            // threads, numbers 0 to 2 are worked on, and 3 and 4 make the threads return.
            const std::size_t n = FNext.fetch_add(1);
            if (n >= FOptions.Files.size()) return;
            auto job = std::make_unique<TJob>();
            job->Number = n;
            job->File = FOptions.Files[n];
            // Lower case lets "A.PNG" and "b.png" use the same registry lookups and the same
            // cached system icon.
            job->Ext = rtl::LowerCase(rtl::ExtractFileExt(job->File));
            if (TComPtr<shellapi::IPersistFile> file =
                    Create<shellapi::IPersistFile>(job->Ext, false)) {
                const std::u16string wide = rtl::Utf8ToUtf16(job->File);
                // A failed Load is counted, but the handler is still asked for a location, so the
                // report also shows what it answers then.
                if (com::FAILED(file->Load(wide.c_str(), 0))) Error("Load " + job->File);
                job->Handler = file.As<shellapi::IExtractIconW>();
                if (!job->Handler) Error("no IExtractIconW for " + job->File);
            }
            if (job->Handler) {
                AskLocation(*job, shellapi::GIL_FORSHELL | shellapi::GIL_ASYNC);
                if (job->LocationResult == com::E_PENDING) {
                    // Must be set before the move below, which leaves job empty. The continue then
                    // skips Finish, because the background thread does that for this job.
                    job->Pending = true;
                    {
                        const std::lock_guard<std::mutex> lock(FQueueLock);
                        FQueue.push_back(std::move(job));
                    }
                    FQueueReady.notify_one();
                    continue;
                }
            }
            Finish(*job);
        }
    }

    void Worker() {
        for (;;) {
            std::unique_ptr<TJob> job;
            {
                std::unique_lock<std::mutex> lock(FQueueLock);
                // Wakes for a job or for the end. The queue is tested again before returning, so
                // jobs still waiting when the window threads finish are all worked off first.
                FQueueReady.wait(lock, [this] { return !FQueue.empty() || FWindowsDone; });
                if (FQueue.empty()) return;
                job = std::move(FQueue.front());
                FQueue.pop_front();
            }
            // Without GIL_ASYNC the handler is expected to answer in full. Should it return
            // E_PENDING again, the job is not queued anew: it gets the system icon and its line
            // shows that result.
            AskLocation(*job, shellapi::GIL_FORSHELL);
            Finish(*job);
        }
    }

    // Index and Flags are reset first because a pending job comes through here twice, and values
    // from the first answer must not mix with the second. The text is kept for S_OK only.
    static void AskLocation(TJob& job, shellapi::UINT flags) {
        char16_t buffer[MaxPath] = {};
        job.Index = 0;
        job.Flags = 0;
        job.LocationResult =
            job.Handler->GetIconLocation(flags, buffer, MaxPath, &job.Index, &job.Flags);
        job.Location = job.LocationResult == com::S_OK ? rtl::Utf16ToUtf8(buffer) : std::string();
    }

    // The number keeps files of the same name from different folders apart: the eighth file, "a
    // b.txt", gives "0007-a_b.txt-L.png".
    std::string PngName(const TJob& job, const char* what) const {
        std::string base = rtl::ExtractFileName(job.File);
        for (char& c : base)
            if (c == '/' || c == '|' || c == ' ') c = '_';
        char number[16];
        std::snprintf(number, sizeof number, "%04zu", job.Number);
        return std::string(number) + "-" + base + "-" + what + ".png";
    }

    std::string Sizes() const {
        return std::to_string(FOptions.Large) + "x" + std::to_string(FOptions.Small);
    }

    // The icons of the job's answer, from the cache.
    std::shared_ptr<TIcons> IconsOf(const TJob& job, std::string& source) {
        // The large side goes in the low 16 bits and the small one in the high 16, as Extract
        // expects. Sizes 32,16 give 0x00100020; ParseOptions refuses sides above 0xFFFF, so the
        // masks cut nothing off.
        const shellapi::UINT sizes = static_cast<shellapi::UINT>(FOptions.Large & 0xFFFF) |
                                     (static_cast<shellapi::UINT>(FOptions.Small & 0xFFFF) << 16);
        std::shared_ptr<TIcons> icons;
        if (job.LocationResult == com::S_OK && (job.Flags & shellapi::GIL_NOTFILENAME) != 0) {
            source = "extract";
            // The prefix keeps a handler's own location text apart from a real file of the same
            // name, which is drawn in another way.
            const std::string key =
                "extract|" + job.Location + "|" + std::to_string(job.Index) + "|" + Sizes();
            auto draw = [&](TIcons& out) {
                // Counted inside the draw function, so files that share a key raise it once. That
                // makes "extracts=" show how well the handler's locations let icons be shared.
                ++FExtracts;
                const std::u16string wide = rtl::Utf8ToUtf16(job.Location);
                out.Result =
                    job.Handler->Extract(wide.c_str(), static_cast<shellapi::UINT>(job.Index),
                                         &out.Large, &out.Small, sizes);
            };
            icons = FCache.Get(key, draw);
            if (icons->Result == com::S_OK) return icons;
        } else if (job.LocationResult == com::S_OK) {
            source = "file";
            icons =
                FCache.Get("file|" + job.Location + "|" + std::to_string(job.Index) + "|" + Sizes(),
                           [&](TIcons& out) {
                               const std::u16string wide = rtl::Utf8ToUtf16(job.Location);
                               out.Result = shellapi::SHDefExtractIconW(
                                   wide.c_str(), job.Index, 0, &out.Large, &out.Small, sizes);
                           });
            if (icons->Result == com::S_OK) return icons;
        }
        // Reached when there is no usable location and also when drawing one failed; source then
        // replaces the "extract" or "file" set above.
        source = "system";
        // The key holds only the extension and the sizes, so files of one type share the icon. The
        // name "x" plus the extension need not exist, because SHGFI_USEFILEATTRIBUTES asks by type
        // without touching a file.
        return FCache.Get("system|" + job.Ext + "|" + Sizes(), [&](TIcons& out) {
            shellapi::SHFILEINFOW info;
            const std::u16string name = rtl::Utf8ToUtf16("x" + job.Ext);
            if (shellapi::SHGetFileInfoW(
                    name.c_str(), 0x80, &info, sizeof info,
                    shellapi::SHGFI_SYSICONINDEX | shellapi::SHGFI_USEFILEATTRIBUTES) == 0)
                return;
            auto listIcon = [&](int side) -> shellapi::HICON {
                // Takes the smallest list that covers the side: 16 gives small, 17 to 32 large, 33
                // to 48 extra large, and anything above jumbo. The icon keeps the list's size and
                // is not scaled to the side asked for.
                const int which = side <= 16   ? shellapi::SHIL_SMALL
                                  : side <= 32 ? shellapi::SHIL_LARGE
                                  : side <= 48 ? shellapi::SHIL_EXTRALARGE
                                               : shellapi::SHIL_JUMBO;
                shellapi::HIMAGELIST list = nullptr;
                if (com::FAILED(shellapi::SHGetImageList(which, &list)) || !list) return nullptr;
                return shellapi::ImageList_GetIcon(list, info.iIcon, shellapi::ILD_TRANSPARENT);
            };
            out.Large = listIcon(FOptions.Large);
            out.Small = listIcon(FOptions.Small);
            // One missing icon makes the result a failure, but Finish still saves the other one.
            out.Result = out.Large && out.Small ? com::S_OK : com::E_FAIL;
        });
    }

    std::string SaveIcon(shellapi::HICON icon, const std::string& name) {
        // A missing icon is written as "-" and is no error in itself; only a PNG that cannot be
        // written counts.
        if (!icon) return "-";
        try {
            shellapi::SaveIconAsPng(icon, rtl::PathJoin(FOptions.Out, name));
            return name;
        } catch (const std::exception& e) {
            Error("cannot write " + name + ": " + e.what());
            return "-";
        }
    }

    // Runs on a window thread or a background thread. Files that share cached icons still get PNGs
    // of their own, since the names come from the job.
    void Finish(TJob& job) {
        std::string source;
        const std::shared_ptr<TIcons> icons = IconsOf(job, source);
        const std::string large = SaveIcon(icons->Large, PngName(job, "L"));
        const std::string small = SaveIcon(icons->Small, PngName(job, "S"));
        std::string line =
            "file=" + job.File + "\tlocation=" + Hex(job.LocationResult) +
            "\ttext=" + job.Location + "\tindex=" + std::to_string(job.Index) +
            "\tflags=" + std::to_string(job.Flags) + "\tpending=" + (job.Pending ? "1" : "0") +
            "\ticon=" + source +
            "\textract=" + (source == "extract" ? Hex(icons->Result) : std::string("-")) +
            "\tlarge=" + large + "\tsmall=" + small;
        if (FOptions.Thumbnail > 0) line += Thumbnail(job, large);
        // The handler goes before the line is added; no object of a library may be left when Run
        // reaches Unload.
        job.Handler = nullptr;
        Line(line);
    }

    std::string Thumbnail(const TJob& job, const std::string& iconPng) {
        // Reported when the stream, Initialize or the query for IThumbnailProvider fails, as their
        // own codes are not kept. With no provider object at all the field is "-" instead.
        HRESULT hr = com::E_FAIL;
        shellapi::WTS_ALPHATYPE alpha = shellapi::WTSAT_UNKNOWN;
        std::string png = iconPng;  // what Explorer shows without a thumbnail
        // The provider is a separate object from another class, so it needs its own Create and
        // does not use job.Handler.
        TComPtr<shellapi::IInitializeWithStream> init =
            Create<shellapi::IInitializeWithStream>(job.Ext, true);
        TComPtr<com::IStream> stream;
        if (init && com::SUCCEEDED(com::CreateStreamOnFile(job.File, stream.put())) &&
            com::SUCCEEDED(init->Initialize(stream.get(), 0))) {
            if (TComPtr<shellapi::IThumbnailProvider> provider =
                    init.As<shellapi::IThumbnailProvider>()) {
                shellapi::HBITMAP bitmap = nullptr;
                hr = provider->GetThumbnail(static_cast<shellapi::UINT>(FOptions.Thumbnail),
                                            &bitmap, &alpha);
                // S_OK without a bitmap leaves the large icon's PNG in place and counts no error.
                if (hr == com::S_OK && bitmap) {
                    png = PngName(job, "T");
                    try {
                        shellapi::SaveBitmapAsPng(bitmap, alpha, rtl::PathJoin(FOptions.Out, png));
                    } catch (const std::exception& e) {
                        Error("cannot write " + png + ": " + e.what());
                        png = "-";
                    }
                    // The caller owns the bitmap. A failed save is caught above, so this line is
                    // reached either way and the GDI count taken in Run stays free of thumbnails.
                    shellapi::DeleteObject(bitmap);
                } else if (bitmap) {
                    // A failing provider should not hand out a bitmap, so this counts as an error;
                    // the bitmap is still deleted to keep the GDI count right.
                    Error("a bitmap with " + Hex(hr) + " for " + job.File);
                    shellapi::DeleteObject(bitmap);
                }
            }
        }
        return "\tthumbnail=" + (init ? Hex(hr) : std::string("-")) +
               "\talpha=" + std::to_string(alpha) + "\tthumb=" + png;
    }

    void Line(const std::string& line) {
        const std::lock_guard<std::mutex> lock(FLinesLock);
        FLines.push_back(line);
    }

    // Only a reference, so the options must outlive the explorer; main declares them first.
    const TOptions& FOptions;
    TClasses FClasses;
    TIconCache FCache;
    std::atomic<std::size_t> FNext{0};
    std::atomic<int> FExtracts{0};
    std::size_t FGdiStart = 0;
    std::mutex FQueueLock;
    std::condition_variable FQueueReady;
    std::deque<std::unique_ptr<TJob>> FQueue;
    // Guarded by FQueueLock, like FQueue, because the workers test both in one wait condition.
    bool FWindowsDone = false;
    std::mutex FLinesLock;
    std::vector<std::string> FLines;
};

bool ParseOptions(int argc, char** argv, TOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves the loop past it. It does not look at the content, so
        // "--out --list" makes "--list" the folder name.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        auto number = [&](int& out) {
            const std::optional<std::string> v = value();
            const std::optional<std::int32_t> n = v ? rtl::TryStrToInt(*v) : std::nullopt;
            // Zero is refused: a run without window threads would process no file, and one without
            // workers would leave pending jobs unanswered.
            if (!n || *n < 1) return false;
            out = *n;
            return true;
        };
        if (arg == "--out") {
            const auto v = value();
            if (!v) return false;
            o.Out = *v;
        } else if (arg == "--sizes") {
            const auto v = value();
            const std::vector<std::string> parts =
                v ? rtl::SplitString(*v, ',') : std::vector<std::string>();
            if (parts.size() != 2) return false;
            const auto l = rtl::TryStrToInt(parts[0]);
            const auto s = rtl::TryStrToInt(parts[1]);
            // Zero is allowed for a side, and the upper limit is what fits into 16 bits when
            // IconsOf packs both sides into one number.
            if (!l || !s || *l < 0 || *s < 0 || *l > 0xFFFF || *s > 0xFFFF) return false;
            o.Large = *l;
            o.Small = *s;
        } else if (arg == "--thumbnail") {
            if (!number(o.Thumbnail)) return false;
        } else if (arg == "--library") {
            const auto v = value();
            if (!v) return false;
            o.Library = *v;
        } else if (arg == "--threads") {
            if (!number(o.Threads)) return false;
        } else if (arg == "--workers") {
            if (!number(o.Workers)) return false;
        } else if (arg == "--list") {
            const auto v = value();
            if (!v) return false;
            std::ifstream list(*v);
            if (!list) return false;
            // Listed files join those on the command line in the order in which the arguments
            // come; empty lines are skipped.
            for (std::string line; std::getline(list, line);)
                if (!line.empty()) o.Files.push_back(line);
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            o.Files.push_back(arg);
        }
    }
    // Only the output folder is required. Without files the run still writes a report, holding
    // just the totals.
    return !o.Out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: sorvane_test_explorer --out DIR [--sizes L,S] [--thumbnail N] "
                     "[--library PATH]\n"
                     "       [--threads N] [--workers N] [--list FILE] FILE...\n");
        return 2;
    }
    try {
        // The folder must exist before Run, because the threads save PNGs into it as they go.
        rtl::ForceDirectories(options.Out);
        TExplorer explorer(options);
        explorer.Run();
        explorer.WriteReport();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvane_test_explorer: %s\n", e.what());
        return 1;
    }
    // Read without the lock, since Run has joined its threads. Errors counted along the way give 1
    // even though the report was written in full.
    return Errors == 0 ? 0 : 1;
}
