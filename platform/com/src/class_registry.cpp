#include "platform/com/class_registry.h"

#include <spawn.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/errno_status.h"
#include "platform/com/error_info.h"
#include "platform/win/debug_trace.h"
#include "platform/win/shared_library.h"
#include "platform/win/win_error.h"

extern char** environ;

namespace platform::com {

namespace win = platform::win;
using kj::base::Status;
using kj::base::StatusOr;

namespace {

constexpr win::Hive kRoot = win::Hive::kClassesRoot;
constexpr const char* kSource = "ClassRegistry";

std::string ClsidKey(const Guid& clsid) { return "CLSID\\" + clsid.ToString(); }

// Writes one registration step by step; the first failure is kept and the rest skipped.
class Writer {
 public:
  explicit Writer(win::RegistryStore& store) : store_(store) {}
  void Default(const std::string& path, std::string_view text) { Value(path, "", text); }
  void Value(const std::string& path, std::string_view name, std::string_view text) {
    if (code_ != win::ERROR_SUCCESS) return;
    code_ = store_.SetString(kRoot, path, name, text);
    if (code_ != win::ERROR_SUCCESS) where_ = path;
  }
  void List(const std::string& path, const char* name, const std::vector<std::string>& list);
  void Key(const std::string& path) {
    if (code_ != win::ERROR_SUCCESS) return;
    code_ = store_.CreateKey(kRoot, path);
    if (code_ != win::ERROR_SUCCESS) where_ = path;
  }
  bool ok() const { return code_ == win::ERROR_SUCCESS; }
  std::int32_t code() const { return code_; }
  const std::string& where() const { return where_; }

 private:
  win::RegistryStore& store_;
  std::int32_t code_ = win::ERROR_SUCCESS;
  std::string where_;
};

void WriteProgId(Writer& w, const std::string& prog_id, const ServerRegistration& s,
                 const std::string& cur_ver) {
  if (prog_id.empty()) return;
  w.Default(prog_id, s.description);
  w.Default(prog_id + "\\CLSID", s.clsid.ToString());
  if (!cur_ver.empty()) w.Default(prog_id + "\\CurVer", cur_ver);
}

// The ProgID key goes only while it still names this class: another server may own it now.
void RemoveProgId(win::RegistryStore& store, const std::string& prog_id, const Guid& clsid) {
  if (prog_id.empty()) return;
  win::RegResult<std::string> named = store.GetString(kRoot, prog_id + "\\CLSID", "");
  if (!named.ok()) return;
  std::optional<Guid> g = Guid::Parse(named.value);
  if (g && *g == clsid) (void)store.DeleteTree(kRoot, prog_id);
}

// Loaded in-process servers, by path; kept for the life of the process.
std::shared_ptr<win::SharedLibrary> LoadServer(const std::string& path, HRESULT* hr) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<win::SharedLibrary>> loaded;
  std::lock_guard lock(mu);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  StatusOr<std::shared_ptr<win::SharedLibrary>> lib = win::SharedLibrary::Load(path);
  if (!lib.ok()) {
    *hr = CO_E_DLLNOTFOUND;
    return nullptr;
  }
  loaded.emplace(path, *lib);
  return *lib;
}

std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

struct ClassObjectEntry {
  std::uint32_t cookie;
  Guid clsid;
  ComPtr<IClassFactory> factory;
};
std::mutex g_class_objects_mu;
std::vector<ClassObjectEntry> g_class_objects;
std::uint32_t g_next_cookie = 1;

ComPtr<IClassFactory> RegisteredClassObject(const Guid& clsid) {
  std::lock_guard lock(g_class_objects_mu);
  for (const ClassObjectEntry& e : g_class_objects) {
    if (e.clsid == clsid) return e.factory;
  }
  return {};
}

}  // namespace

