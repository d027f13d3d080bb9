#!/usr/bin/python3
"""The page under the load of long work, in headless Chromium (a benchmark, never a test).

Starts platform_ui_page_bench_host (a progress window and a 16-column record list served to a
page, as the program serves its own) and measures on the page:
  - a run that puts N lines on top of the progress window: how long after the program's last
    line the page shows it, and the longest the page went without drawing a frame;
  - a list filled with N records (100: the reference, the same work on a short list): how long after the program finished the list shows its first
    rows, and its last ones once scrolled to the end; and a click on a record until its review
    window shows the record (five clicks: the first and the slowest).

    page_bench.py BUILD_DIR
(an optimised build: cmake --build build/release --target platform_ui_page_bench_host)
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def wait_for(check, timeout=120, step=0.01):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if check():
                return time.monotonic()
        except Exception:  # the page may be between two states
            pass
        time.sleep(step)
    raise AssertionError("timed out")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    host = subprocess.Popen([os.path.join(build, "platform/ui/platform_ui_page_bench_host")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    address = host.stdout.readline().strip()

    def command(line):
        """Sends a command; the program's monotonic time when it had done it."""
        host.stdin.write(line + "\n")
        host.stdin.flush()
        return float(host.stdout.readline().split()[1])

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--no-first-run", "--disable-extensions"):
        options.add_argument(arg)
    d = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                         options=options)
    rows = []
    try:
        d.get(address)
        wait_for(lambda: d.find_elements(By.ID, "form.RecordList"), 30)
        # The longest time between two frames the page drew.
        d.execute_script("""
            window.kjGap = 0; let last = performance.now();
            const tick = (t) => { kjGap = Math.max(kjGap, t - last); last = t; requestAnimationFrame(tick); };
            requestAnimationFrame(tick);
            // The states drawn, and the longest time one took to draw.
            window.kjStates = { n: 0, longest: 0 };
            const draw = render;
            render = (s) => {
              const t = performance.now();
              draw(s);
              kjStates.n++;
              kjStates.longest = Math.max(kjStates.longest, performance.now() - t);
            };
            // From a click to the frame that shows the review window with the record clicked.
            window.kjClick = { at: 0, shown: 0, expect: "" };
            document.addEventListener("click", () => {
              kjClick.at = performance.now();
              kjClick.shown = 0;
              const check = () => {
                const box = document.getElementById("Review.TransactionID");
                if (box && box.value === kjClick.expect && box.offsetParent) kjClick.shown = performance.now();
                else requestAnimationFrame(check);
              };
              requestAnimationFrame(check);
            }, true);""")

        for verb, n in (("lines", 16000), ("lines", 32000), ("paced", 32000)):
            d.execute_script("kjGap = 0; kjStates = { n: 0, longest: 0 }")
            done = command(f"{verb} {n}")
            top = f"Trans ID: {9000000 + n}  Imported.  line {n}\n"
            shown = wait_for(lambda: d.execute_script(
                "const e = document.getElementById('Progress.Messages');"
                "return !!e && !!e.firstChild && e.firstChild.textContent.startsWith(arguments[0])",
                top))
            gap = d.execute_script("return kjGap") / 1000
            states = d.execute_script("return kjStates")
            what = f"progress text, {n} lines" + (", paced" if verb == "paced" else "")
            rows.append((what, "last line shown after the program's", shown - done,
                         f"longest frame gap {gap:.2f} s; {states['n']} states "
                         f"drawn, the longest in {states['longest'] / 1000:.3f} s"))

        for n in (100, 5000, 16000):
            done = command(f"fill {n}")
            first = wait_for(lambda: d.find_element(
                By.ID, "RecordList.Records.cell(1,0)").text == "5400000001")
            rows.append((f"record list, {n} rows", "first rows shown after the fill", first - done, ""))
            started = time.monotonic()
            d.execute_script("const g = document.getElementById('form.RecordList')"
                             ".querySelector('.grid'); g.scrollTop = g.scrollHeight;")
            last = wait_for(lambda: d.find_element(
                By.ID, f"RecordList.Records.cell({n},0)").text == str(5400000000 + n))
            rows.append((f"record list, {n} rows", "last rows shown after scrolling to the end",
                         last - started, ""))
            d.execute_script("const g = document.getElementById('form.RecordList')"
                             ".querySelector('.grid'); g.scrollTop = 0;")
            wait_for(lambda: d.find_element(By.ID, "RecordList.Records.cell(3,0)").is_displayed())
            times = []
            for r in (2, 5, 9, 3, 7):
                cell = d.find_element(By.ID, f"RecordList.Records.cell({r},0)")
                d.execute_script("kjClick.expect = arguments[0]", str(5400000000 + r))
                cell.click()
                wait_for(lambda: d.execute_script("return kjClick.shown > 0"))
                times.append(d.execute_script("return (kjClick.shown - kjClick.at) / 1000"))
                d.find_element(By.ID, "Review.Done").click()
                wait_for(lambda: not d.find_elements(By.ID, "form.Review"))
            rows.append((f"record list, {n} rows", "a click until its review window shows",
                         statistics.median(times),
                         f"first {times[0]:.2f} s, slowest {max(times):.2f} s"))
    finally:
        d.quit()
        host.stdin.write("quit\n")
        host.stdin.flush()
        host.wait(timeout=30)
    for what, measure, seconds, note in rows:
        print(f"| {what} | {measure} | {seconds:.2f} s | {note} |")


if __name__ == "__main__":
    main()
