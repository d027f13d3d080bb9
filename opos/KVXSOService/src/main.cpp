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
#include "KVXSOService/Daemon.h"

int main(int argc, char** argv) { return kvxsoservice::RunHostProgram(argc, argv); }
