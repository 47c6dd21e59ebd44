// Buffers kept between calls: which request gets a kept buffer, what a new buffer, an ended call
// and a failed one free, the cap on what is kept, and one owner per buffer when threads take and
// hand back at once.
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

// Leaves only what one call of kRecycledBytes keeps: the first call ends the flags of buffers
// handed back by earlier tests, the second frees them.
void keepOnlyOneSmallBuffer() {
  callTaking(kRecycledBytes);
  callTaking(kRecycledBytes);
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

TEST(RecycledBuffers, AnEndedCallFreesTheKeptBuffersItDidNotTake) {
  if (!kKeepsBuffers) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  keepOnlyOneSmallBuffer();
  callTaking(kMiB);
  EXPECT_EQ(keptBufferBytes(), kMiB);
  // A call that asks for no buffer frees nothing.
  endOfCallBuffers();
  EXPECT_EQ(keptBufferBytes(), kMiB);
  // A request no kept buffer fits frees the kept ones first.
  std::size_t capacity = 0;
  void* p = takeBuffer(2 * kMiB, capacity);
  EXPECT_EQ(keptBufferBytes(), 0u);
  giveBackBuffer(p, capacity);
  endOfCallBuffers();
  EXPECT_EQ(keptBufferBytes(), 2 * kMiB);
  // A call that takes the kept buffer keeps it.
  callTaking(2 * kMiB);
  EXPECT_EQ(keptBufferBytes(), 2 * kMiB);
  // A call that fails keeps nothing, not even what it handed back.
  std::size_t capacity2 = 0;
  giveBackBuffer(takeBuffer(kMiB, capacity2), capacity2);
  endOfCallBuffers(false);
  EXPECT_EQ(keptBufferBytes(), 0u);
}

TEST(RecycledBuffers, NeverKeepsMoreThanItsCap) {
  if (!kKeepsBuffers) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  callTaking(kMiB);
  // Address space only: these buffers are never touched.
  std::size_t capacity = 0;
  void* half = takeBuffer(kKeptBytes / 2, capacity);
  giveBackBuffer(half, capacity);
  EXPECT_EQ(keptBufferBytes(), kKeptBytes / 2);
  void* more = takeBuffer(kKeptBytes / 2 + 1, capacity);
  giveBackBuffer(more, capacity);
  EXPECT_EQ(keptBufferBytes(), kKeptBytes / 2);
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
