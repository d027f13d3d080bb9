#include "KVXSOService/ServiceClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "KVXSOService/Socket.h"
#include "ScannerProxy/ServiceInterface.h"
#include "kvxcommon/KVXScannerData.h"
#include "kvxcommon/KVXScannerTypeLib.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"

namespace kvxsoservice {

namespace com = platform::com;
using namespace KVXScannerLib;

namespace {

// One connection to the host, opened as one object.
class Channel {
 public:
  ~Channel() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::filesystem::path& socket, ObjectClass object) {
    fd_ = ConnectTo(socket);
    if (fd_ < 0) return false;
    Message m;
    m.kind = static_cast<std::uint8_t>(Kind::kOpen);
    m.a = static_cast<std::int32_t>(object);
    auto reply = Call(m);
    return reply.has_value() && reply->hr == com::S_OK;
  }
  // One request and its answer; nothing when the host has gone or answered out of turn.
  std::optional<Message> Call(Message m) {
    std::lock_guard lock(mu_);
    m.call = ++calls_;
    if (!WriteMessage(fd_, m)) return std::nullopt;
    auto reply = ReadMessage(fd_);
    if (!reply.ok() || reply->call != m.call || reply->kind != (m.kind | kReplyBit)) {
      ::shutdown(fd_, SHUT_RDWR);  // out of step: no later answer can be trusted
      return std::nullopt;
    }
    return std::move(reply.value());
  }
  int fd() const { return fd_; }

 private:
  std::mutex mu_;
  int fd_ = -1;
  std::uint32_t calls_ = 0;
};

constexpr com::HRESULT kHostGone = static_cast<com::HRESULT>(0x800706BA);  // RPC_S_SERVER_UNAVAILABLE

// IServiceInterface's members: IKVXScanner's, then three that do no work.
constexpr com::DISPID kDispOnEvtScannerDisconnected = 7;
constexpr com::DISPID kDispOnEvtLaunchButtonPressed = 8;
constexpr com::DISPID kDispOnEvtPingConnection = 9;

class CServiceInterfaceClient : public com::DispatchImpl<CServiceInterfaceClient, kvxso::IServiceInterface> {
 public:
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID_IKVXScanner ||
        iid == kvxso::IID_IServiceInterface) {
      return static_cast<kvxso::IServiceInterface*>(this);
    }
    return nullptr;
  }
  bool Open(const std::filesystem::path& socket) { return channel_.Open(socket, ObjectClass::kServiceInterface); }

  static std::span<const com::DispMember<CServiceInterfaceClient>> DispTable() {
    static const auto table = [] {
      std::array<com::DispMember<CServiceInterfaceClient>, 7> t{};
      const auto scanner = KVXScannerDispatch<CServiceInterfaceClient>::Table();
      std::copy(scanner.begin(), scanner.end(), t.begin());
      t[4] = {"OnEvtScannerDisconnected", kDispOnEvtScannerDisconnected, com::DISPATCH_METHOD, 0, &NoWork};
      t[5] = {"OnEvtLaunchButtonPressed", kDispOnEvtLaunchButtonPressed, com::DISPATCH_METHOD, 0, &NoWork};
      t[6] = {"OnEvtPingConnection", kDispOnEvtPingConnection, com::DISPATCH_METHOD, 0, &NoWork};
      return t;
    }();
    return table;
  }
  static com::InterfaceIdentity Identity(std::shared_ptr<const com::LibraryDescription> library) {
    return DerivedScannerIdentity(kvxso::IID_IServiceInterface, "IServiceInterface", std::move(library));
  }
  com::InterfaceIdentity TypeIdentity() const { return Identity(ServiceTypeLibrary()); }

  com::HRESULT get_LastScannerReturnCode(std::int32_t* pVal) override {
    if (pVal == nullptr) return com::E_POINTER;
    Message m;
    m.kind = static_cast<std::uint8_t>(Kind::kLastCode);
    auto r = channel_.Call(std::move(m));
    if (!r) return kHostGone;
    *pVal = r->value;
    return r->hr;
  }
  com::HRESULT get_SIData(enSIDataEnum id, std::int32_t q, com::Variant* data, std::int32_t* pVal) override {
    if (pVal == nullptr) return com::E_POINTER;
    Message m;
    m.kind = static_cast<std::uint8_t>(Kind::kGetData);
    m.a = id;
    m.b = q;
    if (data != nullptr) m.data = *data;
    auto r = channel_.Call(std::move(m));
    if (!r) return kHostGone;
    *pVal = r->value;
    if (data != nullptr) *data = std::move(r->data);
    return r->hr;
  }
  com::HRESULT put_SIData(enSIDataEnum id, std::int32_t q, com::Variant* data, std::int32_t value) override {
    Message m;
    m.kind = static_cast<std::uint8_t>(Kind::kPutData);
    m.a = id;
    m.b = q;
    m.value = value;
    if (data != nullptr) m.data = *data;
    auto r = channel_.Call(std::move(m));
    if (!r) return kHostGone;
    if (data != nullptr) *data = std::move(r->data);
    return r->hr;
  }
  com::HRESULT ProcessCmd(enScannerCmds cmd, std::int32_t p1, std::int32_t p2, com::Variant* data,
                          com::VARIANT_BOOL* ok) override {
    if (ok == nullptr) return com::E_POINTER;
    Message m;
    m.kind = static_cast<std::uint8_t>(Kind::kProcessCmd);
    m.a = cmd;
    m.b = p1;
    m.c = p2;
    if (data != nullptr) m.data = *data;
    auto r = channel_.Call(std::move(m));
    if (!r) return kHostGone;
    *ok = r->flag;
    if (data != nullptr) *data = std::move(r->data);
    return r->hr;
  }

 protected:
  ~CServiceInterfaceClient() = default;

 private:
  static com::HRESULT NoWork(CServiceInterfaceClient&, com::DispArgs&, com::Variant*) { return com::S_OK; }

  Channel channel_;
};

