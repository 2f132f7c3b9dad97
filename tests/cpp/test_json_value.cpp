/*
 * Checks that a Json made by Json::shared_string acts as a plain string in kind, equality in both
 * directions, dump, Metadata and arrays, while its copies share one text buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/document.hpp"
#include "core/json.hpp"

namespace {

using vortan::Json;

TEST(SharedStringJson, BehavesAsAStringAndCopiesShareTheText) {
  const Json shared = Json::shared_string("a/long/path/to/some/file.txt");
  const Json plain("a/long/path/to/some/file.txt");
  EXPECT_EQ(shared.kind(), Json::Kind::String);
  EXPECT_EQ(shared, plain);
  EXPECT_EQ(plain, shared);
  EXPECT_NE(shared, Json("other"));
  EXPECT_NE(shared, Json(1));
  EXPECT_EQ(shared.dump(), plain.dump());

  Json copy = shared;
  // The same address shows that the copy refers to the shared text rather than holding its own.
  EXPECT_EQ(&copy.as_string(), &shared.as_string());
  copy = Json(5);  // reassigning a copy leaves the others alone
  EXPECT_EQ(shared.as_string(), "a/long/path/to/some/file.txt");

  vortan::Metadata a, b;
  a.insert("file_path", shared);
  b.insert("file_path", plain);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Json(Json::Array{shared, Json(true)}), Json(Json::Array{plain, Json(true)}));
}

}  // namespace
