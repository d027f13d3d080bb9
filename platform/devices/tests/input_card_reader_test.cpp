/*
 * Turns text into keyboard events and checks the way back, from keys to a line, from a line to
 * tracks, and from a device file to the reader's callbacks. The decoder and the parser are tested
 * directly. The reader tests write raw kernel events to a temporary file, which the reader opens
 * as its device. What it reads arrives as posted tasks, which the fixture queues under a mutex and
 * runs on the test's thread only when asked. The last test checks which reader a setting selects.
 */
#include "platform/devices/input_card_reader.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/testing/wait_for.h"

namespace platform::devices {
namespace {

// The keys a US keyboard presses for `text` (shift held for the shifted characters), Enter last.
std::vector<KeyEvent> KeysFor(const std::string& text, bool enter = true) {
  // Maps each character to its key code and whether shift is held. It is built once, on the first
  // call.
  static const std::map<char, std::pair<std::uint16_t, bool>> keys = [] {
    std::map<char, std::pair<std::uint16_t, bool>> m;
    const std::string digits = "1234567890", shifted = "!@#$%^&*()";
    for (int i = 0; i < 10; ++i) {
      // The codes from KEY_1 to KEY_0 are consecutive in keyboard order, with 0 last, so index 9
      // gives KEY_0. The same index in `shifted` gives the symbol on that key: '%' is at 4, the
      // key of '5'.
      m[digits[i]] = {static_cast<std::uint16_t>(KEY_1 + i), false};
      m[shifted[i]] = {static_cast<std::uint16_t>(KEY_1 + i), true};
    }
    const std::pair<int, std::string> rows[] = {
        {KEY_Q, "QWERTYUIOP"}, {KEY_A, "ASDFGHJKL"}, {KEY_Z, "ZXCVBNM"}};
    for (const auto& [first, row] : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        // Key codes run consecutively along a letter row, so 'W' is KEY_Q + 1. Adding 32 to an
        // ASCII capital gives the small letter, which is the same key without shift.
        m[row[i]] = {static_cast<std::uint16_t>(first + i), true};
        m[static_cast<char>(row[i] + 32)] = {static_cast<std::uint16_t>(first + i), false};
      }
    }
    m[';'] = {KEY_SEMICOLON, false};
    m['='] = {KEY_EQUAL, false};
    m['+'] = {KEY_EQUAL, true};
    m['/'] = {KEY_SLASH, false};
    m['?'] = {KEY_SLASH, true};
    m[' '] = {KEY_SPACE, false};
    return m;
  }();
  std::vector<KeyEvent> out;
  for (char c : text) {
    // `at` throws for a character missing from the map, so a typo in a test's text fails instead
    // of being skipped.
    const auto [code, shift] = keys.at(c);
    // Shift goes down before the key and up after it, since a decoder has to know the shift state
    // when the key press arrives.
    if (shift) out.push_back({EV_KEY, KEY_LEFTSHIFT, 1});
    out.push_back({EV_KEY, code, 1});
    out.push_back({EV_SYN, SYN_REPORT, 0});
    out.push_back({EV_KEY, code, 0});
    if (shift) out.push_back({EV_KEY, KEY_LEFTSHIFT, 0});
  }
  if (enter) {
    out.push_back({EV_KEY, KEY_ENTER, 1});
    out.push_back({EV_KEY, KEY_ENTER, 0});
  }
  return out;
}

const std::string kSwipe =
    "%B4111111111111111^DOE/JANE^2912101000000?;4111111111111111=2912101000?";

// Feeds all keys and keeps the last line completed; the result is empty if no Enter ended a line.
std::optional<SwipeLine> Type(KeyLineDecoder& decoder, const std::vector<KeyEvent>& keys) {
  std::optional<SwipeLine> last;
  for (const KeyEvent& k : keys) {
    if (auto line = decoder.Feed(k)) last = std::move(line);
  }
  return last;
}

TEST(KeyLineDecoder, TypesTheLineAsAUsKeyboardAndBoundsIt) {
  KeyLineDecoder decoder;
  auto line = Type(decoder, KeysFor(kSwipe));
  ASSERT_TRUE(line && line->complete);
  EXPECT_FALSE(line->failed);
  EXPECT_EQ(line->text, kSwipe);

  // A key that types no track character spoils the line; the next line is read again.
  auto keys = KeysFor("%B41", false);
  // F1 is pressed in the middle of a line, and the remaining keys follow with Enter, so the
  // failure must last until the line ends.
  keys.push_back({EV_KEY, KEY_F1, 1});
  for (const KeyEvent& k : KeysFor("1?")) keys.push_back(k);
  line = Type(decoder, keys);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->failed);
  line = Type(decoder, KeysFor(";41?"));
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->failed);
  EXPECT_EQ(line->text, ";41?");

  // A device that types without end: the line stops growing and fails.
  line = Type(decoder, KeysFor(std::string(kMaxSwipeLine + 10, '1')));
  // The text is ten characters over the limit; the line must still be ended by Enter and reported
  // as failed, with its length held at the limit.
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->failed);
  EXPECT_LE(line->text.size(), kMaxSwipeLine);
}

