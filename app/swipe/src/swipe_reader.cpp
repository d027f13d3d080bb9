// The swipe window's card reader: set-up when the company is known, a card read, a failed read,
// and the fetch of reads kept in a flash reader's memory.
#include <chrono>
#include <cstdio>

#include "app/shell/build_constants.h"
#include "app/shell/settings.h"
#include "app/swipe/swipe_form.h"
#include "app/shell/log_format.h"
#include "platform/devices/simulated_card_reader.h"
#include "platform/ui/runtime.h"
#include "platform/win/clock.h"

namespace ui = platform::ui;

namespace {
constexpr auto kFlashPause = std::chrono::milliseconds(750);
constexpr char kTestCard[] = "4111111111111111";
}  // namespace

void SwipeForm::CompanyName_Change() {
  const std::string company = CompanyName.Text();
  if (a_GlobalFunctions::LookupMagtekFlash(company)) {
    SwipeData.SetWidth(5055);
    cmdSwipe.SetVisible(true);
  }
  if (a_GlobalFunctions::LookupEncrypted(company)) {
    ExpDate_Label.SetVisible(true);
    ExpDate.SetVisible(true);
    ExpDateReq.SetVisible(true);
  }
  cmdTestSwipe.SetVisible(
      reader_->ReaderOpen() &&
      dynamic_cast<platform::devices::SimulatedCardReader*>(reader_.get()) != nullptr);
  if (reader_->ReaderOpen()) {
    SetCaption(build.brand + " KJ - Swipe Credit Card");
  } else {
    SetCaption(build.brand + " KJ - Swipe Credit Card - No Swiper Detected");
    runtime().MsgBox("No Card Swiper was detected", ui::vbOKOnly);
  }
}

void SwipeForm::HandleCardSwiped() {
  if (reader_->TrackData(3).empty() && reader_->TrackData(2).empty() &&
      reader_->TrackData(1).empty()) {
    return;
  }
  std::string readable = reader_->ReadableTrack(1);
  readable += reader_->ReadableTrack(2);
  std::string record = kj::swipe::BuildSwipeRecord(*reader_);
  SwipeData.SetText(record);
  std::string digit;
  if (!a_GlobalFunctions::LookupEncrypted(CompanyName.Text())) {
    digit = kj::swipe::CardDigit(reader_->ReadableTrack(1));
    std::string encrypted = readable + record;
    capture_.Set(std::move(record), std::move(encrypted));
  } else {
    capture_.Set(std::move(record), std::string());
    std::string card = reader_->CardData();
    digit = kj::swipe::CardDigit(card);
    kj::swipe::WipeText(card);
  }
  kj::swipe::WipeText(readable);
  SelectCardPaymentMethod(digit);
}

void SwipeForm::SelectCardPaymentMethod(const std::string& digit) {
  const std::string_view name = kj::swipe::CardTypeName(digit);
  if (name.empty()) return;
  for (int i = 0; i < PaymentMethods.ListCount(); ++i) {
    PaymentMethods.SetListIndex(i);  // a choice: the list's click runs
    if (PaymentMethods.Text() == name) {
      PaymentMethods.SetText(std::string(name));
      return;
    }
    PaymentMethods.SetText("");
  }
}

void SwipeForm::HandleSwipeError() {
  runtime().MsgBox("Error Reading Card", ui::vbOKOnly);
  SwipeData.SetText("");
}

std::string SwipeForm::SendFlash(const char* command) {
  std::string reply;
  reader_->SendCommand(command, reply);
  return reply;
}

bool SwipeForm::FlashBudgetLeft() {
  if (flash_stopped_) return false;
  if (flash_reads_ >= kMaxFlashReads ||
      platform::win::CurrentClock().Now() >= flash_deadline_) {
    flash_stopped_ = true;
    runtime().MsgBox("The swiper still reports card data after " + std::to_string(flash_reads_) +
                         " reads; the fetch was stopped.",
                     ui::vbOKOnly);
    return false;
  }
  return true;
}

void SwipeForm::FlashPause() { platform::win::CurrentClock().SleepFor(kFlashPause); }

void SwipeForm::cmdSwipe_Click() {
  // A reader that never empties would hold the window forever: the fetch is capped in reads and
  // in time, and says so when it gives up.
  StartFlashFetch();
  flash_fetching_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{flash_fetching_};
  const long count = kj::swipe::FlashCount(SendFlash("16"));
  if (count < 1) {
    runtime().MsgBox("The swiper has no card data in it.", ui::vbOKOnly);
    SwipeData.SetText("");
    PaymentMethods.SetText("");
    return;
  }
  if (count > 1) {
    for (long left = count; left > 1 && FlashBudgetLeft();) {
      SendFlash("16");
      SendFlash("17");
      SendFlash("18");
      ++flash_reads_;
      FlashPause();
      left = kj::swipe::FlashCount(SendFlash("16"));
    }
    if (flash_stopped_) return;
  }
  SendFlash("16");
  SendFlash("17");
  FlashPause();
  DrainFlashReader();
}

void SwipeForm::StartFlashFetch() {
  flash_reads_ = 0;
  flash_stopped_ = false;
  flash_deadline_ =
      platform::win::CurrentClock().Now() + std::chrono::seconds(kFlashTimeoutSeconds);
}

void SwipeForm::DrainFlashReader() {
  if (!flash_fetching_) StartFlashFetch();  // called on its own: a budget of its own
  while (kj::swipe::FlashCount(SendFlash("16")) > 0 && FlashBudgetLeft()) {
    SendFlash("16");
    SendFlash("17");
    SendFlash("18");
    ++flash_reads_;
    FlashPause();
  }
}

void SwipeForm::cmdTestSwipe_Click() {
  auto* simulated = dynamic_cast<platform::devices::SimulatedCardReader*>(reader_.get());
  if (simulated == nullptr || !simulated->ReaderOpen()) return;
  const std::string number = runtime().InputBox(
      "Card number to swipe through the simulated card reader:", "Simulated Card Reader",
      kTestCard);
  if (number.empty()) return;  // cancelled
  if (number.size() < 12 || number.size() > 19 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    runtime().MsgBox("A card number is 12 to 19 digits.", ui::vbOKOnly);
    return;
  }
  // A card that runs three more years, its expiry as the stripe carries it (YYMM).
  const std::chrono::year_month_day today = kj::LocalToday();
  const int year = (static_cast<int>(today.year()) + 3) % 100;
  const unsigned month = static_cast<unsigned>(today.month());
  char expiry[16];
  std::snprintf(expiry, sizeof expiry, "%02d%02u", year, month);
  platform::devices::CardRead read =
      platform::devices::EncryptingCardRead(number, expiry, "CARDHOLDER/TEST");
  read.card_data = read.readable[0];  // what a reader of the other kind shows of the card
  simulated->Swipe(read);
}
