// Checks that a checked-in file written by one of the table builders is what the builder writes
// now.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kvxrecog::testing {

inline void ExpectBuildersOutput(const char* path, const std::string& built) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), built) << "run kvxrecog_build_tables (see algorithms/KVXRecog/CMakeLists.txt) to write " << path;
}

}  // namespace kvxrecog::testing
