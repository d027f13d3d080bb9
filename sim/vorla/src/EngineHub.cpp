// Simulated EngineHub: the scanner maker's device core as a scripted virtual feeder.
//
// Each open device has an event thread that hands queued status words, reply blocks, link
// states and raw events to the registered sinks, and, while feeding, a feeder thread that takes
// the hopper's documents through the path and reports each step itself (a class-2 event holds
// the feeder until the sink returns, as the real core's thread is held). Nothing is called with
// a lock held.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/global_memory.h"
#include "sim/vorla/engine_control.h"
#include "sim/vorla/hopper.h"
#include "check_image.h"
#include "core_side.h"

namespace {

using platform::win::HGLOBAL;
using sim::vorla::EventSink;
using sim::vorla::LinkSink;
using sim::vorla::StatusSink;

struct Device;
// The device core instance's operations, in table order.
struct DeviceTable {
  int32_t (*open)(Device*, sim::vorla::Store*);                                          // 1
  int32_t (*close)(Device*);                                                             // 2
  int32_t (*start)(Device*);                                                             // 3
  int32_t (*setMicrRunSettings)(Device*, const uint8_t*);                                // 4
  int32_t (*setScanRunSettings)(Device*, const uint8_t*);                                // 5
  int32_t (*setMicrFont)(Device*, const int32_t*);                                       // 6
  int32_t (*setStepSettings)(Device*, const int32_t*, const uint8_t* const*, int32_t);   // 7
  int32_t (*reserved8)(Device*);                                                         // 8
  int32_t (*registerEventSink)(Device*, EventSink*);                                     // 9
  int32_t (*unregisterEventSink)(Device*, int32_t);                                      // 10
  int32_t (*registerStatusSink)(Device*, StatusSink*);                                   // 11
  int32_t (*unregisterStatusSink)(Device*, int32_t);                                     // 12
  int32_t (*registerLinkSink)(Device*, LinkSink*);                                       // 13
  int32_t (*unregisterLinkSink)(Device*, int32_t);                                       // 14
  int32_t (*checkDocument)(Device*, int32_t);                                            // 15
  int32_t (*prepareFeeding)(Device*);                                                    // 16
  int32_t (*stop)(Device*);                                                              // 17
  int32_t (*feed)(Device*);                                                              // 18
  int32_t (*stopFeeding)(Device*);                                                       // 19
  int32_t (*setPrintPosition)(Device*, int32_t, int32_t);                                // 20
  int32_t (*setPrintSize)(Device*, int32_t, int32_t);                                    // 21
  int32_t (*openPrintStage)(Device*, int32_t);                                           // 22
  int32_t (*closePrintStage)(Device*);                                                   // 23
  int32_t (*printText)(Device*, const char*, const uint8_t*);                            // 24
  int32_t (*printImageFile)(Device*, const char*);                                       // 25
  int32_t (*printImageMemory)(Device*, const uint8_t*, uint32_t);                        // 26
  int32_t (*clearPrintStage)(Device*);                                                   // 27
  int32_t (*ocrFromImage)(Device*, const uint8_t*, int32_t, uint8_t*);                   // 28
  int32_t (*documentSize)(Device*, int32_t*, int32_t*);                                  // 29
  int32_t (*getImage)(Device*, uint8_t*);                                                // 30
  int32_t (*getMicr)(Device*, uint8_t*);                                                 // 31
  int32_t (*ocrCurrentDocument)(Device*, uint8_t*);                                      // 32
  int32_t (*micrWaveform)(Device*, uint8_t*, int32_t*);                                  // 33
  int32_t (*characterLocations)(Device*, uint8_t*);                                      // 34
  int32_t (*endOfDocument)(Device*);                                                     // 35
  int32_t (*resetRunState)(Device*);                                                     // 36
  int32_t (*getCounter)(Device*, int32_t, int32_t*);                                     // 37
  int32_t (*resetCounter)(Device*, int32_t);                                             // 38
  int32_t (*realTimeStatus)(Device*, uint32_t*);                                         // 39
  int32_t (*micrUnitStatus)(Device*, uint8_t*);                                          // 40
  int32_t (*capability)(Device*, int32_t, uint8_t*, int32_t, int32_t*);                  // 41
  int32_t (*cancelError)(Device*);                                                       // 42
  int32_t (*reset)(Device*);                                                             // 43
  int32_t (*cleaning)(Device*);                                                          // 44
  int32_t (*buzzer)(Device*, const uint8_t*);                                            // 45
  int32_t (*deviceIo)(Device*, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t*, int32_t,
                      int32_t);                                                          // 46
  void (*destroy)(Device*, int32_t);                                                     // 47
};
static_assert(sizeof(DeviceTable) == 47 * sizeof(void (*)()));
struct Device {
  const DeviceTable* table;
};
using EngineHubDevice = Device;
using EngineHubDeviceOperations = DeviceTable;
using DeviceEventSink = EventSink;
using AutoStatusSink = StatusSink;
using LinkStateSink = LinkSink;
constexpr std::size_t kImageAskSize = sizeof(sim::vorla::ImageAsk);
constexpr std::size_t kBehaviourSize = 6;

constexpr int32_t kNoPrinter = -104;
constexpr int32_t kOpened = -5;
constexpr int32_t kParam = -101;
constexpr int32_t kNotFound = -401;
constexpr int32_t kUnknownFormat = -11;
constexpr uint32_t kFirstKey = 0x1000;

struct SimDocument {
  std::string micr;
  std::array<std::string, 6> fields;
  std::vector<uint8_t> front, back;
  uint32_t frontWidth = 0, frontHeight = 0;  // of a raw grey front
  int32_t fault = SIM_DOC_OK;
  uint32_t documentStatus = 0, scanStatus = 0;
  std::string ocr;
};

struct SimDevice;

// Process-wide script, shared by every device of the process.
struct Script {
  std::mutex mu;
  std::map<int32_t, int32_t> failures;
  std::map<int32_t, int32_t> calls;
  std::deque<SimDocument> hopper;
  uint32_t status = 0;
  bool error_sticky = false;  // CancelError leaves the recoverable error as it is
  std::set<SimDevice*> devices;  // open
  std::array<uint8_t, kImageAskSize> last_image_request{};
  std::array<uint8_t, 16> last_crop{};             // the rectangle the last request named
  std::vector<uint8_t> last_extension;             // the extension bytes of the last request
  std::vector<uint8_t> micr_run_settings, scan_run_settings;  // as operations 4 and 5 took them
  std::vector<uint8_t> step_settings;              // the step records of operation 7, in order
  std::string print_log;
  std::map<int32_t, int32_t> counters;
  std::map<int32_t, std::vector<uint8_t>> capabilities;
  int32_t reset_ms = 200;
  std::array<uint8_t, 16> last_buzzer{};
  std::optional<std::string> image_ocr;
  // A slow feeder (EngineHubSim_HoldTakeUp): take-ups left before a feeder holds (-1: none),
  // whether one holds now, whether it was let go, and the feeders that have not ended.
  int32_t hold_after = -1;
  bool held = false;
  bool hold_released = false;
  std::atomic<int32_t> feeders{0};
};
Script& TheScript() {
  static Script script;
  return script;
}

// Checks a person put into the hopper folder (sim/vorla/hopper.h) go into the hopper behind the
// scripted ones, each time the device looks at its hopper. The script's lock is held.
void TakeInHopperFolder(Script& script) {
  const char* folder = std::getenv(sim::vorla::kHopperVariable);
  if (folder == nullptr || *folder == '\0') return;
  sim::vorla::TakenChecks taken = sim::vorla::TakeChecks(folder);
  for (const std::string& why : taken.refused) {
    std::fprintf(stderr, "EngineHub: a check file of the hopper was refused: %s\n", why.c_str());
  }
  for (sim::vorla::HopperCheck& check : taken.checks) {
    SimDocument doc;
    doc.micr = std::move(check.micr);
    doc.fields = std::move(check.fields);
    script.hopper.push_back(std::move(doc));
  }
}

// Reject characters of a code line.
std::size_t BadCharacters(const std::string& line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), '?'));
}
uint32_t GetU32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

