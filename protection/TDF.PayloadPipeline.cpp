#include "protection/TDF.PayloadPipeline.h"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/Base64.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Secret.h"
#include "platform/rtl/TempFiles.h"
#include "protection/Crypto.OpenSSL.Internal.h"

namespace sorvane {

namespace {

std::atomic<int> ThreadLimit{0};

constexpr std::size_t BlockBytes = 262144;            // input of one deflate job
constexpr std::size_t WindowBytes = 32768;            // deflate's window: a block's dictionary
constexpr std::size_t StoredBlockBytes = 65535;       // the most one stored deflate block holds
constexpr std::size_t FirstChunkBytes = 1048576;      // a larger segment grows to its size
constexpr std::size_t SegmentBudgetBytes = 16777216;  // segments in flight, writing
constexpr std::size_t ReadBudgetBytes = 25165824;     // segments in flight, reading
constexpr std::size_t OutputBlockBytes = 1048576;     // writes of the decompressed file
constexpr std::size_t OutputBuffers = 4;
// Opening segments (GCM or SHA-256, each over 1 GB/s) keeps ahead of the one inflating
// thread with a few threads; more only compete with it for the cores.
constexpr std::int64_t ReadThreads = 4;
constexpr std::uint8_t ZlibHeader[2] = {0x78, 0x9C};  // deflate, 32 KiB window, default level

std::string Base64Of(const std::uint8_t* AData, std::size_t ACount) {
    return rtl::Base64Encode(std::string_view(reinterpret_cast<const char*>(AData), ACount));
}

// Bytes that may hold plaintext: wiped when they grow and when they go.
class TWipedBytes {
  public:
    TWipedBytes() = default;
    TWipedBytes(const TWipedBytes&) = delete;
    TWipedBytes& operator=(const TWipedBytes&) = delete;
    ~TWipedBytes() { rtl::WipeBytes(FData.data(), FData.size()); }

    std::uint8_t* data() { return FData.data(); }
    const std::uint8_t* data() const { return FData.data(); }
    std::size_t size() const { return FData.size(); }
    // At least ASize bytes, the first AKeep kept.
    void Reserve(std::size_t ASize, std::size_t AKeep = 0) {
        if (ASize <= FData.size()) return;
        std::vector<std::uint8_t> bigger(ASize);
        if (AKeep > 0) std::memcpy(bigger.data(), FData.data(), std::min(AKeep, FData.size()));
        rtl::WipeBytes(FData.data(), FData.size());
        FData.swap(bigger);
    }

