// One document as the device worker reads it and the events publish it into the OPOS
// properties. Texts are single-byte (the system code page), as the scanner reports them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KVXSO {

struct DocumentRecord {
  std::string irn;        // image reference number, at most 25 characters
  std::string date_time;
  std::string code_line;  // raw MICR line
  std::string account_number, amount, bank_number, epc, serial_number, check_number, tran_code,
      transit_number;
  std::int32_t check_type = 0;
  std::int32_t country_code = 0;
  std::vector<std::uint8_t> image;  // owned image bytes
  std::int32_t document_height = 0, document_width = 0;
  std::int32_t pending = 0;  // -1 after clearing, 0 once the document's image is in
  std::int32_t cleared = 0;
  std::int32_t completion_status = 0, completion_error_flags = 0, completion_detail = 0;
  std::int32_t queued = 0;
  std::int32_t jpeg_quality_front = 0, jpeg_quality_back = 0;
  std::int32_t image_quality_1 = 0, image_quality_0 = 0;

  // Zeroes the texts, the image size, the dimensions, the qualities and the completion words,
  // then marks the record pending; check type, country code and the image bytes are kept.
  void Clear();
};

}  // namespace KVXSO
