#!/usr/bin/env bash
# scripts/demo-summary, the demo's closing summary, on a small history and company dump of its
# own (the dump's shape is the simulated application's): a run whose charges are each recorded
# once, for their amounts and under their payers, is clean; a charge recorded twice, also one of
# the seeded week, an approved charge not recorded, a declined or voided charge recorded as a
# payment, a charge recorded for another amount or under another customer, and a record of the
# program's references naming no transaction the gateway holds are faults, named, and end the
# summary with status 1; an open authorisation is named with its order, not as a fault. So are a
# record the wrong way round or of the wrong sign, a returned check still booked, a captured
# authorisation booked nowhere, a record with no customer and a second record whose reference
# differs only in letter case. The demo's words on the review's stored choices say only what the
# review printed.
set -euo pipefail
summary="$(cd "$(dirname "$0")/.." && pwd)/demo-summary"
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
transaction transaction_id=5300000011&type=sale&condition=canceled&payment=creditcard&customer_vault_id=777002
action action_type=sale&amount=25.00&date=20261217093400&success=1
action action_type=void&amount=25.00&date=20261217093500&success=1
transaction transaction_id=5300000012&type=sale&condition=complete&payment=check&check_name=Harbor%20Books
action action_type=sale&amount=30.00&date=20261217093600&success=1
action action_type=check_return&amount=30.00&date=20261217093700&success=1
transaction transaction_id=5300000013&type=auth&condition=pendingsettlement&payment=creditcard&order_id=1003&contact.company=Acme%20Tools%20Inc
action action_type=auth&amount=80.00&date=20261217093800&success=1
action action_type=capture&amount=75.00&date=20261217093900&success=1
H
# Records on one line each, so that a case's records fit on its line below.
record() {  # kind ref party amount
  printf '<%s><TxnID>%s</TxnID><RefNumber>%s</RefNumber><CustomerRef><FullName>%s</FullName></CustomerRef><TotalAmount>%s</TotalAmount></%s>' \
    "$1" "$RANDOM" "$2" "$3" "$4" "$1"
}
bill_payment() {
  printf '<BillPaymentRet><RefNumber>%s</RefNumber><PayeeEntityRef><FullName>%s</FullName></PayeeEntityRef><Amount>%s</Amount></BillPaymentRet>' "$1" "$2" "$3"
}
# The company file's customers and vendor as the application lists them: the gateway knows Acme
# Tools by its company name, Harbor Books also by its stored record.
parties() {
  printf '<CustomerRet><Name>Acme Tools</Name><FullName>Acme Tools</FullName><CompanyName>Acme Tools Inc</CompanyName></CustomerRet>'
  printf '<CustomerRet><Name>Harbor Books</Name><FullName>Harbor Books</FullName><CompanyName>Harbor Books</CompanyName><FirstName>Mia</FirstName><LastName>Stone</LastName><DataExtRet><DataExtName>VELTID</DataExtName><DataExtValue>777002:1881</DataExtValue></DataExtRet></CustomerRet>'
  printf '<CustomerRet><Name>Garden Supply</Name><FullName>Garden Supply</FullName><CompanyName>Garden Supply</CompanyName></CustomerRet>'
  printf '<VendorRet><Name>Paper Supply Co</Name><CompanyName>Paper Supply Co</CompanyName></VendorRet>'
}
# The clean records: each approved transaction of the gateway once; the voided sale's record
# voided too.
harbor_64=$(record ReceivePaymentRet G5300000007 "Harbor Books" 64.00)
returned_record='<ReceivePaymentRet><RefNumber>G5300000012</RefNumber><CustomerRef><FullName>Harbor Books</FullName></CustomerRef><TotalAmount>30.00</TotalAmount><Memo>VOID: returned</Memo></ReceivePaymentRet>'
captured_record=$(record SalesReceiptRet G5300000013 "Acme Tools" 75.00)
paper_40=$(bill_payment G5300000010 "Paper Supply Co" 40.00)
voided_record='<ReceivePaymentRet><RefNumber>G5300000011</RefNumber><CustomerRef><FullName>Harbor Books</FullName></CustomerRef><TotalAmount>25.00</TotalAmount><Memo>VOID: </Memo></ReceivePaymentRet>'
dump() {  # extra records, as text; [the record of 5300000007 in place of the clean one]
          # [that of 5300000010] [that of 5300000012] [that of 5300000013]
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<TessaroCompanyDump>'
    echo '<AccountRet><Name>Checking</Name></AccountRet>'
    parties
    record ReceivePaymentRet G5300000001 "Acme Tools" 310.00
    printf '%s\n' "${2-$harbor_64}"
    printf '%s\n' "${3-$paper_40}"
    printf '%s\n' "$voided_record"
    printf '%s\n' "${4-$returned_record}"
    printf '%s\n' "${5-$captured_record}"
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
has "Recorded in the company file: charges 2, 139.00; payments out 1, 40.00."
has "5300000012  this run   check sale       30.00  approved, returned  Harbor Books"
has "5300000013  this run   card auth        80.00  approved, captured  Acme Tools Inc           | sales receipt, Acme Tools, 75.00"
has "5300000011  this run   card sale        25.00  approved, voided    stored record 777002     | received payment, Harbor Books, 25.00 (memo \"VOID:\")"
has "Clean: every record under the program's references"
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
$(record ReceivePaymentRet G5300000007 "Harbor Books" 64.00)|received payment, Harbor Books, 64.00; received payment, Harbor Books, 64.00|FAULT: recorded more than once in the company file: 5300000007 (card sale 64.00, 2 records with the reference G5300000007).
$(record SalesReceiptRet G5300000007 "Harbor Books" 64.00; record SalesReceiptRet G5300000007 "Harbor Books" 64.00)|64.00; sales receipt, Harbor Books, 64.00; sales receipt, Harbor Books, 64.00|5300000007 (card sale 64.00, 3 records
$(record ReceivePaymentRet G5300000001 "Acme Tools" 310.00)|last week  card sale       310.00|FAULT: recorded more than once in the company file: 5300000001 (card sale 310.00, 2 records
$(bill_payment G5300000010 "Paper Supply Co" 40.00)|bill payment, Paper Supply Co, 40.00; bill payment|5300000010 (check credit 40.00, 2 records
$(record ReceivePaymentRet G5300000008 "Harbor Books" 13.13)|5300000008  this run   card sale        13.13  declined|FAULT: declined at the gateway but recorded as a payment: 5300000008 (card sale 13.13, declined): received payment, Harbor Books, 13.13.
$(record ReceivePaymentRet G5300000099 "Acme Tools" 500.00)|5300000007  this run|FAULT: a record of G5300000099, a transaction the gateway does not hold: received payment, Acme Tools, 500.00.
CASES

# The voided sale's one record is a live payment.
clean_voided=$voided_record
voided_record=$(record SalesReceiptRet G5300000011 "Harbor Books" 25.00)
dump
if run; then fail "a voided charge recorded as a payment passed: $(cat "$work/out")"; fi
has "FAULT: voided at the gateway but recorded as a payment: 5300000011 (card sale 25.00, approved, voided): sales receipt, Harbor Books, 25.00."
has "Not a clean run: 1 fault(s)"
voided_record=$clean_voided

# The run's charge recorded for another amount, or under another customer (the one record of it).
while IFS='|' read -r harbor fault; do
  dump "" "$harbor"
  if run; then fail "a record that differs from the gateway passed: $(cat "$work/out")"; fi
  has "$fault"
  has "Not a clean run"
done <<CASES
$(record ReceivePaymentRet G5300000007 "Harbor Books" 46.00)|FAULT: recorded for another amount: 5300000007 (card sale 64.00, approved): the gateway took 64.00, the company file has received payment, Harbor Books, 46.00.
$(record ReceivePaymentRet G5300000007 "Garden Supply" 64.00)|FAULT: recorded under another payer: 5300000007 (card sale 64.00, approved): the gateway's payer is Harbor Books, the company file has received payment, Garden Supply, 64.00.
$(record SalesReceiptRet G5300000007 "Acme Tools" 64.00)|FAULT: recorded under another payer: 5300000007 (card sale 64.00, approved): the gateway's payer is Harbor Books, the company file has sales receipt, Acme Tools, 64.00.
CASES

# Each record of the one transaction in place of its clean one: (the argument of dump it takes
# the place of, the record, the fault).
while IFS='|' read -r at planted fault; do
  args=("" "$harbor_64" "$paper_40" "$returned_record" "$captured_record")
  args[$at]=$planted
  dump "${args[@]}"
  if run; then fail "a record that differs from the gateway passed: $(cat "$work/out")"; fi
  has "$fault"
  has "Not a clean run"
done <<CASES
1|$(record ARRefundCreditCardRet G5300000007 "Harbor Books" 64.00)|FAULT: recorded the wrong way round: 5300000007 (card sale 64.00, approved): 64.00 taken in at the gateway, 64.00 paid out in the company file: refund, Harbor Books, 64.00.
1|$(record ReceivePaymentRet G5300000007 "Harbor Books" -64.00)|FAULT: recorded the wrong way round: 5300000007 (card sale 64.00, approved): 64.00 taken in at the gateway, 64.00 paid out in the company file: received payment, Harbor Books, -64.00.
1|$(record ReceivePaymentRet G5300000007 "" 64.00)|FAULT: recorded under no customer or vendor: 5300000007 (card sale 64.00, approved): received payment, no customer or vendor, 64.00.
2|$(record ReceivePaymentRet G5300000010 "Paper Supply Co" 40.00)|FAULT: recorded the wrong way round: 5300000010 (check credit 40.00, approved): 40.00 paid out at the gateway, 40.00 taken in in the company file: received payment, Paper Supply Co, 40.00.
3|$(record ReceivePaymentRet G5300000012 "Harbor Books" 30.00)|FAULT: returned at the gateway but recorded as a payment: 5300000012 (check sale 30.00, approved, returned): received payment, Harbor Books, 30.00.
4||FAULT: approved but not recorded: 5300000013.
CASES
# A journal entry's direction is read from its accounts: the sale debits the asset account and
# credits income; the other way round it pays out.
journal() {  # ref debit-account credit-account
  printf '<JournalEntryRet><RefNumber>%s</RefNumber><JournalDebitLine><AccountRef><FullName>%s</FullName></AccountRef><Amount>64.00</Amount><EntityRef><FullName>Harbor Books</FullName></EntityRef></JournalDebitLine><JournalCreditLine><AccountRef><FullName>%s</FullName></AccountRef><Amount>64.00</Amount><EntityRef><FullName>Harbor Books</FullName></EntityRef></JournalCreditLine></JournalEntryRet>' "$1" "$2" "$3"
}
accounts='<AccountRet><Name>Undeposited Funds</Name><AccountType>12</AccountType></AccountRet><AccountRet><Name>Sales</Name><AccountType>8</AccountType></AccountRet>'
dump "$accounts" "$(journal G5300000007 "Undeposited Funds" Sales)"
run || fail "a sale's journal entry failed: $(cat "$work/out")"
dump "$accounts" "$(journal G5300000007 Sales "Undeposited Funds")"
if run; then fail "a sale journalled as money out passed: $(cat "$work/out")"; fi
has "FAULT: recorded the wrong way round: 5300000007 (card sale 64.00, approved): 64.00 taken in at the gateway, 64.00 paid out in the company file: journal entry, Harbor Books, 64.00."
# A second record whose reference differs only in letter case is the same reference to the
# company file.
dump "$(record ReceivePaymentRet g5300000007 "Harbor Books" 64.00)"
if run; then fail "a second record in lower case passed: $(cat "$work/out")"; fi
has "FAULT: recorded more than once in the company file: 5300000007 (card sale 64.00, 2 records with the reference G5300000007 or g5300000007)."

# An approved charge of the run with no record.
dump "" ""
if run; then fail "a charge not recorded passed: $(cat "$work/out")"; fi
has "FAULT: approved but not recorded: 5300000007."
has "Not a clean run: 1 fault(s) between the gateway and the company file."

# What it cannot read it says, with its usage.
if "$summary" "$work/history.txt" "$work/seeded.txt" "$work/gone.xml" >"$work/out" 2>&1; then
  fail "a missing dump passed"
fi
has "cannot read $work/gone.xml"

# The review's stored choices are explained only as far as the rows show them.
choices() {
  printf 'Stored choices (gatewaydata):\n'
  printf '  %s\n' "$@"
  printf 'Continue Sync:\n'
}
explain() { "$summary" --stored-choices 5300000001 "$work/review" >"$work/out" 2>&1; }
choices "transaction_id=5300000001 actiontype=INVOICES customername=Acme Tools newcustomer= skip= paymentmethod=Visa " \
  "transaction_id=5300000001 actiontype= customername=Acme Tools newcustomer= skip= paymentmethod= " >"$work/review"
explain || fail "the stored choices were not read: $(cat "$work/out")"
has "(the two stored-choice rows of 5300000001 are that one transaction's two actions at the"
has " (applied to open invoices, paid by Visa), and its settlement, which names the customer alone"
while IFS='|' read -r rows said; do
  # shellcheck disable=SC2086
  eval "choices $rows" >"$work/review"
  explain || fail "the stored choices were not read: $(cat "$work/out")"
  if grep -q "two stored-choice rows" "$work/out"; then fail "rows not shown were explained: $(cat "$work/out")"; fi
  [ -z "$said" ] || has "$said"
done <<ROWS
'transaction_id=5300000001 actiontype=INVOICES customername=Acme Tools newcustomer= skip= paymentmethod=Visa '|
'(none)'|(the review stored no choice for 5300000001)
'transaction_id=5300000002 actiontype=INVOICES customername=Acme Tools newcustomer= skip= paymentmethod=Visa ' 'transaction_id=5300000001 actiontype= customername=Acme Tools newcustomer= skip= paymentmethod= '|
ROWS
echo "demo_summary_test: passed"
