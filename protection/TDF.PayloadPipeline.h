#pragma once
// The payload work of one container spread over the machine's cores. Writing: the file is
// deflated in blocks on a pool of threads, each block primed with the 32 KiB before it
// and ended on a byte boundary, so the blocks joined in order are one zlib stream; the
// stream is cut into segments in order, the segments are sealed (AES-256-GCM or SHA-256)
// on the pool, and one thread hashes and writes them in order. Reading: one thread reads
// the segments, the pool opens them, the caller's thread inflates (one stream cannot be
// split) and one thread writes the output, all at the same time.
//
// Every thread is started and joined inside one call; an exception on any of them ends
// the work and is raised to the caller, and the faults come in the order a reader going
// through the payload from its start would meet them. The threads use only what the call
// hands them. Memory stays at a few dozen segments and blocks whatever the size of the
// file.

#include <cstdint>
#include <string>

#include "platform/rtl/Streams.h"
#include "protection/TDF.PayloadProcessor.h"

namespace sorvane {

// How many threads deflate and seal the blocks and segments of one payload (opening them
// uses at most four of these): AThreads > 0 limits them, 0 (the start value) gives one
// per core.
void SetPayloadThreads(int AThreads);
// The count in effect, at least 1.
int PayloadThreads();

// The key of an encrypted payload; none for a clear one.
struct TSegmentKey {
    const TBytes& DEK;
    const TBytes& BaseIV;
    const TBytes& AAD;
};

// Compresses AInput from its start into one zlib stream, cuts it into segments of
// ASegmentSize bytes and writes each sealed segment to AOutput at its position: with
// AKey its AES-256-GCM ciphertext and 16-byte tag, without it the chunk itself tagged
// with its SHA-256. One entry per segment is appended to AList; AHash is Base64 of the
// SHA-256 of everything written. A failure of a write to AOutput ends the work.
void WritePayloadSegments(rtl::TStream& AInput, rtl::TStream& AOutput, const TSegmentKey* AKey,
                          std::int32_t ASegmentSize, TSegmentList& AList, std::string& AHash);

// Checks the segments of APayload (from its start, ASegmentsList in order), inflates them
// within AMaxOutputSize bytes into a file beside AOutputFile that has no name yet, and
// puts it at AOutputFile (private) only once all of it is checked. False when the payload
// ends before a declared segment or tag. A clear segment whose SHA-256 does not match
// passes only with AAllowUnverified. ATap, when set, gets the segments as they are read.
bool ReadPayloadSegments(rtl::TStream& APayload, const std::string& AOutputFile,
                         const TSegmentList& ASegmentsList, const TSegmentKey* AKey,
                         bool AAllowUnverified, std::int64_t AMaxOutputSize,
                         const TPayloadTap& ATap);

}  // namespace sorvane
