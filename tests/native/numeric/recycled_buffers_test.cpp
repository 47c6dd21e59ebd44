// Buffers kept between calls: which request gets a kept buffer, how long calls that do not take
// it keep it, what a failed call and a new buffer near the cap free, the cap on what is kept, and
// one owner per buffer when threads take and hand back at once.
#include "numeric/recycled_buffers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace quillon {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// One call of the library that takes a buffer of `bytes` and hands it back.
void callTaking(std::size_t bytes) {
  std::size_t capacity = 0;
  void* p = takeBuffer(bytes, capacity);
  giveBackBuffer(p, capacity);
  endOfCallBuffers();
}

// Leaves only what one call of kRecycledBytes keeps: the buffers of earlier tests go once enough
// calls have not taken them.
void keepOnlyOneSmallBuffer() {
  for (int c = 0; c <= kKeptCalls; ++c) callTaking(kRecycledBytes);
}

TEST(RecycledBuffers, AFreedBufferGoesToTheNextRequestOfAboutItsSize) {
  if (!kKeepsBuffers) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  keepOnlyOneSmallBuffer();
  std::size_t capacity = 0;
  void* big = takeBuffer(kMiB, capacity);
  ASSERT_EQ(capacity, kMiB);
  giveBackBuffer(big, capacity);

  std::size_t smaller = 0;
  void* again = takeBuffer(kMiB - kMiB / 4, smaller);
  EXPECT_EQ(again, big);
  EXPECT_EQ(smaller, kMiB);
  giveBackBuffer(again, smaller);

  // Less than two thirds of the kept buffer: a new one, the kept one stays.
  std::size_t small = 0;
  void* other = takeBuffer(kMiB / 2, small);
  EXPECT_NE(other, big);
  EXPECT_EQ(small, kMiB / 2);
  std::size_t larger = 0;
  void* notKept = takeBuffer(kMiB + 1, larger);
  EXPECT_NE(notKept, big);
  giveBackBuffer(other, small);
  giveBackBuffer(notKept, larger);
}

TEST(RecycledBuffers, KeptBuffersGoWhenCallsStopTakingThem) {
  if (!kKeepsBuffers) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  keepOnlyOneSmallBuffer();
  // Calls taking turns keep each other's buffers, one of 1 MB and one of 4 MB, while the small one
  // that none of them takes goes.
  for (int round = 0; round < 2 * kKeptCalls; ++round) {
    callTaking(round % 2 == 0 ? kMiB : 4 * kMiB);
  }
  EXPECT_EQ(keptBufferBytes(), 5 * kMiB);
  // A call that asks for no buffer ages nothing.
  for (int c = 0; c <= kKeptCalls; ++c) endOfCallBuffers();
  EXPECT_EQ(keptBufferBytes(), 5 * kMiB);
  // The 4 MB buffer goes at the end of the kKeptCalls-th call after its last that does not take it.
  for (int c = 1; c < kKeptCalls; ++c) callTaking(kMiB);
  EXPECT_EQ(keptBufferBytes(), 5 * kMiB);
  callTaking(kMiB);
  EXPECT_EQ(keptBufferBytes(), kMiB);
  // A call that fails keeps nothing, not even what it handed back.
  std::size_t capacity = 0;
  void* p = takeBuffer(2 * kMiB, capacity);
  giveBackBuffer(p, capacity);
  endOfCallBuffers(false);
  EXPECT_EQ(keptBufferBytes(), 0u);
}

// Address space only: the buffers of kKeptBytes / 2 and more are never touched.
TEST(RecycledBuffers, NeverHoldsMoreThanItsCapForLaterCalls) {
  if (!kKeepsBuffers) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  keepOnlyOneSmallBuffer();
  const std::size_t half = kKeptBytes / 2;
  callTaking(half);
  EXPECT_EQ(keptBufferBytes(), kRecycledBytes + half);
  // A new buffer that would pass the cap with the kept ones frees as many bytes of them first,
  // the small one unused for two calls before the half unused for one; not those of its own call.
  std::size_t own = 0;
  void* p = takeBuffer(kMiB, own);
  giveBackBuffer(p, own);
  std::size_t capacity = 0;
  void* more = takeBuffer(half + 2 * kMiB, capacity);
  EXPECT_EQ(keptBufferBytes(), kMiB);
  giveBackBuffer(more, capacity);
  EXPECT_EQ(keptBufferBytes(), kMiB + half + 2 * kMiB);
  // Handing back what the cap cannot hold frees it.
  std::size_t a = 0, b = 0;
  void* first = takeBuffer(half + 2 * kMiB, a);
  void* second = takeBuffer(half + 2 * kMiB, b);
  EXPECT_NE(first, second);
  giveBackBuffer(first, a);
  giveBackBuffer(second, b);
  EXPECT_EQ(keptBufferBytes(), kMiB + half + 2 * kMiB);
  endOfCallBuffers();
}

TEST(RecycledBuffers, ThreadsTakingAndHandingBackNeverShareABuffer) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<int> clashes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &clashes] {
      for (int r = 0; r < kRounds; ++r) {
        const std::size_t bytes = kRecycledBytes + static_cast<std::size_t>((r * 7 + t) % 5) * 4096;
        std::size_t capacity = 0;
        auto* p = static_cast<std::uint32_t*>(takeBuffer(bytes, capacity));
        const std::size_t words = bytes / sizeof(std::uint32_t);
        const std::uint32_t mark = static_cast<std::uint32_t>(t * kRounds + r);
        for (std::size_t i = 0; i < words; i += 512) p[i] = mark;
        std::this_thread::yield();
        for (std::size_t i = 0; i < words; i += 512) clashes[t] += p[i] != mark;
        giveBackBuffer(p, capacity);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(clashes[t], 0) << "thread " << t;
  endOfCallBuffers();
}

}  // namespace
}  // namespace quillon
