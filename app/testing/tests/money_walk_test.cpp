// The money walk: for each seed, a world (the demo company and its batch customers in a company
// file on disk, the gateway simulator with their stored records and its duplicate window off, a
// private data root) and a drawn sequence of what users and the machine do to the money: the
// keyed window charging a payer's open balance by typed card, typed check or stored record, card
// payments at the swipe window through a plain or an encrypting reader, the unattended batch
// run, the vendor batch paying a vendor's bills, the vendor payment window paying one, two
// programs at once on one data root (two workstations), new invoices and bills, reconciliations
// (No or Yes to their questions), sales made at the gateway's own terminal, the gateway's
// settlements, replies lost once the gateway took the request (dropped, cut off, or the program
// killed while it waits for the reply), programs killed at any request to the company file, the
// ledger's count left one ahead (a kill between the count's write and the ledger's commit), backups
// of the ledger, of the ledger with its count, of the whole data root put back, the ledger lost and
// started afresh as its box advises, sales recorded by hand under "G<id>" or under the person's own
// reference (a person who, told later that such a payment may be a sale a run did not post, changes
// its reference to G<id> as told when it is their record of that sale). Then the gateway settles,
// reconciliations run until the company file stops changing, the unattended run and the vendor
// batch, and the same again. Then the money:
//   charged-over   no payer is charged (a vendor: paid) more than it owed at the start and by its
//                  new invoices (bills), unless a person said Yes to a question before that charge;
//   booked         every successful sale at the gateway is booked exactly once: the program's
//                  own as its payer's received payment (G<id>, or the person's own record), a
//                  vendor's credit as its bill payment G<id>, a counter sale as a journal entry
//                  G<id>, never as some customer's payment;
//   deposited      every settled batch is deposited once and whole (or with the batches settled
//                  within the same second, which the program cannot tell apart);
//   held           no ledger line is left open for a name that is no customer or vendor of the
//                  company file (nobody can ever settle it), and a customer still held and owing
//                  is told by the keyed window what settles the hold (tried with No).
// Every program run is a process of its own (a fork: a new connection to the ledger, as a new
// start of the program opens it), killed with _exit where the seed says so.
//
// Seeds: KJ_WALK_SEED=<n> replays one seed and prints its sequence and outcomes step by step;
// KJ_WALK_SEEDS=<first>:<count> runs a range (the test's own range otherwise), KJ_WALK_JOBS=<n>
// in n processes side by side. A failing seed
// prints its whole sequence and the line that replays it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch/unattended_batch.h"
#include "app/keyed/process_transaction_form.h"
#include "app/listener/menu_listener.h"
#include "app/reconcile/gateway_sync_form.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/swipe/swipe_form.h"
#include "app/testing/files.h"
#include "app/testing/gateway_host.h"
#include "app/vendors/pay_vendors_form.h"
#include "app/vendors/vendor_batch_form.h"
#include "platform/db/database.h"
#include "platform/devices/simulated_card_reader.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/session_manager.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"
#include "platform/win/testing/temp_folder.h"
#include "platform/win/testing/wait_for.h"
#include "sim/gateway/simulator.h"
#include "sim/tessaro/company.h"

namespace {

namespace fs = std::filesystem;
namespace sdk = platform::sdk;
namespace ui = platform::ui;

// Requests are resolved as if they could no longer land: the walk's steps stand for runs far
// enough apart (the ledger's own test covers the wait).
const bool kNoInFlightWindow = ::setenv("KJ_IN_FLIGHT_SECONDS", "0", 1) == 0;

constexpr char kCompany[] = "DemoCo";
constexpr char kPath[] = "C:\\Books\\DemoCo.qbw";
constexpr int kKilled = 9;

// ---------------------------------------------------------------------------------------------
// The payers and the draw.

struct Payer {
  std::string name;
  std::string stored_record;  // "" when the gateway keeps none for it
  std::string typed_card;     // the card a person types for it
};

// The vendor the vendor batch pays, by the check account the gateway keeps for it.
constexpr char kVendor[] = "Paper Supply Co";
constexpr char kVendorRecord[] = "12345";

const std::vector<Payer>& Payers() {
  static const std::vector<Payer> payers = {
      {"Acme Tools", "777001", "4111111111111111"},
      {"Blue Sky Bakery", "", "5105105105105100"},
      {"Harbor Books", "777002", "4012888888881881"},
      {"Lakeside Florist", "777004", "6011111111111117"},
      {"Garden Supply", "12346", "378282246310005"},
  };
  return payers;
}

// Buyers at the gateway's own terminal: first, last, company; the card.
struct Buyer {
  std::string first, last, company, card;
};
const std::vector<Buyer>& Buyers() {
  static const std::vector<Buyer> buyers = {
      {"Walk", "In", "", "4000056655665556"},
      {"Jane", "Doe", "Acme Tools Inc",
       "4000056655661111"},  // a customer's company, its card's tail
      {"Pat", "Rowe", "Acme Tools", "4242424242424242"},
  };
  return buyers;
}

enum class StepKind {
  kKeyed,
  kUnattended,
  kTwoPrograms,
  kReconcile,
  kCounterSale,
  kSettle,
  kBackup,
  kPutBack,
  kAfresh,
  kCountAhead,
  kHandPayment,
  kNewInvoice,
  kVendorBatch,
  kNewBill,
};
enum class Copy { kLedger, kLedgerAndCount, kDataRoot };
// How a reply is lost once the gateway took the request: the connection dropped after the
// status line, the body cut off halfway, or the program killed while it waits for the reply.
enum class ReplyLoss { kDropped, kCutOff, kKilledWaiting };
// What two programs on one data root do at the same time.
enum class Pair { kKeyedAndUnattended, kTwoKeyed, kTwoVendorBatches, kReconcileAndUnattended };
const char* CopyName(Copy c) {
  switch (c) {
    case Copy::kLedger:
      return "the ledger file";
    case Copy::kLedgerAndCount:
      return "the ledger file and its count file";
    case Copy::kDataRoot:
      return "the whole data root";
  }
  return "?";
}

struct Step {
  StepKind kind = StepKind::kReconcile;
  int payer = 0;
  bool stored = false;
  bool lose_reply = false;
  int kill_at = 0;
  bool say_yes = false;
  Copy copy = Copy::kLedger;
  int cents = 0;
  int buyer = 0;
  bool own_reference = false;
  // kKeyed with a card: swiped at the swipe window instead of typed (open invoices), through a
  // plain reader or an encrypting one.
  bool swiped = false;
  bool plain_reader = false;
  // kKeyed, typed: a check (the payer's bank account) instead of a card.
  bool check = false;
  // With lose_reply: how the reply is lost.
  ReplyLoss loss = ReplyLoss::kDropped;
  // kTwoPrograms: which two.
  Pair pair = Pair::kKeyedAndUnattended;
  // kVendorBatch: the vendor payment window paying one bill instead of the batch.
  bool one_bill = false;
};

std::string Money(std::int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>(std::llabs(cents) / 100),
                static_cast<long long>(std::llabs(cents) % 100));
  return buf;
}

std::string Faults(const Step& s) {
  std::string out;
  if (s.lose_reply) {
    switch (s.loss) {
      case ReplyLoss::kDropped:
        out += ", the gateway's reply lost";
        break;
      case ReplyLoss::kCutOff:
        out += ", the gateway's reply cut off halfway";
        break;
      case ReplyLoss::kKilledWaiting:
        out += ", killed once the gateway took the request, before its reply";
        break;
    }
  }
  if (s.kill_at > 0) out += ", killed at its company-file request " + std::to_string(s.kill_at);
  return out;
}

