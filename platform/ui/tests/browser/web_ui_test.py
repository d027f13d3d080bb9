#!/usr/bin/python3
"""The program's windows in a real browser (headless Chromium), as a person uses them.

Starts what `make run` starts (the gateway simulator, the simulated accounting application with
the demo company, the program registered and resident with its windows served to a page), then
drives the page: menu picks, a keyed card payment against the simulators, the set-up window's
module password and Update, the masked password box, a request without the token, a page
closed while a payment runs, keys typed at ten a second (the box and the program agree after
each step; the card number readable while typed, masked after), a reload and another site's
form, and the set-up window's folder picker making a folder or saying why it cannot; and the
check-scan window on the page of kj-check-demo, with a check put into the simulated scanner
from that page, scanned, shown (MICR line, thumbnail) and paid.

    web_ui_test.py BUILD_DIR [unittest arguments]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.abspath("build/asan")
COMPANY_PATH = "C:\\Books\\Demo Company.qbw"
COMPANY_KEY = "DemoCompany"
# This file is platform/ui/tests/browser/web_ui_test.py: the source root is four folders up.
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", ".."))
REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference")
# Pixels that may differ from a window's reference image (beyond ImageMagick's colour fuzz): a
# date the window shows, a caret. A caption missing or drawn over another is far more.
SCREENSHOT_TOLERANCE = 0.003
GATEWAY_DELAY_MS = 2500  # every sale takes this long: long enough to close a page mid-run
CARD = "4111111111111111"
# The merchant's last days at the gateway before the tests' own sales, for the reconciliation:
# a card sale of a customer the company file knows, a check sale of someone it does not, and a
# refund. Dated back from today ({dayN}: N days ago).
SEEDED_HISTORY = """\
transaction transaction_id=5400000001&type=sale&condition=complete&payment=creditcard&merchant=demo&order_id=S-1&cc_number=4111111111111111&cc_exp=1229&contact.company=Corner%20Cafe
action action_type=sale&amount=64.10&date={day3}093000&success=1&response_text=SUCCESS
transaction transaction_id=5400000002&type=sale&condition=complete&payment=check&merchant=demo&order_id=S-2&check_name=Ada%20Byron&check_aba=021000021&check_account=12345678&contact.first_name=Ada&contact.last_name=Byron&contact.city=Springfield&contact.state=IL
action action_type=sale&amount=88.20&date={day2}140000&success=1&response_text=SUCCESS
transaction transaction_id=5400000003&type=refund&condition=complete&payment=creditcard&merchant=demo&order_id=S-1&refund_of=5400000001&cc_number=4111111111111111&cc_exp=1229&contact.company=Corner%20Cafe
action action_type=refund&amount=12.00&date={day1}120000&success=1&response_text=SUCCESS
"""


def read(path):
    """The file's text, or "" when it is not there (yet)."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def wait_for(check, timeout=30, what="condition"):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            value = check()
            if value:
                return value
        except Exception as e:  # the page may be between two states
            last = e
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}" + (f" (last: {last})" if last else ""))


class Stack:
    """The simulators and the resident program, in a scratch folder."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="kj-web-")
        self.procs = []
        self.env = dict(os.environ)
        self.env["KJ_DATA_ROOT"] = os.path.join(self.work, "data")
        self.env["KJ_TESSARO_SOCKET_DIR"] = os.path.join(self.work, "tessaro")
        self.env["KJ_CARD_READER"] = "simulated"
        self.company_db = os.path.join(self.work, "demo-company.db")
        self.gateway_log = os.path.join(self.work, "gateway.log")

    def start(self, args, log, env=None):
        with open(os.path.join(self.work, log), "w") as out:
            p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, env=env or self.env)
        self.procs.append(p)
        return p

    def up(self):
        ready = os.path.join(self.work, "gateway.ready")
        history = os.path.join(self.work, "gateway-seed.txt")
        with open(history, "w") as f:
            f.write(SEEDED_HISTORY.format(**{f"day{n}": time.strftime(
                "%Y%m%d", time.localtime(time.time() - n * 86400)) for n in (1, 2, 3)}))
        self.gateway = self.start(
            [f"{BUILD}/sim/gateway/kj_gateway_sim", "--cert-dir", os.path.join(self.work, "certs"),
             "--ready-file", ready, "--max-seconds", "900", "--account", "demo:demo-password",
             "--fault", f"transact:delay={GATEWAY_DELAY_MS}",
             "--store-account", "demo-store:demo-merchant:demo-location:demo-store-key",
             "--history", history,
             "--dump-on-exit", os.path.join(self.work, "gateway-history.txt")],
            "gateway.log")
        wait_for(lambda: len(read(ready).split()) >= 2, 30, "the gateway simulator")
        host, ca = read(ready).split()[:2]
        self.env.update(KJ_HTTPS_CA_FILE=ca, KJ_QVZ_SOAP_HOST=host, KJ_OTHER_SOAP_HOST=host,
                        KJ_FORM_POST_HOST=host, KJ_QUERY_HOST=host)
        self.tessaro = self.start(
            [f"{BUILD}/sim/tessaro/tessaro-host", "serve", "--company", self.company_db,
             "--create-demo", "--fixture", os.path.join(SOURCE, "sim/tessaro/testdata/demo-batch-customers.xml"),
             "--socket", self.env["KJ_TESSARO_SOCKET_DIR"],
             "--reported-path", COMPANY_PATH], "tessaro.log")
        wait_for(lambda: "ready" in self.log("tessaro.log"), 30,
                 "the accounting application simulator")
        exe = f"{BUILD}/app/KJ_ZiraviRirov"
        subprocess.run([exe, "/action=setup"], env=self.env, check=True, capture_output=True)
        subprocess.run([f"{BUILD}/app/keyed/kj-keyed-demo", "setup", COMPANY_KEY], env=self.env,
                       check=True, capture_output=True)
        address_file = os.path.join(self.work, "address")
        env = dict(self.env, KJ_UI="web", KJ_UI_ADDRESS_FILE=address_file)
        self.program = self.start([exe], "program.log", env)
        self.address = wait_for(lambda: read(address_file).strip(), 30, "the page's address")
        self.base = self.address.split("/?")[0]
        self.token = self.address.split("token=")[1]

    def down(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def log(self, name):
        return read(os.path.join(self.work, name))

    def state(self):
        return page_state(self.base, self.token)

    def company_dump(self):
        return subprocess.run([f"{BUILD}/sim/tessaro/tessaro-host", "dump", "--company",
                               self.company_db], capture_output=True, text=True,
                              check=True).stdout


def page_state(base, token):
    """What the program at `base` shows, as its page's state gives it."""
    req = urllib.request.Request(base + "/api/state", headers={"X-KJ-Token": token})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


