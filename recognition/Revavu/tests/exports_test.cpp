// The built libraries through their exports, loaded by path: constants, speed setting, input
// checks and the result of a waveform in which nothing is found.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Revavu/Blocks.h"

namespace {

struct Library {
  void* handle = nullptr;
  std::int32_t (*version)(char*) = nullptr;
  std::int32_t (*setspeed)(std::int32_t) = nullptr;
  std::int32_t (*recog)(MiRecogBlock*) = nullptr;
  std::uint32_t (*reg)(const void*, std::uint32_t) = nullptr;
  void (*release)(std::uint32_t) = nullptr;

  Library(const char* path, const std::string& prefix) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    version = reinterpret_cast<decltype(version)>(dlsym(handle, (prefix + "version").c_str()));
    setspeed = reinterpret_cast<decltype(setspeed)>(dlsym(handle, (prefix + "setspeed").c_str()));
    recog = reinterpret_cast<decltype(recog)>(dlsym(handle, (prefix + "recog").c_str()));
    reg = reinterpret_cast<decltype(reg)>(dlsym(handle, "kvx_handle_register"));
    release = reinterpret_cast<decltype(release)>(dlsym(handle, "kvx_handle_release"));
  }
  bool complete() const { return version && setspeed && recog && reg && release; }
};

Library& E13B() {
  static Library library(REVAVU_E13B_LIBRARY, "MI_E13B_");
  return library;
}
Library& Cmc7() {
  static Library library(REVAVU_CMC7_LIBRARY, "MI_CMC7_");
  return library;
}

// A request with its buffers registered in one library.
struct Request {
  Library& lib;
  std::vector<std::uint8_t> samples;
  std::array<char, 71> text{};
  std::array<std::uint16_t, 72> positions{};
  MiRecogBlock block{};

  Request(Library& l, std::vector<std::uint8_t> s) : lib(l), samples(std::move(s)) {
    text.fill('#');
    positions.fill(0xABCD);
    block.samples = samples.empty() ? 0 : lib.reg(samples.data(), static_cast<std::uint32_t>(samples.size()));
    block.sampleCount = static_cast<std::uint16_t>(samples.size());
    block.text = lib.reg(text.data(), text.size());
    block.positions = lib.reg(positions.data(), sizeof positions);
    block.status = 0xFFFF;
  }
  ~Request() {
    lib.release(block.samples);
    lib.release(block.text);
    lib.release(block.positions);
  }
};

TEST(Exports, BothLibrariesExportTheirSurfaceOnly) {
  ASSERT_TRUE(E13B().complete());
  ASSERT_TRUE(Cmc7().complete());
  EXPECT_EQ(dlsym(E13B().handle, "MI_CMC7_recog"), nullptr);
  EXPECT_EQ(dlsym(Cmc7().handle, "MI_E13B_recog"), nullptr);
  EXPECT_EQ(dlsym(E13B().handle, "_ZN6revavu9ConditionENSt3__14spanIKhLm18446744073709551615EEEiRKNS_5BuildENS1_IaLm33171EEE"), nullptr);
}

TEST(Exports, VersionNumbersDigitsAndTexts) {
  struct Expected {
    Library* lib;
    std::int32_t number;
    const char* digits;
    const char* text;
  };
  for (const Expected& e : {Expected{&E13B(), 153, "153", "KVX E-13B MICR Module version 1.5.3"},
                            Expected{&Cmc7(), 148, "148", "KVX CMC-7 MICR Module version 1.4.8"}}) {
    ASSERT_TRUE(e.lib->complete());
    EXPECT_EQ(e.lib->version(nullptr), e.number);
    std::array<char, 100> buffer;
    buffer.fill('x');
    EXPECT_EQ(e.lib->version(buffer.data()), e.number);
    EXPECT_STREQ(buffer.data(), e.digits);
    EXPECT_EQ(buffer[4], 'x');   // bytes 4 to 63 untouched
    EXPECT_EQ(buffer[63], 'x');
    EXPECT_STREQ(buffer.data() + 64, e.text);
  }
}

