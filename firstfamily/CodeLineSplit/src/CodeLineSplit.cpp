// CMicrData and the CodeLineSplitParser instance.
//
// The field split follows the code line's layout: the transit between two transit symbols, an
// optional EPC digit before it, an auxiliary on-us field (business checks) left of the transit,
// and right of it the on-us field (account, and for personal checks the serial) and the amount
// between two amount symbols.
#include "codelinesplit/codelinesplit.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace {

// Splits code lines into fields and keeps the results in parallel vectors, where one index means
// the same line in each, so every change must touch all of them. Add hands a line to ParseData,
// which lowers it, cuts it at the last transit symbol, reads the parts with GetField and then
// settles account and serial. Public CMicrData methods take the lock and private helpers rely on
// it, because std::mutex cannot be locked twice by one thread. The module instance wraps one
// CMicrData and empties it after each parse, so the first entry is the current line.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks inside the text stay. A text of blanks alone gives an empty one.
std::string TrimBlanks(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// The first blank-separated token that holds more than two digits.
std::string FirstLongToken(const std::string& text) {
  // Digits are counted, not characters: "12 0456 789" gives "0456", and a token such as "1-2-3"
  // also qualifies.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string token = text.substr(start, end - start);
    if (std::count_if(token.begin(), token.end(), IsDigit) > 2) return token;
    pos = end;
  }
  return {};
}

}  // namespace

CMicrData::CMicrData() = default;
CMicrData::~CMicrData() = default;

// The mode acts while a line is parsed; entries already in the list keep their form.
void CMicrData::Setting(long mode) {
  std::lock_guard lock(lock_);
  parseMode_ = mode;
}

int CMicrData::Add(std::string& text, int parse, int check) {
  std::lock_guard lock(lock_);
  if (parse != 0) {
    ParseData(text);
  } else {
    TransOPOSCharacter(text);
    rawLines_.push_back(text);
    // Empty entries keep all vectors the same length, which Remove and GetProperty depend on.
    for (auto* field : {&accounts_, &amounts_, &banks_, &serials_, &epcs_, &transits_}) {
      field->emplace_back();
    }
    checkTypes_.push_back(kUnknown);
    countryCodes_.push_back(kUnknown);
  }
  // A raw line has an empty transit, so its check answers 1.
  return check != 0 ? CheckDigit() : 1;
}

void CMicrData::Remove(long index) {
  std::lock_guard lock(lock_);
  auto all = {&rawLines_, &accounts_, &amounts_, &banks_, &serials_, &epcs_, &transits_};
  if (index == -1) {
    for (auto* field : all) field->clear();
    checkTypes_.clear();
    countryCodes_.clear();
    return;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= rawLines_.size()) return;
  for (auto* field : all) field->erase(field->begin() + index);
  checkTypes_.erase(checkTypes_.begin() + index);
  countryCodes_.erase(countryCodes_.begin() + index);
}

long CMicrData::GetSize() {
  std::lock_guard lock(lock_);
  return static_cast<long>(rawLines_.size());
}

void CMicrData::GetProperty(std::string& raw, std::string& account, std::string& amount,
                            std::string& bank, std::string& serial, std::string& epc,
                            std::string& transit, long& checkType, long& countryCode) {
  std::lock_guard lock(lock_);
  raw.clear(), account.clear(), amount.clear(), bank.clear(), serial.clear(), epc.clear();
  transit.clear();
  checkType = kUnknown;
  countryCode = kUnknown;
  if (rawLines_.empty()) return;
  // Only entry 0 can be read. After Remove(0) the next line takes its place.
  raw = rawLines_[0], account = accounts_[0], amount = amounts_[0], bank = banks_[0];
  serial = serials_[0], epc = epcs_[0], transit = transits_[0];
  checkType = checkTypes_[0];
  countryCode = countryCodes_[0];
}

// The ABA check digit: weights 3, 7, 1 over the nine digits of the transit. A transit that is
// not nine digits passes (there is nothing to check).
int CMicrData::CheckDigit() {
  const std::string transit = transits_.empty() ? std::string() : transits_.back();
  // Digits are counted, so a transit with blanks or dashes between its nine digits is still
  // checked.
  if (GetNumLen(transit) != 9) return 1;
  int d[9];
  int n = 0;
  for (char c : transit) {
    if (IsDigit(c) && n < 9) d[n++] = c - '0';
  }
  const int sum = 3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7]) + (d[2] + d[5]);
  // For 123456780 the sum is 3*12 + 7*15 + 9 = 150. The remainder is 0 and 10 - 0 gives 10, which
  // the outer % 10 turns into the expected digit 0.
  return d[8] == (10 - sum % 10) % 10 ? 1 : 0;
}

