// WireDeskPort: the port instance over LinkGate (bound at run time through PartHub).
//
// Locks, in the order they may be taken: instance lock, transaction lock, binding lock (then
// LinkGate's own). On LinkGate's dispatcher thread: the handle map, the reply catcher, the
// listener list. The exclusive lock of the port name is a per-user lock file, which the system
// frees when its holder dies (the original's named auto-reset event stayed taken).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "linkgate/linkgate.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"
#include "wiredesk/wiredesk.h"

namespace wiredesk {
namespace {

using platform::win::CurrentClock;
using std::chrono::milliseconds;

// Size of the port name buffers, terminator included: Open cuts a name after 255 characters.
constexpr std::size_t kPortNameField = 256;
constexpr std::uint32_t kDriverRealTime = 0x2220C8;
constexpr std::uint32_t kDriverDeviceCode = 0x2221FC;
constexpr std::uint32_t kLinkGateLockMs = 1000;

// Folds LinkGate's codes into WireDesk's: 1, 3 and 6 all become WIREDESK_FAILED. A code without a
// case comes back as its own number, so 87 returns 87, and callers must expect values beyond the
// WIREDESK constants.
int32_t MapLinkGate(std::uint32_t rc) {
  switch (rc) {
    case 0: return WIREDESK_OK;
    case 1: case 3: case 6: return WIREDESK_FAILED;
    case 2: return WIREDESK_NO_DEVICE;
    case 5: return WIREDESK_BUSY;
    case 8: return WIREDESK_CANNOT_WAIT;
    case 33: return WIREDESK_LOCKED;
    case 1460: return WIREDESK_TIMEOUT;
    case 0xFFFF: return WIREDESK_NO_ENUMERATOR;
    case 0x10000001: return WIREDESK_DRIVER_TOO_OLD;
    default: return static_cast<int32_t>(rc);
  }
}

// The block kind decides first; only a reply block is classed by its first byte. A reply starting
// with '_' gives WIREDESK_CLASS_UNDERSCORE. The empty test has to stay ahead of data[0], and an
// empty reply counts as OTHER.
uint32_t ClassOf(int32_t kind, const std::vector<std::uint8_t>& data) {
  if (kind == LINKGATE_STATUS_BLOCK) return WIREDESK_CLASS_STATUS;
  if (kind == LINKGATE_HEADER_BLOCK) return WIREDESK_CLASS_HEADER;
  if (kind != LINKGATE_REPLY_BLOCK || data.empty()) return WIREDESK_CLASS_OTHER;
  switch (data[0]) {
    case ';': return WIREDESK_CLASS_SEMICOLON;
    case '_': return WIREDESK_CLASS_UNDERSCORE;
    case '{': return WIREDESK_CLASS_BRACE;
    case '7': return WIREDESK_CLASS_SEVEN;
    case '=': return WIREDESK_CLASS_EQUALS;
    case '1': return WIREDESK_CLASS_ONE;
    default: return WIREDESK_CLASS_OTHER;
  }
}

// Packets to listeners and to the reply catcher of one open port.
class ReceiveHub {
 public:
  // Refuses a null spec with -1 and a second spec with -6. The hub keeps the caller's pointer
  // until Disarm, so the spec and its buffer must live that long. received is not reset here:
  // copying starts at whatever offset the caller left in it.
  int32_t Arm(ReplySpec* spec) {
    if (spec == nullptr) return -1;
    std::lock_guard lock(catcher_mu_);
    if (spec_ != nullptr) return -6;
    spec_ = spec;
    done_ = false;
    lost_ = false;
    return 0;
  }
  // The device went away: a transaction waiting for its reply ends now, not at its time-out.
  void LinkLost() {
    std::lock_guard lock(catcher_mu_);
    if (spec_ == nullptr) return;
    lost_ = true;
    cv_.notify_all();
  }
  // Catch runs under the same lock, so once this returns the dispatcher thread no longer writes to
  // the caller's spec or buffer.
  void Disarm() {
    std::lock_guard lock(catcher_mu_);
    spec_ = nullptr;
  }
  // 0 complete, -103 time-out.
  int32_t Wait(std::uint32_t timeout_ms) {
    std::unique_lock lock(catcher_mu_);
    // The deadline is fixed once, so wake-ups that complete nothing do not lengthen the wait.
    const auto deadline = CurrentClock().Now() + milliseconds(timeout_ms);
    // done_ is tested before the link and the clock. A reply caught before Wait was entered
    // therefore counts even with a time-out of 0, and a complete reply wins over a link lost just
    // after it.
    while (!done_) {
      if (lost_) return WIREDESK_NO_LINK;
      if (CurrentClock().Now() >= deadline) return WIREDESK_REPLY_TIMEOUT;
      CurrentClock().WaitUntil(cv_, lock, deadline);
    }
    return WIREDESK_OK;
  }

