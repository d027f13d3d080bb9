#!/usr/bin/env bash
# The charge ledger as the built programs meet it, run as separate processes against the
# simulated accounting application and the gateway simulator (its duplicate window off, so that
# every second sale would be made and counted). Each scenario counts the sales at the gateway and
# reads the customer's invoices and balance in the company file.
#
#   ledger_program_test.sh SCENARIO HOST HOST_LIB GATEWAY_SIM KEYED_DEMO SWIPE_DEMO FIXTURE
#                          PROGRAM SYNC_DEMO BATCH_DEMO
#
# Scenarios:
#   two-swipes      Corner Cafe pays 42.00 with a swiped card, and the same card is swiped for
#                   the same 42.00 again: the second asks first (No), one sale
#   plain-swipes    the same through a plain reader, which gives the number: two cards of the
#                   same last four and expiry are both charged without a question, the first
#                   swiped again asks first (No); neither number is in any file of the data folder
#   second-file     Acme Tools pays 151.00 with a typed card from one company file; the same sale
#                   from a second company file under the same gateway account asks first (No)
#   ledger-removed  an approval kept as a pending write (the ledger locked when it came), then
#                   the ledger file removed: the next sale is refused with a box saying to
#                   restore it, the pending write kept
#   ledger-replaced the ledger file replaced by another machine's ledger (made by sqlite3): the
#                   next sale is refused, saying to restore it
#   full-disk-keyed the window's approval never reaches the ledger (locked when it came, and no
#                   pending file can be written, as on a full disk); the next, different sale of the customer finds the payment
#                   in the company file and is charged, not held for a reconciliation
#   fifo-pending    after a sale, a FIFO in the pending folder: the customer's next sale neither
#                   hangs nor fails; the FIFO is removed with a line in the ledger's log
#   two-flushers    an approval kept as a pending write (the ledger locked when it came) for a
#                   line closed as not charged meanwhile: a late outcome. Two programs (Acme
#                   Tools' next invoice keyed, a swipe for Corner Cafe) both read it before
#                   either writes it (each held at the ledger's flush gate until both are
#                   there): Charged Twice lists the sale once (only where the build keeps the
#                   flush gate: a build with its checks off leaves it out)
#   lost-encrypting-swipe
#                   Corner Cafe's 42.00 through the encrypting reader, its reply lost; once its
#                   request can no longer land, the same swipe of the same sale again: the
#                   gateway's list does not show that card, but it gives back the sale's order
#                   id, so the sale is found, not taken as not charged: the swipe says it went
#                   through and asks (No), one sale, no sales receipt
#   card-key-removed, card-key-replaced
#                   a plain reader's swipe charged, then the ledger's card key removed (or put in
#                   place of another installation's): the same swipe again is refused with a box
#                   saying to restore the key; one sale, one sales receipt
#   typed-card-over-stored
#                   the keyed demo pays invoice 1001 of Acme Tools, whose stored record the window
#                   would use, with a typed card: one sale on that card, the invoice paid
#   unknown-ledger-lost, unknown-folder-lost
#                   the machine's only charge so far is one of unknown outcome (its reply lost),
#                   then the ledger and its mark file removed, as a new ledger would replace them
#                   (or the whole ledger folder lost): the side database's row of that charge
#                   shows the machine's earlier use, and the next sale is refused, saying to
#                   restore the ledger; one sale
#   copy-put-back, copy-folder-put-back
#                   a backup of the ledger file (or of its whole folder) is taken after Corner
#                   Cafe's swipe; Acme Tools' keyed sale of invoice 1001 then loses its reply, and
#                   the copy is put back, as the ledger's box advises first. The keyed window and
#                   the unattended run read the gateway's list of the days the copy cannot vouch
#                   for: Acme Tools' sale there holds it (the window asks, No); a reconciliation
#                   posts it as the payment of invoice 1001. One sale for Acme Tools, no journal
#                   entry
#   swipe-copy-put-back
#                   the same with a plain reader: the backup is taken before Corner Cafe's swipe
#                   of 42.00 and put back after it; the same swipe again asks first (No), since
#                   the gateway's list shows the sale the copy does not know; one sale of 42.00
#   running-copy-put-back, running-root-put-back
#                   the backup of the ledger file (or of the whole data root: the ledger, its
#                   count of commits, the side database) taken after Corner Cafe's swipe; Acme
#                   Tools' keyed sale of invoice 1001 then loses its reply. The customer batch
#                   window lists its customers (the ledger open, Acme Tools held), the backup is
#                   put back while it waits, and the window filters again and runs: the put-back
#                   is told at the window's next use of the ledger and the gateway's list read,
#                   Acme Tools is left out; a reconciliation posts the sale as invoice 1001's
#                   payment. One sale for Acme Tools, invoice 1002 still owed
#   count-lost-put-back, count-spoiled-put-back
#                   the same backup of the ledger file put back between programs, with the count
#                   of commits deleted (or overwritten with text): the unattended run reads the
#                   gateway's list before anyone is charged and leaves Acme Tools out
#   root-put-back   the backup of the whole data root put back while no program runs: the
#                   ledger, its count and the side database agree with each other, and only the
#                   gateway's list, which the unattended run reads at its start from the ledger's
#                   newest line, shows Acme Tools' sale; Acme Tools is left out
#   count-put-back-reconciled
#                   the backup of the ledger file and its count of commits, taken after Corner
#                   Cafe's swipe, put back after Acme Tools' keyed sale of invoice 1001 lost its
#                   reply, and a reconciliation is the first program to run: the ledger agrees
#                   with its count, and only the gateway's list since the ledger's newest line
#                   shows the sale. The reconciliation posts it as the payment of invoice 1001
#                   (not as a journal entry), and the unattended run then charges Acme Tools
#                   only what it still owes (invoice 1002's 51.00)
#   logdir-ledger-lost, logdir-folder-lost
#                   unknown-ledger-lost and unknown-folder-lost for a company whose log folder is
#                   set in the set-up window, the ledger's count of commits lost with the ledger:
#                   the side database in that folder shows the earlier use; one sale
set -u
scenario=$1
host_exe=$2
. "$3"  # the shared host set-up (app/testing/scripts/host_test_lib.sh)
sim_exe=$4
keyed_demo=$5
swipe_demo=$6
fixture=$7
program_exe=$8
sync_demo=$9
batch_demo=${10}
company_path='C:\Books\Demo Company.qbw'
# The gateway simulator's helpers and the exit trap (app/testing/scripts/gateway_sim.sh).
. "$(dirname "$3")/gateway_sim.sh"

