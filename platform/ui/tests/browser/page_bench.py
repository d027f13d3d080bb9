#!/usr/bin/python3
"""The page under the load of long work, in headless Chromium (a benchmark, never a test).

The program's page: the real program (KJ_ZiraviRirov with the simulated accounting application and
gateway, as the browser test starts them) runs a reconciliation with manual linking over a gateway
history of N sales (16,000 and 32,000): the import puts a line per sale on top of the message
window, then the review list is filled. Measured on the page: how long after the program wrote
its last line (when the program's thread published the window holding it: the host's trace on
the standard error, KJ_DEBUG_TRACE, read as it comes) the page shows it,
the most the page was behind during the run (the time since the program wrote the oldest line
the page had not shown yet, at each frame that showed a newer one), and the longest the page went
without drawing a frame.

The stand-in: platform_ui_page_bench_host (a progress window and a 16-column record list served to
a page as the program serves its own) and measures on the page:
  - a run that puts N lines on top of the progress window: how long after the program's last
    line the page shows it, and the longest the page went without drawing a frame;
  - a list filled with N records (100: the reference, the same work on a short list): how long after the program finished the list shows its first
    rows, and its last ones once scrolled to the end; and a click on a record until its review
    window shows the record (five clicks: the first and the slowest).

    page_bench.py BUILD_DIR [program|stand-in|all [SALES,...]]   (all: both; sales 16000,32000)
(an optimised build: cmake --build build/release --target kj_demo platform_ui_page_bench_host)
"""
import os
import shutil
import statistics
import subprocess
import sys
import threading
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


# Each frame, the first line of the message window as the page draws it, with the frame's time
# (the epoch's milliseconds, as the program's lines are stamped); and the longest gap between frames.
TOP_LINES = """
window.kjTops = []; window.kjGap = 0;
let last = null, seen = null;
const frame = (t) => {
  const at = performance.timeOrigin + t;
  if (last !== null) kjGap = Math.max(kjGap, at - last);
  last = at;
  const e = document.getElementById("MessageForm.MessageArea");
  const text = e && e.firstChild ? e.firstChild.textContent : null;
  const top = text === null ? null : text.slice(0, text.indexOf("\\n") < 0 ? text.length : text.indexOf("\\n")).replace(/\\r$/, "");
  if (top !== null && top !== seen) { seen = top; kjTops.push([at, top]); }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
// The states drawn, and the longest time one took to draw.
window.kjStates = { n: 0, longest: 0 };
const draw = render;
render = (s) => {
  const t = performance.now();
  draw(s);
  kjStates.n++;
  kjStates.longest = Math.max(kjStates.longest, performance.now() - t);
};
"""


# The host's trace of the message window's newest line, each time the program publishes it.
TRACED = "web: top line MessageForm.MessageArea: "