std::string Text(const Step& s) {
  const Payer& p = Payers()[static_cast<std::size_t>(s.payer)];
  switch (s.kind) {
    case StepKind::kKeyed:
      if (s.swiped) {
        return "swipe window: " + p.name + " pays its open invoices by a card through " +
               (s.plain_reader ? "a plain reader" : "an encrypting reader") +
               (s.say_yes ? ", Yes to any question" : ", No to any question") + Faults(s);
      }
      return "keyed window: " + p.name + " pays its open balance by " +
             (s.stored  ? "its stored record " + p.stored_record
              : s.check ? "a typed check"
                        : "a typed card") +
             (s.say_yes ? ", Yes to any question" : ", No to any question") + Faults(s);
    case StepKind::kUnattended:
      return "unattended batch run" + Faults(s);
    case StepKind::kTwoPrograms: {
      const std::string keyed =
          "the keyed window (" + p.name + ", " + (s.stored ? "stored record" : "typed card") + ")";
      switch (s.pair) {
        case Pair::kKeyedAndUnattended:
          return keyed + " and the unattended run at the same time";
        case Pair::kTwoKeyed:
          return keyed + " at two workstations at the same time";
        case Pair::kTwoVendorBatches:
          return std::string("the vendor batch (") + kVendor +
                 "'s open bills) at two workstations at the same time";
        case Pair::kReconcileAndUnattended:
          return "a reconciliation and the unattended run at the same time";
      }
      return "?";
    }
    case StepKind::kReconcile:
      return std::string("reconciliation") + (s.say_yes ? ", Yes to any question" : "") + Faults(s);
    case StepKind::kCounterSale: {
      const Buyer& b = Buyers()[static_cast<std::size_t>(s.buyer)];
      return "counter sale at the gateway: " + Money(s.cents) + " by " + b.first + " " + b.last +
             (b.company.empty() ? "" : " of '" + b.company + "'") + ", card ending " +
             b.card.substr(b.card.size() - 4);
    }
    case StepKind::kSettle:
      return "the gateway settles its pending sales";
    case StepKind::kBackup:
      return std::string("backup of ") + CopyName(s.copy);
    case StepKind::kPutBack:
      return std::string("the backup of ") + CopyName(s.copy) + " put back";
    case StepKind::kAfresh:
      return "the ledger file lost; the person creates its .afresh file";
    case StepKind::kCountAhead:
      return "the ledger's count file one ahead of the ledger (killed between the count's write "
             "and the commit)";
    case StepKind::kVendorBatch:
      if (s.one_bill) {
        return std::string("vendor payment window: ") + kVendor +
               "'s first open bill through its stored record" +
               (s.say_yes ? ", Yes to any question" : ", No to any question") + Faults(s);
      }
      return std::string("vendor batch run: ") + kVendor + "'s open bills" + Faults(s);
    case StepKind::kNewBill:
      return "a new bill of " + Money(s.cents) + " from " + kVendor;
    case StepKind::kNewInvoice:
      return "a new invoice of " + Money(s.cents) + " for " + p.name;
    case StepKind::kHandPayment:
      return "a person records " + p.name + "'s unbooked sale at the gateway by hand, under " +
             (s.own_reference ? "a reference of their own" : "the reference G<id>");
  }
  return "?";
}

struct World {
  bool second_1001 = false;     // a second customer, Acme Tooling, holds an invoice 1001 too
  bool company_unlike = false;  // Lakeside Florist's company name differs from its full name
  std::vector<Step> steps;
};

World Draw(std::uint64_t seed) {
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ULL + 1);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  auto chance = [&](int percent) { return pick(100) < percent; };
  World w;
  w.second_1001 = chance(40);
  w.company_unlike = chance(40);
  const int n = 5 + pick(9);
  bool backed_up[3] = {false, false, false};
  for (int i = 0; i < n; ++i) {
    Step s;
    const int r = pick(100);
    if (r < 24) {
      s.kind = StepKind::kKeyed;
      s.payer = pick(static_cast<int>(Payers().size()));
      s.stored = !Payers()[static_cast<std::size_t>(s.payer)].stored_record.empty() && chance(40);
      s.lose_reply = chance(45);
      s.kill_at = chance(15) ? 1 + pick(30) : 0;
      s.say_yes = chance(25);
    } else if (r < 34) {
      s.kind = StepKind::kUnattended;
      s.lose_reply = chance(35);
      s.kill_at = chance(15) ? 1 + pick(60) : 0;
    } else if (r < 37) {
      s.kind = StepKind::kTwoPrograms;
      s.payer = pick(static_cast<int>(Payers().size()));
      s.stored = !Payers()[static_cast<std::size_t>(s.payer)].stored_record.empty() && chance(50);
    } else if (r < 47) {
      s.kind = StepKind::kReconcile;
      s.kill_at = chance(15) ? 1 + pick(80) : 0;
    } else if (r < 55) {
      s.kind = StepKind::kCounterSale;
      s.buyer = pick(static_cast<int>(Buyers().size()));
      static const int kAmounts[] = {3300, 10000, 15100, 6400, 2000};
      s.cents = kAmounts[pick(5)];
    } else if (r < 60) {
      s.kind = StepKind::kSettle;
    } else if (r < 66) {
      s.kind = StepKind::kBackup;
      s.copy = static_cast<Copy>(pick(3));
      backed_up[static_cast<int>(s.copy)] = true;
    } else if (r < 72) {
      const int c = pick(3);
      if (!backed_up[c]) {
        --i;
        continue;
      }
      s.kind = StepKind::kPutBack;
      s.copy = static_cast<Copy>(c);
    } else if (r < 78) {
      s.kind = StepKind::kAfresh;
    } else if (r < 84) {
      s.kind = StepKind::kCountAhead;
    } else if (r < 86) {
      s.kind = StepKind::kHandPayment;
      s.payer = pick(static_cast<int>(Payers().size()));
      s.own_reference = chance(50);
    } else if (r < 91) {
      s.kind = StepKind::kVendorBatch;
      s.lose_reply = chance(45);
      s.kill_at = chance(15) ? 1 + pick(40) : 0;
    } else if (r < 93) {
      s.kind = StepKind::kNewBill;
      static const int kBills[] = {4000, 2500, 10000};
      s.cents = kBills[pick(3)];
    } else {
      s.kind = StepKind::kNewInvoice;
      s.payer = pick(static_cast<int>(Payers().size()));
      static const int kAmounts[] = {10000, 5100, 6400, 2500};
      s.cents = kAmounts[pick(4)];
    }
    w.steps.push_back(s);
  }
  // Which card payments go through the swipe window: drawn apart, so that the steps above stay
  // what they were for every seed.
  std::mt19937_64 swipes(seed * 0xD1B54A32D192ED03ULL + 7);
  for (Step& s : w.steps) {
    if (s.kind != StepKind::kKeyed || s.stored || swipes() % 100 >= 30) continue;
    s.swiped = true;
    s.plain_reader = swipes() % 2 == 0;
  }
  // Which typed payments are checks, drawn apart as well.
  std::mt19937_64 checks(seed * 0x94D049BB133111EBULL + 11);
  for (Step& s : w.steps) {
    if (s.kind != StepKind::kKeyed || s.stored || s.swiped || checks() % 100 >= 25) continue;
    s.check = true;
  }
  // How each lost reply is lost, which two programs run at once, and how a person answers a
  // reconciliation's questions: each drawn apart too.
  std::mt19937_64 others(seed * 0xBF58476D1CE4E5B9ULL + 13);
  int killed_waiting = 0;
  for (Step& s : w.steps) {
    if (s.lose_reply) {
      const std::uint64_t r = others() % 100;
      // A reply held for a killed program keeps one of the simulator's threads until the seed
      // ends: two a seed at most.
      if (r >= 70 && killed_waiting < 2) {
        s.loss = ReplyLoss::kKilledWaiting;
        ++killed_waiting;
      } else if (r >= 50) {
        s.loss = ReplyLoss::kCutOff;
      }
    } else if (s.kind == StepKind::kTwoPrograms) {
      const std::uint64_t r = others() % 100;
      s.pair = r < 40   ? Pair::kKeyedAndUnattended
               : r < 65 ? Pair::kTwoKeyed
               : r < 80 ? Pair::kTwoVendorBatches
                        : Pair::kReconcileAndUnattended;
    } else if (s.kind == StepKind::kReconcile) {
      s.say_yes = others() % 100 < 35;
    }
  }
  // Which vendor payments go through the vendor payment window, one bill each.
  std::mt19937_64 windows(seed * 0xA0761D6478BD642FULL + 17);
  for (Step& s : w.steps) {
    if (s.kind != StepKind::kVendorBatch || windows() % 100 >= 40) continue;
    s.one_bill = true;
    s.say_yes = windows() % 100 < 25;
  }
  return w;
}

// ---------------------------------------------------------------------------------------------
// One program run in a process of its own.

// Kills the process at its n-th request to the company file, as a kill or a power cut would.
class DyingAtRequest : public sdk::ProcessorWrapper {
 public:
  DyingAtRequest(std::unique_ptr<sdk::RequestProcessor> target, int* count, int kill_at)
      : ProcessorWrapper(std::move(target)), count_(count), kill_at_(kill_at) {}
  std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
    if (kill_at_ > 0 && ++*count_ >= kill_at_) ::_exit(kKilled);
    return ProcessorWrapper::ProcessRequest(ticket, xml);
  }

 private:
  int* count_;
  int kill_at_;
};

// The person at the window: writes each box to the step's log, answers a question by the seed.
class WalkHost : public ui::UnattendedHost {
 public:
  WalkHost(std::ofstream& log, bool say_yes) : log_(log), say_yes_(say_yes) {}
  int MessageBox(const ui::MessageBoxRequest& request) override {
    std::string line = request.prompt;
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    if ((request.buttons & 0x7) == ui::vbYesNo) {
      log_ << (say_yes_ ? "asked (Yes): " : "asked (No): ") << line << "\n" << std::flush;
      if (say_yes_) return ui::vbYes;
    } else {
      log_ << "box: " << line << "\n" << std::flush;
    }
    return UnattendedHost::MessageBox(request);
  }

 private:
  std::ofstream& log_;
  bool say_yes_;
};

