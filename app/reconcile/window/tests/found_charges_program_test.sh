#!/usr/bin/env bash
# The reconciliation of charges the ledger knows, with the built programs against the simulated
# accounting application and the gateway simulator: a sale whose charge paid a customer's
# invoices or balance is posted as the payment of them, never as a journal entry beside them,
# so the unattended run charges nobody a second time. The gateway simulator's own history
# counts the sales at the end.
#
#   found_charges_program_test.sh SCENARIO PROGRAM HOST HOST_LIB GATEWAY_SIM KEYED_DEMO
#                                 BATCH_DEMO SYNC_DEMO FIXTURE SWIPE_DEMO
#
# While the charge ledger cannot be used (Lakeside Florist's batch charge loses its reply, so its
# line is unknown):
#   locked     another program holds the ledger locked for the length of one reconciliation;
#              the lock is gone for the next reconciliation and the unattended run
#   removed    the ledger file is removed (a copy kept), a reconciliation, the copy put back
#   emptied    the ledger file is emptied (a copy kept), a reconciliation, the copy put back
#   damaged    the ledger file is overwritten with text (a copy kept), a reconciliation, the copy
#              put back
#   removed-credit
#              as removed, with a gateway credit of 20.00 (a refund to a walk-in card) beside
#              the sale: while the ledger cannot be read the credit is held like the sale (no
#              entry, no "Creating Ledger Entry" line for either, the box telling what was held
#              rather than that nothing was charged); once it is put back both are posted
#   journal    the company file already holds the sale as a journal entry "G<id>" recorded by
#              the side database (an earlier version's reconciliation): the next reconciliation
#              keeps the line open and the payer held, the keyed window holds it and says to
#              replace that entry with the payment, and the unattended run charges nothing
#   afresh-removed, afresh-emptied, afresh-damaged
#              as removed, emptied and damaged, but the copy cannot be put back: the person
#              creates the ledger's .afresh file. The new ledger reads the gateway's list of the
#              days it cannot vouch for before the unattended run charges anyone: Lakeside
#              Florist's held sale holds it, and the next reconciliation posts the sale as its
#              received payment (no journal entry)
#   refused-mid-run
#              a walk-in sale of 33.00 before the lost charge and one of 151.00 after it, all
#              three settled in one processor batch; the fill finds the lost charge at the
#              gateway; a reconciliation while another program holds the ledger's write lock
#              ("begin immediate": it can be read, not written) posts the first sale and is
#              refused at the lost charge's posting; the lock gone, the next reconciliation,
#              whose period begins the next day, posts the rest from what the first one held:
#              one deposit of the whole batch, 248.00
# A closed line's sale:
#   hand-paid  Acme Tools' keyed sale for invoice 1001 times out, a batch fill closes its line as
#              not charged, the sale lands, and a second user records Acme Tools' check for
#              invoice 1001: the reconciliation applies the sale to invoice 1002 and lists the
#              rest as Acme Tools' credit (one gateway sale: nothing "charged twice"; the
#              window counts it as a credit), its payment taking the invoice memo and e-mail
#              mark the company's settings ask for, and the unattended run charges nothing more
# A lost swipe:
#   lost-swipe Acme Tools pays its open invoices (151.00) through the encrypting reader and the
#              reply is lost: the gateway's list cannot show that card, but the sale carries an
#              order id it gives back. The same swipe again (its request past landing) finds the
#              sale, says it went through and what records it, and charges nothing; the
#              reconciliation posts it as Acme Tools' received payment, never a journal entry;
#              the unattended run and the same swipe again charge nothing more: one sale
# A sale the gateway's list shows while the ledger cannot vouch for the past:
#   count-ahead
#              Acme Tools pays its open invoices (151.00) with a typed card and the reply is
#              lost (its order id is the program's own reference, no invoice number); then the count of commits kept outside the ledger is one ahead of it, as a
#              kill between the count's write and the ledger's commit leaves it. The list read
#              before the unattended run shows the sale: it is the answer of Acme Tools' own
#              line (its order id, amount and card), not a line for the list's company "Acme
#              Tools Inc"; the unattended run leaves Acme Tools out, the reconciliation posts
#              the sale as its received payment, and the next unattended run charges nothing:
#              one sale of 151.00, the invoices paid, no journal entry
#   walk-in-afresh
#              a sale made at the gateway's own terminal (no order id of this program; a card
#              that ends in the same four digits as Acme Tools' stored card), then the ledger
#              lost and made afresh: the list read holds nobody for it, the unattended run
#              charges Acme Tools, and the reconciliation imports the sale as a journal entry,
#              never as the payment of a 'Walk In' the company file does not hold
#   hand-recorded-afresh
#              Acme Tools' keyed sale of invoice 1001 (100.00) loses its reply; the person
#              records the payment by hand under a reference of their own (HAND-1), then the
#              ledger is lost and made afresh: the reconciliation finds the sale, finds the hand
#              payment of the same payer and amount since the sale, and asks instead of booking
#              the sale a second time; the unattended run charges Acme Tools nothing more
set -u
scenario=$1
exe=$2
host_exe=$3
. "$4"  # the shared host set-up (app/testing/scripts/host_test_lib.sh)
sim_exe=$5
keyed_demo=$6
batch_demo=$7
sync_demo=$8
fixture=$9
swipe_demo=${10}
company_path='C:\Books\Demo Company.qbw'
. "$(dirname "$4")/gateway_sim.sh"

