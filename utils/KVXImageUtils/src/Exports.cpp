// The library's three factory exports. Allocation failure is reported as null; no exception
// leaves an export.
#include <new>

#include "CCITTG4.h"
#include "ImageUtil.h"
#include "KVXImageUtils/KVXImageUtils.h"
#include "KvxTiff.h"

extern "C" {

kvx::ICCITTG4* GetG4() {
  try {
    return new kvx::CCITTG4();
  } catch (...) {
    return nullptr;
  }
}

kvx::IImageUtil* GetIU() { return new (std::nothrow) kvx::CImageUtil(); }

kvx::IKvxTiff* GetTiff() { return new (std::nothrow) kvx::CKvxTiff(); }

}  // extern "C"
