#include "core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace vortan {

Status parallel_for_each(std::size_t n, const std::function<Status(std::size_t)>& fn) {
  if (n == 0) return {};
  if (n == 1) return fn(0);

  std::mutex error_mutex;
  std::optional<VortanError> first_error;  // guarded by error_mutex
  std::atomic<bool> stop{false};
  tbb::task_group_context context;

  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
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

  if (first_error) return fail(std::move(*first_error));
  return {};
}

}  // namespace vortan