mkdir -p "$logs"
"$host_exe" serve --company "$root/demo.db" --create-demo --fixture "$fixture" \
  --socket "$KJ_TESSARO_SOCKET_DIR" --reported-path "$company_path" >"$root/host.out" 2>&1 </dev/null &
host_pid=$!
wait_long "$root/host.out" '^ready' || fail "host never got ready: $(cat "$root/host.out")"

ledger=$KJ_DATA_ROOT/ledger/charges.db
from=$(date -d '-7 days' +%m/%d/%Y)

# The successful sales on stored record ID (of AMOUNT when given), in the simulator's history.
count_sales() { count_at_gateway sale "$@"; }  # id [amount]
# The balance of CUSTOMER, and the count of the journal entries or received payments whose
# reference begins with REF, read while the host serves the company file (as a second user
# sees them).
dump_company() {
  "$host_exe" dump --company "$root/demo.db" >"$root/company-now.xml" ||
    fail "the company file could not be read"
}
balance_of() {  # customer
  dump_company
  awk -v who="$1" '/^<CustomerRet>/ { name = ""; balance = "" }
    /^  <FullName>/ { gsub(/ *<\/?FullName>/, ""); name = $0 }
    /^  <Balance>/ { gsub(/ *<\/?Balance>/, ""); balance = $0 }
    /^<\/CustomerRet>/ && name == who { print balance }' "$root/company-now.xml"
}
count_records() {  # element (JournalEntryRet, ReceivePaymentRet) reference
  dump_company
  awk -v kind="$1" -v ref="$2" '$0 == "<" kind ">" { inside = 1; hit = 0 }
    inside && index($0, "<RefNumber>" ref) == 3 { hit = 1 }
    $0 == "</" kind ">" { if (hit) n++; inside = 0 }
    END { print n + 0 }' "$root/company-now.xml"
}
# The memo of the received payment whose reference is REF.
payment_memo() {  # ref
  dump_company
  awk -v ref="$1" '/^<ReceivePaymentRet>/ { number = ""; memo = "" }
    /^  <RefNumber>/ { gsub(/ *<\/?RefNumber>/, ""); number = $0 }
    /^  <Memo>/ { gsub(/ *<\/?Memo>/, ""); memo = $0 }
    /^<\/ReceivePaymentRet>/ && number == ref { print memo }' "$root/company-now.xml"
}
# Whether the invoice numbered REF is marked to be e-mailed ("true"; empty when it is not).
invoice_emailed() {  # ref
  dump_company
  awk -v ref="$1" '/^<InvoiceRet>/ { number = ""; mail = "" }
    /^  <RefNumber>/ { gsub(/ *<\/?RefNumber>/, ""); number = $0 }
    /^  <IsToBeEmailed>/ { gsub(/ *<\/?IsToBeEmailed>/, ""); mail = $0 }
    /^<\/InvoiceRet>/ && number == ref { print mail }' "$root/company-now.xml"
}
# The open balance of the invoice numbered REF.
invoice_open() {  # ref
  dump_company
  awk -v ref="$1" '
    /^<InvoiceRet>/ { number = ""; open = "" }
    /^  <RefNumber>/ { gsub(/ *<\/?RefNumber>/, ""); number = $0 }
    /^  <BalanceRemaining>/ { gsub(/ *<\/?BalanceRemaining>/, ""); open = $0 }
    /^<\/InvoiceRet>/ && number == ref { print open }' "$root/company-now.xml"
}
line_state() { sqlite3 -readonly "$ledger" "select state from charges where payer='Lakeside Florist'"; }
unattended() {  # output file
  "$exe" /kjfn=DemoCompany '/acct="Undeposited Funds"' >"$1" 2>&1 </dev/null
}
reconcile() {  # output file
  "$sync_demo" run DemoCompany "$company_path" "$from" >"$1" 2>&1 ||
    fail "the reconciliation failed: $(cat "$1")"
}

