#pragma once
// The Office add-in classes this library serves: each class's fixed class id, class
// name (the ProgID is "Sorvane." + the class name), Office application and the
// description Office shows. The class ids never change from build to build, so that a
// registration finds and replaces an earlier one.

#include "platform/com/Com.h"

namespace sorvane {

struct TOfficeAddInClass {
    com::CLSID ClassId;
    const char* ClassName;
    const char* OfficeApp;
    const char* Description;
    const char* ProgId;
};

inline constexpr TOfficeAddInClass ExcelAddInClass{
    {0x271F8B52, 0xBA57, 0x4589, {0xA8, 0xA7, 0xDB, 0x20, 0xA7, 0xBC, 0xC3, 0x01}},
    "ExcelAddIn",
    "Excel",
    "Sorvane classification and marking for Excel",
    "Sorvane.ExcelAddIn"};

inline constexpr TOfficeAddInClass PowerPointAddInClass{
    {0xBBE02311, 0x8A76, 0x4609, {0x95, 0xD7, 0x2E, 0xD0, 0x64, 0x3B, 0x66, 0x92}},
    "PowerPointAddIn",
    "PowerPoint",
    "Sorvane classification and marking for PowerPoint",
    "Sorvane.PowerPointAddIn"};

inline constexpr TOfficeAddInClass WordAddInClass{
    {0x03698605, 0x5CF5, 0x4214, {0x8A, 0xCC, 0xE7, 0x27, 0x36, 0x74, 0xBA, 0x55}},
    "WordAddIn",
    "Word",
    "Sorvane classification and marking for Word",
    "Sorvane.WordAddIn"};

}  // namespace sorvane
