// LinkGate: port contexts, their threads, the device notifier and the ten dev* exports.
//
// A port context is shared by every handle opened under one name. While open it runs a reader
// thread (frames the command pipe into the packet queue), a link thread (polls the link byte,
// reopens the device after an arrival) and a dispatcher thread (runs the callbacks). The
// per-device connection mutex and the notifier's creation mutex of the original are lock files
// (platform::win::SingleInstanceLock), which the system releases when their holder dies.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framer.h"
#include "linkgate/linkgate.h"
#include "platform/devices/ff_driver.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"

namespace linkgate {
namespace {

namespace drv = platform::devices::ffdriver;
using platform::win::CurrentClock;
using std::chrono::milliseconds;
// The reader and event threads pace themselves on the real clock: their polls are no time-outs,
// and on a simulated clock they would spin and move the test's time. A caller's time-outs (write,
// read, lock, the device search's retries) run on the process clock.
using RealClock = std::chrono::steady_clock;

constexpr std::uint32_t kPipeTimeoutMs = 500;
constexpr std::size_t kDrainChunk = 65535;
constexpr std::size_t kMaxPathChars = 1024;
// A header body that stops coming for this long is abandoned, so a device that announces more
// than it sends cannot hold the reader (and every status block behind it) for ever.
constexpr milliseconds kBodyStall{1000};

// Compares byte by byte after lowering each one, so only the case rules of the current C locale
// apply. The sizes must be compared first, because std::equal with three iterators reads b for the
// whole length of a. The casts keep negative char values out of std::tolower, where they would be
// undefined.
bool SameTextNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string ConnectionMutexName(const std::string& path) {
  std::string name = "VORLA Bank Driver MORVEN USB Connected - ";
  for (std::size_t i = 0; i < path.size() && i < kMaxPathChars; ++i) {
    name += path[i] == '\\' ? '_' : path[i];
  }
  return name;
}

// Arrival and removal of device interfaces, for every open port context of the process.
class DeviceListener {
 public:
  virtual ~DeviceListener() = default;
  virtual void Arrived(const std::string& path) = 0;
  virtual void Removed(const std::string& path) = 0;
};

// One per process while some context is open: a thread that takes the driver's change reports
// from a queue and, 50 ms after each, tells every listener.
class DeviceNotifier {
 public:
  // The handler only queues a change and wakes the thread, so the driver's calling thread never
  // runs listener code.
  explicit DeviceNotifier(std::shared_ptr<drv::Driver> driver) : driver_(std::move(driver)) {
    thread_ = std::thread([this] { Run(); });
    driver_->SetChangeHandler([this](bool arrived, const std::string& path) {
      std::lock_guard lock(mu_);
      if (closing_) return;
      queue_.push_back({arrived, path});
      cv_.notify_all();
    });
  }
  ~DeviceNotifier() {
    // The handler goes first so that the driver has no handler to call into an object being
    // destroyed. Changes still queued are dropped, because Run returns as soon as it sees
    // closing_. The join means the last owner must not let go of the notifier on its own thread.
    driver_->SetChangeHandler({});
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  const std::shared_ptr<drv::Driver>& driver() const { return driver_; }

  int Add(DeviceListener* listener) {
    std::lock_guard lock(listeners_mu_);
    listeners_.push_back({next_id_, listener});
    return next_id_++;
  }
  // Run holds listeners_mu_ while it tells the listeners, so when this returns no Arrived or
  // Removed call is still running on the removed listener. PortContext::Release relies on that
  // before it tears itself down.
  void Remove(int id) {
    std::lock_guard lock(listeners_mu_);
    listeners_.remove_if([id](const Entry& e) { return e.id == id; });
  }

 private:
  struct Change {
    bool arrived;
    std::string path;
  };
  struct Entry {
    int id;
    DeviceListener* listener;
  };

  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      // One change is handled per round, in the order reported, and each has its own pause: three
      // changes queued together take at least 150 ms. The pause waits on cv_ rather than sleeping,
      // so that the destructor can end it early.
      cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      Change change = std::move(queue_.front());
      queue_.pop_front();
      // The system needs a moment before a newly arrived interface opens.
      if (cv_.wait_for(lock, milliseconds(50), [this] { return closing_; })) return;
      // mu_ is let go while the listeners run; otherwise the driver's handler would block on it
      // for as long as they take.
      lock.unlock();
      {
        std::lock_guard listeners(listeners_mu_);
        for (const Entry& e : listeners_) {
          if (change.arrived) {
            e.listener->Arrived(change.path);
          } else {
            e.listener->Removed(change.path);
          }
        }
      }
      lock.lock();
    }
  }

  std::shared_ptr<drv::Driver> driver_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  std::deque<Change> queue_;
  std::mutex listeners_mu_;
  std::list<Entry> listeners_;
  int next_id_ = 1;
  std::thread thread_;
};

// A packet with the count of its bytes already handed out, so that one packet can be read in
// several pieces.
struct QueuedPacket {
  std::int32_t kind = 0;
  std::vector<std::uint8_t> data;
  std::size_t offset = 0;
};

class PortContext final : public DeviceListener, Receiver::Sink {
 public:
  ~PortContext() override { Release(); }