  // Offers each packet to the reply catcher first, then to the listeners, so a packet taken as a
  // reply still reaches the listeners whole. The inner block drops the catcher lock before the
  // listener lock is taken: the two are never held together, and a slow listener does not hold
  // back a finished transaction.
  void Deliver(uint32_t cls, const std::vector<std::uint8_t>& data) {
    {
      std::lock_guard lock(catcher_mu_);
      if (spec_ != nullptr && !done_) Catch(cls, data);
    }
    std::lock_guard lock(listeners_mu_);
    // Listeners run with listeners_mu_ held. One that adds or removes a data listener from inside
    // OnData would wait for its own thread.
    for (const DataEntry& e : listeners_) {
      if ((e.mask & cls) != 0) {
        e.listener->operations->OnData(e.listener, cls, data.data(),
                                       static_cast<std::uint32_t>(data.size()));
      }
    }
  }

  // A listener has one entry however often it is added: the masks are joined and the first id is
  // returned again. Adding it with mask 1 and then 4 leaves one entry with mask 5.
  int32_t Add(uint32_t mask, PortDataListener* listener, int32_t* id) {
    std::lock_guard lock(listeners_mu_);
    for (DataEntry& e : listeners_) {
      if (e.listener == listener) {
        e.mask |= mask;
        if (id != nullptr) *id = e.id;
        return 0;
      }
    }
    listeners_.push_back({next_id_, mask, listener});
    if (id != nullptr) *id = next_id_;
    ++next_id_;
    return 0;
  }
  // Clears the given bits and drops the entry when none remain: with mask 5, removing 1 leaves 4
  // and the listener stays. An unknown id is ignored. Because Deliver holds the same lock, no
  // OnData call is still running for an erased entry when this returns.
  void Remove(uint32_t mask, int32_t id) {
    std::lock_guard lock(listeners_mu_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->id != id) continue;
      it->mask &= ~mask;
      if (it->mask == 0) listeners_.erase(it);
      return;
    }
  }

 private:
  struct DataEntry {
    int32_t id;
    uint32_t mask;
    PortDataListener* listener;
  };