// The bank account a person types for a payer's check: its own, told by the payer's place.
std::string CheckAccount(const Payer& payer) {
  return "0000" + std::to_string(55501 + (&payer - Payers().data()));
}

// The person clicks the program's menu item `item` in the accounting application.
void ClickMenu(ui::Runtime& runtime, const char* item) {
  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{kPath, item}};
  listener.inform(sdk::RenderEventXml(event));
}

void KeyedCharge(std::ofstream& log, const Payer& payer, bool stored, bool say_yes,
                 std::int64_t cents, bool check = false) {
  WalkHost host(log, say_yes);
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  ClickMenu(runtime, "ProcessPayment");
  ProcessTransaction& f = runtime.Get<ProcessTransaction>();
  f.CustomerList.ChooseText(payer.name);
  f.Amount.SetText("");
  f.Amount.TypeText(Money(cents));
  if (check) {
    f.UseVault.SetValue(ui::vbUnchecked);
    f.PaymentType[ProcessTransaction::kPayAch].Click();
    f.PaymentMethods.ChooseText("E-Check");
    f.RoutingNumber.SetText("021000021");
    f.AccountNumber.SetText(CheckAccount(payer));
    f.CheckName.SetText(payer.name);
    f.AcctHolderType.SetText("business");
    f.AccountType.SetText("checking");
    f.SecCode.SetText("CCD");
  } else if (!stored || !f.UseVault.Checked()) {
    f.UseVault.SetValue(ui::vbUnchecked);
    auto& card = f.PaymentType[ProcessTransaction::kPayCard];
    if (card.Visible() && card.Enabled()) card.Click();
    f.PaymentMethods.ChooseText("Visa");
    f.CCNumber.SetText(payer.typed_card);
    f.ExpDate.SetText("1230");
  }
  f.Billing_Phone.SetText("");
  f.Billing_Phone.TypeText("217-555-0100");
  f.Command1.Click();
}

void SwipeCharge(std::ofstream& log, const Payer& payer, bool plain, bool say_yes,
                 std::int64_t cents) {
  WalkHost host(log, say_yes);
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  // The company's reader setting, as the set-up window keeps it (set: a plain reader).
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "Encrypted", plain);
  auto reader = std::make_shared<platform::devices::SimulatedCardReader>();
  runtime.Get<SwipeForm>().UseReader(reader);
  ClickMenu(runtime, "SwipePayment");
  SwipeForm& f = runtime.Get<SwipeForm>();
  f.ApplyMethod[SwipeForm::kApplyOpenInvoices].Click();
  f.CustomerList.ChooseText(payer.name);
  f.Billing_Phone.SetText("217-555-0100");
  f.Amount.SetText("");
  f.Amount.TypeText(Money(cents));
  const std::string number = payer.typed_card;
  reader->Swipe(plain ? platform::devices::PlainCardRead(number, "3012", "BUYER/A")
                      : platform::devices::EncryptingCardRead(number, "3012", "BUYER/A"));
  f.PaymentMethods.ChooseText("Visa");
  f.ExpDate.SetText("1230");
  f.CVV.TypeText("999");
  f.Command1.Click();
}

void Unattended(std::ofstream& log) {
  WalkHost host(log, false);
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  const int status = UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", "");
  log << "unattended run ended " << status << "\n";
}

void Reconcile(std::ofstream& log, const std::string& start, bool say_yes) {
  WalkHost host(log, say_yes);
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  ClickMenu(runtime, "GatewaySync");
  if (!runtime.IsLoaded<GatewaySyncForm>()) {
    log << "the reconciliation window did not open\n";
    return;
  }
  GatewaySyncForm& f = runtime.Get<GatewaySyncForm>();
  f.SyncStartDate.SetText(start);
  f.AccountList.SetText("Sales");
  if (f.AssetAccountList.Text().empty()) f.AssetAccountList.SetText("Undeposited Funds");
  if (f.ARList.Text().empty()) f.ARList.SetText("Accounts Receivable");
  if (f.BankAccountList.Text().empty()) f.BankAccountList.SetText("Checking");
  f.LinkOption[0].Click();
  f.LinkToCustomer.Click();
  f.RunSync.Click();
  const std::string& text = runtime.Get<MessageForm>().MessageArea.Text();
  std::string line;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    log << "  | " << text.substr(from, end - from) << "\n";
    from = end + 2;
  }
}

void VendorBatchRun(std::ofstream& log) {
  WalkHost host(log, false);
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
  ClickMenu(runtime, "BatchVendors");
  VendorBatch& f = runtime.Get<VendorBatch>();
  f.Description.SetText("Bills");
  const bool completed = f.RunBatch_Click();
  log << "vendor batch " << (completed ? "completed" : "stopped") << "\n";
}

// The vendor payment window paying the vendor's first listed open bill, as listed, through its
// stored record.
void PayOneBill(std::ofstream& log, bool say_yes) {
  WalkHost host(log, say_yes);
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
  ClickMenu(runtime, "PayVendors");
  if (!runtime.IsLoaded<PayVendors>()) {
    log << "the vendor payment window did not open\n";
    return;
  }
  PayVendors& f = runtime.Get<PayVendors>();
  const int vendor = f.VendorList.FindExact(kVendor);
  if (vendor < 0) {
    log << "the vendor is not listed\n";
    return;
  }
  f.VendorList.SetListIndex(vendor);
  int bill = 0;
  while (bill < f.OpenBills.ListCount() && f.OpenBills.List(bill).empty()) ++bill;
  if (bill == f.OpenBills.ListCount()) {
    log << "no open bill listed\n";
    return;
  }
  f.OpenBills.SetListIndex(bill);
  log << "pays bill " << f.OpenBills.List(bill) << "\n";
  f.Billing_Phone[10].SetText("217-555-0200");
  f.Command2.Click();
}

// ---------------------------------------------------------------------------------------------
// The walk of one seed.

struct Sale {
  std::string id;
  std::int64_t cents = 0;
  std::string payer;         // the program's own sale: its payer; a counter sale: ""
  bool yes = false;          // a person said Yes to a question in the run that made it
  bool hand_booked = false;  // a person recorded it under a reference of their own
  std::string hand_ref;      // that reference
  std::string made_by;
};

