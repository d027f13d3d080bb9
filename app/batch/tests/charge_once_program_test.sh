#!/usr/bin/env bash
# The built programs as an operator runs them side by side and one after another, against the
# simulated accounting application and the gateway simulator with its drop and delay faults:
# whatever the order, a payer is charged once. The gateway simulator's own history counts the
# sales (or vendor credits) of the payer's stored record at the end.
#
#   charge_once_program_test.sh SCENARIO PROGRAM HOST HOST_LIB GATEWAY_SIM KEYED_DEMO BATCH_DEMO
#                               SYNC_DEMO VENDOR_DEMO FIXTURE
#
# Scenarios:
#   reconcile-customer  a batch charge whose reply is dropped, the unattended run (held), the
#                       reconciliation, the unattended run again: one sale for Lakeside Florist
#   vendor-afresh       a vendor batch credit dropped, the ledger lost and made afresh: the
#                       gateway's list read before the next vendor batch shows the payment
#                       (a credit, the bill's reference as its order id), which holds the
#                       vendor; the reconciliation posts it as the bill payment: bill 112 paid
#                       once
#   reconcile-vendor    a vendor batch credit dropped, a second vendor batch (held), the
#                       reconciliation, a third vendor batch: one credit for the dropped bill
#   keyed-unattended    the keyed window pays Acme Tools while the gateway is slow; the
#                       unattended run starts meanwhile and leaves Acme Tools out
#   two-batches         two unattended runs side by side over one ledger file, the first slow
#   late-keyed          the keyed sale times out, the gateway takes it later; the person types
#                       the same sale again at once: held, not sent
#   posting-sync        the gateway makes the keyed sale at once and holds its reply; a
#                       reconciliation meanwhile finds the sale while the window still waits to
#                       record it: one entry "G<id>" in the company file for the one sale
#   clock-step          late-keyed, the sale typed again after the local clock stepped an hour
#                       ahead (summer time begins): still held, not sent
#   typed-stored        a card typed at the keyed window times out; the unattended run meets
#                       the same card as Lakeside Florist's stored record and leaves it out
#   late-sale           the keyed sale times out and its line is closed as not charged (the
#                       in-flight window set to nothing); the sale typed again goes through and
#                       the first lands later: the reconciliation lists both as possibly charged
#                       twice, and the person marks the late one seen in the list's window
#   refused-bill        someone pays bill 12 by hand in the company file while the vendor
#                       batch's credit for it is on its way; the company file refuses the batch's
#                       bill payment (nothing is owed on the bill any more): the reconciliation
#                       takes the payment up again, whatever the side database says, and it and
#                       the vendor's hold say what to record
#   shared-reference    the vendor has two open bills "B-32"; the reply of the second one's
#                       credit is dropped: the reconciliation records that payment against the
#                       second bill, not the first the reference finds
#   two-companies       a second company file on the same machine (its own host, the same data
#                       root and so the same ledger): Acme Tools' stored record, whose sale from
#                       the first file timed out and is still on its way, is not charged from
#                       the second
#   bills-paid-meanwhile    the vendor batch window lists bills 112 and 12; a second user of the
#                       company file pays both; "Update", then "Pay Bills!": no credit is sent
#   balances-paid-meanwhile the customer batch window lists its customers; a second user records
#                       a payment of every balance; "Filter", then "Run Batch": nobody is charged
#   filter-matches-nobody   the customer batch window lists its customers; "Filter" again with a
#                       "Customer Mod Between" range no customer was changed in, then "Run
#                       Batch": nobody is charged
#   released-other-payer
#                       Acme Tools' card sale for invoice 1001 loses its reply; Corner Cafe is
#                       charged with the same card, the person answers Yes to the question about
#                       Acme Tools' charge; the reconciliation posts Acme Tools' sale as the
#                       payment of invoice 1001, and Acme Tools' next sale pays another invoice
#   lone-late-sale      the keyed sale for invoice 1001 times out, a batch fill closes its line as
#                       not charged, and the sale lands afterwards: the reconciliation posts it as
#                       invoice 1001's payment (not a second charge), and the unattended run
#                       charges only what is still open
#   kept-review         a manual review stopped before Continue Sync is kept with twelve gateway
#                       sales linked to Acme Tools; the unattended run leaves Acme Tools out,
#                       its batch log naming the review, and the keyed window asks first (No):
#                       no sale for Acme Tools, its invoices still open
#   other-customers-invoice
#                       Corner Cafe holds an invoice 1001 of 40.00 beside Acme Tools' 1001 of
#                       100.00: the keyed window for Corner Cafe's 1001 shows, charges and records
#                       40.00 on Corner Cafe's own invoice; an invoice number Blue Sky Bakery does
#                       not hold is refused before any charge
#   refused-receipt     a second user records Acme Tools' check for invoice 1001 while the keyed
#                       sale for it waits for its answer; the company file refuses the window's
#                       payment; the reconciliation applies the found sale to invoice 1002 and
#                       lists the 49.00 left as Acme Tools' credit; the keyed window asks before
#                       charging Acme Tools again (No): one sale
#   part-paid           the keyed sale for invoice 1001 loses its reply while 40.00 of 1001 is
#                       paid by hand; the reconciliation applies the found sale 60.00 to 1001
#                       and 40.00 to 1002; the unattended run charges the 11.00 still owed and
#                       the keyed window finds nothing open: 111.00 in all for 111.00 owed
#   typed-again         a typed card sale of the balance loses its reply, the reconciliation
#                       records it, and the same sale typed again asks first (No): one sale
#   locked-approval     another program holds the ledger's write lock past its wait while the
#                       keyed sale's approval arrives: the window posts the payment and never says
#                       nothing was charged, and the ledger's line is written once the lock is
#                       gone
#   emptied-ledger      a keyed sale's reply is lost and the ledger file is then emptied: the sale
#                       typed again is refused with a clear message, not charged a second time
#   released-refused    as refused-receipt, then the next keyed window asks about the sale whose
#                       payment was refused and the person answers Yes for invoice 1002: the
#                       window's side-database row, written before the refused payment, does
#                       not make the sale processed; the reconciliation records it as Acme
#                       Tools' payment (its 100.00 told as credit), and the unattended run
#                       charges Acme Tools nothing more
#   kept-new-customer   a kept manual review holds a sale of 151.00 linked to a new customer
#                       whose name, Acme Tools, the company file already holds: the keyed window
#                       asks first (No) and the unattended run leaves Acme Tools out
#   kept-short-table    the side database's reviewrun lacks its listing date and its review
#                       records are of other columns: the question is asked of the file made
#                       whole, as the reconciliation makes it; both invoices are charged once
#   side-text-file      a text file in the side database's place: Acme Tools is held with one box
#                       that names the file and what to do; the unattended run charges nobody,
#                       its box naming the file too
#
# Scenarios that could see a second sale start the simulator with --duplicate-window 0: within
# a minute its duplicate rule would refuse the second sale and hide it from the count.
set -u
scenario=$1
exe=$2
host_exe=$3
. "$4"  # the shared host set-up (app/testing/scripts/host_test_lib.sh)
sim_exe=$5
keyed_demo=$6
batch_demo=$7
sync_demo=$8
vendor_demo=$9
fixture=${10}
company_path='C:\Books\Demo Company.qbw'
# A failure shows what each program said and the batch logs.
fail() {
  echo "FAIL: $*"
  for f in "$root"/*.out "$logs"/*.csv; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done
  exit 1
}
# The gateway simulator's helpers and the exit trap (app/testing/scripts/gateway_sim.sh).
. "$(dirname "$4")/gateway_sim.sh"

# The demo company with the batch customers (Lakeside Florist's stored card among them); for
# shared-reference, an open bill "B-32" of Paper Supply Co (60.00) before the demo's own B-32
# (25.00), which the vendor demo adds when it runs.
mkdir -p "$logs"
if [ "$scenario" = shared-reference ]; then
  sed 's#</MsgsRq>#<BillAddRq><BillAdd><VendorRef><FullName>Paper Supply Co</FullName></VendorRef><APAccountRef><FullName>Accounts Payable</FullName></APAccountRef><TxnDate>2026-11-20</TxnDate><DueDate>2026-12-20</DueDate><RefNumber>B-32</RefNumber><AmountDue>60.00</AmountDue></BillAdd></BillAddRq></MsgsRq>#' \
    "$fixture" >"$root/fixture.xml"
  fixture=$root/fixture.xml
fi
"$host_exe" serve --company "$root/demo.db" --create-demo --fixture "$fixture" \
  --socket "$KJ_TESSARO_SOCKET_DIR" --reported-path "$company_path" >"$root/host.out" 2>&1 </dev/null &
host_pid=$!
wait_long "$root/host.out" '^ready' || fail "host never got ready: $(cat "$root/host.out")"

# The counts below read the ended simulator's history, or the file `history` names.

# The successful sales on the card ending in LAST4 or on stored record ID (whose card it is).
count_card_sales() {  # last4 id
  awk -v last4="$1" -v id="$2" '
    /^transaction / { ours = index($0, "type=sale&") &&
      (index($0, "cc_number=" ) && match($0, "cc_number=[^&]*" last4 "&") ||
       index($0, "customer_vault_id=" id "&")) }
    /^action / && ours && index($0, "action_type=sale&") && index($0, "success=1") { n++ }
    END { print n + 0 }' "${history:-$root/history.txt}"
}

# Waits until PAYER's charge (of CENTS when given) is on record in the ledger (its intent
# committed, the request about to be sent): the program that sends it is then the first, however
# loaded the machine is.
# The test reads the ledger read-only: sqlite3 makes an empty file where none is yet, which the
# programs would rightly refuse as a ledger emptied.
ledger=$KJ_DATA_ROOT/ledger/charges.db
wait_for_charge() {  # payer [cents]
  local of_amount=
  [ -n "${2:-}" ] && of_amount=" and cents=$2"
  for _ in $(seq 1200); do
    [ -n "$(sqlite3 -readonly "$ledger" "select id from charges where payer='$1'$of_amount" 2>/dev/null)" ] &&
      return 0
    sleep 0.05
  done
  fail "no charge for $1 was ever on record"
}

# The first sale of a scenario: the gateway takes the request matching MATCH 20 s after it
# arrives (after whatever the scenario does next, however loaded the machine); the keyed window
# (kj-keyed-demo ARGS...) gives up after 2 s with an unknown outcome.
slow_first_sale() {  # match args...
  export KJ_GATEWAY_TIMEOUT_SECONDS=2
  start_gateway --duplicate-window 0 --fault "ProcessTransaction:delay=20000,times=1,match=$1"
  shift
  "$keyed_demo" "$@" >"$root/k1.out" 2>&1 && fail "the slow sale was reported approved"
  grep -q "The outcome of this transaction is unknown" "$root/k1.out" ||
    fail "the first sale: $(cat "$root/k1.out")"
}
# Until the gateway has made N of what COUNT (count_at_gateway, count_card_sales) counts: a
# delayed sale has landed, whenever that is on a loaded machine.
wait_for_sales() {  # n count args...
  local n=$1
  shift
  for _ in $(seq 360); do
    gateway_history_now "$root/now.txt"
    [ "$(history=$root/now.txt "$@")" -ge "$n" ] && return 0
    sleep 0.5
  done
  fail "the gateway never made the sale: $(cat "$root/now.txt")"
}

# "<TxnID> <amount due> <paid>" of every bill numbered REF in the company file, one per line,
# read while the host serves it (as a second user of the file sees them); <paid> is the sum of
# the bill payments applied to it.
bills_numbered() {  # ref
  "$host_exe" dump --company "$root/demo.db" >"$root/company-now.xml" ||
    fail "the company file could not be read"
  awk -v ref="$1" '
    /^<BillRet>/ { txn = ""; due = ""; number = ""; paid = 0 }
    /^  <TxnID>/ { gsub(/ *<\/?TxnID>/, ""); txn = $0 }
    /^  <RefNumber>/ { gsub(/ *<\/?RefNumber>/, ""); number = $0 }
    /^  <AmountDue>/ { gsub(/ *<\/?AmountDue>/, ""); due = $0 }
    /^    <Amount>-/ { gsub(/ *<\/?Amount>-?/, ""); paid += $0 }
    /^<\/BillRet>/ && number == ref { printf "%s %s %.2f\n", txn, due, paid }' "$root/company-now.xml"
}

# The open balance of the invoice numbered REF in the company file, read while the host serves
# it; empty when there is none.
invoice_open() {  # ref
  "$host_exe" dump --company "$root/demo.db" >"$root/company-now.xml" ||
    fail "the company file could not be read"
  awk -v ref="$1" '
    /^<InvoiceRet>/ { number = ""; open = "" }
    /^  <RefNumber>/ { gsub(/ *<\/?RefNumber>/, ""); number = $0 }
    /^  <BalanceRemaining>/ { gsub(/ *<\/?BalanceRemaining>/, ""); open = $0 }
    /^<\/InvoiceRet>/ && number == ref { print open }' "$root/company-now.xml"
}

# The successful sales of the gateway's history for order id ORDER.
count_order_sales() {  # order
  awk -v order="$1" '
    /^transaction / { ours = index($0, "type=sale&") && index($0, "&order_id=" order "&") }
    /^action / && ours && index($0, "action_type=sale&") && index($0, "success=1") { n++ }
    END { print n + 0 }' "${history:-$root/history.txt}"
}

# FIELD (BalanceRemaining, TxnID) of CUSTOMER's invoice numbered REF, read while the host serves
# the company file; two customers may hold invoices of one number.
invoice_of() {  # customer ref field
  "$host_exe" dump --company "$root/demo.db" >"$root/company-now.xml" ||
    fail "the company file could not be read"
  awk -v who="$1" -v ref="$2" -v field="$3" '
    /^<InvoiceRet>/ { number = ""; value = ""; customer = ""; in_customer = 0 }
    /^  <CustomerRef>/ { in_customer = 1 }
    /^  <\/CustomerRef>/ { in_customer = 0 }
    in_customer && /^    <FullName>/ { gsub(/ *<\/?FullName>/, ""); customer = $0 }
    /^  <RefNumber>/ { gsub(/ *<\/?RefNumber>/, ""); number = $0 }
    index($0, "  <" field ">") == 1 { gsub(/ *<\/?[A-Za-z]*>/, ""); value = $0 }
    /^<\/InvoiceRet>/ && number == ref && customer == who { print value }' "$root/company-now.xml"
}
invoice_open_of() { invoice_of "$1" "$2" BalanceRemaining; }  # customer ref

# The sum of the successful sales at the gateway, whatever their record or card.
sum_all_sales() {
  awk '
    /^transaction / { ours = index($0, "type=sale&") }
    /^action / && ours && index($0, "action_type=sale&") && index($0, "success=1") {
      if (match($0, /amount=[0-9.]*&/)) sum += substr($0, RSTART + 7, RLENGTH - 8) }
    END { printf "%.2f\n", sum }' "${history:-$root/history.txt}"
}

unattended() {  # output file
  "$exe" /kjfn=DemoCompany '/acct="Undeposited Funds"' >"$1" 2>&1 </dev/null
}

from=$(date -d '-7 days' +%m/%d/%Y)

# "<name>|<balance>" of every customer of the company file, read while the host serves it.
customer_balances() {
  "$host_exe" dump --company "$root/demo.db" >"$root/company-now.xml" ||
    fail "the company file could not be read"
  awk '/^<CustomerRet>/ { name = ""; balance = "" }
    /^  <FullName>/ { gsub(/ *<\/?FullName>/, ""); name = $0 }
    /^  <Balance>/ { gsub(/ *<\/?Balance>/, ""); balance = $0 }
    /^<\/CustomerRet>/ { print name "|" balance }' "$root/company-now.xml"
}

# The count of the company file's records of kind ELEMENT (ReceivePaymentRet, JournalEntryRet)
# whose reference is REF, read while the host serves it.
count_records() {  # element ref
  "$host_exe" dump --company "$root/demo.db" >"$root/company-now.xml" ||
    fail "the company file could not be read"
  awk -v kind="$1" -v ref="$2" '$0 == "<" kind ">" { inside = 1; hit = 0 }
    inside && $0 == "  <RefNumber>" ref "</RefNumber>" { hit = 1 }
    $0 == "</" kind ">" { if (hit) n++; inside = 0 }
    END { print n + 0 }' "$root/company-now.xml"
}

# Loads a message set of adds into the company file while the host serves it, as a second user
# of the file enters them.
load_by_hand() {  # name requests
  printf '%s' '<?xml version="1.0" encoding="utf-8"?><TessaroMsgs version="6.0" country="US">' \
    '<MsgsRq onError="stopOnError">' "$2" '</MsgsRq></TessaroMsgs>' >"$root/$1.xml"
  "$host_exe" load --company "$root/demo.db" "$root/$1.xml" >"$root/$1.out" 2>&1 ||
    fail "$1 could not be entered by hand: $(cat "$root/$1.out")"
}

case "$scenario" in
  bills-paid-meanwhile)
    start_gateway --duplicate-window 0
    start_waiting "$root/v1.out" "$vendor_demo" update DemoCompany "$company_path"
    wait_long "$root/v1.out" '^Listed 2 bills' ||
      fail "the window did not list bills 112 and 12: $(cat "$root/v1.out")"
    payments=
    for ref in 112 12; do
      read -r txn due paid <<<"$(bills_numbered $ref)"
      [ -n "$txn" ] || fail "the demo company has no bill $ref"
      owed=$(awk -v due="$due" -v paid="$paid" 'BEGIN { printf "%.2f", due - paid }')
      payments+="<BillPaymentAddRq><BillPaymentAdd><PayeeEntityRef><FullName>Paper Supply Co"
      payments+="</FullName></PayeeEntityRef><BankAccountRef><FullName>Checking</FullName>"
      payments+="</BankAccountRef><RefNumber>H$ref</RefNumber><AppliedToTxn><TxnID>$txn</TxnID>"
      payments+="<PaymentAmount>$owed</PaymentAmount></AppliedToTxn></BillPaymentAdd>"
      payments+="</BillPaymentAddRq>"
    done
    load_by_hand bills-by-hand "$payments"
    go_on
    stop_gateway
    n=$(count_all_at_gateway credit)
    [ "$n" -eq 0 ] || fail "$n credits were sent for bills paid meanwhile: $(cat "$root/v1.out")"
    for ref in 112 12; do
      read -r txn due paid <<<"$(bills_numbered $ref)"
      [ "$due" = "$paid" ] || fail "bill $ref (due $due) has $paid paid on it"
    done
    ;;
  balances-paid-meanwhile)
    start_gateway --duplicate-window 0
    start_waiting "$root/b1.out" "$batch_demo" refilter "$company_path"
    wait_long "$root/b1.out" '^Listed [1-9]' ||
      fail "the window listed nobody: $(cat "$root/b1.out")"
    payments=
    n=0
    while IFS='|' read -r name balance; do
      [ "$(awk -v b="$balance" 'BEGIN { print (b > 0) }')" = 1 ] || continue
      n=$((n + 1))
      payments+="<ReceivePaymentAddRq><ReceivePaymentAdd><CustomerRef><FullName>$name"
      payments+="</FullName></CustomerRef><RefNumber>H$n</RefNumber><TotalAmount>$balance"
      payments+="</TotalAmount><IsAutoApply>true</IsAutoApply></ReceivePaymentAdd>"
      payments+="</ReceivePaymentAddRq>"
    done < <(customer_balances)
    [ "$n" -gt 0 ] || fail "no customer owed anything"
    load_by_hand balances-by-hand "$payments"
    go_on
    stop_gateway
    n=$(count_all_at_gateway sale)
    [ "$n" -eq 0 ] || fail "$n customers were charged after they paid: $(cat "$root/b1.out")"
    owing=$(customer_balances | grep -v '|0.00$')
    [ -z "$owing" ] || fail "balances other than 0.00 after the run: $owing"
    ;;
  filter-matches-nobody)
    start_gateway --duplicate-window 0
    customer_balances >"$root/before.txt"
    "$batch_demo" refilter "$company_path" 01/01/2001 01/31/2001 </dev/null >"$root/b1.out" 2>&1 ||
      fail "the batch window could not be used: $(cat "$root/b1.out")"
    grep -q '^Listed [1-9]' "$root/b1.out" ||
      fail "the first Filter listed nobody: $(cat "$root/b1.out")"
    stop_gateway
    n=$(count_all_at_gateway sale)
    [ "$n" -eq 0 ] ||
      fail "$n customers were charged by a filter matching nobody: $(cat "$root/b1.out")"
    [ "$(customer_balances)" = "$(cat "$root/before.txt")" ] ||
      fail "the balances changed: $(customer_balances)"
    ;;
  reconcile-customer)
    # The nightly runs are a day apart: the gateway's duplicate check (minutes, same order id)
    # does not stand between them.
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777004</Velt_ID>'
    "$batch_demo" run "$company_path" 'Lakeside Florist' >"$root/lost.out" 2>&1
    unattended "$root/u1.out"; rc=$?
    [ "$rc" -eq 3 ] || fail "the first unattended run ended with $rc: $(cat "$root/u1.out")"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "received payment G" "$root/sync.out" ||
      fail "the found charge was not posted as a received payment: $(cat "$root/sync.out")"
    unattended "$root/u2.out"; rc=$?
    [ "$rc" -eq 0 ] || fail "the second unattended run ended with $rc: $(cat "$root/u2.out")"
    stop_gateway
    n=$(count_at_gateway sale 777004)
    [ "$n" -eq 1 ] || fail "Lakeside Florist was charged $n times: $(cat "$root/history.txt")"
    ;;
  reconcile-vendor)
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>12345</Velt_ID>'
    "$vendor_demo" batch DemoCompany "$company_path" >"$root/v1.out" 2>&1
    "$vendor_demo" batch DemoCompany "$company_path" >"$root/v2.out" 2>&1
    grep -q "Held For 'Paper Supply Co'" "$root/v2.out" ||
      fail "the second vendor batch did not hold the vendor: $(cat "$root/v2.out")"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "bill payment G" "$root/sync.out" ||
      fail "the found credit was not posted as a bill payment: $(cat "$root/sync.out")"
    "$vendor_demo" batch DemoCompany "$company_path" >"$root/v3.out" 2>&1
    stop_gateway
    grep -q "bill 112 (Paper Supply Co): 100.00 open" "$root/v3.out" &&
      fail "bill 112 is still open after the reconciliation"
    # Bill 112 (100.00) is the first the batch pays, the one whose reply was dropped.
    n=$(count_at_gateway credit 12345 100.00)
    [ "$n" -eq 1 ] || fail "bill 112 was paid $n times: $(cat "$root/history.txt")"
    ;;
  vendor-afresh)
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>12345</Velt_ID>'
    "$vendor_demo" batch DemoCompany "$company_path" >"$root/v1.out" 2>&1
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Paper Supply Co' and pays='bill 112'")" = unknown ] ||
      fail "the first bill's payment is not of unknown outcome: $(sqlite3 -readonly "$ledger" 'select payer, pays, state from charges')"
    gateway_history_now "$root/now.txt"
    [ "$(history=$root/now.txt count_at_gateway credit 12345 100.00)" -eq 1 ] ||
      fail "the gateway did not make the payment: the test proves nothing"
    # The ledger is lost and the person starts a new one, as the box says.
    rm -f "$ledger"
    touch "$ledger.afresh"
    KJ_IN_FLIGHT_SECONDS=0 "$vendor_demo" batch DemoCompany "$company_path" >"$root/v2.out" 2>&1
    [ ! -e "$ledger.afresh" ] || fail "the person's word to start afresh was not used: $(cat "$root/v2.out")"
    grep -q "Held For 'Paper Supply Co'" "$root/v2.out" ||
      fail "the vendor batch after the ledger was made afresh did not hold the vendor: $(cat "$root/v2.out")"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "bill payment G" "$root/sync.out" ||
      fail "the found payment was not posted as a bill payment: $(cat "$root/sync.out")"
    KJ_IN_FLIGHT_SECONDS=0 "$vendor_demo" batch DemoCompany "$company_path" >"$root/v3.out" 2>&1
    stop_gateway
    n=$(count_at_gateway credit 12345 100.00)
    [ "$n" -eq 1 ] || fail "bill 112 was paid $n times: $(cat "$root/history.txt")"
    ;;
  keyed-unattended)
    # The gateway holds the keyed sale 20 s before it makes it: the unattended run, however slow
    # its start on a loaded machine, meets the charge still on its way.
    export KJ_GATEWAY_TIMEOUT_SECONDS=60
    start_gateway --fault 'ProcessTransaction:delay=20000,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/keyed.out" 2>&1 &
    keyed=$!
    bg_pids+=("$keyed")
    wait_for_charge 'Acme Tools'
    unattended "$root/u1.out"; rc=$?
    wait "$keyed"; keyed_rc=$?
    [ "$keyed_rc" -eq 0 ] || fail "the keyed sale ended with $keyed_rc: $(cat "$root/keyed.out")"
    [ "$rc" -eq 3 ] || fail "the unattended run beside it ended with $rc: $(cat "$root/u1.out")"
    stop_gateway
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 1 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    ;;
  two-batches)
    # As keyed-unattended: the second run meets the first one's charge still on its way.
    export KJ_GATEWAY_TIMEOUT_SECONDS=60
    start_gateway --duplicate-window 0 --fault 'ProcessTransaction:delay=20000,times=1,match=<Velt_ID>777001</Velt_ID>'
    unattended "$root/u1.out" &
    first=$!
    bg_pids+=("$first")
    wait_for_charge 'Acme Tools'
    unattended "$root/u2.out"; rc2=$?
    wait "$first"; rc1=$?
    [ "$rc1" -eq 0 ] || fail "the first run ended with $rc1: $(cat "$root/u1.out")"
    [ "$rc2" -eq 3 ] || fail "the second run beside it ended with $rc2: $(cat "$root/u2.out")"
    stop_gateway
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 1 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    ;;
  late-keyed|clock-step)
    TZ=EST5 slow_first_sale '<Velt_ID>777001</Velt_ID>' \
      balance DemoCompany "$company_path" 'Acme Tools'
    # Summer time begins between the two: the local clock reads an hour later.
    tz=EST5
    [ "$scenario" = clock-step ] && tz=EDT4
    TZ=$tz "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k2.out" 2>&1 &&
      fail "the same sale typed again was sent"
    grep -q "Nothing was charged: .*may still be on its way" "$root/k2.out" ||
      fail "the second sale was not held as still on its way"
    wait_for_sales 1 count_at_gateway sale 777001
    stop_gateway
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 1 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    ;;
  posting-sync)
    # The gateway makes the sale at once and holds its answer 20 s: the reconciliation runs
    # meanwhile (the test fails if the window had its answer first).
    export KJ_GATEWAY_TIMEOUT_SECONDS=60
    start_gateway --fault 'ProcessTransaction:late=20000,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/keyed.out" 2>&1 &
    keyed=$!
    bg_pids+=("$keyed")
    wait_for_sales 1 count_at_gateway sale 777001
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    kill -0 "$keyed" 2>/dev/null ||
      fail "the window had its answer before the reconciliation ended: the test proves nothing"
    trans_id=$(grep -o 'Trans ID: [0-9]*' "$root/sync.out" | head -1 | cut -d' ' -f3)
    [ -n "$trans_id" ] || fail "the reconciliation did not read the sale"
    grep -q "Transaction ID:$trans_id of 'Acme Tools' is being recorded in the company file by the program" \
      "$root/sync.out" || fail "the reconciliation did not leave the sale to the window"
    wait "$keyed"; keyed_rc=$?
    [ "$keyed_rc" -eq 0 ] || fail "the keyed sale ended with $keyed_rc: $(cat "$root/keyed.out")"
    # The next reconciliation finds the window's entry and adds none.
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync2.out" 2>&1 ||
      fail "the second reconciliation failed: $(cat "$root/sync2.out")"
    stop_gateway
    kill -TERM "$host_pid"; wait "$host_pid"; host_pid=
    "$host_exe" dump --company "$root/demo.db" >"$root/company.xml" ||
      fail "the company file could not be read"
    # Records of the company file (an invoice's link to its payment repeats the number deeper in).
    n=$(grep -c "^  <RefNumber>G$trans_id</RefNumber>" "$root/company.xml")
    [ "$n" -eq 1 ] || fail "the company file holds $n entries G$trans_id for one sale"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where trans_id='$trans_id'")" = posted ] ||
      fail "the ledger's line of the sale is not posted"
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 1 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    ;;
  typed-stored)
    # Harbor Books pays with Lakeside Florist's card typed in.
    slow_first_sale '<CCNumber>6011111111111117</CCNumber>' \
      card DemoCompany "$company_path" 'Harbor Books' 6011111111111117 1231
    unattended "$root/u1.out"; rc=$?
    [ "$rc" -eq 3 ] || fail "the unattended run ended with $rc: $(cat "$root/u1.out")"
    grep -q "^Lakeside Florist,.*,Not charged" "$logs"/*.csv ||
      fail "the stored record of the same card was not held"
    wait_for_sales 1 count_card_sales 1117 777004
    stop_gateway
    n=$(count_card_sales 1117 777004)
    [ "$n" -eq 1 ] || fail "the card ending 1117 was charged $n times: $(cat "$root/history.txt")"
    ;;
  late-sale)
    slow_first_sale '<Velt_ID>777001</Velt_ID>' balance DemoCompany "$company_path" 'Acme Tools'
    # The line's window is taken as passed: the list's silence closes it as not charged.
    KJ_IN_FLIGHT_SECONDS=0 "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' \
      >"$root/k2.out" 2>&1 || fail "the sale typed again was not approved: $(cat "$root/k2.out")"
    wait_for_sales 2 count_at_gateway sale 777001
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    first=$(sqlite3 -readonly "$ledger" "select trans_id from charges where payer='Acme Tools' and state='posted'")
    late=$(sqlite3 -readonly "$ledger" "select second_trans_id from charged_twice where first_trans_id='$first'")
    [ -n "$first" ] && [ -n "$late" ] && [ "$first" != "$late" ] ||
      fail "the late sale is not listed beside $first: $(sqlite3 -readonly "$ledger" 'select * from charged_twice')"
    grep -q "Possibly charged twice: Transaction ID:$late .*Transaction ID:$first" "$root/sync.out" ||
      fail "the reconciliation did not tell of the late sale: $(cat "$root/sync.out")"
    # The person's list shows both sales until the late one is marked seen there.
    "$sync_demo" twice DemoCompany "$company_path" "$late" >"$root/twice.out" 2>&1 ||
      fail "the list of sales charged twice: $(cat "$root/twice.out")"
    grep -q " | Acme Tools | .* | $first | $late | " "$root/twice.out" ||
      fail "the list does not show both sales: $(cat "$root/twice.out")"
    [ "$(sqlite3 -readonly "$ledger" "select seen from charged_twice where second_trans_id='$late'")" = 1 ] ||
      fail "the late sale was not marked seen: $(cat "$root/twice.out")"
    stop_gateway
    # The two sales the list names are the two at the gateway.
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 2 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    ;;
  refused-bill)
    # A person pays bill 12 (40.00) by hand, as a second user of the company file, between the
    # batch's listing and its bill payment: the gateway makes the batch's credit for bill 12 at
    # once and holds its answer 15 s, long enough for the hand payment however loaded the
    # machine is (the test checks that it came first).
    bill=$(bills_numbered 12 | cut -d' ' -f1)
    [ -n "$bill" ] || fail "the demo company has no bill 12"
    printf '%s' '<?xml version="1.0" encoding="utf-8"?><TessaroMsgs version="6.0" country="US">' \
      '<MsgsRq onError="stopOnError"><BillPaymentAddRq><BillPaymentAdd><PayeeEntityRef>' \
      '<FullName>Paper Supply Co</FullName></PayeeEntityRef><BankAccountRef><FullName>Checking' \
      '</FullName></BankAccountRef><RefNumber>1450</RefNumber><AppliedToTxn><TxnID>' "$bill" \
      '</TxnID><PaymentAmount>40.00</PaymentAmount></AppliedToTxn></BillPaymentAdd>' \
      '</BillPaymentAddRq></MsgsRq></TessaroMsgs>' >"$root/by-hand.xml"
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:late=15000,times=1,match=<OrderID>12</OrderID>'
    "$vendor_demo" batch DemoCompany "$company_path" >"$root/v1.out" 2>&1 &
    batch=$!
    bg_pids+=("$batch")
    wait_for_charge 'Paper Supply Co' 4000
    "$host_exe" load --company "$root/demo.db" "$root/by-hand.xml" >"$root/by-hand.out" 2>&1 ||
      fail "bill 12 could not be paid by hand before the batch's bill payment: $(cat "$root/by-hand.out")"
    wait "$batch"
    grep -q "Paid, Not Recorded For 'Paper Supply Co' - 12 - " "$root/v1.out" ||
      fail "the company file did not refuse the batch's bill payment: $(cat "$root/v1.out")"
    # The batch wrote its side-database row of the payment; the reconciliation takes it up
    # again all the same, and the company file refuses it again.
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "record the bill payment G[0-9]* of 40.00 to 'Paper Supply Co' for bill 12" \
      "$root/sync.out" || fail "the reconciliation did not say what to record: $(cat "$root/sync.out")"
    "$vendor_demo" batch DemoCompany "$company_path" >"$root/v2.out" 2>&1
    grep -q "Held For 'Paper Supply Co': .*record the bill payment G[0-9]* of 40.00" "$root/v2.out" ||
      fail "the vendor's hold does not say what to record: $(cat "$root/v2.out")"
    stop_gateway
    n=$(count_at_gateway credit 12345 40.00)
    [ "$n" -eq 1 ] || fail "bill 12 was paid $n times at the gateway: $(cat "$root/history.txt")"
    ;;
  shared-reference)
    # The batch pays 112, 12, the first B-32 (60.00) and B-31 (declined); the reply of the
    # second B-32's credit (25.00) is lost and the run stops there.
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<Amount>25.00</Amount>'
    "$vendor_demo" batch DemoCompany "$company_path" >"$root/v1.out" 2>&1
    [ "$(bills_numbered B-32 | cut -d' ' -f2- | sort)" = "$(printf '25.00 0.00\n60.00 60.00')" ] ||
      fail "the batch did not pay the first B-32 alone (TxnID, due, paid): $(bills_numbered B-32)"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "Posted as the bill payment G[0-9]* of 'Paper Supply Co'" "$root/sync.out" ||
      fail "the found credit was not posted as a bill payment: $(cat "$root/sync.out")"
    stop_gateway
    # Each B-32 is paid its own amount, once.
    [ "$(bills_numbered B-32 | cut -d' ' -f2- | sort)" = "$(printf '25.00 25.00\n60.00 60.00')" ] ||
      fail "the bills B-32 (TxnID, due, paid): $(bills_numbered B-32)"
    n=$(count_at_gateway credit 12345 25.00)
    [ "$n" -eq 1 ] || fail "the second B-32 was paid $n times at the gateway: $(cat "$root/history.txt")"
    ;;
  two-companies)
    other_path='C:\Books\Branch Office.qbw'
    other_sock=$root/sock-other
    "$host_exe" serve --company "$root/branch.db" --create-demo --fixture "$fixture" \
      --socket "$other_sock" --reported-path "$other_path" >"$root/host-other.out" 2>&1 </dev/null &
    bg_pids+=("$!")
    wait_long "$root/host-other.out" '^ready' ||
      fail "the second host never got ready: $(cat "$root/host-other.out")"
    slow_first_sale '<Velt_ID>777001</Velt_ID>' balance DemoCompany "$company_path" 'Acme Tools'
    "$keyed_demo" setup BranchOffice >/dev/null || fail "credentials not stored for the second file"
    KJ_TESSARO_SOCKET_DIR=$other_sock "$keyed_demo" balance BranchOffice "$other_path" \
      'Acme Tools' >"$root/k2.out" 2>&1 && fail "the second company file charged the record again"
    grep -q "Nothing was charged: .* on record 777001.* may still be on its way" "$root/k2.out" ||
      fail "the second company file did not hold the record: $(cat "$root/k2.out")"
    [ "$(sqlite3 -readonly "$ledger" "select count(*) from charges where company='BranchOffice'")" = 0 ] ||
      fail "the second company file committed a charge: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    wait_for_sales 1 count_at_gateway sale 777001
    stop_gateway
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 1 ] || fail "Acme Tools' stored record was charged $n times: $(cat "$root/history.txt")"
    ;;
  released-other-payer)
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<CCNumber>4111111111111111</CCNumber>'
    "$keyed_demo" card DemoCompany "$company_path" 'Acme Tools' 4111111111111111 1229 \
      >"$root/k1.out" 2>&1 && fail "the lost sale was reported approved"
    grep -q "Acme Tools pays invoice 1001, 100," "$root/k1.out" ||
      fail "Acme Tools did not pay invoice 1001: $(cat "$root/k1.out")"
    # Corner Cafe pays with the same card; the person says Yes to the question about Acme's
    # charge (its request can no longer land).
    KJ_IN_FLIGHT_SECONDS=0 KJ_DEMO_ANSWER=yes "$keyed_demo" amount DemoCompany "$company_path" \
      'Corner Cafe' 25.00 4111111111111111 1229 >"$root/k2.out" 2>&1 ||
      fail "Corner Cafe's sale was not approved: $(cat "$root/k2.out")"
    grep -q "Acme Tools' charge of 100.00 .*Charge Corner Cafe anyway?" "$root/k2.out" ||
      fail "the question did not name the payer in doubt: $(cat "$root/k2.out")"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = released ] ||
      fail "Acme Tools' line was not released: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "Posted as the received payment G[0-9]* of 'Acme Tools'" "$root/sync.out" ||
      fail "Acme Tools' sale was not posted as its payment: $(cat "$root/sync.out")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "invoice 1001 is still open: $(invoice_open 1001)"
    [ "$(sqlite3 -readonly "$ledger" 'select count(*) from charged_twice')" = 0 ] ||
      fail "a lone sale was listed as charged twice: $(sqlite3 -readonly "$ledger" 'select * from charged_twice')"
    # Acme Tools' next sale pays its next invoice, not 1001 again.
    "$keyed_demo" card DemoCompany "$company_path" 'Acme Tools' 4111111111111111 1229 \
      >"$root/k3.out" 2>&1 || fail "Acme Tools' next sale: $(cat "$root/k3.out")"
    stop_gateway
    n=$(count_order_sales 1001)
    [ "$n" -eq 1 ] || fail "invoice 1001 was charged $n times: $(cat "$root/history.txt")"
    ;;
  lone-late-sale)
    slow_first_sale '<Velt_ID>777001</Velt_ID>' balance DemoCompany "$company_path" 'Acme Tools'
    # A batch fill meanwhile takes the line's window as passed: the list's silence closes it.
    KJ_IN_FLIGHT_SECONDS=0 "$batch_demo" filter "$company_path" >"$root/fill.out" 2>&1
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = not-charged ] ||
      fail "the fill did not close the line before the sale landed: the test proves nothing"
    wait_for_sales 1 count_at_gateway sale 777001
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "Posted as the received payment G[0-9]* of 'Acme Tools'" "$root/sync.out" ||
      fail "the late sale was not posted as its payment: $(cat "$root/sync.out")"
    grep -q "Possibly charged twice" "$root/sync.out" &&
      fail "the only sale was listed as a second charge: $(cat "$root/sync.out")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "invoice 1001 is still open: $(invoice_open 1001)"
    unattended "$root/u1.out"; rc=$?
    [ "$rc" -eq 0 ] || fail "the unattended run ended with $rc: $(cat "$root/u1.out")"
    stop_gateway
    # 100.00 for invoice 1001 once, then 51.00 for invoice 1002: never the whole 151.00.
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 2 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    [ "$(count_at_gateway sale 777001 151.00)" -eq 0 ] ||
      fail "invoice 1001 was charged again with the balance: $(cat "$root/history.txt")"
    ;;
  other-customers-invoice)
    # A second invoice numbered 1001, Corner Cafe's, as the company file allows.
    load_by_hand corner-1001 "<InvoiceAddRq><InvoiceAdd><CustomerRef><FullName>Corner Cafe</FullName></CustomerRef><TxnDate>2026-11-21</TxnDate><RefNumber>1001</RefNumber><DueDate>2026-12-21</DueDate><InvoiceLineAdd><ItemRef><FullName>Installation</FullName></ItemRef><Amount>40.00</Amount></InvoiceLineAdd></InvoiceAdd></InvoiceAddRq>"
    [ "$(invoice_open_of 'Corner Cafe' 1001)" = 40.00 ] ||
      fail "Corner Cafe's invoice 1001 was not entered: $(cat "$root/corner-1001.out")"
    start_gateway --duplicate-window 0
    "$keyed_demo" invoice DemoCompany "$company_path" 'Corner Cafe' 1001 4111111111111111 1229 \
      >"$root/k1.out" 2>&1 || fail "Corner Cafe's sale for its invoice 1001: $(cat "$root/k1.out")"
    grep -q "^window: Amount 40, Total Due \$40.00" "$root/k1.out" ||
      fail "the window did not show Corner Cafe's own invoice: $(cat "$root/k1.out")"
    # A number Blue Sky Bakery holds no invoice of (it is Acme Tools'): refused before a charge.
    "$keyed_demo" invoice DemoCompany "$company_path" 'Blue Sky Bakery' 1002 4111111111111111 1229 \
      >"$root/k2.out" 2>&1 && fail "another customer's invoice was charged: $(cat "$root/k2.out")"
    grep -q "Nothing was charged: 'Blue Sky Bakery' holds no invoice numbered 1002" "$root/k2.out" ||
      fail "the invoice Blue Sky Bakery does not hold was not refused plainly: $(cat "$root/k2.out")"
    stop_gateway
    [ "$(count_all_at_gateway sale)" -eq 1 ] && [ "$(sum_all_sales)" = 40.00 ] ||
      fail "the sales at the gateway: $(cat "$root/history.txt")"
    [ "$(invoice_open_of 'Corner Cafe' 1001)" = 0.00 ] ||
      fail "Corner Cafe's invoice 1001 is open: $(invoice_open_of 'Corner Cafe' 1001)"
    [ "$(invoice_open_of 'Acme Tools' 1001)" = 100.00 ] ||
      fail "Acme Tools' invoice 1001: $(invoice_open_of 'Acme Tools' 1001)"
    customer_balances >"$root/balances.txt"
    grep -qx 'Corner Cafe|0.00' "$root/balances.txt" && grep -qx 'Acme Tools|151.00' "$root/balances.txt" &&
      grep -qx 'Blue Sky Bakery|75.00' "$root/balances.txt" ||
      fail "the balances: $(cat "$root/balances.txt")"
    ;;
  refused-receipt)
    # The gateway makes the keyed sale at once and holds its answer 20 s; a second user records
    # Acme Tools' check for invoice 1001 meanwhile (the test fails if the window had its answer
    # first).
    export KJ_GATEWAY_TIMEOUT_SECONDS=60
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:late=20000,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &
    keyed=$!
    bg_pids+=("$keyed")
    wait_for_sales 1 count_at_gateway sale 777001
    invoice=$(sqlite3 -readonly "$ledger" "select pays from charges where payer='Acme Tools'")
    [ "$invoice" = "invoice 1001" ] || fail "the keyed sale was not for invoice 1001: $invoice"
    load_by_hand check-1001 "<ReceivePaymentAddRq><ReceivePaymentAdd><CustomerRef><FullName>Acme Tools</FullName></CustomerRef><RefNumber>1450</RefNumber><TotalAmount>100.00</TotalAmount><PaymentMethodRef><FullName>check</FullName></PaymentMethodRef><IsAutoApply>true</IsAutoApply></ReceivePaymentAdd></ReceivePaymentAddRq>"
    kill -0 "$keyed" 2>/dev/null ||
      fail "the window had its answer before the check was recorded: the test proves nothing"
    wait "$keyed"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = charged-not-posted ] ||
      fail "the company file did not refuse the window's payment: $(cat "$root/k1.out")"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    trans_id=$(sqlite3 -readonly "$ledger" "select trans_id from charges where payer='Acme Tools'")
    grep -q "Acme Tools holds a credit of 49.00 from Transaction ID $trans_id: refund it or apply it" \
      "$root/sync.out" || fail "the reconciliation did not tell of the credit: $(cat "$root/sync.out")"
    [ "$(invoice_open_of 'Acme Tools' 1002)" = 0.00 ] ||
      fail "the found sale did not pay invoice 1002: $(invoice_open_of 'Acme Tools' 1002)"
    "$sync_demo" twice DemoCompany "$company_path" >"$root/twice.out" 2>&1 ||
      fail "the list of sales charged twice: $(cat "$root/twice.out")"
    grep -q " | $trans_id | Acme Tools holds a credit of 49.00 from Transaction ID $trans_id: refund it or apply it" \
      "$root/twice.out" || fail "the list does not name the credit: $(cat "$root/twice.out")"
    grep -q "closed as \.\|refund one if both stand" "$root/twice.out" &&
      fail "the list tells of two sales: $(cat "$root/twice.out")"
    # The next sale of Acme Tools' invoices asks about the credit first; the person says No.
    "$keyed_demo" amount DemoCompany "$company_path" 'Acme Tools' 25.00 4111111111111111 1229 \
      >"$root/k2.out" 2>&1 && fail "Acme Tools was charged while it holds a credit"
    grep -q "Acme Tools holds a credit of 49.00 from Transaction ID $trans_id: refund it or apply it.*Charge Acme Tools 25.00 anyway?" \
      "$root/k2.out" || fail "the window did not ask about the credit: $(cat "$root/k2.out")"
    # Held, the box names what to settle as what it is: a credit, not a charge.
    grep -q "Nothing was charged: Acme Tools holds a credit of 49.00.*Refund that credit or apply it (the company file shows it as the customer's) before charging 'Acme Tools's invoices." \
      "$root/k2.out" || fail "the held box does not name the credit: $(cat "$root/k2.out")"
    grep -q "Resolve that charge" "$root/k2.out" && fail "the held box calls the credit a charge: $(cat "$root/k2.out")"
    stop_gateway
    [ "$(count_all_at_gateway sale)" -eq 1 ] ||
      fail "Acme Tools was charged $(count_all_at_gateway sale) times: $(cat "$root/history.txt")"
    [ "$(invoice_open_of 'Acme Tools' 1001)" = 0.00 ] && [ "$(invoice_open_of 'Acme Tools' 1002)" = 0.00 ] ||
      fail "Acme Tools' invoices are open"
    acme=$(customer_balances | grep '^Acme Tools|')
    [ "$acme" = "Acme Tools|-49.00" ] || fail "Acme Tools' balance: $acme"
    ;;
  part-paid)
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
      fail "the lost sale was reported approved"
    grep -q "Acme Tools pays invoice 1001, 100," "$root/k1.out" ||
      fail "the sale was not for invoice 1001: $(cat "$root/k1.out")"
    # 40.00 of invoice 1001 paid by hand meanwhile.
    invoice=$(invoice_of 'Acme Tools' 1001 TxnID)
    [ -n "$invoice" ] || fail "the demo company has no invoice 1001"
    load_by_hand part-1001 "<ReceivePaymentAddRq><ReceivePaymentAdd><CustomerRef><FullName>Acme Tools</FullName></CustomerRef><RefNumber>1451</RefNumber><TotalAmount>40.00</TotalAmount><PaymentMethodRef><FullName>check</FullName></PaymentMethodRef><AppliedToTxn><TxnID>$invoice</TxnID><PaymentAmount>40.00</PaymentAmount></AppliedToTxn></ReceivePaymentAdd></ReceivePaymentAddRq>"
    [ "$(invoice_open_of 'Acme Tools' 1001)" = 60.00 ] || fail "invoice 1001 was not part paid"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "Posted as the received payment G[0-9]* of 'Acme Tools'" "$root/sync.out" ||
      fail "the found sale was not posted as Acme Tools' payment: $(cat "$root/sync.out")"
    [ "$(invoice_open_of 'Acme Tools' 1001)" = 0.00 ] && [ "$(invoice_open_of 'Acme Tools' 1002)" = 11.00 ] ||
      fail "the found sale's application: 1001 $(invoice_open_of 'Acme Tools' 1001), 1002 $(invoice_open_of 'Acme Tools' 1002)"
    unattended "$root/u1.out"; rc=$?
    [ "$rc" -eq 0 ] || fail "the unattended run ended with $rc: $(cat "$root/u1.out")"
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k2.out" 2>&1 &&
      fail "the keyed window charged Acme Tools again: $(cat "$root/k2.out")"
    stop_gateway
    n=$(count_at_gateway sale 777001)
    total=$(history=$root/history.txt awk '
      /^transaction / { ours = index($0, "type=sale&") && index($0, "customer_vault_id=777001&") }
      /^action / && ours && index($0, "action_type=sale&") && index($0, "success=1") {
        if (match($0, /amount=[0-9.]*&/)) sum += substr($0, RSTART + 7, RLENGTH - 8) }
      END { printf "%.2f", sum }' "$root/history.txt")
    [ "$n" -eq 2 ] && [ "$total" = 111.00 ] ||
      fail "Acme Tools was charged $n times, $total in all, for 111.00 owed: $(cat "$root/history.txt")"
    acme=$(customer_balances | grep '^Acme Tools|')
    [ "$acme" = "Acme Tools|0.00" ] || fail "Acme Tools' balance: $acme"
    ;;
  typed-again)
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<CCNumber>4111111111111111</CCNumber>'
    "$keyed_demo" amount DemoCompany "$company_path" 'Acme Tools' 151.00 4111111111111111 1229 \
      >"$root/k1.out" 2>&1 && fail "the lost sale was reported approved"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "received payment G" "$root/sync.out" ||
      fail "the found sale was not recorded: $(cat "$root/sync.out")"
    "$keyed_demo" amount DemoCompany "$company_path" 'Acme Tools' 151.00 4111111111111111 1229 \
      >"$root/k2.out" 2>&1 && fail "the same sale typed again was sent"
    grep -q "Acme Tools' charge of 151.00 .*was approved by the gateway.*Charge Acme Tools 151.00 again?" \
      "$root/k2.out" || fail "the sale typed again did not ask first: $(cat "$root/k2.out")"
    acme=$(customer_balances | grep '^Acme Tools|')
    [ "$acme" = "Acme Tools|0.00" ] || fail "Acme Tools' balance after the one sale: $acme"
    stop_gateway
    n=$(count_card_sales 1111 none)
    [ "$n" -eq 1 ] || fail "the card ending 1111 was charged $n times: $(cat "$root/history.txt")"
    ;;
  locked-approval)
    # The gateway answers 8 s after the sale arrives; the ledger's write lock is taken meanwhile
    # and kept until the window has ended.
    export KJ_GATEWAY_TIMEOUT_SECONDS=60
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:delay=8000,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/keyed.out" 2>&1 &
    keyed=$!
    bg_pids+=("$keyed")
    wait_for_charge 'Acme Tools'
    # Released when the test says so, and after two minutes in any case (a failing test).
    { echo "begin immediate;"; echo ".print locked"
      for _ in $(seq 1200); do [ -e "$root/unlock" ] && break; sleep 0.1; done
      echo "commit;"; } |
      sqlite3 "$ledger" >"$root/lock.out" 2>&1 &
    locker=$!
    bg_pids+=("$locker")
    wait_long "$root/lock.out" '^locked' || fail "the ledger could not be locked: $(cat "$root/lock.out")"
    wait "$keyed"; keyed_rc=$?
    grep -qi "nothing was charged" "$root/keyed.out" &&
      fail "the approval was told as nothing charged: $(cat "$root/keyed.out")"
    [ "$keyed_rc" -eq 0 ] || fail "the keyed sale ended with $keyed_rc: $(cat "$root/keyed.out")"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = intent ] ||
      fail "the approval reached the ledger before it was locked: the test proves nothing"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "the payment was not posted: $(invoice_open 1001)"
    touch "$root/unlock"
    wait "$locker"
    # The next program to use the ledger writes the line.
    "$batch_demo" filter "$company_path" >"$root/fill.out" 2>&1
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = posted ] ||
      fail "the ledger's line was never written: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    stop_gateway
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 1 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    ;;
  emptied-ledger)
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
      fail "the lost sale was reported approved"
    : >"$ledger"
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k2.out" 2>&1 &&
      fail "the sale was charged again over an emptied ledger"
    grep -q "charge ledger could not be used.*is empty" "$root/k2.out" ||
      fail "the emptied ledger was not refused plainly: $(cat "$root/k2.out")"
    [ -s "$ledger" ] && fail "the emptied ledger was started afresh"
    # The one sale is still to be recorded (by a reconciliation): nothing was posted twice.
    [ "$(invoice_open 1001)" = 100.00 ] || fail "invoice 1001's balance: $(invoice_open 1001)"
    stop_gateway
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 1 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    ;;
  kept-review)
    # A manual review stopped before Continue Sync (the program killed, or its list cancelled)
    # is kept in the side database as the review window keeps it: twelve gateway sales of Acme
    # Tools linked to the customer, to be applied to its open invoices when posted. The company
    # file still shows the invoices open.
    start_gateway --duplicate-window 0
    side=$logs/democompany_kj.db
    {
      echo "create table reviewrun(batchid, startdate, listeddate);"
      echo "create table reviewrecords(id INTEGER PRIMARY KEY AUTOINCREMENT, customername,transaction_id,platform_id,transaction_type,condition,order_id,authorization_code,ponumber,order_description,first_name,last_name,address_1,address_2,company,city,state,postal_code,country,email,phone,fax,cell_phone,customertaxid,customerid,website,shipping_first_name,shipping_last_name,shipping_address_1,shipping_address_2,shipping_company,shipping_city,shipping_state,shipping_postal_code,shipping_country,shipping_email,shipping_carrier,tracking_number,shipping_date,shipping,cc_number,cc_hash,cc_exp,cavv,cavv_result,xid,avs_response,csc_response,cardholder_auth,check_account,check_hash,check_aba,check_name,account_holder_type,account_type,sec_code,processor_id,tax,currency,cc_bin,amount,action_type,date,success,ip_address,source,username,response_text,batch_id,processor_batch_id,actiontype,paymentmethod,newcustomer,sritem,skip,reviewar,reviewasset);"
      echo "insert into reviewrun(batchid,startdate,listeddate) values(7,'$from','$(date +'%m/%d/%Y %H:%M:%S')');"
      for i in $(seq 12); do
        echo "insert into reviewrecords(customername,transaction_id,action_type,success,amount,actiontype,paymentmethod,skip) values('Acme Tools','$((4100 + i))','sale','1','12.50','Receive Payment','Visa','');"
      done
    } | sqlite3 "$side" || fail "the kept review could not be written"
    [ "$(customer_balances | grep '^Acme Tools|')" = "Acme Tools|151.00" ] ||
      fail "Acme Tools' invoices are not open: the test proves nothing"
    unattended "$root/u1.out"; rc=$?
    grep -q "Acme Tools.*Not charged: 12 gateway sales of 150.00 in all linked to 'Acme Tools' wait in the manual review kept" \
      "$logs"/*.csv || fail "the batch log does not name the kept review: $(cat "$root/u1.out")"
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
      fail "the keyed window charged Acme Tools' invoice over the kept review"
    grep -q "12 gateway sales of 150.00 in all linked to 'Acme Tools' wait in the manual review kept.*Charge Acme Tools .* anyway?" \
      "$root/k1.out" || fail "the keyed window did not ask about the kept review: $(cat "$root/k1.out")"
    [ "$(customer_balances | grep '^Acme Tools|')" = "Acme Tools|151.00" ] ||
      fail "Acme Tools' balance changed: $(customer_balances | grep '^Acme Tools|')"
    stop_gateway
    n=$(count_at_gateway sale 777001)
    [ "$n" -eq 0 ] || fail "Acme Tools was charged $n times over its kept review: $(cat "$root/history.txt")"
    n=$(count_at_gateway sale 777002)
    [ "$n" -eq 1 ] || fail "the run charged Harbor Books $n times: the run did not run ($rc)"
    ;;
  released-refused)
    # As refused-receipt: the company file refuses the window's payment of invoice 1001 (a
    # second user recorded a check for it while the sale waited for its answer).
    export KJ_GATEWAY_TIMEOUT_SECONDS=60
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:late=20000,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &
    keyed=$!
    bg_pids+=("$keyed")
    wait_for_sales 1 count_at_gateway sale 777001
    load_by_hand check-1001 "<ReceivePaymentAddRq><ReceivePaymentAdd><CustomerRef><FullName>Acme Tools</FullName></CustomerRef><RefNumber>1450</RefNumber><TotalAmount>100.00</TotalAmount><PaymentMethodRef><FullName>check</FullName></PaymentMethodRef><IsAutoApply>true</IsAutoApply></ReceivePaymentAdd></ReceivePaymentAddRq>"
    kill -0 "$keyed" 2>/dev/null ||
      fail "the window had its answer before the check was recorded: the test proves nothing"
    wait "$keyed"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = charged-not-posted ] ||
      fail "the company file did not refuse the window's payment: $(cat "$root/k1.out")"
    trans_id=$(sqlite3 -readonly "$ledger" "select trans_id from charges where payer='Acme Tools'")
    # The window noted the approved sale in the side database before its payment was refused.
    [ -n "$(sqlite3 -readonly "$logs/democompany_kj.db" "select id from transactions where transid='$trans_id'")" ] ||
      fail "the window wrote no side-database row for the sale: the test proves nothing"
    # The next keyed window asks about that charge; the person answers Yes for invoice 1002 (a
    # different invoice: right).
    KJ_DEMO_ANSWER=yes "$keyed_demo" invoice DemoCompany "$company_path" 'Acme Tools' 1002 \
      4111111111111111 1229 >"$root/k2.out" 2>&1 || fail "invoice 1002 was not charged: $(cat "$root/k2.out")"
    grep -q "Transaction ID: $trans_id.*answered Yes" "$root/k2.out" ||
      fail "the window did not ask about the refused payment's sale: $(cat "$root/k2.out")"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where trans_id='$trans_id'")" = released ] ||
      fail "the person's Yes did not release the line"
    # The reconciliation finds the sale the books do not hold and records it: Acme Tools'
    # payment, its invoices paid, the 100.00 left told as its credit.
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    grep -q "Trans ID: $trans_id, action type=sale already processed" "$root/sync.out" &&
      fail "the sale was taken as processed though the books do not hold it: $(cat "$root/sync.out")"
    grep -q "Acme Tools holds a credit of 100.00 from Transaction ID $trans_id" "$root/sync.out" ||
      fail "the reconciliation did not record the sale as Acme Tools' credit: $(cat "$root/sync.out")"
    [ "$(count_records ReceivePaymentRet "G$trans_id")" -eq 1 ] ||
      fail "the company file holds no payment G$trans_id"
    [ "$(count_records JournalEntryRet "G$trans_id")" -eq 0 ] || fail "the sale was booked as a journal entry"
    # A second reconciliation records it no second time.
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync2.out" 2>&1 ||
      fail "the second reconciliation failed: $(cat "$root/sync2.out")"
    [ "$(count_records ReceivePaymentRet "G$trans_id")" -eq 1 ] || fail "the payment G$trans_id was recorded twice"
    # The unattended run charges Acme Tools nothing more: its credit holds it.
    unattended "$root/u1.out"
    stop_gateway
    [ "$(count_at_gateway sale 777001)" -eq 1 ] ||
      fail "Acme Tools' stored card was charged $(count_at_gateway sale 777001) times: $(cat "$root/history.txt")"
    [ "$(count_all_at_gateway sale)" -ge 2 ] || fail "the sales were not made"
    [ "$(invoice_open_of 'Acme Tools' 1001)" = 0.00 ] && [ "$(invoice_open_of 'Acme Tools' 1002)" = 0.00 ] ||
      fail "Acme Tools' invoices are open"
    acme=$(customer_balances | grep '^Acme Tools|')
    [ "$acme" = "Acme Tools|-100.00" ] || fail "Acme Tools' balance: $acme (the 100.00 taken is in no record)"
    ;;
  kept-new-customer | kept-short-table | side-text-file)
    start_gateway --duplicate-window 0
    side=$logs/democompany_kj.db
    case "$scenario" in
      kept-new-customer)
        # A manual review kept with one gateway sale of 151.00 linked to a new customer whose
        # name (the sale's company) the company file already holds: posted, it pays Acme Tools.
        "$sync_demo" twice DemoCompany "$company_path" >"$root/first.out" 2>&1 ||
          fail "the side database was not made: $(cat "$root/first.out")"
        { echo "insert into reviewrun(batchid,startdate,listeddate) values(7,'$from','$(date +'%m/%d/%Y %H:%M:%S')');"
          echo "insert into reviewrecords(customername,transaction_id,action_type,success,amount,company,first_name,last_name,actiontype,paymentmethod,newcustomer,skip) values('','4101','sale','1','151.00','Acme Tools','Jane','Doe','INVOICES','Visa','X','');"
        } | sqlite3 "$side" || fail "the kept review could not be written"
        said="1 gateway sale of 151.00 in all linked to 'Acme Tools' waits in the manual review kept"
        ;;
      kept-short-table)
        # A side database of another build: reviewrun without its listing date, and the kept
        # review's records of other columns (a note of a review typed by hand).
        { echo "create table reviewrun(batchid, startdate);"
          echo "create table reviewrecords(note);"
          echo "insert into reviewrecords values('Acme Tools paid by phone?');"
        } | sqlite3 "$side" || fail "the side database could not be written"
        ;;
      side-text-file)
        printf 'Notes of the week\nnot a database\n' >"$side"
        ;;
    esac
    [ "$(customer_balances | grep '^Acme Tools|')" = "Acme Tools|151.00" ] ||
      fail "Acme Tools' invoices are not open: the test proves nothing"
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1; keyed_rc=$?
    unattended "$root/u1.out"; rc=$?
    stop_gateway
    n=$(count_at_gateway sale 777001)
    case "$scenario" in
      kept-new-customer)
        [ "$keyed_rc" -ne 0 ] || fail "the keyed window charged Acme Tools' invoice over the kept review"
        grep -q "$said.*Charge Acme Tools .* anyway?" "$root/k1.out" ||
          fail "the keyed window did not ask about the kept review: $(cat "$root/k1.out")"
        # Held, the box says to post or discard the review, not to resolve a charge.
        grep -q "Nothing was charged: $said.*Post that review (Manual Linking, Continue Sync) or discard it before charging 'Acme Tools's invoices." \
          "$root/k1.out" || fail "the held box does not name the review: $(cat "$root/k1.out")"
        grep -q "Resolve that charge" "$root/k1.out" && fail "the held box calls the review a charge: $(cat "$root/k1.out")"
        grep -q "Acme Tools.*Not charged: $said" "$logs"/*.csv ||
          fail "the batch log does not name the kept review: $(cat "$root/u1.out")"
        [ "$n" -eq 0 ] || fail "Acme Tools was charged $n times over its kept review: $(cat "$root/history.txt")"
        [ "$(customer_balances | grep '^Acme Tools|')" = "Acme Tools|151.00" ] ||
          fail "Acme Tools' balance changed: $(customer_balances | grep '^Acme Tools|')"
        ;;
      kept-short-table)
        # Made whole as the reconciliation would make it: the keyed window pays invoice 1001,
        # the unattended run the 51.00 still owed; nothing kept from the note is lost.
        [ "$keyed_rc" -eq 0 ] || fail "the keyed window did not charge Acme Tools: $(cat "$root/k1.out")"
        grep -q "MessageBox.*no such column" "$root/k1.out" "$root/u1.out" &&
          fail "a box of the side database's columns: $(cat "$root/k1.out" "$root/u1.out")"
        [ "$n" -eq 2 ] || fail "Acme Tools' card was charged $n times for two invoices: $(cat "$root/history.txt")"
        [ "$(count_at_gateway sale 777001 100.00)" -eq 1 ] && [ "$(count_at_gateway sale 777001 51.00)" -eq 1 ] ||
          fail "Acme Tools was not charged 100.00 and 51.00: $(cat "$root/history.txt")"
        [ "$(customer_balances | grep '^Acme Tools|')" = "Acme Tools|0.00" ] ||
          fail "Acme Tools' balance: $(customer_balances | grep '^Acme Tools|')"
        [ "$(sqlite3 -readonly "$side" "select note from reviewrecords")" = "Acme Tools paid by phone?" ] ||
          fail "the note in the review's table was lost"
        grep -q "reviewrun (lacking listeddate): the columns added" "$logs/error_log.txt" ||
          fail "the repair is not in the error log: $(cat "$logs/error_log.txt" 2>&1)"
        ;;
      side-text-file)
        # The question cannot be answered: Acme Tools is held, one box naming the file and what
        # to do; nothing is charged.
        [ "$keyed_rc" -ne 0 ] || fail "the keyed window charged Acme Tools without its side database"
        [ "$(grep -c "MessageBox" "$root/k1.out")" -eq 1 ] || fail "not one box: $(cat "$root/k1.out")"
        grep -q "MessageBox.*Nothing was charged: .*The side database .*democompany_kj.db is not a database file.*rename it" \
          "$root/k1.out" || fail "the box does not name the file and what to do: $(cat "$root/k1.out")"
        # The unattended run cannot read the holds the file may keep: nobody is charged, and its
        # box names the file and what to do.
        [ "$rc" -ne 0 ] || fail "the unattended run counted as done without its side database"
        grep -q "MessageBox.*democompany_kj.db is not a database file.*rename it" "$root/u1.out" ||
          fail "the unattended run's box does not name the file and what to do: $(cat "$root/u1.out")"
        [ "$(count_all_at_gateway sale)" -eq 0 ] ||
          fail "$(count_all_at_gateway sale) sales without a side database: $(cat "$root/history.txt")"
        ;;
    esac
    ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "ok"
