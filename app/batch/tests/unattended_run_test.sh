#!/usr/bin/env bash
# The built program started as a scheduler starts it, "/kjfn=<key> /acct=<account>", against the
# simulated accounting application's host and the gateway simulator: a key or account that does
# not fit charges nobody and ends with 1; the right ones charge the demo company's batch (Acme
# Tools, the one customer with a stored record and a balance) once, write its log and end with 0.
set -u
exe=$1
host_exe=$2
. "$3"  # the shared host set-up (app/testing/scripts/host_test_lib.sh)
sim_exe=$4
keyed_demo=$5
start_host

"$sim_exe" --cert-dir "$root/certs" --ready-file "$root/ready" --max-seconds 300 \
  --account demo:demo-password --stored-card 777001:4111111111111111:1229 --dump-on-exit "$root/history.txt" \
  >"$root/gateway.out" 2>&1 </dev/null &
sim_pid=$!
# The shared exit step, with the simulator ended first.
trap '[ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null; [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 100); do [ -s "$root/ready" ] && break; sleep 0.1; done
[ -s "$root/ready" ] || fail "gateway simulator never ready: $(cat "$root/gateway.out")"
gw=$(sed -n 1p "$root/ready")
export KJ_HTTPS_CA_FILE=$(sed -n 2p "$root/ready")
export KJ_QVZ_SOAP_HOST=$gw KJ_OTHER_SOAP_HOST=$gw KJ_FORM_POST_HOST=$gw KJ_QUERY_HOST=$gw
"$keyed_demo" setup DemoCompany >/dev/null || fail "credentials not stored"

# The company file open in the application is "Demo Company.qbw": key DemoCompany.
for args in "/kjfn=OtherCompany" "/kjfn=DemoCompany /acct=\"Sales\"" \
            "/kjfn=DemoCompany /acct=\"No Such Account\""; do
  # shellcheck disable=SC2086
  out=$(eval "\"\$exe\" $args" 2>&1 </dev/null); rc=$?
  [ "$rc" -eq 1 ] || fail "'$args' ended with $rc: $out"
  grep -q 'nobody was charged' <<<"$out" || fail "'$args' said: $out"
done
ls "$logs"/DemoCompany_*.csv >/dev/null 2>&1 && fail "a refused run wrote a batch log"

out=$("$exe" /kjfn=DemoCompany '/acct="Undeposited Funds"' 2>&1 </dev/null); rc=$?
[ "$rc" -eq 0 ] || fail "the batch ended with $rc: $out"
log=$(ls "$logs"/DemoCompany_*.csv) || fail "no batch log"
grep -q '^Acme Tools,Visa,151.00,777001,1,' "$log" || fail "log: $(cat "$log")"
[ "$(wc -l <"$log")" -eq 2 ] || fail "log lines: $(cat "$log")"
grep -q '| Unattended Batch | SUCCESS | UnattendedBatch | Batch completed' "$logs/padss.txt" ||
  fail "audit: $(cat "$logs/padss.txt")"
[ "$(grep -c '| Unattended Batch | FAILURE |' "$logs/padss.txt")" -eq 3 ] ||
  fail "refusals audited: $(cat "$logs/padss.txt")"

# The gateway's own list: one sale, of Acme Tools' stored record, over all four starts.
kill -TERM "$sim_pid"; wait "$sim_pid"; sim_pid=
[ "$(grep -c '^transaction' "$root/history.txt")" -eq 1 ] || fail "history: $(cat "$root/history.txt")"
grep -q 'customer_vault_id=777001' "$root/history.txt" || fail "history: $(cat "$root/history.txt")"
echo "ok"
