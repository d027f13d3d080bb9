/*
 * Translates the device core's result codes into the library's own, several core codes sharing one
 * result.
 */
#include "chequeapi/result_codes.h"
#include "device_session.h"

namespace chequeapi {

std::int32_t MapCoreResult(std::int32_t code, bool at_open) {
  switch (code) {
    case 0: return SUCCESS;
    case -401: return ERR_NOT_EXEC;
    case -311: case -321: return ERR_MICR_NODATA;
    case -312: return ERR_MICR_BADDATA;
    case -301: return ERR_SCAN;
    case -202: case -205: return ERR_ABORT;
    case -204: return ERR_PAPER_EXIST;
    case -201: return ERR_PAPER_INSERT;
    case -105: return ERR_NO_TARGET;
    // The only codes that depend on at_open: while opening they mean no printer, later a failed
    // access.
    case -104: case -4: return at_open ? ERR_NO_PRINTER : ERR_ACCESS;
    case -103: case -7: return ERR_TIMEOUT;
    case -11: return ERR_IMAGE_UNKNOWNFORMAT;
    case -9: return ERR_NOT_VORLA;
    case -5: return ERR_OPENED;
    case -2: return ERR_NO_MEMORY;
    case -1: case -3: return ERR_CORE_INTERNAL;
    // Unlisted codes, positive ones included, become ERR_ACCESS, never success.
    default: return ERR_ACCESS;
  }
}

}  // namespace chequeapi
