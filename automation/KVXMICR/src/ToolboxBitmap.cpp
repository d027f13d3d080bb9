// Bitmap 101 of the MICR object: the corner of a check with a code line of transit and on-us
// symbols along its foot, as a toolbox and a form designer show the control.
#include "KVXMICR/MICR.h"
#include "platform/com/control.h"

namespace KVXMICR {

const platform::com::Bitmap& ToolboxBitmap() {
  static const platform::com::Bitmap picture = platform::com::BitmapFromRows(
      {
          "................",
          "bbbbbbbbbbbbbbbb",
          "bwwwwwwwwwwwwwwb",
          "bwwwwwwwwwwkkkwb",
          "bwwwwwwwwwwwwwwb",
          "bwkkkkkkwwwwwwwb",
          "bwwwwwwwwwwwwwwb",
          "bwwwwwwwwkkkkkwb",
          "bwwwwwwwwwwwwwwb",
          "bwwwwwwwwwwwwwwb",
          "bwkwkwkkwkwkwkwb",
          "bwkwkwkkwkwkwkwb",
          "bwwwwwwwwwwwwwwb",
          "bbbbbbbbbbbbbbbb",
          "................",
          "................",
      },
      {{'.', 0xC0C0C0}, {'b', 0x804000}, {'w', 0xFFFFF0}, {'k', 0x000000}});
  return picture;
}

}  // namespace KVXMICR
