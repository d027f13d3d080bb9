#!/usr/bin/env bash
# A reconciliation over a side database that is not as this program makes it, with the built
# programs against the simulated accounting application and the gateway simulator (one sale of
# 42.00 today):
#   other-columns  tables of another build: gatewaydata and reviewrecords with a few of their
#                  columns, transactions without its row id (one payment recorded in it): the
#                  file is made whole (the payment kept, a line in the error log though error
#                  logging is off), and the run posts the sale without a box
#   text-file      a text file in the database's place: one box that names the file and what to
#                  do, nothing posted, and the file left as it was
#
#   side_file_program_test.sh SCENARIO HOST HOST_LIB GATEWAY_SIM KEYED_DEMO SYNC_DEMO
set -u
scenario=$1
host_exe=$2
. "$3"  # the shared host set-up (app/testing/scripts/host_test_lib.sh)
sim_exe=$4
keyed_demo=$5
sync_demo=$6
company_path='C:\Books\Demo Company.qbw'
. "$(dirname "$3")/gateway_sim.sh"

start_host
from=$(date -d '-7 days' +%m/%d/%Y)
cat >"$root/sale.txt" <<EOF
transaction transaction_id=4400000001&type=sale&condition=pendingsettlement&payment=creditcard&merchant=demo&order_id=S-1&cc_number=4111111111111111&cc_exp=1230&contact.first_name=Walk&contact.last_name=In
action action_type=sale&amount=42.00&date=$(date +%Y%m%d)090000&success=1&response_text=SUCCESS
EOF
start_gateway --history "$root/sale.txt"
side=$logs/democompany_kj.db
journal_entries() {
  "$host_exe" dump --company "$root/demo.db" >"$root/company.xml" || fail "the company file could not be read"
  grep -c "^  <RefNumber>G4400000001</RefNumber>" "$root/company.xml"
}

case "$scenario" in
  other-columns)
    # The file as this program makes it, then changed as another build would have it.
    "$sync_demo" twice DemoCompany "$company_path" >"$root/first.out" 2>&1 ||
      fail "the window did not open: $(cat "$root/first.out")"
    [ -s "$side" ] || fail "no side database was made"
    sqlite3 "$side" "drop table gatewaydata; create table gatewaydata(id INTEGER PRIMARY KEY AUTOINCREMENT, transaction_id, amount, action_type);
      drop table reviewrecords; create table reviewrecords(id, transaction_id, note);
      drop table transactions; create table transactions(refnum,reftype,transid,batchid,amount);
      insert into transactions values('T-7','Manual-RP','4399999999','0','15.00');" ||
      fail "the file could not be changed"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    n=$(grep -c "MessageBox" "$root/sync.out")
    # The run's one question (the back-up reminder) is its only box.
    [ "$n" -eq 1 ] || fail "$n boxes in the run: $(cat "$root/sync.out")"
    [ "$(journal_entries)" -eq 1 ] || fail "the sale was not posted: $(cat "$root/sync.out")"
    [ "$(sqlite3 -readonly "$side" "select refnum||' '||transid from transactions where reftype='Manual-RP'")" = "T-7 4399999999" ] ||
      fail "the recorded payment was not kept: $(sqlite3 -readonly "$side" 'select * from transactions')"
    grep -q "was found with tables lacking columns: transactions (id, .*; the columns were added, the rows kept" \
      "$logs/error_log.txt" || fail "the repair is not in the error log: $(cat "$logs/error_log.txt" 2>&1)"
    ;;
  text-file)
    mkdir -p "$logs"
    printf 'Notes of the week\nnot a database\n' >"$side"
    cp "$side" "$root/text-before"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 &&
      fail "the run over a text file counted as done: $(cat "$root/sync.out")"
    boxes=$(grep "MessageBox" "$root/sync.out" | grep -vc "You are about to sync")
    [ "$boxes" -eq 1 ] || fail "$boxes boxes in the run: $(cat "$root/sync.out")"
    grep -q "MessageBox.*The side database .*democompany_kj.db is not a database file.*rename it" "$root/sync.out" ||
      fail "the box does not name the file and what to do: $(cat "$root/sync.out")"
    [ "$(journal_entries)" -eq 0 ] || fail "the sale was posted without a side database"
    cmp -s "$side" "$root/text-before" || fail "the text file was changed"
    ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "ok"
