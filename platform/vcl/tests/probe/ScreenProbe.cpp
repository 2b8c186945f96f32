// The program the screen-way tests start with an environment of their choosing:
//
//   vcl_screen_probe <result file> [backend folder]
//
// It builds a form (which settles the way), then writes to the result file the way, the
// WARNING line of the choice, whether a Qt library is mapped into the process and the
// screen's pixels per inch.

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/vcl/Forms.h"
#include "platform/vcl/ScreenForms.h"
#include "platform/vcl/UiWay.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2) vcl::SetScreenBackendFolderForTests(argv[2]);
    std::string warning;
    vcl::UiWarningOutput = [&](const std::string& line) { warning += line; };
    vcl::TForm form(nullptr);
    const vcl::TUiWay way = vcl::UiWay();
    bool qt = false;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libQt6") != std::string::npos) qt = true;
    std::ofstream out(argv[1]);
    out << "way=" << vcl::UiWayName(way) << "\nqt=" << (qt ? "yes" : "no")
        << "\nppi=" << vcl::Screen().PixelsPerInch() << "\nwarning=" << warning << "\n";
    return 0;
}
