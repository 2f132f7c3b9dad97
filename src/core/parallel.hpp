// The one process-wide parallel map.
//
// Work runs on a shared pool of worker threads (oneTBB's), created on first use. Results keep input order. Each
// item either succeeds or fails; the first recorded failure stops workers from taking further items and is
// returned once all running work has ended, with no partial results. Calls nest safely (a pool worker may
// start its own map).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace vortan {

/// Runs `fn(i)` for every `i` in [0, n) on the worker pool; blocks until all work has ended.
/// Returns the first recorded error, if any. Exceptions thrown by `fn` (internal faults) propagate to the caller.
Status parallel_for_each(std::size_t n, const std::function<Status(std::size_t)>& fn);

/// Runs `work(i)` for every `i` in [0, n) on the worker pool and hands each finished item to `consume(i)` on the
/// calling thread, in index order, as soon as it and every item before it are done; the calling thread works on
/// items itself between handing them over, so consuming overlaps the work on later items. The first failure of
/// either stops the work (items already started run to their end) and is returned once all work has ended;
/// items after a failure are never consumed. An exception thrown by `consume` (a caller's fault, such as a
/// Python error) also stops the work and propagates once it has ended. Calls nest safely.
Status parallel_for_each_ordered(std::size_t n, const std::function<Status(std::size_t)>& work,
                                 const std::function<Status(std::size_t)>& consume);

/// `parallel_for_each_ordered` for items found one after another: `produce(found)` runs on the calling thread
/// and calls `found(k)` whenever it has found `k` more items (numbered on from those found before); the pool
/// starts on them at once, while `produce` goes on finding. Consuming starts once `produce` has returned, so
/// the number of items is known by then. A failure returned by `produce` stops the work and is returned
/// (after the work that started has ended), and nothing is consumed.
Status parallel_for_each_found(const std::function<Status(const std::function<void(std::size_t)>&)>& produce,
                               const std::function<Status(std::size_t)>& work,
                               const std::function<Status(std::size_t)>& consume);

/// Order-preserving map: `fn(item)` returns `Result<R>`; the results come back in input order.
template <class T, class Fn>
auto parallel_map(std::span<const T> items, Fn&& fn)
    -> Result<std::vector<typename std::invoke_result_t<Fn&, const T&>::value_type>> {
  using R = typename std::invoke_result_t<Fn&, const T&>::value_type;
  std::vector<R> out(items.size());
  Status status = parallel_for_each(items.size(), [&](std::size_t i) -> Status {
    auto r = fn(items[i]);
    if (!r) return fail(std::move(r.error()));
    out[i] = std::move(*r);
    return {};
  });
  if (!status) return fail(std::move(status.error()));
  return out;
}

}  // namespace vortan
