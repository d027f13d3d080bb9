// The serial reply reader on hostile bytes: whatever the scanner end of a pseudo-terminal sends
// is read through the link's byte reader and the exchange (frame header, body, checksum); the
// readers of reply data (card track, OCR results, printer status) take the same bytes as a reply;
// and the serial and network settings texts are parsed both ways.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ReplyReaders.h"
#include "TarnScannerInterface/ConfigItems.h"
#include "TarnScannerInterface/ScannerComm.h"
#include "TarnScannerInterface/SerialSettings.h"
#include "TarnXScannerInterface/Msr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarn::ParseSerialSettings(text);
  if (size >= 2) (void)tarn::FromScannerForm({data[0], data[1]});
  (void)tarn::ToScannerForm(text);
  (void)tarn::ParseNetworkText(text);
  (void)tarn::FormatNetworkRecord(data, size, size >= 12);

  // The bytes as a reply's data, as the exchange leaves them (length byte first, 256 bytes).
  std::uint8_t as_reply[256] = {};
  const std::size_t m = size > 255 ? 255 : size;
  as_reply[0] = static_cast<std::uint8_t>(m);
  if (m > 0) std::memcpy(as_reply + 1, data, m);
  if (auto bits = tarn::StripeTrackBits(as_reply)) {
    tarnx::MsrStore store;
    store.Reset();
    store.SetParseFlag(true);
    (void)store.StoreRaw(size % 3, bits->data(), bits->size());
  }
  tarn::OcrZone zone;
  if (auto length = tarn::OcrResultLength(as_reply)) {
    (void)tarn::TakeOcrText(as_reply, *length, zone);
    (void)tarn::TakeOcrConfidences(as_reply, *length, zone);
  }
  (void)tarn::TakeOcrText(as_reply, m, zone);
  (void)tarn::TakeOcrConfidences(as_reply, m, zone);
  if (auto status = tarn::PrintLineStatus(as_reply)) (void)tarn::PrinterResult(*status);

  static int master = -1;
  static std::string slave;
  if (master < 0) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 0;
    slave = ::ptsname(master);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
  tarn::ScannerComm comm;
  if (!comm.SetConnectionHandle(slave).ok()) return 0;
  (void)comm.ConfigureTimeouts(0xFFFFFFFFu, 2);
  (void)comm.SetBasicLineState();
  comm.set_read_retry_delay(0);
  comm.set_retry_count(1);
  comm.exchange().set_mutex_name("TarnSerialFuzz");
  // The frame goes out first; the hostile reply is then waiting when the reader looks.
  std::uint8_t reply[256];
  (void)comm.exchange().WriteMessage(0x22, nullptr, 0, nullptr);
  std::uint8_t sink[512];
  while (::read(master, sink, sizeof sink) > 0) {
  }
  const std::size_t n = size > 1000 ? 1000 : size;
  if (n > 0) (void)!::write(master, data, n);
  (void)comm.exchange().ReadMessage(reply, 0x22, comm.exchange().write_id());
  comm.PurgeAll().IgnoreError();
  comm.CloseConnection();
  return 0;
}
