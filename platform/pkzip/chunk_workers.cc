#include "platform/pkzip/chunk_workers.h"

#include <sched.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

size_t WorkerCount(size_t worker_bytes) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  size_t count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  const size_t fit = (kPeakBound - kBaseResident) / worker_bytes;
  if (count > fit) count = fit;
  return count > 0 ? count : 1;
}

void RunOnWorkers(size_t count, size_t workers,
                  const std::function<void(size_t index, size_t worker)>& task) {
  if (workers > count) workers = count;
  // One task, or one worker, needs no thread: a small add starts none.
  if (workers <= 1) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  std::atomic<size_t> next{0};
  auto work = [&](size_t worker) {
    for (size_t i = next++; i < count; i = next++) task(i, worker);
  };
  std::vector<std::thread> threads;
  // A thread the system refuses leaves its share to the others.
  try {
    for (size_t worker = 1; worker < workers; ++worker) threads.emplace_back(work, worker);
  } catch (const std::system_error&) {
  }
  work(0);
  for (std::thread& thread : threads) thread.join();
}
