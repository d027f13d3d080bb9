// The check-scan window's entry check and request, free of forms.
//
// The entry check composes the payment engine's checks in the window's order: the customer, the
// scanned check (routing and account number present and all digits, and no field taken from the
// code line with a character the scanner could not read), the apply method, the
// amount (a text that is not a plain number fails), e-mail and phone, and the length and control
// characters of what reaches the gateway. The request is the engine's scanned-check sale; its
// sign-in is the kind's (the four store settings, or the user name and password), and its images
// are made from the scanner's files by the TIFF kit, into the payment's private scan folder.
//
// ValidateCheckEntries and the request writer are pure; CheckImagesFor reads and writes files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/entries.h"
#include "app/engine/validation.h"
#include "app/payments/environment.h"
#include "app/shell/gateway_profile.h"
#include "platform/base/status.h"

namespace kj::checkscan_window {

// Which scanner the company's CheckReader setting names.
enum class ReaderFamily { kNone, kFirst, kSecond };
ReaderFamily ReaderFamilyOf(const std::string& check_reader);

// The fields a scan takes from the check's code line. The scanners put "?" for a character they
// could not read; such a field is never sent (it would reach the bank as corrupted data).
struct CodeLineFields {
  std::string code_line, routing_number, account_number, check_number;
};

// One message per field holding an unread character ("?"), naming the field and what the
// cashier can do (scan again; the MICR line can also be corrected in its box), each followed by
// CR LF; empty when every field was read.
std::string UnreadCodeLineProblems(const CodeLineFields& fields);

// The fields of a code line by where they are printed: the transit field between the two transit
// symbols (T), the account in the on-us field that follows up to its on-us symbol (O), and the
// serial: the auxiliary on-us field left of the transit field (O...O), else what follows the
// on-us symbol up to the next symbol. An amount field (A...A) is left out. Each text is as read,
// its blanks kept; the symbols may be in either case, and D is the dash.
struct CodeLineLayout {
  bool has_transit = false;  // two transit symbols
  std::string routing, account, serial;
  bool account_closed = false;  // the account ends at its on-us symbol
  bool serial_auxiliary = false;
  // A blank where a character may be missing: between two characters of the field, or directly
  // before its closing symbol.
  bool routing_gap = false, account_gap = false, serial_gap = false;
};
CodeLineLayout ReadCodeLineLayout(std::string_view line);

// A code line's fields by its layout, as the boxes hold them: blanks and dashes dropped. A person
// who types a line may leave a check number of three or four characters at the head of the
// on-us field, split from the account by a blank or dash: it is taken as the check number when
// the line has no serial field of its own.
CodeLineFields FieldsOfTypedLine(const std::string& line);

// Where the MICR box's line came from: as the scanner read it, or typed (or corrected) by the
// person. A scanner reads a missing character as a blank and its own field split then shifts the
// fields; the person's blanks are the person's.
enum class LineSource { kScanner, kPerson };

// The review of the MICR box's line against the routing, account and check-number boxes; one
// message per field, each followed by CR LF; empty when the line and the boxes agree, and for an
// empty line (nothing to compare). A field holding "?" is left to UnreadCodeLineProblems.
//
// Both sources: each field the boxes hold must be the line's (a routing or account number that
// differs, a check number that differs).
// The scanner's line also: no blank where a character may be missing in the routing or account
// field (the scanner drops it and charges a number a digit short or shifted), and a serial read
// whole: a serial field with such a blank, a check number box left empty, or a check number cut
// from the head or tail of the account field are refused.
std::string CodeLineReviewProblems(const CodeLineFields& fields, LineSource source);

struct CheckEntries {
  engine::CustomerChoice customer;
  std::string routing_number, account_number;
  std::string code_line, check_number;  // the MICR box and the hidden check number
  LineSource line_source = LineSource::kPerson;
  engine::ApplyChoice apply;
  std::string amount_text;  // the Amount box as typed
  engine::Party billing;    // its e-mail and phone are checked
  // The typed entries that reach the gateway, in the window's order.
  std::vector<engine::CaptionedEntry> gateway_entries;
};

struct CheckValidation {
  std::string problems;                // each message followed by CR LF; empty when valid
  std::optional<std::int64_t> amount;  // a payable amount, to be shown with two decimals
};

// Throws kj::AppError (type mismatch) when the total due of a specific invoice is not a number.
CheckValidation ValidateCheckEntries(const CheckEntries& e);

// The request's sign-in for the company: the kind's store settings (user "store:merchant:
// location", password the store key) or the gateway user name and password.
struct SignIn {
  std::string user, password;
};
SignIn ScanSignIn(const GatewayProfile& kind, a_PaymentFunctions::GatewayEnvironment& env,
                  const std::string& company);

// The scanner's files of the last scan.
struct ScanFiles {
  std::filesystem::path front, back;  // first family; back empty when the scan gave none
  std::filesystem::path display;      // second family: the multi-page TIFF (front, back)
};

// The check's images as the request sends them (base64 of single-page TIFFs): for the first
// family its front and back files, for the second the first two pages of its display file. The
// single-page files are made in `scratch` (deleted first, checked afterwards); any step that fails
// fails the whole, so an earlier check's image is never sent. A reader of neither family gives
// no images.
struct CheckImages {
  bool from_scanner = false;
  std::string front_base64, back_base64;
};
kj::base::StatusOr<CheckImages> CheckImagesFor(ReaderFamily family, const ScanFiles& files,
                                               const std::filesystem::path& scratch);

// The request fragment of the scanned check (entries.scan filled from the images).
std::string WriteCheckRequest(engine::PaymentEntries entries, const CheckImages& images,
                              const GatewayProfile& kind, const SignIn& sign_in);

}  // namespace kj::checkscan_window
