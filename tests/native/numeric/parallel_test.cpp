// parallelFor and the thread count the passes use.
#include "numeric/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "numeric/console_plain.h"
#include "numeric/numeric_error.h"

namespace quillon {
namespace {

// Each item has its own counter, so a skipped item shows as 0 and a repeated one as 2. The case
// with 3 items and 8 workers checks more workers than work, and there the worker number is held to
// the requested 8.
TEST(ParallelFor, RunsEveryItemOnceOnAWorkerBelowTheCount) {
  struct Case {
    int count;
    int workers;
  };
  for (const Case c : {Case{1, 1}, Case{7, 1}, Case{1000, 2}, Case{1000, 4}, Case{3, 8}}) {
    SCOPED_TRACE(std::to_string(c.count) + " items, " + std::to_string(c.workers) + " workers");
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.count));
    // The body may run on several threads, so it only counts bad worker numbers here; the
    // expectation itself runs on the calling thread after parallelFor has returned.
    std::atomic<int> outOfRange{0};
    parallelFor(c.count, c.workers, [&](int item, int worker) {
      runs.at(static_cast<std::size_t>(item))++;
      if (worker < 0 || worker >= c.workers) outOfRange++;
    });
    for (int item = 0; item < c.count; ++item) EXPECT_EQ(runs[item], 1) << "item " << item;
    EXPECT_EQ(outOfRange, 0);
  }
}

// Items 5, 7 and 20 fail, item 5 with its own exception type; on several workers it fails last,
// and items 6 and 9 are still running when it does.
TEST(ParallelFor, RethrowsTheLowestFailingItemOnceEveryThreadHasFinished) {
  constexpr int kCount = 64;
  for (int workers : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    std::vector<std::atomic<int>> started(kCount);
    std::vector<std::atomic<int>> finished(kCount);
    std::atomic<int> running{0};
    auto body = [&](int item, int) {
      // The destructor runs on a normal return and during unwinding alike, so an item that throws
      // is counted as finished too. It raises finished before it lowers running, so a running
      // count back at zero means every started item has been recorded.
      struct Leaving {
        std::atomic<int>& running;
        std::atomic<int>& finished;
        ~Leaving() {
          finished++;
          running--;
        }
      };
      running++;
      started[item]++;
      const Leaving leaving{running, finished[item]};
      if (item == 5 || item == 6 || item == 9) {
        // On several workers the 20 ms let item 7 throw before item 5. Keeping the first exception
        // in time instead of the lowest item would then rethrow a runtime_error and end in the
        // second handler.
        std::this_thread::sleep_for(std::chrono::milliseconds(item == 5 ? 20 : 40));
      }
      if (item == 5) throw std::out_of_range("item 5");
      if (item == 7 || item == 20) throw std::runtime_error("item " + std::to_string(item));
    };
    try {
      parallelFor(kCount, workers, body);
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "item 5");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "rethrew " << e.what();
    }
    // A value above zero would mean that a thread is still inside the body, which refers to locals
    // of this loop iteration.
    EXPECT_EQ(running, 0);
    for (int item = 0; item < kCount; ++item) {
      // Items after 5 may or may not start once a failure is known, hence at most once. Items 0 to
      // 5 must all run, since a skipped one could have been a lower failure.
      EXPECT_LE(started[item], 1) << "item " << item;
      EXPECT_EQ(started[item], finished[item]) << "item " << item;
      if (item <= 5) {
        EXPECT_EQ(started[item], 1) << "item " << item;
      }
    }
  }
}

TEST(ParallelFor, NoItemsIsANoOp) {
  for (int count : {0, -3}) {
    for (int workers : {1, 4}) {
      bool called = false;
      EXPECT_NO_THROW(parallelFor(count, workers, [&called](int, int) { called = true; }));
      EXPECT_FALSE(called) << count << " items, " << workers << " workers";
    }
  }
}

// The calling thread runs out of items while another worker is still busy: it must go on checking
// for an interrupt, and the flag it sets must stop the other worker's item at its next poll.
TEST(ParallelFor, AnInterruptIsSeenWhileOnlyAnotherWorkerIsBusy) {
  beginInterruptWatch();
  std::atomic<bool> otherStarted{false};
  std::atomic<bool> otherStopped{false};
  auto body = [&](int, int worker) {
    // The deadline bounds both waiting loops, so an interrupt that goes unseen ends in failed
    // expectations instead of a hang.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (worker == 0) {
      // The other item is taken by the other worker while this one waits here.
      while (!otherStarted && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      raisePlainInterrupt();
      return;
    }
    otherStarted = true;
    while (std::chrono::steady_clock::now() < giveUp) {
      try {
        pollInterrupt();
      } catch (const InterruptedError&) {
        // Set before rethrowing, because the exception parallelFor throws does not by itself show
        // that this worker's poll stopped its item.
        otherStopped = true;
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  EXPECT_THROW(parallelFor(2, 2, body), InterruptedError);
  EXPECT_TRUE(otherStarted);
  EXPECT_TRUE(otherStopped) << "the busy worker ran until it gave up";
  beginInterruptWatch();
}

TEST(InterruptPollMask, PollsAboutEveryHundredThousandOperations) {
  struct Case {
    int k;
    int mask;
  };
  // A mask is one less than a power of two, so step & mask is zero once in mask + 1 steps. At k *
  // k operations a step, k = 2 gives 32768 * 4 = 131072 between polls and k = 40 gives 64 * 1600 =
  // 102400. Mask 0 polls at every step.
  for (const Case c : {Case{1, (1 << 15) - 1}, Case{2, (1 << 15) - 1}, Case{3, (1 << 13) - 1},
                       Case{6, (1 << 11) - 1}, Case{40, 63}, Case{400, 0}}) {
    EXPECT_EQ(interruptPollMask(c.k), c.mask) << "k = " << c.k;
  }
}

TEST(ThreadCount, StartsAtOneAndNeverDropsBelowOne) {
  // The count persists between calls, so this holds only if nothing earlier in the process has
  // changed it.
  EXPECT_EQ(threadCount(), 1);
  struct Case {
    int requested;
    int inEffect;
  };
  // Requests of 0 and -7 follow larger ones, which shows that they give 1 and do not keep the
  // previous count. The last case puts back the starting value.
  for (const Case c : {Case{4, 4}, Case{0, 1}, Case{3, 3}, Case{-7, 1}, Case{1, 1}}) {
    EXPECT_EQ(setThreadCount(c.requested), c.inEffect) << c.requested;
    EXPECT_EQ(threadCount(), c.inEffect) << c.requested;
  }
}

}  // namespace
}  // namespace quillon
