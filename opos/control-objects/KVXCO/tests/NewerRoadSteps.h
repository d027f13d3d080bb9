// Steps that every application test of the newer scanner's road takes alike, whether the service
// object reaches the driver itself or through the host service: the image of the document read
// last, got by GetImage, taken by handle into the TIFF object, written to a file and read by
// libtiff's tiffinfo, with front and back the size of the simulated check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "OposCommon/OposConstants.h"
#include "Recorder.h"
#include "kvxtiff_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/win/message_queue.h"
#include "platform/win/testing/wait_for.h"
#include "platform/win/testing/watchdog.h"

namespace KVXCO::testing {

// TIFF, Group 4, bilevel, 200 dpi, front and back.
inline constexpr std::int32_t kTiffBothSides = 0x100000 | 0x10000 | 0x2000 | 0x200 | 0x4 | 0x2;
inline constexpr int kCheckLines = 700;   // 3.5 inches at 200 dpi
inline constexpr int kCheckHeight = 550;  // 2.75 inches

struct Page {
  int width = 0, length = 0;
};

// The pages tiffinfo reports of `file`.
inline std::vector<Page> Pages(const std::filesystem::path& file) {
  std::string report;
  EXPECT_TRUE(kvxtiff::test::TiffinfoAccepts(file, &report)) << report;
  std::vector<Page> pages;
  const std::regex size(R"(Image Width: (\d+) Image Length: (\d+))");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), size);
       it != std::sregex_iterator(); ++it) {
    pages.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  return pages;
}

// GetImage for the document read last; its data event (2, after the code line's 0 and the
// image's 1) on this thread; the image by its handle through the TIFF object into `file`.
// GetImage blocks until the image is had or has failed (-1: no time limit of its own), however
// long a loaded machine takes to make it; the watchdog ends a call that never returns.
inline void GetImageOfTheCheck(Application& app, AdvisedSink& events,
                               const std::filesystem::path& file) {
  using V = pc::Variant;
  {
    platform::win::testing::Watchdog watchdog("GetImage");
    EXPECT_EQ(app.Rc("GetImage", {V::I4(-1), V::Bool(false)}), opos::OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
  }
  const auto has_image_event = [&] {
    const std::vector<std::string> data = events.DataEvents();
    return std::find(data.begin(), data.end(), "1(I4:2)") != data.end();
  };
  ASSERT_TRUE(platform::win::testing::PumpFor(has_image_event))
      << ::testing::PrintToString(events.DataEvents());
  EXPECT_EQ(events.DataEvents().front(), "1(I4:0)");
  for (const auto& e : events.sink().events()) EXPECT_EQ(e.thread, std::this_thread::get_id());

  const std::int32_t handle = app.Number("ImageData");
  const std::int32_t size = app.Number("ImageSize");
  ASSERT_NE(handle, 0);
  ASSERT_GT(size, 8);
  pc::ComPtr<pc::IDispatch> tiff;
  ASSERT_EQ(pc::CreateInstanceByProgID("KVXTIFF.TIFF", pc::IID_IDispatch, tiff.put_void()),
            pc::S_OK);
  V ignored;
  ASSERT_EQ(pc::InvokeByName(tiff.get(), "LoadFromMemory", pc::DISPATCH_METHOD,
                             {V::I4(handle), V::I4(size)}, &ignored),
            pc::S_OK);
  ASSERT_EQ(pc::InvokeByName(tiff.get(), "UtilWriteToFile", pc::DISPATCH_METHOD,
                             {V::I4(handle), V::I4(size), V::Utf8(file.string())}, &ignored),
            pc::S_OK);
  // Front and back, each the check's size: its length along the track by its height at 200
  // dpi, within the lines the edge search takes off at the check's own edges (a page that keeps
  // a band of the track, or a strip of the check, is far outside).
  const std::vector<Page> pages = Pages(file);
  ASSERT_EQ(pages.size(), 2u);
  for (const Page& p : pages) {
    EXPECT_NEAR(p.width, kCheckLines, 35);
    EXPECT_NEAR(p.length, kCheckHeight, 35);
  }
}

}  // namespace KVXCO::testing
