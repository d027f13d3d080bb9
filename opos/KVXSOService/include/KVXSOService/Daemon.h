// The host program's life: its command line, the switches that register it, and the run until
// the stop control (SIGTERM or SIGINT). KVXSOService's main is this; a test build of the program
// that plugs a simulated scanner in first calls it too.
#pragma once

namespace kvxsoservice {

// The program's exit code.
int RunHostProgram(int argc, char** argv);

}  // namespace kvxsoservice