  // Under the process's open/close lock.
  std::uint32_t Open(std::shared_ptr<DeviceNotifier> notifier) {
    {
      // An open context only gains a reference. This path returns before the notifier is looked
      // at, which is why Process::Open may pass null here, but not for a context that is closed.
      std::lock_guard lock(context_mu_);
      if (open_) {
        ++refs_;
        return LINKGATE_OK;
      }
    }
    driver_ = notifier->driver();
    // The search runs before any thread exists, so when it fails there is nothing to undo but the
    // notifier reference, which goes with the argument.
    const std::uint32_t rc = Search();
    if (rc != LINKGATE_OK) return rc;
    {
      std::lock_guard lock(ev_mu_);
      // stop_ must be false before the threads start, since each of the reader and link loops ends
      // at once when it finds it set.
      stop_ = false;
    }
    dispatcher_ = std::thread([this] { Dispatch(); });
    reader_ = std::thread([this] { ReadLoop(); });
    link_ = std::thread([this] { LinkLoop(); });
    notifier_ = std::move(notifier);
    // The context joins the listeners only when its threads run, because an arrival is carried out
    // by the link thread.
    listener_id_ = notifier_->Add(this);
    std::lock_guard lock(context_mu_);
    open_ = true;
    refs_ = 1;
    return LINKGATE_OK;
  }

  // Under the process's open/close lock. True when the context is no longer open.
  bool Release() {
    {
      std::lock_guard lock(context_mu_);
      if (!open_) return true;
      // Each handle holds one reference. With two handles the first release takes refs_ from 2 to
      // 1 and leaves everything running; the second takes it to 0 and goes on to the teardown.
      if (--refs_ > 0) return false;
      open_ = false;
    }
    // Leaving the notifier comes first, so that no arrival or removal changes the pipes during the
    // teardown. Dropping the reference may destroy the notifier and join its thread here.
    notifier_->Remove(listener_id_);
    notifier_.reset();
    {
      std::lock_guard lock(ev_mu_);
      // The flag is set before the pipes are closed, so a reader whose wait ends through the
      // closing finds stop_ set and leaves instead of trying again.
      stop_ = true;
      ev_cv_.notify_all();
    }
    CancelPipeWaits();
    reader_.join();
    link_.join();
    {
      std::lock_guard lock(items_mu_);
      // The dispatcher stops last because the reader and link threads post to its queue until they
      // have ended. Items still waiting then are dropped without a callback.
      items_stop_ = true;
      items_cv_.notify_all();
    }
    dispatcher_.join();
    {
      std::lock_guard lock(queue_mu_);
      reading_.reset();
    }
    DeviceClose();
    return true;
  }

  bool is_open() {
    std::lock_guard lock(context_mu_);
    return open_;
  }

  // Sends the bytes in as many pieces as the pipe takes, holding context_mu_ throughout, so writes
  // on one context do not mix. A free lock lets any handle write; a lock held by another handle
  // refuses the call.
  std::uint32_t Write(std::int32_t handle, std::uint32_t timeout_ms, const std::uint8_t* data,
                      std::uint32_t length, std::uint32_t* written) {
    std::lock_guard lock(context_mu_);
    if (!open_) return LINKGATE_NOT_OPEN;
    {
      std::lock_guard owner(owner_mu_);
      if (owner_ != -1 && owner_ != handle) return LINKGATE_LOCKED;
    }
    *written = 0;
    if (length == 0) return LINKGATE_OK;
    const auto deadline = CurrentClock().Now() + milliseconds(timeout_ms);
    std::uint32_t done = 0;
    // There is at least one attempt, even with a time-out of 0. The pipe is fetched anew each
    // round, so a write that meets a removal can go on with the pipe of the reopened device. If 4
    // of 10 bytes move, the next round offers the other 6; the pause comes only when nothing
    // moved.
    do {
      std::shared_ptr<drv::Pipe> pipe = CommandPipe();
      std::size_t moved = 0;
      if (pipe) {
        const std::int32_t rc = pipe->Write({data + done, length - done}, &moved);
        (void)rc;  // what moved counts; a failed write moved nothing
      }
      done += static_cast<std::uint32_t>(std::min<std::size_t>(moved, length - done));
      if (done < length && moved == 0) CurrentClock().SleepFor(milliseconds(5));
    } while (done < length && CurrentClock().Now() < deadline);
    *written = done;
    // The result depends on the count, not the clock: a last piece that completes the data after
    // the deadline still gives success. On a time-out, *written tells how much went out.
    return done == length ? LINKGATE_OK : LINKGATE_TIMEOUT;
  }

