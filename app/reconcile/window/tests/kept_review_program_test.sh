#!/usr/bin/env bash
# A manual review kept unposted while the gateway goes on, with the built programs against the
# simulated accounting application and the gateway simulator: what the gateway lists of the
# review's transactions after the listing stays with the review, so that once the review is
# posted the company file holds what the run without a pause makes.
#
#   kept_review_program_test.sh SCENARIO HOST HOST_LIB GATEWAY_SIM KEYED_DEMO SYNC_DEMO
#
# A sale of 24.00 today, listed for review and linked to Acme Tools' open invoices; the review
# is kept (the list closed). A walk-in sale of 86.00 comes after the listing, and the gateway
# settles both in one batch. Then:
#   late-settle    an automatic run, then the review reopened and posted
#   uninterrupted  the review posted at once, before the second sale and the settlement, and
#                  an automatic run after them: the run the scenario above must match
#   cut-read       an automatic run whose read of the gateway's list is cut half-way, then one
#                  that reads it whole, then the review reopened and posted
# These end with one deposit of 110.00 and each sale in the books once.
#   late-void      the kept sale voided at the gateway (a request of its own, sent with curl), an
#                  automatic run, then the review reopened and posted: Acme Tools' payment is
#                  made and undone, as Continue Sync and the void's run make it without a pause
#   discard        the sale dated three days ago; an automatic run while the review is kept:
#                  the window's next start date stays at the review's; the review discarded
#                  with today typed in the box: the gateway is read again from the review's own
#                  start date and the sale is listed anew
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
today=$(date +%Y%m%d)
[ "$scenario" = discard ] && today=$(date -d '-3 days' +%Y%m%d)
cat >"$root/first.txt" <<EOF
transaction transaction_id=4300000001&type=sale&condition=pendingsettlement&payment=creditcard&merchant=demo&order_id=R-1&cc_number=4111111111111111&cc_exp=1230&contact.first_name=Jane&contact.last_name=Doe&contact.company=Acme%20Tools%20Inc
action action_type=sale&amount=24.00&date=${today}090000&success=1&response_text=SUCCESS
EOF
cat >"$root/second.txt" <<EOF
transaction transaction_id=4300000002&type=sale&condition=pendingsettlement&payment=creditcard&merchant=demo&order_id=R-2&cc_number=4012888888881881&cc_exp=1230&contact.first_name=Walk&contact.last_name=In
action action_type=sale&amount=86.00&date=${today}091500&success=1&response_text=SUCCESS
EOF
start_gateway --history "$root/first.txt"
# The walk-in sale, then the settlement of both.
second_sale_and_settlement() {
  echo "seed $root/second.txt" >&3
  wait_long "$root/gateway.out" "^seeded $root/second.txt" || fail "the second sale was not made"
  echo settle >&3
  wait_long "$root/gateway.out" '^settled batch' || fail "the gateway settled nothing: $(cat "$root/gateway.out")"
}
keep() {
  "$sync_demo" keep DemoCompany "$company_path" "$from" 4300000001 'Acme Tools' >"$root/keep.out" 2>&1 ||
    fail "the review was not kept: $(cat "$root/keep.out")"
}
post_kept() {
  "$sync_demo" post-kept DemoCompany "$company_path" "$from" >"$root/post.out" 2>&1 ||
    fail "the kept review was not posted: $(cat "$root/post.out")"
}
automatic() {
  "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/auto.out" 2>&1 ||
    fail "the automatic run failed: $(cat "$root/auto.out")"
}