struct SimDevice {
  explicit SimDevice(const EngineHubDeviceOperations* ops) : base{ops} {}
  EngineHubDevice base;
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool started = false;
  bool stopping = false;
  bool feeding = false;
  std::string port;
  int32_t next_number = 1;
  std::map<int32_t, DeviceEventSink*> event_sinks;
  std::map<int32_t, AutoStatusSink*> status_sinks;
  std::map<int32_t, LinkStateSink*> link_sinks;
  std::deque<std::function<void()>> outbox;
  bool delivering = false;
  std::thread event_thread;
  std::thread feeder;
  std::vector<std::thread> retired;  // feeders that started their successor; joined at stop
  uint32_t next_key = kFirstKey;
  std::map<uint32_t, SimDocument> in_path;
  uint32_t current_key = 0;
  std::deque<uint32_t> unended;  // taken up, not yet ended by operation 35
  int32_t open_stage = -1;  // the print stage open now
  int32_t micr_font = 0;    // operation 6
  bool one_per_feed = false;  // operation 4: a run of one document (not continuous)
  bool lost = false;          // the device has gone away: nothing more is reported

  template <class Sink>
  std::vector<Sink*> Sinks(const std::map<int32_t, Sink*>& from) {
    std::lock_guard guard(mu);
    std::vector<Sink*> out;
    for (auto& [n, s] : from) out.push_back(s);
    return out;
  }

  void Queue(std::function<void()> task) {
    {
      std::lock_guard guard(mu);
      if (!started || stopping) return;
      outbox.push_back(std::move(task));
    }
    cv.notify_all();
  }

  void DeliverStatus(uint32_t word) {
    for (AutoStatusSink* s : Sinks(status_sinks)) s->table->onStatus(s, word);
  }
  void DeliverEvent(const uint8_t* record) {
    for (DeviceEventSink* s : Sinks(event_sinks)) s->table->onEvent(s, record);
  }
  void DeliverEvent(const sim::vorla::EventRecord& record) {
    DeliverEvent(reinterpret_cast<const uint8_t*>(&record));
  }
  void DeliverEvent(int32_t cls, int32_t code, int32_t value, uint32_t key) {
    sim::vorla::EventRecord record{};
    record.eventClass = static_cast<uint32_t>(cls);
    record.code = static_cast<uint32_t>(code);
    record.value = static_cast<uint32_t>(value);
    record.key = key;
    DeliverEvent(record);
  }

  void EventLoop() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !outbox.empty(); });
      if (outbox.empty()) return;  // stopping, nothing left
      std::function<void()> task = std::move(outbox.front());
      outbox.pop_front();
      delivering = true;
      lock.unlock();
      task();
      lock.lock();
      delivering = false;
      cv.notify_all();
    }
  }

  bool Feeding() {
    std::lock_guard guard(mu);
    return feeding && !stopping && !lost;
  }
  bool Lost() {
    std::lock_guard guard(mu);
    return lost;
  }
  // The link goes: the link sinks hear it, and the device reports nothing further.
  void LoseLink() {
    {
      std::lock_guard guard(mu);
      lost = true;
      feeding = false;
    }
    cv.notify_all();
    Queue([this] {
      for (LinkStateSink* s : Sinks(link_sinks)) s->table->onLinkState(s, sim::vorla::kLinkLost);
    });
  }
  bool Closing() {
    std::lock_guard guard(mu);
    return stopping;
  }

  // A feeder told to hold before its next take-up waits here until it is let go or feeding
  // stops, as a device that is slow to take up the next sheet.
  void HoldBeforeTakeUp() {
    Script& script = TheScript();
    std::unique_lock lock(script.mu);
    if (script.hold_after < 0) return;
    if (script.hold_after > 0) {
      --script.hold_after;
      return;
    }
    script.hold_after = -1;
    script.held = true;
    script.hold_released = false;
    while (!script.hold_released && Feeding()) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.lock();
    }
    // Still held for the releaser until the hopper has been looked at.
  }

  // The run is over before its end is reported: a caller that feeds again as soon as it hears
  // the end starts a new run.
  void EndRun(int32_t value) {
    {
      std::lock_guard guard(mu);
      feeding = false;
    }
    DeliverEvent(1, 5, value, 0);
  }

  // Takes the hopper's documents through the path until feeding stops or a fault ends it.
  void FeedLoop() {
    struct Running {
      ~Running() { --TheScript().feeders; }
    } running;
    for (;;) {
      HoldBeforeTakeUp();
      SimDocument doc;
      {
        Script& script = TheScript();
        std::unique_lock lock(script.mu);
        script.held = false;
        bool got = false;
        while (!got) {
          if (!Feeding()) {
            lock.unlock();
            // Feeding stopped from outside ends the run; a closing or lost device reports
            // nothing.
            if (!Closing() && !Lost()) {
              DeliverEvent(1, 5, static_cast<int32_t>(SIM_FAULT_FEED_STOPPED), 0);
            }
            return;
          }
          TakeInHopperFolder(script);
          if (!script.hopper.empty()) {
            doc = std::move(script.hopper.front());
            script.hopper.pop_front();
          } else {
            // An empty hopper ends the run as the last sheet leaves it.
            doc.fault = SIM_DOC_END_OF_STACK;
          }
          got = true;
        }
      }
      if (doc.fault == SIM_DOC_END_OF_STACK) {
        EndRun(0);
        return;
      }
      uint32_t key;
      {
        std::lock_guard guard(mu);
        key = next_key++;
        current_key = key;
        in_path[key] = doc;
        unended.push_back(key);
      }
      DeliverEvent(3, 1, 0, key);
      if (doc.fault == SIM_DOC_LINK_LOST) {
        LoseLink();
        return;
      }
      int32_t fault_value = 0;
      if (doc.fault == SIM_DOC_JAM) fault_value = SIM_FAULT_JAM;
      if (doc.fault == SIM_DOC_DOUBLE_FEED) fault_value = SIM_FAULT_DOUBLE_FEED;
      if (doc.fault == SIM_DOC_REMOVED) fault_value = SIM_FAULT_REMOVED;
      if (fault_value != 0) {
        EndRun(fault_value);
        return;
      }
      DeliverEvent(3, 2, 0, key);
      // The results: the sink may hold this thread until the application has decided.
      const HGLOBAL behaviour = platform::win::GlobalAlloc(0, kBehaviourSize);
      sim::vorla::EventRecord record{};
      record.eventClass = 2;
      record.code = 3;
      record.key = key;
      record.value = doc.documentStatus;
      record.value20 = doc.micr.empty() ? 0x10001 : BadCharacters(doc.micr) != 0 ? 0x10002 : 0;
      record.value28 = doc.scanStatus;
      record.behaviour = behaviour;
      DeliverEvent(record);
      platform::win::GlobalFree(behaviour);
      if (Lost()) return;
      DeliverEvent(3, 4, 0, key);
      bool one;
      {
        std::lock_guard guard(mu);
        one = one_per_feed;
      }
      if (one) {
        // A run of one document ends with it.
        EndRun(0);
        return;
      }
    }
  }

  int32_t Stage() {
    std::lock_guard guard(mu);
    return open_stage;
  }
  int32_t TakeStage() {
    std::lock_guard guard(mu);
    const int32_t stage = open_stage;
    open_stage = -1;
    return stage;
  }
  // The document the MICR and image answers are about: the oldest one that operation 35 has not
  // ended, else the one taken up last; none when it has left the path.
  std::optional<SimDocument> Current() {
    std::lock_guard guard(mu);
    auto it = in_path.find(unended.empty() ? current_key : unended.front());
    if (it == in_path.end()) return std::nullopt;
    return it->second;
  }

  void StopThreads() {
    std::thread events, feed;
    std::vector<std::thread> ended;
    {
      std::lock_guard guard(mu);
      stopping = true;
      feeding = false;
      events = std::move(event_thread);
      feed = std::move(feeder);
      ended.swap(retired);
    }
    cv.notify_all();
    if (feed.joinable()) feed.join();
    for (std::thread& t : ended) t.join();
    if (events.joinable()) events.join();
    std::lock_guard guard(mu);
    outbox.clear();
    started = false;
  }
};