  // Takes bytes from the current packet and waits for a new one only when there is none. A read
  // stops at the packet's end: a 100-byte packet read with a size of 60 gives 60 bytes, then 40,
  // and the call after that starts the next packet. Calls that need context_mu_, Release among
  // them, wait while this one waits.
  std::uint32_t Read(std::uint32_t timeout_ms, std::int32_t* kind, std::uint8_t* buffer,
                     std::uint32_t size, std::uint32_t* length) {
    std::lock_guard lock(context_mu_);
    if (!open_) return LINKGATE_NOT_OPEN;
    std::unique_lock queue(queue_mu_);
    if (!reading_) {
      if (!platform::win::WaitFor(queue_cv_, queue, milliseconds(timeout_ms),
                                  [this] { return !packets_.empty(); })) {
        *length = 0;
        return LINKGATE_TIMEOUT;
      }
      // The packet moves out of the queue even for a mere length query, so the read that follows
      // finds it here without waiting.
      reading_ = std::move(packets_.front());
      packets_.pop_front();
    }
    const std::size_t unread = reading_->data.size() - reading_->offset;
    // A null buffer of size 0 asks for the number of unread bytes. Nothing is consumed, and *kind
    // is left as it was.
    if (buffer == nullptr && size == 0) {
      *length = static_cast<std::uint32_t>(unread);
      return LINKGATE_OK;
    }
    const std::size_t n = std::min<std::size_t>(size, unread);
    if (n != 0) std::memcpy(buffer, reading_->data.data() + reading_->offset, n);
    reading_->offset += n;
    if (kind != nullptr) *kind = reading_->kind;
    *length = static_cast<std::uint32_t>(n);
    // Dropping a finished packet at once makes the next call wait for a new one instead of
    // returning 0 bytes.
    if (reading_->offset == reading_->data.size()) reading_.reset();
    return LINKGATE_OK;
  }

  // Clears the caller's whole buffer and puts the last status word in its first four bytes. The
  // size must be at least 4, which devStatus checks; before the first status block the word is 0.
  std::uint32_t Status(std::uint32_t* status, std::uint32_t size) {
    std::lock_guard lock(context_mu_);
    if (!open_) return LINKGATE_NOT_OPEN;
    std::lock_guard s(status_mu_);
    std::memset(status, 0, size);
    std::memcpy(status, &status_word_, 4);
    return LINKGATE_OK;
  }

  std::uint32_t Lock(std::int32_t handle, std::uint32_t timeout_ms) {
    {
      std::lock_guard lock(context_mu_);
      if (!open_) return LINKGATE_NOT_OPEN;
      std::lock_guard owner(owner_mu_);
      // Locking again with the holding handle succeeds without counting, so a single unlock frees
      // it however often it was locked. context_mu_ is released at the end of this block, before
      // the waits, because Unlock needs it to free the lock being waited for.
      if (owner_ == handle) return LINKGATE_OK;
    }
    // One waiter at a time takes the gate (the original's lock mutex), then waits for the lock
    // to be free; both waits have the caller's time-out.
    std::unique_lock owner(owner_mu_);
    if (!platform::win::WaitFor(owner_cv_, owner, milliseconds(timeout_ms),
                                [this] { return !gate_busy_; })) {
      return LINKGATE_TIMEOUT;
    }
    gate_busy_ = true;
    // The second wait starts its time-out afresh, so a call with 1000 ms can take about 2000 ms in
    // all.
    const bool got = platform::win::WaitFor(owner_cv_, owner, milliseconds(timeout_ms),
                                            [this] { return lock_free_; });
    if (got) {
      lock_free_ = false;
      owner_ = handle;
    }
    // The gate opens again whether or not the lock was won. Waiters for the gate and for the lock
    // share owner_cv_ and each tests its own condition, so all of them must be woken.
    gate_busy_ = false;
    owner_cv_.notify_all();
    return got ? LINKGATE_OK : LINKGATE_TIMEOUT;
  }

  std::uint32_t Unlock(std::int32_t handle) {
    std::lock_guard lock(context_mu_);
    if (!open_) return LINKGATE_NOT_OPEN;
    return GiveBack(handle);
  }

  // Lets go of the lock when `handle` holds it (also from devClose).
  std::uint32_t GiveBack(std::int32_t handle) {
    // Giving back a lock that nobody holds counts as success; only a lock held by another handle
    // is refused. context_mu_ is not taken here, because Unlock already holds it when it calls.
    std::lock_guard owner(owner_mu_);
    if (owner_ == handle) {
      owner_ = -1;
      lock_free_ = true;
      owner_cv_.notify_all();
      return LINKGATE_OK;
    }
    return owner_ == -1 ? LINKGATE_OK : LINKGATE_LOCKED;
  }

