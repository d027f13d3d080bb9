// The printing calls: what reaches the device core's print stages (its log), in dots, with the
// markup expanded, and the argument checks in their order.
#include <string>

#include "chequeapi_fixture.h"
#include "platform/win/global_memory.h"

namespace chequeapi_test {
namespace {

using U = std::uint32_t;

// Each test gets its own open handle. The tests drive the library's exported calls through Fn and
// read what reached the simulated device through Sim, so an expectation on Log() covers the whole
// path from argument check to print stage.
class PrintingTest : public ChequeApiTest {
 protected:
  // A failed assertion here keeps the test body from running, but TearDown still runs, possibly
  // with h_ at zero or below. That is why the close there is conditional.
  void SetUp() override {
    ChequeApiTest::SetUp();
    LoadLibrary();
    h_ = Open();
    ASSERT_GT(h_, 0);
  }
  void TearDown() override {
    if (h_ > 0) {
      EXPECT_EQ(Close(h_), 0);
    }
    ChequeApiTest::TearDown();
  }
  std::string Log() {
    auto log = Sim<std::int32_t(char*, std::int32_t)>("EngineHubSim_PrintLog");
    // The first call, with no buffer, returns the text's length. The string gets one more
    // character for the terminating zero, which pop_back removes after the second call has filled
    // it.
    std::string text(static_cast<std::size_t>(log(nullptr, 0)) + 1, '\0');
    log(text.data(), static_cast<std::int32_t>(text.size()));
    text.pop_back();
    return text;
  }
  // Empties the log so that a later exact comparison sees just the calls made after it. Settings
  // made through the library survive: the image test sets its size before clearing and still finds
  // it in the new log.
  void ClearLog() { Sim<void()>("EngineHubSim_Reset")(); }
  // The attribute record in its three argument slots.
  std::int32_t PrintText(const char* text, U attributes = 0, U font_block = 0, U size = 12,
                         U kind = 3) {
    // The record's 16-bit kind, 32-bit font handle and 16-bit size are packed without gaps, so the
    // handle is split across two slots. With kind 3, handle 0x00012345 and size 24, slot1 is
    // 0x23450003 and slot2 is 0x00180001.
    const U slot1 = kind | (font_block << 16);
    const U slot2 = (font_block >> 16) | (size << 16);
    return Fn<std::int32_t(std::int32_t, const char*, U, U, U)>("BiPrintText")(h_, text, attributes,
                                                                               slot1, slot2);
  }
  std::int32_t SetSize(U w, U h) {
    return Fn<std::int32_t(std::int32_t, U, U)>("BiSetPrintSize")(h_, w, h);
  }
  std::int32_t SetPosition(U x, U y) {
    return Fn<std::int32_t(std::int32_t, U, U)>("BiSetPrintPosition")(h_, x, y);
  }
  std::int32_t h_ = 0;
};

TEST_F(PrintingTest, MarkupShowsTheTransactionNumber) {
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, U)>("BiSetTransactionNumber")(h_, 123), 0);
  struct Case {
    const char* text;
    const char* printed;
  };
  // All cases use transaction number 123. The count of tag characters sets the width: zeros pad
  // with zeros, x pads with spaces, and l gives the last digits without padding, so two of them
  // give 23.
  const Case cases[] = {
      {"Paid <0000000>", "Paid 0000123"},
      {"<xxxxx>", "  123"},
      {"<ll>", "23"},
      {"<l>/<0>", "3/3"},
      {"<0000000000000>", "000000123"},  // at most nine digits
      {"a&<b&>c", "a<b>c"},
      {"a<b>c", "abc"},
      {"a>b", "ab"},
      {"5 & 6", "5 & 6"},
      {"<0l0>", "0l0"},   // mixed tag characters are no tag
      {"x<000", "x000"},  // no closing bracket
  };
  for (const Case& c : cases) {
    ClearLog();
    ASSERT_EQ(PrintText(c.text), 0) << c.text;
    // The stage prefix and the font that follows pin both ends of the printed text, so a stray
    // leading or trailing character fails the case.
    EXPECT_NE(Log().find(std::string("text 0 ") + c.printed + "|Arial 12|"), std::string::npos)
        << c.text << "\n"
        << Log();
  }
}

