#include "protection/Crypto.OpenSSL.Symmetric.h"

#include <climits>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Secret.h"
#include "platform/win/DataProtection.h"
#include "protection/Crypto.OpenSSL.Internal.h"

namespace sorvane {

namespace {

using TCipherCtxPtr = TOpenSSLPtr<EVP_CIPHER_CTX, &TOpenSSLBinding::EVP_CIPHER_CTX_free>;

constexpr std::size_t KEKBytes = 32;
constexpr std::size_t WrapBlock = 8;

// A failed routine reports only false; errors it left queued would otherwise be shown
// as the reason of the next, unrelated OpenSSL failure on this thread.
bool Refuse(TBytes& output) {
    WipeBytes(output);
    try {
        OpenSSL().ERR_clear_error();
    } catch (const std::exception&) {
        // Nothing can be queued when libcrypto is not loaded.
    }
    return false;
}

}  // namespace

TKeyWrapStep RunAesKeyWrap(bool AEncrypt, const std::uint8_t* AInput, std::size_t ACount,
                           const std::uint8_t* AKEK, TBytes& AOutput) {
    WipeBytes(AOutput);
    const TOpenSSLBinding& ssl = OpenSSL();
    // OpenSSL takes lengths as int and may write a block beyond the input's length.
    if (ACount > static_cast<std::size_t>(INT_MAX) - 2 * WrapBlock) return TKeyWrapStep::kwsUpdate;

    TCipherCtxPtr ctx(ssl.EVP_CIPHER_CTX_new());
    if (!ctx) return TKeyWrapStep::kwsContext;
    ssl.EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // No IV: the cipher uses RFC 3394's default initial value A6A6A6A6A6A6A6A6.
    int ok = AEncrypt ? ssl.EVP_EncryptInit_ex(ctx.get(), ssl.EVP_aes_256_wrap(), nullptr, AKEK, nullptr)
                      : ssl.EVP_DecryptInit_ex(ctx.get(), ssl.EVP_aes_256_wrap(), nullptr, AKEK, nullptr);
    if (ok != 1) return TKeyWrapStep::kwsInit;

    AOutput.resize(ACount + 2 * WrapBlock);
    const int count = static_cast<int>(ACount);
    int written = 0;
    ok = AEncrypt ? ssl.EVP_EncryptUpdate(ctx.get(), AOutput.data(), &written, AInput, count)
                  : ssl.EVP_DecryptUpdate(ctx.get(), AOutput.data(), &written, AInput, count);
    if (ok != 1 || written < 0) {
        WipeBytes(AOutput);
        return TKeyWrapStep::kwsUpdate;
    }
    int tail = 0;
    ok = AEncrypt ? ssl.EVP_EncryptFinal_ex(ctx.get(), AOutput.data() + written, &tail)
                  : ssl.EVP_DecryptFinal_ex(ctx.get(), AOutput.data() + written, &tail);
    if (ok != 1 || tail < 0) {
        WipeBytes(AOutput);
        return TKeyWrapStep::kwsFinal;
    }
    // Shrinking keeps the capacity, so the bytes beyond are wiped when the caller wipes.
    rtl::WipeBytes(AOutput.data() + written + tail, AOutput.size() - static_cast<std::size_t>(written + tail));
    AOutput.resize(static_cast<std::size_t>(written + tail));
    return TKeyWrapStep::kwsNone;
}

bool AesKeyWrap(const TBytes& AKeyToWrap, const TBytes& AKEK, TBytes& AWrapped) {
    try {
        WipeBytes(AWrapped);
        if (AKeyToWrap.empty() || AKeyToWrap.size() % WrapBlock != 0 || AKEK.size() != KEKBytes) return false;
        if (RunAesKeyWrap(true, AKeyToWrap.data(), AKeyToWrap.size(), AKEK.data(), AWrapped) != TKeyWrapStep::kwsNone ||
            AWrapped.size() != AKeyToWrap.size() + WrapBlock) {
            return Refuse(AWrapped);
        }
        return true;
    } catch (const std::exception&) {
        return Refuse(AWrapped);
    }
}

bool AesKeyUnwrap(const TBytes& AWrapped, const TBytes& AKEK, TBytes& AUnwrapped) {
    try {
        WipeBytes(AUnwrapped);
        if (AWrapped.size() < 2 * WrapBlock || AWrapped.size() % WrapBlock != 0 || AKEK.size() != KEKBytes) return false;
        if (RunAesKeyWrap(false, AWrapped.data(), AWrapped.size(), AKEK.data(), AUnwrapped) != TKeyWrapStep::kwsNone ||
            AUnwrapped.size() != AWrapped.size() - WrapBlock) {
            return Refuse(AUnwrapped);
        }
        return true;
    } catch (const std::exception&) {
        return Refuse(AUnwrapped);
    }
}

}  // namespace sorvane