HRESULT CoRegisterClassObject(const Guid& clsid, IClassFactory* factory, std::uint32_t* cookie) {
  if (factory == nullptr || cookie == nullptr) return E_POINTER;
  std::lock_guard lock(g_class_objects_mu);
  *cookie = g_next_cookie++;
  g_class_objects.push_back({*cookie, clsid, ComPtr<IClassFactory>(factory)});
  return S_OK;
}

HRESULT CoRevokeClassObject(std::uint32_t cookie) {
  ComPtr<IClassFactory> dropped;
  std::lock_guard lock(g_class_objects_mu);
  for (auto it = g_class_objects.begin(); it != g_class_objects.end(); ++it) {
    if (it->cookie == cookie) {
      dropped = std::move(it->factory);
      g_class_objects.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

Status RegisterServer(const ServerRegistration& s, win::RegistryStore& store) {
  const std::string clsid_key = ClsidKey(s.clsid);
  Writer w(store);
  if (s.app_id) {
    w.Default("AppID\\" + s.app_id->ToString(), s.app_id_name);
    if (!s.app_id_module.empty()) w.Value("AppID\\" + s.app_id_module, "AppID", s.app_id->ToString());
  }
  WriteProgId(w, s.prog_id, s, "");
  WriteProgId(w, s.version_independent_prog_id, s, s.prog_id);
  if (w.ok()) {
    const std::int32_t removed = store.DeleteTree(kRoot, clsid_key);
    if (removed != win::ERROR_SUCCESS && removed != win::ERROR_FILE_NOT_FOUND) {
      (void)UnregisterServer(s, store);
      return Status(win::WinErrorKind(removed), SELFREG_E_CLASS, kSource,
                    "cannot replace " + clsid_key + " (error " + std::to_string(removed) + ")");
    }
  }
  w.Default(clsid_key, s.description);
  if (!s.prog_id.empty()) w.Default(clsid_key + "\\ProgID", s.prog_id);
  if (!s.version_independent_prog_id.empty()) {
    w.Default(clsid_key + "\\VersionIndependentProgID", s.version_independent_prog_id);
  }
  w.Key(clsid_key + "\\Programmable");
  if (!s.inproc_server.empty()) {
    w.Default(clsid_key + "\\InprocServer32", s.inproc_server);
    w.Value(clsid_key + "\\InprocServer32", "ThreadingModel", s.threading_model);
  }
  if (!s.local_server.empty()) w.Default(clsid_key + "\\LocalServer32", s.local_server);
  if (s.app_id) w.Value(clsid_key, "AppID", s.app_id->ToString());
  if (s.type_lib) w.Default(clsid_key + "\\TypeLib", s.type_lib->ToString());
  if (s.control) {
    w.Key(clsid_key + "\\Control");
    w.Key(clsid_key + "\\Insertable");
    w.Default(clsid_key + "\\ToolboxBitmap32",
              s.inproc_server + ", " + std::to_string(s.control->toolbox_bitmap));
    w.Default(clsid_key + "\\MiscStatus", "0");
    w.Default(clsid_key + "\\MiscStatus\\1", std::to_string(s.control->misc_status));
    w.Default(clsid_key + "\\Version", s.control->version);
    if (!s.prog_id.empty()) w.Key(s.prog_id + "\\Insertable");
  }
  if (!w.ok()) {
    // Leave no half registration behind.
    (void)UnregisterServer(s, store);
    return Status(win::WinErrorKind(w.code()), SELFREG_E_CLASS, kSource,
                  "cannot write " + w.where() + " (error " + std::to_string(w.code()) + ")");
  }
  return Status::Ok();
}

Status UnregisterServer(const ServerRegistration& s, win::RegistryStore& store) {
  RemoveProgId(store, s.prog_id, s.clsid);
  RemoveProgId(store, s.version_independent_prog_id, s.clsid);
  std::int32_t code = store.DeleteTree(kRoot, ClsidKey(s.clsid));
  if (s.app_id) {
    (void)store.DeleteTree(kRoot, "AppID\\" + s.app_id->ToString());
    if (!s.app_id_module.empty()) (void)store.DeleteTree(kRoot, "AppID\\" + s.app_id_module);
  }
  if (code != win::ERROR_SUCCESS && code != win::ERROR_FILE_NOT_FOUND) {
    return Status(win::WinErrorKind(code), SELFREG_E_CLASS, kSource,
                  "cannot remove " + ClsidKey(s.clsid) + " (error " + std::to_string(code) + ")");
  }
  return Status::Ok();
}

namespace {

std::string VersionText(const LibraryDescription& l) {
  return std::to_string(l.major) + "." + std::to_string(l.minor);
}

std::string HexLcid(std::uint32_t lcid) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", lcid);
  return text;
}

bool IsInterface(const TypeDescription& t) {
  return t.kind == TKIND_DISPATCH || t.kind == TKIND_INTERFACE;
}

// Who holds a shared key is kept beside it as a list (REG_MULTI_SZ): the files that carry a
// library (value "Files" of TypeLib\{libid}\<version>) and the libraries that declare an
// interface ("{libid} <version>" in value "Libraries" of Interface\{iid}\TypeLib). A key goes
// only with the last holder; while others remain, its default names one of them.
constexpr const char* kFilesValue = "Files";
constexpr const char* kLibrariesValue = "Libraries";

// A list is outside data (anyone may edit the registry): one larger than registration would
// write, or of another type, is not read; its key is then left as it is.
constexpr std::size_t kMaxListBytes = 64 * 1024;
constexpr std::size_t kMaxHolders = 256;

// Absent: an empty list; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadList(const win::RegistryStore& store,
                                                 const std::string& path, const char* name) {
  std::vector<std::string> list;
  win::RegResult<win::RegValue> v = store.QueryValue(kRoot, path, name);
  if (v.code == win::ERROR_FILE_NOT_FOUND) return list;
  if (!v.ok() || v.value.type != win::RegType::kMultiString || v.value.data.size() > kMaxListBytes) {
    return std::nullopt;
  }
  std::string_view rest = v.value.data;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view item = rest.substr(0, end);
    if (!item.empty()) {
      if (list.size() == kMaxHolders) return std::nullopt;
      list.emplace_back(item);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return list;
}

std::int32_t WriteList(win::RegistryStore& store, const std::string& path, const char* name,
                       const std::vector<std::string>& list) {
  std::string bytes;
  for (const std::string& item : list) bytes += item + '\0';
  bytes.push_back('\0');
  // Never written larger than it can be read back.
  if (list.size() > kMaxHolders || bytes.size() > kMaxListBytes) return win::ERROR_INVALID_DATA;
  return store.SetValue(kRoot, path, name, win::RegType::kMultiString, bytes);
}

// Adds `item` to `list` when it is not there yet.
void Hold(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The holders of a key: its list, and the one its default names (a key written by a registration
// that kept no list has only that); nullopt when the list cannot be read.
std::optional<std::vector<std::string>> Holders(const win::RegistryStore& store,
                                                const std::string& path, const char* list_name,
                                                const std::string& named_by_default) {
  std::optional<std::vector<std::string>> list = ReadList(store, path, list_name);
  if (list && !named_by_default.empty()) Hold(*list, named_by_default);
  return list;
}

// For a registration, which writes the list anew: an unreadable list counts only the default.
std::vector<std::string> HoldersOrDefault(std::optional<std::vector<std::string>> list,
                                          const std::string& named_by_default) {
  if (list) return std::move(*list);
  if (named_by_default.empty()) return {};
  return {named_by_default};
}

struct LibraryKeys {
  std::string key;       // TypeLib\{libid}\<version>
  std::string file_key;  // key\<lcid>\<platform>
  std::string file;      // what file_key names: the carrier, "\<n>" after it for library n > 1
  std::string declared;  // "{libid} <version>", as an interface's list holds it
};

LibraryKeys KeysOf(const TypeLibRegistration& r) {
  const LibraryDescription& l = *r.library;
  LibraryKeys k;
  k.key = "TypeLib\\" + l.libid.ToString() + "\\" + VersionText(l);
  k.file_key = k.key + "\\" + HexLcid(l.lcid) + "\\" + r.platform;
  k.file = r.file;
  if (r.resource != 1) k.file += "\\" + std::to_string(r.resource);
  k.declared = l.libid.ToString() + " " + VersionText(l);
  return k;
}

std::string DefaultText(const win::RegistryStore& store, const std::string& path) {
  win::RegResult<std::string> text = store.GetString(kRoot, path, "");
  return text.ok() ? text.value : std::string();
}

// The library an interface's TypeLib names, as its list holds it ("{libid} <version>").
std::string NamedDeclarer(const win::RegistryStore& store, const std::string& iface) {
  const std::string named = DefaultText(store, iface + "\\TypeLib");
  if (named.empty()) return named;
  win::RegResult<std::string> version = store.GetString(kRoot, iface + "\\TypeLib", "Version");
  return named + " " + (version.ok() ? version.value : "1.0");
}

std::optional<std::vector<std::string>> Declarers(const win::RegistryStore& store,
                                                  const std::string& iface) {
  return Holders(store, iface + "\\TypeLib", kLibrariesValue, NamedDeclarer(store, iface));
}

void Writer::List(const std::string& path, const char* name, const std::vector<std::string>& list) {
  if (code_ != win::ERROR_SUCCESS) return;
  code_ = WriteList(store_, path, name, list);
  if (code_ != win::ERROR_SUCCESS) where_ = path;
}

// Points the interface's TypeLib at one of its libraries ("{libid} <version>").
void NameDeclarer(Writer& w, const std::string& iface, const std::string& declared) {
  const std::size_t blank = declared.find(' ');
  w.Default(iface + "\\TypeLib", declared.substr(0, blank));
  w.Value(iface + "\\TypeLib", "Version",
          blank == std::string::npos ? "1.0" : declared.substr(blank + 1));
}

// The file a Files entry names: the entry less a "\<n>" that picks the file's library n.
std::string_view FileOfEntry(std::string_view entry) {
  const std::size_t slash = entry.rfind('\\');
  if (slash == std::string_view::npos || slash + 1 == entry.size()) return entry;
  const std::string_view tail = entry.substr(slash + 1);
  if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return entry;
  }
  return entry.substr(0, slash);
}

void TraceDropped(const std::string& key, const std::string& holder, const char* why) {
  win::OutputDebugString("type library registration: " + key + ": holder \"" + holder +
                         "\" dropped, " + why);
}

// Takes off a library's Files the entries whose file is gone (or that name no file by an
// absolute path): a library that was deleted without being unregistered holds nothing.
void DropGoneFiles(const win::RegistryStore& store, const std::string& key,
                   std::vector<std::string>& files) {
  std::erase_if(files, [&](const std::string& entry) {
    if (store.FileExists(FileOfEntry(entry))) return false;
    TraceDropped(key, entry, "its file is gone");
    return true;
  });
}

// An interface's Libraries entry ("{libid} <version>") read apart; nullopt when it is not one.
// The library id is compared as a GUID, whatever case its letters were written in.
struct Declarer {
  Guid libid;
  std::string version;
};
std::optional<Declarer> ParseDeclarer(std::string_view entry) {
  const std::size_t blank = entry.find(' ');
  if (blank == std::string_view::npos || blank + 1 == entry.size()) return std::nullopt;
  const std::optional<Guid> libid = Guid::Parse(entry.substr(0, blank));
  if (!libid) return std::nullopt;
  return Declarer{*libid, std::string(entry.substr(blank + 1))};
}
bool SameDeclarer(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::optional<Declarer> x = ParseDeclarer(a);
  const std::optional<Declarer> y = ParseDeclarer(b);
  return x && y && x->libid == y->libid && x->version == y->version;
}
// A registered library every file of which is gone: its key lists its files, and none of them
// is there any more (deleted without being unregistered). A key whose list cannot be read or
// names no file is left as it is.
bool EveryFileGone(const win::RegistryStore& store, const std::string& key) {
  const std::optional<std::vector<std::string>> files = ReadList(store, key, kFilesValue);
  if (!files || files->empty()) return false;
  return std::none_of(files->begin(), files->end(), [&](const std::string& entry) {
    return store.FileExists(FileOfEntry(entry));
  });
}

// Takes off an interface's Libraries the entries that name no registered library, or one whose
// every file is gone; the key of such a library goes with it, as the unregistration its
// deletion skipped would have taken it, and the library is added to `gone` (what is left of it
// elsewhere is taken away by LeaveNothingOfGoneLibraries).
void DropGoneLibraries(win::RegistryStore& store, const std::string& iface,
                       std::vector<std::string>& libraries, std::vector<Declarer>& gone) {
  std::erase_if(libraries, [&](const std::string& entry) {
    const std::optional<Declarer> d = ParseDeclarer(entry);
    const std::string key =
        d ? "TypeLib\\" + d->libid.ToString() + "\\" + d->version : std::string();
    if (d && store.KeyExists(kRoot, key)) {
      if (!EveryFileGone(store, key)) return false;
      TraceDropped(iface, entry, "every file of the library is gone");
      win::OutputDebugString("type library registration: " + key +
                             " removed, every file of the library is gone");
      (void)store.DeleteTree(kRoot, key);
      gone.push_back(*d);
      return true;
    }
    TraceDropped(iface, entry, "it names no registered library");
    return true;
  });
}

// The most subkeys of Interface or CLSID read for what a gone library left: the registry is
// outside data, and one with more is left as it is (told on the trace).
constexpr std::size_t kMaxKeysLookedAt = 1 << 16;

// The names of `parent`'s subkeys; none (with a trace line) when they cannot be listed.
std::vector<std::string> KeysBelow(const win::RegistryStore& store, const std::string& parent) {
  win::RegResult<std::vector<std::string>> names = store.SubKeys(kRoot, parent, kMaxKeysLookedAt);
  if (names.ok()) return std::move(names.value);
  if (names.code != win::ERROR_FILE_NOT_FOUND) {
    win::OutputDebugString("type library registration: the keys of " + parent +
                           " cannot be looked through (error " + std::to_string(names.code) +
                           "); what a removed library left there stays");
  }
  return {};
}

// Whether a declarer entry names library `g` (any version of it when `g.version` is empty).
bool Names(std::string_view entry, const Declarer& g) {
  const std::optional<Declarer> d = ParseDeclarer(entry);
  return d && d->libid == g.libid && (g.version.empty() || d->version == g.version);
}

// Whether the file a server key names is there (a local server's text may carry arguments).
bool ServerFileThere(const win::RegistryStore& store, const std::string& text) {
  if (store.FileExists(text)) return true;
  const std::size_t blank = text.find(' ');
  return blank != std::string::npos && store.FileExists(text.substr(0, blank));
}

// Takes away what the libraries in `gone` (unregistered, or removed as every file of them is
// gone) left outside their own keys: every interface key that names one of them among its
// libraries and is declared by no other registered library (whatever description registered
// it, so an interface a later version no longer declares goes too), and every class key whose
// TypeLib names one of them and whose server file is gone (a file that is still there is its
// server's to unregister), with the ProgIDs that still name that class. An interface another
// registered library declares stays, named by that one. Libraries found gone on the way are
// taken in turn.
void LeaveNothingOfGoneLibraries(win::RegistryStore& store, std::vector<Declarer> gone) {
  while (!gone.empty()) {
    const Declarer g = gone.back();
    gone.pop_back();
    const std::string what = "TypeLib\\" + g.libid.ToString() +
                             (g.version.empty() ? std::string() : "\\" + g.version);
    for (const std::string& name : KeysBelow(store, "Interface")) {
      const std::string iface = "Interface\\" + name;
      std::optional<std::vector<std::string>> declared = Declarers(store, iface);
      if (!declared) continue;  // left as it is
      std::vector<std::string>& libraries = *declared;
      if (std::none_of(libraries.begin(), libraries.end(),
                       [&](const std::string& d) { return Names(d, g); })) {
        continue;
      }
      std::erase_if(libraries, [&](const std::string& d) { return Names(d, g); });
      DropGoneLibraries(store, iface, libraries, gone);
      if (libraries.empty()) {
        win::OutputDebugString("type library registration: " + iface + " removed, " + what +
                               " declared it and is gone");
        (void)store.DeleteTree(kRoot, iface);
        continue;
      }
      Writer w(store);
      w.List(iface + "\\TypeLib", kLibrariesValue, libraries);
      NameDeclarer(w, iface, libraries.back());
    }
    for (const std::string& name : KeysBelow(store, "CLSID")) {
      const std::string key = "CLSID\\" + name;
      const std::optional<Guid> named = Guid::Parse(DefaultText(store, key + "\\TypeLib"));
      if (!named || *named != g.libid) continue;
      const std::optional<Guid> clsid = Guid::Parse(name);
      std::string server = DefaultText(store, key + "\\InprocServer32");
      if (server.empty()) server = DefaultText(store, key + "\\LocalServer32");
      if (!clsid || server.empty() || ServerFileThere(store, server)) continue;
      win::OutputDebugString("type library registration: " + key + " removed, its library " +
                             what + " is gone and its server " + server + " with it");
      RemoveProgId(store, DefaultText(store, key + "\\ProgID"), *clsid);
      RemoveProgId(store, DefaultText(store, key + "\\VersionIndependentProgID"), *clsid);
      (void)store.DeleteTree(kRoot, key);
    }
  }
}

Status UnregisterTypeLibHeld(const TypeLibRegistration& r, win::RegistryStore& store);

// Registration with the classes root's lock held, so that no other writer reads a holders' list
// between this one's read and write of it.
Status RegisterTypeLibHeld(const TypeLibRegistration& r, win::RegistryStore& store) {
  if (!r.library) return Status(kj::base::StatusKind::kInvalidArgument, E_INVALIDARG, kSource, "no library");
  const LibraryDescription& l = *r.library;
  const LibraryKeys k = KeysOf(r);
  const std::string named_file = DefaultText(store, k.file_key);
  std::vector<std::string> files =
      HoldersOrDefault(Holders(store, k.key, kFilesValue, named_file), named_file);
  DropGoneFiles(store, k.key, files);
  Hold(files, k.file);
  Writer w(store);
  w.Default(k.key, l.doc);
  w.Default(k.file_key, k.file);
  w.Default(k.key + "\\FLAGS", "0");
  w.Default(k.key + "\\HELPDIR", std::filesystem::path(r.file).parent_path().string());
  w.List(k.key, kFilesValue, files);
  std::vector<Declarer> gone;
  for (const auto& t : l.types) {
    if (!IsInterface(*t)) continue;
    const std::string iface = "Interface\\" + t->iid.ToString();
    std::vector<std::string> libraries =
        HoldersOrDefault(Declarers(store, iface), NamedDeclarer(store, iface));
    // This library's own entry is written anew below, never judged by the files it had.
    std::erase_if(libraries, [&](const std::string& d) { return SameDeclarer(d, k.declared); });
    DropGoneLibraries(store, iface, libraries, gone);
    libraries.push_back(k.declared);
    w.Default(iface, t->name);
    NameDeclarer(w, iface, k.declared);
    w.List(iface + "\\TypeLib", kLibrariesValue, libraries);
  }
  if (!w.ok()) {
    (void)UnregisterTypeLibHeld(r, store);
    return Status(win::WinErrorKind(w.code()), TYPE_E_REGISTRYACCESS, kSource,
                  "cannot write " + w.where() + " (error " + std::to_string(w.code()) + ")");
  }
  LeaveNothingOfGoneLibraries(store, std::move(gone));
  return Status::Ok();
}

Status UnregisterTypeLibHeld(const TypeLibRegistration& r, win::RegistryStore& store) {
  if (!r.library) return Status(kj::base::StatusKind::kInvalidArgument, E_INVALIDARG, kSource, "no library");
  const LibraryDescription& l = *r.library;
  const LibraryKeys k = KeysOf(r);
  std::optional<std::vector<std::string>> held =
      Holders(store, k.key, kFilesValue, DefaultText(store, k.file_key));
  if (!held) {
    return Status(kj::base::StatusKind::kFailedPrecondition, TYPE_E_REGISTRYACCESS, kSource,
                  "cannot read the files of " + k.key + "; the library is left registered");
  }
  std::vector<std::string>& files = *held;
  std::erase(files, k.file);
  DropGoneFiles(store, k.key, files);
  Writer w(store);
  if (!files.empty()) {
    // Another file still carries the library: it and its interfaces stay, named by that file.
    w.List(k.key, kFilesValue, files);
    if (DefaultText(store, k.file_key) == k.file) {
      w.Default(k.file_key, files.back());
      w.Default(k.key + "\\HELPDIR", std::filesystem::path(files.back()).parent_path().string());
    }
    if (!w.ok()) {
      return Status(win::WinErrorKind(w.code()), TYPE_E_REGISTRYACCESS, kSource,
                    "cannot write " + w.where() + " (error " + std::to_string(w.code()) + ")");
    }
    return Status::Ok();
  }
  std::vector<Declarer> gone;
  for (const auto& t : l.types) {
    if (!IsInterface(*t)) continue;
    const std::string iface = "Interface\\" + t->iid.ToString();
    std::optional<std::vector<std::string>> declared = Declarers(store, iface);
    if (!declared) continue;  // left as it is
    std::vector<std::string>& libraries = *declared;
    std::erase_if(libraries, [&](const std::string& d) {
      const std::optional<Declarer> parsed = ParseDeclarer(d);
      return parsed && parsed->libid == l.libid;
    });
    DropGoneLibraries(store, iface, libraries, gone);
    if (libraries.empty()) {
      (void)store.DeleteTree(kRoot, iface);
      continue;
    }
    // Declared by another registered library: the key stays and names it.
    w.List(iface + "\\TypeLib", kLibrariesValue, libraries);
    NameDeclarer(w, iface, libraries.back());
  }
  const std::int32_t code = store.DeleteTree(kRoot, "TypeLib\\" + l.libid.ToString());
  if (code != win::ERROR_SUCCESS && code != win::ERROR_FILE_NOT_FOUND) {
    return Status(win::WinErrorKind(code), TYPE_E_REGISTRYACCESS, kSource,
                  "cannot remove the library " + l.libid.ToString() + " (error " + std::to_string(code) + ")");
  }
  // Every version of the library went with its key: what names any of them goes too.
  gone.push_back(Declarer{l.libid, std::string()});
  LeaveNothingOfGoneLibraries(store, std::move(gone));
  if (!w.ok()) {
    return Status(win::WinErrorKind(w.code()), TYPE_E_REGISTRYACCESS, kSource,
                  "cannot write " + w.where() + " (error " + std::to_string(w.code()) + ")");
  }
  return Status::Ok();
}

// The holders' lists are read, changed and written back under the store's lock.
Status UnderRegistryLock(win::RegistryStore& store, const std::function<Status()>& body) {
  Status result = Status::Ok();
  const std::int32_t code = store.RunLocked(kRoot, [&] {
    result = body();
    return win::ERROR_SUCCESS;
  });
  if (code != win::ERROR_SUCCESS) {
    return Status(win::WinErrorKind(code), TYPE_E_REGISTRYACCESS, kSource,
                  "cannot lock the registry (error " + std::to_string(code) + ")");
  }
  return result;
}

}  // namespace

Status RegisterTypeLib(const TypeLibRegistration& r, win::RegistryStore& store) {
  return UnderRegistryLock(store, [&] { return RegisterTypeLibHeld(r, store); });
}

Status UnregisterTypeLib(const TypeLibRegistration& r, win::RegistryStore& store) {
  return UnderRegistryLock(store, [&] { return UnregisterTypeLibHeld(r, store); });
}

HRESULT CLSIDFromProgID(std::string_view prog_id, Guid* clsid, const win::RegistryStore& store) {
  if (clsid == nullptr) return E_POINTER;
  if (prog_id.empty()) return CO_E_CLASSSTRING;
  win::RegResult<std::string> text = store.GetString(kRoot, std::string(prog_id) + "\\CLSID", "");
  if (!text.ok()) return CO_E_CLASSSTRING;
  std::optional<Guid> g = Guid::Parse(text.value);
  if (!g) return CO_E_CLASSSTRING;
  *clsid = *g;
  return S_OK;
}

HRESULT CoGetClassObject(const Guid& clsid, std::uint32_t context, const Guid& iid, void** out,
                         const win::RegistryStore& store) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (ComPtr<IClassFactory> running = RegisteredClassObject(clsid)) {
    return running->QueryInterface(iid, out);
  }
  const std::string key = ClsidKey(clsid);
  if (context & CLSCTX_INPROC_SERVER) {
    win::RegResult<std::string> path = store.GetString(kRoot, key + "\\InprocServer32", "");
    if (path.ok() && !path.value.empty()) {
      HRESULT hr = S_OK;
      std::shared_ptr<win::SharedLibrary> lib = LoadServer(path.value, &hr);
      if (!lib) return hr;
      auto get = lib->Function<DllGetClassObjectFn>("DllGetClassObject");
      if (!get.ok()) return CO_E_ERRORINDLL;
      return (*get)(&clsid, &iid, out);
    }
  }
  if ((context & CLSCTX_LOCAL_SERVER) && store.KeyExists(kRoot, key + "\\LocalServer32")) {
    return CO_E_NOT_SUPPORTED;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(const Guid& clsid, IUnknown* outer, std::uint32_t context,
                         const Guid& iid, void** out, const win::RegistryStore& store) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, factory.put_void(), store);
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(outer, iid, out);
}

HRESULT CreateInstanceByProgID(std::string_view prog_id, const Guid& iid, void** out,
                               const win::RegistryStore& store) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Guid clsid;
  HRESULT hr = CLSIDFromProgID(prog_id, &clsid, store);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, out, store);
}