class Walk {
 public:
  Walk(std::uint64_t seed, const fs::path& certs, const fs::path& companies, bool verbose)
      : seed_(seed),
        world_(Draw(seed)),
        verbose_(verbose),
        sim_(SimOptions(certs)),
        pointer_(sim_) {
    sim::gateway::Rules rules;
    rules.accounts = {{"demo", "demo-password", "", ""}};
    rules.any_credentials = false;
    rules.duplicate_window_seconds = 0;
    rules.decline_amounts = {"13.13"};
    sim_.SetRules(rules);
    sim_.AddStoredRecord({"777001", "creditcard", "4111111111111111", "1229", "", "", "", {}});
    sim_.AddStoredRecord({"777002", "creditcard", "4012888888881881", "1230", "", "", "", {}});
    sim_.AddStoredRecord({"777003", "creditcard", "5555555555554444", "1230", "", "", "", {}});
    sim_.AddStoredRecord({"777004", "creditcard", "6011111111111117", "1231", "", "", "", {}});
    sim_.AddStoredRecord(
        {"12346", "check", "", "", "Garden Supply", "021000021", "000000004321", {}});
    sim_.AddStoredRecord(
        {kVendorRecord, "check", "", "", kVendor, "021000021", "000000001234", {}});
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "demo-password");
    fs::create_directories(platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(kCompany)));

    // The world's starting company file: made once a process for each kind of world, then
    // copied (loading the fixtures costs more than a short seed's runs).
    company_file_ = work_.path() / "company.db";
    const fs::path made = companies / ("company-" + std::to_string(world_.second_1001) +
                                       std::to_string(world_.company_unlike) + ".db");
    if (!fs::exists(made)) MakeCompanyFile(made);
    fs::copy_file(made, company_file_);
    for (const auto& [name, cents] : Balances()) owed_[name] = cents;
    for (const sdk::Record& b : Query(sdk::RequestKind::kBillQuery)) {
      if (b.GetRef("VendorRef").value_or("") == kVendor) {
        owed_[kVendor] += b.GetCents("AmountDue").value_or(0);
      }
    }
    const std::time_t week_ago = std::time(nullptr) - 7 * 24 * 3600;
    std::tm tm{};
    ::localtime_r(&week_ago, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%m/%d/%Y", &tm);
    start_ = buf;
  }

  // Runs the sequence and the closing reconciliations; answers the broken invariants.
  std::vector<std::string> Run() {
    for (std::size_t i = 0; i < world_.steps.size(); ++i) {
      Do(world_.steps[i], Text(world_.steps[i]));
    }
    Close();
    Close();
    std::vector<std::string> broken = Invariants();
    // For a look at the files a replayed seed left: the company file, the data root.
    if (const char* keep = std::getenv("KJ_WALK_KEEP"); verbose_ && keep != nullptr && *keep) {
      fs::remove_all(keep);
      fs::create_directories(keep);
      fs::copy(work_.path(), fs::path(keep) / "work", fs::copy_options::recursive);
      fs::copy(DataRoot(), fs::path(keep) / "root", fs::copy_options::recursive);
    }
    return broken;
  }

  std::string Sequence() const {
    std::ostringstream out;
    out << "seed " << seed_
        << ": world: " << (world_.second_1001 ? "a second customer holds invoice 1001; " : "")
        << (world_.company_unlike ? "Lakeside Florist's company name differs; " : "")
        << "demo company and batch customers\n";
    for (const std::string& line : done_) out << line << "\n";
    return out.str();
  }

 private:
  static sim::gateway::Options SimOptions(const fs::path& certs) {
    sim::gateway::Options o;
    o.cert_dir = certs;
    return o;
  }

  // Writes the world's starting company file: the demo company and its batch customers, as the
  // world draws them.
  void MakeCompanyFile(const fs::path& file) const {
    const fs::path building = fs::path(file.string() + ".new");
    fs::remove(building);
    auto company = sim::tessaro::Company::Open(building.string(), kPath);
    company->LoadFixture(
        kj::testing::ReadFileBytes(std::string(KJ_TESSARO_TESTDATA) + "/demo-company.xml"));
    std::string batch =
        kj::testing::ReadFileBytes(std::string(KJ_TESSARO_TESTDATA) + "/demo-batch-customers.xml");
    if (world_.company_unlike) {
      const std::string from = "<Name>Lakeside Florist</Name><CompanyName>Lakeside Florist";
      batch.replace(batch.find(from), from.size(),
                    "<Name>Lakeside Florist</Name><CompanyName>Lakeside Flowers Ltd");
    }
    company->LoadFixture(batch);
    if (world_.second_1001) {
      company->LoadFixture(
          "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\">"
          "<MsgsRq onError=\"stopOnError\"><CustomerAddRq><CustomerAdd><Name>Acme Tooling</Name>"
          "<CompanyName>Acme Tooling</CompanyName><FirstName>Ray</FirstName><LastName>Moss"
          "</LastName></CustomerAdd></CustomerAddRq><InvoiceAddRq><InvoiceAdd><CustomerRef>"
          "<FullName>Acme Tooling</FullName></CustomerRef><TxnDate>2026-11-02</TxnDate>"
          "<RefNumber>1001</RefNumber><InvoiceLineAdd><ItemRef><FullName>Consulting</FullName>"
          "</ItemRef><Amount>100.00</Amount></InvoiceLineAdd></InvoiceAdd></InvoiceAddRq>"
          "</MsgsRq></TessaroMsgs>");
    }
    company->ClearJournal();
    company.reset();
    // Closed: the file holds everything (no journal or log beside it is left to copy).
    fs::rename(building, file);
  }

  std::shared_ptr<sim::tessaro::Company> OpenCompany() {
    return sim::tessaro::Company::Open(company_file_.string(), kPath);
  }

  // A query of the company file in a session of its own (the parent's, between runs).
  std::vector<sdk::Record> Query(sdk::RequestKind kind) {
    auto company = OpenCompany();
    sdk::ScopedProcessorFactory factory(company->Factory());
    sdk::KJSessionManager sm;
    sm.OpenConnection("walk", "walk");
    sm.BeginSession("", sdk::values::kOpenModeDoNotCare);
    sdk::MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
    set.Append(kind);
    const sdk::MsgSetResponse rs = sm.DoRequests(set);
    sm.EndSession();
    sm.CloseConnection();
    const auto* list = rs.at(0).list();
    return list ? *list : std::vector<sdk::Record>{};
  }

  // Changes the reference of the received payment `from` to `to`, as a person edits it in the
  // company file; false when no such payment is there.
  bool ChangeReference(const std::string& from, const std::string& to) {
    for (const sdk::Record& p : Query(sdk::RequestKind::kReceivePaymentQuery)) {
      if (p.Get("RefNumber").value_or("") != from) continue;
      auto company = OpenCompany();
      sdk::ScopedProcessorFactory factory(company->Factory());
      sdk::KJSessionManager sm;
      sm.OpenConnection("walk", "walk");
      sm.BeginSession("", sdk::values::kOpenModeDoNotCare);
      sdk::MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
      sdk::Request& rq = set.Append(sdk::RequestKind::kReceivePaymentMod);
      rq.fields()
          .Set("TxnID", p.Get("TxnID").value_or(""))
          .Set("EditSequence", p.Get("EditSequence").value_or(""))
          .Set("RefNumber", to);
      const sdk::MsgSetResponse rs = sm.DoRequests(set);
      sm.EndSession();
      sm.CloseConnection();
      return rs.at(0).status_code() == 0;
    }
    return false;
  }

  // What a person does who reads a run's boxes and report and kept the record of each payment
  // they recorded by hand: told that a payment recorded by hand may be a sale the run did not
  // post, and to change that payment's reference to G<id> if it is, they change it when it is
  // their payment of that very sale. Answers what they did, one line each.
  std::string FollowAdvice(const std::string& log) {
    static constexpr std::string_view kChange = "change that payment's reference to G";
    std::string done;
    for (std::size_t at = log.find(kChange); at != std::string::npos;
         at = log.find(kChange, at + 1)) {
      const std::size_t from = at + kChange.size();
      std::size_t end = from;
      while (end < log.size() && log[end] >= '0' && log[end] <= '9') ++end;
      const std::string id = log.substr(from, end - from);
      for (Sale& sale : sales_) {
        if (sale.id != id || !sale.hand_booked) continue;
        if (ChangeReference(sale.hand_ref, "G" + id)) {
          done += "person: changed the reference of the payment " + sale.hand_ref + " to G" + id +
                  ", as told\n";
          sale.hand_booked = false;
          sale.hand_ref.clear();
        }
      }
    }
    return done;
  }

  std::map<std::string, std::int64_t> Balances() {
    std::map<std::string, std::int64_t> out;
    for (const sdk::Record& c : Query(sdk::RequestKind::kCustomerQuery)) {
      out[c.Get("FullName").value_or("")] = c.GetCents("Balance").value_or(0);
    }
    return out;
  }

  std::string Dump() { return OpenCompany()->Dump(); }

  fs::path DataRoot() const { return data_root_.path(); }
  fs::path LedgerFile() const { return DataRoot() / "ledger" / "charges.db"; }
  fs::path CountFile() const { return DataRoot() / "charges.db.commits"; }

  // Runs `body` in a child process; answers its log. The child dies at its kill_at-th request to
  // the company file, or, with `kill_once_taken`, is killed as soon as the gateway holds a
  // transaction beyond those (its reply held back: the program waits for it).
  std::string InChild(int kill_at, const std::function<void(std::ofstream&)>& body,
                      const std::set<std::string>* kill_once_taken = nullptr) {
    const std::size_t requests_before = verbose_ ? sim_.Requests().size() : 0;
    const fs::path log_file = work_.path() / ("step-" + std::to_string(::getpid()) + ".log");
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::ofstream log(log_file, std::ios::trunc);
      int count = 0;
      std::string file = company_file_.string();
      sdk::SetProcessorFactory([file, &count, kill_at]() -> std::unique_ptr<sdk::RequestProcessor> {
        static std::shared_ptr<sim::tessaro::Company> company =
            sim::tessaro::Company::Open(file, kPath);
        return std::make_unique<DyingAtRequest>(company->Connect(), &count, kill_at);
      });
      try {
        body(log);
      } catch (const std::exception& e) {
        log << "failed: " << e.what() << "\n";
      }
      log.flush();
      ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    if (kill_once_taken != nullptr) {
      const bool seen = platform::win::testing::WaitFor([&] {
        if (::waitpid(pid, &status, WNOHANG) == pid) return ended = true;
        for (const auto& t : sim_.Transactions()) {
          if (!kill_once_taken->count(t.transaction_id)) return true;
        }
        return false;
      });
      if (!seen) hung_ = true;
      if (!ended) ::kill(pid, SIGKILL);
    }
    if (!ended) ::waitpid(pid, &status, 0);
    std::string out = kj::testing::ReadFileBytes(log_file);
    fs::remove(log_file);
    if (verbose_) {
      // What the run asked the gateway, in order (a replayed seed only).
      const std::vector<sim::gateway::RecordedRequest> requests = sim_.Requests();
      std::string ops;
      for (std::size_t i = requests_before; i < requests.size(); ++i) {
        ops += " " + (requests[i].operation.empty() ? requests[i].path : requests[i].operation);
      }
      if (!ops.empty()) out += "gateway:" + ops + "\n";
    }
    if ((WIFEXITED(status) && WEXITSTATUS(status) == kKilled) ||
        (kill_once_taken != nullptr && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
      out += "killed\n";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      out += "crashed (wait status " + std::to_string(status) + ")\n";
      crashed_ = true;
    }
    return out;
  }

  std::set<std::string> SaleIds() {
    std::set<std::string> out;
    for (const auto& t : sim_.Transactions()) out.insert(t.transaction_id);
    return out;
  }

  // A sale, or a credit (a vendor's payment), that went through.
  static bool Succeeded(const sim::gateway::Transaction& t) {
    for (const auto& a : t.actions) {
      if (a.action_type == t.type && a.success) return true;
    }
    return false;
  }

  // The payer of a sale the program made: by its stored record, else the typed card.
  static std::string PayerOf(const sim::gateway::Transaction& t) {
    if (t.type == "credit") return t.customer_vault_id == kVendorRecord ? kVendor : "?";
    for (const Payer& p : Payers()) {
      if (!t.customer_vault_id.empty() && t.customer_vault_id == p.stored_record) return p.name;
    }
    // A typed card (the window may keep it at the gateway as a new stored record).
    for (const Payer& p : Payers()) {
      if (t.cc_number == p.typed_card) return p.name;
      if (t.payment == "check" && t.check_account == CheckAccount(p)) return p.name;
    }
    return "?";
  }

  // The sales a step made, attributed to their payers.
  // `payer`: the one payer the run charged, for a sale the list cannot name (an encrypting
  // reader's sale carries no card number).
  void Attribute(const std::set<std::string>& before, const std::string& log, const std::string& by,
                 const std::string& payer = "") {
    const bool yes = log.find("asked (Yes)") != std::string::npos;
    for (const auto& t : sim_.Transactions()) {
      if (before.count(t.transaction_id) || (t.type != "sale" && t.type != "credit") ||
          !Succeeded(t)) {
        continue;
      }
      Sale s;
      s.id = t.transaction_id;
      s.cents = t.actions.front().amount.empty()
                    ? 0
                    : std::llround(std::stod(t.actions.front().amount) * 100);
      s.payer = PayerOf(t);
      if (s.payer == "?" && !payer.empty()) s.payer = payer;
      s.yes = yes;
      s.made_by = by;
      sales_.push_back(s);
    }
  }

  // The next sale or credit is taken and its reply lost as the step says. A reply held for a
  // program the walk kills is held until the simulator stops (the seed's end).
  void LoseNextReply(ReplyLoss loss, const char* type) {
    sim::gateway::Rules rules = sim_.rules();
    sim::gateway::EndpointFault fault;
    switch (loss) {
      case ReplyLoss::kDropped:
        fault.drop_connection = true;
        break;
      case ReplyLoss::kCutOff:
        fault.truncate_body = true;
        break;
      case ReplyLoss::kKilledWaiting:
        // Only the sale or credit itself (it makes a transaction the walk sees taken), not a
        // request before it.
        fault.late = std::chrono::hours(1);
        fault.match = std::string("<TransactionType>") + type + "</TransactionType>";
        break;
    }
    fault.times = 1;
    rules.faults["ProcessTransaction"] = fault;
    sim_.SetRules(rules);
  }
  // Runs a step's program in a child: killed at its company-file request, or once the gateway
  // took its request when the reply is held back for it.
  std::string RunStep(const Step& s, const std::set<std::string>& before,
                      const std::function<void(std::ofstream&)>& body) {
    if (s.lose_reply) LoseNextReply(s.loss, s.kind == StepKind::kVendorBatch ? "credit" : "sale");
    const bool kill_waiting = s.lose_reply && s.loss == ReplyLoss::kKilledWaiting;
    std::string log = InChild(s.kill_at, body, kill_waiting ? &before : nullptr);
    ClearFaults();
    return log;
  }
  void ClearFaults() {
    sim::gateway::Rules rules = sim_.rules();
    rules.faults.clear();
    sim_.SetRules(rules);
  }

  // A run's boxes and questions (the reconciliation's message window too when replaying one
  // seed), one line each.
  std::string Short(const std::string& log) const {
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("box: You are about to sync", 0) == 0) continue;
      if (!verbose_ && line.rfind("  | ", 0) == 0) continue;
      if (!verbose_ && line.size() > 240) line = line.substr(0, 240) + "...";
      out += "      " + line + "\n";
    }
    return out;
  }

  void Note(const std::string& what, const std::string& log) {
    done_.push_back("  " + std::to_string(done_.size() + 1) + ". " + what);
    if (verbose_) {
      const auto now = std::chrono::steady_clock::now();
      done_.back() +=
          " [" +
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count()) +
          " ms]";
      last_ = now;
    }
    const std::string told = Short(log + FollowAdvice(log));
    if (!told.empty()) done_.back() += "\n" + told.substr(0, told.size() - 1);
  }

  void Do(const Step& s, const std::string& what) {
    const Payer& payer = Payers()[static_cast<std::size_t>(s.payer)];
    switch (s.kind) {
      case StepKind::kKeyed: {
        const std::int64_t cents = Balances()[payer.name];
        if (cents <= 0) {
          Note(what + " (owes nothing: not charged)", "");
          return;
        }
        const auto before = SaleIds();
        const std::string log = RunStep(s, before, [&](std::ofstream& l) {
          if (s.swiped) {
            SwipeCharge(l, payer, s.plain_reader, s.say_yes, cents);
          } else {
            KeyedCharge(l, payer, s.stored, s.say_yes, cents, s.check);
          }
        });
        Attribute(before, log, what, payer.name);
        Note(what + " (" + Money(cents) + ")", log);
        return;
      }
      case StepKind::kUnattended: {
        const auto before = SaleIds();
        const std::string log = RunStep(s, before, [](std::ofstream& l) { Unattended(l); });
        Attribute(before, log, what);
        Note(what, log);
        return;
      }
      case StepKind::kTwoPrograms: {
        const std::int64_t cents = Balances()[payer.name];
        const auto before = SaleIds();
        // Both started before either ends: two processes on one ledger and one company file.
        const fs::path a = work_.path() / "two-a.log";
        const fs::path b = work_.path() / "two-b.log";
        const std::string file = company_file_.string();
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
          pids[i] = ::fork();
          if (pids[i] == 0) {
            std::ofstream log(i == 0 ? a : b, std::ios::trunc);
            sdk::SetProcessorFactory([file]() -> std::unique_ptr<sdk::RequestProcessor> {
              static std::shared_ptr<sim::tessaro::Company> company =
                  sim::tessaro::Company::Open(file, kPath);
              return company->Connect();
            });
            try {
              switch (s.pair) {
                case Pair::kKeyedAndUnattended:
                  if (i == 0 && cents > 0) KeyedCharge(log, payer, s.stored, false, cents);
                  if (i == 1) Unattended(log);
                  break;
                case Pair::kTwoKeyed:
                  if (cents > 0) KeyedCharge(log, payer, s.stored, false, cents);
                  break;
                case Pair::kTwoVendorBatches:
                  VendorBatchRun(log);
                  break;
                case Pair::kReconcileAndUnattended:
                  if (i == 0) Reconcile(log, start_, false);
                  if (i == 1) Unattended(log);
                  break;
              }
            } catch (const std::exception& e) {
              log << "failed: " << e.what() << "\n";
            }
            log.flush();
            ::_exit(0);
          }
        }
        for (pid_t p : pids) {
          int status = 0;
          ::waitpid(p, &status, 0);
          if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) crashed_ = true;
        }
        const std::string log = kj::testing::ReadFileBytes(a) + kj::testing::ReadFileBytes(b);
        fs::remove(a);
        fs::remove(b);
        Attribute(before, log, what);
        Note(what, log);
        return;
      }
      case StepKind::kReconcile: {
        const std::string log = InChild(
            s.kill_at, [this, yes = s.say_yes](std::ofstream& l) { Reconcile(l, start_, yes); });
        Note(what, log);
        return;
      }
      case StepKind::kCounterSale: {
        const Buyer& b = Buyers()[static_cast<std::size_t>(s.buyer)];
        // The next id after every transaction the gateway holds (it numbers its own after the
        // highest it was given).
        std::uint64_t last = 4300000000ULL;
        for (const auto& t : sim_.Transactions())
          last = std::max<std::uint64_t>(last, std::stoull(t.transaction_id));
        const std::string id = std::to_string(last + 1);
        ++counter_sales_;
        char date[32];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        std::strftime(date, sizeof date, "%Y%m%d%H%M%S", &tm);
        std::string line = "transaction transaction_id=" + id +
                           "&type=sale&condition=pendingsettlement&payment=creditcard&merchant=demo"
                           "&order_id=W-" +
                           id + "&cc_number=" + b.card + "&cc_exp=1230" +
                           "&contact.first_name=" + b.first + "&contact.last_name=" + b.last;
        if (!b.company.empty()) {
          std::string company = b.company;
          for (std::size_t at = 0; (at = company.find(' ', at)) != std::string::npos;) {
            company.replace(at, 1, "%20");
          }
          line += "&contact.company=" + company;
        }
        line += "\naction action_type=sale&amount=" + Money(s.cents) + "&date=" + date +
                "&success=1&response_text=SUCCESS\n";
        sim_.SeedHistory(line);
        Sale sale;
        sale.id = id;
        sale.cents = s.cents;
        sale.made_by = what;
        sales_.push_back(sale);
        Note(what + " (Transaction ID " + id + ")", "");
        return;
      }
      case StepKind::kSettle: {
        bool pending = false;
        for (const auto& t : sim_.Transactions()) pending |= t.condition == "pendingsettlement";
        if (!pending) {
          Note(what + " (nothing pending)", "");
          return;
        }
        const std::string batch = "PB-" + std::to_string(++settlements_);
        sim_.Settle(batch);
        Note(what + " (" + batch + ")", "");
        return;
      }
      case StepKind::kBackup: {
        const fs::path to = work_.path() / ("backup-" + std::to_string(static_cast<int>(s.copy)));
        fs::remove_all(to);
        fs::create_directories(to);
        if (s.copy == Copy::kDataRoot) {
          fs::copy(DataRoot(), to / "root", fs::copy_options::recursive);
        } else {
          CopyLedger(LedgerFile().parent_path(), to / "ledger");
          if (s.copy == Copy::kLedgerAndCount && fs::exists(CountFile())) {
            fs::copy_file(CountFile(), to / "count");
          }
        }
        Note(what, "");
        return;
      }
      case StepKind::kPutBack: {
        const fs::path from = work_.path() / ("backup-" + std::to_string(static_cast<int>(s.copy)));
        if (s.copy == Copy::kDataRoot) {
          // Every file of the data root as the backup holds it (the folder itself stays: it is
          // the program's data root).
          for (const auto& e : fs::directory_iterator(DataRoot())) fs::remove_all(e.path());
          for (const auto& e : fs::directory_iterator(from / "root")) {
            fs::copy(e.path(), DataRoot() / e.path().filename(), fs::copy_options::recursive);
          }
        } else {
          // A backup taken before the ledger was made holds no ledger file: there is nothing
          // to put back (the person finds the backup empty).
          if (!fs::exists(from / "ledger" / LedgerFile().filename())) {
            Note(what + " (the backup holds no ledger file: nothing put back)", "");
            return;
          }
          for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            fs::remove(LedgerFile().string() + suffix);
          }
          CopyLedger(from / "ledger", LedgerFile().parent_path());
          if (s.copy == Copy::kLedgerAndCount) {
            fs::remove(CountFile());
            if (fs::exists(from / "count")) fs::copy_file(from / "count", CountFile());
          }
        }
        Note(what, "");
        return;
      }
      case StepKind::kAfresh: {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
          fs::remove(LedgerFile().string() + suffix);
        }
        fs::create_directories(LedgerFile().parent_path());
        std::ofstream(LedgerFile().string() + ".afresh").flush();
        Note(what, "");
        return;
      }
      case StepKind::kCountAhead: {
        std::string text = fs::exists(CountFile()) ? kj::testing::ReadFileBytes(CountFile()) : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          Note(what + " (no count yet)", "");
          return;
        }
        std::ofstream(CountFile(), std::ios::trunc) << (std::stoll(text) + 1) << "\n";
        Note(what, "");
        return;
      }
      case StepKind::kVendorBatch: {
        const auto before = SaleIds();
        const std::string log = RunStep(s, before, [&s](std::ofstream& l) {
          if (s.one_bill) {
            PayOneBill(l, s.say_yes);
          } else {
            VendorBatchRun(l);
          }
        });
        Attribute(before, log, what);
        Note(what, log);
        return;
      }
      case StepKind::kNewBill: {
        OpenCompany()->LoadFixture(
            "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\">"
            "<MsgsRq onError=\"stopOnError\"><BillAddRq><BillAdd><VendorRef><FullName>" +
            std::string(kVendor) +
            "</FullName></VendorRef><APAccountRef><FullName>Accounts "
            "Payable</FullName></APAccountRef><RefNumber>B-" +
            std::to_string(41 + invoices_++) + "</RefNumber><AmountDue>" + Money(s.cents) +
            "</AmountDue></BillAdd></BillAddRq>"
            "</MsgsRq></TessaroMsgs>");
        owed_[kVendor] += s.cents;
        Note(what, "");
        return;
      }
      case StepKind::kNewInvoice: {
        NewInvoice(payer.name, s.cents);
        Note(what, "");
        return;
      }
      case StepKind::kHandPayment: {
        // The payer's sale at the gateway that the company file holds no payment of yet.
        const std::set<std::string> booked = BookedRefs();
        for (Sale& sale : sales_) {
          if (sale.payer != payer.name || booked.count("G" + sale.id) || sale.hand_booked) continue;
          const std::string ref =
              s.own_reference ? "CHK-" + sale.id.substr(sale.id.size() - 4) : "G" + sale.id;
          OpenCompany()->LoadFixture(
              "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\">"
              "<MsgsRq onError=\"stopOnError\"><ReceivePaymentAddRq><ReceivePaymentAdd>"
              "<CustomerRef><FullName>" +
              payer.name +
              "</FullName></CustomerRef>"
              "<RefNumber>" +
              ref + "</RefNumber><TotalAmount>" + Money(sale.cents) +
              "</TotalAmount><IsAutoApply>true</IsAutoApply></ReceivePaymentAdd>"
              "</ReceivePaymentAddRq></MsgsRq></TessaroMsgs>");
          if (s.own_reference) {
            sale.hand_booked = true;
            sale.hand_ref = ref;
          }
          Note(what + " (" + ref + " of " + Money(sale.cents) + " for Transaction ID " + sale.id +
                   ")",
               "");
          return;
        }
        Note(what + " (no unbooked sale of that payer)", "");
        return;
      }
    }
  }

  void NewInvoice(const std::string& payer, std::int64_t cents) {
    OpenCompany()->LoadFixture(
        "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\">"
        "<MsgsRq onError=\"stopOnError\"><InvoiceAddRq><InvoiceAdd><CustomerRef><FullName>" +
        payer + "</FullName></CustomerRef><RefNumber>" + std::to_string(2001 + invoices_++) +
        "</RefNumber><InvoiceLineAdd><ItemRef><FullName>Consulting</FullName></ItemRef><Amount>" +
        Money(cents) +
        "</Amount></InvoiceLineAdd></InvoiceAdd></InvoiceAddRq></MsgsRq>"
        "</TessaroMsgs>");
    owed_[payer] += cents;
  }

  static void CopyLedger(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    if (!fs::exists(from)) return;
    for (const auto& e : fs::directory_iterator(from)) {
      if (e.is_regular_file()) {
        fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
      }
    }
  }

  // The day's end: the gateway settles, reconciliations until the company file stops changing,
  // the unattended run and the vendor batch.
  void Close() {
    Do(Step{StepKind::kSettle}, "closing: the gateway settles its pending sales");
    std::string before = Dump();
    for (int i = 0; i < 4; ++i) {
      Do(Step{StepKind::kReconcile}, "closing: reconciliation");
      std::string after = Dump();
      if (after == before) break;
      before = std::move(after);
    }
    Do(Step{StepKind::kUnattended}, "closing: unattended batch run");
    Do(Step{StepKind::kVendorBatch}, "closing: vendor batch run");
  }

  std::set<std::string> BookedRefs() {
    std::set<std::string> out;
    for (auto kind : {sdk::RequestKind::kReceivePaymentQuery, sdk::RequestKind::kJournalEntryQuery,
                      sdk::RequestKind::kSalesReceiptQuery}) {
      for (const sdk::Record& r : Query(kind)) out.insert(r.Get("RefNumber").value_or(""));
    }
    return out;
  }

  // The open ledger lines of the company: payer -> what holds it.
  std::map<std::string, std::string> OpenLines() {
    std::map<std::string, std::string> out;
    if (!fs::exists(LedgerFile())) return out;
    try {
      auto db = platform::db::Database::Open(LedgerFile());
      auto rs = db.OpenRecordset(
          "select payer, state, cents from charges where company=? and "
          "state in ('intent','unknown','approved','charged-not-posted','posting')",
          {std::string(kCompany)});
      for (; !rs.Eof(); rs.MoveNext()) {
        out[rs.Text("payer")] =
            "a " + rs.Text("state") + " line of " + Money(rs.Field("cents").Integer());
      }
    } catch (const std::exception&) {
    }
    return out;
  }

  // Each payer the ledger still holds after the closing runs, who still owes, tried once more at
  // the keyed window (No to every question): its boxes must say what settles the hold; a sale it
  // makes counts as any other. Answers what broke.
  std::vector<std::string> TryHeldPayers() {
    std::vector<std::string> broken;
    const std::map<std::string, std::string> open_lines = OpenLines();
    // A payer still held after the closing runs, who still owes: the keyed window, tried for it
    // (No to every question), must say what settles the hold.
    const std::map<std::string, std::int64_t> balances = Balances();
    for (const auto& [payer, line] : open_lines) {
      const auto owes = balances.find(payer);
      const auto known = std::find_if(Payers().begin(), Payers().end(),
                                      [&name = payer](const Payer& p) { return p.name == name; });
      if (owes == balances.end() || owes->second <= 0 || known == Payers().end()) continue;
      const auto before = SaleIds();
      const std::string log =
          InChild(0, [&](std::ofstream& l) { KeyedCharge(l, *known, false, false, owes->second); });
      bool charged = false;
      for (const auto& t : sim_.Transactions())
        charged |= !before.count(t.transaction_id) && Succeeded(t);
      Note("closing: the keyed window tried for '" + payer + "', held by " + line +
               (charged ? " (charged)" : ""),
           log);
      static const char* kWays[] = {"record ", "Resolve ", "restore", "delete ",       "refund",
                                    "Post ",   "post ",    ".afresh", "reconciliation"};
      bool told = false;
      for (const char* way : kWays) told |= log.find(way) != std::string::npos;
      if (charged) {
        Attribute(before, log, "closing: the keyed window tried for '" + payer + "'");
      } else if (!told) {
        broken.push_back("held: '" + payer + "' is held by " + line +
                         " and the keyed window says nothing that settles it: " + Short(log));
      }
    }
    return broken;
  }

  std::vector<std::string> Invariants() {
    std::vector<std::string> broken = TryHeldPayers();
    // A program that ended other than by the walk's kill (a sanitizer's report, an abort).
    if (crashed_) broken.push_back("crashed: a program run ended by itself other than normally");
    if (hung_) {
      broken.push_back(
          "hung: a program waited on past the walk's hang guard for a reply it was "
          "to be killed waiting for");
    }
    // charged-over
    std::map<std::string, std::int64_t> charged, allowed;
    for (const Sale& s : sales_) {
      if (s.payer.empty()) continue;
      charged[s.payer] += s.cents;
      if (s.yes) allowed[s.payer] += s.cents;
    }
    for (const auto& [payer, cents] : charged) {
      if (cents > owed_[payer] + allowed[payer]) {
        broken.push_back("charged-over: '" + payer + "' was charged " + Money(cents) +
                         " at the gateway for " + Money(owed_[payer]) + " it owed (no Yes)");
      }
    }
    // booked
    std::map<std::string, std::vector<std::string>> books;  // G<id> -> kinds (customer)
    for (const sdk::Record& r : Query(sdk::RequestKind::kReceivePaymentQuery)) {
      books[r.Get("RefNumber").value_or("")].push_back("received payment from '" +
                                                       r.GetRef("CustomerRef").value_or("") + "'");
    }
    for (const sdk::Record& r : Query(sdk::RequestKind::kJournalEntryQuery)) {
      books[r.Get("RefNumber").value_or("")].push_back("journal entry");
    }
    for (const sdk::Record& r : Query(sdk::RequestKind::kSalesReceiptQuery)) {
      books[r.Get("RefNumber").value_or("")].push_back("sales receipt for '" +
                                                       r.GetRef("CustomerRef").value_or("") + "'");
    }
    for (const sdk::Record& r : Query(sdk::RequestKind::kBillPaymentQuery)) {
      books[r.Get("RefNumber").value_or("")].push_back(
          "bill payment to '" + r.GetRef("PayeeEntityRef").value_or("") + "'");
    }
    for (const Sale& s : sales_) {
      std::vector<std::string> entries = books["G" + s.id];
      if (s.hand_booked) entries.push_back("received payment from '" + s.payer + "' (by hand)");
      std::string list;
      for (const auto& e : entries) list += (list.empty() ? "" : "; ") + e;
      const std::string what = std::string(s.payer == kVendor ? "credit " : "") +
                               "Transaction ID " + s.id + " (" + Money(s.cents) + ", " +
                               (s.payer.empty() ? "a counter sale" : "'" + s.payer + "'") + ")";
      if (entries.size() != 1) {
        broken.push_back("booked: " + what + " is booked " + std::to_string(entries.size()) +
                         " times" + (list.empty() ? "" : ": " + list));
        continue;
      }
      const std::string want = s.payer.empty()      ? "journal entry"
                               : s.payer == kVendor ? "bill payment to '" + s.payer + "'"
                                                    : "received payment from '" + s.payer + "'";
      // A sale the person charged again over (Yes to the question) is, once nothing it paid is
      // owed any more, booked as any sale is: a journal entry, listed as possibly charged twice.
      const bool repeated = !s.payer.empty() &&
                            std::any_of(sales_.begin(), sales_.end(),
                                        [&](const Sale& o) { return o.payer == s.payer && o.yes; });
      if (entries[0].rfind(want, 0) != 0 &&
          !(!s.payer.empty() && entries[0].rfind("sales receipt for '" + s.payer + "'", 0) == 0) &&
          !(repeated && entries[0] == "journal entry")) {
        broken.push_back("booked: " + what + " is booked as " + entries[0] + ", not as " + want);
      }
    }
    // deposited: each processor batch deposited once and whole. The brand's list carries no
    // batch ids, only each settlement's time to the second, so batches settled within one second
    // (a card batch and a check batch at one cut-off, or the walk's settlements a few steps apart)
    // are one settlement to the program as far as one reconciliation has read them: a run deposits
    // together what of that second it reads, and a later run what settled in the same second
    // after it. So each second's batches, in the order they settled, are deposited as runs of
    // consecutive batches, each run whole in one deposit (every batch apart, or all together,
    // being the two ends).
    std::map<std::string, std::int64_t> batches;
    std::map<std::string, std::string> second_of;  // batch -> the second it settled in
    for (const auto& t : sim_.Transactions()) {
      for (const auto& a : t.actions) {
        if (a.action_type == "settle" && a.success && !a.processor_batch_id.empty() &&
            t.type == "sale") {
          batches[a.processor_batch_id] += std::llround(std::stod(a.amount) * 100);
          second_of[a.processor_batch_id] = std::to_string(a.date.Stamp());
        }
      }
    }
    // The second -> its batches' amounts in the order the walk settled them (PB-<n>).
    std::map<std::string, std::map<int, std::int64_t>> by_second;
    for (const auto& [id, cents] : batches) {
      by_second[second_of[id]][std::stoi(id.substr(id.find('-') + 1))] = cents;
    }
    std::vector<std::vector<std::int64_t>> seconds;
    for (const auto& [when, ordered] : by_second) {
      seconds.emplace_back();
      for (const auto& [n, cents] : ordered) seconds.back().push_back(cents);
    }
    std::multiset<std::int64_t> got;
    for (const sdk::Record& d : Query(sdk::RequestKind::kDepositQuery)) {
      got.insert(d.GetCents("DepositTotal").value_or(0));
    }
    // Whether the deposits left are the seconds from `i` on, each cut into runs of consecutive
    // batches (a second holds a few batches: every cut is tried).
    std::function<bool(std::size_t, std::multiset<std::int64_t>&)> whole =
        [&](std::size_t i, std::multiset<std::int64_t>& left) {
          if (i == seconds.size()) return left.empty();
          const std::vector<std::int64_t>& b = seconds[i];
          for (std::uint32_t cuts = 0; cuts < (1u << (b.size() - 1)); ++cuts) {
            std::vector<std::int64_t> taken;
            std::int64_t run = 0;
            bool fits = true;
            for (std::size_t k = 0; k < b.size() && fits; ++k) {
              run += b[k];
              if (k + 1 < b.size() && !(cuts & (1u << k))) continue;
              const auto it = left.find(run);
              if (it == left.end()) {
                fits = false;
              } else {
                taken.push_back(run);
                left.erase(it);
              }
              run = 0;
            }
            if (fits && whole(i + 1, left)) return true;
            for (const std::int64_t cents : taken) left.insert(cents);
          }
          return false;
        };
    std::multiset<std::int64_t> left = got;
    if (!whole(0, left)) {
      std::string w, g, together;
      for (auto& [id, cents] : batches) w += " " + id + "=" + Money(cents);
      for (const auto& [when, ordered] : by_second) {
        if (ordered.size() < 2) continue;
        std::string names;
        for (const auto& [n, cents] : ordered) {
          names += (names.empty() ? "PB-" : "+PB-") + std::to_string(n);
        }
        together += " " + names;
      }
      for (auto c : got) g += " " + Money(c);
      broken.push_back("deposited: the settled batches" + w +
                       (together.empty() ? "" : " (settled within one second:" + together + ")") +
                       " are deposited as" + (g.empty() ? " nothing" : g));
    }
    // held
    std::set<std::string> names;
    for (const sdk::Record& c : Query(sdk::RequestKind::kCustomerQuery)) {
      names.insert(c.Get("FullName").value_or(""));
    }
    for (const sdk::Record& v : Query(sdk::RequestKind::kVendorQuery)) {
      names.insert(v.Get("FullName").value_or(""));
    }
    if (fs::exists(LedgerFile())) {
      try {
        auto db = platform::db::Database::Open(LedgerFile());
        auto rs = db.OpenRecordset(
            "select payer, state, cents, ifnull(trans_id,'') t from charges where company=? and "
            "state in ('intent','unknown','approved','charged-not-posted','posting')",
            {std::string(kCompany)});
        for (; !rs.Eof(); rs.MoveNext()) {
          if (!names.count(rs.Text("payer"))) {
            broken.push_back("held: a " + rs.Text("state") + " line of " +
                             Money(rs.Field("cents").Integer()) + " (Transaction ID " +
                             rs.Text("t") + ") holds '" + rs.Text("payer") +
                             "', which is no customer or vendor of the company file");
          }
        }
      } catch (const std::exception& e) {
        broken.push_back(std::string("held: the ledger cannot be read: ") + e.what());
      }
    }
    return broken;
  }

  std::uint64_t seed_;
  World world_;
  bool verbose_;
  // The company file, the runs' logs and the backups.
  platform::win::testing::TempFolder work_{"walk"};
  platform::win::ScopedTempDataRoot data_root_;
  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_;
  fs::path company_file_;
  std::map<std::string, std::int64_t> owed_;
  std::string start_;
  std::vector<Sale> sales_;
  std::vector<std::string> done_;
  int counter_sales_ = 0;
  bool crashed_ = false;
  bool hung_ = false;
  int invoices_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  int settlements_ = 0;
};

