// The built library called from a separate program that declares the blocks itself and loads
// the library by absolute path, as an outside caller does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "KVXRecog/Synth.h"

namespace kvxrecog {
namespace {

std::string RunCaller(const std::string& arguments) {
  const std::string command = std::string(KVXRECOG_OUTSIDE_CALLER) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST(OutsideCaller, ReadsAGeneratedLineThroughTheBuiltLibrary) {
  const std::string printed = "12345678/ 0987654321#";
  const synth::Line line = synth::GenerateCmc7(printed, synth::StandardNoise(21));
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kvxrecog_line_" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(line.samples.data()),
              static_cast<std::streamsize>(line.samples.size()));
  }
  EXPECT_EQ(RunCaller(std::string(KVXRECOG_LIBRARY) + " 2 27126 " + file.string()),
            "rc=0 version=153 count=20 status=0 text=[" + printed + "]\n");
  EXPECT_EQ(RunCaller(std::string(KVXRECOG_LIBRARY) + " 3 27126 " + file.string()),
            "rc=-10 version=153 count=-1 status=0 text=[]\n");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kvxrecog