class Served:
    """Another process's windows on a page of its own, as Page works them."""

    def __init__(self, address):
        self.address = address
        self.base = address.split("/?")[0]
        self.token = address.split("token=")[1]

    def state(self):
        return page_state(self.base, self.token)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--no-first-run", "--disable-extensions"):
        options.add_argument(arg)
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


class Page:
    """A person at the page: finds what the program shows and works it."""

    def __init__(self, stack, driver):
        self.stack = stack
        self.d = driver
        self.d.get(stack.address)
        wait_for(lambda: self.d.execute_script("return document.body.dataset.version"), 30,
                 "the first state")

    def el(self, element_id, timeout=30):
        def find():
            e = self.d.find_element(By.ID, element_id)
            return e if e.is_displayed() and e.is_enabled() else None
        return wait_for(find, timeout, f"#{element_id}")

    def gone(self, element_id, timeout=30):
        wait_for(lambda: not self.d.find_elements(By.ID, element_id), timeout,
                 f"#{element_id} to go")

    def menu(self, tag):
        self.el("menutitle").click()
        self.el("menu." + tag).click()

    def idle(self):
        """Every action sent and run, and the state that followed drawn."""
        wait_for(lambda: self.d.execute_script(
            "return inFlight === 0 && state && !state.busy &&"
            " (lastSeq === null || state.applied === lastSeq)"), 30,
            "the program to settle")

    def type(self, element_id, text):
        """Clicks into a box, selects what it holds and types over it."""
        box = self.el(element_id)
        box.click()
        self.idle()
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(text)
        self.idle()

    def choose(self, form, combo, entry):
        self.el(f"{form}.{combo}.drop").click()
        item = wait_for(lambda: [e for e in self.d.find_elements(
            By.CSS_SELECTOR, ".droplist div") if e.text == entry], 30, f"entry {entry}")[0]
        item.click()
        self.idle()

    def dialog(self, timeout=60):
        self.el("dialog", timeout)
        return self.d.find_element(By.ID, "dialog.prompt").text

    def answer(self, button="OK"):
        """Presses a button of the dialog and waits until that dialog is gone."""
        shown = self.el("dialog").get_attribute("data-id")
        self.el("dialog.button." + button).click()
        wait_for(lambda: not [e for e in self.d.find_elements(By.ID, "dialog")
                              if e.get_attribute("data-id") == shown], 30, "the dialog to go")

    def value(self, element_id):
        return self.d.find_element(By.ID, element_id).get_attribute("value")

    def past_the_doubts(self, payer, prompt, timeout=60):
        """Answers Yes to each question a charge asks about the payer's money already in doubt
        (a credit of an earlier payment, a sale waiting in the manual review kept by the first
        test), as a person who has read it would; the next box's words."""
        while prompt.endswith("anyway?"):
            assert f"Charge {payer}" in prompt and (
                "holds a credit of" in prompt or "manual review kept" in prompt), prompt
            self.answer("Yes")
            prompt = self.dialog(timeout)
        return prompt

    def settled(self):
        """The program has run every key the page sent (some may still be on the way)."""
        return self.d.execute_script("return settled()")

    def program_text(self, form, control):
        """The control's text as the program holds it (as its snapshot gives it)."""
        for f in self.stack.state()["forms"]:
            if f["name"] == form:
                for c in f["controls"]:
                    if c["name"] == control and c["index"] == -1:
                        return c["props"].get("Text", "")
        raise AssertionError(f"no {form}.{control}")

    def open_window(self, tag, form):
        """A menu pick, with the module password (set by an earlier test) when it is asked."""
        self.menu(tag)
        wait_for(lambda: self.d.find_elements(By.ID, "dialog") or
                 self.d.find_elements(By.ID, "form." + form), 30, "the window")
        if self.d.find_elements(By.ID, "dialog"):
            if not self.d.find_elements(By.ID, "dialog.input"):
                raise AssertionError("the window said: " + self.dialog())
            self.el("dialog.input").send_keys("open sesame" + Keys.ENTER)
        self.el("form." + form)
        self.gone("dialog")

    def tab(self, form, control):
        """Shows the tab page that holds `control`."""
        f = next(f for f in self.stack.state()["forms"] if f["name"] == form)
        holder = next(c for c in f["controls"] if c["name"] == control)["container"]
        tabs, _, page = holder.partition(" tab ")
        self.el(f"{form}.{tabs}.tab({page})").click()
        self.idle()

    def set_up_bank_account(self, account="Checking"):
        """The set-up window's default bank account (the vendor windows need one), by Update."""
        self.open_window("SetupGateway", "SetupForm")
        self.tab("SetupForm", "BankAccountList")
        self.choose("SetupForm", "BankAccountList", account)
        self.el("SetupForm.UpdateButton").click()
        prompt = self.dialog()
        assert prompt.startswith("Update complete"), prompt
        self.answer("OK")
        self.gone("form.SetupForm")

    def control(self, form, name):
        """The control's properties as the program holds them; a grid's cells (which travel
        apart from the windows) as its TextMatrix(r,c)."""
        state = self.stack.state()
        f = next(f for f in state["forms"] if f["name"] == form)
        props = dict(next(c for c in f["controls"]
                          if c["name"] == name and c["index"] == -1)["props"])
        for r, cells, _ in state.get("grids", {}).get(f"{form}.{name}", {}).get("rows", []):
            props.update({f"TextMatrix({r},{c})": t for c, t in enumerate(cells) if t})
        return props

    def dialogs_until_quiet(self, quiet=3.0, timeout=120):
        """Answers every dialog the program shows with its default button until none comes for
        `quiet` seconds; their prompts, in order."""
        prompts = []
        end = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < end and time.monotonic() - last < quiet:
            if self.d.find_elements(By.ID, "dialog"):
                prompts.append(self.dialog())
                buttons = [e.get_attribute("id") for e in
                           self.d.find_elements(By.CSS_SELECTOR, "#dialog .buttons button")]
                self.answer(buttons[0].split(".")[-1])
                last = time.monotonic()
            else:
                time.sleep(0.1)
        return prompts

    def start_sync(self, manual):
        """The reconciliation of the last week, its accounts chosen, with manual or automatic
        linking; the prompts answered on the way."""
        self.open_window("GatewaySync", "GatewaySyncForm")
        start = time.strftime("%m/%d/%Y", time.localtime(time.time() - 7 * 86400))
        self.type("GatewaySyncForm.SyncStartDate", start)
        for combo, entry in (("AccountList", "Sales"), ("AssetAccountList", "Undeposited Funds"),
                             ("ARList", "Accounts Receivable"), ("BankAccountList", "Checking")):
            if not self.value(f"GatewaySyncForm.{combo}.text"):
                self.choose("GatewaySyncForm", combo, entry)
        self.el(f"GatewaySyncForm.LinkOption({1 if manual else 0})").click()
        self.idle()
        self.el("GatewaySyncForm.RunSync").click()
        return self.dialogs_until_quiet()

    def new_sales_receipt(self, form, customer, item, amount):
        """A sale window's payment applied to a new sales receipt of one item."""
        self.el(f"{form}.ApplyMethod(2)").click()
        self.idle()
        self.choose(form, "CustomerList", customer)
        self.choose(form, "ItemList", item)
        self.type(f"{form}.Amount", amount)

    def open_payment_window(self):
        self.open_window("ProcessPayment", "ProcessTransaction")


class WebUiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = Stack()
        try:
            cls.stack.up()
        except Exception:
            cls.stack.down()
            sys.stderr.write(cls.stack.log("program.log") + cls.stack.log("tessaro.log"))
            raise
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.stack.down()
        if os.environ.get("KJ_KEEP_WEBTEST"):
            print("kept", cls.stack.work)
        else:
            shutil.rmtree(cls.stack.work, ignore_errors=True)

    def page(self):
        """A fresh page on a program at rest: the windows an earlier case left open closed one at
        a time, each only once the program has run everything before it. A box still up was left
        by an earlier case that did not finish with it (or came after it thought it was done):
        this case fails with the box's words and the windows under it, instead of clicking under
        the box and leaving every later case to fail the same way."""
        p = Page(self.stack, self.driver)
        for _ in range(10):
            state = self.at_rest_or_asking()
            if state["dialog"]:
                self.fail("a box was left up by an earlier case: "
                          f"{state['dialog'].get('prompt', '')!r} over the windows "
                          f"{[f['name'] for f in state['forms']]}")
            if not state["forms"]:
                return p
            name = state["forms"][-1]["name"]
            p.el(f"form.{name}.close").click()
            p.gone(f"form.{name}")
        self.fail(f"windows still open after ten closes: {[f['name'] for f in state['forms']]}")

    def at_rest_or_asking(self, timeout=GATEWAY_DELAY_MS / 1000 + 60):
        """The program's state once it has nothing left to run, or once it asks something."""
        return wait_for(lambda: (lambda s: s if s["dialog"] or not s["busy"] else None)(
            self.stack.state()), timeout, "the program to be at rest")

    def tearDown(self):
        # What the page showed when a test failed, beside the logs (KJ_KEEP_WEBTEST keeps them).
        self.driver.save_screenshot(os.path.join(self.stack.work, self._testMethodName + ".png"))

    def test_1_requests_without_the_token_are_refused(self):
        for path in ("/api/state", "/api/events"):
            with self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(self.stack.base + path, timeout=10)
            self.assertEqual(refused.exception.code, 403, path)
        wrong = self.stack.token[:-1] + ("0" if self.stack.token[-1] != "0" else "1")
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(f"{self.stack.base}/?token={wrong}", timeout=10)
        self.assertEqual(refused.exception.code, 403)
        req = urllib.request.Request(self.stack.base + "/api/menu", data=b"tag=ProcessPayment")
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(req, timeout=10)
        self.assertEqual(refused.exception.code, 403)
        self.assertEqual(self.stack.state()["forms"], [])  # the refused pick opened nothing
        # The browser without the token gets the bare page, and it can read nothing.
        self.driver.get(self.stack.base + "/")
        self.assertNotIn(self.stack.token, self.driver.page_source)
        wait_for(lambda: "needs the address" in self.driver.find_element(By.ID, "status").text,
                 30, "the page to say it has no token")
        self.assertIsNone(self.driver.execute_script("return document.body.dataset.version"))

    def test_1a_manual_review_windows_as_a_bookkeeper_works_them(self):
        """A reconciliation with manual linking: the record list and the review window, each
        state a bookkeeper sees (billing and shipping, a sale and a refund), drawn with nothing
        over another, nothing without its place and no caption cut; the list and the review of
        the first sale as their reference images. Runs before any test pays, so the list holds
        the seeded history only."""
        layout, failures = [], []
        p = self.page()
        prompts = p.start_sync(manual=True)
        p.el("form.GatewaySyncManualList", 60)
        grid = p.control("GatewaySyncManualList", "BatchGrid")
        rows = {grid.get(f"TextMatrix({r},0)"): r for r in range(1, int(grid["Rows"]))}
        self.assertEqual(sorted(rows), ["5400000001", "5400000002", "5400000003"], prompts)
        self.look_at(p, "GatewaySyncManualList", layout, failures, "GatewaySyncManualList")

        # The card sale: the customer the import matched, billing and then shipping shown.
        p.el(f"GatewaySyncManualList.BatchGrid.cell({rows['5400000001']},0)").click()
        p.el("form.GatewaySyncManual")
        self.assertEqual(p.control("GatewaySyncManual", "TransactionID")["Caption"],
                         "Transaction ID: 5400000001")
        self.look_at(p, "GatewaySyncManual", layout, failures, "GatewaySyncManual")
        p.el("GatewaySyncManual.AddressShow(1)").click()  # Shipping Info
        p.el("GatewaySyncManual.Shipping_FirstName")
        self.look_at(p, "GatewaySyncManual", layout, failures)
        p.el("GatewaySyncManual.AddressShow(0)").click()
        p.el("GatewaySyncManual.Billing_FirstName")
        # A sales receipt shows the item list beside the payment method.
        p.el("GatewaySyncManual.ApplyMethod(2)").click()
        p.el("GatewaySyncManual.ItemList")
        self.look_at(p, "GatewaySyncManual", layout, failures)
        p.el("GatewaySyncManual.ApplyMethod(1)").click()
        p.idle()
        if not p.value("GatewaySyncManual.CustomerList.text"):
            p.choose("GatewaySyncManual", "CustomerList", "Corner Cafe")
        # The gateway's masked card number gives no method of its own: the bookkeeper picks it.
        p.choose("GatewaySyncManual", "PaymentMethods", "Visa")
        customer = p.value("GatewaySyncManual.CustomerList.text")
        p.el("GatewaySyncManual.Cancelbutton").click()  # Done
        p.gone("form.GatewaySyncManual")
        wait_for(lambda: p.control("GatewaySyncManualList", "BatchGrid").get(
            f"TextMatrix({rows['5400000001']},12)") == "INVOICES", 30, "the review in the list")
        self.assertEqual(p.control("GatewaySyncManualList", "BatchGrid")[
            f"TextMatrix({rows['5400000001']},13)"], customer)

        # A new customer's check sale, and the refund: only "Credit Memo" and the item offered.
        p.el(f"GatewaySyncManualList.BatchGrid.cell({rows['5400000002']},0)").click()
        p.el("GatewaySyncManual.CustomerType(1)").click()  # Create New Customer
        p.idle()
        self.assertEqual(p.value("GatewaySyncManual.Billing_FirstName"), "Ada")
        self.look_at(p, "GatewaySyncManual", layout, failures)
        p.el("GatewaySyncManual.Cancelbutton").click()  # Done
        p.gone("form.GatewaySyncManual")
        p.el(f"GatewaySyncManualList.BatchGrid.cell({rows['5400000003']},0)").click()
        wait_for(lambda: p.control("GatewaySyncManual", "CreditNotice")["Caption"] ==
                 "THIS IS A REFUND", 30, "the refund")
        p.el("GatewaySyncManual.ApplyMethod(0)")
        self.look_at(p, "GatewaySyncManual", layout, failures)
        p.el("GatewaySyncManual.Skip").click()
        p.idle()
        p.el("GatewaySyncManual.Cancelbutton").click()  # Done
        p.gone("form.GatewaySyncManual")
        grid = p.control("GatewaySyncManualList", "BatchGrid")
        self.assertEqual(grid[f"TextMatrix({rows['5400000002']},14)"], "X")

        p.el("GatewaySyncManualList.Close").click()  # Cancel: nothing posted
        p.gone("form.GatewaySyncManualList")
        self.assertEqual(layout, [], "controls drawn over each other, without a place or cut")
        self.assertEqual(failures, [], "windows unlike their reference images (see the .diff.png "
                         "files beside the logs with KJ_KEEP_WEBTEST=1)")

    def test_1b_the_stored_record_offer_is_read_whole(self):
        """A customer with a stored record at the gateway: the keyed window offers it in a red
        check box whose long caption wraps in its room, read whole, nothing cut or covered."""
        p = self.page()
        p.open_payment_window()
        p.choose("ProcessTransaction", "CustomerList", "Harbor Books")
        offer = p.el("ProcessTransaction.UseVault")
        caption = p.control("ProcessTransaction", "UseVault")["Caption"]
        self.assertTrue(caption.startswith("You have previously billed this client") and
                        caption.endswith("Last 4 of Account: 1881"), caption)
        self.assertEqual(offer.find_element(By.TAG_NAME, "span").text, " ".join(caption.split()))
        self.assertEqual(layout_problems(self.driver, "ProcessTransaction"), [])
        p.el("form.ProcessTransaction.close").click()
        p.gone("form.ProcessTransaction")

    def test_2_keyed_card_payment_from_the_menu(self):
        p = self.page()
        p.menu("ProcessPayment")
        p.el("form.ProcessTransaction")
        p.choose("ProcessTransaction", "CustomerList", "Corner Cafe")
        p.choose("ProcessTransaction", "PaymentMethods", "Visa")
        # Text that arrives without key events (an input method, dictation) reaches the
        # program: the sale is charged what the box shows.
        amount = "ProcessTransaction.Amount"
        p.type(amount, "25")
        p.el(amount).send_keys(Keys.END)
        p.idle()
        self.driver.execute_cdp_cmd("Input.insertText", {"text": "77"})
        self.assertEqual(p.value(amount), "2577")
        # ... at once, while the box keeps the focus.
        wait_for(lambda: p.program_text("ProcessTransaction", "Amount") == "2577", 10,
                 "the inserted text in the program with the focus still in the box")
        p.type("ProcessTransaction.CCNumber", CARD)
        # A tool that sets a box without any event, then the button pressed without the focus
        # leaving the box (a touch, an access key): the button sends the boxes' values first.
        p.el("ProcessTransaction.ExpDate").click()
        p.idle()
        self.driver.execute_script(
            "document.getElementById('ProcessTransaction.ExpDate').value = '1229'")
        # The card number reaches the page only as its last four digits.
        shown = p.value("ProcessTransaction.CCNumber")
        self.assertTrue(shown.endswith("1111") and CARD not in shown, shown)
        self.assertNotIn(CARD, json.dumps(self.stack.state()))
        self.driver.execute_script(  # Process and New, the focus left in ExpDate
            "document.getElementById('ProcessTransaction.Command2').click()")
        self.assertEqual(self.driver.execute_script("return document.activeElement.id"),
                         "ProcessTransaction.ExpDate")
        # The first test left its manual review kept, with Corner Cafe's sale in it: the window
        # asks before it charges Corner Cafe's invoices.
        prompt = p.dialog()
        self.assertIn("manual review kept", prompt)
        prompt = p.past_the_doubts("Corner Cafe", prompt, GATEWAY_DELAY_MS / 1000 + 60)
        self.assertTrue(prompt.startswith("The transaction was successful."), prompt)
        p.answer("OK")
        p.idle()
        # Process and New: the window stays, cleared for the next payment.
        wait_for(lambda: p.value("ProcessTransaction.CCNumber") == "", 30, "the card box cleared")
        self.assertEqual(p.value("ProcessTransaction.Amount"), "")
        self.assertEqual(p.value("ProcessTransaction.CustomerList.text"), "")
        self.assertEqual(self.stack.company_dump().count("<TotalAmount>2577.00</TotalAmount>"), 1)
        p.el("form.ProcessTransaction.close").click()
        p.gone("form.ProcessTransaction")

    def test_3_setup_module_password_then_the_masked_gate(self):
        p = self.page()
        p.menu("SetupGateway")
        p.el("form.SetupForm")
        setup = next(f for f in self.stack.state()["forms"] if f["name"] == "SetupForm")
        holder = next(c for c in setup["controls"]
                      if c["name"] == "PWProtect")["container"]  # "SSTab1 tab N"
        tabs, _, page = holder.partition(" tab ")
        p.el(f"SetupForm.{tabs}.tab({page})").click()
        p.idle()
        p.el("SetupForm.PWProtect").click()
        p.idle()
        p.type("SetupForm.ModulePW1(0)", "open sesame")
        p.type("SetupForm.ModulePW2(0)", "open sesame")
        self.assertNotIn("open sesame", json.dumps(self.stack.state()))
        p.el("SetupForm.UpdateButton").click()
        self.assertTrue(p.dialog().startswith("Update complete"))
        p.answer("OK")
        p.gone("form.SetupForm")

        # A gated pick now asks for the module password in a masked box.
        p.menu("ProcessPayment")
        p.dialog()
        box = p.el("dialog.input")
        self.assertEqual(box.get_attribute("type"), "password")
        box.send_keys("wrong guess")
        p.answer("OK")
        self.assertIn("assword", p.dialog())  # the program's "wrong password" box
        p.answer("OK")
        self.assertFalse(any(f["name"] == "ProcessTransaction" for f in self.stack.state()["forms"]))

        p.menu("ProcessPayment")
        p.dialog()
        p.el("dialog.input").send_keys("open sesame" + Keys.ENTER)
        p.el("form.ProcessTransaction")
        p.gone("dialog")
        self.assertNotIn("open sesame", json.dumps(self.stack.state()))
        p.el("form.ProcessTransaction.close").click()
        p.gone("form.ProcessTransaction")

    def test_4_page_closed_mid_run_leaves_the_run_whole(self):
        p = self.page()
        p.menu("ProcessPayment")
        p.dialog()
        p.el("dialog.input").send_keys("open sesame" + Keys.ENTER)
        p.el("form.ProcessTransaction")
        p.choose("ProcessTransaction", "CustomerList", "Corner Cafe")
        p.type("ProcessTransaction.Amount", "31.45")
        # After the first test's sale the window offers the card on file; else the card is typed.
        if self.driver.find_element(By.ID, "ProcessTransaction.CCNumber").is_displayed():
            p.choose("ProcessTransaction", "PaymentMethods", "Visa")
            p.type("ProcessTransaction.CCNumber", CARD)
            p.type("ProcessTransaction.ExpDate", "1229")
        p.el("ProcessTransaction.Command1").click()  # Process and Close
        # The first test's sale paid more than Corner Cafe's invoices held, and the first test's
        # manual review is kept with Corner Cafe's sale: the window asks before it charges.
        wait_for(lambda: self.driver.find_elements(By.ID, "dialog") or
                 "Working" in self.driver.find_element(By.ID, "status").text, 30,
                 "the run or the window's question")
        # The questions shown by now are answered; the page goes while the program works (a
        # question still to come, or the gateway still answering, or on a loaded machine the
        # run's result already up): the new page must find whatever the run left.
        while self.driver.find_elements(By.ID, "dialog"):
            prompt = p.dialog()
            if not prompt.endswith("anyway?"):
                break
            self.assertIn("Charge Corner Cafe", prompt)
            p.answer("Yes")
        self.driver.quit()
        type(self).driver = browser()
        # A new page finds the run's result waiting, answers it, and the payment is there once.
        # The page is taken as it comes: the run's window and its box are what this case reads.
        p = Page(self.stack, self.driver)
        # A question may have come after the page showed the work.
        prompt = p.past_the_doubts("Corner Cafe", p.dialog(timeout=GATEWAY_DELAY_MS / 1000 + 60),
                                   GATEWAY_DELAY_MS / 1000 + 60)
        self.assertTrue(prompt.startswith("The transaction was successful."), prompt)
        p.answer("OK")
        # The window hid itself before the box; the payment is recorded after the box is
        # answered, and the run is over only when the program has nothing left to run.
        state = self.at_rest_or_asking()
        self.assertIsNone(state["dialog"], state["dialog"] and state["dialog"].get("prompt"))
        p.gone("form.ProcessTransaction")
        self.assertEqual(self.stack.company_dump().count("<TotalAmount>31.45</TotalAmount>"), 1)
        self.assertIsNone(self.stack.program.poll(), "the program ended")


    def test_5_typed_text_shows_at_once_and_the_program_agrees(self):
        p = self.page()
        p.open_payment_window()
        p.choose("ProcessTransaction", "CustomerList", "Corner Cafe")
        if not self.driver.find_element(By.ID, "ProcessTransaction.CCNumber").is_displayed():
            # The card on file from the earlier sale is offered: this payment types a card.
            form = next(f for f in self.stack.state()["forms"] if f["name"] == "ProcessTransaction")
            on_file = next(c for c in form["controls"] if c["type"] == "CheckBox" and
                           c["props"].get("Caption", "").startswith("You have previously billed"))
            p.el(f"ProcessTransaction.{on_file['name']}").click()
            p.idle()
        p.choose("ProcessTransaction", "PaymentMethods", "Visa")

        def keys_at_ten_a_second(element_id, text, shown):
            """Types one key each 100 ms; after each, the box shows what was typed so far."""
            box = p.el(element_id)
            for i, ch in enumerate(text):
                started = time.monotonic()
                box.send_keys(ch)
                self.assertEqual(p.value(element_id), shown + text[:i + 1],
                                 f"{element_id} after {text[:i + 1]!r}")
                time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))

        def agree(element_id, control, expected, masked=False):
            p.idle()
            time.sleep(0.3)  # states that might still come change nothing
            self.assertEqual(p.value(element_id), expected)
            program = p.program_text("ProcessTransaction", control)
            if masked:
                expected = "*" * (len(expected) - 4) + expected[-4:]
            self.assertEqual(program, expected, control)

        amount = "ProcessTransaction.Amount"
        p.el(amount).click()
        p.idle()
        p.el(amount).send_keys(Keys.CONTROL, "a")
        p.el(amount).send_keys(Keys.BACKSPACE)
        agree(amount, "Amount", "")
        keys_at_ten_a_second(amount, "12.50", "")
        agree(amount, "Amount", "12.50")
        # Select all, delete, type again: nothing of the old amount comes back.
        p.el(amount).send_keys(Keys.CONTROL, "a")
        p.el(amount).send_keys(Keys.BACKSPACE)
        self.assertEqual(p.value(amount), "")
        agree(amount, "Amount", "")
        keys_at_ten_a_second(amount, "25", "")
        agree(amount, "Amount", "25")
        # Keys sent all at once, faster than the program answers.
        p.el(amount).send_keys(Keys.BACKSPACE, Keys.BACKSPACE, "31.45")
        self.assertEqual(p.value(amount), "31.45")
        agree(amount, "Amount", "31.45")

        # The card number shows as typed while its box has the focus, masked once it has not.
        card = "ProcessTransaction.CCNumber"
        p.el(card).click()
        p.idle()
        p.el(card).send_keys(Keys.CONTROL, "a")
        p.el(card).send_keys(Keys.BACKSPACE)
        keys_at_ten_a_second(card, CARD[:8], "")
        p.el(card).send_keys(CARD[8:])
        agree(card, "CCNumber", CARD, masked=True)
        p.el(amount).click()
        wait_for(lambda: p.value(card) == "*" * 12 + CARD[-4:], 30, "the card number masked")
        self.assertEqual(p.value(amount), "31.45")
        p.el("form.ProcessTransaction.close").click()
        p.gone("form.ProcessTransaction")

    def test_5a_two_pages_on_one_window_show_what_will_be_charged(self):
        """The keyed window on two pages (tabs of one browser): an amount typed on the second
        shows on the first, in the box that has the focus there, the caret kept; and a button
        pressed on a page that has not shown another page's change yet is refused."""
        p = self.page()
        p.open_payment_window()
        amount = "ProcessTransaction.Amount"
        p.type(amount, "25.00")
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        try:
            q = Page(self.stack, self.driver)
            q.type(amount, "9100.00")
            wait_for(lambda: p.program_text("ProcessTransaction", "Amount") == "9100.00", 10,
                     "the second page's amount in the program")
            self.driver.switch_to.window(first)
            self.assertEqual(self.driver.execute_script("return document.activeElement.id"), amount)
            wait_for(lambda: p.value(amount) == "9100.00", 10,
                     "the first page's focused box to show the program's amount")
            self.assertEqual(self.driver.execute_script(
                "return document.activeElement.selectionStart"), 5, "the caret where it was")

            # The first page stops hearing from the program; the second changes the amount;
            # Process on the first, which still shows 9100.00, is refused and charges nothing.
            self.driver.execute_script("events.close(); events = null;")
            self.driver.switch_to.window(self.driver.window_handles[-1])
            q.type(amount, "9999.00")
            self.driver.switch_to.window(first)
            self.assertEqual(p.value(amount), "9100.00")
            p.el("ProcessTransaction.Command1").click()  # Process and Close
            wait_for(lambda: "holds another text" in self.stack.log("program.log"), 10,
                     "the refusal")
            self.assertIsNone(self.stack.state()["dialog"], "the click did nothing")
            self.driver.execute_script("restart()")
            wait_for(lambda: p.value(amount) == "9999.00", 10, "the program's amount shown")
            wait_for(lambda: "another page" in self.driver.find_element(By.ID, "status").text,
                     10, "the page to say why nothing was done")

            # The first page's caret key is slow to reach the program (held on the way), so its
            # focused box keeps 9999.00 while the second page changes the amount to 7777.00.
            # Pressing Process takes the focus from the box, which then shows the program's
            # 7777.00; the button acts on what the page showed when pressed: it is refused.
            p.el(amount).click()
            p.idle()
            self.driver.execute_script(HOLD_EVENTS)
            p.el(amount).send_keys(Keys.ARROW_LEFT)
            self.driver.switch_to.window(self.driver.window_handles[-1])
            q.type(amount, "7777.00")
            self.driver.switch_to.window(first)
            wait_for(lambda: self.driver.execute_script(
                "return JSON.stringify(state.forms).includes('7777.00')"), 10,
                "the first page to hear of the second page's amount")
            self.assertEqual(p.value(amount), "9999.00", "the focused box keeps its text")
            refusals = self.stack.log("program.log").count("holds another text")
            p.el("ProcessTransaction.Command1").click()
            self.driver.execute_script(RELEASE_EVENTS)
            wait_for(lambda: self.stack.log("program.log").count("holds another text") > refusals,
                     10, "the refusal of the press on 9999.00")
            p.idle()
            self.assertIsNone(self.stack.state()["dialog"], "the click did nothing")
            self.assertEqual(p.program_text("ProcessTransaction", "Amount"), "7777.00")
        finally:
            for handle in self.driver.window_handles:
                if handle != first:
                    self.driver.switch_to.window(handle)
                    self.driver.close()
            self.driver.switch_to.window(first)
        p.el("form.ProcessTransaction.close").click()
        p.gone("form.ProcessTransaction")

    def test_6_reload_keeps_the_session_and_other_sites_are_refused(self):
        p = self.page()
        self.driver.refresh()
        self.assertNotIn("Forbidden", self.driver.page_source)
        p = Page.__new__(Page)
        p.stack, p.d = self.stack, self.driver
        wait_for(lambda: self.driver.execute_script("return document.body.dataset.version"), 30,
                 "the first state after the reload")
        self.assertNotIn("token=", self.driver.current_url)
        # The token is in no cookie (a cookie goes to every port of the host), only in this
        # tab's session storage, which no page of another origin can read.
        self.assertEqual(self.driver.get_cookies(), [])
        self.assertEqual(self.driver.execute_script("return document.cookie"), "")
        self.assertEqual(self.driver.execute_script(
            "return sessionStorage.getItem('kj-token:' + location.port)"), self.stack.token)
        # The reloaded page acts: it carries the token without having it in its address.
        p.open_payment_window()
        p.el("form.ProcessTransaction.close").click()
        p.gone("form.ProcessTransaction")
        # A page of another site with the leaked token in a form opens nothing.
        form = (f'<form method="post" action="{self.stack.base}/api/menu?token={self.stack.token}">'
                '<input name="tag" value="ProcessPayment"></form>'
                '<script>document.forms[0].submit()</script>')
        self.driver.get("data:text/html," + urllib.parse.quote(form))
        wait_for(lambda: "Forbidden" in self.driver.page_source, 30, "the refusal")
        time.sleep(0.5)
        self.assertEqual(self.stack.state()["forms"], [])

    def test_7_setup_folder_picker_makes_the_folder_or_says_why_not(self):
        p = self.page()
        p.open_window("SetupGateway", "SetupForm")
        setup = next(f for f in self.stack.state()["forms"] if f["name"] == "SetupForm")
        holder = next(c for c in setup["controls"] if c["name"] == "BrowseForLogDir")["container"]
        tabs, _, page = holder.partition(" tab ")
        p.el(f"SetupForm.{tabs}.tab({page})").click()
        p.idle()
        blocker = os.path.join(self.stack.work, "a-file")
        with open(blocker, "w") as f:
            f.write("x")
        wanted = os.path.join(self.stack.work, "new logs", "2026")
        p.el("SetupForm.BrowseForLogDir").click()
        p.dialog()
        path = p.el("dialog.path")
        path.send_keys(Keys.CONTROL, "a")
        path.send_keys(os.path.join(blocker, "logs"))
        p.el("dialog.button.OK").click()
        error = p.el("dialog.error").text
        self.assertIn("cannot be made", error)
        path.send_keys(Keys.CONTROL, "a")
        path.send_keys(wanted)
        p.el("dialog.button.OK").click()
        p.gone("dialog")
        wait_for(lambda: self.driver.find_element(By.ID, "SetupForm.LogDir").text == wanted, 30,
                 "the chosen folder in the window")
        self.assertTrue(os.path.isdir(wanted))
        p.el("form.SetupForm.close").click()
        p.gone("form.SetupForm")

    def test_8_swipe_with_the_simulated_reader_from_the_page(self):
        p = self.page()
        p.open_window("SwipePayment", "SwipeForm")
        self.assertNotIn("No Swiper", self.driver.find_element(By.ID, "form.SwipeForm").text)
        p.new_sales_receipt("SwipeForm", "Corner Cafe", "Consulting", "42.00")
        p.el("SwipeForm.cmdTestSwipe").click()
        self.assertIn("simulated card reader", p.dialog())
        self.assertEqual(p.value("dialog.input"), CARD)
        p.answer("OK")
        p.idle()
        wait_for(lambda: p.value("SwipeForm.SwipeData"), 30, "the swiped card in the window")
        p.choose("SwipeForm", "PaymentMethods", "Visa")
        p.type("SwipeForm.CVV", "999")
        p.el("SwipeForm.Command2").click()  # Process and New
        prompt = p.dialog()
        self.assertTrue(prompt.startswith("The transaction was successful."), prompt)
        p.answer("OK")
        p.idle()
        self.assertEqual(self.stack.company_dump().count("<TotalAmount>42.00</TotalAmount>"), 1)
        p.el("form.SwipeForm.close").click()
        p.gone("form.SwipeForm")

    def test_a_batch_run_and_its_log_shown_from_the_reports(self):
        p = self.page()
        p.open_window("RunBatch", "BatchForm")
        p.el("BatchForm.UpdateList").click()  # Filter
        p.idle()
        wait_for(lambda: int(p.control("BatchForm", "InvoiceGrid")["Rows"]) > 1, 30,
                 "customers in the grid")
        grid = json.dumps(p.control("BatchForm", "InvoiceGrid"))
        self.assertIn("Harbor Books", grid)
        p.el("BatchForm.SelectAll").click()
        p.idle()
        p.el("BatchForm.RunBatch").click()
        # The run's questions are answered until it has ended: no question open, the program
        # not at work and every window's close button back (a pause between two sales of a
        # loaded machine is no end).
        def ended():
            if self.driver.find_elements(By.ID, "dialog"):
                p.dialogs_until_quiet(quiet=0.5)
                return False
            if "Working" in self.driver.find_element(By.ID, "status").text:
                return False
            return all(self.driver.find_elements(By.ID, f"form.{f['name']}.close")
                       for f in self.stack.state()["forms"])
        wait_for(ended, 300, "the batch run to end")
        dump = self.stack.company_dump()
        self.assertIn("Harbor Books", dump)
        for form in [f["name"] for f in self.stack.state()["forms"]]:
            p.el(f"form.{form}.close").click()
            p.gone(f"form.{form}")
        # The batch reports: the run's log chosen and shown in the page by "Show File".
        p.open_window("ViewReport", "ViewReport")
        logs = p.control("ViewReport", "BatchList")
        self.assertTrue(logs.get("List(0)"), logs)
        p.choose("ViewReport", "BatchList", logs["List(0)"])
        p.el("ViewReport.Command1").click()  # Show File
        self.assertEqual(p.el("dialog").get_attribute("data-kind"), "Document")
        shown = p.el("dialog.document").text
        self.assertIn("Harbor Books", shown)
        p.answer("Close")
        p.el("form.ViewReport.close").click()
        p.gone("form.ViewReport")

    def test_b_stored_record_for_a_customer(self):
        p = self.page()
        p.open_window("UpdateVault", "UpdateVaultOnly")
        p.choose("UpdateVaultOnly", "CustomerList", "Corner Cafe")
        p.choose("UpdateVaultOnly", "PaymentMethods", "Visa")
        p.type("UpdateVaultOnly.CCNumber", "4012888888881881")
        p.type("UpdateVaultOnly.ExpDate", "1130")
        p.type("UpdateVaultOnly.Billing_Phone", "217-555-0142")
        p.el("UpdateVaultOnly.Command2").click()
        prompts = p.dialogs_until_quiet()
        self.assertTrue(any("Customer" in x for x in prompts), prompts)
        self.assertIn("1881", self.stack.company_dump())
        p.el("form.UpdateVaultOnly.close").click()
        p.gone("form.UpdateVaultOnly")

    def test_c_vendor_payment(self):
        p = self.page()
        p.set_up_bank_account()
        p.open_window("PayVendors", "PayVendors")
        p.choose("PayVendors", "VendorList", "Paper Supply Co")
        p.choose("PayVendors", "OpenBills", "12")
        p.type("PayVendors.Amount(1)", "40")
        if p.control("PayVendors", "UseVault").get("Value") == "1":
            p.el("PayVendors.UseVault").click()  # an account typed, not the stored record
            p.idle()
        p.type("PayVendors.RoutingNumber(1)", "021000021")
        p.type("PayVendors.AccountNumber(2)", "000555001234")
        p.type("PayVendors.CheckName(0)", "Freight Lines")
        p.choose("PayVendors", "SecCode(1)", "CCD")
        p.el("PayVendors.Command2").click()  # Process and New
        prompt = p.dialog()
        self.assertTrue(prompt.startswith("The transaction was successful."), prompt)
        p.answer("OK")
        p.idle()
        dump = self.stack.company_dump()
        paid = dump[dump.find("<BillPaymentRet>"):]
        self.assertIn("<FullName>Paper Supply Co</FullName>", paid)
        self.assertIn("<Amount>40.00</Amount>", paid)
        p.el("form.PayVendors.close").click()
        p.gone("form.PayVendors")

    def test_d_reconciliation_run(self):
        p = self.page()
        prompts = p.start_sync(manual=False)
        forms = [f["name"] for f in self.stack.state()["forms"]]
        self.assertIn("MessageForm", forms, prompts)
        text = p.value("MessageForm.MessageArea")  # the page keeps the text it was sent
        self.assertEqual(layout_problems(self.driver, "MessageForm"), [])
        self.assertIn("Sync", text + " ".join(prompts))
        for form in forms:
            p.el(f"form.{form}.close").click()
            p.gone(f"form.{form}")

    def test_e_check_scanned_from_the_page_with_a_check_put_into_the_scanner(self):
        """This build (kind QVZ) offers no "Scan Check" in the menu; the check-scan demo serves
        the window to a page whose menu holds the item kind OL adds. A check put into the
        simulated scanner from that page is scanned and paid."""
        self.assertNotIn("ScanCheck", [m["tag"] for m in self.stack.state()["menu"]])
        address_file = os.path.join(self.stack.work, "scan-address")
        hopper = os.path.join(self.stack.work, "hopper")
        env = dict(self.stack.env, KJ_UI_ADDRESS_FILE=address_file, KJ_VORLA_HOPPER=hopper)
        self.stack.start([f"{BUILD}/app/checkscan_window/kj-check-demo", "page", COMPANY_KEY,
                          COMPANY_PATH, f"{BUILD}/firstfamily/drivers"], "scanpage.log", env)
        served = Served(wait_for(lambda: read(address_file).strip(), 60, "the check-scan page"))
        p = Page(served, self.driver)
        p.open_window("ScanCheck", "ScanCheck")
        p.new_sales_receipt("ScanCheck", "Corner Cafe", "Consulting", "58.25")
        # Scan waits for paper; the simulator's own control, apart from the window, puts a check
        # into the hopper, and the scan goes on with it.
        self.assertEqual(layout_problems(self.driver, "ScanCheck"), [])
        p.el("ScanCheck.RunScanCheck").click()
        p.idle()
        self.assertEqual(p.value("ScanCheck.ScanTrack"), "")
        # The window shows that the scan waits for a check.
        wait_for(lambda: self.driver.find_element(By.ID, "ScanCheck.RunScanCheck").text ==
                 "Feed the check", 30, "the scan to say it waits")
        self.assertEqual(self.driver.find_element(By.ID, "devices").text.split(":")[0],
                         "Simulated scanner")
        p.el("device.feed").click()
        micr = "T021000021T 4455667788O 2044"
        wait_for(lambda: p.value("ScanCheck.ScanTrack") == micr, 60, "the MICR line")
        self.assertEqual(p.control("ScanCheck", "RoutingNumber")["Text"], "021000021")
        # The account number reaches the page as its last four digits only.
        self.assertEqual(p.control("ScanCheck", "AccountNumber")["Text"], "******7788")
        # The thumbnail is drawn from the program's file, a picture the browser could decode.
        wait_for(lambda: self.driver.execute_script(
            "const i = document.querySelector('[id=\"ScanCheck.CheckThumbnail\"] img.pic');"
            " return i && i.complete && i.naturalWidth > 100;"), 30, "the thumbnail")
        self.assertEqual(os.listdir(hopper), [])
        wait_for(lambda: self.driver.find_element(By.ID, "ScanCheck.RunScanCheck").text == "Scan",
                 30, "the Scan button back")
        requests_before = self.stack.log("gateway.log").count("POST ")
        p.el("ScanCheck.Command2").click()  # Process and New
        prompt = p.dialog(timeout=GATEWAY_DELAY_MS / 1000 + 60)
        self.assertTrue(prompt.startswith("The transaction was successful."), prompt)
        p.answer("OK")
        p.idle()
        self.assertGreater(self.stack.log("gateway.log").count("POST "), requests_before)
        self.assertEqual(self.stack.company_dump().count("<TotalAmount>58.25</TotalAmount>"), 1)
        self.assertEqual(p.value("ScanCheck.ScanTrack"), "")  # ready for the next check

    # (menu tag, window) of every window of the menu, as a person first sees it.
    WINDOWS = [("ProcessPayment", "ProcessTransaction"), ("SwipePayment", "SwipeForm"),
               ("RunBatch", "BatchForm"), ("ViewReport", "ViewReport"),
               ("UpdateVault", "UpdateVaultOnly"), ("GatewaySync", "GatewaySyncForm"),
               ("SetupGateway", "SetupForm"), ("PayVendors", "PayVendors"),
               ("BatchVendors", "VendorBatch")]

    def test_9_each_window_looks_as_its_reference_image(self):
        """Each window drawn in the page has nothing drawn over another, nothing without its
        place and no check box caption cut, and matches its committed reference within a
        tolerance (KJ_UPDATE_REFERENCE=1 writes the references instead)."""
        failures = []
        layout = []
        self.page().set_up_bank_account()
        for tag, form in self.WINDOWS:
            p = self.page()
            p.open_window(tag, form)
            self.look_at(p, form, layout, failures, form)
            p.el(f"form.{form}.close").click()
            p.gone(f"form.{form}")
        self.assertEqual(layout, [], "controls drawn over each other, without a place or cut")
        self.assertEqual(failures, [], "windows unlike their reference images (see the .diff.png "
                         "files beside the logs with KJ_KEEP_WEBTEST=1)")

    def look_at(self, p, form, layout, failures, reference_name=None):
        """Adds what is wrong with the window as shown to `layout` (overlaps, controls without
        a place, cut captions) and to `failures` when it is unlike its reference image."""
        p.idle()
        time.sleep(0.3)  # a state that might still come
        p.d.execute_script("document.activeElement && document.activeElement.blur()")
        layout += [f"{form}: {problem}" for problem in layout_problems(p.d, form)]
        if reference_name is None:
            return
        shot = os.path.join(self.stack.work, reference_name + ".png")
        reference = os.path.join(REFERENCE, reference_name + ".png")
        p.el("form." + form).screenshot(shot)
        if os.environ.get("KJ_UPDATE_REFERENCE"):
            shutil.copyfile(shot, reference)
            return
        differing, pixels = compare_images(
            reference, shot, os.path.join(self.stack.work, reference_name + ".diff.png"))
        if differing is None or differing > SCREENSHOT_TOLERANCE * pixels:
            failures.append(f"{reference_name}: {differing} of {pixels} pixels differ")