// The client's event source: the host's events arrive on its connection and are fired to the
// sinks advised here; each is answered with the number of sinks present.
class CEventSrcClient : public com::IConnectionPointContainer {
 public:
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IConnectionPointContainer || iid == IID_IEventSrc) {
      return static_cast<com::IConnectionPointContainer*>(this);
    }
    return nullptr;
  }
  bool Open(const std::filesystem::path& socket) {
    if (!channel_.Open(socket, ObjectClass::kEventSrc)) return false;
    reader_ = std::thread([this] { Read(); });
    return true;
  }
  com::HRESULT EnumConnectionPoints(std::vector<com::ComPtr<com::IConnectionPoint>>* points) override {
    com::ConnectionPoint* mine[] = {&point_};
    return com::EnumConnectionPointsIn(mine, points);
  }
  com::HRESULT FindConnectionPoint(const com::Guid& iid, com::IConnectionPoint** out) override {
    com::ConnectionPoint* mine[] = {&point_};
    return com::FindConnectionPointIn(mine, iid, out);
  }

 protected:
  ~CEventSrcClient() {
    if (channel_.fd() >= 0) ::shutdown(channel_.fd(), SHUT_RDWR);
    if (reader_.joinable()) {
      // The last reference may go from inside an event this thread delivers.
      if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
      else reader_.join();
    }
    point_.Clear();
  }

 private:
  void Read() {
    for (;;) {
      auto in = ReadMessage(channel_.fd());
      if (!in.ok() || in->kind != static_cast<std::uint8_t>(Kind::kFire)) return;
      if (in->a >= 1 && in->a <= 3) point_.FireDispatch(in->a);
      std::vector<std::uint32_t> cookies;
      (void)point_.EnumConnections(&cookies);
      Message answer;
      answer.kind = static_cast<std::uint8_t>(Kind::kFire) | kReplyBit;
      answer.call = in->call;
      answer.value = static_cast<std::int32_t>(cookies.size());
      if (!WriteMessage(channel_.fd(), answer)) return;
    }
  }

  Channel channel_;
  std::thread reader_;
  com::ConnectionPoint point_{this, DIID__IKVXScannerEvents};
};

