// Large buffers kept for the next call instead of going back to the system. A buffer of millions
// of nodes that the system hands out fresh costs a page fault and a zeroed page for every page it
// touches, and on several threads at once these faults queue behind each other: half the
// decodings of 1.6 million nodes on 8 threads took twice as long. Buffers freed during one call of
// the library are handed to later calls' requests of about their size; one that none of the next
// kKeptCalls calls asking for buffers takes is freed, so that calls taking turns (decoding and
// posteriors, or one thread and eight) each find their own, and never more than kKeptBytes stay
// held.
#pragma once

#include <cstddef>

namespace quillon {

// Under AddressSanitizer nothing is kept, so that every use of a freed buffer is still seen.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepsBuffers = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepsBuffers = false;
#else
constexpr bool kKeepsBuffers = true;
#endif
#else
constexpr bool kKeepsBuffers = true;
#endif

// Buffers of fewer bytes are left to malloc, which keeps them in its own bins.
constexpr std::size_t kRecycledBytes = std::size_t{256} << 10;
constexpr std::size_t kKeptBytes = std::size_t{512} << 20;
constexpr int kKeptCalls = 4;

// A buffer of at least `bytes` (at least kRecycledBytes) for takeBuffer's caller alone: a kept one
// that is at most half as large again, else a new one, aligned to 2 MB and offered huge pages
// from 2 MB on; when it and the buffers kept or in use would pass kKeptBytes, it is made after
// freeing at least as many bytes of the buffers kept from earlier calls (while there are any;
// those unused for the most calls first). `capacity` receives its size. Throws std::bad_alloc when
// there is no memory. Any thread may call it and giveBackBuffer.
void* takeBuffer(std::size_t bytes, std::size_t& capacity);
// Hands back a buffer of takeBuffer with the capacity it had: kept for later requests unless that
// would hold more than kKeptBytes.
void giveBackBuffer(void* buffer, std::size_t capacity);
// Called by the entry points as a call of the library ends. When it succeeded and asked for
// buffers, frees the kept buffers that this call and the kKeptCalls - 1 such calls before it did
// not take; when it failed or was interrupted, frees every kept buffer, as nothing says the same
// call comes again.
void endOfCallBuffers(bool succeeded = true);
// The bytes of the buffers kept now.
std::size_t keptBufferBytes();

}  // namespace quillon