  private:
    std::vector<std::uint8_t> FData;
};

std::size_t ReadFully(rtl::TStream& AStream, std::uint8_t* ABuffer, std::size_t ACount) {
    std::size_t done = 0;
    while (done < ACount) {
        const std::size_t n = AStream.Read(ABuffer + done, ACount - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}


// A fixed set of threads running queued jobs. Jobs catch their own exceptions. Stop
// (and the destructor) lets the queued jobs run, then joins every thread.
class TWorkerPool {
  public:
    explicit TWorkerPool(int AThreads) {
        try {
            for (int i = 0; i < AThreads; ++i) FThreads.emplace_back([this, i] { Run(i); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~TWorkerPool() { Stop(); }
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    int Size() const { return static_cast<int>(FThreads.size()); }

    // The job gets the number of the thread that runs it, 0..Size()-1.
    void Submit(std::function<void(int)> AJob) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FJobs.push_back(std::move(AJob));
        }
        FQueued.notify_one();
    }

    void Stop() noexcept {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStopping = true;
        }
        FQueued.notify_all();
        for (std::thread& t : FThreads)
            if (t.joinable()) t.join();
        FThreads.clear();
    }

  private:
    void Run(int AWorker) noexcept {
        for (;;) {
            std::function<void(int)> job;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FQueued.wait(lock, [this] { return FStopping || !FJobs.empty(); });
                if (FJobs.empty()) return;
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            job(AWorker);
        }
    }

    std::mutex FLock;
    std::condition_variable FQueued;
    std::deque<std::function<void(int)>> FJobs;
    std::vector<std::thread> FThreads;
    bool FStopping = false;
};

// Threads for a payload of AWork units that each keep one thread busy.
int ThreadsFor(std::int64_t AWork) {
    return static_cast<int>(std::clamp<std::int64_t>(AWork, 1, PayloadThreads()));
}

// A thread joined however its owner's scope is left.
class TJoiningThread {
  public:
    TJoiningThread() = default;
    ~TJoiningThread() { Join(); }
    TJoiningThread(const TJoiningThread&) = delete;
    TJoiningThread& operator=(const TJoiningThread&) = delete;
    template <typename F>
    void Start(F&& AFunction) {
        FThread = std::thread(std::forward<F>(AFunction));
    }
    void Join() noexcept {
        if (FThread.joinable()) FThread.join();
    }

  private:
    std::thread FThread;
};

// The first fault of a pipeline; it ends the work of every thread.
class TFirstFault {
  public:
    bool Failed() const { return FFailed.load(std::memory_order_acquire); }
    // Under the pipeline's lock.
    void Set(std::exception_ptr AError) {
        if (!FError) FError = std::move(AError);
        FFailed.store(true, std::memory_order_release);
    }
    void RaiseIfSet() const {
        if (FError) std::rethrow_exception(FError);
    }

  private:
    std::atomic<bool> FFailed{false};
    std::exception_ptr FError;
};

// ---- writing -----------------------------------------------------------------------------

// One thread's deflate state, reused for every block it compresses.
class TDeflater {
  public:
    TDeflater() = default;
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;
    ~TDeflater() {
        if (FStarted) deflateEnd(&FZ);
    }
    z_stream& Fresh() {
        if (!FStarted) {
            // Raw deflate: the zlib header and Adler-32 of the whole stream are added in order.
            if (const int rc = deflateInit2(&FZ, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                            Z_DEFAULT_STRATEGY);
                rc != Z_OK)
                throw rtl::Exception(zError(rc));
            FStarted = true;
        } else if (const int rc = deflateReset(&FZ); rc != Z_OK) {
            throw rtl::Exception(zError(rc));
        }
        return FZ;
    }

  private:
    z_stream FZ{};
    bool FStarted = false;
};

class TWritePipeline {
  public:
    TWritePipeline(rtl::TStream& AOutput, const TSegmentKey* AKey, std::int32_t ASegmentSize,
                   int AThreads)
        : FOutput(AOutput),
          FKey(AKey),
          FSegmentSize(static_cast<std::size_t>(ASegmentSize)),
          FThreads(AThreads),
          FMaxBlocks(static_cast<std::size_t>(2 * AThreads)),
          FMaxSegments(
              std::clamp<std::size_t>(SegmentBudgetBytes / FSegmentSize, 2, 2 * AThreads + 2)),
          FDeflaters(static_cast<std::size_t>(AThreads)) {
        for (auto& d : FDeflaters) d = std::make_unique<TDeflater>();
    }

    void Run(rtl::TStream& AInput, TSegmentList& AList, std::string& AHash) {
        TWorkerPool pool(FThreads);
        FPool = &pool;
        TJoiningThread sink;
        sink.Start([this] { Sink(); });
        try {
            Produce(AInput);
        } catch (...) {
            Fail(std::current_exception());
        }
        sink.Join();
        pool.Stop();
        FPool = nullptr;
        FFault.RaiseIfSet();
        AList.insert(AList.end(), std::make_move_iterator(FList.begin()),
                     std::make_move_iterator(FList.end()));
        AHash = FHash;
    }

  private:
    struct TBlock {
        TWipedBytes Input;
        std::size_t Count = 0;
        TWipedBytes Dictionary;
        std::size_t DictionaryCount = 0;
        bool Last = false;
        TWipedBytes Output;
        std::size_t OutputCount = 0;
        uLong Adler = 1;
        bool Done = false;
        std::exception_ptr Error;
    };
    struct TSegment {
        std::int32_t Index = 0;
        TWipedBytes Data;
        std::size_t Count = 0;
        std::uint8_t Tag[32] = {};
        std::size_t TagCount = 0;
        bool Done = false;
        std::exception_ptr Error;
    };

    void Fail(std::exception_ptr AError) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FFault.Set(std::move(AError));
        }
        FChanged.notify_all();
    }

    // The caller's thread: reads the input, hands out blocks, joins their output in
    // order and cuts it into segments.
    void Produce(rtl::TStream& AInput) {
        Append(ZlibHeader, sizeof ZlibHeader);
        AInput.SetPosition(0);
        TWipedBytes tail;  // the last WindowBytes of the input handed out so far
        tail.Reserve(WindowBytes);
        std::size_t tailCount = 0;
        uLong adler = adler32(0, nullptr, 0);
        bool inputDone = false;
        for (;;) {
            std::unique_ptr<TBlock> ready;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FChanged.wait(lock, [&] {
                    return FFault.Failed() || (!FBlocks.empty() && FBlocks.front()->Done) ||
                           (!inputDone && FBlocks.size() < FMaxBlocks) ||
                           (inputDone && FBlocks.empty());
                });
                if (FFault.Failed()) return;
                if (!FBlocks.empty() && FBlocks.front()->Done) {
                    ready = std::move(FBlocks.front());
                    FBlocks.pop_front();
                } else if (inputDone && FBlocks.empty()) {
                    break;
                }
            }
            if (ready) {
                if (ready->Error) std::rethrow_exception(ready->Error);
                adler = adler32_combine(adler, ready->Adler, static_cast<z_off_t>(ready->Count));
                Append(ready->Output.data(), ready->OutputCount);
                continue;
            }
            auto block = std::make_unique<TBlock>();
            block->Input.Reserve(BlockBytes);
            block->Count = ReadFully(AInput, block->Input.data(), BlockBytes);
            block->Last = block->Count < BlockBytes;
            inputDone = block->Last;
            if (tailCount > 0) {
                block->Dictionary.Reserve(tailCount);
                std::memcpy(block->Dictionary.data(), tail.data(), tailCount);
                block->DictionaryCount = tailCount;
            }
            // Every block but the last is whole, so it alone fills the next one's window.
            tailCount = std::min(block->Count, WindowBytes);
            if (tailCount > 0)
                std::memcpy(tail.data(), block->Input.data() + block->Count - tailCount, tailCount);
            TBlock* job = block.get();
            {
                std::lock_guard<std::mutex> lock(FLock);
                FBlocks.push_back(std::move(block));
            }
            FPool->Submit([this, job](int AWorker) { Compress(*job, AWorker); });
        }
        const std::uint8_t trailer[4] = {
            static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
            static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
        Append(trailer, sizeof trailer);
        if (FCurrent && FCurrent->Count > 0) Dispatch();
        {
            std::lock_guard<std::mutex> lock(FLock);
            FSegmentsComplete = true;
        }
        FChanged.notify_all();
    }

    // A pool thread: one block of raw deflate data that ends on a byte boundary (the last
    // one with the final block), primed with the data before it. A block that deflate
    // does not shrink goes out as stored blocks.
    void Compress(TBlock& ABlock, int AWorker) noexcept {
        try {
            if (!FFault.Failed()) {
                z_stream& z = FDeflaters[static_cast<std::size_t>(AWorker)]->Fresh();
                if (ABlock.DictionaryCount > 0) {
                    const int rc = deflateSetDictionary(&z, ABlock.Dictionary.data(),
                                                        static_cast<uInt>(ABlock.DictionaryCount));
                    if (rc != Z_OK) throw rtl::Exception(zError(rc));
                }
                const int flush = ABlock.Last ? Z_FINISH : Z_SYNC_FLUSH;
                ABlock.Output.Reserve(deflateBound(&z, static_cast<uLong>(ABlock.Count)) + 64);
                z.next_in = ABlock.Input.data();
                z.avail_in = static_cast<uInt>(ABlock.Count);
                std::size_t produced = 0;
                for (;;) {
                    z.next_out = ABlock.Output.data() + produced;
                    z.avail_out = static_cast<uInt>(ABlock.Output.size() - produced);
                    const int rc = deflate(&z, flush);
                    if (rc == Z_STREAM_ERROR) throw rtl::Exception(zError(rc));
                    produced = ABlock.Output.size() - z.avail_out;
                    if (ABlock.Last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0))
                        break;
                    if (z.avail_out == 0) ABlock.Output.Reserve(ABlock.Output.size() * 2, produced);
                }
                const std::size_t pieces = std::max<std::size_t>(
                    1, (ABlock.Count + StoredBlockBytes - 1) / StoredBlockBytes);
                const std::size_t stored = ABlock.Count + 5 * pieces;
                if (produced >= stored) produced = Store(ABlock, pieces);
                ABlock.OutputCount = produced;
                ABlock.Adler = adler32_z(adler32(0, nullptr, 0), ABlock.Input.data(), ABlock.Count);
            }
        } catch (...) {
            ABlock.Error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            ABlock.Done = true;
        }
        FChanged.notify_all();
    }

    // The block as stored deflate blocks; the previous block ended on a byte boundary.
    static std::size_t Store(TBlock& ABlock, std::size_t APieces) {
        ABlock.Output.Reserve(ABlock.Count + 5 * APieces);
        std::uint8_t* out = ABlock.Output.data();
        std::size_t at = 0;
        for (std::size_t i = 0; i < APieces; ++i) {
            const std::size_t n = std::min(StoredBlockBytes, ABlock.Count - at);
            const bool final = ABlock.Last && i + 1 == APieces;
            out[0] = final ? 1 : 0;  // BFINAL, BTYPE 00, then padding to the byte
            out[1] = static_cast<std::uint8_t>(n);
            out[2] = static_cast<std::uint8_t>(n >> 8);
            out[3] = static_cast<std::uint8_t>(~n);
            out[4] = static_cast<std::uint8_t>(~n >> 8);
            if (n > 0) std::memcpy(out + 5, ABlock.Input.data() + at, n);
            out += 5 + n;
            at += n;
        }
        return static_cast<std::size_t>(out - ABlock.Output.data());
    }

    // Adds compressed bytes to the segment being cut, handing out each one that is full.
    void Append(const std::uint8_t* AData, std::size_t ACount) {
        while (ACount > 0) {
            if (!FCurrent) {
                FCurrent = std::make_unique<TSegment>();
                FCurrent->Index = FNextIndex++;
                FCurrent->Data.Reserve(std::min(FSegmentSize, FirstChunkBytes));
            }
            TSegment& s = *FCurrent;
            const std::size_t n = std::min(ACount, FSegmentSize - s.Count);
            if (s.Count + n > s.Data.size())
                s.Data.Reserve(std::min(FSegmentSize, std::max(s.Count + n, s.Data.size() * 2)),
                               s.Count);
            std::memcpy(s.Data.data() + s.Count, AData, n);
            s.Count += n;
            AData += n;
            ACount -= n;
            if (s.Count == FSegmentSize) Dispatch();
        }
    }

    void Dispatch() {
        TSegment* job = FCurrent.get();
        {
            std::unique_lock<std::mutex> lock(FLock);
            FChanged.wait(lock, [&] { return FFault.Failed() || FSegments.size() < FMaxSegments; });
            if (FFault.Failed()) throw TStopped{};
            FSegments.push_back(std::move(FCurrent));
        }
        FChanged.notify_all();
        FPool->Submit([this, job](int) { Seal(*job); });
    }

    // A pool thread: the segment's ciphertext (in place) and GCM tag, or its SHA-256.
    void Seal(TSegment& ASegment) noexcept {
        try {
            if (!FFault.Failed()) {
                if (FKey) {
                    EncryptPayloadSegment(
                        FKey->DEK, TPayloadProcessor::DeriveSegmentIV(FKey->BaseIV, ASegment.Index),
                        FKey->AAD, ASegment.Data.data(), ASegment.Count, ASegment.Data.data(),
                        ASegment.Tag);
                    ASegment.TagCount = PayloadGcmTagBytes;
                } else {
                    const TSHA256Digest digest = TPayloadProcessor::CalculateSHA256(
                        ASegment.Data.data(), static_cast<std::int64_t>(ASegment.Count));
                    std::memcpy(ASegment.Tag, digest.data(), digest.size());
                    ASegment.TagCount = digest.size();
                }
            }
        } catch (...) {
            ASegment.Error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            ASegment.Done = true;
        }
        FChanged.notify_all();
    }

    // Its own thread: hashes and writes the sealed segments in order.
    void Sink() noexcept {
        try {
            TSha256 hash;
            for (;;) {
                std::unique_ptr<TSegment> s;
                {
                    std::unique_lock<std::mutex> lock(FLock);
                    FChanged.wait(lock, [&] {
                        return FFault.Failed() || (!FSegments.empty() && FSegments.front()->Done) ||
                               (FSegmentsComplete && FSegments.empty());
                    });
                    if (FFault.Failed()) return;
                    if (FSegments.empty()) break;
                    s = std::move(FSegments.front());
                    FSegments.pop_front();
                }
                FChanged.notify_all();
                if (s->Error) std::rethrow_exception(s->Error);
                FOutput.WriteBuffer(s->Data.data(), s->Count);
                hash.Update(s->Data.data(), s->Count);
                TSegmentInfo info;
                info.SegmentSize = static_cast<std::int32_t>(s->Count);
                info.Tag.assign(s->Tag, s->Tag + s->TagCount);
                if (FKey) {
                    FOutput.WriteBuffer(s->Tag, s->TagCount);
                    hash.Update(s->Tag, s->TagCount);
                }
                info.Hash = Base64Of(s->Tag, s->TagCount);
                FList.push_back(std::move(info));
            }
            const TSHA256Digest digest = hash.Final();
            FHash = Base64Of(digest.data(), digest.size());
        } catch (...) {
            Fail(std::current_exception());
        }
    }

    // Thrown on the caller's thread to leave its loop once another thread failed; the
    // fault itself is raised by Run.
    struct TStopped {};

    rtl::TStream& FOutput;
    const TSegmentKey* FKey;
    const std::size_t FSegmentSize;
    const int FThreads;
    const std::size_t FMaxBlocks;
    const std::size_t FMaxSegments;
    std::vector<std::unique_ptr<TDeflater>> FDeflaters;
    TWorkerPool* FPool = nullptr;

    std::mutex FLock;
    std::condition_variable FChanged;
    TFirstFault FFault;
    std::deque<std::unique_ptr<TBlock>> FBlocks;
    std::deque<std::unique_ptr<TSegment>> FSegments;
    bool FSegmentsComplete = false;
    std::unique_ptr<TSegment> FCurrent;
    std::int32_t FNextIndex = 0;
    TSegmentList FList;
    std::string FHash;
};

// ---- reading -----------------------------------------------------------------------------

// The payload ended before a declared segment or tag: a false result, not a fault.
struct TPayloadEndedEarly {};

std::string TagFault(std::size_t AIndex) {
    return "Segment " + std::to_string(AIndex) + " authentication tag validation failed.";
}

// Reads the first ACount listed segments of the payload in order on its own thread and
// checks each on the pool (the tag and GCM, or the SHA-256), a bounded number ahead of
// the caller, who takes them in order. A tap gets each segment on a thread of its own
// between the two, so that hashing the payload does not hold up its reading.
class TSegmentPrefetch {
  public:
    TSegmentPrefetch(rtl::TStream& APayload, const TSegmentList& AList, std::size_t ACount,
                     const TSegmentKey* AKey, bool AAllowUnverified, std::size_t ALargest,
                     const TPayloadTap& ATap)
        : FPayload(APayload),
          FTap(ATap),
          FList(AList),
          FCount(ACount),
          FKey(AKey),
          FAllowUnverified(AAllowUnverified),
          FPool(ThreadsFor(std::min(static_cast<std::int64_t>(ACount), ReadThreads))),
          FSlots(std::clamp<std::size_t>(ReadBudgetBytes / std::max<std::size_t>(ALargest, 1), 2,
                                         static_cast<std::size_t>(2 * FPool.Size() + 2))) {
        if (FTap) FTapper.Start([this] { Tap(); });
        FReader.Start([this] { Read(); });
    }
    ~TSegmentPrefetch() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStopping = true;
        }
        FChanged.notify_all();
        FReader.Join();
        FTapper.Join();
        FPool.Stop();
    }
    TSegmentPrefetch(const TSegmentPrefetch&) = delete;
    TSegmentPrefetch& operator=(const TSegmentPrefetch&) = delete;

