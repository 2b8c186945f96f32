#pragma once
// RFC 3394 AES-256 key wrap: the password recipient's wrap of the content key under its
// password-derived KEK, and the cipher steps that the EC recipient's wrap shares.

#include <cstddef>
#include <cstdint>

#include "protection/Crypto.OpenSSL.Api.h"

namespace sorvane {

// Wraps the key (a non-empty multiple of 8 bytes) under a 32-byte KEK, which is used as
// it stands; the output is 8 bytes longer than the key. False with an empty output for
// other lengths and for any OpenSSL failure. Never raises.
bool AesKeyWrap(const TBytes& AKeyToWrap, const TBytes& AKEK, TBytes& AWrapped);
// Unwraps a wrapped key (at least 16 bytes, a multiple of 8) under a 32-byte KEK; false
// with an empty output also when the integrity check fails, as it does for a wrong KEK.
// Never raises.
bool AesKeyUnwrap(const TBytes& AWrapped, const TBytes& AKEK, TBytes& AUnwrapped);

// The step of the key-wrap cipher that failed, for callers that word their own message.
enum class TKeyWrapStep { kwsNone, kwsContext, kwsInit, kwsUpdate, kwsFinal };

// One pass of OpenSSL's AES-256 wrap cipher (wrap when AEncrypt, else unwrap) with the
// standard initial value, under the 32 bytes at AKEK. Lengths are the caller's to check.
// On success the output holds the result; on failure it is wiped and empty and OpenSSL's
// error queue is left for the caller. Raises only when libcrypto cannot be loaded.
TKeyWrapStep RunAesKeyWrap(bool AEncrypt, const std::uint8_t* AInput, std::size_t ACount,
                           const std::uint8_t* AKEK, TBytes& AOutput);

// Gives the platform's per-user data protection its cipher: AES-256-GCM and random bytes
// from this binding. The module installs it when it is created.
void InstallUserDataProtectionCipher();

}  // namespace sorvane
