// Which deliverable these sources are built as: KVXTIFF (the default) or, with
// KVXTIFF_SCRIPT_BUILD=1, KVXTIFF_U, the build that scripts may call. The two differ only here:
// their class, interface and library identifiers and names (their type libraries are otherwise
// the same), and the script build's file policy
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
  static constexpr const char* kCoclass = "TIFF_U";
  static constexpr const char* kInterfaceName = "ITIFF_U";
  static constexpr const char* kLibraryName = "KVXTIFF_ULib";
  static constexpr const char* kLibraryDoc = "KVXTIFF_U 3.0 Type Library";
#else
  using Interface = ITIFF;
  static constexpr bool kScriptBuild = false;
  static constexpr Guid kClsid = CLSID_TIFF;
  static constexpr Guid kLibId = LIBID_KVXTIFFLib;
  static constexpr const char* kDescription = "TIFF Class";
  static constexpr const char* kProgId = kTiffProgId;
  static constexpr const char* kIndependentProgId = kTiffIndependentProgId;
  static constexpr const char* kCoclass = "TIFF";
  static constexpr const char* kInterfaceName = "ITIFF";
  static constexpr const char* kLibraryName = "KVXTIFFLib";
  static constexpr const char* kLibraryDoc = "KVXTIFF 3.0 Type Library";
#endif
};

}  // namespace

// The setting that names the script build's base folder; unset, the build uses the folder
// "KVXTIFF_U" under the data root.
inline constexpr const char* kScriptBaseSetting = "KJ_KVXTIFF_U_BASE";

}  // namespace kvxtiff
