#include "core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <atomic>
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

}  // namespace vortan
