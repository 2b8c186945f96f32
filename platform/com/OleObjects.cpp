#include "platform/com/OleObjects.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/rtl/Strings.h"

namespace com {

namespace {

constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);

struct TRegistry {
    std::mutex Lock;
    std::map<std::string, TOleClassFactory> Classes;  // by upper-cased program id
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

}  // namespace

void RegisterOleClass(std::string_view progId, TOleClassFactory factory) {
    TRegistry& r = Registry();
    const std::lock_guard<std::mutex> guard(r.Lock);
    const std::string key = rtl::UpperCase(progId);
    if (factory)
        r.Classes[key] = std::move(factory);
    else
        r.Classes.erase(key);
}

TComPtr<IDispatch> CreateOleObject(std::string_view progId) {
    TOleClassFactory factory;
    {
        TRegistry& r = Registry();
        const std::lock_guard<std::mutex> guard(r.Lock);
        const auto it = r.Classes.find(rtl::UpperCase(progId));
        if (it != r.Classes.end()) factory = it->second;
    }
    if (!factory) throw EOleSysError("Invalid class string", CO_E_CLASSSTRING);
    TComPtr<IDispatch> app = factory();
    if (!app) throw EOleSysError("Invalid class string", CO_E_CLASSSTRING);
    return app;
}

}  // namespace com
