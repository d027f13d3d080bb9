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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chequeapi/device_core.h"
#include "platform/win/global_memory.h"
#include "sim/vorla/engine_control.h"

namespace {

using platform::win::HGLOBAL;

constexpr int32_t kNoPrinter = -104;
constexpr int32_t kOpened = -5;
constexpr int32_t kParam = -101;
constexpr int32_t kNotFound = -401;
constexpr uint32_t kFirstKey = 0x1000;

struct SimDocument {
  std::string micr;
  std::array<std::string, 6> fields;
  std::vector<uint8_t> front, back;
  int32_t fault = SIM_DOC_OK;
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
  std::array<uint8_t, CORE_IMAGE_RECORD_SIZE> last_image_request{};
};
Script& TheScript() {
  static Script script;
  return script;
}

void PutU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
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
  uint32_t next_key = kFirstKey;
  std::map<uint32_t, SimDocument> in_path;
  uint32_t current_key = 0;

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
    for (AutoStatusSink* s : Sinks(status_sinks)) s->operations->OnStatus(s, word);
  }
  void DeliverEvent(const uint8_t* record) {
    for (DeviceEventSink* s : Sinks(event_sinks)) s->operations->OnEvent(s, record);
  }
  void DeliverEvent(int32_t cls, int32_t code, int32_t value, uint32_t key) {
    uint8_t record[DEVICE_EVENT_RECORD_SIZE] = {};
    PutU32(record, DEVICE_EVENT_RECORD_SIZE);
    PutU32(record + DEVICE_EVENT_CLASS, cls);
    PutU32(record + DEVICE_EVENT_CODE, code);
    PutU32(record + DEVICE_EVENT_VALUE, value);
    PutU32(record + DEVICE_EVENT_KEY, key);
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
    return feeding && !stopping;
  }

  // Takes the hopper's documents through the path until feeding stops or a fault ends it.
  void FeedLoop() {
    for (;;) {
      SimDocument doc;
      {
        Script& script = TheScript();
        std::unique_lock lock(script.mu);
        bool got = false;
        while (!got) {
          if (!Feeding()) return;
          if (!script.hopper.empty()) {
            doc = std::move(script.hopper.front());
            script.hopper.pop_front();
            got = true;
          } else {
            lock.unlock();
            std::unique_lock own(mu);
            cv.wait_for(own, std::chrono::milliseconds(10));
            own.unlock();
            lock.lock();
          }
        }
      }
      if (doc.fault == SIM_DOC_END_OF_STACK) {
        DeliverEvent(1, 5, 0, 0);
        std::lock_guard guard(mu);
        feeding = false;
        return;
      }
      uint32_t key;
      {
        std::lock_guard guard(mu);
        key = next_key++;
        current_key = key;
        in_path[key] = doc;
      }
      DeliverEvent(3, 1, 0, key);
      int32_t fault_value = 0;
      if (doc.fault == SIM_DOC_JAM) fault_value = SIM_FAULT_JAM;
      if (doc.fault == SIM_DOC_DOUBLE_FEED) fault_value = SIM_FAULT_DOUBLE_FEED;
      if (doc.fault == SIM_DOC_REMOVED) fault_value = SIM_FAULT_REMOVED;
      if (fault_value != 0) {
        DeliverEvent(1, 5, fault_value, 0);
        std::lock_guard guard(mu);
        feeding = false;
        return;
      }
      DeliverEvent(3, 2, 0, key);
      // The results: the sink may hold this thread until the application has decided.
      const HGLOBAL behaviour = platform::win::GlobalAlloc(0, DEVICE_BEHAVIOUR_RECORD_SIZE);
      uint8_t record[DEVICE_EVENT_RECORD_SIZE] = {};
      PutU32(record, DEVICE_EVENT_RECORD_SIZE);
      PutU32(record + DEVICE_EVENT_CLASS, 2);
      PutU32(record + DEVICE_EVENT_CODE, 3);
      PutU32(record + DEVICE_EVENT_KEY, key);
      PutU32(record + DEVICE_EVENT_VALUE20, doc.micr.empty() ? 0x10001 : 0);
      PutU32(record + DEVICE_EVENT_BEHAVIOUR, behaviour);
      DeliverEvent(record);
      platform::win::GlobalFree(behaviour);
      DeliverEvent(3, 4, 0, key);
    }
  }

  void StopThreads() {
    std::thread events, feed;
    {
      std::lock_guard guard(mu);
      stopping = true;
      feeding = false;
      events = std::move(event_thread);
      feed = std::move(feeder);
    }
    cv.notify_all();
    if (feed.joinable()) feed.join();
    if (events.joinable()) events.join();
    std::lock_guard guard(mu);
    outbox.clear();
    started = false;
  }
};

