#!/usr/bin/env bash
# The built program and hosts that misbehave: a host killed under the resident program, a host
# that takes the connection and never answers, and SIGINT/SIGTERM at each stage of the program
# (start-up, registration, the unattended run, the message loop). Every wait is bounded by the
# hang guard.
set -u
exe=$1
host_exe=$2
. "$3"  # the shared host set-up (app/testing/scripts/host_test_lib.sh)
silent_pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null; [ -n "$silent_pid" ] && kill -KILL "$silent_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

# Waits for the program to end (false at the hang guard); its exit status in `rc`.
ended_in_time() {
  kj_wait_for kj_ended "$pid" || return 1
  wait "$pid"; rc=$?
  pid=
  return 0
}

# A host that takes every connection and every first message, and never answers.
silent=$root/silent
python3 - "$silent" >"$root/silent.out" 2>&1 <<'PY' &
import os, socket, sys
folder = sys.argv[1]
os.makedirs(folder, mode=0o700, exist_ok=True)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(os.path.join(folder, "tessaro.sock"))
server.listen(16)
print("ready", flush=True)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
    connection.recv(65536)
    print("took a message", flush=True)
PY
silent_pid=$!
wait_for "$root/silent.out" '^ready' || fail "silent host never ready: $(cat "$root/silent.out")"
taken=0
# Whether the silent host has taken that many messages.
host_took() { [ "$(grep -c 'took a message' "$root/silent.out")" -ge "$1" ]; }
# Starts the program against the silent host and returns once the host holds its first message.
start_against_silent_host() {  # signal-free arguments...
  KJ_TESSARO_SOCKET_DIR=$silent "$exe" "$@" 2>"$root/err" </dev/null &
  pid=$!
  taken=$((taken + 1))
  kj_wait_for host_took "$taken" || fail "the program never reached the silent host ($*): $(cat "$root/err")"
}

# Registration stuck on the host's answer: SIGINT ends it.
start_against_silent_host /action=setup
kill -INT "$pid"
ended_in_time || fail "the set-up kept waiting on the host after SIGINT"
[ "$rc" -eq 130 ] || fail "the set-up ended with $rc after SIGINT: $(cat "$root/err")"

# The resident program stuck on its LISTEN: SIGTERM ends it.
start_against_silent_host
kill -TERM "$pid"
ended_in_time || fail "the resident start kept waiting on LISTEN after SIGTERM"
[ "$rc" -eq 143 ] || fail "the resident start ended with $rc after SIGTERM: $(cat "$root/err")"

# The unattended run, asked for the browser page, serves none and ends on SIGTERM without a
# crash.
KJ_UI=web start_against_silent_host /kjfn=DemoCompany '/acct="Undeposited Funds"'
kill -TERM "$pid"
ended_in_time || fail "the unattended run kept waiting after SIGTERM"
[ "$rc" -eq 143 ] || fail "the unattended run ended with $rc after SIGTERM: $(cat "$root/err")"
grep -q 'the windows are at' "$root/err" && fail "the unattended run served a page"
grep -q 'terminate called' "$root/err" && fail "the unattended run crashed: $(cat "$root/err")"

# With no application at all, the unattended run's box goes to the standard error stream and
# its status, not to a page.
out=$(KJ_UI=web KJ_TESSARO_SOCKET_DIR=$root/nobody timeout "$kj_hang_guard_seconds" "$exe" /kjfn=DemoCompany \
  '/acct="Undeposited Funds"' 2>&1 </dev/null); rc=$?
[ "$rc" -eq 1 ] || fail "the unattended run without an application ended with $rc: $out"
grep -q 'RunUnattendedBatch: the accounting application could not be reached' <<<"$out" ||
  fail "the unattended run said: $out"

# The resident program whose host takes its LISTEN and never answers: after the host's time-out
# nothing can reach it, so it ends, saying so, with status 2 (not resident forever).
KJ_HOST_TIMEOUT_SECONDS=1 start_against_silent_host
ended_in_time || fail "the resident program stayed after its host never answered"
[ "$rc" -eq 2 ] || fail "the resident program without an answering host ended with $rc: $(cat "$root/err")"
grep -q 'nothing can reach this program; it ends' "$root/err" || fail "it said: $(cat "$root/err")"
grep -q 'resident, waiting for callbacks' "$root/err" && fail "it claimed to wait: $(cat "$root/err")"
# With no host at all, the same at once.
out=$(KJ_TESSARO_SOCKET_DIR=$root/nobody timeout "$kj_hang_guard_seconds" "$exe" 2>&1 </dev/null); rc=$?
[ "$rc" -eq 2 ] || fail "the resident program without a host ended with $rc: $out"
grep -q 'no accounting application to listen to' <<<"$out" || fail "it said: $out"
grep -q 'nothing can reach this program; it ends' <<<"$out" || fail "it said: $out"

# The real host: registered, resident, then SIGINT in the message loop ends it with 0.
start_host
out=$("$exe" /action=setup 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "set-up ended with $rc: $out"
start_resident() {
  # The last program's words go first: its "resident" line would otherwise be taken for this
  # one's whenever the shell opens the file for the new program after the look below.
  rm -f "$root/err"
  "$exe" 2>"$root/err" </dev/null &
  pid=$!
  wait_for "$root/err" 'resident, waiting for callbacks' || fail "never resident: $(cat "$root/err")"
  [ "$(trigger menu ViewReport)" = 1 ] || fail "ViewReport was not taken"
}
start_resident
kill -INT "$pid"
ended_in_time || fail "the resident program kept running after SIGINT"
[ "$rc" -eq 0 ] || fail "the resident program ended with $rc after SIGINT"

# The host is killed: the program does not stay running deaf.
start_resident
kill -KILL "$host_pid"; wait "$host_pid" 2>/dev/null; host_pid=
ended_in_time || fail "the program kept running after its host was killed"
[ "$rc" -eq 1 ] || fail "ended with $rc after the host was killed"
grep -q 'the accounting application closed the link; the program ends' "$root/err" ||
  fail "no word of the lost link: $(cat "$root/err")"
echo "ok"
