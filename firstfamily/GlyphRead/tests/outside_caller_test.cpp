/*
 * Draws a synthetic check into a temporary file, runs the separate caller program on it through
 * the shell and compares the line it prints with the code line drawn.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "GlyphRead/Synth.h"

namespace {

// Returns the command's standard output, or an empty string if the pipe can't open; a failed run
// shows only as differing text.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

TEST(GlyphReadOutsideCaller, AProgramWithOnlyTheRecordsReadsACodeLine) {
  // Fixed seeds give the same line and image on each run.
  glyphread::synth::Rng rng(0x0C0A1000);
  const std::string line = glyphread::synth::RandomCodeLine(rng);
  const auto s = glyphread::synth::MakeMicrCheck(line, 0x0C0A1001, glyphread::synth::Level::kLow, true);
  char path[] = "/tmp/glyphread_outsideXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Raw pixels without a header, so the dimensions must travel as arguments, in the order the
  // caller reads them.
  ASSERT_EQ(write(fd, s.pixels.data(), s.pixels.size()), static_cast<ssize_t>(s.pixels.size()));
  close(fd);
  const std::string command = std::string(GLYPHREAD_OUTSIDE_CALLER) + " " + GLYPHREAD_LIBRARY +
                              " " + path + " " + std::to_string(s.image.width) + " " +
                              std::to_string(s.image.height) + " " + std::to_string(s.image.firstRow) +
                              " " + std::to_string(s.image.rightMargin) + " " +
                              std::to_string(s.area.startRow) + " " + std::to_string(s.area.endRow);
  const std::string out = RunCommand(command);
  // The child has finished reading by now, since pclose waits for it.
  unlink(path);
  EXPECT_EQ(out, "rc=0 rejects=0 text=[" + line + "]\n");
}

}  // namespace
