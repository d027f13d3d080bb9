// CodeLineSplit: splits a MICR code line, as the scanner reports it, into the fields a check
// application needs: raw line, account, amount, bank, serial, external processing code (EPC),
// transit, check type and country code. Two faces: the exported class CMicrData (a list of
// parsed lines) and the module instance CodeLineSplitParser, whose parse fills a fixed record.
//
// Symbols arrive as letters: T/t transit, O/o on-us, A/a amount, D/d dash. Parsing lowers the
// line and turns every 'd' into '-'.
//
// Thread safety: every public CMicrData operation runs under the object's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "parthub/module.h"

#define CODELINESPLIT_EXPORT __attribute__((visibility("default")))

class CODELINESPLIT_EXPORT CMicrData {
 public:
  enum CheckType : std::int32_t { kPersonal = 1, kBusiness = 2, kUnknown = 99 };
  // parseMode bits: delete blanks, delete dashes from the fields.
  enum : long { kDeleteBlanks = 1, kDeleteDashes = 2 };

  CMicrData();
  virtual ~CMicrData();

  void Setting(long mode);
  // parse != 0: parses a copy of `text` and appends the entry; parse == 0: converts `text`
  // itself (lower case, 'd' to '-') and appends it as a raw line with no fields. check != 0:
  // answers CheckDigit of the last entry, else 1.
  int Add(std::string& text, int parse, int check);
  // -1 empties the list; 0 to count-1 removes that entry; anything larger does nothing.
  void Remove(long index);
  long GetSize();
  // The first entry's values; seven empty texts and 99, 99 when the list is empty.
  void GetProperty(std::string& raw, std::string& account, std::string& amount,
                   std::string& bank, std::string& serial, std::string& epc,
                   std::string& transit, long& checkType, long& countryCode);

 private:
  int CheckDigit();
  static void TransOPOSCharacter(std::string& text);
  static long GetNumLen(const std::string& text);
  static void DeleteChar(std::string& text, char c);
  static void SepalateField(std::string text, std::string& left, std::string& right);
  static std::string GetField(std::string& text, char symbol, long mode, int remove);
  static std::string FindSerial(std::string& account);
  static void DeleteSerial(std::string& account, std::string serial);
  static std::string GetSerial(std::string& account);
  void ParseData(const std::string& text);
  void Clean(std::string& field) const;

  std::vector<std::string> rawLines_, accounts_, amounts_, banks_, serials_, epcs_, transits_;
  std::vector<std::int32_t> checkTypes_, countryCodes_;
  long parseMode_ = 0;
  std::mutex lock_;
};

extern "C" {

// The request parse reads (filled by the caller by position).
typedef struct CodeLineParseRequest {
  uint8_t reserved0[8];
  int32_t copyOnly;   // non-zero: copy the text to the result unchanged and parse nothing
  uint8_t reserved12[8];
  char text[1152];    // the raw code line, zero-terminated
  uint8_t lineOnly;   // non-zero: keep the line without splitting it into fields
} CodeLineParseRequest;

// The record parse fills (1940 bytes); splitFields is read.
typedef struct CodeLineParseResult {
  uint8_t reserved0[4];
  int32_t splitFields;  // non-zero asks for the split into fields
  uint8_t reserved8[4];
  char raw[1152];
  char account[128];
  char amount[128];
  char bank[128];
  char serial[128];
  char epc[128];
  char transit[128];
  int32_t checkType;
  int32_t countryCode;
} CodeLineParseResult;

typedef struct CodeLineSplitParser CodeLineSplitParser;
typedef struct CodeLineSplitParserOperations {
  int32_t (*Reserved1)(CodeLineSplitParser *self, int32_t a, int32_t b);                        /* 1 */
  int32_t (*Parse)(CodeLineSplitParser *self, const CodeLineParseRequest *request,
                   CodeLineParseResult *result);                                              /* 2 */
  void (*Destroy)(CodeLineSplitParser *self, int32_t flags);                                   /* 3 */
} CodeLineSplitParserOperations;
struct CodeLineSplitParser {
  const CodeLineSplitParserOperations *operations;
};

}  // extern "C"

static_assert(offsetof(CodeLineParseRequest, copyOnly) == 8);
static_assert(offsetof(CodeLineParseRequest, text) == 20);
static_assert(offsetof(CodeLineParseRequest, lineOnly) == 1172);
static_assert(offsetof(CodeLineParseResult, splitFields) == 4);
static_assert(offsetof(CodeLineParseResult, raw) == 12);
static_assert(offsetof(CodeLineParseResult, account) == 1164);
static_assert(offsetof(CodeLineParseResult, amount) == 1292);
static_assert(offsetof(CodeLineParseResult, bank) == 1420);
static_assert(offsetof(CodeLineParseResult, serial) == 1548);
static_assert(offsetof(CodeLineParseResult, epc) == 1676);
static_assert(offsetof(CodeLineParseResult, transit) == 1804);
static_assert(offsetof(CodeLineParseResult, checkType) == 1932);
static_assert(offsetof(CodeLineParseResult, countryCode) == 1936);
static_assert(sizeof(CodeLineParseResult) == 1940);
PARTHUB_TABLE_HAS(CodeLineSplitParserOperations, 3);
PARTHUB_OPERATION_AT(CodeLineSplitParserOperations, Destroy, 3);
