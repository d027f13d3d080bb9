// UnitFactsQuery: device facts over a WireDeskPort, and the verification after each link-up.
//
// Three threads come here: the device core's callers and the watch thread (both under the
// instance lock) and LinkGate's dispatcher through the port's listeners (under the state lock).
// The state lock is never held while calling into the port.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "unitfacts/device_check.h"
#include "unitfacts/unitfacts.h"

namespace unitfacts {
namespace {

constexpr uint32_t kTimeoutMs = 2500;
constexpr int32_t kNoLink = WIREDESK_NO_LINK;

struct Query {
  UnitFactsQuery base;               // first: callers reach the table through it
  PortDataListener data_listener;
  PortStateListener state_listener;
  std::mutex instance_mu;
  std::mutex state_mu;
  std::condition_variable state_cv;  // pending and stop, under state_mu
  bool pending = false;
  bool stop = false;
  std::thread watch;
  WireDeskPort* port = nullptr;
  int32_t last_state = 1;  // counts as linked until the first notification
  int32_t state_id = 0;
  int32_t data_id = 0;
  bool hold = false;
};

Query* Self(UnitFactsQuery* q) { return reinterpret_cast<Query*>(q); }
Query* FromData(PortDataListener* l) {
  return reinterpret_cast<Query*>(reinterpret_cast<char*>(l) - offsetof(Query, data_listener));
}
Query* FromState(PortStateListener* l) {
  return reinterpret_cast<Query*>(reinterpret_cast<char*>(l) - offsetof(Query, state_listener));
}

// A "7#" report of at least eight bytes carries the hold in bit 0 of its byte 5.
void OnData(PortDataListener* listener, uint32_t, const uint8_t* data, uint32_t length) {
  Query* self = FromData(listener);
  if (length < 8 || data[0] != '7' || data[1] != '#') return;
  std::lock_guard lock(self->state_mu);
  self->hold = (data[5] & 1) != 0;
}

void OnState(PortStateListener* listener, int32_t state) {
  Query* self = FromState(listener);
  std::lock_guard lock(self->state_mu);
  if (state != 0 && self->last_state == 0) {
    self->pending = true;
    self->state_cv.notify_all();
  }
  if (state == 0) self->pending = false;
  if (state & 1) self->hold = false;
  self->last_state = state;
}

const PortDataListenerOperations kDataOps = {OnData};
const PortStateListenerOperations kStateOps = {OnState};

// One command and its reply: build with the two-pass sizing, then Transact.
template <class BuildFn>
int32_t Exchange(WireDeskPort* port, BuildFn build, bool real_time, ReplySpec* reply) {
  WireDeskCommands* commands = nullptr;
  const int32_t rc = port->operations->GetCommands(port, &commands);
  if (rc != 0) return rc;
  if (commands == nullptr) return WIREDESK_FAILED;
  uint32_t size = 0;
  if (build(commands, nullptr, &size) != 0) return WIREDESK_FAILED;
  std::vector<uint8_t> bytes(size);
  uint32_t again = size;
  if (build(commands, bytes.data(), &again) != 0 || again != size) return WIREDESK_FAILED;
  TransactRequest request{bytes.data(), size, real_time ? 1 : 0, kTimeoutMs, reply};
  return port->operations->Transact(port, &request);
}

ReplySpec Reply(uint8_t* buffer, uint32_t size, uint32_t flags, uint32_t expected) {
  return ReplySpec{buffer, size, 0, flags, expected, kTimeoutMs};
}

// Refusals before a query: no link, then a pending verification (`clear` lets a set hold pass).
int32_t Gate(Query* self, bool clear) {
  std::lock_guard lock(self->state_mu);
  if (self->last_state == 0) return kNoLink;
  if (self->pending && !(clear && self->hold)) return UNITFACTS_PENDING;
  return 0;
}

int32_t VerifyLocked(Query* self) {
  {
    std::lock_guard lock(self->state_mu);
    if (self->last_state == 0) return kNoLink;
    if (self->hold) return UNITFACTS_HOLD;
  }
  WireDeskPort* port = self->port;
  if (port == nullptr) return WIREDESK_FAILED;
  using C = WireDeskCommands;
  uint8_t three[3] = {};
  ReplySpec cleared = Reply(three, 3, WIREDESK_REPLY_FILTER | WIREDESK_CLASS_SEVEN, 3);
  int32_t rc = Exchange(port, [](C* c, uint8_t* b, uint32_t* s) { return c->operations->Build10(c, b, s); },
                        true, &cleared);
  if (rc != 0) return rc;
  rc = Exchange(port, [](C* c, uint8_t* b, uint32_t* s) { return c->operations->Build03(c, b, s); },
                false, nullptr);
  if (rc != 0) return rc;

  std::mt19937 random(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  const uint16_t challenge = static_cast<uint16_t>(random() % 32768);
  uint8_t answer[84] = {};
  ReplySpec check = Reply(answer, 84, WIREDESK_REPLY_FILTER | WIREDESK_CLASS_BRACE, 84);
  rc = Exchange(port, [challenge](C* c, uint8_t* b, uint32_t* s) {
    return c->operations->Build15(c, b, s, 0x41, challenge);
  }, false, &check);
  if (rc != 0) return rc;
  if (check.received > 4) {
    const std::array<char, 16> expected = DeviceCheckAnswer(challenge);
    if (std::memcmp(answer + 3, expected.data(), expected.size()) != 0) return UNITFACTS_CHECK_FAILED;
  }

  uint8_t status[4] = {};
  ReplySpec status_reply = Reply(status, 4, WIREDESK_REPLY_FILTER | WIREDESK_CLASS_STATUS, 4);
  rc = Exchange(port, [](C* c, uint8_t* b, uint32_t* s) { return c->operations->Build13(c, b, s, 1); },
                true, &status_reply);
  if (rc != 0) return rc;
  return Exchange(port, [](C* c, uint8_t* b, uint32_t* s) { return c->operations->Build16(c, b, s); },
                  false, nullptr);
}

void Watch(Query* self) {
  std::unique_lock lock(self->state_mu);
  while (true) {
    self->state_cv.wait(lock, [self] { return self->stop || self->pending; });
    if (self->stop) return;
    lock.unlock();
    const int32_t rc = self->base.operations->Verify(&self->base);
    lock.lock();
    if (rc == 0) {
      self->pending = false;
    } else {
      self->state_cv.wait_for(lock, std::chrono::milliseconds(100), [self] { return self->stop; });
    }
  }
}

int32_t Start(UnitFactsQuery* q, WireDeskPort* port) {
  Query* self = Self(q);
  if (port == nullptr) return WIREDESK_FAILED;
  std::lock_guard lock(self->instance_mu);
  if (self->watch.joinable()) return WIREDESK_FAILED;  // started already
  self->port = port;
  {
    std::lock_guard state(self->state_mu);
    self->stop = false;
    self->pending = false;
  }
  port->operations->AddStateListener(port, &self->state_listener, &self->state_id);
  port->operations->AddDataListener(port, WIREDESK_CLASS_SEVEN, &self->data_listener, &self->data_id);
  self->watch = std::thread(Watch, self);
  return 0;
}

int32_t Stop(UnitFactsQuery* q) {
  Query* self = Self(q);
  {
    std::lock_guard state(self->state_mu);
    self->stop = true;
    self->state_cv.notify_all();
  }
  // Joined outside the instance lock: the watch thread may be waiting for it to verify.
  if (self->watch.joinable()) self->watch.join();
  std::lock_guard lock(self->instance_mu);
  if (self->port != nullptr) {
    self->port->operations->RemoveDataListener(self->port, WIREDESK_CLASS_SEVEN, self->data_id);
    self->port->operations->RemoveStateListener(self->port, self->state_id);
    self->port = nullptr;
  }
  return 0;
}

int32_t Verify(UnitFactsQuery* q) {
  Query* self = Self(q);
  std::lock_guard lock(self->instance_mu);
  return VerifyLocked(self);
}

// The gate, the instance lock and the exchange every query shares.
template <class BuildFn>
int32_t RunQuery(Query* self, bool clear, BuildFn build, bool real_time, ReplySpec* reply) {
  if (const int32_t refused = Gate(self, clear); refused != 0) return refused;
  std::lock_guard lock(self->instance_mu);
  if (self->port == nullptr) return WIREDESK_FAILED;
  return Exchange(self->port, build, real_time, reply);
}

int32_t ReadCounter(UnitFactsQuery* q, int32_t counter, int32_t* value) {
  uint8_t reply[12] = {};
  ReplySpec spec = Reply(reply, 12, WIREDESK_REPLY_FILTER | WIREDESK_CLASS_UNDERSCORE, 12);
  const int32_t rc = RunQuery(Self(q), false, [counter](WireDeskCommands* c, uint8_t* b, uint32_t* s) {
    return c->operations->Build11(c, b, s, static_cast<uint32_t>(counter));
  }, false, &spec);
  if (rc == 0 && spec.received > 2 && value != nullptr) {
    // Digits from the second byte, within what arrived; a device that sends more digits than
    // fit is held at the largest value rather than overflowing.
    int64_t number = 0;
    for (uint32_t i = 1; i < spec.received && reply[i] >= '0' && reply[i] <= '9'; ++i) {
      number = std::min<int64_t>(number * 10 + (reply[i] - '0'), INT32_MAX);
    }
    *value = static_cast<int32_t>(number);
  }
  return rc;
}

int32_t ResetCounter(UnitFactsQuery* q, int32_t counter) {
  return RunQuery(Self(q), false, [counter](WireDeskCommands* c, uint8_t* b, uint32_t* s) {
    return c->operations->Build12(c, b, s, static_cast<uint32_t>(counter));
  }, false, nullptr);
}

int32_t StatusExchange(UnitFactsQuery* q, uint32_t* status) {
  uint8_t reply[4] = {};
  ReplySpec spec = Reply(reply, 4, WIREDESK_REPLY_EXACT, 4);
  const int32_t rc = RunQuery(Self(q), false, [](WireDeskCommands* c, uint8_t* b, uint32_t* s) {
    return c->operations->Build13(c, b, s, 1);
  }, true, &spec);
  if (rc == 0 && spec.received == 4) {
    *status = static_cast<uint32_t>(reply[0]) | reply[1] << 8 | reply[2] << 16 |
              static_cast<uint32_t>(reply[3]) << 24;
    return 1;
  }
  return rc;
}

int32_t ReadStatus(UnitFactsQuery* q, uint32_t* status) {
  uint32_t s = 0;
  const int32_t rc = StatusExchange(q, &s);
  if (rc == 1) {
    if (status != nullptr) *status = s;
    return 0;
  }
  return rc;
}

int32_t ReadStatusFlags(UnitFactsQuery* q, uint8_t* flags) {
  uint32_t s = 0;
  const int32_t rc = StatusExchange(q, &s);
  if (rc == 1) {
    uint8_t f = (s & 0x20000000u) ? 0x1A : 0x12;
    if (s & 0x00200000u) f |= 0x20;
    if (s & 0x00400000u) f |= 0x40;
    if (flags != nullptr) *flags = f;
    return 0;
  }
  return rc;
}

int32_t ReadIdentity(UnitFactsQuery* q, uint32_t n, uint8_t* buffer, uint32_t size, uint32_t* length) {
  uint8_t reply[80] = {};
  uint32_t reply_size = 80, flags = WIREDESK_REPLY_FILTER | 0xFFFF, offset = 0;
  int32_t fixed = -1;  // bytes extracted, or -1: all received from `offset`
  if (n >= 1 && n <= 3) {
    reply_size = 1, flags = WIREDESK_REPLY_EXACT, fixed = 1;
  } else if (n == 0x20 || n == 0x21) {
    reply_size = 6, flags = WIREDESK_REPLY_FILTER | WIREDESK_CLASS_EQUALS, offset = 2;
    fixed = n == 0x20 ? 3 : 2;
  } else if (n >= 0x41 && n <= 0x44) {
    flags = WIREDESK_REPLY_FILTER | WIREDESK_CLASS_UNDERSCORE, offset = 1;
  } else if (n == 0x70) {
    reply_size = 3, flags = WIREDESK_REPLY_FILTER | WIREDESK_CLASS_UNDERSCORE, offset = 1, fixed = 1;
  }
  ReplySpec spec = Reply(reply, reply_size, flags, reply_size);
  const int32_t rc = RunQuery(Self(q), false, [n](WireDeskCommands* c, uint8_t* b, uint32_t* s) {
    return c->operations->Build14(c, b, s, n);
  }, false, &spec);
  if (rc != 0 || spec.received == 0) return rc;
  const uint32_t extracted =
      fixed >= 0 ? static_cast<uint32_t>(fixed) : (spec.received > offset ? spec.received - offset : 0);
  if (length != nullptr) *length = extracted;
  if (buffer != nullptr && size >= extracted) std::memcpy(buffer, reply + offset, extracted);
  return 0;
}

int32_t Clear(UnitFactsQuery* q) {
  uint8_t reply[3] = {};
  ReplySpec spec = Reply(reply, 3, WIREDESK_REPLY_EXACT | WIREDESK_CLASS_SEVEN, 3);
  return RunQuery(Self(q), true, [](WireDeskCommands* c, uint8_t* b, uint32_t* s) {
    return c->operations->Build10(c, b, s);
  }, true, &spec);
}

void Destroy(UnitFactsQuery* q, int32_t flags) {
  Stop(q);
  Query* self = Self(q);
  self->~Query();
  if (flags & 1) ::operator delete(self);
}

const UnitFactsQueryOperations kOperations = {
    Start, Stop, Verify, ReadCounter, ResetCounter, ReadStatus, ReadStatusFlags, ReadIdentity,
    Clear, Destroy,
};

}  // namespace
}  // namespace unitfacts

extern "C" {

__attribute__((visibility("default"))) int32_t CreateModuleInstance(int32_t, ModuleInstance** out) {
  if (out == nullptr) return 0;
  void* memory = ::operator new(sizeof(unitfacts::Query), std::nothrow);
  if (memory == nullptr) {
    *out = nullptr;
    return 0;
  }
  auto* query = new (memory) unitfacts::Query();
  query->base.operations = &unitfacts::kOperations;
  query->data_listener.operations = &unitfacts::kDataOps;
  query->state_listener.operations = &unitfacts::kStateOps;
  *out = reinterpret_cast<ModuleInstance*>(query);
  return 0;
}

__attribute__((visibility("default"))) int32_t DeleteModuleInstance(int32_t, ModuleInstance* instance) {
  if (instance == nullptr) return 0;
  auto* query = reinterpret_cast<UnitFactsQuery*>(instance);
  query->operations->Destroy(query, 1);
  return 0;
}

}  // extern "C"