  std::uint32_t IoControl(std::int32_t handle, std::uint32_t code, const std::uint8_t* in,
                          std::uint32_t in_size, std::uint8_t* out, std::uint32_t out_size,
                          std::uint32_t* returned) {
    std::lock_guard lock(context_mu_);
    if (!open_) return LINKGATE_NOT_OPEN;
    {
      std::lock_guard owner(owner_mu_);
      // Stricter than Write: a free lock is not enough, the calling handle must hold it.
      if (owner_ == -1) return LINKGATE_INVALID_FUNCTION;
      if (owner_ != handle) return LINKGATE_LOCKED;
    }
    std::size_t got = 0;
    // While the device is away there is no pipe, and the call still succeeds with 0 bytes
    // returned. A null buffer is passed on as empty whatever its stated size.
    if (std::shared_ptr<drv::Pipe> pipe = CommandPipe()) {
      // The driver's own answer is not reported: only that the code was passed on.
      (void)pipe->IoControl(code, {in, in == nullptr ? 0 : in_size},
                            {out, out == nullptr ? 0 : out_size}, &got);
    }
    if (returned != nullptr) *returned = static_cast<std::uint32_t>(got);
    return LINKGATE_OK;
  }

  // callbacks_mu_ is kept from the insertion through the first call, so the dispatcher cannot
  // report a newer state before the callback has had the current one. Registering the same
  // callback twice gets it called twice. Before the first poll the state reported is
  // LINKGATE_LINK_UNKNOWN.
  std::uint32_t Register(std::int32_t handle, std::uint32_t index, LinkGateCallback callback) {
    if (!is_open()) return LINKGATE_NOT_OPEN;
    std::lock_guard lock(callbacks_mu_);
    callbacks_[index].push_back({handle, callback});
    if (index == 1) {
      std::int32_t state;
      {
        std::lock_guard s(status_mu_);
        state = link_state_;
      }
      callback(handle, 1, &state, 4);
    }
    return LINKGATE_OK;
  }

  // Removes every callback the handle has under this index. Dispatch calls under the same mutex,
  // so after the return none of them is still running or will be called.
  std::uint32_t Deregister(std::int32_t handle, std::uint32_t index) {
    std::lock_guard lock(callbacks_mu_);
    auto& list = callbacks_[index];
    const auto before = list.size();
    std::erase_if(list, [handle](const Callback& c) { return c.handle == handle; });
    return list.size() == before ? LINKGATE_INVALID_HANDLE : LINKGATE_OK;
  }

  void ForgetCallbacks(std::int32_t handle) {
    std::lock_guard lock(callbacks_mu_);
    for (auto& list : callbacks_) {
      std::erase_if(list, [handle](const Callback& c) { return c.handle == handle; });
    }
  }

  // DeviceListener, on the notifier thread.
  void Arrived(const std::string& path) override {
    // An arrival while connected is ignored. Otherwise only the path and the request are stored,
    // and the link thread does the opening; a later arrival replaces the path. pipe_mu_ is taken
    // inside ev_mu_ here, so code holding pipe_mu_ must not go on to take ev_mu_.
    std::lock_guard lock(ev_mu_);
    if (connected_) return;
    {
      std::lock_guard pipes(pipe_mu_);
      reconnect_path_ = path;
    }
    relink_ = true;
    ev_cv_.notify_all();
  }
  void Removed(const std::string& path) override {
    {
      std::lock_guard lock(ev_mu_);
      if (!connected_) return;
    }
    {
      std::lock_guard pipes(pipe_mu_);
      // Interfaces of other devices are reported too; only the one this context has open counts.
      if (!SameTextNoCase(path, open_path_)) return;
    }
    DeviceClose();
    {
      // Set after DeviceClose has cleared connected_. PollLink checks that flag under status_mu_,
      // so a poll still under way cannot put an up state back over this one.
      std::lock_guard s(status_mu_);
      link_state_ = LINKGATE_LINK_DOWN;
    }
    PostItem(kLinkItem, LINKGATE_LINK_DOWN, 0);
  }

 private:
  enum ItemType { kDataItem, kLinkItem };
  struct Item {
    ItemType type;
    std::int32_t value;
    std::uint32_t length;
  };
  struct Callback {
    std::int32_t handle;
    LinkGateCallback callback;
  };

  // Hands out a shared reference, so a caller can use the pipe without pipe_mu_ and the object
  // lives on even if DeviceClose drops it meanwhile.
  std::shared_ptr<drv::Pipe> CommandPipe() {
    std::lock_guard lock(pipe_mu_);
    return command_;
  }

  // Closes the pipes but keeps the pointers; DeviceClose drops those once the threads have ended.
  void CancelPipeWaits() {
    std::lock_guard lock(pipe_mu_);
    if (command_) command_->Close();
    if (data_) data_->Close();
  }

