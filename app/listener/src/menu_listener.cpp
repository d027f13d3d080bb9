#include "app/listener/menu_listener.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "app/accounting/round_trip.h"
#include "app/batch/batch_form.h"
#include "app/batch/report_viewer.h"
#include "app/custom/forms/harnow_form.h"
#include "app/custom/forms/quorrel_form.h"
#include "app/keyed/process_transaction_form.h"
#include "app/ledger/charge_ledger.h"
#include "app/swipe/swipe_form.h"
#include "app/vault/update_vault_only_form.h"
#include "app/vendors/pay_vendors_form.h"
#include "app/vendors/vendor_batch_form.h"
#include "app/listener/last_sync_date.h"
#include "app/listener/pending_forms.h"
#include "app/checkscan_window/scan_check_form.h"
#include "app/listener/registration.h"
#include "app/payments/program_environment.h"
#include "app/reconcile/gateway_sync_form.h"
#include "app/reconcile/manual_review.h"
#include "app/sidedb/side_database.h"
#include "app/setup/setup_form.h"
#include "app/shell/build_constants.h"
#include "app/shell/company_key.h"
#include "app/shell/logs.h"
#include "app/shell/program_ui.h"
#include "app/shell/settings.h"
#include "platform/sdk/session_manager.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/runtime.h"
#include "platform/win/clock.h"
#include "platform/win/debug_trace.h"
#include "platform/win/message_queue.h"

namespace sdk = platform::sdk;
namespace ui = platform::ui;

namespace kj {

namespace {

constexpr char kProgramName[] = "KJ_ZiraviRirov";
constexpr char kPasswordPrompt[] =
    "Please enter your ORVALIS KJ Password to access this function.";
constexpr char kWrongPassword[] = "The password you entered is incorrect.  Access is denied.";
constexpr char kNoDefaultBank[] = "Please select a default bank account in the setup option.";

class Dispatch {
 public:
  Dispatch(ui::Runtime& runtime, std::string key, std::string stored_username)
      : rt_(runtime), key_(std::move(key)), stored_username_(std::move(stored_username)),
        brand_(a_GlobalFunctions::BrandName()), setup_text_(SetupPromptText(brand_)) {}

  void Run(const std::string& tag) {
    const TagRule* rule = nullptr;
    for (const TagRule& r : Rules()) {
      if (tag == r.tag) {
        rule = &r;
        break;
      }
    }
    if (rule == nullptr) return;  // separators and unknown tags open nothing

    if (rule->heard_trace) Trace(rule->heard_trace);
    if (rule->password_gate) PasswordGate();
    if (rule->setup_test && stored_username_.empty()) {
      if (rule->setup_prompt_trace) Trace(rule->setup_prompt_trace);
      MsgBox(setup_text_, brand_ + " KJ");
      return;
    }
    // Only the password gate takes access away.
    if (!access_) return;
    if (rule->default_bank && a_GlobalFunctions::LookupDefaultBank(key_).empty()) {
      MsgBox(kNoDefaultBank, brand_ + " KJ");
      return;
    }
    (this->*rule->open)();
  }

 private:
  // What a tag asks before its window opens, and the step that opens it.
  struct TagRule {
    const char* tag;
    bool password_gate;
    bool setup_test;
    bool default_bank;
    void (Dispatch::*open)();
    const char* heard_trace = nullptr;         // traced as soon as the tag is heard
    const char* setup_prompt_trace = nullptr;  // traced before the set-up prompt
  };