  // Runs with catcher_mu_ held, on an armed spec that is not yet done. Without the exact flag the
  // first accepted packet completes the reply, even if it was cut to fit. With it, packets add up
  // until received equals expected.
  void Catch(uint32_t cls, const std::vector<std::uint8_t>& data) {
    ReplySpec& s = *spec_;
    // With the filter flag set, the low 16 bits of flags act as a class mask, and a packet of
    // another class leaves the spec untouched.
    if ((s.flags & WIREDESK_REPLY_FILTER) && (s.flags & cls & 0xFFFF) == 0) return;
    const bool exact = (s.flags & WIREDESK_REPLY_EXACT) != 0;
    // Both subtractions are guarded because the values are unsigned. With size 64, expected 10 and
    // two packets of 6 bytes, the first copies 6 and the second only min(58, 4) = 4; received is
    // then 10 and the last 2 bytes are dropped.
    std::uint32_t room = s.size > s.received ? s.size - s.received : 0;
    if (exact) room = std::min(room, s.expected > s.received ? s.expected - s.received : 0u);
    const std::uint32_t n = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(data.size()));
    // With a null buffer nothing is copied, but received still advances, so the bytes are counted.
    if (n != 0 && s.buffer != nullptr) std::memcpy(s.buffer + s.received, data.data(), n);
    s.received += n;
    if (!exact || s.received == s.expected) {
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex catcher_mu_;
  std::condition_variable cv_;
  ReplySpec* spec_ = nullptr;
  bool done_ = false;
  bool lost_ = false;
  std::mutex listeners_mu_;
  std::list<DataEntry> listeners_;
  int32_t next_id_ = 1;
};

// Holds the last link state and the listeners for it. The dispatcher thread writes it through Set
// while Lock and Transact read it; its own mutex lets a report come in while a port call holds the
// instance lock.
class StateHub {
 public:
  void Set(int32_t state) {
    std::lock_guard lock(mu_);
    state_ = state;
    // Called under mu_, so a listener must not call back into this hub from OnState.
    for (const Entry& e : listeners_) e.listener->operations->OnState(e.listener, state);
  }
  int32_t state() {
    std::lock_guard lock(mu_);
    return state_;
  }
  int32_t Add(PortStateListener* listener, int32_t* id) {
    std::lock_guard lock(mu_);
    if (listener == nullptr) return 0;
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [listener](const Entry& e) { return e.listener == listener; });
    // A listener already present keeps its entry and id.
    if (it == listeners_.end()) {
      listeners_.push_back({next_id_++, listener});
      it = std::prev(listeners_.end());
    }
    if (id != nullptr) *id = it->id;
    // A newcomer is told the known state at once, under the lock, so no change can slip in between
    // joining the list and this first report. Adding the same listener again repeats the report.
    if (state_ != LINKGATE_LINK_UNKNOWN) listener->operations->OnState(listener, state_);
    return 0;
  }
  void Remove(int32_t id) {
    std::lock_guard lock(mu_);
    listeners_.remove_if([id](const Entry& e) { return e.id == id; });
  }

 private:
  struct Entry {
    int32_t id;
    PortStateListener* listener;
  };
  std::mutex mu_;
  int32_t state_ = LINKGATE_LINK_UNKNOWN;
  std::list<Entry> listeners_;
  int32_t next_id_ = 1;
};

class LinkBinding;

// Port handle -> binding, so that the one callback WireDesk registers finds its port.
std::mutex g_map_mu;
// The map is built on first use. Hold g_map_mu for each access.
std::map<int32_t, LinkBinding*>& Bindings() {
  static std::map<int32_t, LinkBinding*> map;
  return map;
}

void OnLinkGate(int32_t handle, uint32_t index, const void* data, uint32_t size);

// Owns the loaded LinkGate module and at most one open port handle. Calls from the port side take
// mu_; Received comes from the dispatcher thread under the map lock and passes states to the
// StateHub and packets to the ReceiveHub. Both hubs are plain pointers, so they must outlive the
// binding.
class LinkBinding {
 public:
  LinkBinding(ReceiveHub* receive, StateHub* state) : receive_(receive), state_(state) {}
  ~LinkBinding() { Unbind(); }

