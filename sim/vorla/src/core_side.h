// The simulated device core's and settings module's side of their contracts with the scanner API
// library, declared here on their own: operation tables in table order (numbered from 1), the
// callback interfaces the library hands over, and the records both sides read and write, byte
// for byte. Nothing here comes from the library, so a layout that differs fails a test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::vorla {

// A module instance as the loader hands it out: its table of operations first.
struct Instance {
  const void* operations;
};

// ---- Callback interfaces (registered with operations 9, 11 and 13) ----

struct EventSink;
struct EventSinkTable {
  void (*onEvent)(EventSink* self, const std::uint8_t* record);  // 1
  void (*destroy)(EventSink* self, std::int32_t flags);          // 2
};
struct EventSink {
  const EventSinkTable* table;
};

struct StatusSink;
struct StatusSinkTable {
  void (*onStatus)(StatusSink* self, std::uint32_t status);                                  // 1
  std::int32_t (*onReply)(StatusSink* self, std::int32_t kind, const std::uint8_t* bytes,
                          std::int32_t length);                                              // 2
  void (*onNotify)(StatusSink* self, std::int32_t first, std::int32_t second);               // 3
};
struct StatusSink {
  const StatusSinkTable* table;
};

struct LinkSink;
struct LinkSinkTable {
  void (*onLinkState)(LinkSink* self, std::int32_t state);  // 1
};
struct LinkSink {
  const LinkSinkTable* table;
};
inline constexpr std::int32_t kLinkLost = 2;

// The device event record, 36 bytes of 32-bit fields. Byte 0 is not part of the format: the
// simulated core leaves it 0.
#pragma pack(push, 1)
struct EventRecord {
  std::uint32_t unused;    // 0
  std::uint32_t eventClass;  // 4: 1 end of run, 2 document data, 3 document flow
  std::uint32_t code;      // 8
  std::uint32_t value;     // 12
  std::uint32_t key;       // 16: the document
  std::uint32_t value20;   // 20: class 2: MICR status
  std::uint32_t value24;   // 24: class 2: further status
  std::uint32_t value28;   // 28: class 2: scan status
  std::uint32_t behaviour; // 32: class 2: handle of the six-byte behaviour record, or 0
};

// Get MICR (operation 31), 1944 bytes.
struct MicrCharacter {
  std::uint16_t position;
  std::uint8_t first, second;
  std::uint16_t firstConfidence, secondConfidence;
};
struct MicrAnswer {
  std::uint32_t readMode;     // 0
  std::uint32_t parseFields;  // 4
  std::uint32_t readFlag;     // 8: 1 when the line was read in the alternative font
  char codeLine[81];          // 12: 80 characters, 81st byte at 92
  std::uint8_t gap1[47];
  MicrCharacter characters[81];  // 140
  std::uint8_t gap2[376];
  struct Field {
    char text[81];
    std::uint8_t gap[47];
  } fields[6];                // 1164, 1292, 1420, 1548, 1676, 1804
  std::int32_t checkType;     // 1932
  std::int32_t countryCode;   // 1936
  std::uint32_t fieldStatus;  // 1940: non-zero when the line would not split into its fields
};

// Get image (operation 30), 64 bytes.
struct ImageAsk {
  std::uint32_t face;             // 0: 1 back
  std::uint32_t format;           // 4
  std::uint32_t color;            // 8: 0 or 1
  std::uint32_t depth;            // 12: 1 or 8
  std::uint32_t resolutionIndex;  // 16: 0 to 3, or 52
  std::uint32_t qualityExtra;     // 20: 128 and more
  std::uint32_t crop;             // 24: handle of four 32-bit values, or 0
  std::uint32_t resolutionX;      // 28: 1000, 1200 or 2000
  std::uint32_t resolutionY;      // 32
  std::uint32_t extension;        // 36: handle of the extension bytes, or 0
  std::uint32_t extensionLength;  // 40
  std::uint32_t printTiming;      // 44: 0, 1 or 2
  std::uint32_t value1;           // 48: answered: width in dots
  std::uint32_t value2;           // 52: answered: height in dots
  std::uint32_t image;            // 56: answered: handle of the image
  std::uint32_t imageSize;        // 60: answered
};