TEST(ParseSwipeLine, TracksOfALine) {
  struct Case {
    std::string line;
    bool read;
    std::string t1, t2, t3;
  } cases[] = {
      {kSwipe, true, "%B4111111111111111^DOE/JANE^2912101000000?", ";4111111111111111=2912101000?",
       ""},
      {"%E?;4111=29?", true, "", ";4111=29?", ""},           // track 1 unread: track 2 serves
      {";4111=29?+0123?", true, "", ";4111=29?", "+0123?"},  // tracks 2 and 3
      {"%E?;E?", false, "", "", ""},                         // nothing read
      {"%B4111^X^29", false, "", "", ""},                    // no end sentinel
      {"%B4111^X^29?junk", false, "", "", ""},               // not tracks
      {"hello", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    const auto read = ParseSwipeLine(c.line);
    ASSERT_EQ(read.has_value(), c.read) << c.line;
    if (!read) continue;
    EXPECT_EQ(read->tracks[0], c.t1) << c.line;
    // card_data mirrors track 1 even when that track is empty, as in the rows where only track 2
    // or 3 was read.
    EXPECT_EQ(read->card_data, c.t1) << c.line;
    EXPECT_EQ(read->tracks[1], c.t2) << c.line;
    EXPECT_EQ(read->tracks[2], c.t3) << c.line;
  }
}

// The device as a file of the kernel's events; posted tasks run when the test pumps them.
class InputCardReaderTest : public ::testing::Test {
 protected:
  // The process id and the test name make the directory unique, so tests running at the same time
  // do not share files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kj_input_reader_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the events as the binary input_event records an event device would yield and returns
  // the path. Each call overwrites the same "event0", so a test can have only one such device at a
  // time. An empty list gives an empty file.
  std::string Device(const std::vector<std::vector<KeyEvent>>& swipes) {
    const auto path = dir_ / "event0";
    std::ofstream out(path, std::ios::binary);
    for (const auto& keys : swipes) {
      for (const KeyEvent& k : keys) {
        input_event ev{};
        ev.type = k.type;
        ev.code = k.code;
        ev.value = k.value;
        out.write(reinterpret_cast<const char*>(&ev), sizeof ev);
      }
    }
    return path.string();
  }
  // The returned function may be called from the reader's own thread, hence the lock. It captures
  // the fixture, which outlives a reader declared in the test body.
  std::function<void(std::function<void()>)> Poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
      cv_.notify_all();
    };
  }
  // Waits for `n` posted tasks, then runs them here, as the window's thread would.
  bool RunPosted(std::size_t n) {
    std::vector<std::function<void()>> run;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, platform::win::testing::kHangGuard,
                        [&] { return tasks_.size() >= n; })) {
        return false;
      }
      // The tasks are taken out under the lock and run after it is released, so that a task which
      // posts again does not block on `mu_`.
      run.swap(tasks_);
    }
    for (auto& t : run) t();
    return true;
  }

  std::filesystem::path dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> tasks_;
};