namespace sorvane {

namespace {

constexpr std::size_t GcmKeyBytes = 32;
constexpr std::size_t GcmIvBytes = 12;
constexpr std::size_t GcmTagBytes = 16;

const std::uint8_t* Bytes(std::string_view s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

void CheckGcmParams(const rtl::SecretBytes& key, std::string_view iv, std::size_t count) {
    if (key.size() != GcmKeyBytes || iv.size() != GcmIvBytes ||
        count > static_cast<std::size_t>(INT_MAX))
        throw rtl::Exception("Data protection: invalid key, IV or data size.");
}

std::string GcmSeal(const rtl::SecretBytes& key, std::string_view iv, std::string_view aad,
                    std::string_view plain) {
    CheckGcmParams(key, iv, plain.size());
    const TOpenSSLBinding& ssl = FreshOpenSSL();
    TCipherCtxPtr ctx(ssl.EVP_CIPHER_CTX_new());
    CheckOpenSSLPointer(ctx.get(), "Data protection: cipher context allocation failed");
    CheckOpenSSLResult(
        ssl.EVP_EncryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, key.data(), Bytes(iv)),
        "Data protection: encrypt init failed");
    int n = 0;
    CheckOpenSSLResult(
        ssl.EVP_EncryptUpdate(ctx.get(), nullptr, &n, Bytes(aad), static_cast<int>(aad.size())),
        "Data protection: encrypt update failed");
    std::string out(plain.size() + GcmTagBytes, '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    n = 0;
    if (!plain.empty())
        CheckOpenSSLResult(ssl.EVP_EncryptUpdate(ctx.get(), o, &n, Bytes(plain),
                                                 static_cast<int>(plain.size())),
                           "Data protection: encrypt update failed");
    int tail = 0;
    CheckOpenSSLResult(ssl.EVP_EncryptFinal_ex(ctx.get(), o + n, &tail),
                       "Data protection: encrypt final failed");
    if (static_cast<std::size_t>(n + tail) != plain.size())
        throw rtl::Exception("Data protection: encrypted length mismatch.");
    CheckOpenSSLResult(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG,
                                               static_cast<int>(GcmTagBytes), o + plain.size()),
                       "Data protection: get tag failed");
    return out;
}

bool GcmOpen(const rtl::SecretBytes& key, std::string_view iv, std::string_view aad,
             std::string_view sealed, rtl::SecretString& plain) {
    plain.Clear();
    if (sealed.size() < GcmTagBytes) return false;
    const std::size_t count = sealed.size() - GcmTagBytes;
    CheckGcmParams(key, iv, count);
    const TOpenSSLBinding& ssl = FreshOpenSSL();
    TCipherCtxPtr ctx(ssl.EVP_CIPHER_CTX_new());
    CheckOpenSSLPointer(ctx.get(), "Data protection: cipher context allocation failed");
    CheckOpenSSLResult(
        ssl.EVP_DecryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, key.data(), Bytes(iv)),
        "Data protection: decrypt init failed");
    int n = 0;
    CheckOpenSSLResult(
        ssl.EVP_DecryptUpdate(ctx.get(), nullptr, &n, Bytes(aad), static_cast<int>(aad.size())),
        "Data protection: decrypt update failed");
    std::uint8_t tag[GcmTagBytes];
    std::memcpy(tag, sealed.data() + count, GcmTagBytes);
    CheckOpenSSLResult(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG,
                                               static_cast<int>(GcmTagBytes), tag),
                       "Data protection: set tag failed");
    rtl::SecretBytes out(count + GcmTagBytes);
    n = 0;
    if (count > 0)
        CheckOpenSSLResult(ssl.EVP_DecryptUpdate(ctx.get(), out.data(), &n, Bytes(sealed),
                                                 static_cast<int>(count)),
                           "Data protection: decrypt update failed");
    int tail = 0;
    if (ssl.EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) <= 0) {
        // Another user's key or damaged data: the tag does not hold.
        ssl.ERR_clear_error();
        return false;
    }
    plain.Assign(std::string_view(reinterpret_cast<const char*>(out.data()),
                                  static_cast<std::size_t>(n + tail)));
    return true;
}

void GcmRandom(std::uint8_t* out, std::size_t n) {
    const TOpenSSLBinding& ssl = FreshOpenSSL();
    CheckOpenSSLResult(ssl.RAND_bytes(out, static_cast<int>(n)),
                       "Data protection: random generation failed");
}

}  // namespace

void InstallUserDataProtectionCipher() {
    win::SetDataProtectionCipher({GcmRandom, GcmSeal, GcmOpen});
}

}  // namespace sorvane