SimDevice* Self(EngineHubDevice* d) { return reinterpret_cast<SimDevice*>(d); }

void Log(const std::string& line) {
  std::lock_guard guard(TheScript().mu);
  TheScript().print_log += line + "\n";
}

// An OCR answer: 128 text bytes at 22, then 128 character entries of 8 bytes from 150.
void FillOcr(const std::string& text, uint8_t* answer) {
  const std::size_t n = std::min<std::size_t>(text.size(), 127);
  std::memset(answer + 22, 0, 128);
  std::memcpy(answer + 22, text.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t* e = answer + 150 + 8 * i;
    const uint16_t position = static_cast<uint16_t>(20 * i);
    const uint16_t confidence = 98, second = 40;
    std::memcpy(e, &position, 2);
    e[2] = static_cast<uint8_t>(text[i]);
    e[3] = '?';
    std::memcpy(e + 4, &confidence, 2);
    std::memcpy(e + 6, &second, 2);
  }
}

// Counts the call; the scripted failure of the operation, or 0.
int32_t Enter(int32_t operation) {
  Script& script = TheScript();
  std::lock_guard guard(script.mu);
  ++script.calls[operation];
  auto it = script.failures.find(operation);
  return it == script.failures.end() ? 0 : it->second;
}

template <class Sink>
int32_t Register(SimDevice* d, int32_t operation, std::map<int32_t, Sink*>& sinks, Sink* sink) {
  if (int32_t rc = Enter(operation)) return rc;
  if (sink == nullptr) return kParam;
  std::lock_guard guard(d->mu);
  const int32_t number = d->next_number++;
  sinks[number] = sink;
  return number;
}

template <class Sink>
int32_t Unregister(SimDevice* d, int32_t operation, std::map<int32_t, Sink*>& sinks,
                   int32_t number) {
  if (int32_t rc = Enter(operation)) return rc;
  std::lock_guard guard(d->mu);
  return sinks.erase(number) != 0 ? 0 : kParam;
}

#define SIMPLE_OP(n) \
  [](EngineHubDevice*) -> int32_t { return Enter(n); }

int32_t Fill(const std::string& text, char* at, std::size_t width) {
  std::memset(at, 0, width);
  std::memcpy(at, text.data(), std::min(text.size(), width - 1));
  return 0;
}