    // The checked plaintext of segment AIndex; raises its fault. Segments are taken in
    // order, each once; taking one gives back the one before.
    const std::uint8_t* Take(std::size_t AIndex, std::size_t& ACount) {
        TSlot& slot = FSlots[AIndex % FSlots.size()];
        {
            std::unique_lock<std::mutex> lock(FLock);
            FReleased = AIndex;
            FChanged.notify_all();
            FChanged.wait(lock, [&] { return slot.Index == AIndex && slot.Ready; });
        }
        if (slot.Error) std::rethrow_exception(slot.Error);
        if (slot.EndedEarly) throw TPayloadEndedEarly{};
        ACount = static_cast<std::size_t>(FList[AIndex].SegmentSize);
        return slot.Data.data();
    }

  private:
    struct TSlot {
        TWipedBytes Data;
        std::size_t Index = SIZE_MAX;
        bool Ready = false;
        bool EndedEarly = false;
        std::exception_ptr Error;
    };

    void Read() noexcept {
        const std::size_t tagBytes = FKey ? PayloadGcmTagBytes : 0;
        std::int64_t offset = 0;
        for (std::size_t i = 0; i < FCount; ++i) {
            TSlot& slot = FSlots[i % FSlots.size()];
            {
                std::unique_lock<std::mutex> lock(FLock);
                FChanged.wait(lock, [&] { return FStopping || i < FReleased + FSlots.size(); });
                if (FStopping) return;
                slot.Index = i;
                slot.Ready = false;
                slot.EndedEarly = false;
                slot.Error = nullptr;
            }
            const std::size_t need = static_cast<std::size_t>(FList[i].SegmentSize) + tagBytes;
            TRead read{i, 0, false};
            try {
                slot.Data.Reserve(need);
                FPayload.SetPosition(offset);
                read.Count = ReadFully(FPayload, slot.Data.data(), need);
                read.EndedEarly = read.Count != need;
            } catch (...) {
                slot.Error = std::current_exception();
            }
            const bool last = read.EndedEarly || slot.Error;
            if (FTap) {
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    FTapQueue.push_back(read);
                }
                FChanged.notify_all();
            } else {
                Forward(read);
            }
            if (last) break;
            offset += static_cast<std::int64_t>(need);
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            FReadDone = true;
        }
        FChanged.notify_all();
    }

    // What was read into a slot.
    struct TRead {
        std::size_t Index;
        std::size_t Count;
        bool EndedEarly;
    };

    // Its own thread: the tap gets the segments in order, before the pool opens each
    // where it lies.
    void Tap() noexcept {
        for (;;) {
            TRead read{};
            {
                std::unique_lock<std::mutex> lock(FLock);
                FChanged.wait(lock, [&] { return FStopping || !FTapQueue.empty() || FReadDone; });
                if (FStopping || FTapQueue.empty()) return;
                read = FTapQueue.front();
                FTapQueue.pop_front();
            }
            TSlot& slot = FSlots[read.Index % FSlots.size()];
            try {
                if (read.Count > 0) FTap(slot.Data.data(), read.Count);
            } catch (...) {
                if (!slot.Error) slot.Error = std::current_exception();
            }
            if (!Forward(read)) return;
        }
    }

    // Hands a slot that was read to the pool, or, when the reading failed or ended
    // early, to the caller: false then.
    bool Forward(const TRead& ARead) {
        TSlot& slot = FSlots[ARead.Index % FSlots.size()];
        if (ARead.EndedEarly || slot.Error) {
            {
                std::lock_guard<std::mutex> lock(FLock);
                slot.EndedEarly = ARead.EndedEarly;
                slot.Ready = true;
            }
            FChanged.notify_all();
            return false;
        }
        FPool.Submit([this, index = ARead.Index, &slot](int) { Check(index, slot); });
        return true;
    }

    void Check(std::size_t AIndex, TSlot& ASlot) noexcept {
        try {
            const TSegmentInfo& info = FList[AIndex];
            const auto size = static_cast<std::size_t>(info.SegmentSize);
            std::uint8_t* data = ASlot.Data.data();
            if (FKey) {
                const std::uint8_t* tag = data + size;
                if (!SameSecretText(Base64Of(tag, PayloadGcmTagBytes), info.Hash))
                    throw rtl::Exception(TagFault(AIndex));
                DecryptPayloadSegment(FKey->DEK,
                                      TPayloadProcessor::DeriveSegmentIV(
                                          FKey->BaseIV, static_cast<std::int32_t>(AIndex)),
                                      FKey->AAD, data, size, tag, data);
            } else {
                const TSHA256Digest digest =
                    TPayloadProcessor::CalculateSHA256(data, static_cast<std::int64_t>(size));
                if (!SameSecretText(Base64Of(digest.data(), digest.size()), info.Hash) &&
                    !FAllowUnverified)
                    throw rtl::Exception("Segment " + std::to_string(AIndex) +
                                         " integrity check failed.");
            }
        } catch (...) {
            ASlot.Error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            ASlot.Ready = true;
        }
        FChanged.notify_all();
    }

    rtl::TStream& FPayload;
    const TPayloadTap& FTap;
    const TSegmentList& FList;
    const std::size_t FCount;
    const TSegmentKey* FKey;
    const bool FAllowUnverified;
    std::mutex FLock;
    std::condition_variable FChanged;
    TWorkerPool FPool;
    std::vector<TSlot> FSlots;
    std::size_t FReleased = 0;  // segments before this one are no longer used
    std::deque<TRead> FTapQueue;
    bool FReadDone = false;
    bool FStopping = false;
    TJoiningThread FTapper;
    TJoiningThread FReader;  // last: started when everything else is in place
};

