# Script tests: the one way a script test waits for something to happen (a line in a program's
# output, a file, a process's end). Sourced; the shell form of platform/win/testing/wait_for.h,
# with the same bound: kj_hang_guard_seconds only catches a hang, never what a quiet machine
# takes. A promise about time is checked by the work done, never by a wait's bound.
#
#   kj_wait_for kj_file_has "$root/host.out" '^ready' || fail "the host never got ready"
#   kj_wait_for kj_ended "$pid" || fail "the program kept running after SIGTERM"

# The bound of every wait, as kHangGuard of the C++ tests (scripts/tests/wait_for_test.sh checks
# that the two agree).
kj_hang_guard_seconds=60

# Runs the command until it succeeds: 0 once it does, else the command's last status after
# kj_hang_guard_seconds of real time.
kj_wait_for() {  # command [argument...]
  local give_up=$((SECONDS + kj_hang_guard_seconds))
  until "$@"; do
    if ((SECONDS >= give_up)); then
      "$@"
      return
    fi
    sleep 0.05
  done
}

# Whether the file holds a line matching the (grep) pattern; a missing file holds none.
kj_file_has() {  # file pattern
  grep -q -- "$2" "$1" 2>/dev/null
}

# Whether the process has ended (its status is still the starting shell's to collect by `wait`).
kj_ended() {  # pid
  ! kill -0 "$1" 2>/dev/null
}
