#pragma once
// Data protected for the current user: only the same user can turn a protected blob
// back into its data. This stands in for the platform's per-user data protection.
//
// A blob is sealed with AES-256-GCM under the user's root key, 32 random bytes kept in
// <roaming application data>/Protect/user.key and made on first use (folder 0700, file
// 0600). Before the key is used, the folder and the file must be the user's own, closed
// to group and others, and the file a plain 32-byte file; otherwise nothing is sealed
// or opened, so that a key someone else planted or could read is never used.
//
// Blob layout: "SVDP" 0x01 | IV (12 bytes) | ciphertext | tag (16 bytes); the tag also
// covers the five header bytes.
//
// The platform layer carries no cryptography of its own: the module installs the
// cipher (SetDataProtectionCipher) from the system's crypto binding.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/Secret.h"

namespace win {

struct TDataProtectionCipher {
    // Fills n bytes with random data; raises on failure.
    std::function<void(std::uint8_t* out, std::size_t n)> Random;
    // AES-256-GCM of plain under key (32 bytes) and iv (12 bytes) with aad: the
    // ciphertext followed by the 16-byte tag. Raises on failure.
    std::function<std::string(const rtl::SecretBytes& key, std::string_view iv,
                              std::string_view aad, std::string_view plain)>
        Seal;
    // The reverse; false when the tag does not match (another key, damaged data).
    std::function<bool(const rtl::SecretBytes& key, std::string_view iv, std::string_view aad,
                       std::string_view sealed, rtl::SecretString& plain)>
        Open;
};

// Installs the cipher for the process (an empty one removes it).
void SetDataProtectionCipher(TDataProtectionCipher cipher);

// The blob of data for the current user. Raises rtl::Exception without a cipher and
// rtl::EOSError when the root key cannot be made or is not private.
std::string ProtectData(std::string_view data);
// The data of a blob made by ProtectData for this user; false (data empty) for a blob
// that is not one or was sealed under another key. Raises as ProtectData when the root
// key cannot be used.
bool UnprotectData(std::string_view blob, rtl::SecretString& data);

// The root key's file, '' when the roaming folder is unknown.
std::string DataProtectionKeyFile();

}  // namespace win