  // The device search over the driver's present interfaces, with the retry of paths whose pipes
  // are not ready yet.
  std::uint32_t Search() {
    std::vector<std::string> paths;
    if (!driver_ || driver_->Interfaces(&paths) != drv::kOk) return LINKGATE_NO_ENUMERATOR;
    std::uint32_t result = LINKGATE_NO_DEVICE;
    std::vector<std::string> retry;
    // The first interface that opens wins. A device in use or a driver too old replaces the
    // default answer, and a driver too old ends this pass. Only LINKGATE_NO_DEVICE earns a retry;
    // a driver that is not ready is passed over and shows up as no device.
    for (const std::string& path : paths) {
      const std::uint32_t rc = DeviceOpen(path);
      if (rc == LINKGATE_OK) return LINKGATE_OK;
      if (rc == LINKGATE_IN_USE || rc == LINKGATE_DRIVER_TOO_OLD) result = rc;
      if (rc == LINKGATE_NO_DEVICE) retry.push_back(path);
      if (rc == LINKGATE_DRIVER_TOO_OLD) break;
    }
    const auto until = CurrentClock().Now() + milliseconds(1500);
    while (!retry.empty() && CurrentClock().Now() < until) {
      CurrentClock().SleepFor(milliseconds(100));
      for (auto it = retry.begin(); it != retry.end();) {
        const std::uint32_t rc = DeviceOpen(*it);
        if (rc == LINKGATE_OK) return LINKGATE_OK;
        // A path stays in the list only while it gives LINKGATE_NO_DEVICE; other answers drop it
        // and leave the result as it was. The time limit is checked between rounds, about 100 ms
        // apart.
        it = rc == LINKGATE_NO_DEVICE ? it + 1 : retry.erase(it);
      }
    }
    return result;
  }

  std::uint32_t DeviceOpen(const std::string& path) {
    // The lock stays in this local until both pipes are open, so each early return releases it and
    // a later attempt can take it again.
    auto held = platform::win::SingleInstanceLock::Acquire(ConnectionMutexName(path));
    if (!held.ok()) {
      return held.status().Is(kj::base::StatusKind::kAlreadyExists) ? LINKGATE_IN_USE
                                                                   : LINKGATE_NO_DEVICE;
    }
    std::unique_ptr<drv::Pipe> command;
    if (driver_->OpenPipe(path, drv::kCommandPipe, &command) != drv::kOk || !command) {
      return LINKGATE_NO_DEVICE;
    }
    std::uint8_t answer[4] = {};
    std::size_t got = 0;
    // The version is the first two bytes, low byte first: 00 03 makes 0x300 and passes, FF 02
    // makes 0x2FF and is refused. A failed or short answer counts as too old as well.
    if (command->IoControl(drv::kIoctlVersion, {}, answer, &got) != drv::kOk || got < 4 ||
        (static_cast<std::uint32_t>(answer[0] | (answer[1] << 8))) < 0x300) {
      return LINKGATE_DRIVER_TOO_OLD;
    }
    if (command->IoControl(drv::kIoctlStatus, {}, {answer, 2}, &got) != drv::kOk || got < 2 ||
        (answer[0] & 0x40) == 0) {
      return LINKGATE_DRIVER_NOT_READY;
    }
    std::unique_ptr<drv::Pipe> data;
    if (driver_->OpenPipe(path, drv::kDataPipe, &data) != drv::kOk || !data) {
      return LINKGATE_NO_DEVICE;
    }
    std::shared_ptr<drv::Pipe> shared_command = std::move(command);
    std::shared_ptr<drv::Pipe> shared_data = std::move(data);
    {
      std::lock_guard lock(pipe_mu_);
      // The lock, path and pipes change together under pipe_mu_, so no other thread sees the pipes
      // of one device with the path of another.
      connection_ = std::move(*held);
      open_path_ = path.substr(0, kMaxPathChars);
      command_ = shared_command;
      data_ = shared_data;
    }
    const std::uint32_t timeouts[4] = {0, kPipeTimeoutMs, 0, kPipeTimeoutMs};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(timeouts);
    for (const auto& pipe : {shared_command, shared_data}) {
      (void)pipe->IoControl(drv::kIoctlTimeouts, {bytes, sizeof timeouts}, {}, &got);
      // Whatever the device sent before we came is stale.
      std::vector<std::uint8_t> drain(kDrainChunk);
      // Reads with a time-out of 0 until the pipe gives nothing more. This is done before
      // connected_ is set, since ReadLoop waits for that flag before it reads.
      while (pipe->Read(drain, 0, &got) == drv::kOk && got != 0) {
      }
    }
    std::lock_guard lock(ev_mu_);
    connected_ = true;
    relink_ = false;
    ev_cv_.notify_all();
    return LINKGATE_OK;
  }

  void DeviceClose() {
    {
      // connected_ falls before the pipes go, so the loops see the loss first. Calling this again
      // on a closed device changes nothing, as happens when Release follows a removal.
      std::lock_guard lock(ev_mu_);
      connected_ = false;
      relink_ = false;
    }
    std::lock_guard lock(pipe_mu_);
    if (command_) command_->Close();
    if (data_) data_->Close();
    command_.reset();
    data_.reset();
    // Giving up the connection lock lets the same interface be opened again, by this context or
    // another process.
    connection_.reset();
    open_path_.clear();
  }

  // Sleeps for the given time but wakes at once on a stop; true means the calling thread must end.
  bool WaitStop(milliseconds d) {
    std::unique_lock lock(ev_mu_);
    return ev_cv_.wait_for(lock, d, [this] { return stop_; });
  }