# The successful sales at the gateway, whatever their record or card.
count_sales() { count_all_at_gateway sale; }
serve() {  # company-db socket reported-path output
  "$host_exe" serve --company "$1" --create-demo --fixture "$fixture" --socket "$2" \
    --reported-path "$3" >"$4" 2>&1 </dev/null &
  bg_pids+=("$!")
  wait_long "$4" '^ready' || fail "host never got ready: $(cat "$4")"
}
mkdir -p "$logs"
serve "$root/demo.db" "$KJ_TESSARO_SOCKET_DIR" "$company_path" "$root/host.out"

# What the company file (DB, default the demo's) holds: "<name>|<balance>" of CUSTOMER, the
# open balance of invoice REF, the sales receipts of CUSTOMER.
dump() { "$host_exe" dump --company "${2:-$root/demo.db}" >"$root/company-now.xml" || fail "the company file could not be read"; }
balance_of() {  # customer [db]
  dump "$1" "${2:-}"
  awk -v who="$1" '/^<CustomerRet>/ { name = ""; balance = "" }
    /^  <FullName>/ { gsub(/ *<\/?FullName>/, ""); name = $0 }
    /^  <Balance>/ { gsub(/ *<\/?Balance>/, ""); balance = $0 }
    /^<\/CustomerRet>/ && name == who { print balance }' "$root/company-now.xml"
}
invoice_open() {  # ref
  dump "$1"
  awk -v ref="$1" '/^<InvoiceRet>/ { number = ""; open = "" }
    /^  <RefNumber>/ { gsub(/ *<\/?RefNumber>/, ""); number = $0 }
    /^  <BalanceRemaining>/ { gsub(/ *<\/?BalanceRemaining>/, ""); open = $0 }
    /^<\/InvoiceRet>/ && number == ref { print open }' "$root/company-now.xml"
}
receipts_of() {  # customer
  dump "$1"
  awk -v who="$1" '/^<SalesReceiptRet>/ { ours = 0 }
    /<FullName>/ { v = $0; gsub(/ *<\/?FullName>/, "", v); if (v == who) ours = 1 }
    /^<\/SalesReceiptRet>/ && ours { n++ }
    END { print n + 0 }' "$root/company-now.xml"
}