struct Range {
  std::uint64_t first = 0, count = 0;
  bool one = false;
};

Range SeedsToRun() {
  Range r;
  if (const char* one = std::getenv("KJ_WALK_SEED"); one != nullptr && *one) {
    r.first = std::stoull(one);
    r.count = 1;
    r.one = true;
  } else if (const char* range = std::getenv("KJ_WALK_SEEDS"); range != nullptr && *range) {
    const std::string text = range;
    const std::size_t colon = text.find(':');
    r.first = std::stoull(text.substr(0, colon));
    r.count = colon == std::string::npos ? 1 : std::stoull(text.substr(colon + 1));
  } else {
    r.first = 1;
    r.count = 20;
  }
  return r;
}

// The walk's files in memory (/dev/shm) where the machine has it: the ledger and the side
// database sync every commit, and the walk kills processes, never the machine, so a sync to disk
// proves nothing here and costs most of a seed's time on a busy disk. KJ_WALK_ON_DISK=1 keeps
// them under TMPDIR.
class WalkFilesInMemory {
 public:
  WalkFilesInMemory() {
    const char* disk = std::getenv("KJ_WALK_ON_DISK");
    if ((disk != nullptr && *disk) || !fs::is_directory("/dev/shm")) return;
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    std::string folder = "/dev/shm/kj-walk-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~WalkFilesInMemory() {
    if (folder_.empty()) return;
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  std::optional<std::string> old_;
  fs::path folder_;
};

// What one seed broke: the invariants' names and the text that shows and replays it.
struct SeedResult {
  std::uint64_t seed = 0;
  std::set<std::string> kinds;
  std::string text;
};

std::optional<SeedResult> RunSeed(std::uint64_t seed, const fs::path& certs,
                                  const fs::path& companies, bool verbose) {
  Walk walk(seed, certs, companies, verbose);
  const std::vector<std::string> broken = walk.Run();
  if (verbose) std::cout << walk.Sequence();
  if (broken.empty()) return std::nullopt;
  SeedResult r;
  r.seed = seed;
  for (const auto& b : broken) r.kinds.insert(b.substr(0, b.find(':')));
  r.text = walk.Sequence() + "broken:\n";
  for (const auto& b : broken) r.text += "  " + b + "\n";
  r.text += "replay: KJ_WALK_SEED=" + std::to_string(seed) + " " +
            ::testing::internal::GetArgvs()[0] + "\n";
  return r;
}

// KJ_WALK_JOBS=<n>: the seeds are shared among n processes side by side (seed first+k goes to
// process k mod n). A seed spends most of its time waiting (the windows' pauses between batch
// rows, the programs' starts), so several of them share a core well.
int Jobs() {
  const char* text = std::getenv("KJ_WALK_JOBS");
  if (text == nullptr || *text == 0) return 1;
  return std::clamp(std::atoi(text), 1, 64);
}

// Runs the seeds in `jobs` processes; each failing seed's result is written to a file of
// `folder` (first line: the invariants' names) and read back here. A process that ended other
// than normally is told with the seeds it held.
std::vector<SeedResult> RunSeedsSideBySide(const Range& range, int jobs, const fs::path& certs,
                                           const fs::path& folder) {
  std::vector<pid_t> pids;
  // What this process has written so far is not written again by each child.
  std::cout.flush();
  std::fflush(stdout);
  for (int job = 0; job < jobs; ++job) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A runtime folder and data home of its own: the programs of one seed name their objects
      // (a reconciliation's claim, the ledger's locks, pipes) for the company "DemoCo", as every
      // other seed's do, and must not meet another process's.
      int status = 0;
      const fs::path own =
          fs::path(std::getenv("XDG_RUNTIME_DIR")) / ("job-" + std::to_string(job + 1));
      fs::create_directories(own / "data");
      fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
      ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (own / "data").c_str(), 1);
      // Each simulator writes its certificate authority where its programs read it.
      const fs::path job_certs = certs / ("job-" + std::to_string(job + 1));
      fs::create_directories(job_certs);
      for (std::uint64_t seed = range.first + static_cast<std::uint64_t>(job);
           seed < range.first + range.count; seed += static_cast<std::uint64_t>(jobs)) {
        try {
          const std::optional<SeedResult> r = RunSeed(seed, job_certs, job_certs, false);
          if (!r) continue;
          std::ofstream out(folder / ("seed-" + std::to_string(seed)), std::ios::trunc);
          for (const auto& k : r->kinds) out << k << " ";
          out << "\n" << r->text;
        } catch (const std::exception& e) {
          std::ofstream(folder / ("seed-" + std::to_string(seed)), std::ios::trunc)
              << "crashed \nseed " << seed << ": the walk itself failed: " << e.what() << "\n";
        }
      }
      std::cout.flush();
      ::_exit(status);
    }
    pids.push_back(pid);
  }
  std::vector<SeedResult> out;
  for (std::size_t job = 0; job < pids.size(); ++job) {
    int status = 0;
    ::waitpid(pids[job], &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      SeedResult r;
      r.seed = range.first + job;
      r.kinds.insert("crashed");
      r.text = "the walk's process " + std::to_string(job + 1) + " of " + std::to_string(jobs) +
               " ended by itself (wait status " + std::to_string(status) + "); its seeds (from " +
               std::to_string(r.seed) + ", every " + std::to_string(jobs) +
               "th) are not all told\n";
      out.push_back(r);
    }
  }
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("seed-", 0) != 0) continue;
    const std::string text = kj::testing::ReadFileBytes(e.path());
    SeedResult r;
    r.seed = std::stoull(name.substr(5));
    std::istringstream kinds(text.substr(0, text.find('\n')));
    for (std::string k; kinds >> k;) r.kinds.insert(k);
    r.text = text.substr(text.find('\n') + 1);
    out.push_back(r);
  }
  std::sort(out.begin(), out.end(),
            [](const SeedResult& a, const SeedResult& b) { return a.seed < b.seed; });
  return out;
}