StatusOr<pid_t> StartLocalServer(const Guid& clsid, const win::RegistryStore& store) {
  win::RegResult<std::string> command =
      store.GetString(kRoot, ClsidKey(clsid) + "\\LocalServer32", "");
  if (!command.ok() || command.value.empty()) {
    return StatusFromHresult(REGDB_E_CLASSNOTREG, kSource,
                             clsid.ToString() + " has no local server");
  }
  std::vector<std::string> parts = SplitBlanks(command.value);
  if (parts.empty() || !std::filesystem::path(parts[0]).is_absolute()) {
    return Status(kj::base::StatusKind::kInvalidArgument, CO_E_SERVER_EXEC_FAILURE, kSource,
                  "the local server path is not absolute");
  }
  std::vector<char*> argv;
  for (std::string& p : parts) argv.push_back(p.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    return Status(kj::base::ErrnoKind(rc), CO_E_SERVER_EXEC_FAILURE, kSource,
                  "cannot start " + parts[0] + " (errno " + std::to_string(rc) + ")");
  }
  return pid;
}

StatusOr<pid_t> StartLocalServerByProgID(std::string_view prog_id,
                                         const win::RegistryStore& store) {
  Guid clsid;
  if (FAILED(CLSIDFromProgID(prog_id, &clsid, store))) {
    return Status(kj::base::StatusKind::kNotFound, CO_E_CLASSSTRING, kSource,
                  std::string(prog_id) + " is not registered");
  }
  return StartLocalServer(clsid, store);
}

}  // namespace platform::com
