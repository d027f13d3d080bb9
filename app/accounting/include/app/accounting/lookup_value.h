// The untyped result of a look-up in the accounting application: the text found, the number 0
// (no such record, or the record lacks the field), or empty (the look-up failed and has reported
// its failure). Callers compare with 0 or with the empty text; empty equals both, so a failed
// look-up reads as "no match" and is never reported a second time.
#pragma once

#include <string>
#include <utility>

namespace a_KJFunctions {

class LookupValue {
 public:
  static LookupValue Empty() { return LookupValue(Kind::kEmpty, ""); }
  static LookupValue Zero() { return LookupValue(Kind::kZero, ""); }
  static LookupValue Text(std::string text) { return LookupValue(Kind::kText, std::move(text)); }

  bool IsEmpty() const { return kind_ == Kind::kEmpty; }  // the look-up failed
  bool IsText() const { return kind_ == Kind::kText; }
  // "= 0": the number 0 or empty.
  bool EqualsZero() const { return kind_ != Kind::kText; }
  // "= \"\"": empty, or an empty text.
  bool EqualsEmptyText() const { return kind_ == Kind::kEmpty || (IsText() && text_.empty()); }
  // The value as text: the text found, "0", or "".
  std::string AsText() const { return kind_ == Kind::kZero ? "0" : text_; }

  friend bool operator==(const LookupValue&, const LookupValue&) = default;

 private:
  enum class Kind { kEmpty, kZero, kText };
  LookupValue(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace a_KJFunctions
