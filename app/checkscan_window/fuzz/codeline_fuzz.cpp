// A scanner's code line as the check-scan window holds it to the boxes: the line's layout, the
// fields of a typed line, and the review against fields taken from the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/checkscan_window/check_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const kj::checkscan_window::CodeLineFields typed = kj::checkscan_window::FieldsOfTypedLine(line);
  (void)kj::checkscan_window::ReadCodeLineLayout(line);
  for (auto source : {kj::checkscan_window::LineSource::kScanner, kj::checkscan_window::LineSource::kPerson}) {
    (void)kj::checkscan_window::CodeLineReviewProblems(typed, source);
    // The boxes from the line's other half: fields that disagree.
    const std::size_t half = size / 2;
    (void)kj::checkscan_window::CodeLineReviewProblems(
        {line, line.substr(0, half), line.substr(half), typed.routing_number}, source);
  }
  return 0;
}
