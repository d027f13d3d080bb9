#include "TarnXScannerInterface/VirtualEndorsement.h"

#include <algorithm>
#include <cstring>

namespace tarnx {

namespace {
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}
}  // namespace

EndorsementOptions EndorsementOptionsOf(const KVXScannerLib::stVirtualEndorsementOpts& o) {
  EndorsementOptions e;
  e.text_enable = o.bTextEnable != 0;
  e.x = o.ptZoneOrigin.x;
  e.y = o.ptZoneOrigin.y;
  e.cx = o.sizeZone.cx;
  e.cy = o.sizeZone.cy;
  e.text = FieldText(o.szText);
  e.font = FieldText(o.szFontName);
  e.font_size = o.lFontSize;
  e.orientation = o.iTextOrientation;
  e.reference_edge = o.iReferenceEdge;
  return e;
}

EndorsementRect EndorsementRectOf(std::int32_t width, std::int32_t height, std::int32_t x_dpi,
                                  std::int32_t y_dpi, const EndorsementOptions& o) {
  const std::int64_t xdpi = x_dpi, ydpi = y_dpi;
  const std::int64_t left = o.reference_edge == 0 ? xdpi * o.x / 1000
                                                  : width - (std::int64_t{o.x} + o.cx) * xdpi / 1000;
  std::int64_t bottom = height - ydpi * o.y / 1000;
  const std::int64_t top = bottom - o.cy * ydpi / 1000;
  std::int64_t right = left + o.cx * xdpi / 1000;
  right = std::max<std::int64_t>(std::min<std::int64_t>(right, width), 0);
  bottom = std::max<std::int64_t>(std::min<std::int64_t>(bottom, height), 0);
  EndorsementRect r;
  r.left = static_cast<std::int32_t>(std::max<std::int64_t>(left, 0));
  r.top = static_cast<std::int32_t>(std::max<std::int64_t>(top, 0));
  r.right = static_cast<std::int32_t>(right);
  r.bottom = static_cast<std::int32_t>(bottom);
  return r;
}

}  // namespace tarnx
