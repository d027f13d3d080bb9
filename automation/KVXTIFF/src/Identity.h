// Which deliverable these sources are built as: KVXTIFF (the default) or, with
// KVXTIFF_SCRIPT_BUILD=1, KVXTIFF_U, the build that scripts may call. The two differ only here:
// their class, interface and library identifiers and names, and the script build's file policy
// (paths confined to its base folder, TiffFiles.h) in place of the untrusted-caller refusal.
#pragma once

#include "KVXTIFF/ITIFF.h"

#ifndef KVXTIFF_SCRIPT_BUILD
#define KVXTIFF_SCRIPT_BUILD 0
#endif

namespace kvxtiff {
// Each server has its own identity: internal linkage, so the two never share one symbol.
namespace {

struct Identity {
#if KVXTIFF_SCRIPT_BUILD
  using Interface = ITIFF_U;
  static constexpr bool kScriptBuild = true;
  static constexpr Guid kClsid = CLSID_TIFF_U;
  static constexpr Guid kLibId = LIBID_KVXTIFF_ULib;
  static constexpr const char* kDescription = "TIFF_U Class";
  static constexpr const char* kProgId = kTiffUProgId;
  static constexpr const char* kIndependentProgId = kTiffUIndependentProgId;
#else
  using Interface = ITIFF;
  static constexpr bool kScriptBuild = false;
  static constexpr Guid kClsid = CLSID_TIFF;
  static constexpr Guid kLibId = LIBID_KVXTIFFLib;
  static constexpr const char* kDescription = "TIFF Class";
  static constexpr const char* kProgId = kTiffProgId;
  static constexpr const char* kIndependentProgId = kTiffIndependentProgId;
#endif
};

}  // namespace

// The setting that names the script build's base folder; unset, the build uses the folder
// "KVXTIFF_U" under the data root.
inline constexpr const char* kScriptBaseSetting = "KJ_KVXTIFF_U_BASE";

}  // namespace kvxtiff
