#pragma once
// What the file benchmarks share: a scratch folder, peak-memory counters, the inputs
// (incompressible and office-like files), the limits of the primitives measured in the
// same run (zlib level 6 and inflate on one thread, AES-GCM, SHA-256, a plain file copy)
// with the ratio of a figure to its limit, and the main that runs each benchmark for 1
// and 64 MiB (and 512 MiB with --large).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Streams.h"
#include "protection/Crypto.OpenSSL.Api.h"

#include "testkit/ZipBuilder.h"

namespace bench {

inline testkit::ScratchFolder& Scratch() {
    static testkit::ScratchFolder folder;
    return folder;
}

// A value in kB from /proc/self/status ("VmHWM", "VmRSS"), in MiB.
inline double StatusMiB(const char* AField) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(AField) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    }
    return 0;
}

// Peak memory of one benchmark: the high-water mark is set back to the current size
// before it starts.
class TPeakMemory {
public:
    TPeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        FBaseline = StatusMiB("VmRSS");
    }
    void Report(benchmark::State& AState, std::int64_t ABytes) const {
        const double peak = StatusMiB("VmHWM");
        AState.counters["peak_RSS_MiB"] = peak;
        AState.counters["peak_growth_MiB"] = peak - FBaseline;
        AState.SetBytesProcessed(AState.iterations() * ABytes);
    }

private:
    double FBaseline = 0;
};

// ---- inputs ------------------------------------------------------------------------------

enum class TInput { Incompressible, Office };
inline const char* InputName(TInput AKind) { return AKind == TInput::Incompressible ? "incompressible" : "office"; }

// One MiB of the kind, repeated beyond deflate's window to make a file: random bytes
// (already compressed documents, pictures), or text of a 4096-word vocabulary with the
// common words far more often, which deflate shrinks to about two fifths as it does
// office documents.
inline const std::string& InputBlock(TInput AKind) {
    static const std::array<std::string, 2> blocks = [] {
        std::string made[2];
        std::uint64_t x = 88172645463325252ull;
        const auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        made[0].resize(1u << 20);
        for (char& c : made[0]) c = static_cast<char>(next() >> 56);
        std::vector<std::string> words(4096);
        for (std::string& w : words) {
            w.resize(2 + next() % 9);
            for (char& c : w) c = static_cast<char>('a' + next() % 26);
        }
        while (made[1].size() < (1u << 20)) {
            const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
            made[1] += words[static_cast<std::size_t>(static_cast<double>(words.size()) * u * u * u)];
            made[1] += ' ';
        }
        made[1].resize(1u << 20);
        return std::array<std::string, 2>{made[0], made[1]};
    }();
    return blocks[AKind == TInput::Incompressible ? 0 : 1];
}