// Writes blocks of the decompressed file to AOutput on its own thread while the caller
// fills the next ones.
class TOutputWriter {
  public:
    // AFile, when not -1, is the descriptor AOutput writes to: the disk starts writing
    // each block as soon as it is written, so little is left to wait for when the file is
    // flushed at the end.
    TOutputWriter(rtl::TStream& AOutput, int AFile) : FOutput(AOutput), FFile(AFile) {
        for (auto& b : FBuffers) b.Reserve(OutputBlockBytes);
        for (std::size_t i = 1; i < OutputBuffers; ++i) FFree.push_back(i);
        FThread.Start([this] { Write(); });
    }
    ~TOutputWriter() { End(false); }
    TOutputWriter(const TOutputWriter&) = delete;
    TOutputWriter& operator=(const TOutputWriter&) = delete;

    // Room in the block being filled.
    std::uint8_t* Room(std::size_t& ACount) {
        if (FFill == OutputBlockBytes) Hand();
        ACount = OutputBlockBytes - FFill;
        return FBuffers[FCurrent].data() + FFill;
    }
    void Commit(std::size_t ACount) { FFill += ACount; }

    // Writes what is left and raises a write fault.
    void Finish() {
        if (FFill > 0) Hand();
        End(true);
        if (FError) std::rethrow_exception(FError);
    }