  int32_t Bind() {
    std::lock_guard lock(mu_);
    if (module_ != 0) return WIREDESK_FAILED;
    ModuleLocation where{"LinkGate.dll", nullptr};
    module_ = MV_LoadModule(&where);
    if (module_ == 0) return WIREDESK_NO_BINDING;
    void* library = ModuleSymbols();
    bool all = library != nullptr;
    // Looks up one entry point and casts it to the type of the member it fills. A single missing
    // name clears all, and Bind then frees the module again, so a bound module has its full set of
    // functions.
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(Symbol(library, name));
      all = all && fn != nullptr;
    };
    bind(open_, "devOpen");
    bind(close_, "devClose");
    bind(write_, "devWrite");
    bind(read_, "devRead");
    bind(status_, "devStatus");
    bind(lock_, "devLock");
    bind(unlock_, "devUnlock");
    bind(register_, "devRegister");
    bind(deregister_, "devDeregister");
    bind(io_control_, "devIoControl");
    if (!all) {
      MV_FreeModule(module_);
      module_ = 0;
      return WIREDESK_NO_BINDING;
    }
    return WIREDESK_OK;
  }

  void Unbind() {
    std::lock_guard lock(mu_);
    if (module_ == 0) return;
    MV_FreeModule(module_);
    module_ = 0;
  }

  int32_t OpenPort(const char* name) {
    std::lock_guard lock(mu_);
    if (module_ == 0 || handle_ != 0) return WIREDESK_FAILED;
    int32_t handle = 0;
    const std::uint32_t rc = open_(&handle, name);
    if (rc != 0) return MapLinkGate(rc);
    {
      // The handle goes into the map before the callbacks are registered, because the first state
      // report may come during registration and would otherwise find no binding. The map lock is
      // let go first, since OnLinkGate takes it too.
      std::lock_guard map(g_map_mu);
      Bindings()[handle] = this;
    }
    handle_ = handle;
    register_(handle, 0, OnLinkGate);
    register_(handle, 1, OnLinkGate);  // reports the current link state at once
    return WIREDESK_OK;
  }

  int32_t ClosePort() {
    std::lock_guard lock(mu_);
    if (module_ == 0 || handle_ == 0) return WIREDESK_FAILED;
    deregister_(handle_, 0);
    deregister_(handle_, 1);
    {
      // OnLinkGate holds this lock for a whole callback, so the erase waits for one in progress;
      // afterwards no callback can reach this binding.
      std::lock_guard map(g_map_mu);
      Bindings().erase(handle_);
    }
    int32_t handle = handle_;
    // The handle is forgotten before the close and whatever its result, so it is never passed to
    // LinkGate again.
    handle_ = 0;
    return MapLinkGate(close_(&handle));
  }

  int32_t Write(const TransactRequest& request) {
    std::lock_guard lock(mu_);
    if (module_ == 0 || handle_ == 0) return WIREDESK_FAILED;
    // LinkGate's own lock spans the whole sequence of real-time on, write and real-time off. Each
    // path after this point has to unlock it.
    std::uint32_t rc = lock_(handle_, kLinkGateLockMs);
    if (rc != 0) return MapLinkGate(rc);
    static constexpr std::uint8_t kOn[2] = {0x02, 0x00};
    static constexpr std::uint8_t kOff[2] = {0x00, 0x00};
    std::uint32_t returned = 0;
    if (request.realTime != 0) {
      rc = io_control_(handle_, 500, kDriverRealTime, kOn, 2, nullptr, 0, &returned);
      if (rc != 0) {
        unlock_(handle_);
        return MapLinkGate(rc);
      }
    }
    std::uint32_t written = 0;
    rc = write_(handle_, request.writeTimeoutMs, request.data, request.length, &written);
    // Real time is switched off even after a failed write. The result of that call is dropped so
    // that the caller gets the result of the write.
    if (request.realTime != 0) {
      (void)io_control_(handle_, 500, kDriverRealTime, kOff, 2, nullptr, 0, &returned);
    }
    unlock_(handle_);
    return MapLinkGate(rc);
  }

  int32_t IoControl() {
    std::lock_guard lock(mu_);
    if (module_ == 0 || handle_ == 0) return WIREDESK_FAILED;
    std::uint32_t rc = lock_(handle_, kLinkGateLockMs);
    if (rc != 0) return MapLinkGate(rc);
    std::uint32_t returned = 0;
    rc = io_control_(handle_, 0, kDriverDeviceCode, nullptr, 0, nullptr, 0, &returned);
    unlock_(handle_);
    return MapLinkGate(rc);
  }