# Lakeside Florist's batch charge whose reply is lost: its line is unknown. The nightly runs are
# a day apart: the gateway's duplicate check does not stand between them.
lost_batch_charge() {  # further simulator options...
  start_gateway --duplicate-window 0 \
    --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777004</Velt_ID>' "$@"
  "$batch_demo" run "$company_path" 'Lakeside Florist' >"$root/lost.out" 2>&1
  [ "$(line_state)" = unknown ] || fail "the lost charge's line is $(line_state), not unknown"
  owed=$(balance_of 'Lakeside Florist')
  [ "$owed" != 0.00 ] || fail "Lakeside Florist owes nothing: the test proves nothing"
}
# The deposits in the company file: their count and each total.
deposits() {
  dump_company
  awk '/^<DepositRet>/ { n++ } /^  <DepositTotal>/ { gsub(/ *<\/?DepositTotal>/, ""); t = t " " $0 }
    END { print n + 0 t }' "$root/company-now.xml"
}
# A walk-in sale of AMOUNT on the gateway's list (no stored record, no customer of the file).
walk_in() {  # file transaction-id amount
  cat >"$1" <<EOF
transaction transaction_id=$2&type=sale&condition=pendingsettlement&payment=creditcard&merchant=demo&order_id=W-$2&cc_number=4012888888881881&cc_exp=1230&contact.first_name=Walk&contact.last_name=In
action action_type=sale&amount=$3&date=$(date +%Y%m%d%H%M%S)&success=1&response_text=SUCCESS
EOF
}
case "$scenario" in
  hand-paid | lost-swipe | count-ahead | walk-in-afresh | hand-recorded-afresh) ;;
  refused-mid-run)
    walk_in "$root/first.txt" 4300000001 33.00
    lost_batch_charge --history "$root/first.txt"
    ;;
  *) lost_batch_charge ;;
esac

case "$scenario" in
  locked)
    # Released when the test says so, and after two minutes in any case (a failing test).
    { echo "begin exclusive;"; echo ".print locked"
      for _ in $(seq 1200); do [ -e "$root/unlock" ] && break; sleep 0.1; done
      echo "commit;"; } | sqlite3 "$ledger" >"$root/lock.out" 2>&1 &
    locker=$!
    bg_pids+=("$locker")
    wait_long "$root/lock.out" '^locked' || fail "the ledger could not be locked: $(cat "$root/lock.out")"
    reconcile "$root/sync1.out"
    touch "$root/unlock"
    wait "$locker"
    ;;
  removed | emptied | damaged | removed-credit | afresh-removed | afresh-emptied | afresh-damaged)
    if [ "$scenario" = removed-credit ]; then
      cat >"$root/credit.txt" <<EOF