  private:
    void Hand() {
        std::unique_lock<std::mutex> lock(FLock);
        FFull.push_back({FCurrent, FFill});
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return !FFree.empty() || FError; });
        if (FError) std::rethrow_exception(FError);
        FCurrent = FFree.front();
        FFree.pop_front();
        FFill = 0;
    }
    // AWriteRest false: what is queued is dropped (the work failed).
    void End(bool AWriteRest) noexcept {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FEnding = true;
            if (!AWriteRest) FFull.clear();
        }
        FChanged.notify_all();
        FThread.Join();
    }
    void Write() noexcept {
        for (;;) {
            std::pair<std::size_t, std::size_t> block;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FChanged.wait(lock, [&] { return !FFull.empty() || FEnding; });
                if (FFull.empty() || FError) return;
                block = FFull.front();
                FFull.pop_front();
            }
            try {
                FOutput.WriteBuffer(FBuffers[block.first].data(), block.second);
                if (FFile >= 0) {
                    // Only a start: a failure shows again when the file is flushed.
                    ::sync_file_range(FFile, FWritten, static_cast<off_t>(block.second),
                                      SYNC_FILE_RANGE_WRITE);
                    FWritten += static_cast<off_t>(block.second);
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(FLock);
                FError = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(FLock);
                FFree.push_back(block.first);
            }
            FChanged.notify_all();
        }
    }

    rtl::TStream& FOutput;
    const int FFile;
    off_t FWritten = 0;
    TWipedBytes FBuffers[OutputBuffers];
    std::size_t FCurrent = 0;
    std::size_t FFill = 0;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::size_t> FFree;
    std::deque<std::pair<std::size_t, std::size_t>> FFull;
    std::exception_ptr FError;
    bool FEnding = false;
    TJoiningThread FThread;
};

