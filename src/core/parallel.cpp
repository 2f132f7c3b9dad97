#include "core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
  if (n == 1) {
    if (Status status = work(0); !status) return status;
    return consume(0);
  }
  return parallel_for_each_found(
      [n](const std::function<void(std::size_t)>& found) -> Status {
        found(n);
        return {};
      },
      work, consume);
}

Status parallel_for_each_found(const std::function<Status(const std::function<void(std::size_t)>&)>& produce,
                               const std::function<Status(std::size_t)>& work,
                               const std::function<Status(std::size_t)>& consume) {
  // Everything shared is guarded by one mutex: it is taken a few times per item, and items here are whole
  // files, not single values. Items are claimed in index order from `next`, so every item below `next` has
  // been claimed and will be marked finished: the calling thread only ever waits for an item running
  // elsewhere, or for more items to be found.
  enum : std::uint8_t { kPending = 0, kDone = 1, kFailed = 2 };
  std::mutex mutex;
  std::condition_variable changed;  // an item found, finished or failed, the finding over, or the work stopped
  std::deque<std::uint8_t> state;   // one per item found
  std::size_t next = 0;
  std::size_t waiting = 0;  // threads waiting on `changed`
  bool all_found = false, stop = false;
  std::optional<VortanError> first_error;
  std::exception_ptr fault;  // an exception thrown by `work`
  int start_sync = 0, end_sync = 0;  // only their addresses matter

  auto notify = [&] {  // with the mutex held
    if (waiting > 0) changed.notify_all();
  };
  auto wait = [&](std::unique_lock<std::mutex>& lock) {
    ++waiting;
    changed.wait(lock);
    --waiting;
  };
  auto record = [&](VortanError&& error) {  // with the mutex held; the caller notifies
    if (!first_error) first_error = std::move(error);
    stop = true;
  };
  // Runs item `i`, claimed under `lock`, with the lock released, and records its outcome.
  auto run = [&](std::size_t i, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::optional<VortanError> error;
    std::exception_ptr thrown;
    try {
      if (Status status = work(i); !status) error = std::move(status.error());
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    state[i] = error || thrown ? kFailed : kDone;
    if (thrown) {
      if (!fault) fault = thrown;
      stop = true;
    }
    if (error) record(std::move(*error));
    notify();
  };

  tbb::task_group group;
  happens_before(&start_sync);
  const std::size_t helpers = static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1)) - 1;
  for (std::size_t h = 0; h < helpers; ++h) {
    group.run([&] {
      happens_after(&start_sync);
      std::unique_lock lock(mutex);
      for (;;) {
        if (stop) break;
        if (next < state.size()) {
          run(next++, lock);
        } else if (all_found) {
          break;
        } else {
          wait(lock);
        }
      }
      lock.unlock();
      happens_before(&end_sync);
    });
  }
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;  // after a failure, unclaimed items are left alone
      notify();
    }
    group.wait();
    happens_after(&end_sync);
  };

  try {
    Status produced = produce([&](std::size_t count) {
      std::lock_guard lock(mutex);
      state.insert(state.end(), count, kPending);
      notify();
    });
    std::unique_lock lock(mutex);
    all_found = true;
    if (!produced) record(std::move(produced.error()));
    notify();
    for (std::size_t consumed = 0; consumed < state.size() && !stop;) {
      const std::uint8_t s = state[consumed];
      if (s == kFailed) break;
      if (s == kPending) {
        // Work on the next unclaimed item; when none is left, the one awaited is running elsewhere.
        if (next < state.size()) {
          run(next++, lock);
        } else {
          wait(lock);
        }
        continue;
      }
      lock.unlock();
      Status status = consume(consumed);
      lock.lock();
      if (!status) {
        record(std::move(status.error()));
        break;
      }
      ++consumed;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();

  if (fault) std::rethrow_exception(fault);
  if (first_error) return fail(std::move(*first_error));
  return {};
}

}  // namespace vortan