const EngineHubDeviceOperations kOperations = {
    /* 1 Open */
    [](EngineHubDevice* device, sim::vorla::Store* store) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(1)) return rc;
      if (store == nullptr) return kParam;
      char port[256] = {};
      if (store->table->portName(store, port, sizeof port) != 0) return kNoPrinter;
      {
        std::lock_guard guard(d->mu);
        if (d->open) return kOpened;
        d->open = true;
        d->stopping = false;
        d->lost = false;
        d->port = port;
      }
      Script& script = TheScript();
      std::lock_guard guard(script.mu);
      script.devices.insert(d);
      return 0;
    },
    /* 2 Close */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      const int32_t rc = Enter(2);
      d->StopThreads();
      {
        std::lock_guard guard(d->mu);
        d->open = false;
        d->in_path.clear();
      }
      Script& script = TheScript();
      std::lock_guard guard(script.mu);
      script.devices.erase(d);
      return rc;
    },
    /* 3 Start */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(3)) return rc;
      uint32_t first;
      {
        std::lock_guard guard(TheScript().mu);
        first = TheScript().status;
      }
      {
        std::lock_guard guard(d->mu);
        if (!d->open) return kParam;
        if (d->started) return 0;
        d->started = true;
        d->stopping = false;
        d->event_thread = std::thread([d] { d->EventLoop(); });
      }
      d->Queue([d, first] { d->DeliverStatus(first); });
      return 0;
    },
    /* 4 SetMicrRunSettings: a run of one document or a continuous one */
    [](EngineHubDevice* device, const uint8_t* bytes) -> int32_t {
      if (int32_t rc = Enter(4)) return rc;
      if (bytes == nullptr) return kParam;
      sim::vorla::MicrRunSettings r;
      std::memcpy(&r, bytes, sizeof r);
      if (r.waitForDecision > 1 || (r.runKind != 0 && r.runKind != 100) || r.zero != 0 ||
          r.retry > 3 || r.faultsAsDetail > 1) {
        return kParam;
      }
      for (uint32_t pass : r.passes) {
        if (pass == 0) continue;
        const auto block = platform::win::GlobalLock(pass);
        if (block.size() < sizeof(sim::vorla::PassRecord)) return kParam;
        sim::vorla::PassRecord p;
        std::memcpy(&p, block.data(), sizeof p);
        if (p.mode > 2 || p.level == 0 || p.level > 255 || p.first != 100 || p.second != 100) {
          return kParam;
        }
      }
      SimDevice* d = Self(device);
      {
        std::lock_guard guard(d->mu);
        d->one_per_feed = r.runKind == 100;
      }
      std::lock_guard guard(TheScript().mu);
      TheScript().micr_run_settings.assign(bytes, bytes + sizeof r);
      return 0;
    },
    /* 5 SetScanRunSettings */
    [](EngineHubDevice*, const uint8_t* bytes) -> int32_t {
      if (int32_t rc = Enter(5)) return rc;
      if (bytes == nullptr) return kParam;
      sim::vorla::ScanRunSettings r;
      std::memcpy(&r, bytes, sizeof r);
      const auto zeros = platform::win::GlobalLock(r.zeros);
      const auto area = platform::win::GlobalLock(r.scanArea);
      const auto crops = platform::win::GlobalLock(r.crops);
      const bool crops_ok = r.crops == 0 ? r.cropCount == 0
                                         : r.cropCount > 0 && crops.size() >= 16u * r.cropCount;
      if (r.rotate > 1 || r.autoSize > 1 || zeros.size() < 8 ||
          std::any_of(zeros.begin(), zeros.begin() + 8, [](uint8_t b) { return b != 0; }) ||
          area.size() < 16 || !crops_ok || !std::isfinite(r.deskew) || r.deskew < 0 ||
          r.deskew > 655.35f) {
        return kParam;
      }
      std::lock_guard guard(TheScript().mu);
      TheScript().scan_run_settings.assign(bytes, bytes + sizeof r);
      return 0;
    },
    /* 6 SetMicrFont: 0 the standard font, 1 the alternative */
    [](EngineHubDevice* device, const int32_t* font) -> int32_t {
      if (int32_t rc = Enter(6)) return rc;
      if (font == nullptr || (*font != 0 && *font != 1)) return kParam;
      SimDevice* d = Self(device);
      std::lock_guard guard(d->mu);
      d->micr_font = *font;
      return 0;
    },
    /* 7 SetStepSettings: the six steps in their order, each a record of its kind or none */
    [](EngineHubDevice*, const int32_t* kinds, const uint8_t* const* records,
       int32_t count) -> int32_t {
      if (int32_t rc = Enter(7)) return rc;
      if (count != 6 || kinds == nullptr || records == nullptr) return kParam;
      std::vector<uint8_t> kept;
      for (int i = 0; i < 6; ++i) {
        if (kinds[i] != (1 << i)) return kParam;
        sim::vorla::StepRecord step{};
        if (records[i] != nullptr) {
          std::memcpy(&step, records[i], sizeof step);
          if (step.kind != static_cast<uint32_t>(kinds[i]) || step.report > 1 ||
              (step.action != 0 && step.action != 1 && step.action != 200) ||
              (step.flow != 0 && step.flow != 1 && step.flow != 100)) {
            return kParam;
          }
        }
        const auto* raw = reinterpret_cast<const uint8_t*>(&step);
        kept.insert(kept.end(), raw, raw + sizeof step);
      }
      std::lock_guard guard(TheScript().mu);
      TheScript().step_settings = std::move(kept);
      return 0;
    },
    /* 8 */ SIMPLE_OP(8),
    /* 9 */ [](EngineHubDevice* device, DeviceEventSink* sink) -> int32_t {
      return Register(Self(device), 9, Self(device)->event_sinks, sink);
    },
    /* 10 */ [](EngineHubDevice* device, int32_t n) -> int32_t {
      return Unregister(Self(device), 10, Self(device)->event_sinks, n);
    },
    /* 11 */ [](EngineHubDevice* device, AutoStatusSink* sink) -> int32_t {
      return Register(Self(device), 11, Self(device)->status_sinks, sink);
    },
    /* 12 */ [](EngineHubDevice* device, int32_t n) -> int32_t {
      return Unregister(Self(device), 12, Self(device)->status_sinks, n);
    },
    /* 13 */ [](EngineHubDevice* device, LinkStateSink* sink) -> int32_t {
      return Register(Self(device), 13, Self(device)->link_sinks, sink);
    },
    /* 14 */ [](EngineHubDevice* device, int32_t n) -> int32_t {
      return Unregister(Self(device), 14, Self(device)->link_sinks, n);
    },
    /* 15 CheckDocument */
    [](EngineHubDevice*, int32_t) -> int32_t {
      if (int32_t rc = Enter(15)) return rc;
      std::lock_guard guard(TheScript().mu);
      TakeInHopperFolder(TheScript());
      return TheScript().hopper.empty() ? -103 : 0;  // no paper within the device's wait
    },
    /* 16 */ SIMPLE_OP(16),
    /* 17 */ SIMPLE_OP(17),
    /* 18 Feed */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(18)) return rc;
      std::thread old;
      {
        std::lock_guard guard(d->mu);
        if (!d->started || d->stopping) return kParam;
        if (d->lost) return kNoPrinter;  // gone until it is opened again
        if (d->feeding) return 0;
        old = std::move(d->feeder);
      }
      if (old.joinable()) {
        if (old.get_id() == std::this_thread::get_id()) {
          // Fed again from the last run's own end-of-run report: that feeder ends on its own.
          std::lock_guard guard(d->mu);
          d->retired.push_back(std::move(old));
        } else {
          old.join();  // the last run's feeder has ended
        }
      }
      ++TheScript().feeders;
      std::lock_guard guard(d->mu);
      d->feeding = true;
      d->feeder = std::thread([d] { d->FeedLoop(); });
      return 0;
    },
    /* 19 StopFeeding */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      const int32_t rc = Enter(19);
      {
        std::lock_guard guard(d->mu);
        d->feeding = false;
      }
      d->cv.notify_all();
      return rc;
    },
    /* 20 SetPrintPosition */
    [](EngineHubDevice*, int32_t x, int32_t y) -> int32_t {
      if (int32_t rc = Enter(20)) return rc;
      if (x < 0 || y < 0) return kParam;
      Log("position " + std::to_string(x) + "," + std::to_string(y));
      return 0;
    },
    /* 21 SetPrintSize */
    [](EngineHubDevice*, int32_t w, int32_t h) -> int32_t {
      if (int32_t rc = Enter(21)) return rc;
      if (w < 0 || h < 0) return kParam;
      Log("size " + std::to_string(w) + "," + std::to_string(h));
      return 0;
    },
    /* 22 OpenPrintStage: one stage at a time */
    [](EngineHubDevice* device, int32_t stage) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(22)) return rc;
      if (stage < 0 || stage > 2) return kParam;
      {
        std::lock_guard guard(d->mu);
        if (d->open_stage >= 0) return kParam;
        d->open_stage = stage;
      }
      Log("open " + std::to_string(stage));
      return 0;
    },
    /* 23 ClosePrintStage */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(23)) return rc;
      const int32_t stage = d->TakeStage();
      if (stage < 0) return kParam;
      Log("close " + std::to_string(stage));
      return 0;
    },
    /* 24 PrintText */
    [](EngineHubDevice* device, const char* text, const uint8_t* attributes) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(24)) return rc;
      const int32_t stage = d->Stage();
      if (text == nullptr || attributes == nullptr || stage < 0) return kParam;
      if (::strnlen(text, 256) > 255) return kParam;  // longer than a print line holds
      std::string line;
      const std::string flags = std::to_string(GetU32(attributes + 12)) + " " +
                                std::to_string(GetU32(attributes + 16)) + " " +
                                std::to_string(GetU32(attributes + 20)) + " " +
                                std::to_string(GetU32(attributes + 28));
      if (GetU32(attributes + 4) == 1) {
        uint16_t w, h;
        std::memcpy(&w, attributes + 8, 2);
        std::memcpy(&h, attributes + 10, 2);
        line = "cell " + std::to_string(stage) + " " + text + "|" + std::to_string(w) + "x" +
               std::to_string(h) + "|" + flags;
      } else {
        const auto font = platform::win::GlobalReadText(GetU32(attributes));
        if (!font || font->empty()) return kParam;
        line = "text " + std::to_string(stage) + " " + text + "|" + *font + " " +
               std::to_string(GetU32(attributes + 8)) + "|" + flags;
      }
      Log(line);
      return 0;
    },
    /* 25 PrintImageFile */
    [](EngineHubDevice* device, const char* path) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(25)) return rc;
      const int32_t stage = d->Stage();
      if (path == nullptr || stage < 0) return kParam;
      Log("file " + std::to_string(stage) + " " + path);
      return 0;
    },
    /* 26 PrintImageMemory */
    [](EngineHubDevice* device, const uint8_t* data, uint32_t descriptor) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(26)) return rc;
      const int32_t stage = d->Stage();
      if (data == nullptr || descriptor == 0 || stage < 0) return kParam;
      Log("memory " + std::to_string(stage) + " " + std::to_string(descriptor));
      return 0;
    },
    /* 27 ClearPrintStage */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(27)) return rc;
      const int32_t stage = d->Stage();
      if (stage < 0) return kParam;
      Log("clear " + std::to_string(stage));
      return 0;
    },
    /* 28 OcrFromImage */
    [](EngineHubDevice*, const uint8_t* data, int32_t size, uint8_t* answer) -> int32_t {
      if (int32_t rc = Enter(28)) return rc;
      if (data == nullptr || size <= 0 || answer == nullptr) return kParam;
      std::optional<std::string> text;
      {
        std::lock_guard guard(TheScript().mu);
        text = TheScript().image_ocr;
      }
      if (!text) return -311;  // nothing recognised
      FillOcr(*text, answer);
      return 0;
    },
    /* 29 DocumentSize */
    [](EngineHubDevice*, int32_t* w, int32_t* h) -> int32_t {
      if (int32_t rc = Enter(29)) return rc;
      if (w == nullptr || h == nullptr) return kParam;
      *w = 1700;  // tens of dots: a personal check of 216 x 76 mm
      *h = 600;
      return 0;
    },
    /* 30 GetImage: the current document's face */
    [](EngineHubDevice* device, uint8_t* bytes) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(30)) return rc;
      if (bytes == nullptr) return kParam;
      sim::vorla::ImageAsk ask;
      std::memcpy(&ask, bytes, sizeof ask);
      const auto extension = platform::win::GlobalLock(ask.extension);
      const auto crop = platform::win::GlobalLock(ask.crop);
      const bool resolution_ok = (ask.resolutionX == 1000 || ask.resolutionX == 1200 ||
                                  ask.resolutionX == 2000) &&
                                 ask.resolutionY == ask.resolutionX;
      if (ask.face > 1 || ask.color > 1 || (ask.depth != 1 && ask.depth != 8) ||
          (ask.resolutionIndex > 3 && ask.resolutionIndex != 52) || ask.qualityExtra < 128 ||
          ask.qualityExtra > 128 + 255 || !resolution_ok || ask.printTiming > 2 ||
          (ask.face == 0 && ask.printTiming != 0) || (ask.crop != 0 && crop.size() < 16) ||
          (ask.extension == 0) != (ask.extensionLength == 0) ||
          extension.size() < ask.extensionLength) {
        return kParam;
      }
      std::optional<SimDocument> doc = d->Current();
      if (!doc) return kNotFound;
      const bool back = ask.face == 1;
      std::vector<uint8_t> image = back ? doc->back : doc->front;
      if (!back && !image.empty() && doc->frontWidth != 0) {
        // A raw grey picture of the front: the device reports its size.
        ask.value1 = doc->frontWidth;
        ask.value2 = doc->frontHeight;
      }
      if (image.empty()) {
        // No scripted image: the scanner's own picture of the document.
        const int dpi = ask.resolutionX == 1000 ? 100 : ask.resolutionX == 1200 ? 120 : 200;
        auto rendered = sim::vorla::RenderCheckImage(ask.format, dpi, back, doc->micr);
        if (!rendered) return kUnknownFormat;
        image = std::move(*rendered);
        ask.value1 = static_cast<uint32_t>(1700 * dpi / 200);
        ask.value2 = static_cast<uint32_t>(598 * dpi / 200);
      }
      {
        std::lock_guard script(TheScript().mu);
        std::memcpy(TheScript().last_image_request.data(), &ask, sizeof ask);
        TheScript().last_crop.fill(0);
        if (ask.crop != 0) std::memcpy(TheScript().last_crop.data(), crop.data(), 16);
        TheScript().last_extension.assign(extension.begin(),
                                          extension.begin() + ask.extensionLength);
      }
      const HGLOBAL block = platform::win::GlobalAlloc(0, image.size());
      if (block == 0) return -2;
      if (!image.empty()) std::memcpy(platform::win::GlobalLock(block).data(), image.data(), image.size());
      ask.imageSize = static_cast<uint32_t>(image.size());
      ask.image = block;
      std::memcpy(bytes, &ask, sizeof ask);
      return 0;
    },
    /* 31 GetMicr: the current document's code line */
    [](EngineHubDevice* device, uint8_t* bytes) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(31)) return rc;
      if (bytes == nullptr) return kParam;
      sim::vorla::MicrAnswer answer;
      std::memcpy(&answer, bytes, sizeof answer);
      std::optional<SimDocument> doc = d->Current();
      if (!doc) return kNotFound;
      int32_t font;
      {
        std::lock_guard guard(d->mu);
        font = d->micr_font;
      }
      answer.readFlag = font == 1 && !doc->micr.empty() ? 1 : 0;
      Fill(doc->micr, answer.codeLine, 81);
      for (std::size_t i = 0; i < 81; ++i) {
        sim::vorla::MicrCharacter& c = answer.characters[i];
        c = {};
        if (i >= doc->micr.size()) continue;
        const bool bad = doc->micr[i] == '?';
        c.position = static_cast<uint16_t>(10 + 13 * i);
        c.first = static_cast<uint8_t>(doc->micr[i]);
        c.second = '?';
        c.firstConfidence = bad ? 0 : 98;
        c.secondConfidence = bad ? 0 : 40;
      }
      if (answer.parseFields != 0) {
        for (int i = 0; i < 6; ++i) Fill(doc->fields[i], answer.fields[i].text, 81);
        answer.checkType = 1;
        answer.countryCode = 1;
        answer.fieldStatus = static_cast<uint32_t>(BadCharacters(doc->micr));
      }
      std::memcpy(bytes, &answer, sizeof answer);
      return 0;
    },
    /* 32 OcrCurrentDocument */
    [](EngineHubDevice* device, uint8_t* answer) -> int32_t {
      if (int32_t rc = Enter(32)) return rc;
      if (answer == nullptr) return kParam;
      std::optional<SimDocument> doc = Self(device)->Current();
      if (!doc) return kNotFound;
      if (doc->ocr.empty()) return -311;
      FillOcr(doc->ocr, answer);
      return 0;
    },
    /* 33 MicrWaveform: one sample per 1/10 character of the code line, from its bytes */
    [](EngineHubDevice* device, uint8_t* buffer, int32_t* length) -> int32_t {
      if (int32_t rc = Enter(33)) return rc;
      if (length == nullptr || *length < 0 || (*length > 0 && buffer == nullptr)) return kParam;
      std::optional<SimDocument> doc = Self(device)->Current();
      if (!doc) return kNotFound;
      std::vector<uint8_t> wave;
      for (unsigned char c : doc->micr) {
        for (int i = 0; i < 10; ++i) wave.push_back(static_cast<uint8_t>((c * (i + 1)) & 0xFF));
      }
      const int32_t capacity = *length;
      *length = static_cast<int32_t>(wave.size());
      const std::size_t n = std::min<std::size_t>(wave.size(), static_cast<std::size_t>(capacity));
      if (n > 0) std::memcpy(buffer, wave.data(), n);
      return 0;
    },
    /* 34 CharacterLocations: count, first and last position, then one byte per character */
    [](EngineHubDevice* device, uint8_t* answer) -> int32_t {
      if (int32_t rc = Enter(34)) return rc;
      if (answer == nullptr) return kParam;
      std::optional<SimDocument> doc = Self(device)->Current();
      if (!doc) return kNotFound;
      const std::size_t n = std::min<std::size_t>(doc->micr.size(), 256);
      answer[0] = static_cast<uint8_t>(std::min<std::size_t>(n, 255));
      const uint16_t first = 10, last = static_cast<uint16_t>(10 + 13 * (n == 0 ? 0 : n - 1));
      std::memcpy(answer + 2, &first, 2);
      std::memcpy(answer + 4, &last, 2);
      for (std::size_t i = 0; i < n; ++i) answer[6 + i] = static_cast<uint8_t>(10 + 13 * i);
      return 0;
    },
    /* 35 EndOfDocument: the current document is done with */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      const int32_t rc = Enter(35);
      std::lock_guard guard(d->mu);
      if (!d->unended.empty()) d->unended.pop_front();
      return rc;
    },
    /* 36 ResetRunState: a new run begins; no document is pending */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      const int32_t rc = Enter(36);
      std::lock_guard guard(d->mu);
      d->unended.clear();
      return rc;
    },
    /* 37 GetCounter */
    [](EngineHubDevice*, int32_t index, int32_t* value) -> int32_t {
      if (int32_t rc = Enter(37)) return rc;
      if (value == nullptr || index < 10 || index > 210) return kParam;
      std::lock_guard guard(TheScript().mu);
      TheScript().counters.try_emplace(index, 0);
      *value = TheScript().counters[index];
      return 0;
    },
    /* 38 ResetCounter */
    [](EngineHubDevice*, int32_t index) -> int32_t {
      if (int32_t rc = Enter(38)) return rc;
      if (index < 10 || index > 210) return kParam;
      std::lock_guard guard(TheScript().mu);
      TheScript().counters[index] = 0;
      return 0;
    },
    /* 39 RealTimeStatus */
    [](EngineHubDevice*, uint32_t* status) -> int32_t {
      if (int32_t rc = Enter(39)) return rc;
      if (status == nullptr) return kParam;
      std::lock_guard guard(TheScript().mu);
      *status = TheScript().status;
      return 0;
    },
    /* 40 MicrUnitStatus */
    [](EngineHubDevice*, uint8_t* status) -> int32_t {
      if (int32_t rc = Enter(40)) return rc;
      if (status == nullptr) return kParam;
      *status = 0x40;
      return 0;
    },
    /* 41 Capability: copies what fits, answers the whole length */
    [](EngineHubDevice*, int32_t id, uint8_t* buffer, int32_t size, int32_t* length) -> int32_t {
      if (int32_t rc = Enter(41)) return rc;
      if (buffer == nullptr || size <= 0 || length == nullptr) return kParam;
      std::lock_guard guard(TheScript().mu);
      auto it = TheScript().capabilities.find(id);
      if (it == TheScript().capabilities.end()) return kParam;
      const std::vector<uint8_t>& bytes = it->second;
      std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(size)));
      *length = static_cast<int32_t>(bytes.size());
      return 0;
    },
    /* 42 CancelError: clears the recoverable error and reports the new status */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(42)) return rc;
      uint32_t word;
      {
        std::lock_guard guard(TheScript().mu);
        if (!TheScript().error_sticky) TheScript().status &= ~0x400u;
        word = TheScript().status;
      }
      d->Queue([d, word] { d->DeliverStatus(word); });
      return 0;
    },
    /* 43 Reset: the device goes offline and reports back online after the scripted time */
    [](EngineHubDevice* device) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(43)) return rc;
      uint32_t word;
      int32_t ms;
      {
        std::lock_guard guard(TheScript().mu);
        TheScript().status |= 0x08;
        word = TheScript().status;
        ms = TheScript().reset_ms;
      }
      d->Queue([d, word] { d->DeliverStatus(word); });
      if (ms >= 0) {
        d->Queue([d, ms] {
          {
            // Waits on the device's own condition so that a close cuts the reset short; the
            // reset's time is the process clock's, so a test's simulated clock skips it.
            std::unique_lock lock(d->mu);
            (void)platform::win::WaitFor(d->cv, lock, std::chrono::milliseconds(ms),
                                         [d] { return d->stopping; });
          }
          uint32_t back;
          {
            std::lock_guard guard(TheScript().mu);
            TheScript().status &= ~0x08u;
            back = TheScript().status;
          }
          d->DeliverStatus(back);
        });
      }
      return 0;
    },
    /* 44 */ SIMPLE_OP(44),
    /* 45 Buzzer: tone 0 to 2, count up to 8, times 0 or 100 to 800 */
    [](EngineHubDevice*, const uint8_t* record) -> int32_t {
      if (int32_t rc = Enter(45)) return rc;
      if (record == nullptr) return kParam;
      const uint32_t tone = GetU32(record), count = GetU32(record + 4);
      const uint32_t on = GetU32(record + 8), off = GetU32(record + 12);
      auto time_ok = [](uint32_t t) { return t == 0 || (t >= 100 && t <= 800 && t % 100 == 0); };
      if (tone > 2 || count > 8 || !time_ok(on) || !time_ok(off)) return kParam;
      std::lock_guard guard(TheScript().mu);
      std::memcpy(TheScript().last_buzzer.data(), record, 16);
      return 0;
    },
    /* 46 DeviceIo: the device echoes the command bytes (value A is their count) */
    [](EngineHubDevice*, const uint8_t* command, int32_t count, uint8_t* reply, int32_t capacity,
       int32_t* length, int32_t, int32_t options) -> int32_t {
      if (int32_t rc = Enter(46)) return rc;
      if (command == nullptr || count < 0 || count > 4096 || length == nullptr || capacity < 0 ||
          (capacity > 0 && reply == nullptr) || (options & ~3) != 0) {
        return kParam;
      }
      const int32_t n = std::min(count, capacity);
      if (n > 0) std::memcpy(reply, command, static_cast<std::size_t>(n));
      *length = count;
      return 0;
    },
    /* 47 Destroy */
    [](EngineHubDevice* device, int32_t flags) {
      SimDevice* d = Self(device);
      d->StopThreads();
      {
        std::lock_guard guard(TheScript().mu);
        TheScript().devices.erase(d);
      }
      d->~SimDevice();
      if (flags & 1) ::operator delete(d);
    },
};