TEST_F(PrintingTest, TextGoesToStageZeroInDotsAfterClearingBothStages) {
  // The log shows dots: 10 becomes 78 and 20 becomes 157, which fits 200 / 25.4 dots per unit with
  // the fraction dropped (78.74 and 157.48).
  ASSERT_EQ(SetPosition(10, 20), 0);
  ASSERT_EQ(SetSize(0, 0), 0);  // a text prints without a size
  const platform::win::HGLOBAL bold = platform::win::GlobalAllocText("Courier");
  ASSERT_EQ(PrintText("hello", 0x1 | 0x200 | 0x1000 | 0x20, bold, 24), 0);
  // The whole log is compared, so order counts: position and size first, then stage 1 and stage 0
  // are each opened, cleared and closed, and stage 0 is opened again for the text.
  EXPECT_EQ(Log(),
            "position 78,157\nsize 0,0\n"
            "open 1\nclear 1\nclose 1\nopen 0\nclear 0\nclose 0\n"
            "open 0\ntext 0 hello|Courier 24|255 1 1 1\nclose 0\n");
  platform::win::GlobalFree(bold);
  EXPECT_EQ(PrintText("hello", 0, 0, 12, 2), ERR_PARAM);  // kind must be 3
  EXPECT_EQ(PrintText(nullptr), ERR_PARAM);
}

TEST_F(PrintingTest, AFontNameOfMoreThanThirtyOneCharactersBecomesArial) {
  // The limit is tested on both sides. A name that is too long is replaced as a whole, not cut to
  // 31 characters, and an empty name is treated the same way.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(31, 'F'), std::string(31, 'F')}, {std::string(32, 'F'), "Arial"}, {"", "Arial"}};
  for (const auto& [given, used] : cases) {
    ClearLog();
    const platform::win::HGLOBAL name = platform::win::GlobalAllocText(given);
    ASSERT_EQ(PrintText("t", 0, name), 0);
    EXPECT_NE(Log().find("text 0 t|" + used + " 12|"), std::string::npos) << Log();
    platform::win::GlobalFree(name);
  }
}

