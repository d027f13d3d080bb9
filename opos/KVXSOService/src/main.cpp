// KVXSOService: the scanner host service.
//
//   KVXSOService /RegServer     registers the host's classes (the in-process handler beside this
//                               program, the program as their local server) and exits
//   KVXSOService /UnregServer   removes them and exits
//   KVXSOService /Service       registers them for the service and exits; systemd starts the
//                               program with the unit file kvxsoservice.service
//   KVXSOService [options]      runs: as a daemon, or in the foreground with --foreground
//
// Options: --foreground, --socket PATH, --allowed-uid N, --allowed-gid N, --socket-group N,
// --config-folder DIR, --config-owner N, --session-folder DIR. SIGTERM or SIGINT is the stop
// control.
#include <malloc.h>

#include "KVXSOService/Daemon.h"

int main(int argc, char** argv) {
  // A client's large frame (up to 32 MiB) is given back to the system when it has been handled:
  // blocks of 1 MiB and more are always mapped on their own. Left to itself, the C library raises
  // that threshold after the first such block is freed and keeps later ones in its heap.
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return kvxsoservice::RunHostProgram(argc, argv);
}