  // On LinkGate's dispatcher thread, under the map lock.
  void Received(int32_t handle, uint32_t index, const void* data) {
    if (index == 1) {
      const int32_t state = *static_cast<const int32_t*>(data);
      // The state is stored before the waiter is woken, so a transaction ended by LinkLost already
      // finds the link down in the StateHub.
      state_->Set(state);
      if (state == LINKGATE_LINK_DOWN) receive_->LinkLost();
      return;
    }
    int32_t kind = 0;
    std::uint32_t size = 0;
    // Reads in two steps: a null buffer asks for the size, then the packet is fetched into a
    // buffer of that size. If either read fails, nothing is delivered.
    if (read_(handle, 100, &kind, nullptr, 0, &size) != 0) return;
    std::vector<std::uint8_t> packet(size);
    std::uint32_t length = 0;
    if (read_(handle, 100, &kind, packet.data(), size, &length) != 0) return;
    // Cuts the packet to what was read, and never grows it past the buffer with zeros.
    packet.resize(std::min(length, size));
    receive_->Deliver(ClassOf(kind, packet), packet);
  }

 private:
  void* ModuleSymbols();
  static void* Symbol(void* library, const char* name);

  ReceiveHub* receive_;
  StateHub* state_;
  std::mutex mu_;
  ModuleHandle module_ = 0;
  int32_t handle_ = 0;
  devOpenFn open_ = nullptr;
  devCloseFn close_ = nullptr;
  devWriteFn write_ = nullptr;
  devReadFn read_ = nullptr;
  devStatusFn status_ = nullptr;
  devLockFn lock_ = nullptr;
  devUnlockFn unlock_ = nullptr;
  devRegisterFn register_ = nullptr;
  devDeregisterFn deregister_ = nullptr;
  devIoControlFn io_control_ = nullptr;
};

void OnLinkGate(int32_t handle, uint32_t index, const void* data, uint32_t size) {
  // Received reads an int32_t for index 1, hence the four bytes demanded here.
  if (data == nullptr || (index == 1 && size < 4)) return;
  // Held through the whole callback, listeners included. A listener that opens or closes a port on
  // this thread would wait for itself, and Received must not take mu_, because ClosePort holds mu_
  // while it waits for this lock.
  std::lock_guard map(g_map_mu);
  auto it = Bindings().find(handle);
  if (it != Bindings().end()) it->second->Received(handle, index, data);
}

}  // namespace
}  // namespace wiredesk

#include "platform/win/handle_table.h"
#include "platform/win/shared_library.h"

