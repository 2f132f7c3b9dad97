/*
 * Tests parallel_for_each_ordered, parallel_for_each and parallel_for_each_found. Work calls run
 * on the TBB pool in any order. Consume calls run on the calling thread in index order, each after
 * its item's work has returned. A failed Status from any side stops the run and is returned; an
 * exception from any side is rethrown to the caller, but only after all running work has ended.
 * The found variant takes a search callback that announces new items in batches through found(n)
 * while work on earlier items is already running.
 */
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

namespace {

using vortan::Status;
using vortan::VortanError;

// Items of uneven cost, so that later items often finish before earlier ones.
void uneven_work(std::size_t i) {
  // Every seventh item sleeps 200 microseconds, so the items after it tend to finish first.
  if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(OrderedForEach, ConsumesEveryItemOnceInOrderOnTheCallingThread) {
  // Covers the sizes zero and one as well as large counts.
  for (std::size_t n : {0u, 1u, 2u, 3u, 100u, 1000u}) {
    // Atomic counters, because work runs on several threads; each must read exactly 1 when its
    // item is consumed.
    std::vector<std::atomic<int>> worked(n);
    std::vector<std::size_t> consumed;
    const auto caller = std::this_thread::get_id();
    bool same_thread = true;
    Status status = vortan::parallel_for_each_ordered(
        n,
        [&](std::size_t i) -> Status {
          uneven_work(i);
          worked[i].fetch_add(1);
          return {};
        },
        [&](std::size_t i) -> Status {
          // consumed and same_thread are written without locks, which relies on consume running
          // only on the calling thread.
          same_thread = same_thread && std::this_thread::get_id() == caller;
          EXPECT_EQ(worked[i].load(), 1) << "item " << i << " consumed before its work ended";
          consumed.push_back(i);
          return {};
        });
    ASSERT_TRUE(status) << n;
    EXPECT_TRUE(same_thread);
    ASSERT_EQ(consumed.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(consumed[i], i);
  }
}

TEST(OrderedForEach, AWorkFailureStopsBeforeTheFailedItemIsConsumed) {
  std::vector<std::size_t> consumed;
  Status status = vortan::parallel_for_each_ordered(
      500,
      [&](std::size_t i) -> Status {
        uneven_work(i);
        if (i == 123) return vortan::fail(VortanError::io("item 123"));
        return {};
      },
      [&](std::size_t i) -> Status {
        consumed.push_back(i);
        return {};
      });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "IO error: item 123");
  // Item 123 is never consumed, and whatever was consumed is the unbroken prefix 0, 1, 2 and so
  // on.
  ASSERT_LE(consumed.size(), 123u);
  for (std::size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
}

TEST(OrderedForEach, AConsumeFailureStopsTheWork) {
  std::atomic<std::size_t> started{0};
  Status status = vortan::parallel_for_each_ordered(
      100000, [&](std::size_t) -> Status { started.fetch_add(1); return {}; },
      [&](std::size_t i) -> Status {
        if (i == 3) return vortan::fail(VortanError::io("consumer"));
        return {};
      });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "IO error: consumer");
  EXPECT_LT(started.load(), 100000u);
}

TEST(OrderedForEach, ExceptionsFromEitherSideReachTheCallerAfterTheWorkEnds) {
  // Counts work calls in flight. Zero after the throw shows the call waits for running work before
  // rethrowing.
  std::atomic<int> running{0};
  auto work = [&](std::size_t i) -> Status {
    running.fetch_add(1);
    uneven_work(i);
    running.fetch_sub(1);
    if (i == 40) throw std::runtime_error("work fault");
    return {};
  };
  EXPECT_THROW(vortan::parallel_for_each_ordered(200, work, [](std::size_t) -> Status { return {}; }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  EXPECT_THROW(vortan::parallel_for_each_ordered(
                   200,
                   [&](std::size_t i) -> Status {
                     running.fetch_add(1);
                     uneven_work(i);
                     running.fetch_sub(1);
                     return {};
                   },
                   [](std::size_t i) -> Status {
                     if (i == 5) throw std::runtime_error("consumer fault");
                     return {};
                   }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

TEST(OrderedForEach, NestsInsideThePool) {
  std::atomic<std::size_t> total{0};
  // Nests an ordered loop inside each pool task. Each of the 8 tasks sums 0..49 = 1225, giving
  // 9800 in total.
  Status outer = vortan::parallel_for_each(8, [&](std::size_t) -> Status {
    std::size_t sum = 0;
    Status status = vortan::parallel_for_each_ordered(
        50, [](std::size_t i) -> Status { uneven_work(i); return {}; },
        [&](std::size_t i) -> Status {
          sum += i;
          return {};
        });
    EXPECT_TRUE(status);
    total.fetch_add(sum);
    return {};
  });
  EXPECT_TRUE(outer);
  EXPECT_EQ(total.load(), 8u * (49u * 50u / 2u));
}

TEST(FoundForEach, WorkStartsWhileItemsAreStillBeingFound) {
  // Items come in batches of uneven sizes; on more than one thread, the pool must be working on the first ones
  // before the last are found. Every item is consumed once, in order, after its work.
  const bool helpers = tbb::this_task_arena::max_concurrency() > 1;
  std::atomic<bool> first_started{false};
  bool overlapped = false;
  std::vector<std::atomic<int>> worked(300);
  std::vector<std::size_t> consumed;
  Status status = vortan::parallel_for_each_found(
      [&](const std::function<void(std::size_t)>& found) -> Status {
        // Announces item 0 before waiting, so work on it can begin while the search is still
        // running.
        found(1);
        if (helpers) {
          // Waits up to 10 seconds for item 0's work to start, showing that work begins before the
          // search ends.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!first_started.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
          overlapped = first_started.load();
        }
        for (std::size_t found_so_far = 1; found_so_far < worked.size();) {
          // Batch sizes are found_so_far % 5 + 1, clipped to the remainder: from 1 they go 2, 4,
          // 3, 1, 2, and so on until 300 items in all.
          const std::size_t batch = std::min<std::size_t>(found_so_far % 5 + 1, worked.size() - found_so_far);
          // Each call adds n items whose indices continue from the previous count, as the in-order
          // 0..299 check below shows.
          found(batch);
          found_so_far += batch;
        }
        return {};
      },
      [&](std::size_t i) -> Status {
        if (i == 0) first_started.store(true);
        uneven_work(i);
        worked[i].fetch_add(1);
        return {};
      },
      [&](std::size_t i) -> Status {
        EXPECT_EQ(worked[i].load(), 1) << "item " << i << " consumed before its work ended";
        consumed.push_back(i);
        return {};
      });
  ASSERT_TRUE(status);
  EXPECT_EQ(overlapped, helpers);
  ASSERT_EQ(consumed.size(), worked.size());
  for (std::size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
}

TEST(FoundForEach, AFailedOrThrowingSearchConsumesNothing) {
  std::atomic<int> running{0};
  bool any_consumed = false;
  auto work = [&](std::size_t i) -> Status {
    running.fetch_add(1);
    uneven_work(i);
    running.fetch_sub(1);
    return {};
  };
  auto consume = [&](std::size_t) -> Status {
    any_consumed = true;
    return {};
  };
  Status status = vortan::parallel_for_each_found(
      [](const std::function<void(std::size_t)>& found) -> Status {
        // Fifty items are announced before the search fails. The result is the search's error, no
        // item is consumed, and any work that started has finished.
        found(50);
        return vortan::fail(VortanError::io("walk"));
      },
      work, consume);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "IO error: walk");
  EXPECT_EQ(running.load(), 0);
  EXPECT_THROW(vortan::parallel_for_each_found(
                   [](const std::function<void(std::size_t)>& found) -> Status {
                     found(50);
                     throw std::runtime_error("walk fault");
                   },
                   work, consume),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  EXPECT_FALSE(any_consumed);
  // Nothing found at all is a success with nothing to do.
  EXPECT_TRUE(vortan::parallel_for_each_found([](const std::function<void(std::size_t)>&) -> Status { return {}; },
                                              work, consume));
  EXPECT_FALSE(any_consumed);
}

}  // namespace