ledger=$KJ_DATA_ROOT/ledger/charges.db
# The successful sales on stored record ID.
count_record_sales() { count_at_gateway sale "$1"; }  # id
# The records of KIND (JournalEntryRet, ReceivePaymentRet) whose reference begins with REF.
count_records() {  # kind ref
  dump
  awk -v kind="$1" -v ref="$2" '$0 == "<" kind ">" { inside = 1; hit = 0 }
    inside && index($0, "<RefNumber>" ref) == 3 { hit = 1 }
    $0 == "</" kind ">" { if (hit) n++; inside = 0 }
    END { print n + 0 }' "$root/company-now.xml"
}
# Takes the ledger's write lock and keeps it until the file `unlock` exists; what the file
# `while-locked.sql` holds then is run in the same transaction.
lock_ledger() {
  { echo "begin immediate;"; echo ".print locked"
    for _ in $(seq 1200); do [ -e "$root/unlock" ] && break; sleep 0.1; done
    [ -f "$root/while-locked.sql" ] && cat "$root/while-locked.sql"
    echo "commit;"; } | sqlite3 "$ledger" >"$root/lock.out" 2>&1 &
  locker=$!
  bg_pids+=("$locker")
  wait_long "$root/lock.out" '^locked' || fail "the ledger could not be locked: $(cat "$root/lock.out")"
}
unlock_ledger() { touch "$root/unlock"; wait "$locker"; rm -f "$root/unlock"; }
# Corner Cafe's swipe makes the ledger's first line and its count of commits ($count_file), with
# a gateway that will lose the reply of Acme Tools' sale.
swipe_before_a_lost_reply() {
  export KJ_IN_FLIGHT_SECONDS=0
  start_gateway --duplicate-window 0 --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777001</Velt_ID>'
  "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 >"$root/s1.out" 2>&1 ||
    fail "Corner Cafe's swipe was not approved"
  count_file=$(dirname "$(dirname "$ledger")")/charges.db.commits
  [ -f "$count_file" ] || fail "no count of commits at $count_file: the test proves nothing"
}
# Acme Tools' balance charged at the keyed window: the gateway makes the sale, its reply is lost.
charge_acme_reply_lost() {
  "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
    fail "the sale whose reply was lost was taken as approved"
  history=$root/now.txt
  gateway_history_now "$root/now.txt"
  [ "$(count_at_gateway sale 777001 100.00)" -eq 1 ] || fail "the gateway did not make the sale: the test proves nothing"
  unset history
}
# A keyed sale of Acme Tools' first open invoice with its stored card, whose approval comes while
# the ledger is locked (the gateway answers 8 s after the sale arrives).
approval_while_locked() {
  export KJ_GATEWAY_TIMEOUT_SECONDS=60
  start_gateway --duplicate-window 0 --fault 'ProcessTransaction:delay=8000,times=1,match=<Velt_ID>777001</Velt_ID>'
  "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &
  keyed=$!
  bg_pids+=("$keyed")
  for _ in $(seq 1200); do
    [ -n "$(sqlite3 -readonly "$ledger" "select id from charges where payer='Acme Tools'" 2>/dev/null)" ] && break
    sleep 0.05
  done
  lock_ledger
  wait "$keyed" || fail "the keyed sale was not approved: $(cat "$root/k1.out")"
  [ "$(invoice_open 1001)" = 0.00 ] || fail "the payment was not posted: $(invoice_open 1001)"
}

