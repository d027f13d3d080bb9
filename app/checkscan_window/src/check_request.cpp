#include "app/checkscan_window/check_request.h"

#include <fstream>
#include <iterator>

#include "app/engine/request_writer.h"
#include "app/checkscan_window/tiff_kit.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"

namespace kj::scancheck {
namespace {

using kj::base::Status;
using kj::base::StatusOr;

constexpr std::size_t kRoutingDigits = 9;

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

StatusOr<std::string> Base64Of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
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
  const std::filesystem::path out = scratch / name;
  if (Status s = ExtractTiffPage(in, page, out); !s.ok()) return s;
  return Base64Of(out);
}

}  // namespace

ReaderFamily ReaderFamilyOf(const std::string& reader) {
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
  for (const auto& field : fields) {
    if (unread(field.text)) problems.Add(field.message);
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
  const engine::TypedAmount amount = engine::ReadAmount(e.amount_text);
  engine::CheckApplyChoice(e.apply, e.amount_text, amount, problems);
  engine::CheckAmount(amount, problems);
  engine::CheckContact(e.billing, problems);
  const std::optional<std::int64_t> payable = amount.Payable();
  std::vector<engine::CaptionedEntry> entries = e.gateway_entries;
  for (engine::CaptionedEntry& entry : entries) {
    if (payable && entry.element == "Amount") entry.text = engine::AmountText(*payable);
  }
  engine::CheckGatewayEntries(entries, problems);
  return {problems.Text(), payable};
}

SignIn ScanSignIn(const GatewayProfile& kind, a_PaymentFunctions::GatewayEnvironment& env,
                  const std::string& company) {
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
  if (family == ReaderFamily::kSecond) {
    StatusOr<int> pages = TiffPageCount(files.display);
    if (!pages.ok()) return pages.status();
    front = files.display;
    back = *pages > 1 ? files.display : std::filesystem::path();
    back_page = 2;
  }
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
  e.method = engine::PaymentMethodKind::kCheck;
  e.stored = {};
  if (!e.scan) e.scan.emplace();
  e.scan->from_scanner = images.from_scanner;
  e.scan->front_tiff = images.front_base64;
  e.scan->back_tiff = images.back_base64;
  return engine::WriteScannedCheckRequest({e, kind, sign_in.user, sign_in.password});
}

}  // namespace kj::scancheck