// What the payload's layout alone tells, segment by segment in order: the declared
// size, that the payload holds the segment and its tag, and (encrypted) that the stored
// tag is the one listed.
struct TLayout {
    std::size_t FaultIndex = SIZE_MAX;  // the first segment with a fault, if any
    bool EndedEarly = false;
    std::string Fault;
    std::size_t Largest = 0;
};

TLayout CheckLayout(rtl::TStream& APayload, const TSegmentList& AList, const TSegmentKey* AKey) {
    TLayout layout;
    const std::int64_t payloadSize = APayload.Size();
    std::int64_t offset = 0;
    const std::size_t tagBytes = AKey ? PayloadGcmTagBytes : 0;
    for (std::size_t i = 0; i < AList.size(); ++i) {
        const std::int32_t size = AList[i].SegmentSize;
        if (size < 1 || size > PayloadMaxSegmentBytes) {
            layout.Fault = "Segment " + std::to_string(i) + " declares an implausible size (" +
                           std::to_string(size) + " bytes).";
        } else if (payloadSize - offset <
                   static_cast<std::int64_t>(static_cast<std::size_t>(size) + tagBytes)) {
            layout.EndedEarly = true;
        } else if (AKey) {
            std::uint8_t tag[PayloadGcmTagBytes];
            APayload.SetPosition(offset + size);
            if (ReadFully(APayload, tag, sizeof tag) != sizeof tag)
                layout.EndedEarly = true;
            else if (!SameSecretText(Base64Of(tag, sizeof tag), AList[i].Hash))
                layout.Fault = TagFault(i);
        }
        if (layout.EndedEarly || !layout.Fault.empty()) {
            layout.FaultIndex = i;
            return layout;
        }
        layout.Largest = std::max(layout.Largest, static_cast<std::size_t>(size) + tagBytes);
        offset += static_cast<std::int64_t>(static_cast<std::size_t>(size) + tagBytes);
    }
    return layout;
}

