// DocumentList: the documents of the current run, in arrival order; one per session. The status
// monitor adds and updates entries from the device core's events; the run reads them.
//
// Thread safety: every member from any thread (one lock).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace chequeapi {

struct DocumentEntry {
  std::uint32_t transactionNumber = 0;
  std::uint32_t documentKey = 0;
  std::uint16_t frontScanId = 0, backScanId = 0;  // scanId of the record last used per face
  std::uint8_t eventFlags = 0;  // 1 taken up, 2 second step, 4|8 results, 16 done, 32 failure
  std::uint32_t takeUpValue = 0;
  std::uint32_t secondValue = 0;
  std::uint32_t documentStatus = 0;
  std::uint32_t doneValue = 0;
  std::uint32_t micrStatus = 0;
  std::uint32_t extraStatus = 0;
  std::uint32_t scanStatus = 0;
  std::uint32_t errorValue = 0;
};

class DocumentList {
 public:
  void Append(std::uint32_t key, std::uint32_t value, std::uint8_t flags) {
    std::lock_guard guard(mu_);
    DocumentEntry e;
    e.documentKey = key;
    e.takeUpValue = value;
    e.eventFlags = flags;
    entries_.push_back(e);
  }
  // Applies `f` to the entry with the key; false when there is none.
  template <class F>
  bool UpdateByKey(std::uint32_t key, F f) {
    std::lock_guard guard(mu_);
    for (DocumentEntry& e : entries_) {
      if (e.documentKey == key) {
        f(e);
        return true;
      }
    }
    return false;
  }
  std::optional<DocumentEntry> FindByKey(std::uint32_t key) const {
    std::lock_guard guard(mu_);
    for (const DocumentEntry& e : entries_) {
      if (e.documentKey == key) return e;
    }
    return std::nullopt;
  }
  // The first entry with the transaction number.
  std::optional<DocumentEntry> FindByTransaction(std::uint32_t number) const {
    std::lock_guard guard(mu_);
    for (const DocumentEntry& e : entries_) {
      if (e.transactionNumber == number) return e;
    }
    return std::nullopt;
  }
  std::optional<DocumentEntry> Oldest() const {
    std::lock_guard guard(mu_);
    if (entries_.empty()) return std::nullopt;
    return entries_.front();
  }
  std::optional<DocumentEntry> Newest() const {
    std::lock_guard guard(mu_);
    if (entries_.empty()) return std::nullopt;
    return entries_.back();
  }
  // Applies `f` to the oldest entry; false when there is none.
  template <class F>
  bool UpdateOldest(F f) {
    std::lock_guard guard(mu_);
    if (entries_.empty()) return false;
    f(entries_.front());
    return true;
  }
  void RemoveOldest() {
    std::lock_guard guard(mu_);
    if (!entries_.empty()) entries_.pop_front();
  }
  void MarkAllFailed(std::uint32_t value) {
    std::lock_guard guard(mu_);
    for (DocumentEntry& e : entries_) {
      e.errorValue = value;
      e.eventFlags |= 32;
    }
  }
  std::int32_t Count() const {
    std::lock_guard guard(mu_);
    return static_cast<std::int32_t>(entries_.size());
  }
  void Clear() {
    std::lock_guard guard(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::deque<DocumentEntry> entries_;
};

}  // namespace chequeapi
