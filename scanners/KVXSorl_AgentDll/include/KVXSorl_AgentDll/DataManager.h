// The data-stream managers: one per data stream of an open scanner. Each owns a reader thread
// that, once armed, reads its streaming endpoint into a bounded buffer until it is stopped, then
// turns the raw bytes into the stream's result (image lines de-framed and corrected, the MICR
// waveform as received, transport records decoded) and marks it ready for the data exports.
//
// Buffers are allocated once at Start and never grow: a read that fills the buffer before it is
// stopped (a document longer than the stream can hold) or that loses its device mid-stream hands
// out nothing (status 6, count 0) and is reported by TakeFailure, so that the scanner module
// ends the document.
//
// Thread safety: the lock covers buffer, count and status while the reader copies its request,
// reads and post-processes; the exports only try it. The image parameters (options, tables,
// skip threshold, tail) have their own lock, so the status thread can set them while a read runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "KVXSorl_AgentDll/UsbLink.h"

namespace kvxsorl {

enum StreamStatus : std::uint8_t { kStreamNoData = 4, kStreamReady = 5, kStreamEmpty = 6 };

enum DataError : int {
  kStreamNullLink = -4,
  kStreamNotStarted = -5,
  kStreamStarted = -16,
  kStreamNoMemory = -18,
};

// Image option bits.
inline constexpr std::uint32_t kOptMirror = 0x01;
inline constexpr std::uint32_t kOptReverseLines = 0x02;
inline constexpr std::uint32_t kOptCorrectCapture = 0x04;
inline constexpr std::uint32_t kOptDecimate = 0x08;
inline constexpr std::uint32_t kOptGainScale128 = 0x10;
inline constexpr std::uint32_t kOptShading = 0x20;
inline constexpr std::uint32_t kOptDarkSubtract = 0x40;
inline constexpr std::uint32_t kInitialImageOptions = 0x60;

// A line record of a raw image stream: five 0x00 0xFF pairs, the line number (low byte first),
// then the line bytes.
inline constexpr std::size_t kLineHeader = 12;

class DataManager {
 public:
  DataManager(std::size_t default_size, int default_endpoint, std::size_t rounding_unit);
  virtual ~DataManager();
  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;

  // size 0 keeps the default, endpoint -1 too. 0 or a DataError.
  int Start(UsbLink* link, std::size_t size, int endpoint);
  // Ends the thread and frees the buffer.
  void Release();
  // Starts a collection (image managers keep their options while armed). 0 or -5.
  virtual int Arm(std::uint32_t options);
  void StopRequest();
  bool Armed() const;
  // Waits until no collection runs, repeating the stop request every `poll_ms`.
  void StopAndWait(int poll_ms = 10);

  // Export side: without waiting for the lock. False when the reader holds it.
  bool TryStatus(std::uint8_t* status, std::size_t* count);
  // Stream data: -14 buffer too small, 0 nothing ready or locked, else bytes copied (emptied).
  int TryTake(std::uint8_t* buffer, std::size_t size);
  // Copies the ready bytes from `offset` (under the lock, waiting for it); -19 when fewer than
  // `n` are there.
  int CopyFrom(std::size_t offset, std::size_t n, std::uint8_t* out);
  std::size_t count() const;
  // Count 0, status 4 (waits for the lock).
  void Empty();
  // True once after a collection that overflowed its buffer or lost its device.
  bool TakeFailure() { return failed_.exchange(false); }

  std::size_t capacity() const { return capacity_; }
  int endpoint() const { return endpoint_; }

  // Turns `n` raw bytes in `buffer` into the result: > 0 its byte count; else nothing usable.
  virtual long PostProcess(std::uint8_t* buffer, std::size_t n, std::size_t capacity) = 0;

 private:
  void Run();

  UsbLink* link_ = nullptr;
  int endpoint_;
  std::size_t size_;
  std::size_t capacity_ = 0;
  std::size_t rounding_;
  std::thread thread_;

  mutable std::mutex events_mu_;
  std::condition_variable events_cv_;
  bool arm_ = false;     // the arm event: set from Arm until the collection is done
  bool quit_ = false;
  bool running_ = false;  // the thread is alive

  mutable std::mutex lock_;  // buffer, count, status
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t count_ = 0;
  std::uint8_t status_ = kStreamNoData;
  std::atomic<bool> failed_{false};
};

struct ImageGeometry {
  int lines = 0;        // line capacity
  int line_pixels = 0;
  int channels = 1;
  std::size_t line_bytes() const { return static_cast<std::size_t>(line_pixels) * channels; }
};

class ImageDataManager : public DataManager {
 public:
  explicit ImageDataManager(int endpoint, std::size_t rounding_unit = 16384)
      : DataManager(0, endpoint, rounding_unit) {}

  // Tables and geometry, before Start: gains 128, dark 0.
  int SetUpTables(const ImageGeometry& g);
  // Start with room for the geometry's lines and their headers.
  int StartImage(UsbLink* link, int endpoint);
  int Arm(std::uint32_t options) override;

  const ImageGeometry& geometry() const { return geometry_; }
  void SetDark(std::span<const std::uint8_t> dark);
  void SetGain(std::span<const std::uint8_t> gain);
  std::vector<std::uint8_t> gain() const;
  std::vector<std::uint8_t> dark() const;
  void SetSkipThreshold(int line);
  void SetTail(int lines);
  int lost_lines() const;
  void ResetLostLines();
  std::uint32_t options() const;

  long PostProcess(std::uint8_t* buffer, std::size_t n, std::size_t capacity) override;

  // De-frames in place: the lines in order, a line kept once its successor arrived above the
  // skip threshold; gaps and steps back are counted as lost lines. Returns the bytes kept.
  std::size_t Deframe(std::uint8_t* buffer, std::size_t n, int skip_threshold, int* lost) const;

 private:
  ImageGeometry geometry_;
  mutable std::mutex params_mu_;
  std::uint32_t options_ = 0;
  std::vector<std::uint8_t> dark_, gain_;
  int skip_threshold_ = 0;
  int tail_ = 0;
  int lost_ = 0;
};

inline constexpr std::size_t kMicrStreamSize = 524288;
inline constexpr std::size_t kMotorStreamSize = 65536;

class MICRDataManager : public DataManager {
 public:
  explicit MICRDataManager(int endpoint) : DataManager(kMicrStreamSize, endpoint, 512) {}
  long PostProcess(std::uint8_t*, std::size_t n, std::size_t) override {
    return static_cast<long>(n);
  }
};

class MotorDataManager : public DataManager {
 public:
  explicit MotorDataManager(int endpoint = 3) : DataManager(kMotorStreamSize, endpoint, 512) {}
  long PostProcess(std::uint8_t* buffer, std::size_t n, std::size_t capacity) override;
};

// Transport records (0xFF and five bytes without 0xFF) decoded in place into pairs of 16-bit
// values, low byte first. Returns the bytes written.
std::size_t DecodeTransportRecords(std::uint8_t* buffer, std::size_t n);

}  // namespace kvxsorl
