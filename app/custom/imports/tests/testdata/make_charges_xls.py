#!/usr/bin/python3
"""Writes the carrier charge sheets the Quorrel tests read (python3-xlwt).

Usage: make_charges_xls.py <folder>. Writes charges.xls (the run's sheet), empty.xls (titles
only), nosheet.xls (the charges on a sheet of another name), demo-charges.xls (the demo's
week of charges: every row a valid charge) and declared-max.xls (charges.xls whose sheet
declares the format's largest size, 65,536 rows by 256 columns, in its 5.6 KB) 
shared-text.xls (8,000 cells of one 8,000-character text, stored once in the workbook) and
far-cell.xls (charges.xls with one more cell, in the format's last row and column) and
far-sheets.xls (charges.xls with two more sheets, each with one cell in the format's last row and
column).
"""
import os
import struct
import sys

import xlwt

TITLES = ["TT Invoice", "Parcor Invoice", "Broker ID", "Broker", "Amount", "Ship Date"]
# Broker 17 three times (numbers as numbers, one TT invoice as text), broker 5 once, broker 42
# (found in a customer's additional ids), broker 9 (no customer: created), one row without a TT
# invoice, broker 8 with an amount that is not a number (that row alone is refused).
ROWS = [
    [1001, "P-1", 17, "Swift Freight", 10.5, "2026-11-01"],
    ["T-1002", "P-2", 5, "Acme Brokers", 20, ""],
    [1003, "P-3", 17, "Swift Freight", 30.25, ""],
    [1004, "P-4", 42, "Harbor Co", 4, ""],
    ["", "P-5", 17, "Swift Freight", 99, ""],
    [1006, "P-6", 17, "Swift Freight", 1, ""],
    [1007, "P-7", 9, "O'Neil Logistics", 7.75, ""],
    [1008, "P-8", 8, "Bad Amount", "n/a", ""],
]

# The demo's sheet (scripts/run-demo): broker 17 is the demo company's Swift Freight LLC, brokers
# 42 and 9 have no customer yet.
DEMO_ROWS = [
    [2101, "P-2101", 17, "Swift Freight", 18.4, "2026-12-01"],
    [2102, "P-2102", 17, "Swift Freight", 42.15, "2026-12-02"],
    [2103, "P-2103", 42, "Harbor Co", 12, "2026-12-02"],
    [2104, "P-2104", 9, "O'Neil Logistics", 7.75, "2026-12-03"],
]


def write(path, sheet_name, rows, far_cell=False):
    book = xlwt.Workbook()
    sheet = book.add_sheet(sheet_name)
    for c, title in enumerate(TITLES):
        sheet.write(0, c, title)
    for r, row in enumerate(rows, start=1):
        for c, value in enumerate(row):
            if value != "":
                sheet.write(r, c, value)
    if far_cell:
        sheet.write(65535, 255, "far")
    book.save(path)


def far_sheets(path):
    book = xlwt.Workbook()
    sheet = book.add_sheet("Sheet1")
    for c, title in enumerate(TITLES):
        sheet.write(0, c, title)
    for r, row in enumerate(ROWS, start=1):
        for c, value in enumerate(row):
            if value != "":
                sheet.write(r, c, value)
    for name in ("Notes", "Archive"):
        other = book.add_sheet(name)
        other.write(0, 0, name)
        other.write(65535, 255, "far")
    book.save(path)


def declare_max(source, path):
    """Copies the workbook with every DIMENSION record (0x0200, 14 bytes) declaring the most."""
    data = bytearray(open(source, "rb").read())
    at = data.find(b"\x00\x02\x0e\x00")
    assert at >= 0
    while at >= 0:
        data[at + 4:at + 18] = struct.pack("<IIHHH", 0, 65536, 0, 256, 0)
        at = data.find(b"\x00\x02\x0e\x00", at + 18)
    open(path, "wb").write(data)


def shared_text(path):
    book = xlwt.Workbook()
    sheet = book.add_sheet("Sheet1")
    for c in range(8):
        sheet.write(0, c, "Note %d" % (c + 1))
    text = "".join(chr(ord("a") + i % 26) for i in range(8000))
    for r in range(1, 1001):
        for c in range(8):
            sheet.write(r, c, text)
    book.save(path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "charges.xls"), "Sheet1", ROWS)
    write(os.path.join(folder, "empty.xls"), "Sheet1", [])
    write(os.path.join(folder, "nosheet.xls"), "Charges", ROWS)
    write(os.path.join(folder, "demo-charges.xls"), "Sheet1", DEMO_ROWS)
    declare_max(os.path.join(folder, "charges.xls"), os.path.join(folder, "declared-max.xls"))
    shared_text(os.path.join(folder, "shared-text.xls"))
    write(os.path.join(folder, "far-cell.xls"), "Sheet1", ROWS, far_cell=True)
    far_sheets(os.path.join(folder, "far-sheets.xls"))


if __name__ == "__main__":
    main()
