# The gateway simulator as the program scenarios run it, shared by the script tests that count
# sales at the gateway. Sourced after host_test_lib.sh and after `sim_exe`, `keyed_demo` and a
# `fail` of the script's own are set; gives the helpers below and an exit trap that ends the
# simulator, the host and the programs a scenario keeps in `bg_pids`.
sim_pid=
bg_pids=()
trap 'for p in "${bg_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null; [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT

# Every wait of the scenarios is for an event, bounded only by the hang guard (kj_wait_for).
wait_long() {  # file text
  kj_wait_for kj_file_has "$1" "$2"
}

# The simulator with the demo merchant's stored records and the scenario's options (its faults,
# its duplicate window); the demo merchant's credentials stored for DemoCompany. Its input stays
# open on descriptor 3 for its commands (gateway_history_now).
start_gateway() {  # simulator options...
  rm -f "$root/gateway.in" "$root/ready"
  mkfifo "$root/gateway.in"
  exec 3<>"$root/gateway.in"
  "$sim_exe" --cert-dir "$root/certs" --ready-file "$root/ready" --max-seconds 300 \
    --account demo:demo-password --decline-amount 13.13 \
    --stored-card 777001:4111111111111111:1229 \
    --stored-check '12345:021000021:000000006789:Paper Supply Co' \
    --stored-card 777002:4012888888881881:1230 --stored-card 777003:5555555555554444:1230 \
    --stored-check '12346:021000021:000000004321:Garden Supply' \
    --stored-card 777004:6011111111111117:1231 \
    "$@" --dump-on-exit "$root/history.txt" >"$root/gateway.out" 2>&1 <"$root/gateway.in" &
  sim_pid=$!
  kj_wait_for test -s "$root/ready" || fail "gateway simulator never ready: $(cat "$root/gateway.out")"
  local gw
  gw=$(sed -n 1p "$root/ready")
  export KJ_HTTPS_CA_FILE=$(sed -n 2p "$root/ready")
  export KJ_QVZ_SOAP_HOST=$gw KJ_OTHER_SOAP_HOST=$gw KJ_FORM_POST_HOST=$gw KJ_QUERY_HOST=$gw
  "$keyed_demo" setup DemoCompany >/dev/null || fail "credentials not stored"
}

# Ends the simulator, which writes its history.
stop_gateway() {
  kill -TERM "$sim_pid"; wait "$sim_pid"; sim_pid=
  [ -s "$root/history.txt" ] || fail "the gateway wrote no history: $(cat "$root/gateway.out")"
}

# The simulator's history as it stands, written into FILE by its "dump" command.
gateway_history_now() {  # file
  rm -f "$1"
  echo "dump $1" >&3
  kj_wait_for test -s "$1" || fail "the gateway simulator dumped no history: $(cat "$root/gateway.out")"
}

# The counts below read the ended simulator's history, or the file `history` names.

# The successful transactions of TYPE (sale, credit) at the gateway: on stored record ID when
# one is given (of AMOUNT when that is given too), else whatever their record or card.
count_at_gateway() {  # type [id [amount]]
  awk -v type="$1" -v id="${2:-}" -v amount="${3:-}" '
    /^transaction / { ours = index($0, "type=" type "&") &&
      (id == "" || index($0, "customer_vault_id=" id "&")) }
    /^action / && ours && index($0, "action_type=" type "&") && index($0, "success=1") &&
      (amount == "" || index($0, "amount=" amount "&")) { n++ }
    END { print n + 0 }' "${history:-$root/history.txt}"
}
count_all_at_gateway() { count_at_gateway "$1"; }  # type

# A demo program that waits for a line on its input before its second step: its input is a
# pipe the scenario opens on descriptor 4 and writes to in go_on.
start_waiting() {  # output program args...
  local out=$1
  shift
  rm -f "$root/go.in"
  mkfifo "$root/go.in"
  "$@" <"$root/go.in" >"$out" 2>&1 &
  waiting=$!
  bg_pids+=("$waiting")
  exec 4>"$root/go.in"
}
go_on() {
  echo go >&4
  exec 4>&-
  wait "$waiting"
}
