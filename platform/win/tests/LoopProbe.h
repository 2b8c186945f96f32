#pragma once
// The loop probe library (tests/probe/LoopProbe.cpp), loaded with dlopen as a program
// loads an add-in, and its C functions.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

class TLoopProbe {
  public:
    TLoopProbe() { Load(); }
    ~TLoopProbe() { Unload(); }
    TLoopProbe(const TLoopProbe&) = delete;
    TLoopProbe& operator=(const TLoopProbe&) = delete;

    void Load() {
        FHandle = ::dlopen(SORVANE_LOOP_PROBE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(FHandle, nullptr) << ::dlerror();
    }
    void Unload() {
        if (FHandle) ::dlclose(FHandle);
        FHandle = nullptr;
    }
    // Whether the library is still mapped (it stays when anything pins it).
    static bool Mapped() {
        void* h = ::dlopen(SORVANE_LOOP_PROBE, RTLD_NOW | RTLD_NOLOAD);
        if (h) ::dlclose(h);
        return h != nullptr;
    }

    // Calls the probe's function `name` as R(Args...).
    template <class R = void, class... Args>
    R Call(const char* name, Args... args) {
        using TFn = R (*)(Args...);
        const auto fn = reinterpret_cast<TFn>(::dlsym(FHandle, name));
        if (!fn) throw std::runtime_error(std::string("no probe function ") + name);
        return fn(args...);
    }

  private:
    void* FHandle = nullptr;
};