void CMicrData::TransOPOSCharacter(std::string& text) {
  for (char& c : text) {
    // Lowering first lets one test catch both 'D' and 'd', and gives the field search only small
    // letters to look for. The cast is needed because tolower is undefined for negative char
    // values.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == 'd') c = '-';
  }
}

long CMicrData::GetNumLen(const std::string& text) {
  return static_cast<long>(std::count_if(text.begin(), text.end(), IsDigit));
}

void CMicrData::DeleteChar(std::string& text, char c) { std::erase(text, c); }

void CMicrData::SepalateField(std::string text, std::string& left, std::string& right) {
  // The left part keeps the closing 't', since GetField needs both symbols to read the transit.
  // Without any 't' the whole line counts as the right part.
  const std::size_t t = text.rfind('t');
  if (t == std::string::npos) {
    left.clear();
    right = text;
    return;
  }
  left = text.substr(0, t + 1);
  right = text.substr(t + 1);
}

// Mode 1 reads back from the first symbol, mode 2 forward from the last, each stopping at the
// nearest other symbol; mode 3 reads between the first two. With 'o', "12o345o67a89a" gives "12",
// "67" and "345". A missing symbol gives an empty text. A non-zero remove also cuts the field and
// its symbols out of the text.
std::string CMicrData::GetField(std::string& text, char symbol, long mode, int remove) {
  const std::size_t u = text.find(symbol);
  if (u == std::string::npos) return {};
  switch (mode) {
    case 1: {
      std::string before = text.substr(0, u);
      std::size_t cut;
      while ((cut = before.find_first_of("toa")) != std::string::npos) before.erase(0, cut + 1);
      if (remove != 0 && !before.empty()) text.erase(u - before.size(), before.size() + 1);
      return before;
    }
    case 2: {
      const std::size_t last = text.rfind(symbol);
      std::string after = text.substr(last + 1);
      const std::size_t end = after.find_first_of("toa");
      if (end != std::string::npos) after.resize(end);
      if (remove != 0 && !after.empty()) text.erase(last, after.size() + 1);
      return after;
    }
    case 3: {
      const std::size_t second = text.find(symbol, u + 1);
      if (second == std::string::npos) return {};
      std::string between = text.substr(u + 1, second - u - 1);
      if (remove != 0) text.erase(u, second - u + 1);
      return between;
    }
    default:
      return {};
  }
}

// Looks for a serial set off by a blank or dash, first at the front, then at the end, and takes it
// out of the account. It must have over two characters and leave at least six digits. "1042
// 00123456" gives 1042 from the front. In "001234567 1042" the front part would leave only four
// digits, so the end part is taken.
std::string CMicrData::FindSerial(std::string& account) {
  const long digits = GetNumLen(account);
  const std::size_t first = account.find_first_of(" -");
  const std::string lead = account.substr(0, first);
  if (lead.size() > 2 && digits - static_cast<long>(lead.size()) > 5) {
    account.erase(0, lead.size());
    account.erase(0, account.find_first_not_of(' '));  // all of it when only blanks are left
    return lead;
  }
  const std::size_t last = account.find_last_of(" -");
  const std::string trail = last == std::string::npos ? account : account.substr(last + 1);
  if (trail.size() > 2 && digits - static_cast<long>(trail.size()) > 5) {
    account.resize(account.size() - trail.size());
    const std::size_t keep = account.find_last_not_of(' ');
    account.resize(keep == std::string::npos ? 0 : keep + 1);
    return trail;
  }
  return {};
}

// Takes a serial found elsewhere off the front or back of the account, unless fewer than six
// digits would remain: 1042001234567 with serial 1042 becomes 001234567.
void CMicrData::DeleteSerial(std::string& account, std::string serial) {
  if (GetNumLen(account) - static_cast<long>(serial.size()) <= 5) return;
  if (account.compare(0, serial.size(), serial) == 0) {
    account.erase(0, serial.size());
  } else if (account.size() >= serial.size() &&
             account.compare(account.size() - serial.size(), serial.size(), serial) == 0) {
    account.resize(account.size() - serial.size());
  }
}

std::string CMicrData::GetSerial(std::string& account) {
  const long digits = GetNumLen(account);
  // The last resort for an account without separators: ten digits or more are needed, so that six
  // remain after the first four are taken. 1042123456 gives serial 1042 and account 123456.
  if (account.find_first_of(" -") != std::string::npos || digits - 4 <= 5) return {};
  std::string serial = account.substr(0, 4);
  account = account.substr(account.size() - static_cast<std::size_t>(digits - 4));
  return serial;
}

