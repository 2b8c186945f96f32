#pragma once
// The test add-in library (libsorvane_test_addin.so): one Word add-in class served and
// registered through the COM server exports, for tests that load it as Office does.
//
// Its class derives from the add-in base. Connected, it makes a module attached to Word
// with a small host; its ribbon (TestAddInRibbonId) is the head, a tab labelled with the
// application's "Name" holding the classify button, the encryption split button with
// certificate management, the quick-select menu and "svTestRefresh" (a command that
// refreshes every ribbon as the module does when its state changes), and the tail.

#include "platform/com/Com.h"

namespace testkit {

inline constexpr com::CLSID TestAddInClassId{
    0xEC70AFC1, 0x6B86, 0x46D7, {0xA3, 0xA1, 0x7C, 0x99, 0x5D, 0xF4, 0xBC, 0x76}};
inline constexpr const char* TestAddInClassName = "TestAddIn";
inline constexpr const char* TestAddInProgId = "Sorvane.TestAddIn";
inline constexpr const char* TestAddInOfficeApp = "Word";
inline constexpr const char* TestAddInDescription = "Sorvane test add-in for Word";
inline constexpr const char* TestAddInRibbonId = "Microsoft.Word.Document";

// Test-only exports of the library, beside the four COM server exports.
// void (int perUser): the server's per-user registration switch.
inline constexpr const char* TestAddInSetPerUserExport = "SorvaneTestAddInSetPerUserRegistration";
// void (int denied): refuses (1) or allows (0) every change of HKEY_LOCAL_MACHINE made
// inside the library, as for a user without administrator rights.
inline constexpr const char* TestAddInDenyMachineExport = "SorvaneTestAddInDenyMachineRegistry";
using TTestAddInSwitch = void (*)(int);

}  // namespace testkit
