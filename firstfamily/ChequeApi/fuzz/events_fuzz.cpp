// Device event records and reply blocks from the device core: the monitor reads nothing beyond
// the record's format and the data its handles name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device_session.h"
#include "platform/win/global_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static chequeapi::DeviceSession* session = [] {
    auto* s = new chequeapi::DeviceSession(1, nullptr);
    s->Prepare();
    return s;
  }();
  if (size < 1) return 0;
  const std::uint8_t what = data[0];
  ++data;
  --size;
  chequeapi::StatusMonitor& monitor = session->monitor();
  if (what & 1) {
    monitor.statusSink()->operations->OnReply(monitor.statusSink(), 55, data,
                                              static_cast<std::int32_t>(size));
    return 0;
  }
  // An event record always has room for its format; shorter input is padded.
  std::vector<std::uint8_t> record(std::max<std::size_t>(size, DEVICE_EVENT_RECORD_SIZE), 0);
  std::memcpy(record.data(), data, size);
  // Half the time the behaviour field names a real block made from the input's tail.
  platform::win::HGLOBAL block = 0;
  if (what & 2) {
    block = platform::win::GlobalAlloc(0, what >> 4);
    std::memcpy(record.data() + DEVICE_EVENT_BEHAVIOUR, &block, 4);
  }
  monitor.eventSink()->operations->OnEvent(monitor.eventSink(), record.data());
  if (session->documents().Count() > 1000) session->documents().Clear();
  if (block != 0) platform::win::GlobalFree(block);
  return 0;
}