template <class F>
void ForEachStarted(F f) {
  std::vector<SimDevice*> devices;
  {
    std::lock_guard guard(TheScript().mu);
    devices.assign(TheScript().devices.begin(), TheScript().devices.end());
  }
  for (SimDevice* d : devices) f(d);
}

}  // namespace

extern "C" {

int32_t CreateModuleInstance(int32_t, sim::vorla::Instance** out) {
  if (out == nullptr) return 0;
  void* memory = ::operator new(sizeof(SimDevice), std::nothrow);
  *out = memory == nullptr ? nullptr
                           : reinterpret_cast<sim::vorla::Instance*>(new (memory) SimDevice(&kOperations));
  return 0;
}

int32_t DeleteModuleInstance(int32_t, sim::vorla::Instance* instance) {
  if (instance == nullptr) return 0;
  auto* device = reinterpret_cast<EngineHubDevice*>(instance);
  device->table->destroy(device, 1);
  return 0;
}

void EngineHubSim_Reset() {
  Script& script = TheScript();
  std::lock_guard guard(script.mu);
  script.failures.clear();
  script.calls.clear();
  script.hopper.clear();
  script.status = 0;
  script.error_sticky = false;
  script.last_image_request.fill(0);
  script.last_crop.fill(0);
  script.last_extension.clear();
  script.micr_run_settings.clear();
  script.scan_run_settings.clear();
  script.step_settings.clear();
  script.print_log.clear();
  script.counters.clear();
  script.capabilities.clear();
  script.capabilities[2] = {0x41};  // device type
  script.capabilities[0x41] = {'V', 'O', 'R', 'L', 'A'};
  script.capabilities[0x42] = {'Q', 'K', '-', 'R', '4', '2', '0', '0'};
  script.reset_ms = 200;
  script.last_buzzer.fill(0);
  script.image_ocr.reset();
  script.hold_after = -1;
  script.hold_released = true;
}

void EngineHubSim_SetErrorSticky(int32_t sticky) {
  std::lock_guard guard(TheScript().mu);
  TheScript().error_sticky = sticky != 0;
}

void EngineHubSim_FailOperation(int32_t operation, int32_t code) {
  std::lock_guard guard(TheScript().mu);
  TheScript().failures[operation] = code;
}

}  // extern "C"