  // In the order the tags are compared; exact, case-sensitive.
  static std::span<const TagRule> Rules() {
    static constexpr TagRule kRules[] = {
        {EventTag::kProcessPayment, true, true, false, &Dispatch::OpenProcessPayment},
        {EventTag::kPayVendors, true, true, true, &Dispatch::OpenPayVendors},
        {EventTag::kSwipePayment, true, true, false, &Dispatch::OpenSwipePayment},
        {EventTag::kScanCheck, true, true, false, &Dispatch::OpenScanCheck,
         "Scan Check Selected and heard", "scan check - setup message"},
        {EventTag::kUpdateVault, false, true, false, &Dispatch::OpenUpdateVault},
        {EventTag::kGatewaySync, false, true, false, &Dispatch::OpenGatewaySync},
        {EventTag::kRunBatch, true, true, false, &Dispatch::OpenRunBatch},
        {EventTag::kBatchVendors, true, true, true, &Dispatch::OpenBatchVendors},
        {EventTag::kViewReport, false, false, false, &Dispatch::OpenViewReport},
        {EventTag::kRunHarnow, false, false, false, &Dispatch::OpenHarnow},
        {EventTag::kQuorrelParcor, false, false, false, &Dispatch::OpenQuorrel},
        {EventTag::kSetupGateway, true, false, false, &Dispatch::OpenSetup},
    };
    return kRules;
  }

  void MsgBox(const std::string& text, const std::string& title) {
    rt_.MsgBox(text, ui::vbOKOnly, title);
  }
  void Trace(const std::string& text) { a_GlobalFunctions::WriteTrace(text, key_); }

  void PasswordGate() {
    if (!a_GlobalFunctions::LookupPWProtect(key_)) return;
    // Typed into a masked box; cancelling answers the empty text.
    const std::string entry = rt_.InputBox(kPasswordPrompt, std::string("Enter Password"), "",
                                           /*masked=*/true);
    const std::string module_password = a_GlobalFunctions::ReadCompanySetting(key_, "QVZ_PW");
    if (module_password != entry) {
      access_ = false;
      MsgBox(kWrongPassword, kProgramName);
    }
  }

  void OpenProcessPayment() { kj::keyed::OpenProcessTransaction(rt_, key_); }

  void OpenPayVendors() {
    kj::vendors::OpenPayVendors(rt_, key_, kj::ledger::ChargeLedger::Program());
  }

  void OpenSwipePayment() { kj::swipe::OpenSwipeForm(rt_, key_); }

  void OpenScanCheck() { kj::checkscan_window::OpenScanCheck(rt_, key_); }

  void OpenUpdateVault() { kj::vault::OpenUpdateVaultOnly(rt_, key_); }

  void OpenRunBatch() {
    auto& f = rt_.Get<BatchForm>();
    f.CompanyName.SetText(key_);
    f.Description.SetText("");
    f.SetHeadings();
    f.BuildAccountDropDown();
    f.BuildARDropDown();
    f.InitialSort();
    f.Show(ui::vbModeless);
  }

  void OpenBatchVendors() {
    kj::vendors::OpenBatchVendors(rt_, key_, kj::ledger::ChargeLedger::Program());
  }

  void OpenViewReport() {
    auto& f = rt_.Get<ViewReport>();
    f.CompanyName.SetText(key_);
    f.SetHeadings();
    f.PopulateBatchList();
    f.Show(ui::vbModeless);
  }

  void OpenHarnow() { LoadSetShow(rt_.Get<harnow_form>()); }
  void OpenQuorrel() { LoadSetShow(rt_.Get<cd_Quorrel_form>()); }

  void OpenSetup() {
    auto& f = rt_.Get<SetupForm>();
    f.CompanyName.SetText(key_);
    if (!key_.empty()) FillSetup(f);
    f.Show(ui::vbModeless);
  }

  template <typename F>
  void LoadSetShow(F& f) {
    f.Load();
    f.CompanyName.SetText(key_);
    f.Show(ui::vbModeless);
  }

