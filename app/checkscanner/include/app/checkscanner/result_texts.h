// Readable texts of the scanners' result codes, one table per kind of code:
//
//   OPOS result codes 100-114            ResultCodeStr, and the first part of ResultCodeText
//   extended codes 10000-10003 and       ResultCodeExtendedStr; ResultCodeText adds the advice
//     19999-20062 (text and advice)
//   OPOS error loci 0-3                  LocusStr
//   OPOS open results 301-307, 401-403   OposOpenResultText
//   first-family API results 0..-2060    ChangeErrorCode (the ERR_ names)
//
// A code inside a table's range without an entry has the empty text; a code outside every range
// gives a fall-back text (its number, or the fixed texts below), never a failure. Pure and
// thread-safe: the tables are constant data.
//
// Example: ResultCodeText(114, 20014) is
//   "Error: Service object - Not enough resource.\r\nPlease check PC memory."
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kj::checkscanner {

// The description of a failed second-family call: the OPOS text of a ResultCode up to 113; for
// 114 and above (a vendor-extended failure) the extended text, CR LF and the advice of
// `extended`, or "Unexpected ResultCodeExtended [<code>]" outside both extended ranges. A code
// below 100 (a call that failed while the control object says 0) gives the empty text.
std::string ResultCodeText(std::int32_t result_code, std::int32_t extended);

// The OPOS text of a result code 100-114 (100: empty); any other code its decimal number.
std::string ResultCodeStr(std::int32_t result_code);

// Up to 10001 the 10000-10003 table, above it the 19999-20062 table; the text alone, no advice.
// A code outside the chosen table gives its decimal number, one inside without a text "".
std::string ResultCodeExtendedStr(std::int32_t extended);

// "0 - Not defined" .. "3 - Input Data"; any other value its decimal number.
std::string LocusStr(std::int32_t locus);

// The text of an OPOS open result; "Not expected." for a value outside the table.
std::string OposOpenResultText(std::int32_t open_result);

// The ERR_ name of a first-family API result ("SUCCESS" for 0); an unlisted code gives its decimal
// number.
std::string ChangeErrorCode(std::int32_t api_result);

// What the person at the window is told of a scanner fault: what happened and what to do, in
// plain words (the codes and their texts above go to the error log).
enum class ScannerFault {
  kNotInstalled,  // the scanner's software is missing on this computer
  kNotConnected,  // no scanner answers: unplugged, off, or gone
  kInUse,         // another program holds the scanner
  kNotAnswering,  // the scanner is busy or did not answer in time
  kNoCheck,       // no check was put in
  kBadInsert,     // the check was put in wrongly, or pulled out as it was taken in
  kJam,           // the check is stuck
  kFeedFailed,    // the feed of a check that went on out of the track failed
  // the feed failed and the scanner could not say how: two checks may have gone through
  kFeedFailedMaybeDouble,
  kCoverOpen,
  kNotRead,       // the check went through but was not read
  kDoubleFeed,    // more than one check may have gone through at once
  kOther,
};

// A second-family failure by its OPOS result code (and extended code for 114); 999, the
// wrapper's own "closed" or "busy", answers kNotAnswering. The driver's no-reply code 20001 (a
// scanner that stays on the bus and does not answer, or answers too late) is kNotAnswering, in
// an error event (114) and with a failure (111) the lost link ended; the other connection codes
// (20000 a scanner that left, 20002, 20010-20013, 20019) and a failure without 20001 are
// kNotConnected. Any other number (an invocation
// that failed) is kOther. Of the scanner's document faults: a feed that failed (20054, also a
// document that stays in the track) is kJam, the double-feed warning (10001) kDoubleFeed, a
// code line or image the scanner could not capture, process or keep (20025-20028) kNotRead.
ScannerFault OposFault(std::int32_t result_code, std::int32_t extended);
// Whether an extended code (of result 114) is one the scanner's error flags for a document
// raise when it finishes the document: 20023, 20025-20030, 20054 and the double-feed warning
// 10001. A document's flags come together, one event each.
bool IsDocumentFlagCode(std::int32_t extended);
// Of two faults of one document, the one the person must act on first: a double feed before any
// other, then a failed feed that may have been one, a stuck check, a failed feed, a check not
// read, then any other.
ScannerFault FirstToAct(ScannerFault a, ScannerFault b);
// A first-family failure by its API result, or by the name ChangeErrorCode gives it.
ScannerFault ApiFault(std::int32_t api_result);
ScannerFault ApiFaultNamed(std::string_view name);

// Two short sentences: what happened, what to do. Example (kNotConnected): "The check scanner
// is not connected.  Connect it and turn it on, then press Scan again."
std::string FaultAdvice(ScannerFault fault);

}  // namespace kj::checkscanner
