// For tests of controls built on OleControl (platform/com/control.h): what a container sees of
// one control class. ExpectControlFace checks an object: the control interfaces it answers, its
// misc status and class id, the extent a new control takes from its picture, and the picture
// drawn at the top left of a rectangle, cut to the smaller of rectangle and picture, nothing
// else of the canvas changed. ExpectControlKeys checks the class's control keys in the registry
// of the current data root.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/com/control.h"
#include "platform/win/registry.h"

namespace platform::com::testing {

struct ControlExpectations {
  Guid clsid;
  std::uint32_t misc_status = 0;
  const Bitmap* picture = nullptr;
};

inline void ExpectControlFace(IUnknown* control, const ControlExpectations& want) {
  ASSERT_NE(control, nullptr);
  ASSERT_NE(want.picture, nullptr);
  for (const Guid& iid : {IID_IPersist, IID_IPersistStreamInit, IID_IPersistStorage, IID_IOleObject,
                          IID_IOleInPlaceObject, IID_IViewObject, IID_IViewObject2, IID_IDataObject,
                          IID_IQuickActivate, IID_ISpecifyPropertyPages}) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(control->QueryInterface(iid, p.put_void()), S_OK) << iid.ToString();
  }
  ComPtr<IOleObject> ole;
  ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
  std::uint32_t status = 0;
  ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, want.misc_status);
  Guid clsid;
  ASSERT_EQ(ole->GetUserClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, want.clsid);
  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, persist.put_void()), S_OK);
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, want.clsid);

  // A new control is as large as its picture at 96 dpi.
  const Bitmap& picture = *want.picture;
  auto himetric = [](std::int32_t pixels) {
    return (pixels * OleControl::kHimetricPerInch + OleControl::kPixelsPerInch / 2) /
           OleControl::kPixelsPerInch;
  };
  Extent extent;
  ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_EQ(extent, (Extent{himetric(picture.width), himetric(picture.height)}));

  // Drawn into a rectangle narrower than the picture and taller than the canvas.
  ComPtr<IViewObject2> view;
  ASSERT_EQ(control->QueryInterface(IID_IViewObject2, view.put_void()), S_OK);
  constexpr std::uint32_t kBackground = 0x00FF00;
  const std::int32_t width = picture.width + 4, height = picture.height - 4;
  const Rect bounds{2, 1, 2 + picture.width - 6, height + 10};
  Canvas canvas = Canvas::Filled(width, height, kBackground);
  ASSERT_EQ(view->Draw(DVASPECT_CONTENT, &canvas, bounds), S_OK);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const bool inside = x >= bounds.left && x < bounds.right && y >= bounds.top;
      ASSERT_EQ(canvas.surface.at(x, y),
                inside ? picture.at(x - bounds.left, y - bounds.top) : kBackground)
          << x << "," << y;
    }
  }
}

// The keys that make the class a control: Control and Insertable under its class id and its
// ProgID, ToolboxBitmap32 naming the server's bitmap, MiscStatus and Version.
inline void ExpectControlKeys(const Guid& clsid, const std::string& server, const std::string& prog_id,
                              std::uint32_t bitmap, std::uint32_t misc_status) {
  const std::string clsid_key = "CLSID\\" + clsid.ToString();
  auto text = [](const std::string& path) {
    auto key = platform::win::RegKey::Open(platform::win::Hive::kClassesRoot, path);
    if (!key.ok()) return std::string("<no key>");
    auto value = key.value.GetString("");
    return value.ok() ? value.value : std::string("<no value>");
  };
  EXPECT_EQ(text(clsid_key + "\\ToolboxBitmap32"), server + ", " + std::to_string(bitmap));
  EXPECT_EQ(text(clsid_key + "\\MiscStatus\\1"), std::to_string(misc_status));
  EXPECT_EQ(text(clsid_key + "\\Version"), "1.0");
  for (const std::string& key : {clsid_key + "\\Control", clsid_key + "\\Insertable",
                                 prog_id + "\\Insertable"}) {
    EXPECT_TRUE(platform::win::RegKey::Open(platform::win::Hive::kClassesRoot, key).ok()) << key;
  }
}

}  // namespace platform::com::testing