# What a person would find wrong with a window as the page draws it, as a list of texts: two
# controls (in the same frame or page, not both captions or pictures) drawn over each other (a
# caption by the room its text takes, as a box may stand in the rest of its place), a control
# left without a place of its own (the page flows such ones), and a check box or option button
# whose caption does not fit its room.
LAYOUT_PROBLEMS = """
const w = windows.get(arguments[0]);
const out = [];
if (!w) return ["no window " + arguments[0]];
const passive = (t) => t === "Label" || t === "Image";
const area = (r) => {
  if (r.type !== "Label") return r.el.getBoundingClientRect();
  if (!r.el.textContent.trim()) return null;
  const text = document.createRange();
  text.selectNodeContents(r.el);
  return text.getBoundingClientRect();
};
const shown = [...w.controls].filter(([key, r]) =>
    !r.never && r.type !== "Line" && r.type !== "Timer" && r.el.isConnected &&
    r.el.getClientRects().length > 0);
for (const [key, r] of shown) {
  if (r.el.classList.contains("flowed")) out.push(key + " has no place of its own");
  if (r.type === "CheckBox" || r.type === "OptionButton") {
    const cap = r.el.querySelector("span");
    const cut = (e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1;
    if (cap && (cut(cap) || cut(r.el))) {
      out.push(key + " caption cut: " + cap.textContent.slice(0, 40));
    }
  }
}
for (let i = 0; i < shown.length; i++) {
  for (let j = i + 1; j < shown.length; j++) {
    const [ka, a] = shown[i], [kb, b] = shown[j];
    if (a.el.parentNode !== b.el.parentNode || (passive(a.type) && passive(b.type))) continue;
    const ra = area(a), rb = area(b);
    if (!ra || !rb) continue;
    const across = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
    const down = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
    if (across > 1 && down > 1) out.push(ka + " / " + kb);
  }
}
return out;
"""