TEST(Exports, SpeedSettingKeepsItsValueOutsideTheRange) {
  Library& lib = E13B();
  ASSERT_TRUE(lib.complete());
  // The first call of the process: the value set at load.
  EXPECT_EQ(lib.setspeed(2000), 3240);
  EXPECT_EQ(lib.setspeed(4000), 3240);
  EXPECT_EQ(lib.setspeed(2001), 2001);
  EXPECT_EQ(lib.setspeed(0), 2001);
  EXPECT_EQ(lib.setspeed(3999), 3999);
  EXPECT_EQ(lib.setspeed(3240), 3240);
  // The other library keeps its own setting.
  ASSERT_TRUE(Cmc7().complete());
  EXPECT_EQ(Cmc7().setspeed(1), 3240);
}

TEST(Exports, TooManySamplesReturnMinus31AndLeaveTheTextAlone) {
  for (auto [lib, count] : {std::pair{&E13B(), 32769u}, std::pair{&Cmc7(), 32768u}}) {
    ASSERT_TRUE(lib->complete());
    // 32769 does not fit the 16-bit count; the block then carries the count modulo 65536, so
    // the limit is tried with a count the field can hold: 32769 for E-13B, 32768 for CMC-7.
    Request r(*lib, std::vector<std::uint8_t>(count, 127));
    EXPECT_EQ(lib->recog(&r.block), -31);
    EXPECT_EQ(r.block.status, 0);
    EXPECT_EQ(r.text[0], '#');
    EXPECT_EQ(r.positions[1], 0xABCD);
  }
  Request fits(E13B(), std::vector<std::uint8_t>(32768, 127));
  EXPECT_EQ(E13B().recog(&fits.block), 0);
}

TEST(Exports, AQuietWaveformReadsNothing) {
  for (Library* lib : {&E13B(), &Cmc7()}) {
    ASSERT_TRUE(lib->complete());
    Request r(*lib, std::vector<std::uint8_t>(5000, 127));
    EXPECT_EQ(lib->recog(&r.block), 0);
    EXPECT_EQ(r.block.status, 2);
    EXPECT_EQ(r.text[0], '\0');
    EXPECT_EQ(r.positions[0] & 0xFF, 0);
    EXPECT_EQ(r.positions[0] >> 8, 0xAB);  // the high byte is not written
    EXPECT_EQ(r.positions[1], 0);
    EXPECT_EQ(r.positions[2], 0);
    EXPECT_EQ(r.positions[3], 0xABCD);
    EXPECT_EQ(r.block.rejectCount, 0);
  }
}

TEST(Exports, BlocksWhoseHandlesNameTooLittleAreRefused) {
  Library& lib = E13B();
  ASSERT_TRUE(lib.complete());
  EXPECT_EQ(lib.recog(nullptr), -30);
  {
    Request r(lib, std::vector<std::uint8_t>(100, 127));
    lib.release(r.block.text);
    r.block.text = lib.reg(r.text.data(), 70);  // one byte short
    EXPECT_EQ(lib.recog(&r.block), -30);
  }
  {
    Request r(lib, std::vector<std::uint8_t>(100, 127));
    r.block.sampleCount = 101;  // more than the registered buffer
    EXPECT_EQ(lib.recog(&r.block), -30);
  }
  {
    Request r(lib, std::vector<std::uint8_t>(100, 127));
    lib.release(r.block.positions);
    r.block.positions = lib.reg(r.positions.data(), 143);
    EXPECT_EQ(lib.recog(&r.block), -30);
    EXPECT_EQ(r.text[0], '#');
  }
  {
    // An image record whose pixels name fewer bytes than its rows hold.
    Request r(lib, std::vector<std::uint8_t>(100, 127));
    std::vector<std::uint8_t> pixels(808 * 300, 0);
    MiImageRecord image{lib.reg(pixels.data(), 808 * 299), 300, 808};
    r.block.image = lib.reg(&image, sizeof image);
    EXPECT_EQ(lib.recog(&r.block), -30);
    lib.release(image.pixels);
    lib.release(r.block.image);
    // Records the assist would not use are not looked into: 807 wide, 199 rows, and more than
    // 2,231 rows (its band would overflow); 2,231 rows are used.
    const struct {
      std::uint32_t height, width;
      std::int32_t rc;
    } cases[] = {{300, 807, 0}, {199, 808, 0}, {2232, 808, 0}, {2231, 808, -30}, {200, 808, -30}};
    for (const auto& c : cases) {
      image = MiImageRecord{0x7FFFFFF0, c.height, c.width};  // a handle never handed out
      r.block.image = lib.reg(&image, sizeof image);
      EXPECT_EQ(lib.recog(&r.block), c.rc) << c.height << " x " << c.width;
      lib.release(r.block.image);
    }
  }
}

}  // namespace
