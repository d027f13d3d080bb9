#!/usr/bin/env bash
# A reconciliation over a side database that is not as this program makes it, with the built
# programs against the simulated accounting application and the gateway simulator (one sale of
# 42.00 today):
#   other-columns  tables of another build: gatewaydata and reviewrecords with a few of their
#                  columns, transactions without its row id (one payment recorded in it): the
#                  file is made whole (the payment kept, a line in the error log though error
#                  logging is off), and the run posts the sale without a box
#   view-and-other views where transactions and synclog belong, and two of the reconciliation's
#                  lists of other columns (the held records of wholly other columns, the posted
#                  actions without their row id), each holding a row: the file is made whole,
#                  every row kept, the log saying what was done; the run posts the sale without
#                  a box
#   text-file      a text file in the database's place: one box that names the file and what to
#                  do, nothing posted, and the file left as it was
#   copied         transactions and gatewaydata as another tool copies them: every column there
#                  by name, but the row id no longer the key (the payment recorded in the copy
#                  has none): both made again, every row kept; the run posts the sale, and a
#                  second run finds the file whole
#   review-and-log-other
#                  reviewrun and synclog of other columns, each with a row of its own: the window
#                  tells no manual review waiting and starts 30 days back ("Last Sync Date:" and
#                  the start date filled); the run posts the sale, both rows kept
#   triggers       a trigger that deletes every new gatewaydata row and one that drops the
#                  run's records from transactions: both taken out, their definitions in the log;
#                  the run posts the sale and records it, and a second run posts nothing again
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
    grep -q "was found with tables not as this program keeps them: transactions (lacking id, .*: made again, its 1 row kept.*Nothing it held was lost" \
      "$logs/error_log.txt" || fail "the repair is not in the error log: $(cat "$logs/error_log.txt" 2>&1)"
    ;;
  view-and-other)
    "$sync_demo" twice DemoCompany "$company_path" >"$root/first.out" 2>&1 ||
      fail "the window did not open: $(cat "$root/first.out")"
    [ -s "$side" ] || fail "no side database was made"
    # A view where transactions belongs, one where synclog belongs (a row of the view's table
    # standing for an earlier run), and lists of the reconciliation made by hand with columns
    # of their own: the held records with a note in a column the program does not know, the
    # posted actions without their row id.
    sqlite3 "$side" "drop table transactions; create table payments_by_hand(refnum, transid);
      insert into payments_by_hand values('T-7', '4399999999');
      create view transactions as select refnum, 'Manual-RP' as reftype, transid from payments_by_hand;
      drop table synclog; create view synclog as select 1 as batchid;
      drop table if exists heldrecords; drop table if exists postedactions;
      create table heldrecords(note, said); insert into heldrecords values('call Jane', 'by hand');
      create table postedactions(transid, action, amount, date, refnum);
      insert into postedactions values('4399999998', 'sale', '15.00', '20261201', 'J-1');" ||
      fail "the file could not be changed"
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    n=$(grep -c "MessageBox" "$root/sync.out")
    # The run's one question (the back-up reminder) is its only box.
    [ "$n" -eq 1 ] || fail "$n boxes in the run: $(cat "$root/sync.out")"
    [ "$(journal_entries)" -eq 1 ] || fail "the sale was not posted: $(cat "$root/sync.out")"
    # Tables now, with the run's rows; nothing of what the file held is lost.
    [ "$(sqlite3 -readonly "$side" "select type from sqlite_master where name in ('transactions','synclog') order by name")" = "table
table" ] || fail "a view still stands in a table's place: $(sqlite3 -readonly "$side" .schema)"
    [ "$(sqlite3 -readonly "$side" "select count(*) from synclog")" -ge 1 ] || fail "the run has no synclog row"
    [ "$(sqlite3 -readonly "$side" "select transid from transactions where reftype='Journal'")" = 4400000001 ] ||
      fail "the run's posting is not recorded: $(sqlite3 -readonly "$side" 'select * from transactions')"
    [ "$(sqlite3 -readonly "$side" "select refnum||' '||transid from payments_by_hand")" = "T-7 4399999999" ] ||
      fail "the view's rows were lost"
    [ "$(sqlite3 -readonly "$side" "select note||' '||said from heldrecords")" = "call Jane by hand" ] ||
      fail "the held list's row was lost: $(sqlite3 -readonly "$side" 'select * from heldrecords')"
    [ "$(sqlite3 -readonly "$side" "select refnum from postedactions where transid='4399999998'")" = J-1 ] ||
      fail "the posted action was lost: $(sqlite3 -readonly "$side" 'select * from postedactions')"
    log=$(cat "$logs/error_log.txt" 2>&1)
    for said in "the view transactions stood in the place of a table" "the view synclog stood in the place of a table" \
      "heldrecords (lacking id, .*made again, its 1 row kept, none of them in a column this program reads" \
      "postedactions (lacking id): made again, its 1 row kept" "Nothing it held was lost"; do
      echo "$log" | grep -q "$said" || fail "the log does not say \"$said\": $log"
    done
    # The next run finds the file whole: nothing more to repair, no box but its question.
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync2.out" 2>&1 ||
      fail "the second reconciliation failed: $(cat "$root/sync2.out")"
    [ "$(grep -c "MessageBox" "$root/sync2.out")" -eq 1 ] || fail "boxes in the second run: $(cat "$root/sync2.out")"
    [ "$(grep -c "was found with tables not as" "$logs/error_log.txt")" -eq 1 ] ||
      fail "the file was repaired again: $(cat "$logs/error_log.txt")"
    ;;
  copied | review-and-log-other | triggers)
    "$sync_demo" twice DemoCompany "$company_path" >"$root/first.out" 2>&1 ||
      fail "the window did not open: $(cat "$root/first.out")"
    [ -s "$side" ] || fail "no side database was made"
    case "$scenario" in
      copied)
        sqlite3 "$side" "create table copy_t as select * from transactions; drop table transactions;
          alter table copy_t rename to transactions;
          insert into transactions(refnum,reftype,transid,batchid,amount) values('T-7','Manual-RP','4399999999','0','15.00');
          create table copy_g as select * from gatewaydata; drop table gatewaydata;
          alter table copy_g rename to gatewaydata;" || fail "the file could not be changed"
        said=("transactions (id as INT where this program keeps INTEGER PRIMARY KEY): made again, its 1 row kept"
          "gatewaydata (id as INT where this program keeps INTEGER PRIMARY KEY): made again, it held no rows")
        ;;
      review-and-log-other)
        sqlite3 "$side" "drop table reviewrun; create table reviewrun(note, said);
          insert into reviewrun values('call Jane', 'by hand');
          drop table synclog; create table synclog(note, said);
          insert into synclog values('moved here', 'by hand');" || fail "the file could not be changed"
        said=("reviewrun (lacking batchid, startdate, listeddate): the columns added, its rows kept"
          "synclog (lacking id, .*made again, its 1 row kept, none of them in a column this program reads")
        ;;
      triggers)
        sqlite3 "$side" "create trigger forget_new after insert on gatewaydata
            begin delete from gatewaydata where rowid=new.rowid; end;
          create trigger keep_out before insert on transactions when new.reftype='Journal'
            begin select raise(ignore); end;" || fail "the file could not be changed"
        said=("the trigger forget_new on gatewaydata .* was taken out (it was made by: CREATE TRIGGER forget_new after insert on gatewaydata"
          "the trigger keep_out on transactions .* was taken out (it was made by: CREATE TRIGGER keep_out before insert on transactions")
        ;;
    esac
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync.out" 2>&1 ||
      fail "the reconciliation failed: $(cat "$root/sync.out")"
    n=$(grep -c "MessageBox" "$root/sync.out")
    # The run's one question (the back-up reminder) is its only box.
    [ "$n" -eq 1 ] || fail "$n boxes in the run: $(cat "$root/sync.out")"
    [ "$(journal_entries)" -eq 1 ] || fail "the sale was not posted: $(cat "$root/sync.out")"
    [ "$(sqlite3 -readonly "$side" "select count(*) from transactions where reftype='Journal' and transid='4400000001'")" = 1 ] ||
      fail "the run's posting is not recorded: $(sqlite3 -readonly "$side" 'select * from transactions')"
    log=$(cat "$logs/error_log.txt" 2>&1)
    for line in "${said[@]}" "Nothing it held was lost"; do
      echo "$log" | grep -q "$line" || fail "the log does not say \"$line\": $log"
    done
    case "$scenario" in
      copied)
        [ "$(sqlite3 -readonly "$side" "select refnum||' '||transid from transactions where reftype='Manual-RP'")" = "T-7 4399999999" ] ||
          fail "the recorded payment was not kept: $(sqlite3 -readonly "$side" 'select * from transactions')"
        [ "$(sqlite3 -readonly "$side" "select count(*) from transactions where id is null")" = 0 ] ||
          fail "rows without their id: $(sqlite3 -readonly "$side" 'select * from transactions')"
        ;;
      review-and-log-other)
        back=$(date -d '-30 days' +%m/%d/%y)
        grep -q "; Last Sync Date: *$back; start date $back$" "$root/sync.out" ||
          fail "the window does not start 30 days back: $(grep '^Window' "$root/sync.out")"
        grep -q "A manual review of" "$root/sync.out" &&
          fail "a manual review is told where none waits: $(cat "$root/sync.out")"
        [ "$(sqlite3 -readonly "$side" "select note||' '||said from reviewrun")" = "call Jane by hand" ] ||
          fail "the review table's row was lost: $(sqlite3 -readonly "$side" 'select * from reviewrun')"
        [ "$(sqlite3 -readonly "$side" "select note||' '||said from synclog where note is not null")" = "moved here by hand" ] ||
          fail "the sync log's row was lost: $(sqlite3 -readonly "$side" 'select * from synclog')"
        ;;
      triggers)
        [ "$(sqlite3 -readonly "$side" "select count(*) from sqlite_master where type='trigger'")" = 0 ] ||
          fail "a trigger is left: $(sqlite3 -readonly "$side" "select sql from sqlite_master where type='trigger'")"
        ;;
    esac
    # The next run finds the file whole and the sale posted: nothing more to repair or post.
    "$sync_demo" run DemoCompany "$company_path" "$from" >"$root/sync2.out" 2>&1 ||
      fail "the second reconciliation failed: $(cat "$root/sync2.out")"
    [ "$(grep -c "MessageBox" "$root/sync2.out")" -eq 1 ] || fail "boxes in the second run: $(cat "$root/sync2.out")"
    [ "$(grep -c "was found with tables not as" "$logs/error_log.txt")" -eq 1 ] ||
      fail "the file was repaired again: $(cat "$logs/error_log.txt")"
    [ "$(journal_entries)" -eq 1 ] || fail "the sale was posted again: $(cat "$root/sync2.out")"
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