namespace {
// A scripted document from its spec; false for a spec out of bounds.
bool ParseSpec(const SimDocumentSpec* spec, SimDocument& doc) {
  if (spec == nullptr) return false;
  constexpr uint32_t kMaxImage = 16u << 20;
  doc.fault = spec->fault;
  if (spec->micrLine != nullptr) {
    if (::strnlen(spec->micrLine, 81) > 80) return false;
    doc.micr = spec->micrLine;
  }
  for (int i = 0; i < 6; ++i) {
    if (spec->fields[i] == nullptr) continue;
    if (::strnlen(spec->fields[i], 81) > 80) return false;
    doc.fields[i] = spec->fields[i];
  }
  doc.documentStatus = spec->documentStatus;
  doc.scanStatus = spec->scanStatus;
  if (spec->ocrText != nullptr) {
    if (::strnlen(spec->ocrText, 128) > 127) return false;
    doc.ocr = spec->ocrText;
  }
  if (spec->frontLength > kMaxImage || spec->backLength > kMaxImage) return false;
  if ((spec->front == nullptr) != (spec->frontLength == 0)) return false;
  if ((spec->back == nullptr) != (spec->backLength == 0)) return false;
  if ((spec->frontWidth == 0) != (spec->frontHeight == 0)) return false;
  if (spec->frontWidth != 0 &&
      static_cast<uint64_t>(spec->frontWidth) * spec->frontHeight != spec->frontLength) {
    return false;
  }
  if (spec->front != nullptr) doc.front.assign(spec->front, spec->front + spec->frontLength);
  doc.frontWidth = spec->frontWidth;
  doc.frontHeight = spec->frontHeight;
  if (spec->back != nullptr) doc.back.assign(spec->back, spec->back + spec->backLength);
  return true;
}
}  // namespace