case "$scenario" in
  late-settle)
    keep
    second_sale_and_settlement
    automatic
    post_kept
    ;;
  uninterrupted)
    keep
    post_kept
    second_sale_and_settlement
    automatic
    ;;
  cut-read)
    keep
    second_sale_and_settlement
    # The same gateway again, its list now cut once half-way (the connection closes early).
    stop_gateway
    # Its transactions as they stand; the stored records it is started with again.
    grep -v '^record ' "$root/history.txt" >"$root/settled.txt"
    start_gateway --history "$root/settled.txt" --fault 'TransactionAPI:truncate,times=1'
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/cut.out" 2>&1
    grep -q "the gateway's transaction list broke off before its end.*no settlement is deposited until a run reads the whole list" \
      "$root/cut.out" || fail "the list was not cut, or the cut was not told: $(cat "$root/cut.out")"
    grep -q "^  (none)" "$root/cut.out" && grep -q "^Batch [0-9]* (gateway read failed)" "$root/cut.out" ||
      fail "the run over the cut list posted: $(cat "$root/cut.out")"
    automatic
    post_kept
    ;;
  late-void)
    keep
    gw=$(sed -n 1p "$root/ready")
    envelope='<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><ProcessTransaction xmlns="https://'$gw'/kelapi/"><objparameters><TransactionType>void</TransactionType><GatewayUserName>demo</GatewayUserName><GatewayPassword>demo-password</GatewayPassword><TransactionID>4300000001</TransactionID></objparameters></ProcessTransaction></soap:Body></soap:Envelope>'
    curl -sS --cacert "$KJ_HTTPS_CA_FILE" -H 'Content-Type: text/xml; charset=utf-8' \
      -H "SOAPAction: \"https://$gw/kelapi/ProcessTransaction\"" --data "$envelope" \
      "https://$gw/kelapi/rox.asmx" >"$root/void.out" 2>&1 || fail "the void was not sent: $(cat "$root/void.out")"
    grep -q "Transaction Void Successful" "$root/void.out" || fail "the gateway did not void the sale: $(cat "$root/void.out")"
    automatic
    post_kept
    "$host_exe" dump --company "$root/demo.db" >"$root/company.xml" || fail "the company file could not be read"
    n=$(grep -c "^  <RefNumber>G4300000001</RefNumber>" "$root/company.xml")
    [ "$n" -eq 0 ] || fail "the voided sale's payment is still in the books: $(cat "$root/post.out")"
    awk '/^<CustomerRet>/ { name = "" } /^  <FullName>/ { gsub(/ *<\/?FullName>/, ""); name = $0 }
      /^  <Balance>/ && name == "Acme Tools" { gsub(/ *<\/?Balance>/, ""); print }' "$root/company.xml" |
      grep -qx 151.00 || fail "Acme Tools' balance is not back at 151.00"
    echo "ok"
    exit 0
    ;;
  discard)
    keep
    automatic
    "$sync_demo" discard DemoCompany "$company_path" "$(date +%m/%d/%Y)" >"$root/discard.out" 2>&1 ||
      fail "the review was not discarded: $(cat "$root/discard.out")"
    # The window opened after the automatic run offers the review's start date, not the run's.
    grep -q "^Window .*; start date $(date -d "$(echo "$from" | awk -F/ '{ print $3 "-" $1 "-" $2 }')" +%m/%d/%y)\$" \
      "$root/discard.out" || fail "the start date moved past the kept review: $(head -1 "$root/discard.out")"
    grep -q "^Start date read from: $from\$" "$root/discard.out" ||
      fail "the gateway was not read again from the review's start date: $(cat "$root/discard.out")"
    grep -q "^  4300000001 | sale | " "$root/discard.out" ||
      fail "the review's sale was not listed anew: $(cat "$root/discard.out")"
    echo "ok"
    exit 0
    ;;
  *) fail "unknown scenario $scenario" ;;
esac

"$host_exe" dump --company "$root/demo.db" >"$root/company.xml" || fail "the company file could not be read"
deposits=$(awk '/^<DepositRet>/ { n++ } /^  <DepositTotal>/ { gsub(/ *<\/?DepositTotal>/, ""); t = t " " $0 }
  END { print n + 0 t }' "$root/company.xml")
[ "$deposits" = "1 110.00" ] || fail "deposits (count, totals): $deposits"
# Both sales are in the books once: the reviewed one as Acme Tools' payment, the other as a
# journal entry.
grep -c "^  <RefNumber>G4300000001</RefNumber>" "$root/company.xml" | grep -qx 1 ||
  fail "the reviewed sale is not in the books once"
grep -c "^  <RefNumber>G4300000002</RefNumber>" "$root/company.xml" | grep -qx 1 ||
  fail "the other sale is not in the books once"
echo "ok"