  void ReadLoop() {
    while (true) {
      {
        std::unique_lock lock(ev_mu_);
        ev_cv_.wait(lock, [this] { return stop_ || connected_; });
        if (stop_) return;
      }
      std::shared_ptr<drv::Pipe> pipe = CommandPipe();
      std::size_t got = 0;
      std::span<std::uint8_t> space = receiver_.ReadSpace();
      // A missing pipe, an error, a time-out and an empty read are treated alike: a short pause,
      // then back to the top, where the loop blocks if the device has gone.
      if (!pipe || pipe->Read(space, kPipeTimeoutMs, &got) != drv::kOk || got == 0) {
        if (WaitStop(milliseconds(10))) return;
        continue;
      }
      // Runs the framer on this thread, which calls back into Packet, ReadBody and Connected
      // before it returns. Only this thread uses receiver_, so it has no mutex.
      receiver_.Received(got, *this);
    }
  }

  // Receiver::Sink, on the reader thread.
  void Packet(std::int32_t kind, std::vector<std::uint8_t> data, std::size_t block_length) override {
    // The order matters: the status word is stored first, then the packet is queued, then the
    // notice is posted. A callback told of a block can therefore already find its status and its
    // packet. The first byte is the highest: 01 02 03 04 becomes 0x01020304.
    if (kind == LINKGATE_STATUS_BLOCK) {
      std::lock_guard lock(status_mu_);
      status_word_ = static_cast<std::uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    }
    {
      std::lock_guard lock(queue_mu_);
      packets_.push_back({kind, std::move(data), 0});
      queue_cv_.notify_all();
    }
    PostItem(kDataItem, kind, static_cast<std::uint32_t>(block_length));
  }

  // Fills the whole span from the data pipe or returns false. It reads with a 5 ms time-out so
  // that a removal or a stop is noticed between pieces. The stall limit counts from the last bytes
  // received, not from the start, so a slow but steady body may take longer than kBodyStall in
  // all.
  bool ReadBody(std::span<std::uint8_t> out) override {
    std::shared_ptr<drv::Pipe> pipe;
    {
      std::lock_guard lock(pipe_mu_);
      pipe = data_;
    }
    if (!pipe) return false;
    std::size_t done = 0;
    auto last_progress = RealClock::now();
    while (done < out.size()) {
      if (!Connected()) return false;
      {
        std::lock_guard lock(ev_mu_);
        if (stop_) return false;
      }
      std::size_t got = 0;
      const std::int32_t rc = pipe->Read(out.subspan(done), 5, &got);
      if (rc != drv::kOk && rc != drv::kTimeout) return false;
      if (got == 0) {
        if (RealClock::now() - last_progress > kBodyStall) return false;
        std::this_thread::sleep_for(milliseconds(5));
        continue;
      }
      done += got;
      last_progress = RealClock::now();
    }
    return true;
  }

  bool Connected() override {
    std::lock_guard lock(ev_mu_);
    return connected_;
  }

  void LinkLoop() {
    while (true) {
      if (WaitStop(milliseconds(100))) break;
      bool connected, relink;
      {
        std::unique_lock lock(ev_mu_);
        // With the device away and no arrival reported, the thread sleeps here without polling.
        ev_cv_.wait(lock, [this] { return stop_ || connected_ || relink_; });
        if (stop_) break;
        connected = connected_;
        relink = relink_;
      }
      if (connected) {
        PollLink();
      } else if (relink) {
        std::string path;
        {
          std::lock_guard lock(pipe_mu_);
          path = reconnect_path_;
        }
        // Five quick attempts make one round. If all fail, relink_ stays set and the outer loop
        // starts another round after its 100 ms wait, until an attempt succeeds or the context
        // stops.
        for (int attempt = 0; attempt < 5; ++attempt) {
          if (attempt > 0 && WaitStop(milliseconds(10))) break;
          if (DeviceOpen(path) == LINKGATE_OK) {
            {
              std::lock_guard s(status_mu_);
              // The link is taken as up straight after reopening; the next poll reports the other
              // up state if the driver's bit is clear.
              link_state_ = LINKGATE_LINK_UP;
            }
            PostItem(kLinkItem, LINKGATE_LINK_UP, 0);
            break;
          }
        }
      }
    }
    std::lock_guard lock(ev_mu_);
    relink_ = false;
  }

  // Posts only changes, so callbacks are not told the same state at every poll. The item is posted
  // under status_mu_, which keeps it ahead of the down item that a removal posts afterwards. A
  // failed request leaves the state alone.
  void PollLink() {
    std::shared_ptr<drv::Pipe> pipe = CommandPipe();
    if (!pipe) return;
    std::uint8_t link[2] = {};
    std::size_t got = 0;
    if (pipe->IoControl(drv::kIoctlLink, {}, link, &got) != drv::kOk || got < 1) return;
    const std::int32_t state = (link[0] & 1) ? LINKGATE_LINK_UP : LINKGATE_LINK_UP_CLEAR;
    std::lock_guard s(status_mu_);
    if (state != link_state_ && Connected()) {
      link_state_ = state;
      PostItem(kLinkItem, state, 0);
    }
  }

  void PostItem(ItemType type, std::int32_t value, std::uint32_t length) {
    std::lock_guard lock(items_mu_);
    items_.push_back({type, value, length});
    items_cv_.notify_all();
  }