transaction transaction_id=4500000001&type=credit&condition=pendingsettlement&payment=creditcard&merchant=demo&order_id=C-1&cc_number=4111111111111111&cc_exp=1230&contact.first_name=Walk&contact.last_name=In
action action_type=credit&amount=20.00&date=$(date +%Y%m%d)090000&success=1&response_text=SUCCESS
EOF
      echo "seed $root/credit.txt" >&3
      wait_long "$root/gateway.out" "^seeded $root/credit.txt" || fail "the credit was not made"
    fi
    cp "$ledger" "$root/ledger-copy.db"
    case "$scenario" in
      *removed | removed-credit) rm "$ledger" ;;
      *emptied) : >"$ledger" ;;
      *damaged) printf 'this is no ledger, whatever its name says\n' >"$ledger" ;;
    esac
    reconcile "$root/sync1.out"
    grep -q "charge ledger" "$root/sync1.out" ||
      fail "the refused ledger was not reported: $(cat "$root/sync1.out")"
    case "$scenario" in
      afresh-*)
        # The copy cannot be put back: the person starts a new ledger, as the box says.
        touch "$ledger.afresh"
        unattended "$root/u0.out"
        [ "$(balance_of 'Lakeside Florist')" = "$owed" ] ||
          fail "Lakeside Florist's balance moved: $(balance_of 'Lakeside Florist')"
        gateway_history_now "$root/now.txt"
        cp "$root/now.txt" "$root/history.txt"
        [ "$(count_sales 777004)" -eq 1 ] ||
          fail "the unattended run charged Lakeside Florist again over a ledger made afresh: $(cat "$root/u0.out")"
        [ ! -e "$ledger.afresh" ] || fail "the person's word to start afresh was not used"
        ;;
      *) cp "$root/ledger-copy.db" "$ledger" ;;
    esac
    ;;
  hand-paid)
    # The gateway makes the keyed sale 20 s after it arrives; the window gives up after 2 s.
    export KJ_GATEWAY_TIMEOUT_SECONDS=2
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:delay=20000,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
      fail "the slow sale was reported approved"
    grep -q "The outcome of this transaction is unknown" "$root/k1.out" ||
      fail "the first sale: $(cat "$root/k1.out")"
    [ "$(sqlite3 -readonly "$ledger" "select pays from charges where payer='Acme Tools'")" = "invoice 1001" ] ||
      fail "the keyed sale was not for invoice 1001"
    # A batch fill meanwhile takes the line's window as passed: the list's silence closes it.
    KJ_IN_FLIGHT_SECONDS=0 "$batch_demo" filter "$company_path" >"$root/fill.out" 2>&1
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = not-charged ] ||
      fail "the fill did not close the line before the sale landed: the test proves nothing"
    for _ in $(seq 360); do
      gateway_history_now "$root/now.txt"
      cp "$root/now.txt" "$root/history.txt"
      [ "$(count_sales 777001)" -ge 1 ] && break
      sleep 0.5
    done
    [ "$(count_sales 777001)" -eq 1 ] || fail "the slow sale never landed: $(cat "$root/now.txt")"
    # A second user records Acme Tools' check for invoice 1001.
    printf '%s' '<?xml version="1.0" encoding="utf-8"?><TessaroMsgs version="6.0" country="US">' \
      '<MsgsRq onError="stopOnError"><ReceivePaymentAddRq><ReceivePaymentAdd><CustomerRef>' \
      '<FullName>Acme Tools</FullName></CustomerRef><RefNumber>1450</RefNumber><TotalAmount>100.00' \
      '</TotalAmount><PaymentMethodRef><FullName>check</FullName></PaymentMethodRef><IsAutoApply>' \
      'true</IsAutoApply></ReceivePaymentAdd></ReceivePaymentAddRq></MsgsRq></TessaroMsgs>' >"$root/check.xml"
    "$host_exe" load --company "$root/demo.db" "$root/check.xml" >"$root/check.out" 2>&1 ||
      fail "the check could not be entered: $(cat "$root/check.out")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "the check did not pay invoice 1001: $(invoice_open 1001)"
    # The company asks for the paid invoices' numbers in a payment's memo, and for them to be
    # e-mailed.
    for flag in WriteInvoice MarkEmailBatch; do
      "$keyed_demo" flag DemoCompany "$flag" on >"$root/flag.out" 2>&1 ||
        fail "the setting $flag could not be stored: $(cat "$root/flag.out")"
    done
    [ "$(invoice_emailed 1002)" != true ] || fail "invoice 1002 was marked before: the test proves nothing"
    reconcile "$root/sync.out"
    grep -q "Possibly charged twice" "$root/sync.out" &&
      fail "one gateway sale and a check were listed as a second charge: $(cat "$root/sync.out")"
    grep -q "Posted as the received payment G[0-9]* of 'Acme Tools'" "$root/sync.out" ||
      fail "the found sale was not posted as Acme Tools' payment: $(cat "$root/sync.out")"
    grep -q "Credit not applied: Acme Tools holds a credit of 49.00 from Transaction ID [0-9]*: refund it or apply it" \
      "$root/sync.out" || fail "the credit left was not told: $(cat "$root/sync.out")"
    [ "$(invoice_open 1002)" = 0.00 ] || fail "the found sale did not pay invoice 1002: $(invoice_open 1002)"
    found=$(grep -o "Credit not applied: Acme Tools holds a credit of 49.00 from Transaction ID [0-9]*" \
      "$root/sync.out" | grep -o '[0-9]*$')
    [ "$(payment_memo "G$found")" = 1002 ] ||
      fail "the found sale's payment G$found has the memo '$(payment_memo "G$found")', not the invoice it paid"
    [ "$(invoice_emailed 1002)" = true ] || fail "invoice 1002 was not marked to be e-mailed"
    # The window counts the credit in its own words: one gateway sale charged nobody twice.
    "$sync_demo" twice DemoCompany "$company_path" >"$root/twice.out" 2>&1 ||
      fail "the Charged Twice list did not open: $(cat "$root/twice.out")"
    grep -q "^1 found sale left a payer a credit to refund or apply: see Charged Twice.$" "$root/twice.out" ||
      fail "the window did not count the credit as one: $(cat "$root/twice.out")"
    grep -q "may have charged a payer twice" "$root/twice.out" &&
      fail "the credit was counted as a second charge: $(cat "$root/twice.out")"
    [ "$(count_records JournalEntryRet G)" -eq 0 ] || fail "the found sale was booked as a journal entry"
    unattended "$root/u.out"
    stop_gateway
    n=$(count_sales 777001)
    [ "$n" -eq 1 ] || fail "Acme Tools was charged $n times: $(cat "$root/history.txt")"
    echo "ok"
    exit 0
    ;;
  refused-mid-run)
    walk_in "$root/second.txt" 4300000003 151.00
    echo "seed $root/second.txt" >&3
    wait_long "$root/gateway.out" "^seeded $root/second.txt" || fail "the second walk-in sale was not made"
    echo settle >&3
    wait_long "$root/gateway.out" '^settled batch' || fail "the gateway settled nothing: $(cat "$root/gateway.out")"
    # The fill meets the lost charge, its request past landing: the list shows it went through.
    KJ_IN_FLIGHT_SECONDS=0 "$batch_demo" filter "$company_path" >"$root/fill.out" 2>&1
    [ "$(line_state)" = charged-not-posted ] ||
      fail "the fill did not find the lost charge at the gateway: the line is $(line_state)"
    # Another program holds the ledger's write lock: it can be read, not written.
    { echo "begin immediate;"; echo ".print locked"
      for _ in $(seq 1200); do [ -e "$root/unlock" ] && break; sleep 0.1; done
      echo "commit;"; } | sqlite3 "$ledger" >"$root/lock.out" 2>&1 &
    locker=$!
    bg_pids+=("$locker")
    wait_long "$root/lock.out" '^locked' || fail "the ledger could not be locked: $(cat "$root/lock.out")"
    reconcile "$root/sync1.out"
    touch "$root/unlock"
    wait "$locker"
    [ "$(count_records JournalEntryRet G4300000001)" -eq 1 ] ||
      fail "the first sale was not posted before the ledger refused the run: the test proves nothing: $(cat "$root/sync1.out")"
    [ "$(line_state)" = charged-not-posted ] ||
      fail "the lost charge's line is $(line_state): the ledger did not refuse the run"
    [ "$(deposits)" = 0 ] || fail "a deposit was made while sales of its batch were held: $(deposits)"
    grep -q "SYNC:  Settlement .* is not deposited by this run: 2 of its sales are held, not posted" \
      "$root/sync1.out" || fail "the held deposit was not told: $(cat "$root/sync1.out")"
    # The next run's period begins the day after the settlement: the gateway's list no longer
    # shows it, so only the records the first run held bring it (and the held sales) to this run.
    "$sync_demo" run DemoCompany "$company_path" "$(date -d '+1 day' +%m/%d/%Y)" >"$root/sync2.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync2.out")"
    grep -q "Posted as the received payment G[0-9]* of 'Lakeside Florist'" "$root/sync2.out" ||
      fail "the held charge was not posted as its payment: $(cat "$root/sync2.out")"
    [ "$(deposits)" = "1 248.00" ] || fail "deposits (count, totals): $(deposits): $(cat "$root/sync2.out")"
    for id in 4300000001 4300000003; do
      [ "$(count_records JournalEntryRet G$id)" -eq 1 ] || fail "the walk-in sale $id is not in the books once"
    done
    [ "$(line_state)" = posted ] || fail "the line is $(line_state) after the payment was posted"
    [ "$(balance_of 'Lakeside Florist')" = 0.00 ] ||
      fail "Lakeside Florist still owes $(balance_of 'Lakeside Florist')"
    unattended "$root/u.out"
    stop_gateway
    n=$(count_sales 777004)
    [ "$n" -eq 1 ] || fail "Lakeside Florist was charged $n times: $(cat "$root/history.txt")"
    echo "ok"
    exit 0
    ;;
  count-ahead)
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<CCNumber>6011000990139424</CCNumber>'
    # A card of its own, not the stored one: nothing but Acme Tools' own line holds Acme Tools.
    "$keyed_demo" amount DemoCompany "$company_path" 'Acme Tools' 151.00 6011000990139424 1229 \
      >"$root/k1.out" 2>&1 && fail "the sale whose reply was lost was taken as approved"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = unknown ] ||
      fail "Acme Tools' sale is not of unknown outcome: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    gateway_history_now "$root/now.txt"
    [ "$(history=$root/now.txt count_all_at_gateway sale)" -eq 1 ] ||
      fail "the gateway did not make the sale: the test proves nothing"
    # A kill between the count's write and the ledger's commit leaves the count one ahead.
    counted=$KJ_DATA_ROOT/charges.db.commits
    [ -s "$counted" ] || fail "no count of commits is kept outside the ledger: the test proves nothing"
    echo $(( $(cat "$counted") + 1 )) >"$counted"
    KJ_IN_FLIGHT_SECONDS=0 unattended "$root/u1.out"
    gateway_history_now "$root/now.txt"
    cp "$root/now.txt" "$root/history.txt"
    [ "$(count_sales 777001)" -eq 0 ] ||
      fail "the unattended run charged Acme Tools again: $(cat "$root/u1.out")"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools' and path='keyed'")" = charged-not-posted ] ||
      fail "Acme Tools' own line was not settled by its sale: $(sqlite3 -readonly "$ledger" 'select payer, path, state, trans_id, reason from charges')"
    others=$(sqlite3 -readonly "$ledger" "select payer from charges where payer='Acme Tools Inc' or payer like 'Transaction ID%'")
    [ -z "$others" ] || fail "the sale holds a payer the company file does not hold: $others"
    reconcile "$root/sync1.out"
    grep -q "received payment G[0-9]* of 'Acme Tools'" "$root/sync1.out" ||
      fail "the sale was not posted as Acme Tools' payment: $(cat "$root/sync1.out")"
    KJ_IN_FLIGHT_SECONDS=0 unattended "$root/u2.out"
    stop_gateway
    typed=$(awk '/^transaction / { ours = index($0, "type=sale&") && index($0, "cc_number=xxxxxxxxxxxx9424&") && index($0, "customer_vault_id=&") }
      /^action / && ours && index($0, "action_type=sale&") && index($0, "success=1") { n++ }
      END { print n + 0 }' "$root/history.txt")
    [ "$typed" -eq 1 ] && [ "$(count_sales 777001)" -eq 0 ] ||
      fail "Acme Tools was charged more than it owed: $typed typed, $(count_sales 777001) on its record: $(cat "$root/history.txt")"
    [ "$(balance_of 'Acme Tools')" = 0.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools')"
    [ "$(count_records JournalEntryRet G)" -eq 0 ] || fail "a sale was booked as a journal entry"
    echo "ok"
    exit 0
    ;;
  walk-in-afresh)
    start_gateway --duplicate-window 0
    # The ledger's first use.
    "$swipe_demo" sale "$company_path" 'Corner Cafe' 42.00 4012888888881881 1128 >"$root/s1.out" 2>&1 ||
      fail "Corner Cafe's swipe was not approved: $(cat "$root/s1.out")"
    # A counter sale at the gateway's own terminal: no order id, a card ending in 1111.
    {
      echo "transaction transaction_id=4300000009&type=sale&condition=pendingsettlement&payment=creditcard&merchant=demo&cc_number=4111111111111111&cc_exp=1230&contact.first_name=Walk&contact.last_name=In"
      echo "action action_type=sale&amount=33.00&date=$(date +%Y%m%d%H%M%S)&success=1&response_text=SUCCESS"
    } >"$root/walk.txt"
    echo "seed $root/walk.txt" >&3
    wait_long "$root/gateway.out" "^seeded $root/walk.txt" || fail "the walk-in sale was not made"
    rm -f "$ledger"
    touch "$ledger.afresh"
    KJ_IN_FLIGHT_SECONDS=0 unattended "$root/u1.out"
    [ ! -e "$ledger.afresh" ] || fail "the person's word to start afresh was not used: $(cat "$root/u1.out")"
    held=$(sqlite3 -readonly "$ledger" "select payer from charges where trans_id='4300000009'")
    [ -z "$held" ] || fail "the walk-in sale holds '$held'"
    gateway_history_now "$root/now.txt"
    cp "$root/now.txt" "$root/history.txt"
    [ "$(count_sales 777001)" -eq 1 ] ||
      fail "Acme Tools was charged $(count_sales 777001) times: $(cat "$root/u1.out")"
    reconcile "$root/sync1.out"
    reconcile "$root/sync2.out"
    grep -q "'Walk In'" "$root/sync2.out" &&
      fail "the reconciliation took the walk-in sale for a payment of 'Walk In': $(cat "$root/sync2.out")"
    [ "$(count_records JournalEntryRet G4300000009)" -eq 1 ] ||
      fail "the walk-in sale was not imported as a journal entry: $(cat "$root/sync1.out")"
    stop_gateway
    [ "$(count_sales 777001)" -eq 1 ] || fail "Acme Tools was charged $(count_sales 777001) times"
    echo "ok"
    exit 0
    ;;
  hand-recorded-afresh)
    start_gateway --duplicate-window 0 \
      --fault 'ProcessTransaction:drop,times=1,match=<Velt_ID>777001</Velt_ID>'
    "$keyed_demo" balance DemoCompany "$company_path" 'Acme Tools' >"$root/k1.out" 2>&1 &&
      fail "the sale whose reply was lost was taken as approved"
    [ "$(sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'")" = unknown ] ||
      fail "Acme Tools' sale is not of unknown outcome: $(sqlite3 -readonly "$ledger" 'select * from charges')"
    gateway_history_now "$root/now.txt"
    cp "$root/now.txt" "$root/history.txt"
    [ "$(count_sales 777001 100.00)" -eq 1 ] || fail "the gateway did not make the sale: the test proves nothing"
    # The person sees the sale at the gateway and records it by hand, under a reference of their
    # own, for invoice 1001.
    "$host_exe" load --company "$root/demo.db" /dev/stdin >"$root/hand.out" 2>&1 <<EOF ||