  void OpenGatewaySync() {
    // The sync windows and what they held are discarded on every event.
    rt_.Get<GatewaySyncForm>().Unload();
    rt_.Get<GatewaySyncManual>().Unload();
    rt_.Get<GatewaySyncManualList>().Unload();
    auto& f = rt_.Get<GatewaySyncForm>();
    // The run reads and resolves the charges every window and batch of this program records.
    f.UseLedger(kj::ledger::ChargeLedger::Program());
    f.Load();
    f.CompanyName.SetText(key_);
    f.Show(ui::vbModeless);
    // The next start date is held back for a manual review not yet posted; the label tells the
    // newest sync as it stands.
    const std::string date = FormatShortDate(
        sidedb::LocalSyncDate(a_PaymentFunctions::ReturnSQLLiteLastSyncDate(key_)));
    f.SyncStartDate.SetText(date);
    f.LastSyncDate.SetCaption(
        "Last Sync Date:       " +
        FormatShortDate(sidedb::LocalSyncDate(a_PaymentFunctions::ReturnSQLLiteLastSyncDate(
            key_, /*held_back_for_kept_review=*/false))));
    f.ShowRecordsLeft();
    f.BuildARDropDown();
    f.BuildAccountDropDown();
    f.BuildAssetAccountDropDown();
    f.BuildBankAccountDropDown();
  }

  std::string Deciphered(const char* name) {
    return a_GlobalFunctions::ReadCompanySetting(key_, name);
  }
  static int Check(bool on) { return on ? ui::vbChecked : ui::vbUnchecked; }

  void FillSetup(SetupForm& f) {
    using namespace a_GlobalFunctions;
    f.Username.SetText(Deciphered("Username"));
    f.BuildBankAccountDropDown();
    f.BankAccountList.SetText(Deciphered("DefaultBank"));
    f.BuildARDropDown();
    f.ARList.SetText(Deciphered("DefaultARAccount"));
    f.BuildAssetAccountDropDown();
    f.AssetAccountList.SetText(Deciphered("DefaultAssetAccount"));
    f.QVZ_SecretKey[0].SetText(Deciphered("QVZ_SecretKey"));
    f.QVZAccountNumber.SetText(Deciphered("QVZ_AcctNum"));
    const std::string password = Deciphered("Password");
    f.Password[0].SetText(password);
    f.Password2[0].SetText(password);
    if (LookupPWProtect(key_)) {
      f.PWProtect.SetValue(ui::vbChecked);
      const std::string module_password = Deciphered("QVZ_PW");
      f.ModulePW1[0].SetText(module_password);
      f.ModulePW2[0].SetText(module_password);
    } else {
      f.PWProtect.SetValue(ui::vbUnchecked);
    }
    f.WriteDescMemo.SetValue(Check(LookupWriteDescMemo(key_)));
    f.LogErrors.SetValue(Check(LookupLogErrors(key_)));
    f.verboselog.SetValue(Check(LookupVerboseLog(key_)));
    f.ZTStoreID[0].SetText(Deciphered("ZTStoreID"));
    const std::string store_key = Deciphered("ZTStoreKey");
    f.ZTStoreKey[0].SetText(store_key);
    f.ZTStoreKey[1].SetText(store_key);
    f.ZTMerchantID[0].SetText(Deciphered("ZTMerchantID"));
    f.ZTLocationID[0].SetText(Deciphered("ZTLocationID"));
    f.MerchantType.SetText(Deciphered("MerchantType"));
    f.MarkEmailBatch.SetValue(Check(LookupMarkEmailBatch(key_)));
    f.WriteInvoice.SetValue(Check(LookupWriteInvoice(key_)));
    f.cbMagtekFlash.SetValue(Check(LookupMagtekFlash(key_)));
    f.cbEncrypted.SetValue(Check(LookupEncrypted(key_)));
    f.CheckReader.SetText(ReadStoredSetting(key_, "CheckReader"));
    f.ConnectionType.SetText(ReadStoredSetting(key_, "ConnectionType"));
    f.ShowLogDir(LookupLogDir(key_));
    f.FrankChecks.SetValue(Check(ReadStoredSetting(key_, "FrankChecks") == "1"));
  }

