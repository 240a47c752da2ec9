// Chunks of a file are deflated, and inflated again for the check, on as
// many threads as the machine lends this process and the memory bound lets
// run at once.  Every task writes only to its worker's own buffers, so the
// result does not depend on which thread ran it, nor on how many there were.
#pragma once

#include <cstddef>
#include <functional>

// The most pkzip may hold resident at once, whatever the machine, and the
// most it holds before any worker's buffers.
constexpr size_t kPeakBound = size_t{64} << 20;
constexpr size_t kBaseResident = size_t{6} << 20;

// The workers that run at once: one a CPU this process may run on, no more
// than fit in kPeakBound at worker_bytes each, and at least one.
size_t WorkerCount(size_t worker_bytes);

// Runs task(index, worker) for every index below count, on at most workers
// threads (this one among them); worker, below workers, names the buffers
// the task may use.  Tasks must not fail the run: they report, and the
// caller fails after all have ended.
void RunOnWorkers(size_t count, size_t workers,
                  const std::function<void(size_t index, size_t worker)>& task);
