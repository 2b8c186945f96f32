// Stands in for the tool's "/register" and "/unregister" until the tool's command line
// runs them: the per-user Explorer registration of this program's folder, whose
// libSorvaneShell.so it registers.
//
//   sorvane_register_shell on|off

#include <cstdio>
#include <exception>
#include <string>

#include "tool/ShellRegistration.h"

int main(int argc, char** argv) {
    const std::string what = argc == 2 ? argv[1] : "";
    if (what != "on" && what != "off") {
        std::fprintf(stderr, "usage: sorvane_register_shell on|off\n");
        return 2;
    }
    try {
        sorvane::RegisterShell(what == "on");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvane_register_shell: %s\n", e.what());
        return 1;
    }
    return 0;
}
