// The sixteen scanner commands: a template each, with parameter places the builders fill.
//
// Two-pass sizing: a null buffer or one smaller than the command gets nothing but the length.
#include "commands.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace wiredesk {
namespace {

constexpr std::uint8_t DLE = 0x10, DC4 = 0x14, ESC = 0x1B, GS = 0x1D;

struct Template {
  std::uint8_t bytes[14];
  std::uint32_t length;
};

// CommandTemplates; p marks a parameter place (stored as 00 unless said).
constexpr Template kTemplates[16] = {
    {{GS, 0x28, 0x47, 0x02, 0x00, 0x51, 0x30}, 7},                           // 1  GS ( G
    {{GS, 0x28, 0x47, 0x02, 0x00, 0x52, 0x30}, 7},                           // 2  GS ( G
    {{GS, 0x28, 0x47, 0x02, 0x00, 0x55, 0x30}, 7},                           // 3  GS ( G
    {{GS, 0x28, 0x7A, 0x00, 0x00, 0x2A}, 6},                                 // 4  GS ( z pL pH 2A data
    {{GS, 0x28, 0x7A, 0x03, 0x00, 0x2D, 0x30, 0x00}, 8},                     // 5  GS ( z .. p
    {{GS, 0x28, 0x7A, 0x02, 0x00, 0x2E, 0x30}, 7},                           // 6  GS ( z
    {{GS, 0x28, 0x7A, 0x09, 0x00, 0x3F, 0x00, 0x00, 0x30, 0x03, 0x00, 0x30, 0x00, 0x00}, 14},  // 7
    {{GS, 0x28, 0x7A, 0x04, 0x00, 0x48, 0x00, 0x00, 0x00}, 9},               // 8  GS ( z 48 p p p
    {{DLE, DC4, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00}, 8},                     // 9  DLE DC4 3
    {{DLE, DC4, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}, 10},        // 10 DLE DC4 8
    {{GS, 0x67, 0x32, 0x00, 0x00, 0x00}, 6},                                 // 11 GS g 2 nL nH
    {{GS, 0x67, 0x30, 0x00, 0x00, 0x00}, 6},                                 // 12 GS g 0 nL nH
    {{DLE, DC4, 0x07, 0x00}, 4},                                             // 13 DLE DC4 7 p
    {{GS, 0x49, 0x00}, 3},                                                   // 14 GS I p
    {{ESC, 0x28, 0x73, 0x04, 0x00, 0x31, 0x00, 0x00, 0x00}, 9},              // 15 ESC ( s
    {{GS, 0x28, 0x48, 0x03, 0x00, 0x31, 0x30, 0x02}, 8},                     // 16 GS ( H
};

std::uint8_t Low(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t High(std::uint32_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

// Copies template `number` (1-based) when it fits; `fill` then sets the parameter places.
template <class Fill>
int32_t Build(int number, std::uint8_t* buffer, std::uint32_t* size, Fill fill) {
  if (size == nullptr) return -1;
  const Template& t = kTemplates[number - 1];
  if (buffer != nullptr && *size >= t.length) {
    std::memcpy(buffer, t.bytes, t.length);
    fill(buffer);
  }
  *size = t.length;
  return 0;
}

int32_t Plain(int number, std::uint8_t* buffer, std::uint32_t* size) {
  return Build(number, buffer, size, [](std::uint8_t*) {});
}

// Builder 4 carries the caller's data: n 16-bit units after a six-byte head whose count field
// holds 2n + 1 in its 16 bits. A length that 32 bits cannot hold never fits a buffer (the size
// answered is the largest there is); a null data pointer gives units of zero.
int32_t Build04(WireDeskCommands*, std::uint8_t* buffer, std::uint32_t* size, const void* data,
                std::uint32_t units) {
  if (size == nullptr) return -1;
  const std::uint64_t length = 6 + 2 * static_cast<std::uint64_t>(units);
  if (buffer != nullptr && length <= UINT32_MAX && *size >= length) {
    std::memcpy(buffer, kTemplates[3].bytes, 6);
    const std::uint32_t count = 2 * units + 1;
    buffer[3] = Low(count);
    buffer[4] = High(count);
    if (units != 0) {
      if (data != nullptr) {
        std::memcpy(buffer + 6, data, 2 * static_cast<std::size_t>(units));
      } else {
        std::memset(buffer + 6, 0, 2 * static_cast<std::size_t>(units));
      }
    }
  }
  *size = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX));
  return 0;
}

void Destroy(WireDeskCommands* self, int32_t flags) {
  if (flags & 1) ::operator delete(self);
}

const WireDeskCommandsOperations kOperations = {
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s) { return Plain(1, b, s); },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s) { return Plain(2, b, s); },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s) { return Plain(3, b, s); },
    Build04,
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t value) {
      return Build(5, b, s, [&](std::uint8_t* p) { p[7] = static_cast<std::uint8_t>(std::min(value / 5, 8u)); });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t) { return Plain(6, b, s); },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t first, std::uint32_t second,
       std::uint32_t third) {
      return Build(7, b, s, [&](std::uint8_t* p) {
        p[8] = first == 0 ? 0x31 : 0x30;
        p[9] = (third & 1) ? 0x07 : 0x03;
        p[10] = Low(second);
      });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t first, std::uint32_t second,
       std::uint32_t third) {
      return Build(8, b, s, [&](std::uint8_t* p) {
        p[6] = Low(first);
        p[7] = Low(second);
        p[8] = Low(third);
      });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t first, std::uint32_t second,
       std::uint32_t third, std::uint32_t fourth) {
      return Build(9, b, s, [&](std::uint8_t* p) {
        p[3] = Low(second);
        p[5] = Low(first);
        p[6] = static_cast<std::uint8_t>(std::min((third & 0xFFFF) / 100, 8u));
        p[7] = static_cast<std::uint8_t>(std::min((fourth & 0xFFFF) / 100, 8u));
      });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s) { return Plain(10, b, s); },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t counter) {
      return Build(11, b, s, [&](std::uint8_t* p) {
        p[4] = Low(counter);
        p[5] = High(counter);
      });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t counter) {
      return Build(12, b, s, [&](std::uint8_t* p) {
        p[4] = Low(counter);
        p[5] = High(counter);
      });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t n) {
      return Build(13, b, s, [&](std::uint8_t* p) { p[3] = Low(n); });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t n) {
      return Build(14, b, s, [&](std::uint8_t* p) { p[2] = Low(n); });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s, std::uint32_t first, std::uint32_t second) {
      return Build(15, b, s, [&](std::uint8_t* p) {
        p[6] = Low(first);
        p[7] = Low(second);
        p[8] = High(second);
      });
    },
    [](WireDeskCommands*, std::uint8_t* b, std::uint32_t* s) { return Plain(16, b, s); },
    Destroy,
};

}  // namespace

WireDeskCommands* NewCommands() {
  void* memory = ::operator new(sizeof(WireDeskCommands), std::nothrow);
  if (memory == nullptr) return nullptr;
  return new (memory) WireDeskCommands{&kOperations};
}

}  // namespace wiredesk
