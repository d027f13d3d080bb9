#!/usr/bin/env bash
# scripts/demo-summary, the demo's closing summary, on a small history and company dump of its
# own (the dump's shape is the simulated application's): a run whose charges are each recorded
# once is clean; a charge recorded twice, also one of the seeded week, and an approved charge not
# recorded are faults, named, and end the summary with status 1; an open authorisation is named
# with its order, not as a fault.
set -euo pipefail
summary="$(cd "$(dirname "$0")/.." && pwd)/demo-summary"
command -v xmllint >/dev/null || { echo "xmllint is missing (libxml2-utils)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$work/seeded.txt" <<'H'
transaction transaction_id=5300000001&type=sale&condition=complete&payment=creditcard&contact.company=Acme%20Tools%20Inc
action action_type=sale&amount=310.00&date=20261210093000&success=1
H
cat >"$work/history.txt" <<'H'
transaction transaction_id=5300000001&type=sale&condition=complete&payment=creditcard&contact.company=Acme%20Tools%20Inc
action action_type=sale&amount=310.00&date=20261210093000&success=1
transaction transaction_id=5300000007&type=sale&condition=pendingsettlement&payment=creditcard&contact.company=Harbor%20Books
action action_type=sale&amount=64.00&date=20261217093000&success=1
transaction transaction_id=5300000008&type=sale&condition=failed&payment=creditcard
action action_type=sale&amount=13.13&date=20261217093100&success=0
transaction transaction_id=5300000009&type=auth&condition=pending&payment=creditcard&order_id=1001&contact.first_name=Bo&contact.last_name=Li
action action_type=auth&amount=10.00&date=20261217093200&success=1
transaction transaction_id=5300000010&type=credit&condition=pendingsettlement&payment=check&check_name=Paper%20Supply%20Co
action action_type=credit&amount=40.00&date=20261217093300&success=1
H
# Records on one line each, so that a case's records fit on its line below.
record() {  # kind ref party amount
  printf '<%s><TxnID>%s</TxnID><RefNumber>%s</RefNumber><CustomerRef><FullName>%s</FullName></CustomerRef><TotalAmount>%s</TotalAmount></%s>' \
    "$1" "$RANDOM" "$2" "$3" "$4" "$1"
}
bill_payment() {
  printf '<BillPaymentRet><RefNumber>%s</RefNumber><PayeeEntityRef><FullName>%s</FullName></PayeeEntityRef><Amount>%s</Amount></BillPaymentRet>' "$1" "$2" "$3"
}
dump() {  # extra records, as text
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<TessaroCompanyDump>'
    echo '<AccountRet><Name>Checking</Name></AccountRet>'
    record ReceivePaymentRet G5300000001 "Acme Tools" 310.00
    record ReceivePaymentRet G5300000007 "Harbor Books" 64.00
    bill_payment G5300000010 "Paper Supply Co" 40.00
    printf '%s\n' "${1:-}"
    echo '</TessaroCompanyDump>'
  } >"$work/dump.xml"
}
run() { "$summary" "$work/history.txt" "$work/seeded.txt" "$work/dump.xml" >"$work/out" 2>&1; }
has() { grep -qF -- "$1" "$work/out" || fail "${2:-missing} \"$1\": $(cat "$work/out")"; }

# Each transaction recorded once: clean; the open authorisation is named with its order.
dump
run || fail "a clean run failed: $(cat "$work/out")"
has "5300000007  this run   card sale        64.00  approved            Harbor Books             | received payment, Harbor Books, 64.00"
has "An authorisation still open at the gateway (nothing taken yet): 5300000009 (card auth 10.00, approved, order 1001)."
has "Recorded in the company file: charges 1, 64.00; payments out 1, 40.00."
has "Clean: every transaction"
if grep -q "FAULT" "$work/out"; then fail "a clean run names a fault: $(cat "$work/out")"; fi

# (a second record of the reference, how it is told, what the summary must then say)
while IFS='|' read -r extra row fault; do
  dump "$extra"
  if run; then fail "a run with a fault passed: $(cat "$work/out")"; fi
  has "$row"
  has "$fault"
  has "Not a clean run"
  if grep -q "^  Clean" "$work/out"; then fail "a faulty run is called clean: $(cat "$work/out")"; fi
done <<CASES
$(record ReceivePaymentRet G5300000007 "Harbor Books" 64.00)|received payment, Harbor Books, 64.00; and 1 more record(s) of G5300000007|FAULT: recorded more than once in the company file: 5300000007 (card sale 64.00, 2 records with the reference G5300000007).
$(record SalesReceiptRet G5300000007 "Harbor Books" 64.00; record SalesReceiptRet G5300000007 "Harbor Books" 64.00)|and 2 more record(s) of G5300000007|5300000007 (card sale 64.00, 3 records
$(record ReceivePaymentRet G5300000001 "Acme Tools" 310.00)|last week  card sale       310.00|FAULT: recorded more than once in the company file: 5300000001 (card sale 310.00, 2 records
$(bill_payment G5300000010 "Paper Supply Co" 40.00)|bill payment, Paper Supply Co, 40.00; and 1 more|5300000010 (check credit 40.00, 2 records
CASES

# An approved charge of the run with no record.
cat >"$work/dump.xml" <<X
<?xml version="1.0" encoding="utf-8"?>
<TessaroCompanyDump>
$(record ReceivePaymentRet G5300000001 "Acme Tools" 310.00)
$(bill_payment G5300000010 "Paper Supply Co" 40.00)
</TessaroCompanyDump>
X
if run; then fail "a charge not recorded passed: $(cat "$work/out")"; fi
has "FAULT: approved but not recorded: 5300000007."
has "Not a clean run: 1 transaction(s) not recorded, 0 recorded more than once."

# What it cannot read it says, with its usage.
if "$summary" "$work/history.txt" "$work/seeded.txt" "$work/gone.xml" >"$work/out" 2>&1; then
  fail "a missing dump passed"
fi
has "cannot read $work/gone.xml"
echo "demo_summary_test: passed"