template <class T>
com::HRESULT Make(const std::filesystem::path& socket, const com::Guid& iid, void** out) {
  com::ComPtr<com::ComObject<T>> object = com::ComObject<T>::Create();
  if (!object) return com::E_OUTOFMEMORY;
  if (!object->Open(socket)) return com::CO_E_SERVER_EXEC_FAILURE;
  return object->QueryInterface(iid, out);
}

class ClientFactory : public com::IClassFactory {
 public:
  explicit ClientFactory(const com::Guid& clsid) : clsid_(clsid) {}
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IClassFactory) return static_cast<com::IClassFactory*>(this);
    return nullptr;
  }
  com::HRESULT CreateInstance(com::IUnknown* outer, const com::Guid& iid, void** out) override {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return com::CLASS_E_NOAGGREGATION;
    return CreateClientObject(clsid_, ClientSocketPath(), iid, out);
  }
  com::HRESULT LockServer(bool) override { return com::S_OK; }

 protected:
  ~ClientFactory() = default;

 private:
  com::Guid clsid_;
};

}  // namespace

std::shared_ptr<const com::LibraryDescription> ServiceTypeLibrary() {
  static const std::shared_ptr<const com::LibraryDescription> library = [] {
    auto l = std::make_shared<com::LibraryDescription>();
    l->libid = kvxso::LIBID_KVXSOServiceLib;
    l->name = "KVXSOServiceLib";
    l->doc = "KVXSOService 1.0 Type Library";
    l->lcid = 1033;
    for (auto& t : DescribeCommandAndDataEnums()) l->types.push_back(std::move(t));
    l->types.push_back(DescribeIKVXScanner());
    const std::vector<com::DispRowView> rows =
        com::DispRowsOf<CServiceInterfaceClient>(CServiceInterfaceClient::DispTable());
    l->types.push_back(com::DescribeInterface(CServiceInterfaceClient::Identity(nullptr), rows));
    l->types.push_back(DescribeEmptyEvents(kvxso::DIID__IServiceInterfaceEvents, "_IServiceInterfaceEvents"));
    l->types.push_back(com::DescribeCoclass(
        kvxso::CLSID_ServiceInterface, "ServiceInterface", "ServiceInterface Class",
        {{"IServiceInterface", kvxso::IID_IServiceInterface, com::IMPLTYPEFLAG_FDEFAULT},
         {"_IServiceInterfaceEvents", kvxso::DIID__IServiceInterfaceEvents,
          com::IMPLTYPEFLAG_FDEFAULT | com::IMPLTYPEFLAG_FSOURCE}}));
    return l;
  }();
  return library;
}

com::HRESULT CreateClientObject(const com::Guid& clsid, const std::filesystem::path& socket, const com::Guid& iid,
                                void** out) {
  if (out == nullptr) return com::E_POINTER;
  *out = nullptr;
  if (clsid == kvxso::CLSID_ServiceInterface) return Make<CServiceInterfaceClient>(socket, iid, out);
  if (clsid == CLSID_EventSrc) return Make<CEventSrcClient>(socket, iid, out);
  return com::CLASS_E_CLASSNOTAVAILABLE;
}

com::HRESULT GetClientClassObject(const com::Guid& clsid, const com::Guid& iid, void** out) {
  if (out == nullptr) return com::E_POINTER;
  *out = nullptr;
  if (clsid != kvxso::CLSID_ServiceInterface && clsid != CLSID_EventSrc) return com::CLASS_E_CLASSNOTAVAILABLE;
  auto factory = com::ComObject<ClientFactory>::Create(clsid);
  if (!factory) return com::E_OUTOFMEMORY;
  return factory->QueryInterface(iid, out);
}

}  // namespace kvxsoservice