// Inflates the checked segments in order into AOutput within ALimit bytes; the segments
// after the end of the zlib stream are checked too.
void InflateSegments(TSegmentPrefetch& ASegments, std::size_t ACount, TOutputWriter& AOutput,
                     std::int64_t ALimit) {
    z_stream z{};
    if (const int rc = inflateInit(&z); rc != Z_OK) throw EZDecompressionError(zError(rc));
    struct TInflateEnd {
        z_stream& z;
        ~TInflateEnd() { inflateEnd(&z); }
    } inflateEnd{z};
    std::size_t next = 0;
    std::int64_t total = 0;
    bool outputFull = false;  // inflate may still hold output without needing input
    for (;;) {
        if (z.avail_in == 0 && !outputFull) {
            // The stream goes on, but the listed segments do not.
            if (next == ACount) throw EZDecompressionError(zError(Z_BUF_ERROR));
            std::size_t count = 0;
            z.next_in = const_cast<Bytef*>(ASegments.Take(next++, count));
            z.avail_in = static_cast<uInt>(count);
        }
        std::size_t room = 0;
        z.next_out = AOutput.Room(room);
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = room - z.avail_out;
        total += static_cast<std::int64_t>(produced);
        if (total > ALimit)
            throw rtl::Exception("Decompressed payload exceeds the expected size (limit " +
                                 std::to_string(ALimit) + " bytes) - refusing to continue.");
        AOutput.Commit(produced);
        outputFull = z.avail_out == 0;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0))
            throw EZDecompressionError(zError(rc));
    }
    // Whatever follows the end of the stream is no data, but it is checked as well.
    for (std::size_t count = 0; next < ACount; ++next) ASegments.Take(next, count);
}

}  // namespace

