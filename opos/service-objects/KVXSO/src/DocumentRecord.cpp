#include "KVXSO/DocumentRecord.h"

namespace KVXSO {

void DocumentRecord::Clear() {
  for (std::string* text : {&irn, &date_time, &code_line, &account_number, &amount, &bank_number,
                            &epc, &serial_number, &check_number, &tran_code, &transit_number}) {
    text->clear();
  }
  document_height = document_width = 0;
  jpeg_quality_front = jpeg_quality_back = 0;
  image_quality_1 = image_quality_0 = 0;
  cleared = completion_status = completion_error_flags = completion_detail = queued = 0;
  pending = -1;
}

}  // namespace KVXSO
