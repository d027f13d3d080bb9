// The serial reply reader on hostile bytes: whatever the scanner end of a pseudo-terminal sends
// is read through the link's byte reader and the exchange (frame header, body, checksum), and
// the serial and network settings texts are parsed both ways.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TarnScannerInterface/ConfigItems.h"
#include "TarnScannerInterface/ScannerComm.h"
#include "TarnScannerInterface/SerialSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarn::ParseSerialSettings(text);
  if (size >= 2) (void)tarn::FromScannerForm({data[0], data[1]});
  (void)tarn::ToScannerForm(text);
  (void)tarn::ParseNetworkText(text);
  (void)tarn::FormatNetworkRecord(data, size, size >= 12);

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