  ui::Runtime& rt_;
  std::string key_;
  std::string stored_username_;
  std::string brand_;
  std::string setup_text_;
  bool access_ = true;
};

}  // namespace

std::string SetupPromptText(const std::string& brand) {
  const std::string crlf = "\r\n";
  return "It appears you have not gone through the setup process. " + crlf + crlf +
         "Please complete the following setup process before processing a transaction:" + crlf +
         crlf + "- Go to the Customers Menu." + crlf + "- Select " + brand + "." + crlf +
         "- Select Setup." + crlf + "- Fill in your gateway credentials." + crlf +
         "- Click Update." + crlf;
}

}  // namespace kj

KJMenuListener::KJMenuListener(ui::Runtime& runtime, std::function<void()> end_program)
    : runtime_(runtime), end_program_(std::move(end_program)) {}

std::string KJMenuListener::GetCompanyNameFromPath(const std::string& path) {
  return kj::CompanyNameFromPath(path);
}

void KJMenuListener::IKJEventCallback_inform(const std::string& eventXML) {
  sdk::EventMsgSet events = a_KJFunctions::SdkCall([&] {
    sdk::KJSessionManager sm;
    return sm.ToEventMsgSet(eventXML, sdk::values::kEventMsgSetMajor, 0);
  });
  if (events.event && events.event->company_file_event &&
      events.event->company_file_event->operation == sdk::values::kCompanyFileClose) {
    end_program_();
    return;
  }
  std::string path;
  std::string tag;
  if (events.event && events.event->menu_event) {
    path = events.event->menu_event->company_file_path;
    tag = events.event->menu_event->event_tag;
  }
  const std::string key = kj::StripCompanyKeyCharacters(GetCompanyNameFromPath(path));
  // As stored (enciphered): it only tells whether the set-up was done. Settings that cannot
  // be read are said as such, never taken for a set-up not done.
  std::int32_t code = 0;
  const std::optional<std::string> stored_username =
      a_GlobalFunctions::TryReadStoredSetting(key, "Username", &code);
  if (!stored_username) {
    runtime_.MsgBox(a_GlobalFunctions::SettingsUnreadableText(key, code), ui::vbOKOnly,
                    kj::kProgramName);
    return;
  }
  a_GlobalFunctions::WriteAuditLog(key, "", "Logging Started", "SUCCESS", "Listener", "");
  kj::Dispatch(runtime_, key, *stored_username).Run(tag);
}

namespace kj {

namespace {

// How long the host has to answer the listener's registration and each event's exchange: 60
// seconds, or the whole seconds of KJ_HOST_TIMEOUT_SECONDS (1 to 600) where a test sets it.
std::chrono::milliseconds HostAnswerTimeout() {
  return a_PaymentFunctions::EnvironmentSeconds("KJ_HOST_TIMEOUT_SECONDS",
                                                sdk::SocketRequestProcessor::kDefaultTimeout);
}

// Hands each event to the listener on the user-interface thread and waits for it there, so the
// host hears whether the call failed.
class UiThreadCallback : public sdk::IKJEventCallback {
 public:
  UiThreadCallback(ui::Runtime& runtime, KJMenuListener& listener)
      : queue_(runtime.queue().shared_from_this()), listener_(listener) {}

  void inform(const std::string& eventXML) override {
    auto event = std::make_shared<Event>();
    KJMenuListener* listener = &listener_;
    queue_->Post([wake = wake_, event, listener, eventXML] {
      std::exception_ptr failure;
      try {
        listener->inform(eventXML);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard guard(wake->mu);
      event->failure = failure;
      event->done = true;
      wake->cv.notify_all();
    });
    // The program may be ending while the event waits for its turn: Stop wakes the wait.
    std::unique_lock lock(wake_->mu);
    while (!event->done && !wake_->stopped) {
      platform::win::CurrentClock().WaitUntil(wake_->cv, lock, platform::win::TimePoint::max());
    }
    if (!event->done) throw std::runtime_error("the program is ending");
    if (event->failure) std::rethrow_exception(event->failure);
  }

  // Ends the wait of an event that the user-interface thread has not run yet.
  void Stop() {
    std::lock_guard guard(wake_->mu);
    wake_->stopped = true;
    wake_->cv.notify_all();
  }

 private:
  // What an event's wait is woken by: its run on the user-interface thread, or Stop. Shared
  // with the posted run, which may come after this object has gone.
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
  };
  struct Event {
    bool done = false;
    std::exception_ptr failure;
  };

