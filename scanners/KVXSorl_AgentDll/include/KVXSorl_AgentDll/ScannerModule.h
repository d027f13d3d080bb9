// The scanner module of an open device: its data streams and image geometry, the shading gains
// and counters read from device memory, the device self-check, calibration captures and shading
// references, and the stream access behind the data exports. The model classes (ScannerModels.h)
// add the streams each model has, the document state machine run by Poll, the component exercise
// and model-specific set-up.
//
// Lifetime: created and opened by the device open, polled by the status thread, destroyed (its
// streams released, their threads ended) when the device closes.
//
// Thread safety: the status thread, the pipe thread and the export callers share a module. The
// streams have their own locks (the exports only try them); the counters, the last status record
// and the state fields have theirs. Poll and Exercise are not run concurrently with each other
// by the agent (the pipe refuses an exercise while a document is in progress), but both may run
// while the exports read streams.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "KVXSorl_AgentDll/DataManager.h"
#include "KVXSorl_AgentDll/UsbLink.h"

namespace kvxsorl {

class DeviceModule {
 public:
  virtual ~DeviceModule() = default;
};

enum StreamNumber : int { kFront = 0, kBack = 1, kMicr = 2, kTransport = 3, kThird = 4 };

// Module states (odd: busy).
inline constexpr std::uint32_t kModuleCreated = 0;
inline constexpr std::uint32_t kModuleIdle = 2;
inline constexpr std::uint32_t kModuleDocument = 5;

inline constexpr std::uint32_t kFailedCounter = 0x80000000u;

// The document state every model starts in and returns to (each model numbers its others).
inline constexpr int kDocumentIdle = 1;

// Bits of a status record's word s, by what the document state machines do on them.
namespace status_bit {
inline constexpr std::uint32_t kDocumentWaiting = 1u << 31;  // a document may be started
inline constexpr std::uint32_t kFeeding = 1u << 30;          // the document is being taken in
inline constexpr std::uint32_t kAtImager = 1u << 28;         // the document reaches the imager
inline constexpr std::uint32_t kAbortTwo = 1u << 27;         // sub-command 19 with 2, clean-up
inline constexpr std::uint32_t kDocumentOut = 1u << 25;      // the document has left
inline constexpr std::uint32_t kFrontPassed = 1u << 23;      // the front's stream may end
inline constexpr std::uint32_t kBackPassed = 1u << 22;       // the back's stream may end
inline constexpr std::uint32_t kMicrPassed = 1u << 21;       // the code line's stream may end
inline constexpr std::uint32_t kBackStarting = 1u << 18;     // the back side begins
inline constexpr std::uint32_t kAbortOne = 1u << 15;         // sub-command 19 with 1, clean-up
}  // namespace status_bit

// Event-flag bits that the modules and the status thread raise for the command pipe.
namespace event_bit {
inline constexpr std::uint32_t kFinished = 0x2000040;      // the streams emptied, state idle
inline constexpr std::uint32_t kDocumentLeaving = 0x2000000;
inline constexpr std::uint32_t kCodeLineData = 0x5000;     // the code line's data is ready
inline constexpr std::uint32_t kImageData = 0xA000;        // the images' data is ready
inline constexpr std::uint32_t kDeviceReady = 0x180;       // the device became ready
inline constexpr std::uint32_t kIdleAgain = 0x200F040;     // set when the module turns idle
inline constexpr std::uint32_t kKeptWhenBusy = 0xFDFF0FBF;  // kept when it turns busy
}  // namespace event_bit

// Fields of the status record (reply data of local sub-command 3).
struct StatusRecord {
  std::array<std::uint8_t, 64> bytes{};
  std::uint32_t s() const {
    return static_cast<std::uint32_t>(bytes[4]) << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
  }
  std::uint8_t option() const { return bytes[24]; }
  int line() const { return bytes[26] | bytes[27] << 8; }
};

// The prepared status request: local sub-command 3 with id 1, sent unchanged by every poll.
std::array<std::uint8_t, 7> StatusRequestFrame();

class ScannerModule : public DeviceModule {
 public:
  ScannerModule() = default;
  ~ScannerModule() override { CloseStreams(); }

  // Creates the model's streams and geometry, then runs OpenBase. 0 or a negative code.
  virtual int OpenStreams(UsbLink* link, int model) = 0;
  // One poll of the document state machine; returns the event bits to report.
  virtual std::uint32_t Poll(std::span<const std::uint8_t> status_request) = 0;
  // The component exercise. 0 or a code.
  virtual int Exercise(std::uint32_t options) = 0;
  // Model-specific set-up before the gains are read (result ignored by the caller).
  virtual int PostOpen() { return 0; }

  void CloseStreams();

  // The exports: status byte and count (count only for status 5), -4 bad stream.
  int StreamStatus(int stream, std::uint8_t* status);
  // Bytes copied, 0 nothing ready or locked, -4 bad stream, -5 absent, -14 buffer too small.
  int StreamData(int stream, std::uint8_t* buffer, std::size_t size);
  void EmptyAllStreams();
  void ResetLostLines();

  std::int32_t document_counter() const;
  void IncrementDocumentCounter();
  std::uint32_t second_counter() const;
  void IncrementSecondCounter();
  std::uint32_t feed_counter() const;
  void IncrementFeedCounter();

