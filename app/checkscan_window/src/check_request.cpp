/*
 * Checks a scanned check's entries and builds the gateway request with its images.
 * ReadCodeLineLayout splits the MICR line at its symbols, FieldsOfTypedLine turns the parts into
 * box values, and CodeLineReviewProblems holds those to the boxes. ValidateCheckEntries joins
 * these messages to the engine's own checks of customer, amount and contact. CheckImagesFor cuts
 * the scanner's files into single-page base64 images, which WriteCheckRequest puts into the
 * payment entries with the sign-in that ScanSignIn picks. Entry problems come back as message text
 * and file failures as a Status; between calls only the page files in the scratch folder remain.
 */
#include "app/checkscan_window/check_request.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/engine/request_writer.h"
#include "app/checkscan_window/tiff_kit.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"

namespace kj::checkscan_window {
namespace {

using kj::base::Status;
using kj::base::StatusOr;

constexpr std::size_t kRoutingDigits = 9;

// Empty text counts as not all digits, so an empty routing or account box is refused by the same
// test as a letter.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

StatusOr<std::string> Base64Of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that can't be opened reads as no bytes, so a missing file and an empty one end in the
  // same kNotFound below.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (bytes.empty())
    return Status(kj::base::StatusKind::kNotFound, -1, "BuildXML",
                  "the check image file is missing or empty");
  return a_GlobalFunctions::EncodeBase64(bytes);
}

// One page of `in` as a single-page file `name` of the scratch folder, in base64.
StatusOr<std::string> PageAsBase64(const std::filesystem::path& in, int page,
                                   const std::filesystem::path& scratch, const char* name) {
  // The page file stays in the scratch folder after it is read; removing it is left to whoever
  // owns the folder.
  const std::filesystem::path out = scratch / name;
  if (Status s = ExtractTiffPage(in, page, out); !s.ok()) return s;
  return Base64Of(out);
}

}  // namespace

ReaderFamily ReaderFamilyOf(const std::string& reader) {
  // The match is exact, including case and spaces. Any other setting gives kNone, for which
  // CheckImagesFor returns no images and no error.
  if (reader == "VORLA QK-R4200" || reader == "VORLA QK-P7300") return ReaderFamily::kFirst;
  if (reader == "KVX DS5100i") return ReaderFamily::kSecond;
  return ReaderFamily::kNone;
}

std::string UnreadCodeLineProblems(const CodeLineFields& f) {
  engine::Problems problems;
  const auto unread = [](const std::string& text) { return text.find('?') != std::string::npos; };
  const struct {
    const std::string& text;
    const char* message;
  } fields[] = {
      {f.routing_number,
       "The routing number on the check could not be read.  Please scan the check again.  "},
      {f.account_number,
       "The account number on the check could not be read.  Please scan the check again.  "},
      {f.check_number,
       "The check number on the check could not be read.  Please scan the check again.  "},
      {f.code_line,
       "The MICR line has characters that could not be read (shown as \"?\").  Please scan the "
       "check again, or type the missing characters into the MICR box.  "},
  };
  // A "?" in a box that also stands in the MICR line adds two messages: one names the field, the
  // other tells the person that the line can be completed by typing.
  for (const auto& field : fields) {
    if (unread(field.text)) problems.Add(field.message);
  }
  return problems.Text();
}

namespace {

// A field's text as the boxes hold it: blanks and dashes dropped (anything else is kept, so an
// unread "?" or a letter still shows).
std::string Packed(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '-') out.push_back(c);
  }
  return out;
}