// The file of AMiB MiB of the kind, written once per run.
inline const std::string& InputFile(TInput AKind, std::int64_t AMiB) {
    static std::map<std::pair<int, std::int64_t>, std::string> made;
    const auto key = std::make_pair(static_cast<int>(AKind), AMiB);
    if (auto it = made.find(key); it != made.end()) return it->second;
    const std::string path = Scratch().Path(std::string("input-") + InputName(AKind) + "-" + std::to_string(AMiB));
    std::ofstream out(path, std::ios::binary);
    const std::string& block = InputBlock(AKind);
    for (std::int64_t i = 0; i < AMiB; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return made.emplace(key, path).first->second;
}

// ---- limits of the primitives --------------------------------------------------------------

inline double Seconds(const std::function<void()>& AWork) {
    const auto start = std::chrono::steady_clock::now();
    AWork();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the file in 1 MiB blocks.
inline void ForEachBlock(const std::string& AFile, const std::function<void(const unsigned char*, std::size_t)>& AUse) {
    std::ifstream in(AFile, std::ios::binary);
    std::vector<unsigned char> block(1u << 20);
    while (in) {
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0) AUse(block.data(), static_cast<std::size_t>(in.gcount()));
    }
}

// Seconds each primitive takes on one thread over one input file.
struct TLimits {
    double Zlib6 = 0;     // deflate, level 6
    double Inflate = 0;   // inflate of that stream
    double AesGcm = 0;    // AES-256-GCM in 1 MiB segments
    double Sha256 = 0;
    double Copy = 0;      // read and write the file
    std::int64_t Compressed = 0;
};

inline const TLimits& LimitsOf(TInput AKind, std::int64_t AMiB) {
    static std::map<std::pair<int, std::int64_t>, TLimits> made;
    const auto key = std::make_pair(static_cast<int>(AKind), AMiB);
    if (auto it = made.find(key); it != made.end()) return it->second;
    const std::string& file = InputFile(AKind, AMiB);
    TLimits l;
    const std::string zfile = Scratch().Path("limit.z");
    l.Zlib6 = Seconds([&] {
        z_stream z{};
        deflateInit(&z, 6);
        std::vector<unsigned char> out(1u << 20);
        std::ofstream o(zfile, std::ios::binary);
        const auto run = [&](const unsigned char* d, std::size_t n, int flush) {
            z.next_in = const_cast<unsigned char*>(d);
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                o.write(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() - z.avail_out));
            } while (z.avail_out == 0);
        };
        ForEachBlock(file, [&](const unsigned char* d, std::size_t n) { run(d, n, Z_NO_FLUSH); });
        run(nullptr, 0, Z_FINISH);
        l.Compressed = static_cast<std::int64_t>(z.total_out);
        deflateEnd(&z);
    });
    l.Inflate = Seconds([&] {
        z_stream z{};
        inflateInit(&z);
        std::vector<unsigned char> out(1u << 20);
        ForEachBlock(zfile, [&](const unsigned char* d, std::size_t n) {
            z.next_in = const_cast<unsigned char*>(d);
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                inflate(&z, Z_NO_FLUSH);
            } while (z.avail_out == 0);
        });
        inflateEnd(&z);
    });
    const sorvane::TOpenSSLBinding& ssl = sorvane::OpenSSL();
    l.AesGcm = Seconds([&] {
        const unsigned char gcmKey[32] = {1}, iv[12] = {2};
        std::vector<unsigned char> out(1u << 20);
        unsigned char tag[16];
        EVP_CIPHER_CTX* ctx = ssl.EVP_CIPHER_CTX_new();
        ForEachBlock(file, [&](const unsigned char* d, std::size_t n) {
            int len = 0;
            ssl.EVP_EncryptInit_ex(ctx, ssl.EVP_aes_256_gcm(), nullptr, gcmKey, iv);
            ssl.EVP_EncryptUpdate(ctx, out.data(), &len, d, static_cast<int>(n));
            ssl.EVP_EncryptFinal_ex(ctx, out.data(), &len);
            ssl.EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        });
        ssl.EVP_CIPHER_CTX_free(ctx);
    });
    l.Sha256 = Seconds([&] {
        EVP_MD_CTX* ctx = ssl.EVP_MD_CTX_new();
        ssl.EVP_DigestInit_ex(ctx, ssl.EVP_sha256(), nullptr);
        ForEachBlock(file, [&](const unsigned char* d, std::size_t n) { ssl.EVP_DigestUpdate(ctx, d, n); });
        unsigned char digest[32];
        unsigned int len = 0;
        ssl.EVP_DigestFinal_ex(ctx, digest, &len);
        ssl.EVP_MD_CTX_free(ctx);
    });
    l.Copy = Seconds([&] {
        std::ofstream o(Scratch().Path("limit.copy"), std::ios::binary);
        ForEachBlock(file, [&](const unsigned char* d, std::size_t n) {
            o.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
        });
    });
    std::remove(zfile.c_str());
    std::remove(Scratch().Path("limit.copy").c_str());
    return made.emplace(key, l).first->second;
}

// Puts the figure of a run (ABytes per iteration, ASeconds of wall time in all), the
// limit it is measured against (seconds for ABytes) and their ratio beside the limits of
// each primitive, all in MB/s (10^6 bytes).
inline void ReportAgainst(benchmark::State& AState, std::int64_t ABytes, double ASeconds, double ALimitSeconds,
                          const TLimits& ALimits) {
    const double mb = static_cast<double>(ABytes) / 1e6;
    const double figure = mb * static_cast<double>(AState.iterations()) / ASeconds;
    AState.counters["MBps"] = figure;
    AState.counters["limit_MBps"] = mb / ALimitSeconds;
    AState.counters["ratio"] = figure / (mb / ALimitSeconds);
    AState.counters["zlib6_1t"] = mb / ALimits.Zlib6;
    AState.counters["inflate_1t"] = mb / ALimits.Inflate;
    AState.counters["gcm_1t"] = mb / ALimits.AesGcm;
    AState.counters["sha256_1t"] = mb / ALimits.Sha256;
    AState.counters["copy"] = mb / ALimits.Copy;
}

// Registers the benchmarks for each size (through ARegister(mib)) and runs them.
// Decrypted files go through the private temporary folder; it is kept on the same file
// system as the outputs so that putting them in place is a rename.
inline int RunSizedBenchmarks(int argc, char** argv, const std::function<void(std::int64_t)>& ARegister,
                              const std::function<void()>& ARegisterLarge = {}) {
    ::setenv("XDG_RUNTIME_DIR", Scratch().Dir().c_str(), 1);
    std::vector<std::int64_t> sizes{1, 64};
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0) sizes.push_back(512);
        else args.push_back(argv[i]);
    }
    for (const std::int64_t mib : sizes) ARegister(mib);
    if (sizes.size() > 2 && ARegisterLarge) ARegisterLarge();
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
