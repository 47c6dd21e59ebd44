#include "numeric/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quillon {

namespace {

std::atomic<int> configuredThreads{1};

}  // namespace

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
#ifdef _OPENMP
#pragma omp parallel for num_threads(workers) schedule(dynamic, 1)
    for (int item = 0; item < count; ++item) run(item, omp_get_thread_num());
#else
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        for (int item = next++; item < count; item = next++) run(item, w);
      });
    }
    for (std::thread& t : threads) t.join();
#endif
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace quillon