TEST_F(InputCardReaderTest, SwipesAndFailedReadsReachTheWindowThroughItsThread) {
  InputCardReader reader(Device({KeysFor(kSwipe), KeysFor("%E?;E?")}), Poster());
  std::vector<std::string> seen;
  reader.OnCardData = [&] { seen.push_back("card " + reader.TrackData(2)); };
  reader.OnReadError = [&] { seen.push_back("error"); };
  EXPECT_EQ(reader.TrackData(1), "");
  reader.SetReaderOpen(true);
  ASSERT_TRUE(reader.ReaderOpen());
  // One task for the good swipe and one for the failed read; no callback has run before this call.
  ASSERT_TRUE(RunPosted(2));
  EXPECT_EQ(seen, (std::vector<std::string>{"card ;4111111111111111=2912101000?", "error"}));
  EXPECT_EQ(reader.CardData(), "%B4111111111111111^DOE/JANE^2912101000000?");
  std::string reply = "x";
  EXPECT_EQ(reader.SendCommand("16", reply), -1);  // no flash memory
  EXPECT_EQ(reply, "");
  // The tracks were readable until here; closing clears them, as the last check shows.
  reader.SetReaderOpen(false);
  EXPECT_FALSE(reader.ReaderOpen());
  EXPECT_EQ(reader.TrackData(1), "");  // a closed reader keeps no read
}

TEST_F(InputCardReaderTest, ReadsPostedBeforeTheCloseAreDropped) {
  InputCardReader reader(Device({KeysFor(kSwipe)}), Poster());
  int events = 0;
  reader.OnCardData = [&] { ++events; };
  reader.SetReaderOpen(true);
  {
    // Waits until the read has been posted but does not run it, so that the close below falls
    // between posting and delivery.
    std::unique_lock lock(mu_);
    ASSERT_TRUE(
        cv_.wait_for(lock, platform::win::testing::kHangGuard, [&] { return !tasks_.empty(); }));
  }
  reader.SetReaderOpen(false);
  // The stale task still runs, but it must neither raise an event nor store the tracks.
  ASSERT_TRUE(RunPosted(1));
  EXPECT_EQ(events, 0);
  EXPECT_EQ(reader.TrackData(1), "");
}

TEST_F(InputCardReaderTest, MissingDeviceStaysClosed) {
  InputCardReader reader((dir_ / "nothing").string(), Poster());
  reader.SetReaderOpen(true);
  EXPECT_FALSE(reader.ReaderOpen());
}

TEST_F(InputCardReaderTest, TheSettingChoosesTheReader) {
  const auto by_id = dir_ / "by-id";
  std::filesystem::create_directories(by_id);
  std::ofstream(by_id / "usb-Logitech_USB_Keyboard-event-kbd");
  // Opens the reader before returning it, so the checks below tell a usable reader from a closed
  // one. It is never null, even for "none".
  auto choose = [&](const std::string& setting) {
    CardReaderChoice choice;
    choice.setting = setting;
    choice.device_dir = by_id.string();
    choice.post = Poster();
    auto reader = OpenCardReader(choice);
    reader->SetReaderOpen(true);
    return reader;
  };
  // The simulated reader is attached and opens; "none" and a plain keyboard give none.
  auto simulated = choose("simulated");
  EXPECT_TRUE(simulated->ReaderOpen());
  EXPECT_NE(dynamic_cast<SimulatedCardReader*>(simulated.get()), nullptr);
  EXPECT_FALSE(choose("none")->ReaderOpen());
  // An empty setting searches device_dir, which so far holds only an ordinary keyboard.
  EXPECT_FALSE(choose("")->ReaderOpen());
  // A device named as a card reader is found; a path names one.
  std::ofstream(by_id / "usb-Mag_Stripe_Card_Reader-event-kbd");
  auto found = choose("");
  auto* input = dynamic_cast<InputCardReader*>(found.get());
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->device_path(), (by_id / "usb-Mag_Stripe_Card_Reader-event-kbd").string());
  EXPECT_TRUE(found->ReaderOpen());
  // Here the setting is the path of an empty event file outside device_dir, so the file is taken
  // by its path and not by a search.
  auto named = choose(Device({}));
  ASSERT_NE(dynamic_cast<InputCardReader*>(named.get()), nullptr);
  EXPECT_TRUE(named->ReaderOpen());
}

}  // namespace
}  // namespace platform::devices