// ---- the pipelines -------------------------------------------------------------------------

void SetPayloadThreads(int AThreads) {
    ThreadLimit.store(std::max(AThreads, 0), std::memory_order_relaxed);
}

int PayloadThreads() {
    const int limit = ThreadLimit.load(std::memory_order_relaxed);
    if (limit > 0) return limit;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void WritePayloadSegments(rtl::TStream& AInput, rtl::TStream& AOutput, const TSegmentKey* AKey,
                          std::int32_t ASegmentSize, TSegmentList& AList, std::string& AHash) {
    OpenSSL();  // bound here, before any other thread uses it
    const std::int64_t size = AInput.Size();
    const int threads = ThreadsFor(size / static_cast<std::int64_t>(BlockBytes) + 1);
    TWritePipeline pipeline(AOutput, AKey, ASegmentSize, threads);
    pipeline.Run(AInput, AList, AHash);
}

bool ReadPayloadSegments(rtl::TStream& APayload, const std::string& AOutputFile,
                         const TSegmentList& ASegmentsList, const TSegmentKey* AKey,
                         bool AAllowUnverified, std::int64_t AMaxOutputSize,
                         const TPayloadTap& ATap) {
    OpenSSL();
    try {
        const TLayout layout = CheckLayout(APayload, ASegmentsList, AKey);
        if (layout.FaultIndex != SIZE_MAX) {
            // The content checks of the segments in front come first.
            if (layout.FaultIndex > 0) {
                TSegmentPrefetch front(APayload, ASegmentsList, layout.FaultIndex, AKey,
                                       AAllowUnverified, layout.Largest, ATap);
                for (std::size_t i = 0, count = 0; i < layout.FaultIndex; ++i) front.Take(i, count);
            }
            if (layout.EndedEarly) return false;
            throw rtl::Exception(layout.Fault);
        }
        rtl::TTempFile temp(AOutputFile);
        {
            rtl::TFileStream output(temp.Path(), rtl::TFileMode::fmOpenWrite);
            TOutputWriter writer(output, output.Handle());
            TSegmentPrefetch segments(APayload, ASegmentsList, ASegmentsList.size(), AKey,
                                      AAllowUnverified, layout.Largest, ATap);
            InflateSegments(segments, ASegmentsList.size(), writer, AMaxOutputSize);
            writer.Finish();
        }
        rtl::TPlaceOptions place;  // plaintext: private even over a more open file
        place.NewMode = 0600;
        place.PrivateMode = true;
        temp.Commit(place);
        return true;
    } catch (const TPayloadEndedEarly&) {
        // The payload shrank after its layout was checked.
        return false;
    }
}

}  // namespace sorvane