namespace wiredesk {
namespace {

void* LinkBinding::ModuleSymbols() {
  return platform::win::HandleTable::Process().Get<platform::win::SharedLibrary>(module_).get();
}

void* LinkBinding::Symbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  auto* lib = static_cast<platform::win::SharedLibrary*>(library);
  auto fn = lib->Function<void()>(name);
  return fn.ok() ? reinterpret_cast<void*>(*fn) : nullptr;
}

// The object behind a WireDeskPort pointer. base must stay the first member, since Self and
// CreateModuleInstance only reinterpret the address. Open builds the hubs, binding and commands,
// Lock opens the device, and Transact and IoControl need both steps. binding is declared after the
// hubs it points to, so it is destroyed before them.
struct Port {
  WireDeskPort base;
  std::mutex instance_mu;
  std::mutex transaction_mu;
  bool open = false;
  bool locked = false;
  char port_name[kPortNameField] = {};
  std::unique_ptr<ReceiveHub> receive;
  std::unique_ptr<StateHub> state;
  std::unique_ptr<LinkBinding> binding;
  std::unique_ptr<platform::win::SingleInstanceLock> exclusive;
  WireDeskCommands* commands = nullptr;
};

Port* Self(WireDeskPort* p) { return reinterpret_cast<Port*>(p); }

std::string ExclusiveName(const char* port) {
  return std::string("VORLA QK-R4200 Driver Port Exclusive Event [") + port + "]";
}

int32_t Open(WireDeskPort* p, HiveAccessStore* settings) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (settings == nullptr || self->open) return WIREDESK_FAILED;
  char name[kPortNameField] = {};
  if (settings->operations->PortName(settings, name, static_cast<int32_t>(sizeof name)) != 0) {
    return WIREDESK_FAILED;
  }
  // Ends the name whatever the store wrote, as later code reads it as a C string.
  name[kPortNameField - 1] = '\0';
  std::memcpy(self->port_name, name, sizeof name);
  self->receive = std::make_unique<ReceiveHub>();
  self->state = std::make_unique<StateHub>();
  self->binding = std::make_unique<LinkBinding>(self->receive.get(), self->state.get());
  const int32_t rc = self->binding->Bind();
  if (rc != WIREDESK_OK) {
    self->binding.reset();
    self->state.reset();
    self->receive.reset();
    std::memset(self->port_name, 0, sizeof self->port_name);
    return rc;
  }
  // May be null when memory runs out, and Open still succeeds; Close allows for that, and
  // GetCommands passes the null on.
  self->commands = NewCommands();
  self->open = true;
  return WIREDESK_OK;
}

// The caller holds instance_mu, which is not recursive; that is why Close and Unlock share this
// helper. The exclusive lock is released only after the port is closed, so another holder cannot
// take the name while the handle is still in use here.
int32_t UnlockLocked(Port* self) {
  if (!self->open || !self->locked) return WIREDESK_FAILED;
  const int32_t rc = self->binding->ClosePort();
  if (rc != WIREDESK_OK) return rc;
  self->locked = false;
  self->exclusive.reset();
  return WIREDESK_OK;
}

void Close(WireDeskPort* p) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open) return;
  if (self->locked) (void)UnlockLocked(self);
  if (self->commands != nullptr) self->commands->operations->Destroy(self->commands, 1);
  self->commands = nullptr;
  self->binding.reset();  // frees LinkGate
  self->state.reset();
  self->receive.reset();
  self->exclusive.reset();
  self->open = false;
}

// Takes the exclusive lock, opens the port, then waits for the dispatcher thread to report a
// usable link. A failure undoes the earlier steps in reverse, and locked is set only on success.
int32_t Lock(WireDeskPort* p) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open || self->locked) return WIREDESK_FAILED;
  auto taken = platform::win::SingleInstanceLock::Acquire(ExclusiveName(self->port_name));
  if (!taken.ok()) return WIREDESK_BUSY;
  self->exclusive = std::move(*taken);
  const int32_t rc = self->binding->OpenPort(self->port_name);
  if (rc != WIREDESK_OK) {
    self->exclusive.reset();
    return rc;
  }
  platform::win::Clock& clock = CurrentClock();
  const auto deadline = clock.Now() + milliseconds(5000);
  // Polls every 50 ms for up to 5 s, about 100 looks. The state is read before the clock, so a
  // link that comes up during the last sleep still counts. The instance lock is held throughout.
  while (true) {
    const int32_t state = self->state->state();
    if (state != LINKGATE_LINK_UNKNOWN && state != LINKGATE_LINK_DOWN) {
      self->locked = true;
      return WIREDESK_OK;
    }
    if (clock.Now() >= deadline) break;
    clock.SleepFor(milliseconds(50));
  }
  (void)self->binding->ClosePort();
  self->exclusive.reset();
  return WIREDESK_NO_LINK;
}

int32_t Unlock(WireDeskPort* p) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  return UnlockLocked(self);
}