TEST_F(PrintingTest, SizePositionAndImageChecksComeInTheirOrder) {
  EXPECT_EQ(SetSize(256, 10), ERR_SIZE);
  EXPECT_EQ(SetSize(10, 256), ERR_SIZE);
  // Zero is a valid size to set; it is the image call further down that refuses it.
  ASSERT_EQ(SetSize(0, 30), 0);
  // Starting from 9 shows that the getter really writes the 0 expected for the width.
  std::uint16_t w = 9, hgt = 9;
  ASSERT_EQ((Fn<std::int32_t(std::int32_t, std::uint16_t*, std::uint16_t*)>("BiGetPrintSize")(
                h_, &w, &hgt)),
            0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(hgt, 30);
  auto print_image = Fn<std::int32_t(std::int32_t, const char*)>("BiPrintImage");
  // A size of 0 is refused before the file is looked at.
  EXPECT_EQ(print_image(h_, "/nonexistent/stamp.bmp"), ERR_SIZE);
  // With both sides above zero the size check passes, so the same missing file now gives the file
  // error.
  ASSERT_EQ(SetSize(50, 30), 0);
  EXPECT_EQ(print_image(h_, "/nonexistent/stamp.bmp"), ERR_IMAGE_FILEOPEN);
  EXPECT_EQ(print_image(h_, nullptr), ERR_PARAM);
  const std::string file = (TraceFolder() / "stamp.bmp").string();
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("BM", f);
    std::fclose(f);
  }
  ClearLog();
  ASSERT_EQ(print_image(h_, file.c_str()), 0);
  // The size goes out in dots as well: 50 gives 393.7 and 30 gives 236.2, both cut to whole
  // numbers.
  EXPECT_NE(Log().find("size 393,236\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("file 0 " + file + "\nclose 0\n"), std::string::npos) << Log();
  auto memory = Fn<std::int32_t(std::int32_t, const std::uint8_t*, U)>("BiPrintMemoryImage");
  const std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(memory(h_, data, 0), ERR_PARAM);
  EXPECT_EQ(memory(h_, nullptr, 7), ERR_PARAM);
  EXPECT_EQ(memory(h_, data, 7), 0);
  EXPECT_NE(Log().find("memory 0 7\n"), std::string::npos);
  // The station: only 4 can be chosen.
  auto set_station = Fn<std::int32_t(std::int32_t, U)>("BiSetPrintStation");
  EXPECT_EQ(set_station(h_, 1), ERR_PARAM);
  EXPECT_EQ(set_station(h_, 4), 0);
  std::uint16_t station = 0;
  ASSERT_EQ((Fn<std::int32_t(std::int32_t, std::uint16_t*)>("BiGetPrintStation")(h_, &station)), 0);
  EXPECT_EQ(station, 4);
  std::uint16_t x = 0, y = 0;
  // 400 lies above the 255 that a size may not exceed. The getter hands back the units that were
  // set, not dots.
  ASSERT_EQ(SetPosition(400, 7), 0);  // no range check
  ASSERT_EQ((Fn<std::int32_t(std::int32_t, std::uint16_t*, std::uint16_t*)>("BiGetPrintPosition")(
                h_, &x, &y)),
            0);
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 7);
}

// Mode 1 clears both stages only on the change from off to on, mode 3 clears them even when
// buffering is already on, and mode 2 ends buffering without touching the device. The next print
// after mode 2 clears the stages again.
TEST_F(PrintingTest, BufferingClearsOnlyWhenSwitchedOnAndKeepsPrintsUncleared) {
  auto buffered = Fn<std::int32_t(std::int32_t, U)>("BiBufferedPrint");
  EXPECT_EQ(buffered(h_, 0), ERR_PARAM);
  EXPECT_EQ(buffered(h_, 4), ERR_PARAM);
  ASSERT_EQ(buffered(h_, 1), 0);
  EXPECT_EQ(Log(), "open 1\nclear 1\nclose 1\nopen 0\nclear 0\nclose 0\n");
  ClearLog();
  ASSERT_EQ(buffered(h_, 1), 0);  // on already: nothing cleared
  ASSERT_EQ(PrintText("one"), 0);
  EXPECT_EQ(Log(), "position 0,0\nsize 0,0\nopen 0\ntext 0 one|Arial 12|0 0 0 0\nclose 0\n");
  ClearLog();
  ASSERT_EQ(buffered(h_, 3), 0);
  EXPECT_EQ(Log(), "open 1\nclear 1\nclose 1\nopen 0\nclear 0\nclose 0\n");
  ClearLog();
  ASSERT_EQ(buffered(h_, 2), 0);
  EXPECT_EQ(Log(), "");  // nothing reaches the device
  ASSERT_EQ(PrintText("two"), 0);
  EXPECT_NE(Log().find("clear 0\nclose 0\nopen 0\ntext 0 two"), std::string::npos);
}

TEST_F(PrintingTest, AFailedPrintIsMappedAndItsStageStillClosed) {
  Sim<void(std::int32_t, std::int32_t)>("EngineHubSim_FailOperation")(24, -104);
  EXPECT_EQ(PrintText("x"), ERR_ACCESS);
  // Clearing stage 0 would log a clear between open and close, so this adjacent pair can only come
  // from the print itself: the stage was opened, the text failed, and the stage was closed.
  EXPECT_NE(Log().find("open 0\nclose 0\n"), std::string::npos) << Log();
  ClearLog();
  Sim<void(std::int32_t, std::int32_t)>("EngineHubSim_FailOperation")(20, -103);
  EXPECT_EQ(PrintText("x"), ERR_TIMEOUT);
  // When this earlier operation fails, the print stops before anything is logged, so there is no
  // stage to close.
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace chequeapi_test
