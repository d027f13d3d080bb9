#include "app/gateway_list/list_stream.h"

#include <algorithm>

#include "app/gateway_list/list_reply.h"
#include "app/shell/app_error.h"
#include "platform/net/xml_push.h"

namespace kj::gateway_list {
namespace {

constexpr char kSource[] = "a_PaymentFunctions";
constexpr std::size_t kQuoted = 200;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void Unreadable(const std::string& why) {
  throw kj::AppError(kListUnreadable, kSource, why);
}

}  // namespace

// The well-formedness check of the list, with the first bare text between elements kept (the
// gateway's error text, "ERROR: ...", comes in place of the list).
class TransactionListStream::Check final : public platform::net::XmlPushVisitor {
 public:
  Check() : reader_(*this, /*fragment=*/true) {}

  void Push(std::string_view text) {
    try {
      reader_.Push(text);
    } catch (const platform::net::XmlPushError& e) {
      Unreadable(std::string("the gateway's transaction list cannot be read: ") + e.what());
    }
  }
  void Finish() {
    try {
      reader_.Finish();
    } catch (const platform::net::XmlPushError& e) {
      Unreadable(std::string("the gateway's transaction list is cut short: ") + e.what());
    }
    RefuseBare();
  }
  std::size_t held() const { return reader_.peak_held() + bare_.capacity(); }

 private:
  void RefuseBare() {
    std::string_view t = bare_;
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    if (t.empty()) return;
    std::string quoted(t.substr(0, kQuoted));
    for (char& c : quoted) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    Unreadable("the gateway answered: " + quoted);
  }
  void StartElement(std::string_view, std::string_view, int) override { RefuseBare(); }
  void EndElement(std::string_view, int) override {}
  void Text(std::string_view text, bool cdata, int depth) override {
    if (depth != 0 || cdata) return;
    // Blanks between elements are kept only while nothing else has come.
    if (bare_.size() < 2 * kQuoted) bare_.append(text.substr(0, 2 * kQuoted - bare_.size()));
    if (std::all_of(bare_.begin(), bare_.end(), IsBlank)) bare_.clear();
  }

  platform::net::XmlPushReader reader_;
  std::string bare_;
};

TransactionListStream::TransactionListStream(OnTransaction on_transaction,
                                             std::size_t max_transaction_bytes)
    : on_transaction_(std::move(on_transaction)),
      max_transaction_(max_transaction_bytes),
      check_(std::make_unique<Check>()) {}

TransactionListStream::~TransactionListStream() = default;

std::size_t TransactionListStream::peak_held() const { return peak_; }

void TransactionListStream::Push(std::string_view piece) {
  for (std::size_t at = 0; at < piece.size(); at += kStep) PushStep(piece.substr(at, kStep));
}

void TransactionListStream::PushStep(std::string_view step) {
  // The end tag may have begun in the text before this step.
  const std::size_t search_from =
      pending_.size() >= kTransactionEnd.size() ? pending_.size() - kTransactionEnd.size() + 1 : 0;
  pending_.append(step);
  peak_ = std::max(peak_, pending_.capacity() + check_->held());
  std::size_t start = 0;
  for (std::size_t at = pending_.find(kTransactionEnd, search_from);
       at != std::string::npos; at = pending_.find(kTransactionEnd, start)) {
    const std::size_t end = at + kTransactionEnd.size();
    check_->Push(std::string_view(pending_).substr(checked_, end - checked_));
    checked_ = end;
    if (at - start > max_transaction_) {
      Unreadable("a transaction of the gateway's list is longer than " +
                 std::to_string(max_transaction_) + " bytes");
    }
    ++transactions_;
    on_transaction_(std::string_view(pending_).substr(start, at - start));
    start = end;
  }
  check_->Push(std::string_view(pending_).substr(checked_));
  pending_.erase(0, start);
  checked_ = pending_.size();
  if (pending_.size() > max_transaction_ + kTransactionEnd.size()) {
    Unreadable("a transaction of the gateway's list is longer than " +
               std::to_string(max_transaction_) + " bytes");
  }
  peak_ = std::max(peak_, pending_.capacity() + check_->held());
}

void TransactionListStream::Finish() { check_->Finish(); }

}  // namespace kj::gateway_list