  std::shared_ptr<platform::win::MessageQueue> queue_;
  KJMenuListener& listener_;
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
};

class SocketListenerService : public MenuListenerService {
 public:
  SocketListenerService(ui::Runtime& runtime, KJMenuListener& listener,
                        const std::string& socket_dir, std::function<void()> after_answer,
                        std::function<void(const std::string&)> on_lost)
      : socket_dir_(socket_dir),
        connection_(std::make_unique<sdk::EventListenerConnection>(socket_dir, kListenerProgID,
                                                                   HostAnswerTimeout())),
        fd_(connection_->fd()),
        callback_(runtime, listener) {
    thread_ = std::thread([this, after_answer = std::move(after_answer),
                           on_lost = std::move(on_lost)] {
      const std::string lost = Serve(after_answer);
      if (!lost.empty() && !stopping_) {
        platform::win::OutputDebugString("KJMenuListener: " + lost);
        if (on_lost) on_lost(lost);
      }
    });
  }
  ~SocketListenerService() override {
    stopping_ = true;
    callback_.Stop();
    ::shutdown(fd_.load(), SHUT_RDWR);
    thread_.join();
  }

 private:
  // Serves events until the program stops listening (answers "") or the link is lost: the host
  // closed it, or it cannot be mended (answers why).
  std::string Serve(const std::function<void()>& after_answer) {
    // A host that keeps sending broken frames is given up on rather than reconnected for ever.
    constexpr int kMaxConsecutiveBreaks = 5;
    int breaks = 0;
    while (!stopping_) {
      try {
        if (!connection_->ServeOne(callback_)) {
          // A host that goes away (ended, or killed) closes the link without a word: the
          // program would hear nothing more.
          return stopping_ ? "" : "the accounting application closed the link";
        }
        breaks = 0;
        if (after_answer) after_answer();
      } catch (const std::exception& e) {
        if (stopping_) return "";
        const std::string what = e.what();
        if (++breaks > kMaxConsecutiveBreaks) {
          return "the accounting application's events cannot be read (" + what + ")";
        }
        platform::win::OutputDebugString("KJMenuListener: " + what + "; connecting again");
        if (!Reconnect()) {
          return "the link to the accounting application broke (" + what +
                 ") and could not be made again";
        }
      }
    }
    return "";
  }

  // Drops the broken connection (the host forgets its listener) and registers anew.
  bool Reconnect() {
    constexpr int kAttempts = 3;
    fd_ = -1;
    connection_.reset();
    for (int attempt = 0; attempt < kAttempts && !stopping_; ++attempt) {
      if (attempt > 0) platform::win::CurrentClock().SleepFor(std::chrono::milliseconds(200));
      try {
        auto fresh = std::make_unique<sdk::EventListenerConnection>(socket_dir_, kListenerProgID,
                                                                    HostAnswerTimeout());
        fd_ = fresh->fd();
        connection_ = std::move(fresh);
        if (stopping_) ::shutdown(fd_.load(), SHUT_RDWR);
        return true;
      } catch (const std::exception&) {
      }
    }
    return false;
  }

  std::atomic<bool> stopping_{false};
  std::string socket_dir_;
  std::unique_ptr<sdk::EventListenerConnection> connection_;
  std::atomic<int> fd_;
  UiThreadCallback callback_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<MenuListenerService> StartMenuListener(
    ui::Runtime& runtime, KJMenuListener& listener, const std::string& socket_dir,
    std::function<void()> after_answer, std::function<void(const std::string&)> on_lost) {
  return a_KJFunctions::SdkCall([&]() -> std::unique_ptr<MenuListenerService> {
    return std::make_unique<SocketListenerService>(runtime, listener, socket_dir,
                                                   std::move(after_answer), std::move(on_lost));
  });
}

}  // namespace kj