// MICR run settings (operation 4), 28 bytes; a pass record, 16 bytes.
struct MicrRunSettings {
  std::uint16_t waitForDecision;  // 0: 1 when a process record asks the application to decide
  std::uint16_t runKind;          // 2: 0 continuous, 100 otherwise
  std::uint32_t zero;             // 4
  std::uint32_t retry;            // 8: 0 to 3
  std::uint32_t faultsAsDetail;   // 12
  std::uint32_t passes[3];        // 16: handles... pointers to pass records, or 0
};
struct PassRecord {
  std::uint32_t mode, level, first, second;
};

// Scan run settings (operation 5), 32 bytes.
struct ScanRunSettings {
  std::uint32_t rotate;       // 0: 0 or 1
  std::uint32_t autoSize;     // 4: 0 or 1
  std::uint32_t cutSize;      // 8: dots / 10
  std::uint32_t zeros;        // 12: pointer to 8 bytes of zero
  std::uint32_t scanArea;     // 16: pointer to the scan area in dots
  std::uint32_t crops;        // 20: pointer to the cropping areas, or 0
  std::uint32_t cropCount;    // 24
  float deskew;               // 28
};

// A step record (operation 7), 12 bytes.
struct StepRecord {
  std::uint32_t kind;
  std::uint16_t value, report, action, flow;
};
#pragma pack(pop)

static_assert(sizeof(EventRecord) == 36);
static_assert(offsetof(EventRecord, behaviour) == 32);
static_assert(sizeof(MicrCharacter) == 8);
static_assert(sizeof(MicrAnswer) == 1944);
static_assert(offsetof(MicrAnswer, readFlag) == 8);
static_assert(offsetof(MicrAnswer, codeLine) == 12);
static_assert(offsetof(MicrAnswer, characters) == 140);
static_assert(offsetof(MicrAnswer, fields) == 1164);
static_assert(offsetof(MicrAnswer, fields) + 5 * sizeof(MicrAnswer::Field) == 1804);
static_assert(offsetof(MicrAnswer, checkType) == 1932);
static_assert(offsetof(MicrAnswer, countryCode) == 1936);
static_assert(offsetof(MicrAnswer, fieldStatus) == 1940);
static_assert(sizeof(ImageAsk) == 64);
static_assert(offsetof(ImageAsk, qualityExtra) == 20);
static_assert(offsetof(ImageAsk, extension) == 36);
static_assert(offsetof(ImageAsk, printTiming) == 44);
static_assert(offsetof(ImageAsk, image) == 56);
static_assert(offsetof(ImageAsk, imageSize) == 60);
static_assert(sizeof(MicrRunSettings) == 28);
static_assert(sizeof(PassRecord) == 16);
static_assert(sizeof(ScanRunSettings) == 32);
static_assert(sizeof(StepRecord) == 12);

}  // namespace sim::vorla

namespace sim::vorla {

// ---- The settings module (HiveAccess): its instance's operations ----

struct HiveValueRecord {
  std::uint32_t value;  // the number, or the handle of a zero-terminated text
  std::uint32_t kind;   // 1 number, 2 text; 0 after operation 11
};
static_assert(sizeof(HiveValueRecord) == 8);
inline constexpr std::uint32_t kHiveNumber = 1, kHiveText = 2;

struct Store;
struct StoreTable {
  std::int32_t (*openByDeviceName)(Store* self, const char* device_name);       // 1
  std::int32_t (*openByPort)(Store* self, const char* port);                    // 2
  std::int32_t (*close)(Store* self);                                           // 3
  std::int32_t (*reserved4)(Store* self);                                       // 4
  std::int32_t (*portName)(Store* self, char* buffer, std::int32_t size);       // 5
  std::int32_t (*openRoot)(Store* self);                                        // 6
  std::int32_t (*openSubKey)(Store* self, const char* path, std::int32_t one);  // 7
  std::int32_t (*closeSubKey)(Store* self);                                     // 8
  std::int32_t (*readValue)(Store* self, const char* name, HiveValueRecord* v); // 9
  std::int32_t (*reserved10)(Store* self);                                      // 10
  std::int32_t (*resetValue)(Store* self, HiveValueRecord* v);                  // 11
  std::int32_t (*freeValue)(Store* self, HiveValueRecord* v);                   // 12
  void (*destroy)(Store* self, std::int32_t flags);                             // 13
};
static_assert(sizeof(StoreTable) == 13 * sizeof(void (*)()));
struct Store {
  const StoreTable* table;
};

}  // namespace sim::vorla