  void Dispatch() {
    std::unique_lock lock(items_mu_);
    while (true) {
      items_cv_.wait(lock, [this] { return items_stop_ || !items_.empty(); });
      if (items_stop_) return;
      const Item item = items_.front();
      items_.pop_front();
      // items_mu_ is free during the callbacks, so the reader and link threads can go on posting
      // however long a callback takes.
      lock.unlock();
      {
        std::lock_guard callbacks(callbacks_mu_);
        if (item.type == kDataItem) {
          const LinkGateDataNotice notice{12, item.value, item.length};
          for (const Callback& c : callbacks_[0]) c.callback(c.handle, 0, &notice, 12);
        } else {
          std::int32_t state = item.value;
          for (const Callback& c : callbacks_[1]) c.callback(c.handle, 1, &state, 4);
        }
      }
      lock.lock();
    }
  }

  std::shared_ptr<drv::Driver> driver_;
  std::shared_ptr<DeviceNotifier> notifier_;
  int listener_id_ = 0;

  // Held for the whole of Write, Read, Status and IoControl, so Release cannot begin the teardown
  // in the middle of one.
  std::mutex context_mu_;
  bool open_ = false;
  int refs_ = 0;

  std::mutex pipe_mu_;
  std::shared_ptr<drv::Pipe> command_;
  std::shared_ptr<drv::Pipe> data_;
  std::unique_ptr<platform::win::SingleInstanceLock> connection_;
  std::string open_path_;
  // Kept apart from open_path_, which DeviceClose clears; this one must last until the link thread
  // has used it.
  std::string reconnect_path_;

  std::mutex status_mu_;
  std::uint32_t status_word_ = 0;
  std::int32_t link_state_ = LINKGATE_LINK_UNKNOWN;

  std::mutex owner_mu_;
  bool gate_busy_ = false;
  std::condition_variable owner_cv_;
  bool lock_free_ = true;
  // The handle that holds the lock, or -1. It changes together with lock_free_, under owner_mu_.
  std::int32_t owner_ = -1;

  std::mutex ev_mu_;
  std::condition_variable ev_cv_;
  bool connected_ = false;
  bool relink_ = false;
  bool stop_ = false;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<QueuedPacket> packets_;
  // The packet being read in pieces; empty means that the next read takes one from packets_.
  std::optional<QueuedPacket> reading_;

  std::mutex items_mu_;
  std::condition_variable items_cv_;
  std::deque<Item> items_;
  bool items_stop_ = false;

  std::mutex callbacks_mu_;
  std::vector<Callback> callbacks_[2];

  Receiver receiver_;
  std::thread reader_, link_, dispatcher_;
};

// One entry per open handle; entries with the same name share one context.
struct HandleEntry {
  std::string name;
  std::int32_t handle;
  std::shared_ptr<PortContext> context;
};

// The process-wide state of the library: handle list, notifier and the open/close lock.
class Process {
 public:
  static Process& Get() {
    static Process process;
    return process;
  }
  ~Process() {
    std::lock_guard lock(open_mu_);
    std::vector<HandleEntry> entries;
    {
      std::lock_guard list(list_mu_);
      // The list is emptied under its mutex and the contexts are released outside it. Each entry
      // gives back the one reference its handle held, so a shared context closes with its last
      // entry.
      entries.swap(entries_);
    }
    for (HandleEntry& e : entries) {
      (void)e.context->Release();
    }
  }

  std::uint32_t Open(std::int32_t* handle_out, const char* name) {
    std::lock_guard lock(open_mu_);
    std::shared_ptr<PortContext> context;
    {
      std::lock_guard list(list_mu_);
      for (const HandleEntry& e : entries_) {
        // The name only decides which context is shared, compared exactly, case included. It is
        // not passed to the device search.
        if (e.name == name) context = e.context;
      }
    }
    if (!context) context = std::make_shared<PortContext>();
    if (!context->is_open()) {
      std::shared_ptr<drv::Driver> driver = drv::ProcessDriver();
      if (!driver) return LINKGATE_NO_ENUMERATOR;
      // One notifier per process and driver, alive while a context uses it.
      std::shared_ptr<DeviceNotifier> notifier = notifier_.lock();
      if (!notifier || notifier->driver() != driver) {
        notifier = std::make_shared<DeviceNotifier>(driver);
        notifier_ = notifier;
      }
      const std::uint32_t rc = context->Open(std::move(notifier));
      if (rc != LINKGATE_OK) return rc;
    } else {
      (void)context->Open(nullptr);
    }
    // list_mu_ is taken only now, because the search may take more than a second and calls on
    // other handles need Find meanwhile.
    std::lock_guard list(list_mu_);
    const std::int32_t handle = next_handle_++;
    entries_.push_back({name, handle, context});
    *handle_out = handle;
    return LINKGATE_OK;
  }

