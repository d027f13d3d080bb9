/*
 * Runs a shell command through a pipe, gathers its standard output until end of file, then reaps
 * the child and turns its wait status into an exit code.
 */
#include "tiff_fixtures.h"

#include <sys/wait.h>

#include <cstdio>

namespace kvx::testsupport {

std::string Capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  int rc = pclose(pipe);
  // A child ended by a signal has no exit code, so it reports -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace kvx::testsupport