// Sends one request and, if it has a reply spec, waits for the reply. instance_mu stays held for
// the whole wait, so other calls on this port block until the reply, a lost link or the time-out.
int32_t Transact(WireDeskPort* p, const TransactRequest* request) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open || !self->locked || request == nullptr) return WIREDESK_FAILED;
  if (self->state->state() == LINKGATE_LINK_DOWN) return WIREDESK_NO_LINK;
  std::lock_guard transaction(self->transaction_mu);
  // Armed before the write, because the reply can arrive on the dispatcher thread before Write
  // returns.
  if (request->reply != nullptr) (void)self->receive->Arm(request->reply);
  int32_t rc = self->binding->Write(*request);
  if (rc == WIREDESK_OK && request->reply != nullptr) {
    rc = self->receive->Wait(request->reply->timeoutMs);
  }
  // Reached after a failed write as well, so the hub does not keep a pointer to the caller's spec.
  self->receive->Disarm();
  return rc;
}

int32_t IoControl(WireDeskPort* p) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open || !self->locked) return WIREDESK_FAILED;
  if (self->state->state() == LINKGATE_LINK_DOWN) return WIREDESK_NO_LINK;
  return self->binding->IoControl();
}

int32_t AddDataListener(WireDeskPort* p, uint32_t mask, PortDataListener* listener, int32_t* id) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open) return WIREDESK_FAILED;
  // On an open port a null listener is accepted without effect, and id stays unset.
  if (listener == nullptr) return WIREDESK_OK;
  return self->receive->Add(mask, listener, id);
}

int32_t RemoveDataListener(WireDeskPort* p, uint32_t mask, int32_t id) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open) return WIREDESK_FAILED;
  self->receive->Remove(mask, id);
  return WIREDESK_OK;
}

int32_t AddStateListener(WireDeskPort* p, PortStateListener* listener, int32_t* id) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open) return WIREDESK_FAILED;
  return self->state->Add(listener, id);
}

int32_t RemoveStateListener(WireDeskPort* p, int32_t id) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open) return WIREDESK_FAILED;
  self->state->Remove(id);
  return WIREDESK_OK;
}

// The port keeps ownership: the pointer is good only until Close, which destroys the builder.
int32_t GetCommands(WireDeskPort* p, WireDeskCommands** out) {
  Port* self = Self(p);
  std::lock_guard lock(self->instance_mu);
  if (!self->open || out == nullptr) return WIREDESK_FAILED;
  *out = self->commands;
  return WIREDESK_OK;
}

// Close comes first, while instance_mu still exists. The destructor is called by hand because the
// object was placed in raw memory; bit 0 of flags says whether that memory is freed too.
void Destroy(WireDeskPort* p, int32_t flags) {
  Close(p);
  Port* self = Self(p);
  self->~Port();
  if (flags & 1) ::operator delete(self);
}

// Filled by position, so the order must match the fields of WireDeskPortOperations.
const WireDeskPortOperations kOperations = {
    Open, Close, Lock, Unlock, Transact, IoControl, AddDataListener, RemoveDataListener,
    AddStateListener, RemoveStateListener, GetCommands, Destroy,
};

}  // namespace
}  // namespace wiredesk

extern "C" {

// Returns 0 in every case; a caller learns of exhausted memory only from a null *out.
__attribute__((visibility("default"))) int32_t CreateModuleInstance(int32_t, ModuleInstance** out) {
  if (out == nullptr) return 0;
  void* memory = ::operator new(sizeof(wiredesk::Port), std::nothrow);
  if (memory == nullptr) {
    *out = nullptr;
    return 0;
  }
  auto* port = new (memory) wiredesk::Port();
  port->base.operations = &wiredesk::kOperations;
  *out = reinterpret_cast<ModuleInstance*>(port);
  return 0;
}

__attribute__((visibility("default"))) int32_t DeleteModuleInstance(int32_t, ModuleInstance* instance) {
  if (instance == nullptr) return 0;
  auto* port = reinterpret_cast<WireDeskPort*>(instance);
  port->operations->Destroy(port, 1);
  return 0;
}

}  // extern "C"
