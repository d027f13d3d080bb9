// Starting another program, and opening a file with the desktop's default application for it.
//
// A program is started from an argument vector: argv[0] is looked up on PATH and every argument
// reaches it as one word, never through a shell or a command text, so a file name cannot turn
// into a command. The started program is not waited for and its result is not read (a
// background thread reaps it).
//
// Tests put a recording starter in place with ScopedProgramStarter. Thread-safe to call; the
// starter is swapped on one thread while nothing starts programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::win {

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // False when the program could not be started.
  virtual bool Start(const std::vector<std::string>& argv) = 0;
};

// The starter in use: the system's own unless a test put another in place.
ProgramStarter& CurrentProgramStarter();

// Opens `file` with the application the desktop associates with it ("xdg-open <file>").
bool OpenWithDefaultApplication(const std::filesystem::path& file);

class ScopedProgramStarter {
 public:
  explicit ScopedProgramStarter(ProgramStarter& starter);
  ~ScopedProgramStarter();
  ScopedProgramStarter(const ScopedProgramStarter&) = delete;
  ScopedProgramStarter& operator=(const ScopedProgramStarter&) = delete;

 private:
  ProgramStarter* previous_;
};

}  // namespace platform::win
