// A transaction list read as it arrives: pieces of text in, whole transactions out.
//
// The transactions are those the plain-text reading gives (ForEachBefore on "</transaction>"):
// each one's text runs from the end of the previous "</transaction>" (for the first, from the
// start) to its own, and the text after the last one is not handed out. Besides, the list is
// checked as it goes, as a whole list is before it is read: it must be a run of elements (an
// optional XML declaration first, no bare text between them, tags that close in order). A
// transaction is handed out only once every byte up to its end tag has passed that check.
//
// Memory stays what one transaction and one piece need, however long the list: a transaction
// longer than its bound, or markup or text that breaks the check, ends the reading with
// kj::AppError (number kListUnreadable); the transactions handed out before stand.
//
//   TransactionListStream list([&](std::string_view transaction) { ... });
//   for (each piece) list.Push(piece);
//   list.Finish();  // throws when the list ends inside an element or a transaction
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kj::gateway_list {

// The number of a list that cannot be read (the gateway client's own for a reply it cannot hand
// on).
inline constexpr std::int32_t kListUnreadable = 20405;

class TransactionListStream {
 public:
  // A QVZ transaction is under two kilobytes; a list whose transaction is a thousand times that
  // is not one the gateway writes.
  static constexpr std::size_t kMaxTransactionBytes = 2 * 1024 * 1024;
  // Pieces are taken this much at a time, whatever length they are pushed with.
  static constexpr std::size_t kStep = 64 * 1024;

  using OnTransaction = std::function<void(std::string_view transaction)>;

  explicit TransactionListStream(OnTransaction on_transaction,
                                 std::size_t max_transaction_bytes = kMaxTransactionBytes);
  ~TransactionListStream();

  void Push(std::string_view piece);
  void Finish();

  std::size_t transactions() const { return transactions_; }
  // The most bytes held at once: the unfinished transaction, and what the check holds.
  std::size_t peak_held() const;

 private:
  class Check;
  void PushStep(std::string_view step);

  OnTransaction on_transaction_;
  std::size_t max_transaction_;
  std::unique_ptr<Check> check_;
  std::string pending_;     // the text after the last end tag handed out
  std::size_t checked_ = 0;  // of pending_, how much has passed the check
  std::size_t transactions_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace kj::gateway_list