extern "C" {

int32_t EngineHubSim_LoadDocument(const SimDocumentSpec* spec) {
  SimDocument doc;
  if (!ParseSpec(spec, doc)) return -1;
  std::lock_guard guard(TheScript().mu);
  TheScript().hopper.push_back(std::move(doc));
  return 0;
}

int32_t EngineHubSim_PlaceDocument(const SimDocumentSpec* spec) {
  SimDocument doc;
  if (!ParseSpec(spec, doc)) return -1;
  std::vector<SimDevice*> devices;
  {
    std::lock_guard guard(TheScript().mu);
    devices.assign(TheScript().devices.begin(), TheScript().devices.end());
  }
  for (SimDevice* d : devices) {
    std::lock_guard guard(d->mu);
    const uint32_t key = d->next_key++;
    d->in_path[key] = doc;
    d->current_key = key;
    d->unended.clear();
  }
  return devices.empty() ? -1 : 0;
}

void EngineHubSim_LastImageRequest(uint8_t* record) {
  std::lock_guard guard(TheScript().mu);
  std::memcpy(record, TheScript().last_image_request.data(), kImageAskSize);
}

void EngineHubSim_LastImageCrop(uint32_t* rectangle) {
  std::lock_guard guard(TheScript().mu);
  std::memcpy(rectangle, TheScript().last_crop.data(), 16);
}

int32_t EngineHubSim_LastImageExtension(uint8_t* out, int32_t capacity) {
  std::lock_guard guard(TheScript().mu);
  const std::vector<uint8_t>& bytes = TheScript().last_extension;
  if (out != nullptr && capacity > 0) {
    std::memcpy(out, bytes.data(), std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(capacity)));
  }
  return static_cast<int32_t>(bytes.size());
}

