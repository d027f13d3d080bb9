/*
 * Turns the numeric results of two scanner interfaces, OPOS and a second API, into text for logs
 * and screens, and sorts them into ScannerFault values. The text functions look a code up in
 * constant tables and differ mainly in what they return when a code has no row. On the other path,
 * OposFault or ApiFault reduces a raw code to a fault, FirstToAct picks one of two faults, and
 * FaultAdvice words it for the user. Nothing here keeps state, so the functions can be called in
 * any order.
 */
#include "app/checkscanner/result_texts.h"

#include <array>
#include <string_view>

#include "OposCommon/OposConstants.h"
#include "chequeapi/result_codes.h"

namespace kj::checkscanner {
namespace {

// The view points at a string literal, which lives as long as the program. The public functions
// still copy it into a std::string before returning it.
struct CodeText {
  std::int32_t code;
  std::string_view text;
};

// An empty advice is allowed, as for 20034: TextAndAdvice then ends its result with the line
// break.
struct ExtendedText {
  std::int32_t code;
  std::string_view text;
  std::string_view advice;
};

// OPOS result codes. 100 has no text; 114 is shown only by ResultCodeStr.
constexpr CodeText kOposTexts[] = {
    {opos::OPOS_E_CLOSED, "CLOSED: The scanner is closed."},
    {opos::OPOS_E_CLAIMED, "CLAIMED: The scanner is claimed by another process."},
    {opos::OPOS_E_NOTCLAIMED, "NOTCLAIMED: The scanner has not been claimed."},
    {opos::OPOS_E_NOSERVICE, "NOSERVICE: The scanner service is not available."},
    {opos::OPOS_E_DISABLED, "DISABLED: The scanner is currently disabled."},
    {opos::OPOS_E_ILLEGAL, "ILLEGAL: The scanner considers the last operation to be illegal"},
    {opos::OPOS_E_NOHARDWARE, "NOHARDWARE: A scanner could not be found."},
    {opos::OPOS_E_OFFLINE, "OFFLINE: The scanner is off line."},
    {opos::OPOS_E_NOEXIST, "NOEXIST: Cannot verify specified value."},
    {opos::OPOS_E_EXISTS, "EXISTS: Cannot modify specified value."},
    {opos::OPOS_E_FAILURE, "FAILURE: The scanner cannot complete the requested operation."},
    {opos::OPOS_E_TIMEOUT, "TIMEOUT: The scanner is not responding to the requested operation."},
    {opos::OPOS_E_BUSY,
     "BUSY: The scanner is currently busy with a previously requested operation."},
    {opos::OPOS_E_EXTENDED, "Extended"},
};
// Both ends are inclusive. ResultCodeStr uses them to tell a known code without text, which gives
// an empty string, from a foreign one, which gives its digits: 100 gives "" and 99 gives "99".
constexpr std::int32_t kOposFirst = 100, kOposLast = 114;

// The scanner's warnings (10002 and 10003 have no text).
constexpr ExtendedText kWarnings[] = {
    {10000, "Warning: Scanner - Auto Clear Timeout setting not optimum.",
     "Please set the scanner's Auto Clear Timeout parameter to -1"},
    {10001, "Warning: Scanner - Possible document double-feed detected.",
     "Please verify that only one document was scanned."},
};
// The range is wider than the two rows of kWarnings, so TextAndAdvice accepts 10002 and 10003 as
// warnings and answers them with a bare line break.
constexpr std::int32_t kWarningsFirst = 10000, kWarningsLast = 10003;

// Service-object and scanner errors; the codes of the range not listed have no text.
constexpr std::string_view kCheckConnection = "Please check scanner connection.";
constexpr std::string_view kCheckFirmware = "Please verify scanner firmware version.";
constexpr std::string_view kCheckPhysical =
    "Please check scanner's physical attributes (Camera bulb; LEDs; etc...).";
// Find scans the rows one by one, so their order and the gaps between codes do not matter to the
// lookup. A gap such as 20021 still lies inside the error range and is therefore treated as known
// but without text.
constexpr ExtendedText kErrors[] = {
    {20000, "Error: Service object - Write to scanner failed.", kCheckConnection},
    {20001, "Error: Service object - Read from scanner failed.", kCheckConnection},
    {20002, "Error: Service object - Establish Communications with scanner failed.",
     kCheckConnection},
    {20010, "Error: Service object - Read image from the scanner failed.", kCheckConnection},
    {20011, "Error: Service object - Scanner command.(Command byte)", kCheckConnection},
    {20012, "Error: Service object - No response from the scanner.", kCheckConnection},
    {20013, "Error: Service object - Failed to get scanner status.", kCheckConnection},
    {20014, "Error: Service object - Not enough resource.", "Please check PC memory."},
    {20015, "Error: Scanner - Undefined command.", kCheckFirmware},
    {20016, "Error: Scanner - Argument out of range.", kCheckFirmware},
    {20017, "Error: Scanner - Checksum.", kCheckFirmware},
    {20018, "Error: Scanner - Configuration.", "Please check scanner configuration parameters."},
    {20019, "Error: Scanner - Unavailable.", kCheckConnection},
    {20020, "Error: Service object - Incompatible scanner firmware version.", kCheckFirmware},
    {20022, "Error: Service object - Scanner self test diagnostics failed.", kCheckPhysical},
    {20023, "Error: Scanner - Error detail [Scanner Fault - Diagnostics check failed].",
     kCheckPhysical},
    {20025, "Error: Scanner - Error detail [MICR processing failed].",
     "Please check scanner MICR reader. (Try again)"},
    {20026, "Error: Scanner - Error detail [Image capture failed].",
     "Please check scanner camera bulb."},
    {20027, "Error: Scanner - Error detail [Image processing failed].",
     "Please check scanner camera bulb."},
    {20028, "Error: Scanner - Error detail [Image storage failed].",
     "Please check scanner memory."},
    {20029, "Error: Scanner - Error detail [OCR processing failed].", kCheckConnection},
    {20030, "Error: Scanner - Error detail [FTP processing failed].",
     "Please check FTP connection."},
    {20032, "Error: Service object - Scanner command.(Echo byte)", kCheckConnection},
    {20033, "Error: Service object - Scanner command.(Reply byte)", kCheckConnection},
    {20034, "Error: Service object - Creating a mutex.", ""},
    {20035, "Error: Service object - Waiting for a mutex.", ""},
    {20037, "Error: Service object - Not implemented.", "Please check firmware version"},
    {20039, "Error: Service object - KVX USB registry entry not found.",
     "Please check firmware version"},
    {20041, "Error: Service object - Printer pass through.", "Please check port C connection"},
    {20042, "Error: Service object - Magnetic stripe reader.",
     "Please check magnetic stripe reader"},
    {20043, "Error: Service object - Creating a tiff image.", ""},
    {20045, "Error: Service object - Printer data.",
     "Please check printer data. (too long; format)"},
    {20046, "Error: Service object - Printer failure.", "Please check printer. (maintenance)"},
    {20047, "Error: Service object - Printer is out of paper.", "Please check printer paper."},
    {20048, "Error: Service object - Printer is open.", "Please check printer head. (close)"},
    {20049, "Error: Service object - Printer power is low.", "Please check printer power source."},
    {20050, "Error: Service object - Printer cutter.", "Please check printer cutter."},
    {20051, "Error: Service object - Printer head is too hot.",
     "Please allow printer head to cool."},
    {20052, "Error: Service object - Printer is waiting.", "Please allow printer to finish."},
    {20053, "Error: Service object - Printer is busy.", "Printer is unavailable."},
    {20054, "Error: Service object - Document feed failed.",
     "Please remove document and try again."},
    {20060, "Error: Service object - Invalid image options specified.",
     "Please select different image options."},
    {20061, "Error: Service object - Imager does not support ImageOptions setting.",
     "Please change the color option or change the desired dpi setting."},
};
// Each end lies one step outside the listed rows. 19999 and 20062 thus count as errors without
// text, while 19998 and 20063 are reported as unexpected by TextAndAdvice.
constexpr std::int32_t kErrorsFirst = 19999, kErrorsLast = 20062;

// LocusStr uses the locus itself as the index, so each text must stand at the position of the
// number it begins with. A new locus goes at the end, and the bound follows from the array's size.
constexpr std::string_view kLoci[] = {"0 - Not defined", "1 - Output", "2 - Input",
                                      "3 - Input Data"};

// This table serves only OposOpenResultText. The result of an open call is kept apart from the
// codes in kOposTexts, and neither lookup falls back on the other.
constexpr CodeText kOpenResults[] = {
    {opos::OPOS_OR_ALREADYOPEN, "Control Object already open."},
    {opos::OPOS_OR_REGBADNAME,
     "The registry does not contain a key for the specified device name."},
    {opos::OPOS_OR_REGPROGID,
     "Could not read the device name key's default value, or could not convert this Prog ID to "
     "a valid Class ID."},
    {opos::OPOS_OR_CREATE,
     "Could not create a service object instance, or could not get its IDispatch interface."},
    {opos::OPOS_OR_BADIF,
     "The service object does not support one or more of the methods required by its release."},
    {opos::OPOS_OR_FAILEDOPEN,
     "The service object returned a failure status from its open call, but doesn't have a more "
     "specific failure code."},
    {opos::OPOS_OR_BADVERSION, "The service object major version number is not 1."},
    {opos::OPOS_ORS_NOPORT,
     "Port access required at open, but configured port is invalid or inaccessible."},
    {opos::OPOS_ORS_NOTSUPPORTED, "Service Object does not support the specified device."},
    {opos::OPOS_ORS_CONFIG, "Service Object Configuration information error."},
};

// The first family's API results by name (-360, -380, -390 and -410 have none).
#define KJ_API_NAME(name) \
  { name, #name }
// The # operator takes the name as spelled, so each row pairs a constant's value with its own
// identifier as text. The table is read both ways: ChangeErrorCode goes from number to name and
// ApiFaultNamed from name to number. Renaming a constant therefore also changes the string that
// ApiFaultNamed accepts.
constexpr CodeText kApiNames[] = {
    KJ_API_NAME(SUCCESS),
    KJ_API_NAME(ERR_TYPE),
    KJ_API_NAME(ERR_OPENED),
    KJ_API_NAME(ERR_NO_PRINTER),
    KJ_API_NAME(ERR_NO_TARGET),
    KJ_API_NAME(ERR_NO_MEMORY),
    KJ_API_NAME(ERR_HANDLE),
    KJ_API_NAME(ERR_TIMEOUT),
    KJ_API_NAME(ERR_ACCESS),
    KJ_API_NAME(ERR_PARAM),
    KJ_API_NAME(ERR_NOT_SUPPORT),
    KJ_API_NAME(ERR_OFFLINE),
    KJ_API_NAME(ERR_NOT_VORLA),
    KJ_API_NAME(ERR_WITHOUT_CB),
    KJ_API_NAME(ERR_BUFFER_OVER_FLOW),
    KJ_API_NAME(ERR_REGISTRY),
    KJ_API_NAME(ERR_ENABLE),
    KJ_API_NAME(ERR_DISK_FULL),
    KJ_API_NAME(ERR_NO_IMAGE),
    KJ_API_NAME(ERR_ENTRY_OVER),
    KJ_API_NAME(ERR_CROPAREAID),
    KJ_API_NAME(ERR_EXIST),
    KJ_API_NAME(ERR_NOT_FOUND),
    KJ_API_NAME(ERR_IMAGE_FILEOPEN),
    KJ_API_NAME(ERR_IMAGE_UNKNOWNFORMAT),
    KJ_API_NAME(ERR_IMAGE_FAILED),
    KJ_API_NAME(ERR_WORKAREA_NO_MEMORY),
    KJ_API_NAME(ERR_WORKAREA_UNKNOWNFORMAT),
    KJ_API_NAME(ERR_WORKAREA_FAILED),
    KJ_API_NAME(ERR_IMAGE_FILEREAD),
    KJ_API_NAME(ERR_PAPERINSERT_TIMEOUT),
    KJ_API_NAME(ERR_EXEC_FUNCTION),
    KJ_API_NAME(ERR_EXEC_MICR),
    KJ_API_NAME(ERR_EXEC_SCAN),
    KJ_API_NAME(ERR_SS_NOT_EXIST),
    KJ_API_NAME(ERR_SPL_NOT_EXIST),
    KJ_API_NAME(ERR_SPL_PAUSED),
    KJ_API_NAME(ERR_RESET),
    KJ_API_NAME(ERR_THREAD),
    KJ_API_NAME(ERR_ABORT),
    KJ_API_NAME(ERR_MICR),
    KJ_API_NAME(ERR_SCAN),
    KJ_API_NAME(ERR_LINE_OVERFLOW),
    KJ_API_NAME(ERR_NOT_EXEC),
    KJ_API_NAME(ERR_SIZE),
    KJ_API_NAME(ERR_PAPER_PILED),
    KJ_API_NAME(ERR_PAPER_JAM),
    KJ_API_NAME(ERR_COVER_OPEN),
    KJ_API_NAME(ERR_MICR_NODATA),
    KJ_API_NAME(ERR_MICR_BADDATA),
    KJ_API_NAME(ERR_MICR_PARSE),
    KJ_API_NAME(ERR_MICR_NOISE),
    KJ_API_NAME(ERR_SCN_COMPRESS),
    KJ_API_NAME(ERR_PAPER_EXIST),
    KJ_API_NAME(ERR_PAPER_INSERT),
    KJ_API_NAME(ERR_EXEC_SCAN_CHECK_CONTINUOUS),
    KJ_API_NAME(ERR_EXEC_SCAN_CHECK_ONEBYONE),
    KJ_API_NAME(ERR_EXEC_SCAN_IDCARD),
    KJ_API_NAME(ERR_EXEC_PRINT_ROLLPAPER),
    KJ_API_NAME(ERR_EXEC_PRINT_VALIDATION),
    KJ_API_NAME(ERR_FORM_LENGTH),
    KJ_API_NAME(ERR_MECHANICAL),
};
#undef KJ_API_NAME

// Works for either row type because both have a code member, and deduces the table's length from
// the array. The result points into the constant table and needs no freeing; it is null when no
// row matches, which callers must test before use. If a code were listed twice, the first row
// would win.
template <class Row, std::size_t N>
const Row* Find(const Row (&table)[N], std::int32_t code) {
  for (const Row& row : table) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Gives two lines, the text and then the advice, joined by "\r\n". For 20014 that is "Error:
// Service object - Not enough resource." followed by "Please check PC memory." on the second line.
std::string TextAndAdvice(std::int32_t extended) {
  const bool warning = extended >= kWarningsFirst && extended <= kWarningsLast;
  const bool error = extended >= kErrorsFirst && extended <= kErrorsLast;
  // Only a code outside both ranges is named in the result; 0 gives "Unexpected ResultCodeExtended
  // [0]". Codes inside a range but without a row pass this test and are handled after the lookup.
  if (!warning && !error) {
    return "Unexpected ResultCodeExtended [" + std::to_string(extended) + "]";
  }
  // The two ranges do not overlap and one of them is known to hold here, so a code that is not a
  // warning must be an error and one table is enough.
  const ExtendedText* row = warning ? Find(kWarnings, extended) : Find(kErrors, extended);
  // Keeps the two-line form with both lines empty, so a caller that splits at the line break still
  // finds one.
  if (row == nullptr) return "\r\n";
  return std::string(row->text) + "\r\n" + std::string(row->advice);
}

}  // namespace

// The extended code counts only when the result code is OPOS_E_EXTENDED or higher; below that it
// is ignored. OPOS_E_EXTENDED with 20047 gives the out-of-paper text and its advice, while
// OPOS_E_OFFLINE with 20047 gives only the off-line text. A lower code without a row, such as 100,
// gives an empty string.
std::string ResultCodeText(std::int32_t result_code, std::int32_t extended) {
  // This test comes before the table lookup, so the "Extended" row of kOposTexts is not reached
  // from here.
  if (result_code >= opos::OPOS_E_EXTENDED) return TextAndAdvice(extended);
  const CodeText* row = Find(kOposTexts, result_code);
  return row == nullptr ? std::string() : std::string(row->text);
}

// Names the result code alone, without looking at an extended code, so 114 gives "Extended" here.
std::string ResultCodeStr(std::int32_t result_code) {
  if (result_code < kOposFirst || result_code > kOposLast) return std::to_string(result_code);
  const CodeText* row = Find(kOposTexts, result_code);
  return row == nullptr ? std::string() : std::string(row->text);
}

// Unlike TextAndAdvice, this leaves out the advice, returns plain digits for a code out of range
// and an empty string for a gap. 20047 gives its error text, 20021 gives "" and 500 gives "500".
std::string ResultCodeExtendedStr(std::int32_t extended) {
  // The split value picks both the range and the table. Everything above 10001 is measured against
  // the error range, so 10002 comes back as "10002".
  const bool low = extended <= 10001;
  const std::int32_t first = low ? kWarningsFirst : kErrorsFirst;
  const std::int32_t last = low ? kWarningsLast : kErrorsLast;
  if (extended < first || extended > last) return std::to_string(extended);
  const ExtendedText* row = low ? Find(kWarnings, extended) : Find(kErrors, extended);
  return row == nullptr ? std::string() : std::string(row->text);
}

// A locus with an entry gives its text, as 2 gives "2 - Input"; any other value gives its digits,
// as 4 gives "4".
std::string LocusStr(std::int32_t locus) {
  // The negative test must stand before the indexing below. The size is cast to a signed type so
  // that the comparison is not made in unsigned arithmetic, where a negative locus would look
  // huge.
  if (locus < 0 || locus >= static_cast<std::int32_t>(std::size(kLoci))) {
    return std::to_string(locus);
  }
  return std::string(kLoci[locus]);
}

// A code without a row gives the fixed text "Not expected." and the number is not repeated in it,
// so a caller that needs the number must add it.
std::string OposOpenResultText(std::int32_t open_result) {
  const CodeText* row = Find(kOpenResults, open_result);
  return row == nullptr ? std::string("Not expected.") : std::string(row->text);
}

// A result without a name comes back as its digits, so the string is never empty: -360 gives
// "-360".
std::string ChangeErrorCode(std::int32_t api_result) {
  const CodeText* row = Find(kApiNames, api_result);
  return row == nullptr ? std::to_string(api_result) : std::string(row->text);
}

// The extended code is looked at only for OPOS_E_FAILURE and OPOS_E_EXTENDED; for the other result
// codes the result code alone decides.
ScannerFault OposFault(std::int32_t result_code, std::int32_t extended) {
  // The scanner stays connected and gave no reply: the driver's no-reply code, in an error event
  // or with the failure of a call the lost link ended (a scanner that left answers 20000).
  constexpr std::int32_t kNoReply = 20001;
  switch (result_code) {
    case opos::OPOS_E_FAILURE:
      // Any extended value other than 20001, including 0, makes a plain failure count as a lost
      // connection.
      return extended == kNoReply ? ScannerFault::kNotAnswering : ScannerFault::kNotConnected;
    case opos::OPOS_E_CLOSED:
    case opos::OPOS_E_NOSERVICE:
    case opos::OPOS_E_NOHARDWARE:
    case opos::OPOS_E_OFFLINE:
      return ScannerFault::kNotConnected;
    case opos::OPOS_E_CLAIMED: return ScannerFault::kInUse;
    case opos::OPOS_E_TIMEOUT:
    case opos::OPOS_E_BUSY:
    case 999:
      return ScannerFault::kNotAnswering;
    case opos::OPOS_E_EXTENDED:
      // Must come before the range test below, because 20001 lies between 20000 and 20002 and
      // would otherwise be reported as not connected.
      if (extended == kNoReply) return ScannerFault::kNotAnswering;
      if ((extended >= 20000 && extended <= 20002) || (extended >= 20010 && extended <= 20013) ||
          extended == 20019) {
        return ScannerFault::kNotConnected;
      }
      // Takes in the MICR and image steps only. OCR and FTP failures, 20029 and 20030, fall
      // through to kOther.
      if (extended >= 20025 && extended <= 20028) return ScannerFault::kNotRead;
      if (extended == 20054) return ScannerFault::kJam;
      // The other listed warning, 10000, concerns a timeout setting and ends as kOther.
      if (extended == 10001) return ScannerFault::kDoubleFeed;
      return ScannerFault::kOther;
    default: return ScannerFault::kOther;
  }
}

// Covers more codes than OposFault has a fault of its own for: 20023, 20029 and 20030 are true
// here but map to kOther there. 20024 is left out although its neighbours are in.
bool IsDocumentFlagCode(std::int32_t extended) {
  return extended == 10001 || extended == 20023 || (extended >= 20025 && extended <= 20030) ||
         extended == 20054;
}

// Returns whichever of the two faults stands earlier in the list below, so kNotRead with kJam
// gives kJam in either order. When neither is listed, a wins and b is dropped: kOther with kInUse
// gives kOther. A listed fault also beats an unlisted one, so kNotConnected with kNotRead gives
// kNotRead.
ScannerFault FirstToAct(ScannerFault a, ScannerFault b) {
  // The order of this list is the ranking. The two faults that may mean a double feed come first,
  // as their advice has each check scanned again, which the advice for a jam would not tell the
  // user.
  for (ScannerFault f : {ScannerFault::kDoubleFeed, ScannerFault::kFeedFailedMaybeDouble,
                         ScannerFault::kJam, ScannerFault::kFeedFailed, ScannerFault::kNotRead}) {
    if (a == f || b == f) return f;
  }
  return a;
}

// SUCCESS has no case and would end as kOther, so callers must rule it out before asking for a
// fault.
ScannerFault ApiFault(std::int32_t api_result) {
  switch (api_result) {
    case ERR_NO_PRINTER:
    case ERR_NO_TARGET:
    case ERR_HANDLE:
    case ERR_OFFLINE:
    case ERR_NOT_FOUND:
    case ERR_NOT_VORLA:
    case ERR_ENABLE:
    case ERR_ACCESS:  // the device went away, or did not answer its start
      return ScannerFault::kNotConnected;
    case ERR_OPENED: return ScannerFault::kInUse;
    case ERR_TIMEOUT: return ScannerFault::kNotAnswering;
    case ERR_PAPERINSERT_TIMEOUT: return ScannerFault::kNoCheck;
    case ERR_PAPER_INSERT: return ScannerFault::kBadInsert;  // a check was there, put in wrongly
    case ERR_PAPER_JAM:
    case ERR_MECHANICAL:
      return ScannerFault::kJam;
    case ERR_PAPER_PILED: return ScannerFault::kDoubleFeed;  // two sheets taken at once
    case ERR_COVER_OPEN: return ScannerFault::kCoverOpen;
    // A check without usable MICR data and one without an image share a fault, since the advice is
    // the same: scan it again.
    case ERR_EXEC_MICR:
    case ERR_MICR:
    case ERR_MICR_NODATA:
    case ERR_MICR_BADDATA:
    case ERR_MICR_PARSE:
    case ERR_MICR_NOISE:
    case ERR_SCAN:  // the document's image could not be had
      return ScannerFault::kNotRead;
    default: return ScannerFault::kOther;
  }
}

// Undoes ChangeErrorCode and then maps the code as usual; the match is exact, including case.
// Digits such as "-360" match no row and give kOther, as ApiFault does for that number. A constant
// given its own case in ApiFault needs a row in kApiNames too, or its name would end as kOther
// here.
ScannerFault ApiFaultNamed(std::string_view name) {
  for (const CodeText& row : kApiNames) {
    if (row.text == name) return ApiFault(row.code);
  }
  return ScannerFault::kOther;
}

// OposFault and ApiFault do not return kNotInstalled, kFeedFailed or kFeedFailedMaybeDouble, so
// those texts appear only when a caller chooses the fault itself.
std::string FaultAdvice(ScannerFault fault) {
  switch (fault) {
    case ScannerFault::kNotInstalled:
      return "The check scanner's software is not installed on this computer.  Install it, then "
             "press Scan again.";
    case ScannerFault::kNotConnected:
      return "The check scanner is not connected.  Connect it and turn it on, then press Scan "
             "again.";
    case ScannerFault::kInUse:
      return "The check scanner is in use by another program.  Close that program, then press "
             "Scan again.";
    case ScannerFault::kNotAnswering:
      return "The check scanner did not answer.  Wait a moment and check its connection, then "
             "press Scan again.";
    case ScannerFault::kNoCheck:
      return "There is no check in the scanner.  Put the check in, then press Scan again.";
    case ScannerFault::kBadInsert:
      return "The check did not go into the scanner properly.  Put it in again, then press Scan "
             "again.";
    case ScannerFault::kFeedFailedMaybeDouble:
      return "The check did not feed through the scanner properly, and two checks may have gone "
             "through together.  Take them out, then scan each one again.";
    case ScannerFault::kJam:
      return "The check is stuck in the scanner.  Take it out, then press Scan again.";
    case ScannerFault::kFeedFailed:
      return "The check did not feed through the scanner properly.  Please remove the document "
             "and try again.";
    case ScannerFault::kCoverOpen:
      return "The scanner's cover is open.  Close it, then press Scan again.";
    case ScannerFault::kNotRead:
      return "The scanner could not read the check.  Please scan the check again.";
    case ScannerFault::kDoubleFeed:
      return "Two checks may have gone through the scanner together.  Take them out, then scan "
             "each one again.";
    // There is no default label, so a compiler can warn when a new fault lacks a text. The
    // sentence after the switch serves kOther and any value outside the enumeration.
    case ScannerFault::kOther: break;
  }
  return "The check scanner could not finish.  Check the scanner, then scan the check again.";
}

}  // namespace kj::checkscanner