std::string_view TrimmedLeft(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view Trimmed(std::string_view text) {
  text = TrimmedLeft(text);
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// A blank inside the field, or (for a field its symbol closes) trailing before the symbol. Blanks
// after the opening symbol are the printer's spacing.
bool HasGap(std::string_view field, bool closed) {
  // In a closed field a blank before the closing symbol may be a lost character, so "12345 " has a
  // gap; in an open field the same blank is only the end of the line and is trimmed away.
  const std::string_view text = closed ? TrimmedLeft(field) : Trimmed(field);
  return text.find(' ') != std::string_view::npos;
}

bool Unread(std::string_view text) { return text.find('?') != std::string_view::npos; }

// Lets a check number padded with zeros match the same number without them: "001001" and "1001"
// both give "1001". A number of zeros alone gives "", the same as no number.
std::string WithoutLeadingZeros(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

constexpr char kRoutingGap[] =
    "The routing number on the check was not read whole: a character may be missing.  Please "
    "scan the check again, or type the MICR line as printed on the check into the MICR box.  ";
constexpr char kAccountGap[] =
    "The account number on the check was not read whole: a character may be missing.  Please "
    "scan the check again, or type the MICR line as printed on the check into the MICR box.  ";
constexpr char kSerialGap[] =
    "The check number on the check was not read whole.  Please scan the check again, or type "
    "the MICR line as printed on the check into the MICR box.  ";
constexpr char kRoutingDiffers[] =
    "The routing number in the MICR line is not the check's routing number.  Please scan the "
    "check again, or correct the MICR line.  ";
constexpr char kAccountDiffers[] =
    "The account number in the MICR line is not the check's account number.  Please scan the "
    "check again, or correct the MICR line.  ";
constexpr char kSerialDiffers[] =
    "The check number in the MICR line is not the check's number.  Please scan the check again, "
    "or correct the MICR line.  ";

}  // namespace

// Symbols are folded to T, O and A in either case and the dash symbol to "-"; everything else is
// kept, because the gap flags need the blanks and the unread tests need "?". For example
// "t123456789t 55512o1001" gives routing "123456789", account " 55512" and serial "1001", with no
// gaps.
CodeLineLayout ReadCodeLineLayout(std::string_view line) {
  std::string s;
  s.reserve(line.size());
  for (char c : line) {
    switch (c) {
      case 't': case 'T': s.push_back('T'); break;
      case 'o': case 'O': s.push_back('O'); break;
      case 'a': case 'A': s.push_back('A'); break;
      case 'd': case 'D': s.push_back('-'); break;
      default: s.push_back(c);
    }
  }
  CodeLineLayout l;
  const std::size_t t1 = s.find('T');
  const std::size_t t2 = t1 == std::string::npos ? t1 : s.find('T', t1 + 1);
  // Without both transit symbols no field can be placed, so the layout goes back empty with
  // has_transit false; filled boxes then fail the comparison with it.
  if (t2 == std::string::npos) return l;
  l.has_transit = true;
  l.routing = s.substr(t1 + 1, t2 - t1 - 1);
  l.routing_gap = HasGap(l.routing, /*closed=*/true);
  // An auxiliary on-us field left of the transit field holds the serial.
  if (const std::size_t o1 = s.find('O'); o1 < t1) {
    // A symbol not found is npos, larger than any position, so both "< t1" tests also reject a
    // missing symbol. A single O left of the transit field is ignored, and the serial is then
    // looked for after the account.
    if (const std::size_t o2 = s.find('O', o1 + 1); o2 < t1) {
      l.serial = s.substr(o1 + 1, o2 - o1 - 1);
      l.serial_auxiliary = true;
      l.serial_gap = HasGap(l.serial, /*closed=*/true);
    }
  }
  std::string rest = s.substr(t2 + 1);
  // The amount field is cut out before the account and serial are read, so its digits can't join
  // either of them. With no closing A everything from the opening one on goes.
  if (const std::size_t a1 = rest.find('A'); a1 != std::string::npos) {
    const std::size_t a2 = rest.find('A', a1 + 1);
    rest.erase(a1, a2 == std::string::npos ? std::string::npos : a2 - a1 + 1);
  }
  const std::size_t o = rest.find('O');
  l.account = rest.substr(0, o);
  l.account_closed = o != std::string::npos;
  l.account_gap = HasGap(l.account, l.account_closed);
  // A serial from the auxiliary field wins; text after the account's closing symbol is read as the
  // serial only when there was none. It ends at the next symbol or the end of the line, so its
  // trailing blanks are no gap.
  if (l.account_closed && !l.serial_auxiliary) {
    const std::size_t end = rest.find_first_of("TOA", o + 1);
    l.serial = rest.substr(o + 1, end == std::string::npos ? end : end - o - 1);
    l.serial_gap = HasGap(l.serial, /*closed=*/false);
  }
  return l;
}

CodeLineFields FieldsOfTypedLine(const std::string& line) {
  const CodeLineLayout l = ReadCodeLineLayout(line);
  CodeLineFields f{line, Packed(l.routing), Packed(l.account), Packed(l.serial)};
  // Some lines carry the check number at the head of the account field. With no serial elsewhere,
  // three or four digits before the first blank or dash are taken as the check number: "1234
  // 567890" gives check 1234 and account 567890, while "12345 67890" stays one account,
  // 1234567890.
  if (Trimmed(l.serial).empty()) {
    const std::string_view account = Trimmed(l.account);
    const std::size_t stop = account.find_first_of(" -");
    if (stop == 3 || stop == 4) {
      const std::string_view head = account.substr(0, stop);
      if (std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        f.check_number = std::string(head);
        f.account_number = Packed(account.substr(stop + 1));
      }
    }
  }
  return f;
}

std::string CodeLineReviewProblems(const CodeLineFields& f, LineSource source) {
  // With no MICR line there is nothing to hold the boxes to; empty number boxes are caught by
  // ValidateCheckEntries.
  if (f.code_line.empty()) return "";
  const CodeLineLayout l = ReadCodeLineLayout(f.code_line);
  const CodeLineFields line = FieldsOfTypedLine(f.code_line);
  const bool scanner = source == LineSource::kScanner;
  engine::Problems problems;

  // A field with "?" is skipped here because UnreadCodeLineProblems already names it. Gaps are
  // refused only in a scanner's line, since a person may type the blanks that are printed on the
  // check.
  if (!Unread(line.routing_number) && !Unread(f.routing_number)) {
    if (scanner && l.routing_gap) {
      problems.Add(kRoutingGap);
    } else if (line.routing_number != Packed(f.routing_number)) {
      problems.Add(kRoutingDiffers);
    }
  }

  const std::string account = Packed(f.account_number), check = Packed(f.check_number);
  // With an account field of "100155512" and boxes holding check 1001 and account 55512, the sizes
  // add up (4 + 5 = 9) and head and tail match, so the number was cut from the account. The size
  // test rules out overlapping or leftover characters.
  const std::string zone = Packed(l.account);
  // The scanner's split took the check number off the head or tail of the account field.
  const bool cut_from_account =
      !check.empty() && zone.size() == check.size() + account.size() &&
      ((zone.starts_with(check) && zone.ends_with(account)) ||
       (zone.starts_with(account) && zone.ends_with(check)));
  const bool serial_unread = Unread(line.check_number) || Unread(f.check_number);
  // For a scanner's line an empty check number is refused even when the line has none; for a
  // person's line it passes if the line has none either.
  const bool serial_refused =
      scanner && !serial_unread && (l.serial_gap || check.empty() || cut_from_account);
  if (!Unread(line.account_number) && !Unread(f.account_number)) {
    if (scanner && l.account_gap) {
      // When the cut check number is already refused, the account difference is only its
      // consequence and gets no second message.
      problems.Add(kAccountGap);
    } else if (line.account_number != account && !(serial_refused && cut_from_account)) {
      problems.Add(kAccountDiffers);
    }
  }
  if (serial_refused) {
    problems.Add(kSerialGap);
  } else if (!serial_unread &&
             WithoutLeadingZeros(line.check_number) != WithoutLeadingZeros(check)) {
    problems.Add(kSerialDiffers);
  }
  return problems.Text();
}

CheckValidation ValidateCheckEntries(const CheckEntries& e) {
  engine::Problems problems;
  engine::CheckCustomer(e.customer, problems);
  const std::string unread =
      UnreadCodeLineProblems({e.code_line, e.routing_number, e.account_number, e.check_number});
  // A number with an unread character has its own message, which names it.
  const auto bad_number = [](const std::string& text) {
    return !AllDigits(text) && text.find('?') == std::string::npos;
  };
  // A routing number has nine digits; fewer or more is a line read with a blank where a digit
  // was printed (the field's blanks are dropped) or two fields run together.
  const bool routing_length =
      AllDigits(e.routing_number) && e.routing_number.size() != kRoutingDigits;
  if (bad_number(e.routing_number) || routing_length || bad_number(e.account_number)) {
    problems.Add(
        "It appears you either did not scan your check, or the scan was bad.  Please scan your "
        "check before processing.  ");
  }
  problems.AddLines(unread);
  problems.AddLines(CodeLineReviewProblems(
      {e.code_line, e.routing_number, e.account_number, e.check_number}, e.line_source));
  // The amount is read once, and the apply choice, the amount check and the returned payable value
  // all use that one reading.
  const engine::TypedAmount amount = engine::ReadAmount(e.amount_text);
  engine::CheckApplyChoice(e.apply, e.amount_text, amount, problems);
  engine::CheckAmount(amount, problems);
  engine::CheckContact(e.billing, problems);
  const std::optional<std::int64_t> payable = amount.Payable();
  std::vector<engine::CaptionedEntry> entries = e.gateway_entries;
  // The gateway's entry checks see the amount as AmountText writes it, not as typed. With nothing
  // payable the typed text stays.
  for (engine::CaptionedEntry& entry : entries) {
    if (payable && entry.element == "Amount") entry.text = engine::AmountText(*payable);
  }
  engine::CheckGatewayEntries(entries, problems);
  return {problems.Text(), payable};
}

SignIn ScanSignIn(const GatewayProfile& kind, a_PaymentFunctions::GatewayEnvironment& env,
                  const std::string& company) {
  // Without the profile's flag the sign-in comes from the environment's lookups. With it, the user
  // is three company settings joined by colons, so values 1, 2 and 3 give "1:2:3", and the store
  // key is the password.
  if (!kind.scan_store_credentials) {
    return {env.LookupGatewayUsername(company), env.LookupGatewayPassword(company)};
  }
  auto setting = [&](const char* name) {
    return a_GlobalFunctions::ReadCompanySetting(company, name);
  };
  return {setting("ZTStoreID") + ":" + setting("ZTMerchantID") + ":" + setting("ZTLocationID"),
          setting("ZTStoreKey")};
}

StatusOr<CheckImages> CheckImagesFor(ReaderFamily family, const ScanFiles& files,
                                     const std::filesystem::path& scratch) {
  CheckImages images;
  if (family == ReaderFamily::kNone) return images;
  images.from_scanner = true;
  std::filesystem::path front = files.front, back = files.back;
  int back_page = 1;
  // The second family leaves one file with the front on page 1 and the back on page 2, while the
  // first leaves a file for each side. A one-page file clears the back path, so the request goes
  // without a back image.
  if (family == ReaderFamily::kSecond) {
    StatusOr<int> pages = TiffPageCount(files.display);
    if (!pages.ok()) return pages.status();
    front = files.display;
    back = *pages > 1 ? files.display : std::filesystem::path();
    back_page = 2;
  }
  // The front is required and the back is optional, but a back that is present and can't be
  // extracted still fails the whole call.
  if (front.empty())
    return Status(kj::base::StatusKind::kNotFound, -1, "BuildXML", "the scan left no front image");
  auto front64 = PageAsBase64(front, 1, scratch, "checkfront.tif");
  if (!front64.ok()) return front64.status();
  images.front_base64 = std::move(*front64);
  if (!back.empty()) {
    auto back64 = PageAsBase64(back, back_page, scratch, "checkback.tif");
    if (!back64.ok()) return back64.status();
    images.back_base64 = std::move(*back64);
  }
  return images;
}

std::string WriteCheckRequest(engine::PaymentEntries e, const CheckImages& images,
                              const GatewayProfile& kind, const SignIn& sign_in) {
  // The entries are a copy, so forcing the check method and emptying the stored record leaves the
  // caller's entries as they were. The scan part is created when absent, because the image fields
  // below are written through it.
  e.method = engine::PaymentMethodKind::kCheck;
  e.stored = {};
  if (!e.scan) e.scan.emplace();
  e.scan->from_scanner = images.from_scanner;
  e.scan->front_tiff = images.front_base64;
  e.scan->back_tiff = images.back_base64;
  return engine::WriteScannedCheckRequest({e, kind, sign_in.user, sign_in.password});
}

}  // namespace kj::checkscan_window