void CMicrData::Clean(std::string& field) const {
  if (parseMode_ & kDeleteBlanks) DeleteChar(field, ' ');
  if (parseMode_ & kDeleteDashes) DeleteChar(field, '-');
}

void CMicrData::ParseData(const std::string& text) {
  std::string raw = text;
  TransOPOSCharacter(raw);
  std::string left, right;
  SepalateField(raw, left, right);

  std::string account, amount, bank, serial, epc;
  std::string transit = GetField(left, 't', 3, 0);
  const std::string pre = GetField(left, 't', 1, 0);
  // One digit before the first transit symbol is the EPC. More digits with no transit found mean
  // that the opening symbol is missing, as in "123456780t", and they are taken as the transit.
  if (GetNumLen(pre) == 1) epc = pre;
  if (GetNumLen(pre) > 1 && transit.empty()) transit = pre;

  std::string work = TrimBlanks(transit);
  Clean(work);
  std::string bank_candidate;
  // Positions 3 to 7 need at least eight characters: 123456780 gives 45678.
  if (work.size() > 7) bank_candidate = work.substr(3, 5);

  std::int32_t check_type = kPersonal;
  if (bank_candidate == "00800") {
    // This routing range carries no account or amount in the usual places.
    transit = work;
    bank = bank_candidate;
    // Account and amount stay empty here, and the searches for a serial inside the account are
    // skipped.
    serial = TrimBlanks(GetField(right, 'o', 1, 0));
    Clean(serial);
    check_type = kUnknown;
    epc.clear();
  } else {
    serial = GetField(left, 'o', 3, 0);
    if (serial.empty()) serial = GetField(left, 'o', 1, 0);
    // Three digits or more in the left on-us field make it a business check; anything shorter is
    // dropped and the serial is sought on the right.
    if (GetNumLen(serial) > 2) {
      check_type = kBusiness;
    } else {
      serial.clear();
    }
    const bool personal = check_type == kPersonal;
    // The amount is cut out with both its symbols before the on-us fields are read. Those reads
    // leave the text as it is, so their order is free.
    amount = GetField(right, 'a', 3, 1);
    const std::string onus_pre = GetField(right, 'o', 1, 0);
    const std::string onus_mid = GetField(right, 'o', 3, 0);
    const std::string onus_post = GetField(right, 'o', 2, 0);

    if (GetNumLen(onus_mid) > 0) {
      account = onus_mid;
      if (personal) serial = GetNumLen(onus_pre) > 0 ? onus_pre : FirstLongToken(onus_post);
    } else if (GetNumLen(onus_pre) > 0) {
      account = onus_pre;
      if (personal && GetNumLen(onus_post) > 0) {
        auto all_digits = [](const std::string& s, std::size_t from, std::size_t to) {
          return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to), IsDigit);
        };
        // A form such as "1042-1234567" before the symbol holds both values: serial 1042, account
        // 1234567.
        if (onus_pre.size() >= 6 && onus_pre[4] == '-' && all_digits(onus_pre, 0, 4) &&
            all_digits(onus_pre, 5, onus_pre.size())) {
          serial = onus_pre.substr(0, 4);
          account = onus_pre.substr(5);
        } else if (onus_pre.size() <= 4 || onus_post.size() <= 2) {
          // Short texts must be caught here, because the next test reads onus_pre[4] and three
          // characters of onus_post.
          serial = FirstLongToken(onus_post);
        } else if (onus_post.size() >= 3 && all_digits(onus_post, 0, 3) && all_digits(onus_pre, 0, 4) &&
                   onus_pre[4] == ' ' &&
                   (onus_post.size() == 3 || onus_post[3] == ' ' || onus_post[3] == 'a')) {
          // The three digits after the symbol decide. With "1042 1234567" before it, "123" is
          // itself the serial and the account stays whole, while "005" is too small, so 1042
          // becomes the serial and 1234567 the account.
          const int number = std::stoi(onus_post.substr(0, 3));
          if (number > 9) {
            serial = onus_post.substr(0, 3);
            account = onus_pre;
          } else {
            serial = onus_pre.substr(0, 4);
            account = onus_pre.substr(5);
          }
        } else {
          serial = FirstLongToken(onus_post);
        }
      }
    } else {
      account = onus_post;
    }

    // Clearing a short serial also opens the way for the two fallback searches below.
    if (GetNumLen(serial) < 3) serial.clear();
    raw = TrimBlanks(raw);
    // The trim must come before DeleteSerial, which compares at the very ends of the account.
    for (std::string* field : {&account, &amount, &serial, &epc, &transit, &bank}) {
      *field = TrimBlanks(*field);
    }
    if (!serial.empty() && personal) DeleteSerial(account, serial);
    // Both fallbacks need the blanks and dashes, as a separator to cut at or as a sign not to cut,
    // so Clean may only run after them.
    if (serial.empty() && !account.empty()) serial = FindSerial(account);
    if (serial.empty() && !account.empty()) serial = GetSerial(account);
    for (std::string* field : {&account, &amount, &serial, &epc, &transit, &bank}) Clean(*field);
    if (transit.size() > 7) bank = transit.substr(3, 5);
  }

  rawLines_.push_back(raw);
  accounts_.push_back(account);
  amounts_.push_back(amount);
  banks_.push_back(bank);
  serials_.push_back(serial);
  epcs_.push_back(epc);
  transits_.push_back(transit);
  checkTypes_.push_back(check_type);
  countryCodes_.push_back(kUnknown);
}

