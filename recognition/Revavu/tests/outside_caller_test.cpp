// Both built libraries called from a separate program that declares the block itself and loads
// each library by absolute path, as an outside caller does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "KVXRecog/Synth.h"

namespace {

namespace synth = kvxrecog::synth;

// Only standard output is captured. A caller that stops early writes its message to standard error
// and prints nothing here, so its result is an empty string.
std::string RunCaller(const std::string& arguments) {
  const std::string command = std::string(REVAVU_OUTSIDE_CALLER) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// The process id in the name keeps test processes running at the same time from overwriting each
// other's samples. The stream closes on return, so the file is complete before the caller opens
// it.
std::filesystem::path WriteSamples(const synth::Line& line, const char* name) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     (std::string(name) + std::to_string(getpid()));
  const std::vector<std::uint8_t> samples = synth::InkBelowRest(line);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
  return file;
}

TEST(OutsideCaller, ReadsGeneratedLinesThroughBothLibraries) {
  synth::Conditions k = synth::StandardNoise(31);
  // The lines are generated at the rate of speed setting 2500, the same setting each caller is
  // given below; the two must change together.
  k.rate = synth::RateOfSpeedSetting(2500);
  const std::string e13b = "T123456780T 12345678O 0000012345A";
  const auto e13bFile = WriteSamples(synth::GenerateE13B(e13b, k), "revavu_e13b_");
  // The count leaves out the blanks: 11 + 9 + 11 characters make 31, though the text with its two
  // spaces is 33 long.
  EXPECT_EQ(RunCaller(std::string(REVAVU_E13B_LIBRARY) + " MI_E13B_ 2500 " + e13bFile.string()),
            "rc=0 version=153/153/KVX E-13B MICR Module version 1.5.3 speed=2500 status=0 "
            "rejects=0 count=31 text=[" + e13b + "]\n");
  // The E-13B library has no CMC-7 exports.
  EXPECT_EQ(RunCaller(std::string(REVAVU_E13B_LIBRARY) + " MI_CMC7_ 2500 " + e13bFile.string()), "");

  const std::string cmc7 = "12345678/ 0987654321#";
  const auto cmc7File = WriteSamples(synth::GenerateCmc7(cmc7, k), "revavu_cmc7_");
  // The same samples path and speed as before, now with the other library and its own prefix; 9 +
  // 11 characters give the count of 20.
  EXPECT_EQ(RunCaller(std::string(REVAVU_CMC7_LIBRARY) + " MI_CMC7_ 2500 " + cmc7File.string()),
            "rc=0 version=148/148/KVX CMC-7 MICR Module version 1.4.8 speed=2500 status=0 "
            "rejects=0 count=20 text=[" + cmc7 + "]\n");
  std::filesystem::remove(e13bFile);
  std::filesystem::remove(cmc7File);
}

}  // namespace
