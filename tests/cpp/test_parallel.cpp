#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

namespace {

using vortan::Status;
using vortan::VortanError;

// Items of uneven cost, so that later items often finish before earlier ones.
void uneven_work(std::size_t i) {
  if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(OrderedForEach, ConsumesEveryItemOnceInOrderOnTheCallingThread) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 100u, 1000u}) {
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
  tbb::parallel_for(0, 8, [&](int) {
    std::size_t sum = 0;
    Status status = vortan::parallel_for_each_ordered(
        50, [](std::size_t i) -> Status { uneven_work(i); return {}; },
        [&](std::size_t i) -> Status {
          sum += i;
          return {};
        });
    EXPECT_TRUE(status);
    total.fetch_add(sum);
  });
  EXPECT_EQ(total.load(), 8u * (49u * 50u / 2u));
}

}  // namespace