<?xml version="1.0" encoding="utf-8"?><TessaroMsgs version="6.0" country="US"><MsgsRq onError="stopOnError"><ReceivePaymentAddRq><ReceivePaymentAdd><CustomerRef><FullName>Acme Tools</FullName></CustomerRef><TxnDate>$(date +%Y-%m-%d)</TxnDate><RefNumber>HAND-1</RefNumber><TotalAmount>100.00</TotalAmount><IsAutoApply>true</IsAutoApply></ReceivePaymentAdd></ReceivePaymentAddRq></MsgsRq></TessaroMsgs>
EOF
      fail "the payment could not be recorded by hand: $(cat "$root/hand.out")"
    [ "$(invoice_open 1001)" = 0.00 ] || fail "the hand payment did not pay invoice 1001: the test proves nothing"
    # The ledger is lost and the person starts a new one, as the box says.
    rm -f "$ledger"
    touch "$ledger.afresh"
    reconcile "$root/sync1.out"
    [ "$(count_records ReceivePaymentRet G)" -eq 0 ] ||
      fail "the sale was booked beside the payment recorded by hand: $(cat "$root/sync1.out")"
    grep -q "is not posted: the company file holds a received payment of 100.00 from 'Acme Tools' recorded by hand since the sale (reference 'HAND-1'" \
      "$root/sync1.out" || fail "the reconciliation did not ask about the hand payment: $(cat "$root/sync1.out")"
    reconcile "$root/sync2.out"
    [ "$(count_records ReceivePaymentRet G)" -eq 0 ] ||
      fail "the second reconciliation booked the sale beside the payment recorded by hand: $(cat "$root/sync2.out")"
    [ "$(balance_of 'Acme Tools')" = 51.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools'), not 51.00"
    KJ_IN_FLIGHT_SECONDS=0 unattended "$root/u1.out"
    stop_gateway
    [ "$(count_sales 777001)" -eq 1 ] ||
      fail "Acme Tools was charged $(count_sales 777001) times: $(cat "$root/u1.out")"
    echo "ok"
    exit 0
    ;;
  lost-swipe)
    start_gateway --duplicate-window 0 --fault 'ProcessTransaction:drop,times=1,match=<MagData>'
    owed=$(balance_of 'Acme Tools')
    [ "$owed" = 151.00 ] || fail "Acme Tools owes $owed, not 151.00: the test proves nothing"
    swipe() {  # output file
      "$swipe_demo" sale "$company_path" 'Acme Tools' 151.00 4012888888881881 1128 invoices >"$1" 2>&1
    }
    acme_line() { sqlite3 -readonly "$ledger" "select state from charges where payer='Acme Tools'"; }
    swipe "$root/s1.out" && fail "the swipe whose reply was lost was taken as approved"
    [ "$(acme_line)" = unknown ] || fail "the lost swipe's line is $(acme_line), not unknown"
    gateway_history_now "$root/now.txt"
    grep -q 'type=sale&' "$root/now.txt" || fail "the gateway did not make the sale: the test proves nothing"
    # The same swipe again once its request can no longer land: the sale is found by its order
    # id, and the box says it went through and what records it.
    KJ_IN_FLIGHT_SECONDS=0 swipe "$root/s2.out" && fail "the same swipe was charged again"
    grep -q "Acme Tools' charge of 151.00 .*was approved by the gateway (Transaction ID: [0-9]*) and is not recorded in the company file yet" \
      "$root/s2.out" || fail "the same swipe did not say the sale went through: $(cat "$root/s2.out")"
    grep -q "record the received payment G[0-9]* of 151.00 from 'Acme Tools' in the company file (a reconciliation records it when it can)" \
      "$root/s2.out" || fail "the same swipe did not say what records the sale: $(cat "$root/s2.out")"
    reconcile "$root/sync.out"
    grep -q "Posted as the received payment G[0-9]* of 'Acme Tools'" "$root/sync.out" ||
      fail "the lost swipe was not posted as Acme Tools' payment: $(cat "$root/sync.out")"
    [ "$(count_records JournalEntryRet G)" -eq 0 ] || fail "the lost swipe was booked as a journal entry"
    [ "$(acme_line)" = posted ] || fail "the lost swipe's line is $(acme_line) after its payment was posted"
    [ "$(invoice_open 1001)" = 0.00 ] && [ "$(invoice_open 1002)" = 0.00 ] ||
      fail "invoices 1001/1002 open: $(invoice_open 1001)/$(invoice_open 1002)"
    [ "$(balance_of 'Acme Tools')" = 0.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools')"
    unattended "$root/u.out"
    # The same swipe again: the sale stands in the books; asked (No), nothing is sent.
    swipe "$root/s3.out" && fail "the same swipe was charged after its payment was posted"
    grep -q "Acme Tools' charge of 151.00 .*was approved by the gateway (Transaction ID: [0-9]*) and is recorded in the company file" \
      "$root/s3.out" || fail "the swipe after the posting did not say the sale stands in the books: $(cat "$root/s3.out")"
    stop_gateway
    # Acme Tools' sales (151.00; the unattended run's other customers owe other amounts).
    n=$(awk '/^transaction / { ours = index($0, "type=sale&") }
      /^action / && ours && index($0, "action_type=sale&") && index($0, "success=1") &&
        index($0, "amount=151.00&") { n++ } END { print n + 0 }' "$root/history.txt")
    [ "$n" -eq 1 ] || fail "$n sales of 151.00 for one swipe: $(cat "$root/history.txt")"
    [ "$(balance_of 'Acme Tools')" = 0.00 ] || fail "Acme Tools owes $(balance_of 'Acme Tools')"
    echo "ok"
    exit 0
    ;;
  journal)
    # What a reconciliation of an earlier version left: the journal entry and its records.
    gateway_history_now "$root/now.txt"
    id=$(awk '/^transaction / && index($0, "customer_vault_id=777004&") && index($0, "type=sale&") {
      if (match($0, /transaction_id=[0-9]+/)) print substr($0, RSTART + 15, RLENGTH - 15) }' "$root/now.txt" | head -1)
    [ -n "$id" ] || fail "the lost sale is not at the gateway: $(cat "$root/now.txt")"
    sqlite3 "$ledger" "update charges set state='charged-not-posted', trans_id='$id' where payer='Lakeside Florist'"
    ;;
esac

if [ "$scenario" != journal ]; then
  [ "$(count_records JournalEntryRet G)" -eq 0 ] ||
    fail "a sale was booked as a journal entry while the ledger could not be read: $(cat "$root/sync1.out")"
  if [ "$scenario" = removed-credit ]; then
    grep -q "SYNC:  2 gateway sales and credits are held, not posted: the charge ledger cannot be read" "$root/sync1.out" ||
      fail "the held sale and credit were not told: $(cat "$root/sync1.out")"
  else
    grep -q "SYNC:  1 gateway sale or credit is held, not posted: the charge ledger cannot be read" "$root/sync1.out" ||
      fail "the held sale was not told: $(cat "$root/sync1.out")"
  fi
  # What the run holds gets no entry, and the lines say so: no "Creating Ledger Entry".
  grep -q "Creating Ledger Entry" "$root/sync1.out" &&
    fail "the run told of entries for what it held: $(cat "$root/sync1.out")"
  grep "MessageBox.*charge ledger" "$root/sync1.out" | grep -q "nothing was charged" &&
    fail "the ledger's box says nothing was charged where the run held sales: $(cat "$root/sync1.out")"
  grep -q "MessageBox.*charge ledger.*held, not posted" "$root/sync1.out" ||
    fail "the ledger's box does not say what the run held: $(cat "$root/sync1.out")"
  # One box: the run's, which says why the ledger cannot be used.
  [ "$(grep -c "MessageBox.*charge ledger" "$root/sync1.out")" -eq 1 ] ||
    fail "the refused ledger was not told once: $(cat "$root/sync1.out")"
  [ "$(balance_of 'Lakeside Florist')" = "$owed" ] ||
    fail "Lakeside Florist's balance moved while the ledger could not be read"
  reconcile "$root/sync2.out"
  grep -q "Posted as the received payment G[0-9]* of 'Lakeside Florist'" "$root/sync2.out" ||
    fail "the held sale was not posted as its payment: $(cat "$root/sync2.out")"
  [ "$(line_state)" = posted ] || fail "the line is $(line_state) after the payment was posted"
  [ "$(balance_of 'Lakeside Florist')" = 0.00 ] ||
    fail "Lakeside Florist still owes $(balance_of 'Lakeside Florist')"
  if [ "$scenario" = removed-credit ]; then
    # The credit paid no payer the ledger knows: booked once, as any credit is.
    [ "$(count_records JournalEntryRet G4500000001)" -eq 1 ] ||
      fail "the held credit was not posted once: $(cat "$root/sync2.out")"
  fi
else
  # The journal entry's record alone never closes the line: the payer stays held.
  dump_company
  "$host_exe" load --company "$root/demo.db" /dev/stdin >"$root/je.out" 2>&1 <<EOF ||
<?xml version="1.0" encoding="utf-8"?><TessaroMsgs version="6.0" country="US"><MsgsRq onError="stopOnError"><JournalEntryAddRq><JournalEntryAdd><TxnDate>$(date +%Y-%m-%d)</TxnDate><RefNumber>G$id</RefNumber><JournalCreditLine><AccountRef><FullName>Sales</FullName></AccountRef><Amount>$owed</Amount><Memo>$id</Memo></JournalCreditLine><JournalDebitLine><AccountRef><FullName>Undeposited Funds</FullName></AccountRef><Amount>$owed</Amount><Memo>$id</Memo></JournalDebitLine></JournalEntryAdd></JournalEntryAddRq></MsgsRq></TessaroMsgs>
EOF
    fail "the journal entry could not be entered: $(cat "$root/je.out")"
  reconcile "$root/sync1.out"
  grep -q "is in the company file as a journal entry, which pays nothing.*(delete the journal entry G$id in the company file and receive the payment of $owed from 'Lakeside Florist' under the reference G$id in its place)" \
    "$root/sync1.out" || fail "the journal entry was not told with what to do: $(cat "$root/sync1.out")"
  reconcile "$root/sync2.out"
  [ "$(line_state)" = charged-not-posted ] ||
    fail "the line is $(line_state): a journal entry closed it"
  # The keyed window, asked (No) and held, says to replace the journal entry: recording the
  # payment G<id> beside it would put the money in the books twice.
  "$keyed_demo" balance DemoCompany "$company_path" 'Lakeside Florist' >"$root/k1.out" 2>&1 &&
    fail "the keyed window charged Lakeside Florist"
  grep -q "record the received payment G$id" "$root/k1.out" &&
    fail "the keyed window told to record a payment the journal entry G$id stands for: $(cat "$root/k1.out")"
  grep -q "only as the journal entry G$id, which pays nothing it was charged for; delete the journal entry G$id in the company file and receive the payment of $owed from 'Lakeside Florist' under the reference G$id in its place" \
    "$root/k1.out" || fail "the keyed window did not say to replace the journal entry: $(cat "$root/k1.out")"
fi

unattended "$root/u.out"
stop_gateway
n=$(count_sales 777004)
[ "$n" -eq 1 ] || fail "Lakeside Florist was charged $n times: $(cat "$root/history.txt")"
echo "ok"
