/*
 * Turns a code line into check fields in two passes over the cut line. One collects the raw on-us
 * text; the other splits the line into segments at T, O and A and assigns each by the symbol that
 * closes it and the symbols seen before it, so the same text lands in a different field before the
 * first T than after it. Two last steps derive a check number and the bank number from fields
 * already filled.
 */
#include "MicrCodeLine/Micrline.h"

#include <vector>

#include "OposCommon/OposConstants.h"

namespace MicrCodeLine::Micrline {
namespace {

enum class Symbol { kTransit = 0, kOnUs = 1, kAmount = 2, kOpen = 9 };

// Text with the symbol that ended it, not the one that began it: in "T123T" the 123 is a kTransit
// segment that follows an empty one.
struct Segment {
  std::string text;
  int count = 0;  // non-blank characters
  Symbol type = Symbol::kOpen;
};

std::string Trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

std::string Copy(std::string_view s) { return std::string(s.substr(0, kFieldChars)); }

// A line of at most 128 characters has at most 129 segments, so the list is bounded by the line.
std::vector<Segment> Segments(std::string_view line) {
  std::vector<Segment> segments;
  Segment open;
  // Trimming waits until here, so leading blanks still use up room in the 127 characters. The
  // fresh Segment resets the count and the moved-from text.
  auto close = [&](Symbol type) {
    open.text = Trimmed(open.text);
    open.type = type;
    segments.push_back(std::move(open));
    open = Segment{};
  };
  for (char c : line) {
    switch (c) {
      // `continue` moves on to the next character, so a symbol is never stored; D only leaves the
      // switch and is stored as a dash.
      case 'T': close(Symbol::kTransit); continue;
      case 'O': close(Symbol::kOnUs); continue;
      case 'A': close(Symbol::kAmount); continue;
      case 'D': c = '-'; break;
      default: break;
    }
    if (open.text.size() >= kFieldChars) continue;
    open.text.push_back(c);
    if (c != ' ') ++open.count;
  }
  close(Symbol::kOpen);
  return segments;
}

}  // namespace

MicrCodeLineFields ParseCodeline(std::string_view line) {
  MicrCodeLineFields f;
  line = line.substr(0, kLineChars);
  if (line.empty()) return f;

  // OnUs: every character but A and T after the second T and before the first A.
  {
    bool a_seen = false;
    int t_seen = 0;
    for (char c : line) {
      if (c == 'A') {
        a_seen = true;
      } else if (c == 'T') {
        ++t_seen;
      } else if (t_seen >= 2 && !a_seen && f.OnUs.size() < kFieldChars) {
        f.OnUs.push_back(c);
      }
    }
  }

  bool t_seen = false, o_seen = false, a_seen = false, second_a_seen = false;
  // The first amount-closed segment, and the trailing text when no A was seen and no check
  // number is known yet.
  auto as_first_amount_segment = [&f](const Segment& s) {
    f.TranCode = Copy(s.text);
    // "7 8812" has five non-blank characters and gives check number 8812; "77" has too few and
    // sets only TranCode.
    if (f.CheckNumber.empty() && s.count > 2) {
      const std::size_t blank = s.text.find(' ');
      f.CheckNumber = Copy(blank == std::string::npos ? s.text : s.text.substr(blank + 1));
    }
  };
  for (const Segment& s : Segments(line)) {
    const bool assigns = s.count > 0;
    switch (s.type) {
      case Symbol::kTransit:
        if (!t_seen) {
          t_seen = true;
          if (s.count == 1) {
            f.EPC = Copy(s.text);
          } else if (s.count > 1 && f.SerialNumber.empty()) {
            f.SerialNumber = Copy(s.text);
          }
        } else if (assigns) {
          f.TransitNumber = Copy(s.text);
        }
        break;
      case Symbol::kOnUs:
        if (!t_seen) {
          if (assigns) f.SerialNumber = f.CheckNumber = Copy(s.text);
        } else if (!o_seen) {
          o_seen = true;
          if (assigns) f.AccountNumber = Copy(s.text);
        } else if (assigns) {
          // With 111O222O after the transit, 111 moves to the check number and 222 becomes the
          // account; a third text would replace 222.
          if (f.CheckNumber.empty()) f.CheckNumber = f.AccountNumber;
          f.AccountNumber = Copy(s.text);
        }
        break;
      case Symbol::kAmount:
        if (!a_seen) {
          a_seen = true;
          if (assigns) as_first_amount_segment(s);
        } else {
          second_a_seen = true;
          if (assigns) f.Amount = Copy(s.text);
        }
        break;
      case Symbol::kOpen:
        if (!assigns) break;
        if (!a_seen) {
          if (f.CheckNumber.empty()) {
            as_first_amount_segment(s);
          } else if (f.AccountNumber.empty()) {
            f.AccountNumber = Copy(s.text);
          } else {
            f.TranCode = Copy(s.text);
          }
        } else if (!second_a_seen && (s.count == 10 || s.count == 11)) {
          f.Amount = Copy(s.text);
        }
        break;
    }
  }

  // A check number of 3 or 4 characters leading the account, split off at a blank or dash.
  if (f.CheckNumber.empty() && !f.AccountNumber.empty()) {
    // "1234 5678" splits at index 4 into 1234 and 5678. This runs after the loop because trailing
    // text may still supply the check number.
    const std::size_t stop = f.AccountNumber.find_first_of(" -");
    if (stop != std::string::npos && (stop == 3 || stop == 4)) {
      f.CheckNumber = f.AccountNumber.substr(0, stop);
      f.AccountNumber = f.AccountNumber.substr(stop + 1);
    }
  }

  // "123456789" gives 5678; the ninth character is left out.
  if (f.TransitNumber.size() == 9 && f.TransitNumber.find('-') == std::string::npos) {
    f.BankNumber = f.TransitNumber.substr(4, 4);
  }
  return f;
}

std::int32_t CountryCode(std::string_view transit) {
  const std::size_t dash = transit.find('-');
  const std::size_t position = dash == std::string_view::npos ? 0 : dash;
  const bool nine = transit.size() == 9;
  // No dash and a leading dash both give position 0. "1234-5678" is nine characters with the dash
  // at 4, so USA; "12345-678" has it at 5, so Canada.
  if (position == 0 || position == 4) return nine ? opos::MICR_CC_USA : opos::MICR_CC_UNKNOWN;
  if (position == 5) return nine ? opos::MICR_CC_CANADA : opos::MICR_CC_UNKNOWN;
  return opos::MICR_CC_UNKNOWN;
}

std::int32_t CheckType(std::string_view serial, std::int32_t country) {
  if (country == opos::MICR_CC_USA || country == opos::MICR_CC_CANADA) {
    return serial.empty() ? opos::MICR_CT_PERSONAL : opos::MICR_CT_BUSINESS;
  }
  return opos::MICR_CT_UNKNOWN;
}

}  // namespace MicrCodeLine::Micrline