  // Reads the status record into `last_status`; false when the exchange failed.
  bool ReadStatus(std::span<const std::uint8_t> status_request);
  StatusRecord last_status() const;
  // Counts the status records read, so that a caller can tell a fresh one from a stale one.
  std::uint64_t status_reads() const;

  // The device check when it becomes ready or restarts: the step code sent to the device and
  // the result (0 when every step passed).
  struct CheckResult {
    int step = 0;
    int result = 0;
  };
  CheckResult SelfCheck();

  // A short capture of stream kind 0 (front), 1 (back) or 2 (MICR): n bytes from the middle.
  int CalibrationCapture(int kind, std::uint8_t* destination, std::size_t capacity,
                         std::size_t n);
  // The dark reference of a capture of whole lines of `stream`'s geometry.
  int ShadingReference(int stream, std::span<const std::uint8_t> capture,
                       std::vector<std::uint8_t>* reference) const;
  // Reload: PostOpen, gain tables, counters.
  void ReloadGains();

  // Image option bits on the front, back and third streams (set or cleared).
  void ChangeImageOptions(std::uint32_t set, std::uint32_t clear);
  std::uint32_t image_options(int stream) const;
  int lost_lines(int stream) const;

  std::uint32_t module_state() const { return module_state_.load(); }
  int model() const { return model_; }
  int sides() const { return sides_; }
  int channels() const { return channels_; }
  int resolution() const { return resolution_; }
  int document_state() const { return document_state_.load(); }
  DataManager* stream(int n) const;
  ImageDataManager* image(int n) const;
  UsbLink* link() const { return link_; }

 protected:
  int OpenBase(UsbLink* link, int model);
  void ReadGainTables();
  void ReadCounters();
  // Waits through the process clock (device timings; tests replace the clock).
  static void Sleep(int ms);
  int SubCommand(std::initializer_list<std::uint8_t> data);
  int SetRegister(std::uint8_t reg, std::uint8_t value);
  std::uint8_t GetRegister(std::uint8_t reg, bool* ok = nullptr);
  std::size_t line_bytes() const {
    return static_cast<std::size_t>(channels_) * 4 * resolution_;
  }

  // Steps shared by the state machines.
  bool Idle(std::initializer_list<int> streams) const;
  void Settle(bool* flag, std::uint32_t s, std::uint32_t bit, int stream);
  void Finish();
  void StartDocument();
  void Reference(int kind, std::initializer_list<int> streams);
  void ArmStream(int stream, std::uint32_t extra_options);
  void StopStreams(std::initializer_list<int> streams);
  // The clean-up state: once none of `streams` collects, finish; until then stop them.
  void CleanUp(std::initializer_list<int> streams);
  // The end of a document: its last event bit, and the module idle again.
  void EndDocument();
  static constexpr std::uint32_t Bit(int n) { return 1u << n; }
  // A stream that overflowed or lost its device ends the document.
  bool AnyStreamFailed();
  // Reads the status record and applies the transitions every model shares: the scanner's
  // abort bits 27 and 15 and a failed stream go to `cleanup_state`. False when the exchange
  // failed (the state machine stays where it is).
  bool BeginPoll(std::span<const std::uint8_t> request, int cleanup_state, StatusRecord* r);
  // Saves registers (read through sub-command 5) and writes them back. The optional ones are
  // 22, 31 and 50, kept by the exercise options 0x20000, 0x40000 and 0x10000.
  class SavedRegisters {
   public:
    explicit SavedRegisters(ScannerModule* m) : m_(m) {}
    std::uint8_t Save(std::uint8_t reg);
    void SaveAndClear(std::uint8_t reg);
    void Restore(std::uint8_t reg) const;
    std::uint8_t value(std::uint8_t reg) const;
    void SaveAndClearOptional(std::uint32_t options);
    void RestoreOptional() const;

   private:
    ScannerModule* m_;
    std::array<int, 256> saved_ = Unsaved();
    static std::array<int, 256> Unsaved() {
      std::array<int, 256> a;
      a.fill(-1);
      return a;
    }
  };

  UsbLink* link_ = nullptr;
  std::unique_ptr<ImageDataManager> front_, back_, third_;
  std::unique_ptr<MICRDataManager> micr_;
  std::unique_ptr<MotorDataManager> transport_;
  std::uint32_t front_options_ = kInitialImageOptions;
  std::uint32_t back_options_ = kInitialImageOptions;
  std::uint32_t third_options_ = kInitialImageOptions;
  mutable std::mutex options_mu_;

  mutable std::mutex counter_mu_;
  std::int32_t document_counter_ = -1;
  std::uint32_t second_counter_ = kFailedCounter;
  std::uint32_t feed_counter_ = kFailedCounter;

  int channels_ = 1, sides_ = 1, resolution_ = 200, model_ = 0, max_length_ = 12;
  std::atomic<std::uint32_t> module_state_{kModuleCreated};
  std::atomic<int> document_state_{kDocumentIdle};
  std::uint32_t events_ = 0;
  bool finished_[5] = {true, true, true, true, true};

  mutable std::mutex status_mu_;
  StatusRecord status_;
  std::uint64_t status_reads_ = 0;
};

}  // namespace kvxsorl
