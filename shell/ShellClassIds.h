#pragma once
// The fixed identities that tie the tool's per-user registration to SorvaneShell: the
// registration writes the two class ids that SorvaneShell's class factories serve, so
// both sides take them from here. Changing one orphans every existing registration.

#include "platform/rtl/Guid.h"

namespace sorvane {

// The stamp icon handler: {8ABE3BDE-253C-4029-92E6-AC738BAAA693}.
inline constexpr rtl::TGUID CLSID_SorvaneIconHandler{
    0x8ABE3BDE, 0x253C, 0x4029, {0x92, 0xE6, 0xAC, 0x73, 0x8B, 0xAA, 0xA6, 0x93}};

// The thumbnail provider: {2C6263FE-86DB-4184-BF03-EE1284AC73D5}.
inline constexpr rtl::TGUID CLSID_SorvaneThumbnailProvider{
    0x2C6263FE, 0x86DB, 0x4184, {0xBF, 0x03, 0xEE, 0x12, 0x84, 0xAC, 0x73, 0xD5}};

// The thumbnail class that earlier releases registered; the registration removes what
// is left of it: {7F3700B1-4916-45ED-B221-7E1C0C0C09ED}.
inline constexpr rtl::TGUID CLSID_SorvaneLegacyThumbnail{
    0x7F3700B1, 0x4916, 0x45ED, {0xB2, 0x21, 0x7E, 0x1C, 0x0C, 0x0C, 0x09, 0xED}};

// The installation's per-user setup (its Active Setup component):
// {9536836C-1C4E-42BE-92C9-5BB4E30AB97E}.
inline constexpr rtl::TGUID SorvanePerUserSetupGuid{
    0x9536836C, 0x1C4E, 0x42BE, {0x92, 0xC9, 0x5B, 0xB4, 0xE3, 0x0A, 0xB9, 0x7E}};

}  // namespace sorvane
