#pragma once
// Creating the platform's own COM classes (the imaging factory, the thumbnail cache
// cleaner) as CoCreateInstance does: in process, no aggregation.

#include <cstdint>

#include "platform/com/Com.h"

namespace shellapi {

constexpr com::HRESULT REGDB_E_CLASSNOTREG = com::MakeHResult(0x80040154);
constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;

// A new object of the class, asked for interface iid. REGDB_E_CLASSNOTREG for a class
// this layer lacks or a context without CLSCTX_INPROC_SERVER; CLASS_E_NOAGGREGATION
// with an outer object.
com::HRESULT CoCreateInstance(const com::CLSID& clsid, com::IUnknown* outer, std::uint32_t context,
                              const com::IID& iid, void** object);

}  // namespace shellapi