namespace {

struct Parser {
  CodeLineSplitParser base;  // first: callers reach the table through it
  CMicrData data;
  // Spans the whole sequence of calls in Parse; the lock inside data covers just one call at a
  // time.
  std::mutex lock;
};

// Copies a field into its fixed place, cut to the place's size with its terminator, so that no
// field runs into the next.
template <std::size_t N>
void Put(char (&place)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(place, text.data(), n);
  place[n] = '\0';
}

int32_t Reserved1(CodeLineSplitParser*, int32_t, int32_t) { return -1; }

int32_t Parse(CodeLineSplitParser* p, const CodeLineParseRequest* request, CodeLineParseResult* result) {
  // Every path returns 0, so the return value does not tell a null argument from a parsed line.
  if (request == nullptr || result == nullptr) return 0;
  auto* self = reinterpret_cast<Parser*>(p);
  for (char* field : {result->raw, result->account, result->amount, result->bank, result->serial,
                      result->epc, result->transit}) {
    field[0] = '\0';
  }
  result->checkType = 0;
  result->countryCode = 0;
  const bool split = result->splitFields != 0 && request->lineOnly == 0;
  // A text that fills the array without a terminator is read up to the array's end.
  std::string text(request->text, ::strnlen(request->text, sizeof request->text));
  // A plain copy keeps the letters' case and leaves both type values at 0, not 99.
  if (request->copyOnly != 0) {
    Put(result->raw, text);
    return 0;
  }
  std::string raw, account, amount, bank, serial, epc, transit;
  long check_type = 0, country = 0;
  {
    std::lock_guard lock(self->lock);
    self->data.Setting(CMicrData::kDeleteBlanks | CMicrData::kDeleteDashes);
    self->data.Add(text, split ? 1 : 0, 0);
    self->data.GetProperty(raw, account, amount, bank, serial, epc, transit, check_type, country);
    // Emptying the list makes the next call's line the first entry, the only one GetProperty
    // returns.
    self->data.Remove(-1);
  }
  Put(result->raw, raw);
  Put(result->account, account);
  Put(result->amount, amount);
  Put(result->bank, bank);
  Put(result->serial, serial);
  Put(result->epc, epc);
  Put(result->transit, transit);
  result->checkType = static_cast<int32_t>(check_type);
  result->countryCode = static_cast<int32_t>(country);
  return 0;
}

void Destroy(CodeLineSplitParser* p, int32_t flags) {
  auto* self = reinterpret_cast<Parser*>(p);
  self->~Parser();
  // The destructor runs in any case; bit 0 decides whether the memory is released as well. It
  // pairs with the plain operator new in CreateModuleInstance.
  if (flags & 1) ::operator delete(self);
}

// The order is the interface: callers reach these functions by their place in the table.
const CodeLineSplitParserOperations kOperations = {Reserved1, Parse, Destroy};

}  // namespace

extern "C" {

CODELINESPLIT_EXPORT int32_t CreateModuleInstance(int32_t, ModuleInstance** out) {
  if (out == nullptr) return 0;
  void* memory = ::operator new(sizeof(Parser), std::nothrow);
  if (memory == nullptr) {
    *out = nullptr;
    return 0;
  }
  auto* parser = new (memory) Parser();
  // The table must be set before the pointer is handed out, since parsing and deletion both go
  // through it.
  parser->base.operations = &kOperations;
  *out = reinterpret_cast<ModuleInstance*>(parser);
  return 0;
}

CODELINESPLIT_EXPORT int32_t DeleteModuleInstance(int32_t, ModuleInstance* instance) {
  if (instance == nullptr) return 0;
  auto* parser = reinterpret_cast<CodeLineSplitParser*>(instance);
  // Flag 1 destroys and frees the instance, so the pointer must not be used afterwards.
  parser->operations->Destroy(parser, 1);
  return 0;
}

}  // extern "C"
