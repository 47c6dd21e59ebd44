#include "numeric/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "numeric/console.h"
#include "numeric/numeric_error.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quillon {

namespace {

std::atomic<int> configuredThreads{1};

std::atomic<bool> interrupted{false};
std::thread::id watchingThread = std::this_thread::get_id();
std::chrono::steady_clock::time_point lastCheck;
constexpr std::chrono::milliseconds kCheckInterval{100};

// Runs the host's check when it is due, on the watching thread; true once an interrupt was seen.
bool interruptSeen() {
  if (interrupted.load(std::memory_order_relaxed)) return true;
  if (std::this_thread::get_id() != watchingThread) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastCheck < kCheckInterval) return false;
  lastCheck = now;
  try {
    checkInterrupt();
  } catch (const InterruptedError&) {
    interrupted.store(true);
  }
  return interrupted.load();
}

// The calling thread, once out of items, keeps checking for an interrupt until the other workers
// are done, so a Ctrl-C is seen while the last trees of a pass run on other threads; once seen, the
// flag stops their sweeps at their next poll. It spins briefly first, as most passes end together.
void awaitOthers(const std::atomic<int>& finished, int others) {
  for (int spins = 0; finished.load(std::memory_order_acquire) < others; ++spins) {
    interruptSeen();
    if (spins < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

}  // namespace

void beginInterruptWatch() {
  watchingThread = std::this_thread::get_id();
  interrupted.store(false);
  lastCheck = std::chrono::steady_clock::now();
}

void pollInterrupt() {
  if (interruptSeen()) throw InterruptedError("interrupted by the user");
}

int threadCount() {
  return configuredThreads.load();
}

int setThreadCount(int n) {
  configuredThreads.store(std::max(n, 1));
  return threadCount();
}

void parallelFor(int count, int workers, const std::function<void(int item, int worker)>& body) {
  if (count <= 0) return;
  workers = std::max(1, std::min(workers, count));
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
  auto run = [&](int item, int worker) {
    if (interruptSeen()) return;
    try {
      body(item, worker);
    } catch (...) {
      failures[static_cast<std::size_t>(item)] = std::current_exception();
    }
  };
  if (workers == 1) {
    for (int item = 0; item < count; ++item) {
      run(item, 0);
      if (failures[static_cast<std::size_t>(item)]) break;
    }
  } else {
    std::atomic<int> finished{0};
#ifdef _OPENMP
#pragma omp parallel num_threads(workers)
    {
      const int worker = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1) nowait
      for (int item = 0; item < count; ++item) run(item, worker);
      if (worker == 0) {
        awaitOthers(finished, omp_get_num_threads() - 1);
      } else {
        finished.fetch_add(1, std::memory_order_release);
      }
    }
#else
    std::atomic<int> next{0};
    auto loop = [&](int w) {
      for (int item = next++; item < count; item = next++) run(item, w);
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers) - 1);
    for (int w = 1; w < workers; ++w) {
      threads.emplace_back([&loop, &finished, w] {
        loop(w);
        finished.fetch_add(1, std::memory_order_release);
      });
    }
    loop(0);
    awaitOthers(finished, workers - 1);
    for (std::thread& t : threads) t.join();
#endif
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  pollInterrupt();
}

}  // namespace quillon