# The page's events held on their way to the program (a slow connection), until released.
HOLD_EVENTS = """
window.kjHeld = [];
window.kjRealFetch = window.kjRealFetch || window.fetch;
window.fetch = (url, options) => String(url).startsWith("/api/event")
  ? new Promise((resolve, reject) => kjHeld.push(() => kjRealFetch(url, options).then(resolve, reject)))
  : kjRealFetch(url, options);
"""
RELEASE_EVENTS = """
window.fetch = kjRealFetch;
for (const go of kjHeld.splice(0)) go();
"""


def layout_problems(driver, form):
    return driver.execute_script(LAYOUT_PROBLEMS, form)


def compare_images(reference, shot, diff):
    """(differing pixels, pixels) by ImageMagick's compare; differing is None when the sizes
    differ or the reference is missing."""
    size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", shot], capture_output=True,
                          text=True, check=True).stdout.split()
    pixels = int(size[0]) * int(size[1])
    if not os.path.exists(reference):
        return None, pixels
    r = subprocess.run(["/usr/bin/compare", "-metric", "AE", "-fuzz", "20%", reference, shot, diff],
                       capture_output=True, text=True)
    if r.returncode not in (0, 1):  # 2: the images cannot be compared (another size)
        return None, pixels
    return float(r.stderr.split()[0]), pixels


if __name__ == "__main__":
    unittest.main(verbosity=2)