  std::uint32_t Close(std::int32_t handle) {
    std::lock_guard lock(open_mu_);
    std::shared_ptr<PortContext> context;
    {
      std::lock_guard list(list_mu_);
      auto it = std::find_if(entries_.begin(), entries_.end(),
                             [handle](const HandleEntry& e) { return e.handle == handle; });
      if (it == entries_.end()) return LINKGATE_INVALID_HANDLE;
      context = it->context;
      // With the entry gone, new calls on the handle get LINKGATE_INVALID_HANDLE, while calls
      // already under way keep the context alive through their own reference.
      entries_.erase(it);
    }
    // Callbacks and lock go before the reference, since the context may live on for other handles
    // and would otherwise keep calling for this handle or stay locked by it.
    context->ForgetCallbacks(handle);
    (void)context->GiveBack(handle);
    (void)context->Release();
    return LINKGATE_OK;
  }

  std::shared_ptr<PortContext> Find(std::int32_t handle) {
    std::lock_guard list(list_mu_);
    for (const HandleEntry& e : entries_) {
      if (e.handle == handle) return e.context;
    }
    return nullptr;
  }

 private:
  std::mutex open_mu_;
  std::mutex list_mu_;
  std::vector<HandleEntry> entries_;
  // Numbering starts at 1, which leaves 0 free to mean no handle; devRegister and devDeregister
  // refuse it outright.
  std::int32_t next_handle_ = 1;
  std::weak_ptr<DeviceNotifier> notifier_;
};

}  // namespace
}  // namespace linkgate

using linkgate::Process;

extern "C" {

uint32_t devOpen(int32_t* handleOut, const char* name) {
  if (handleOut == nullptr || name == nullptr) return LINKGATE_INVALID_FUNCTION;
  return Process::Get().Open(handleOut, name);
}

// The caller's variable is read but not cleared, so a second close with it gets
// LINKGATE_INVALID_HANDLE.
uint32_t devClose(int32_t* handle) {
  if (handle == nullptr) return LINKGATE_INVALID_HANDLE;
  return Process::Get().Close(*handle);
}

uint32_t devWrite(int32_t handle, uint32_t timeoutMs, const void* data, uint32_t length,
                  uint32_t* written) {
  auto context = Process::Get().Find(handle);
  if (!context) return LINKGATE_INVALID_HANDLE;
  if ((data == nullptr && length != 0) || written == nullptr) return LINKGATE_INVALID_FUNCTION;
  return context->Write(handle, timeoutMs, static_cast<const std::uint8_t*>(data), length, written);
}

uint32_t devRead(int32_t handle, uint32_t timeoutMs, int32_t* kindOut, void* buffer,
                 uint32_t size, uint32_t* lengthOut) {
  auto context = Process::Get().Find(handle);
  if (!context) return LINKGATE_INVALID_HANDLE;
  // A null buffer is accepted only with size 0, the form that PortContext::Read answers with the
  // unread length.
  if ((buffer == nullptr && size != 0) || lengthOut == nullptr) return LINKGATE_INVALID_FUNCTION;
  return context->Read(timeoutMs, kindOut, static_cast<std::uint8_t*>(buffer), size, lengthOut);
}

uint32_t devStatus(int32_t handle, uint32_t* status, uint32_t size) {
  auto context = Process::Get().Find(handle);
  if (!context) return LINKGATE_INVALID_HANDLE;
  if (status == nullptr || size < 4) return LINKGATE_INVALID_FUNCTION;
  return context->Status(status, size);
}

uint32_t devLock(int32_t handle, uint32_t timeoutMs) {
  auto context = Process::Get().Find(handle);
  if (!context) return LINKGATE_INVALID_HANDLE;
  return context->Lock(handle, timeoutMs);
}

uint32_t devUnlock(int32_t handle) {
  auto context = Process::Get().Find(handle);
  if (!context) return LINKGATE_INVALID_HANDLE;
  return context->Unlock(handle);
}

uint32_t devRegister(int32_t handle, uint32_t index, LinkGateCallback callback) {
  // The index is checked here because the context uses it directly to pick one of its two callback
  // lists.
  if (handle == 0 || index > 1 || callback == nullptr) return LINKGATE_INVALID_FUNCTION;
  auto context = Process::Get().Find(handle);
  if (!context) return LINKGATE_INVALID_HANDLE;
  return context->Register(handle, index, callback);
}

uint32_t devDeregister(int32_t handle, uint32_t index) {
  if (handle == 0 || index > 1) return LINKGATE_INVALID_FUNCTION;
  auto context = Process::Get().Find(handle);
  if (!context) return LINKGATE_INVALID_HANDLE;
  return context->Deregister(handle, index);
}

uint32_t devIoControl(int32_t handle, uint32_t, uint32_t code, const void* in, uint32_t inSize,
                      void* out, uint32_t outSize, uint32_t* returned) {
  auto context = Process::Get().Find(handle);
  if (!context) return LINKGATE_INVALID_HANDLE;
  return context->IoControl(handle, code, static_cast<const std::uint8_t*>(in), inSize,
                            static_cast<std::uint8_t*>(out), outSize, returned);
}

}  // extern "C"