int32_t EngineHubSim_RunSettings(int32_t operation, uint8_t* out, int32_t capacity) {
  std::lock_guard guard(TheScript().mu);
  const Script& script = TheScript();
  const std::vector<uint8_t>* bytes = operation == 4   ? &script.micr_run_settings
                                      : operation == 5 ? &script.scan_run_settings
                                      : operation == 7 ? &script.step_settings
                                                       : nullptr;
  if (bytes == nullptr) return -1;
  if (out != nullptr && capacity > 0) {
    std::memcpy(out, bytes->data(), std::min<std::size_t>(bytes->size(), static_cast<std::size_t>(capacity)));
  }
  return static_cast<int32_t>(bytes->size());
}

void EngineHubSim_PushStatus(uint32_t status) {
  {
    std::lock_guard guard(TheScript().mu);
    TheScript().status = status;
  }
  ForEachStarted([status](SimDevice* d) { d->Queue([d, status] { d->DeliverStatus(status); }); });
}

void EngineHubSim_PushReply(int32_t kind, const uint8_t* bytes, int32_t length) {
  if (length < 0 || length > 4096 || (bytes == nullptr && length != 0)) return;
  std::vector<uint8_t> copy(bytes, bytes + length);
  ForEachStarted([kind, copy](SimDevice* d) {
    d->Queue([d, kind, copy] {
      for (AutoStatusSink* s : d->Sinks(d->status_sinks)) {
        s->table->onReply(s, kind, copy.data(), static_cast<int32_t>(copy.size()));
      }
    });
  });
}

void EngineHubSim_PushLinkState(int32_t state) {
  ForEachStarted([state](SimDevice* d) {
    if (state == sim::vorla::kLinkLost) {
      d->LoseLink();
      return;
    }
    {
      std::lock_guard guard(d->mu);
      d->lost = false;
    }
    d->Queue([d, state] {
      for (LinkStateSink* s : d->Sinks(d->link_sinks)) s->table->onLinkState(s, state);
    });
  });
}

void EngineHubSim_PushEvent(const uint8_t* record, int32_t length) {
  if (record == nullptr || length < 0 || length > 4096) return;
  std::vector<uint8_t> copy(record, record + length);
  ForEachStarted([copy](SimDevice* d) { d->Queue([d, copy] { d->DeliverEvent(copy.data()); }); });
}

void EngineHubSim_SetStatus(uint32_t status) {
  std::lock_guard guard(TheScript().mu);
  TheScript().status = status;
}

int32_t EngineHubSim_OpenDevices() {
  std::lock_guard guard(TheScript().mu);
  return static_cast<int32_t>(TheScript().devices.size());
}

int32_t EngineHubSim_RegisteredSinks() {
  int32_t total = 0;
  ForEachStarted([&total](SimDevice* d) {
    std::lock_guard guard(d->mu);
    total += static_cast<int32_t>(d->event_sinks.size() + d->status_sinks.size() +
                                  d->link_sinks.size());
  });
  return total;
}

int32_t EngineHubSim_Calls(int32_t operation) {
  std::lock_guard guard(TheScript().mu);
  auto it = TheScript().calls.find(operation);
  return it == TheScript().calls.end() ? 0 : it->second;
}

void EngineHubSim_HoldTakeUp(int32_t after) {
  std::lock_guard guard(TheScript().mu);
  TheScript().hold_after = after < 0 ? -1 : after;
}

// Keeps to the real clock for the reason Drain does.
int32_t EngineHubSim_ReleaseTakeUp(int32_t milliseconds) {
  Script& script = TheScript();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock lock(script.mu);
  while (!script.held && script.feeders.load() > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lock.lock();
  }
  script.hold_after = -1;
  if (!script.held) return 0;
  script.hold_released = true;
  // The feeder takes the script's lock for the hopper once it has gone on.
  while (script.held && std::chrono::steady_clock::now() < deadline) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lock.lock();
  }
  return script.held ? -1 : 1;
}

// Waits for the device threads' real work, so it keeps to the real clock: on a test's simulated
// clock it would give up before they ran.
int32_t EngineHubSim_Drain(int32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    bool idle = true;
    ForEachStarted([&idle](SimDevice* d) {
      std::lock_guard guard(d->mu);
      if (!d->outbox.empty() || d->delivering) idle = false;
    });
    if (idle) return 1;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // extern "C"

extern "C" {

int32_t EngineHubSim_PrintLog(char* out, int32_t capacity) {
  std::lock_guard guard(TheScript().mu);
  const std::string& log = TheScript().print_log;
  if (out != nullptr && capacity > 0) {
    const std::size_t n = std::min<std::size_t>(log.size(), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(out, log.data(), n);
    out[n] = '\0';
  }
  return static_cast<int32_t>(log.size());
}

void EngineHubSim_SetCounter(int32_t index, int32_t value) {
  std::lock_guard guard(TheScript().mu);
  TheScript().counters[index] = value;
}

int32_t EngineHubSim_Counter(int32_t index) {
  std::lock_guard guard(TheScript().mu);
  auto it = TheScript().counters.find(index);
  return it == TheScript().counters.end() ? 0 : it->second;
}

void EngineHubSim_SetCapability(int32_t id, const uint8_t* bytes, int32_t length) {
  if (length < 0 || length > 80 || (bytes == nullptr && length != 0)) return;
  std::lock_guard guard(TheScript().mu);
  TheScript().capabilities[id].assign(bytes, bytes + length);
}

void EngineHubSim_SetResetMilliseconds(int32_t milliseconds) {
  std::lock_guard guard(TheScript().mu);
  TheScript().reset_ms = milliseconds;
}

void EngineHubSim_LastBuzzer(uint8_t* record) {
  std::lock_guard guard(TheScript().mu);
  std::memcpy(record, TheScript().last_buzzer.data(), 16);
}

void EngineHubSim_SetImageOcrText(const char* text) {
  std::lock_guard guard(TheScript().mu);
  if (text == nullptr) {
    TheScript().image_ocr.reset();
  } else {
    TheScript().image_ocr = std::string(text, ::strnlen(text, 127));
  }
}

}  // extern "C"
