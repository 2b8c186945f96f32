/*
 * Creates shell objects by class ID, handing each known ID to its own factory function, and
 * answers aggregation, contexts without an in-process server and unknown IDs with COM error codes.
 */
#include "platform/shellapi/CoClasses.h"

#include "platform/shellapi/Imaging.h"
#include "platform/shellapi/ShellWindows.h"

namespace shellapi {

com::HRESULT CoCreateInstance(const com::CLSID& clsid, com::IUnknown* outer, std::uint32_t context,
                              const com::IID& iid, void** object) {
    // Checked first because the next line writes through it, so every later refusal leaves the
    // caller a null object.
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return com::CLASS_E_NOAGGREGATION;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    if (clsid == CLSID_WICImagingFactory) return CreateImagingFactory(iid, object);
    if (clsid == CLSID_ThumbnailCacheCleaner) return CreateThumbnailCacheCleaner(iid, object);
    return REGDB_E_CLASSNOTREG;
}

}  // namespace shellapi
