#include "core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#if defined(__SANITIZE_THREAD__)
#define VORTAN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORTAN_THREAD_SANITIZER 1
#endif
#endif
#ifdef VORTAN_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace vortan {

namespace {

// oneTBB hands tasks from thread to thread with atomics inside libtbb, which ThreadSanitizer does not see. Under
// ThreadSanitizer these annotations state the ordering the pool guarantees: what the caller did before the map
// happens before every item, and every item happens before the map returns.
#ifdef VORTAN_THREAD_SANITIZER
void happens_before(void* sync) { __tsan_release(sync); }
void happens_after(void* sync) { __tsan_acquire(sync); }
#else
void happens_before(void*) {}
void happens_after(void*) {}
#endif

}  // namespace

Status parallel_for_each(std::size_t n, const std::function<Status(std::size_t)>& fn) {
  if (n == 0) return {};
  if (n == 1) return fn(0);

  std::mutex error_mutex;
  std::optional<VortanError> first_error;  // guarded by error_mutex
  std::atomic<bool> stop{false};
  tbb::task_group_context context;
  int start_sync = 0;  // only their addresses matter
  int end_sync = 0;

  happens_before(&start_sync);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        happens_after(&start_sync);
        struct ItemsDone {
          int* sync;
          ~ItemsDone() { happens_before(sync); }
        } items_done{&end_sync};
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          if (stop.load(std::memory_order_relaxed)) return;
          Status status = fn(i);
          if (!status) {
            {
              std::lock_guard lock(error_mutex);
              if (!first_error) first_error = std::move(status.error());
            }
            stop.store(true, std::memory_order_relaxed);
            context.cancel_group_execution();
            return;
          }
        }
      },
      tbb::auto_partitioner(), context);
  happens_after(&end_sync);

  if (first_error) return fail(std::move(*first_error));
  return {};
}

Status parallel_for_each_ordered(std::size_t n, const std::function<Status(std::size_t)>& work,
                                 const std::function<Status(std::size_t)>& consume) {
  if (n == 0) return {};
  // Items are claimed in index order from one counter, so every item below `next` has been claimed and will
  // be marked finished: the calling thread only ever waits for an item that is running elsewhere.
  enum : int { kPending = 0, kDone = 1, kFailed = 2 };
  std::unique_ptr<std::atomic<int>[]> state(new std::atomic<int>[n]);
  for (std::size_t i = 0; i < n; ++i) state[i].store(kPending, std::memory_order_relaxed);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::optional<VortanError> first_error;  // guarded by error_mutex
  std::exception_ptr fault;                 // guarded by error_mutex: an exception thrown by `work`
  int start_sync = 0, end_sync = 0;         // only their addresses matter

  auto record = [&](VortanError&& error) {
    {
      std::lock_guard lock(error_mutex);
      if (!first_error) first_error = std::move(error);
    }
    stop.store(true, std::memory_order_relaxed);
  };
  // Claims and runs the next item; false when none is left or the work has stopped.
  auto run_one = [&]() -> bool {
    if (stop.load(std::memory_order_relaxed)) return false;
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= n) return false;
    int outcome = kDone;
    try {
      if (Status status = work(i); !status) {
        record(std::move(status.error()));
        outcome = kFailed;
      }
    } catch (...) {
      {
        std::lock_guard lock(error_mutex);
        if (!fault) fault = std::current_exception();
      }
      stop.store(true, std::memory_order_relaxed);
      outcome = kFailed;
    }
    state[i].store(outcome, std::memory_order_release);
    state[i].notify_one();
    return outcome == kDone;
  };

  tbb::task_group group;
  happens_before(&start_sync);
  const std::size_t helpers =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1)) - 1, n - 1);
  for (std::size_t h = 0; h < helpers; ++h) {
    group.run([&] {
      happens_after(&start_sync);
      while (run_one()) {
      }
      happens_before(&end_sync);
    });
  }

  try {
    for (std::size_t consumed = 0; consumed < n && !stop.load(std::memory_order_relaxed);) {
      const int s = state[consumed].load(std::memory_order_acquire);
      if (s == kFailed) break;
      if (s == kPending) {
        // Work on the next unclaimed item; when none is left, the one awaited is running elsewhere.
        if (!run_one() && !stop.load(std::memory_order_relaxed))
          state[consumed].wait(kPending, std::memory_order_acquire);
        continue;
      }
      if (Status status = consume(consumed); !status) {
        record(std::move(status.error()));
        break;
      }
      ++consumed;
    }
  } catch (...) {
    stop.store(true, std::memory_order_relaxed);
    group.wait();
    throw;
  }
  stop.store(true, std::memory_order_relaxed);  // after a failure, unclaimed items are left alone
  group.wait();
  happens_after(&end_sync);

  if (fault) std::rethrow_exception(fault);
  if (first_error) return fail(std::move(*first_error));
  return {};
}

}  // namespace vortan
