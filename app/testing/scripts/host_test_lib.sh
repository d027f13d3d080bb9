# Shared by the script tests that run the built program against the simulated accounting
# application's host. Sourced after `exe` and `host_exe` are set; gives a private data root and
# socket folder removed at exit, and the helpers below. A test that starts the program itself
# keeps its process id in `pid`, so the exit trap ends it.
# The one wait of the script tests (kj_wait_for, kj_file_has, kj_ended), bounded by the hang guard.
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/testing/wait_for.sh"
root=$(mktemp -d)
export KJ_DATA_ROOT=$root/data
export KJ_TESSARO_SOCKET_DIR=$root/sock
host_pid=
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT
# Fails the scenario: the reason, then what each program wrote ($root/*.out, once the scenario's
# folder is made).
fail() {
  echo "FAIL: $*"
  local out
  if [ -n "${root:-}" ]; then
    for out in "$root"/*.out; do [ -f "$out" ] && { echo "== $out"; cat "$out"; }; done
  fi
  exit 1
}
# Returns once the file holds the text; fails at the hang guard.
wait_for() {  # file text
  kj_wait_for kj_file_has "$1" "$2"
}
trigger() { "$host_exe" trigger --socket "$KJ_TESSARO_SOCKET_DIR" "$@"; }
logs="$KJ_DATA_ROOT/AllUsers/Application Data/Plenar/Plenar KJ/Logs"
# The demo company served on the socket; returns once the host says it is ready.
start_host() {
  mkdir -p "$logs"
  "$host_exe" serve --company "$root/demo.db" --create-demo --socket "$KJ_TESSARO_SOCKET_DIR" \
    --reported-path 'C:\Books\Demo Company.qbw' >"$root/host.out" 2>&1 </dev/null &
  host_pid=$!
  wait_for "$root/host.out" '^ready' || fail "host never got ready: $(cat "$root/host.out")"
}