def history(n):
    """n card sales of the merchant over the last three days, in the simulator's history form."""
    out = []
    for i in range(n):
        day = 1 + i % 3
        second = (i // 3) % 86000
        stamp = f"{{day{day}}}{second // 3600:02d}{second // 60 % 60:02d}{second % 60:02d}"
        out.append(
            f"transaction transaction_id={6000000 + i}&type=sale&condition=complete&payment=creditcard"
            f"&merchant=demo&order_id=B-{i}&cc_number=4111111111111111&cc_exp=1229"
            f"&contact.first_name=First{i % 1000}&contact.last_name=Last{i % 1000}"
            f"&contact.company=Company%20{i % 1000}\n"
            f"action action_type=sale&amount={1 + i % 500}.{i % 100:02d}&date={stamp}"
            f"&success=1&response_text=SUCCESS\n")
    return "".join(out)


def program_rows(build, sizes=(16000, 32000)):
    """The real program's page during a reconciliation of each size."""
    import web_ui_test as ui  # the browser test's stack: simulators, program, page
    ui.BUILD = build
    rows = []
    for n in sizes:
        ui.SEEDED_HISTORY = history(n)
        stack = ui.Stack()
        stack.env["KJ_DEBUG_TRACE"] = "stderr"
        driver = None
        lines = []  # (epoch ms, line) as the program wrote them
        stop = threading.Event()

        def tail():
            path = os.path.join(stack.work, "program.log")
            while not os.path.exists(path) and not stop.is_set():
                time.sleep(0.01)
            with open(path, "rb") as f:
                pending = b""
                while not stop.is_set():
                    chunk = f.read()
                    if not chunk:
                        time.sleep(0.002)
                        continue
                    at = time.time() * 1000
                    pending += chunk
                    *whole, pending = pending.split(b"\n")
                    for raw in whole:
                        text = raw.decode("utf-8", "replace").rstrip("\r")
                        if text.startswith(TRACED):
                            lines.append((at, text[len(TRACED):]))

        reader = threading.Thread(target=tail)
        try:
            stack.up()
            reader.start()
            driver = ui.browser()
            p = ui.Page(stack, driver)
            driver.execute_script(TOP_LINES)
            started = time.time() * 1000
            p.start_sync(manual=True)
            # The run's last line on the message window before the review list is filled (the
            # window goes when the list is ready).
            final = "SYNC:  Manual Mode - Preparing forms."
            ready = "SYNC:  Manual Mode - Forms ready."
            end = time.monotonic() + 1200
            while not any(t == ready for _, t in lines):
                if time.monotonic() > end:
                    raise AssertionError("the run did not end")
                if driver.find_elements(By.ID, "dialog"):
                    p.dialogs_until_quiet(quiet=0.5)
                time.sleep(0.05)
            try:
                wait_for(lambda: driver.execute_script(
                    "return kjTops.some((t) => t[1] === arguments[0])", final), 60)
            except AssertionError:
                pass  # never drawn: the window went first
            tops = driver.execute_script("return kjTops")
            gap = driver.execute_script("return kjGap") / 1000
            states = driver.execute_script("return kjStates")
        finally:
            stop.set()
            if reader.is_alive():
                reader.join()
            if driver:
                driver.quit()
            stack.down()
            shutil.rmtree(stack.work, ignore_errors=True)
        run = [(at, text) for at, text in lines if at >= started]
        run = run[:next(k for k, (_, t) in enumerate(run) if t == final) + 1]
        index = {}
        for k, (_, text) in enumerate(run):
            index.setdefault(text, k)
        last_at = run[-1][0]
        shown_last = next((at for at, text in tops if text == final), None)
        # How far behind the page was: at each frame that showed a newer line, the time since the
        # program wrote the oldest line the page had not shown until then.
        behind, shown = 0.0, -1
        for at, text in tops:
            k = index.get(text)
            if k is None or k <= shown:
                continue
            if shown + 1 < len(run):
                behind = max(behind, at - run[shown + 1][0])
            shown = k
        if shown + 1 < len(run):  # lines the page had not shown when the window went
            ready_at = next(at for at, t in lines if t == ready)
            behind = max(behind, ready_at - run[shown + 1][0])
        imported = sum(1 for _, t in run if "Imported" in t or "Trans" in t)
        rows.append((f"the program, {n} sales ({len(run)} lines)", "last line shown after the program's",
                     float("inf") if shown_last is None else (shown_last - last_at) / 1000,
                     f"at most {behind / 1000:.2f} s behind during the run; longest frame gap "
                     f"{gap:.2f} s; {states['n']} states drawn, the longest in "
                     f"{states['longest'] / 1000:.3f} s; the run's lines took {(last_at - run[0][0]) / 1000:.1f} s "
                     f"({imported} of them for sales)"))
    return rows


def stand_in_rows(build):
    rows = []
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
    return rows


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    part = sys.argv[2] if len(sys.argv) > 2 else "all"
    sizes = tuple(int(v) for v in sys.argv[3].split(",")) if len(sys.argv) > 3 else (16000, 32000)
    sys.argv[1:] = []  # the browser test's module reads its own arguments when imported
    rows = []
    if part in ("all", "program"):
        rows += program_rows(build, sizes)
    if part in ("all", "stand-in"):
        rows += stand_in_rows(build)
    for what, measure, seconds, note in rows:
        print(f"| {what} | {measure} | {seconds:.2f} s | {note} |")


if __name__ == "__main__":
    main()