SimDevice* Self(EngineHubDevice* d) { return reinterpret_cast<SimDevice*>(d); }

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

int32_t Fill(const std::string& text, uint8_t* at, std::size_t width) {
  std::memset(at, 0, width);
  std::memcpy(at, text.data(), std::min(text.size(), width - 1));
  return 0;
}

const EngineHubDeviceOperations kOperations = {
    /* 1 Open */
    [](EngineHubDevice* device, HiveAccessStore* store) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(1)) return rc;
      if (store == nullptr) return kParam;
      char port[256] = {};
      if (store->operations->PortName(store, port, sizeof port) != 0) return kNoPrinter;
      {
        std::lock_guard guard(d->mu);
        if (d->open) return kOpened;
        d->open = true;
        d->stopping = false;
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
    /* 4 */ [](EngineHubDevice*, const uint8_t*) -> int32_t { return Enter(4); },
    /* 5 */ [](EngineHubDevice*, const uint8_t*) -> int32_t { return Enter(5); },
    /* 6 */ [](EngineHubDevice*, const int32_t*) -> int32_t { return Enter(6); },
    /* 7 */ [](EngineHubDevice*, const int32_t*, const uint8_t* const*, int32_t count) -> int32_t {
      if (int32_t rc = Enter(7)) return rc;
      return count == 6 ? 0 : kParam;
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
      return TheScript().hopper.empty() ? -1 : 0;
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
        if (d->feeding) return 0;
        old = std::move(d->feeder);
      }
      if (old.joinable()) old.join();  // the last run's feeder has ended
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
    /* 20 */ [](EngineHubDevice*, int32_t, int32_t) -> int32_t { return Enter(20); },
    /* 21 */ [](EngineHubDevice*, int32_t, int32_t) -> int32_t { return Enter(21); },
    /* 22 */ [](EngineHubDevice*, int32_t) -> int32_t { return Enter(22); },
    /* 23 */ SIMPLE_OP(23),
    /* 24 */ [](EngineHubDevice*, const char* text, const uint8_t*) -> int32_t {
      if (int32_t rc = Enter(24)) return rc;
      return text == nullptr ? kParam : 0;
    },
    /* 25 */ [](EngineHubDevice*, const char* path) -> int32_t {
      if (int32_t rc = Enter(25)) return rc;
      return path == nullptr ? kParam : 0;
    },
    /* 26 */ [](EngineHubDevice*, const uint8_t*, const uint8_t*) -> int32_t { return Enter(26); },
    /* 27 */ SIMPLE_OP(27),
    /* 28 */ [](EngineHubDevice*, const uint8_t*, int32_t, uint8_t*) -> int32_t {
      return Enter(28);
    },
    /* 29 DocumentSize */
    [](EngineHubDevice*, int32_t* w, int32_t* h) -> int32_t {
      if (int32_t rc = Enter(29)) return rc;
      if (w == nullptr || h == nullptr) return kParam;
      *w = 1700;  // tens of dots: a personal check of 216 x 76 mm
      *h = 600;
      return 0;
    },
    /* 30 GetImage */
    [](EngineHubDevice* device, uint8_t* record) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(30)) return rc;
      if (record == nullptr || GetU32(record) != CORE_IMAGE_RECORD_SIZE) return kParam;
      std::vector<uint8_t> image;
      {
        std::lock_guard guard(d->mu);
        // Key 0: the document taken up last (the image store asks for it).
        const uint32_t key = GetU32(record + CORE_IMAGE_KEY);
        auto it = d->in_path.find(key == 0 ? d->current_key : key);
        if (it == d->in_path.end()) return kNotFound;
        image = GetU32(record + CORE_IMAGE_FACE) == 0 ? it->second.front : it->second.back;
        std::lock_guard script(TheScript().mu);
        std::memcpy(TheScript().last_image_request.data(), record, CORE_IMAGE_RECORD_SIZE);
      }
      const HGLOBAL block = platform::win::GlobalAlloc(0, image.size());
      if (block == 0) return -2;
      if (!image.empty()) std::memcpy(platform::win::GlobalLock(block).data(), image.data(), image.size());
      PutU32(record + CORE_IMAGE_LENGTH, static_cast<uint32_t>(image.size()));
      PutU32(record + CORE_IMAGE_DATA, block);
      return 0;
    },
    /* 31 GetMicr */
    [](EngineHubDevice* device, uint8_t* record) -> int32_t {
      SimDevice* d = Self(device);
      if (int32_t rc = Enter(31)) return rc;
      if (record == nullptr || GetU32(record) != CORE_MICR_RECORD_SIZE) return kParam;
      std::lock_guard guard(d->mu);
      auto it = d->in_path.find(GetU32(record + CORE_MICR_KEY));
      if (it == d->in_path.end()) return kNotFound;
      const SimDocument& doc = it->second;
      PutU32(record + CORE_MICR_STATUS, doc.micr.empty() ? 0x10001 : 0);
      Fill(doc.micr, record + CORE_MICR_TEXT, 81);
      for (int i = 0; i < 6; ++i) Fill(doc.fields[i], record + CORE_MICR_FIELDS + 81 * i, 81);
      PutU32(record + CORE_MICR_CHECK_TYPE, 1);
      PutU32(record + CORE_MICR_COUNTRY, 1);
      return 0;
    },
    /* 32 */ [](EngineHubDevice*, uint8_t*) -> int32_t { return Enter(32); },
    /* 33 */ [](EngineHubDevice*, uint8_t*, int32_t*) -> int32_t { return Enter(33); },
    /* 34 */ [](EngineHubDevice*, uint8_t*) -> int32_t { return Enter(34); },
    /* 35 */ SIMPLE_OP(35),
    /* 36 */ SIMPLE_OP(36),
    /* 37 */ [](EngineHubDevice*, int32_t, int32_t* value) -> int32_t {
      if (int32_t rc = Enter(37)) return rc;
      if (value == nullptr) return kParam;
      *value = 0;
      return 0;
    },
    /* 38 */ [](EngineHubDevice*, int32_t) -> int32_t { return Enter(38); },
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
    /* 41 */ [](EngineHubDevice*, int32_t, uint8_t*, int32_t, int32_t*) -> int32_t {
      return Enter(41);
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
    /* 43 */ SIMPLE_OP(43),
    /* 44 */ SIMPLE_OP(44),
    /* 45 */ [](EngineHubDevice*, const uint8_t*) -> int32_t { return Enter(45); },
    /* 46 */ [](EngineHubDevice*, const uint8_t*, int32_t, uint8_t*, int32_t*) -> int32_t {
      return Enter(46);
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

int32_t CreateModuleInstance(int32_t, ModuleInstance** out) {
  if (out == nullptr) return 0;
  void* memory = ::operator new(sizeof(SimDevice), std::nothrow);
  *out = memory == nullptr ? nullptr
                           : reinterpret_cast<ModuleInstance*>(new (memory) SimDevice(&kOperations));
  return 0;
}

int32_t DeleteModuleInstance(int32_t, ModuleInstance* instance) {
  if (instance == nullptr) return 0;
  auto* device = reinterpret_cast<EngineHubDevice*>(instance);
  device->operations->Destroy(device, 1);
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
  if (spec->frontLength > kMaxImage || spec->backLength > kMaxImage) return false;
  if ((spec->front == nullptr) != (spec->frontLength == 0)) return false;
  if ((spec->back == nullptr) != (spec->backLength == 0)) return false;
  if (spec->front != nullptr) doc.front.assign(spec->front, spec->front + spec->frontLength);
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
  }
  return devices.empty() ? -1 : 0;
}

void EngineHubSim_LastImageRequest(uint8_t* record) {
  std::lock_guard guard(TheScript().mu);
  std::memcpy(record, TheScript().last_image_request.data(), CORE_IMAGE_RECORD_SIZE);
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
        s->operations->OnReply(s, kind, copy.data(), static_cast<int32_t>(copy.size()));
      }
    });
  });
}

void EngineHubSim_PushLinkState(int32_t state) {
  ForEachStarted([state](SimDevice* d) {
    d->Queue([d, state] {
      for (LinkStateSink* s : d->Sinks(d->link_sinks)) s->operations->OnLinkState(s, state);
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
