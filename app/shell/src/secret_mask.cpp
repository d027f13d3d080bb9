#include "app/shell/secret_mask.h"

#include <utility>
#include <vector>

#include "app/shell/text_util.h"

namespace kj {

std::string MaskSecret(std::string_view secret) {
  const std::size_t count = CharacterCount(secret);
  if (count <= 4) return std::string(count, '*');
  return std::string(count - 4, '*') + DropFirstCharacters(secret, count - 4);
}

std::string MaskPassword(std::string_view) { return "********"; }

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool PassesLuhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

}  // namespace

std::string ScrubCardNumbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!IsDigit(text[i]) || (i > 0 && IsDigit(text[i - 1]))) {
      out.push_back(text[i++]);
      continue;
    }
    // A run of digits with single blanks or hyphens between them.
    std::size_t end = i;
    std::string digits;
    std::vector<std::size_t> digit_at;
    while (end < text.size()) {
      if (IsDigit(text[end])) {
        digits.push_back(text[end]);
        digit_at.push_back(end);
        ++end;
      } else if ((text[end] == ' ' || text[end] == '-') && end + 1 < text.size() &&
                 IsDigit(text[end + 1]) && IsDigit(text[end - 1])) {
        ++end;
      } else {
        break;
      }
    }
    // A card number is a whole run, or whole groups of it (a number followed by its expiry date
    // makes one run): 13-19 digits that pass the Luhn check, longest first.
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // [first, last) digit indexes
    for (std::size_t d = 0; d < digits.size();) {
      std::size_t e = d + 1;
      while (e < digits.size() && digit_at[e] == digit_at[e - 1] + 1) ++e;
      groups.emplace_back(d, e);
      d = e;
    }
    // Only groups that end within a card number's length of the first one can join it, so each
    // start looks at 19 groups at most and the scrub stays linear in the text's length.
    std::string run(text.substr(i, end - i));
    for (std::size_t g0 = 0; g0 < groups.size(); ++g0) {
      std::size_t match = g0;  // one past the last group of the longest match; g0 for none
      const std::size_t first = groups[g0].first;
      for (std::size_t g1 = g0; g1 < groups.size() && groups[g1].second - first <= 19; ++g1) {
        const std::size_t len = groups[g1].second - first;
        if (len >= 13 && PassesLuhn(std::string_view(digits).substr(first, len))) match = g1 + 1;
      }
      if (match == g0) continue;
      const std::size_t last = groups[match - 1].second;
      for (std::size_t k = first; k + 4 < last; ++k) run[digit_at[k] - i] = '*';
      g0 = match - 1;
    }
    out += run;
    i = end;
  }
  return out;
}

}  // namespace kj