TEST(MoneyWalk, EverySeedKeepsTheMoneyWhole) {
  ASSERT_TRUE(kNoInFlightWindow);
  const Range range = SeedsToRun();
  WalkFilesInMemory in_memory;
  platform::win::testing::TempFolder certs("walk-certs");
  std::vector<SeedResult> failures;
  const int jobs = range.one ? 1 : Jobs();
  if (jobs > 1) {
    platform::win::testing::TempFolder results("walk-results");
    failures = RunSeedsSideBySide(range, jobs, certs.path(), results.path());
  } else {
    for (std::uint64_t seed = range.first; seed < range.first + range.count; ++seed) {
      if (auto r = RunSeed(seed, certs.path(), certs.path(), range.one)) failures.push_back(*r);
    }
  }
  std::map<std::string, std::vector<std::uint64_t>> by_invariant;
  for (const SeedResult& r : failures) {
    for (const auto& k : r.kinds) by_invariant[k].push_back(r.seed);
    ADD_FAILURE() << r.text;
  }
  std::string summary;
  for (const auto& [k, seeds] : by_invariant) {
    summary += "  " + k + ": " + std::to_string(seeds.size()) + " seeds:";
    for (std::size_t i = 0; i < seeds.size() && i < 20; ++i)
      summary += " " + std::to_string(seeds[i]);
    summary += "\n";
  }
  std::set<std::uint64_t> failed;
  for (const SeedResult& r : failures) failed.insert(r.seed);
  std::cout << "money walk: seeds " << range.first << ".." << range.first + range.count - 1 << " ("
            << jobs << (jobs == 1 ? " process), " : " processes), ") << failed.size()
            << " broke the money\n"
            << summary;
}

}  // namespace