case "$scenario" in
  two-swipes)
    start_gateway --duplicate-window 0
    before=$(receipts_of 'Corner Cafe')
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 >"$root/s1.out" 2>&1 ||
      fail "the first swipe was not approved"
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 >"$root/s2.out" 2>&1 &&
      fail "the same swipe again was charged"
    grep -q "Corner Cafe's charge of 42.00 .*was approved by the gateway.*Charge Corner Cafe 42.00 again?" \
      "$root/s2.out" || fail "the second swipe did not ask first"
    stop_gateway
    [ "$(count_sales)" -eq 1 ] || fail "$(count_sales) sales for one: $(cat "$root/history.txt")"
    [ "$(receipts_of 'Corner Cafe')" -eq $((before + 1)) ] ||
      fail "Corner Cafe holds $(receipts_of 'Corner Cafe') sales receipts, $before before the swipes"
    ;;
  plain-swipes)
    start_gateway --duplicate-window 0
    before=$(receipts_of 'Corner Cafe')
    first=4012888888881881 other=4111000000001881  # the same last four, the same expiry
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 $first 1128 plain >"$root/s1.out" 2>&1 ||
      fail "the first swipe was not approved"
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 $other 1128 plain >"$root/s2.out" 2>&1 ||
      fail "another card of the same last four and expiry was not charged"
    grep -q "again?" "$root/s2.out" && fail "another card was taken for the first"
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 $first 1128 plain >"$root/s3.out" 2>&1 &&
      fail "the same card swiped again was charged"
    grep -q "Corner Cafe's charge of 42.00 .*on the swiped card h:[0-9a-f]* was approved by the gateway.*Charge Corner Cafe 42.00 again?" \
      "$root/s3.out" || fail "the same card swiped again did not ask first"
    found=$(grep -rlE "$first|$other" "$KJ_DATA_ROOT")
    [ -z "$found" ] || fail "a card number is kept in the clear in: $found"
    [ "$(sqlite3 -readonly "$ledger" "select count(distinct instrument) from charges where instrument like 'card h:%'")" -eq 2 ] ||
      fail "the swipes are not named by their digests: $(sqlite3 -readonly "$ledger" 'select instrument from charges')"
    stop_gateway
    [ "$(count_sales)" -eq 2 ] || fail "$(count_sales) sales for two: $(cat "$root/history.txt")"
    [ "$(receipts_of 'Corner Cafe')" -eq $((before + 2)) ] ||
      fail "Corner Cafe holds $(receipts_of 'Corner Cafe') sales receipts, $before before the swipes"
    ;;
  second-file)
    other_path='C:\Books\Branch Office.qbw'
    serve "$root/branch.db" "$root/sock-other" "$other_path" "$root/host-other.out"
    start_gateway --duplicate-window 0
    "$keyed_demo" setup BranchOffice >/dev/null || fail "credentials not stored for the second file"
    "$keyed_demo" amount DemoCompany "$company_path" 'Acme Tools' 151.00 4111111111111111 1229 \
      >"$root/k1.out" 2>&1 || fail "the first sale was not approved"
    KJ_TESSARO_SOCKET_DIR=$root/sock-other "$keyed_demo" amount BranchOffice "$other_path" \
      'Acme Tools' 151.00 4111111111111111 1229 >"$root/k2.out" 2>&1 &&
      fail "the second company file charged the same sale again"
    grep -q "Acme Tools' charge of 151.00 .*from the company file 'DemoCompany' was approved.*Charge Acme Tools 151.00 again?" \
      "$root/k2.out" || fail "the second company file did not ask first"
    stop_gateway
    [ "$(count_sales)" -eq 1 ] || fail "$(count_sales) sales for one: $(cat "$root/history.txt")"
    [ "$(balance_of 'Acme Tools')" = 0.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools') in the first file"
    [ "$(balance_of 'Acme Tools' "$root/branch.db")" = 151.00 ] ||
      fail "Acme Tools owes $(balance_of 'Acme Tools' "$root/branch.db") in the second file"
    ;;
  ledger-removed|ledger-replaced)
    approval_while_locked
    [ -n "$(ls "$ledger.pending" 2>/dev/null)" ] || fail "no pending write was kept: the test proves nothing"
    if [ "$scenario" = ledger-removed ]; then
      rm -f "$ledger"
      says='is missing while'
    else
      # Another machine's ledger: its own mark, one charge of its own.
      rm -f "$ledger"
      sqlite3 "$ledger" "create table charges(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT NULL, payer TEXT NOT NULL, cents INTEGER NOT NULL, pays TEXT NOT NULL, path TEXT NOT NULL, match_element TEXT NOT NULL, match_value TEXT NOT NULL, time TEXT NOT NULL, state TEXT NOT NULL, trans_id TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '', updated TEXT NOT NULL); create table installation(id TEXT NOT NULL); insert into installation values('0123456789abcdef0123456789abcdef'); insert into charges(company,payer,cents,pays,path,match_element,match_value,time,state,updated) values('Other','Someone',100,'balance','batch','','','20260101000000','posted','20260101000000');" ||
        fail "the other ledger could not be made"
      says="is not this machine's ledger"
    fi
    unlock_ledger
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k2.out" 2>&1 &&
      fail "a sale was charged over a ledger that is not this machine's"
    grep -q "charge ledger could not be used.*$says.*restore the ledger file from a backup" "$root/k2.out" ||
      fail "the ledger was not refused plainly: $(cat "$root/k2.out")"
    [ -n "$(ls "$ledger.pending" 2>/dev/null)" ] || fail "the pending write was thrown away"
    stop_gateway
    [ "$(count_sales)" -eq 1 ] || fail "$(count_sales) sales: $(cat "$root/history.txt")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "invoice 1001 is open: $(invoice_open 1001)"
    [ "$(balance_of 'Acme Tools')" = 51.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools')"
    ;;
  full-disk-keyed)
    # No pending write can be kept on disk, as on a full disk: the pending folder's name is a
    # link to a folder that does not exist, so the folder can be neither made nor written.
    mkdir -m 700 -p "$(dirname "$ledger")"
    ln -s "$root/no-such-folder/pending" "$ledger.pending"
    approval_while_locked
    unlock_ledger
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = intent ] ||
      fail "the approval reached the ledger: the test proves nothing"
    # The next, different sale: invoice 1002 (51.00), the first request's window taken as passed.
    KJ_IN_FLIGHT_SECONDS=0 "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' \
      >"$root/k2.out" 2>&1 || fail "the customer's next sale was held"
    grep -qi "record the received payment" "$root/k2.out" &&
      fail "the window told to record by hand a payment the company file holds"
    stop_gateway
    [ "$(count_sales)" -eq 2 ] || fail "$(count_sales) sales for two invoices: $(cat "$root/history.txt")"
    [ "$(invoice_open 1001)" = 0.00 ] && [ "$(invoice_open 1002)" = 0.00 ] ||
      fail "invoices 1001/1002 open: $(invoice_open 1001)/$(invoice_open 1002)"
    [ "$(balance_of 'Acme Tools')" = 0.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools')"
    ;;
  fifo-pending)
    start_gateway --duplicate-window 0
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 ||
      fail "the first sale was not approved"
    mkdir -p "$ledger.pending"
    mkfifo "$ledger.pending/5"
    # The customer's next invoice (1002, 51.00).
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k2.out" 2>&1 &
    keyed=$!
    bg_pids+=("$keyed")
    # Bounded: a program that hangs on the FIFO never ends.
    for _ in $(seq 1200); do kill -0 "$keyed" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$keyed" 2>/dev/null && fail "the program hangs on the FIFO in the pending folder"
    wait "$keyed" || fail "the sale was not approved"
    [ -e "$ledger.pending/5" ] && fail "the FIFO was left in the pending folder"
    grep -q "pending.5 from the pending writes: it is not one" "$(dirname "$ledger")/ledger_log.txt" ||
      fail "no line in the ledger's log says what was removed"
    stop_gateway
    [ "$(count_sales)" -eq 2 ] || fail "$(count_sales) sales for two invoices: $(cat "$root/history.txt")"
    [ "$(invoice_open 1001)" = 0.00 ] && [ "$(invoice_open 1002)" = 0.00 ] ||
      fail "invoices 1001/1002 open: $(invoice_open 1001)/$(invoice_open 1002)"
    [ "$(balance_of 'Acme Tools')" = 0.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools')"
    ;;
  two-flushers)
    corner_before=$(receipts_of 'Corner Cafe')
    approval_while_locked
    pending=$(ls "$ledger.pending" 2>/dev/null)
    [ -n "$pending" ] || fail "no pending write was kept: the test proves nothing"
    trans_id=$(sed -n 3p "$ledger.pending/$pending")
    [ -n "$trans_id" ] || fail "the pending write names no transaction: $(cat "$ledger.pending/$pending")"
    # Before the approval is written, its line is closed as not charged, as a resolver that met it
    # first closes it: the approval, when written, is a late outcome.
    echo "update charges set state='not-charged', reason='not in the transaction list' where payer='Acme Tools';" \
      >"$root/while-locked.sql"
    unlock_ledger
    # The gate: each program waits at its flush, after reading the pending write, until this
    # script closes the FIFO it holds open (the programs get no copy of it).
    gate=$root/gate
    mkdir "$gate" && mkfifo "$gate/release" || fail "the gate could not be made"
    exec 5<>"$gate/release"
    KJ_LEDGER_FLUSH_GATE=$gate "$keyed_demo" amount DemoCompany "$company_path" 'Acme Tools' \
      51.00 5555555555554444 1230 >"$root/k2.out" 2>&1 5>&- &
    keyed=$!
    bg_pids+=("$keyed")
    KJ_LEDGER_FLUSH_GATE=$gate "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 \
      4012888888881881 1128 >"$root/s1.out" 2>&1 5>&- &
    swiped=$!
    bg_pids+=("$swiped")
    for _ in $(seq 1200); do
      [ "$(ls "$gate" | grep -c '^parked-')" -eq 2 ] && break
      kill -0 "$keyed" 2>/dev/null && kill -0 "$swiped" 2>/dev/null || break
      sleep 0.1
    done
    [ "$(ls "$gate" | grep -c '^parked-')" -eq 2 ] ||
      fail "the two programs did not both read the pending write before writing it: $(ls "$gate")"
    exec 5>&-
    wait "$keyed" || fail "Acme Tools' sale of invoice 1002 was not approved"
    wait "$swiped" || fail "Corner Cafe's swipe was not approved"
    [ -e "$ledger.pending/$pending" ] && fail "the pending write is still there"
    rows=$(sqlite3 -readonly "$ledger" "select count(*) from charged_twice where second_trans_id='$trans_id'")
    [ "$rows" -eq 1 ] ||
      fail "Charged Twice lists the sale $rows times: $(sqlite3 -readonly "$ledger" 'select * from charged_twice')"
    late=$(sqlite3 -readonly "$ledger" "select count(*) from late_outcomes where trans_id='$trans_id'")
    [ "$late" -eq 1 ] || fail "$late late outcomes kept for the one approval"
    stop_gateway
    [ "$(count_sales)" -eq 3 ] || fail "$(count_sales) sales for three: $(cat "$root/history.txt")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "invoice 1001 is open: $(invoice_open 1001)"
    [ "$(invoice_open 1002)" = 0.00 ] || fail "invoice 1002 is open: $(invoice_open 1002)"
    [ "$(balance_of 'Acme Tools')" = 0.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools')"
    [ "$(receipts_of 'Corner Cafe')" -eq $((corner_before + 1)) ] ||
      fail "Corner Cafe holds $(receipts_of 'Corner Cafe') sales receipts, $corner_before before"
    ;;
  lost-encrypting-swipe)
    start_gateway --duplicate-window 0 --fault 'ProcessTransaction:drop,times=1,match=<MagData>'
    before=$(receipts_of 'Corner Cafe')
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 >"$root/s1.out" 2>&1 &&
      fail "the swipe whose reply was lost was taken as approved"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Corner Cafe'")" = unknown ] ||
      fail "the lost swipe is not of unknown outcome: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    gateway_history_now "$root/now.txt"
    grep -q 'type=sale&' "$root/now.txt" || fail "the gateway did not make the sale: the test proves nothing"
    # The request can no longer land: the list is read, and would show the sale if it could.
    KJ_IN_FLIGHT_SECONDS=0 "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 \
      >"$root/s2.out" 2>&1 && fail "the same swipe was charged again"
    grep -q "Corner Cafe's charge of 42.00 .*was approved by the gateway (Transaction ID: [0-9]*) and is not recorded in the company file yet.*Charge Corner Cafe again anyway?" \
      "$root/s2.out" || fail "the same swipe did not ask, saying the sale went through: $(cat "$root/s2.out")"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Corner Cafe'")" = charged-not-posted ] ||
      fail "the lost swipe was not found: $(sqlite3 -readonly "$ledger" 'select state, reason from charges')"
    stop_gateway
    [ "$(count_sales)" -eq 1 ] || fail "$(count_sales) sales for one swipe: $(cat "$root/history.txt")"
    [ "$(receipts_of 'Corner Cafe')" -eq "$before" ] ||
      fail "Corner Cafe holds $(receipts_of 'Corner Cafe') sales receipts, $before before the swipes"
    ;;
  card-key-removed|card-key-replaced)
    start_gateway --duplicate-window 0
    before=$(receipts_of 'Corner Cafe')
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 plain >"$root/s1.out" 2>&1 ||
      fail "the first swipe was not approved"
    [ -s "$ledger.cardkey" ] || fail "no card key was made: the test proves nothing"
    if [ "$scenario" = card-key-removed ]; then
      rm -f "$ledger.cardkey"
      says='is missing while the ledger names swiped cards'
    else
      # Another installation's key: 256 random bits of its own.
      head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$root/other.cardkey"
      echo >>"$root/other.cardkey"
      install -m 600 "$root/other.cardkey" "$ledger.cardkey"
      says="is not this installation's key"
    fi
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 plain >"$root/s2.out" 2>&1 &&
      fail "the same swipe was charged under a key that is not the installation's"
    grep -q "charge ledger could not be used.*card key.*$says.*restore it from a backup" "$root/s2.out" ||
      fail "the key was not refused plainly: $(cat "$root/s2.out")"
    # A second swipe of another card is refused as well: the key names every plain swipe.
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4111111111111111 1229 plain >"$root/s3.out" 2>&1 &&
      fail "another swipe was charged under a key that is not the installation's"
    stop_gateway
    [ "$(count_sales)" -eq 1 ] || fail "$(count_sales) sales for one: $(cat "$root/history.txt")"
    [ "$(receipts_of 'Corner Cafe')" -eq $((before + 1)) ] ||
      fail "Corner Cafe holds $(receipts_of 'Corner Cafe') sales receipts, $before before the swipes"
    ;;
  unknown-ledger-lost|unknown-folder-lost)
    start_gateway --duplicate-window 0 --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
      fail "the sale whose reply was lost was taken as approved"
    [ "$(sqlite3 -readonly "$ledger" "select count(*) from charges")" -eq 1 ] &&
      [ "$(sqlite3 -readonly "$ledger" "select state from charges")" = unknown ] ||
      fail "the machine's only charge is not one of unknown outcome: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    side=$(ls "$logs"/*_kj.db 2>/dev/null | head -1)
    [ -n "$side" ] && [ "$(sqlite3 -readonly "$side" "select count(*) from transactions where coalesce(transid,'')<>''")" -eq 0 ] ||
      fail "the side database holds a row with a transaction id: the test proves nothing"
    if [ "$scenario" = unknown-ledger-lost ]; then
      rm -f "$ledger" "$ledger.installation"  # the next program would make them anew
    else
      rm -rf "$(dirname "$ledger")"
    fi
    says="is missing while the side database .* holds payments made on this machine"
    [ -e "$ledger.pending" ] && fail "a pending write shows the earlier use: the test proves nothing"
    KJ_IN_FLIGHT_SECONDS=0 "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k2.out" 2>&1 &&
      fail "the customer was charged again over a lost ledger"
    grep -Eq "charge ledger could not be used.*($says)" "$root/k2.out" ||
      fail "the lost ledger was not refused plainly: $(cat "$root/k2.out")"
    stop_gateway
    [ "$(count_sales)" -eq 1 ] || fail "$(count_sales) sales for one: $(cat "$root/history.txt")"
    ;;
  copy-put-back|copy-folder-put-back)
    start_gateway --duplicate-window 0 --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 >"$root/s1.out" 2>&1 ||
      fail "Corner Cafe's swipe was not approved"
    # The backup of this machine, taken the day before.
    folder=$(dirname "$ledger")
    if [ "$scenario" = copy-put-back ]; then
      cp "$ledger" "$root/copy.db"
    else
      cp -a "$folder" "$root/copy-folder"
    fi
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
      fail "the sale whose reply was lost was taken as approved"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = unknown ] ||
      fail "Acme Tools' sale is not of unknown outcome: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    history=$root/now.txt
    gateway_history_now "$root/now.txt"
    [ "$(count_record_sales 777001)" -eq 1 ] || fail "the gateway did not make the sale: the test proves nothing"
    unset history
    if [ "$scenario" = copy-put-back ]; then
      cp "$root/copy.db" "$ledger"
    else
      rm -rf "$folder" && cp -a "$root/copy-folder" "$folder"
    fi
    [ "$(sqlite3 -readonly "$ledger" "select id from installation")" = "$(cat "$ledger.installation")" ] ||
      fail "the copy is not this machine's ledger: the test proves nothing"
    [ "$(sqlite3 -readonly "$ledger" "select count(*) from charges where payer='Acme Tools'")" -eq 0 ] ||
      fail "the copy knows Acme Tools' sale: the test proves nothing"
    # The request can no longer land: were the copy taken at its word, nothing would hold Acme.
    KJ_IN_FLIGHT_SECONDS=0 "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k2.out" 2>&1 &&
      fail "Acme Tools was charged again over a ledger put back from an older copy"
    grep -q "put back from an older copy.*Transaction ID [0-9]*, 100.00 for 'Acme Tools'" "$root/k2.out" ||
      fail "the window did not say what the gateway's list showed: $(cat "$root/k2.out")"
    grep -q "Acme Tools' sale of 100.00 .*was found in the gateway's transaction list.*Charge Acme Tools again anyway?" \
      "$root/k2.out" || fail "the window did not ask about the sale found: $(cat "$root/k2.out")"
    "$program_exe" /kjfn=DemoCompany '/acct="Undeposited Funds"' >"$root/u.out" 2>&1 </dev/null
    [ "$(invoice_open 1002)" = 51.00 ] || fail "the unattended run charged Acme Tools' invoice 1002: $(cat "$root/u.out")"
    "$sync_demo" run DemoCompany "$company_path" "$(date -d '-7 days' +%m/%d/%Y)" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "Posted as the received payment G[0-9]* of 'Acme Tools'" "$root/sync.out" ||
      fail "the found sale was not posted as Acme Tools' payment: $(cat "$root/sync.out")"
    stop_gateway
    [ "$(count_record_sales 777001)" -eq 1 ] ||
      fail "Acme Tools was charged $(count_record_sales 777001) times: $(cat "$root/history.txt")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "invoice 1001 is open: $(invoice_open 1001)"
    [ "$(invoice_open 1002)" = 51.00 ] || fail "invoice 1002 is $(invoice_open 1002)"
    [ "$(count_records JournalEntryRet G)" -eq 0 ] || fail "a sale was booked as a journal entry"
    ;;
  running-copy-put-back|running-root-put-back|count-lost-put-back|count-spoiled-put-back|root-put-back)
    # Every request is taken as one that can no longer land: were the copy taken at its word,
    # nothing would hold Acme Tools.
    swipe_before_a_lost_reply
    # The backup of this machine, taken the day before.
    if [ "${scenario#running-}" = root-put-back ]; then
      cp -a "$KJ_DATA_ROOT" "$root/backup"
    else
      cp "$ledger" "$root/copy.db"
    fi
    charge_acme_reply_lost
    case "$scenario" in
      running-*)
        start_waiting "$root/b1.out" "$batch_demo" refilter "$company_path"
        wait_long "$root/b1.out" '^Listed [1-9]' || fail "the batch window listed nobody: $(cat "$root/b1.out")"
        # The ledger is open in the window, and holds Acme Tools: not listed.
        grep -q '| Acme Tools |' "$root/b1.out" && fail "the batch window lists Acme Tools before the copy is put back: the test proves nothing"
        ;;
    esac
    case "$scenario" in
      running-copy-put-back|count-*) cp "$root/copy.db" "$ledger" ;;
      # Restored over the files in place, as a backup tool writes them back.
      *root-put-back) cp -a "$root/backup/." "$KJ_DATA_ROOT/" ;;
    esac
    case "$scenario" in
      count-lost-put-back) rm -f "$count_file" ;;
      count-spoiled-put-back) printf 'the count of this ledger\n' >"$count_file" ;;
    esac
    [ "$(sqlite3 -readonly "$ledger" "select count(*) from charges where payer='Acme Tools'")" -eq 0 ] ||
      fail "the copy knows Acme Tools' sale: the test proves nothing"
    if [ "${scenario#running-}" = root-put-back ]; then
      [ "$(cat "$count_file" | tr -d ' \n')" = "$(sqlite3 -readonly "$ledger" 'select n from commits')" ] ||
        fail "the count put back is not the copy's own: the test proves nothing"
    fi
    case "$scenario" in
      running-*)
        go_on
        out=$root/b1.out
        ;;
      *)
        "$program_exe" /kjfn=DemoCompany '/acct="Undeposited Funds"' >"$root/u.out" 2>&1 </dev/null
        out=$root/u.out
        ;;
    esac
    [ "$(invoice_open 1002)" = 51.00 ] || fail "Acme Tools was charged again: $(cat "$out")"
    case "$scenario" in
      running-copy-put-back) says="was put back from an older copy: it holds" ;;
      running-root-put-back) says="put back from an older copy while this program ran" ;;
      count-lost-put-back) says="count of commits .* is missing" ;;
      count-spoiled-put-back) says="count of commits .* does not hold a count" ;;
      root-put-back) says="not put back from a backup together with its count of commits or its whole data root.*Transaction ID [0-9]*, [0-9.]* for 'Acme Tools'" ;;
    esac
    grep -rq "$says" "$out" "$(dirname "$ledger")/ledger_log.txt" ||
      fail "the ledger did not say why it read the gateway's list: $(cat "$out")"
    "$sync_demo" run DemoCompany "$company_path" "$(date -d '-7 days' +%m/%d/%Y)" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    stop_gateway
    [ "$(count_record_sales 777001)" -eq 1 ] ||
      fail "Acme Tools was charged $(count_record_sales 777001) times: $(cat "$root/history.txt")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "invoice 1001 is open: $(invoice_open 1001): $(cat "$root/sync.out")"
    [ "$(invoice_open 1002)" = 51.00 ] || fail "invoice 1002 is $(invoice_open 1002)"
    [ "$(count_records JournalEntryRet G)" -eq 0 ] || fail "a sale was booked as a journal entry"
    ;;
  count-put-back-reconciled)
    swipe_before_a_lost_reply
    cp "$ledger" "$root/copy.db"
    cp "$count_file" "$root/copy.commits"
    charge_acme_reply_lost
    cp "$root/copy.db" "$ledger"
    cp "$root/copy.commits" "$count_file"
    [ "$(sqlite3 -readonly "$ledger" "select count(*) from charges where payer='Acme Tools'")" -eq 0 ] ||
      fail "the copy knows Acme Tools' sale: the test proves nothing"
    [ "$(tr -d ' \n' <"$count_file")" = "$(sqlite3 -readonly "$ledger" 'select n from commits')" ] ||
      fail "the count put back is not the copy's own: the test proves nothing"
    "$sync_demo" run DemoCompany "$company_path" "$(date -d '-7 days' +%m/%d/%Y)" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "Posted as the received payment G[0-9]* of 'Acme Tools'" "$root/sync.out" ||
      fail "the sale the ledger lacks was not posted as Acme Tools' payment: $(cat "$root/sync.out")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "invoice 1001 is open: $(invoice_open 1001): $(cat "$root/sync.out")"
    [ "$(count_records JournalEntryRet G)" -eq 0 ] || fail "a sale was booked as a journal entry: $(cat "$root/sync.out")"
    "$program_exe" /kjfn=DemoCompany '/acct="Undeposited Funds"' >"$root/u.out" 2>&1 </dev/null
    stop_gateway
    [ "$(count_at_gateway sale 777001 100.00)" -eq 1 ] && [ "$(count_at_gateway sale 777001)" -le 2 ] &&
      [ "$(count_at_gateway sale 777001 151.00)" -eq 0 ] ||
      fail "Acme Tools was charged over what it owed: $(grep 777001 "$root/history.txt")"
    [ "$(invoice_open 1002)" = 0.00 ] || fail "invoice 1002 is $(invoice_open 1002): $(cat "$root/u.out")"
    ;;
  swipe-copy-put-back)
    start_gateway --duplicate-window 0
    before=$(receipts_of 'Corner Cafe')
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 17.00 4111000000001881 1128 plain >"$root/s0.out" 2>&1 ||
      fail "the first swipe was not approved"
    cp "$ledger" "$root/copy.db"
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 plain >"$root/s1.out" 2>&1 ||
      fail "the swipe was not approved"
    cp "$root/copy.db" "$ledger"
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 plain >"$root/s2.out" 2>&1 &&
      fail "the same swipe was charged again over a ledger put back from an older copy"
    grep -q "Corner Cafe's sale of 42.00 .*was approved by the gateway.*Charge Corner Cafe 42.00 again?" \
      "$root/s2.out" || fail "the same swipe did not ask first: $(cat "$root/s2.out")"
    stop_gateway
    [ "$(count_sales)" -eq 2 ] || fail "$(count_sales) sales for two: $(cat "$root/history.txt")"
    [ "$(receipts_of 'Corner Cafe')" -eq $((before + 2)) ] ||
      fail "Corner Cafe holds $(receipts_of 'Corner Cafe') sales receipts, $before before the swipes"
    ;;
  logdir-ledger-lost|logdir-folder-lost)
    "$keyed_demo" logdir DemoCompany 'D:\KJ Logs\Demo Company' >"$root/logdir.out" 2>&1 ||
      fail "the log folder was not set: $(cat "$root/logdir.out")"
    own_logs="$KJ_DATA_ROOT/drive_d/KJ Logs/Demo Company"
    start_gateway --duplicate-window 0 --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
      fail "the sale whose reply was lost was taken as approved"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges")" = unknown ] ||
      fail "the machine's only charge is not one of unknown outcome: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    side=$(ls "$own_logs"/*_kj.db 2>/dev/null | head -1)
    [ -n "$side" ] && [ "$(sqlite3 -readonly "$side" "select count(*) from transactions")" -ge 1 ] ||
      fail "the company's own log folder holds no side database row: the test proves nothing"
    [ -z "$(ls "$logs"/*_kj.db 2>/dev/null)" ] || fail "the default log folder holds a side database: the test proves nothing"
    # Everything of the ledger goes, as a new ledger would replace it: the file, its mark and
    # its count of commits (or the whole folder).
    if [ "$scenario" = logdir-ledger-lost ]; then
      rm -f "$ledger" "$ledger.installation"
    else
      rm -rf "$(dirname "$ledger")"
    fi
    rm -f "$KJ_DATA_ROOT"/*.commits
    KJ_IN_FLIGHT_SECONDS=0 "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k2.out" 2>&1 &&
      fail "the customer was charged again over a lost ledger"
    grep -q "charge ledger could not be used.*is missing while the side database .*KJ Logs.* holds payments made on this machine" \
      "$root/k2.out" || fail "the lost ledger was not refused plainly: $(cat "$root/k2.out")"
    stop_gateway
    [ "$(count_sales)" -eq 1 ] || fail "$(count_sales) sales for one: $(cat "$root/history.txt")"
    [ "$(invoice_open 1001)" = 100.00 ] || fail "invoice 1001 is $(invoice_open 1001)"
    ;;
  typed-card-over-stored)
    # Acme Tools has a stored record, which the window uses unless told otherwise (and hides the
    # card/check choice meanwhile): the keyed demo types a card for invoice 1001 instead.
    start_gateway --duplicate-window 0
    "$keyed_demo" invoice DemoCompany "$company_path" 'Acme Tools' 1001 5555555555554444 1230 \
      >"$root/k1.out" 2>&1 || fail "the typed card was not charged: $(cat "$root/k1.out")"
    stop_gateway
    [ "$(count_sales)" -eq 1 ] || fail "$(count_sales) sales for one: $(cat "$root/history.txt")"
    grep -q 'cc_number=[^&]*4444&' "$root/history.txt" || fail "the stored record was charged, not the typed card: $(cat "$root/history.txt")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "invoice 1001 is open: $(invoice_open 1001)"
    ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "ok"
