#include "platform/ui/web_host.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "platform/ui/controls.h"
#include "platform/ui/runtime.h"
#include "platform/ui/web_protocol.h"
#include "platform/ui/web_server.h"
#include "platform/win/debug_trace.h"

extern const char kKjWebPage[];  // the page, built from web/page.html

namespace platform::ui {

namespace {

// The longest part of a document the page shows.
constexpr std::uintmax_t kMaxShownDocument = 1024 * 1024;

// A regular file's first kMaxShownDocument bytes, when they are text (no NUL byte).
bool ReadShownDocument(const std::string& path, std::string& text, std::uintmax_t& size) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(static_cast<std::size_t>(std::min(size, kMaxShownDocument)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text.find('\0') == std::string::npos;
}

using std::chrono::milliseconds;

constexpr auto kPublishEvery = milliseconds(100);
constexpr auto kKeepAliveEvery = std::chrono::seconds(2);
constexpr auto kStateGap = milliseconds(40);  // the least time between two states of a stream
constexpr int kMaxStreams = 4;  // each open page's stream holds a thread of its own
constexpr std::size_t kMaxBody = 128 * 1024;
constexpr std::size_t kMaxListing = 2000;
constexpr std::size_t kMaxPages = 64;  // pages whose last event number is kept

// The page's own name from a request's query, or "" when it gives none fit to be one.
std::string PageOf(const HttpRequest& req) {
  std::string page = req.Param("page");
  const bool fit = page.size() <= kMaxPageName &&
                   std::all_of(page.begin(), page.end(), [](char ch) {
                     return std::isalnum(static_cast<unsigned char>(ch)) != 0;
                   });
  return fit ? page : std::string();
}

std::string Field(const std::string& name, const std::string& json_value) {
  return JsonQuote(name) + ":" + json_value;
}

std::string Bool(bool b) { return b ? "true" : "false"; }

int IconOf(int buttons) { return buttons & 0x70; }

// Folder dialog flags: only file-system folders come back, unless files may be chosen too.
bool FoldersOnly(int flags) { return (flags & 0x1) != 0 && (flags & 0x4000) == 0; }

// Makes `path` (and the folders above it) when it is not there. "" when it is a folder now,
// else what a person is told.
std::string MakeFolder(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  if (!p.is_absolute()) return "\"" + path + "\" is not a full path: it must start with /.";
  std::error_code ec;
  if (fs::is_directory(p, ec)) return "";
  fs::create_directories(p, ec);
  if (ec) return "The folder " + path + " cannot be made: " + ec.message() + ".";
  if (!fs::is_directory(p, ec)) return path + " is a file, not a folder.";
  return "";
}

// With KJ_DEBUG_TRACE on, the newest line of each shown long text when a state takes it: the
// page benchmark compares the moment the program showed a line with the frame that drew it.
void TraceTopLines(const std::vector<ShownLongText>& texts) {
  for (const ShownLongText& t : texts) {
    std::string head = t.box->TextHead(std::min<std::size_t>(t.box->TextLength(), 256));
    head.resize(std::min(head.size(), head.find_first_of("\r\n")));
    platform::win::OutputDebugString("web: top line " + t.key + ": " + head);
  }
}

// What no answer of the host may be kept or sniffed as.
void NoStore(HttpResponse& res) {
  res.SetHeader("Cache-Control", "no-store");
  res.SetHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace

// The HTTP side: the server and the count of open update streams.
class WebHost::Server {
 public:
  explicit Server(const WebServerOptions& options) : http(options) {}
  WebServer http;
  int streams = 0;  // guarded by the host's mutex
};

WebHost::WebHost(WebHostOptions options)
    : options_(std::move(options)), token_(NewWebToken()) {
  WebServerOptions server;
  server.limits.max_body = kMaxBody;
  server.request_time = options_.request_time;
  server_ = std::make_unique<Server>(server);
}

WebHost::~WebHost() { Stop(); }

void WebHost::Log(const std::string& line) const {
  // One line whatever the line holds: a control character (a line end, an escape), a line or
  // paragraph separator or a direction mark in it is shown, not sent. What a request brought is
  // escaped before it gets here.
  std::string one;
  for (std::size_t i = 0; i < line.size() && one.size() < 4000; ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    const auto at = [&](std::size_t k) {
      return i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0u;
    };
    const bool c1 = b == 0xC2 && at(1) < 0xA0 && at(1) >= 0x80;
    // U+2000..U+207F: E2 80..81 xx.
    const bool mark = b == 0xE2 && (at(1) == 0x80 || at(1) == 0x81) && (at(2) & 0xC0) == 0x80 &&
                      SplitsOrTurnsALine(0x2000u | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu));
    // U+061C, the Arabic letter mark: D8 9C.
    const bool letter_mark = b == 0xD8 && at(1) == 0x9C;
    if (b < 0x20 || b == 0x7f || c1 || mark || letter_mark) {
      const std::size_t len = mark ? 3 : c1 || letter_mark ? 2 : 1;
      one += WebLogText(line.substr(i, len));
      i += len - 1;
    } else {
      one += static_cast<char>(b);
    }
  }
  if (options_.log) {
    options_.log(one);
  } else {
    std::cerr << "web: " << one << std::endl;
  }
}

void WebHost::NoteRefusal(std::string what) {
  {
    std::lock_guard lock(refusals_mu_);
    ++refusals_;
    last_refusal_ = std::move(what);
  }
  LogRefusals(false);
}

void WebHost::LogRefusals(bool all) {
  std::string line;
  {
    std::lock_guard lock(refusals_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (refusals_ == 0 ||
        (!all && refusal_logged_ && now - refusal_logged_at_ < options_.refusal_log_every)) {
      return;
    }
    line = refusals_ == 1 ? "refused " + last_refusal_
                          : "refused " + std::to_string(refusals_) +
                                " requests since the last such line (the last: " +
                                last_refusal_ + ")";
    refusals_ = 0;
    refusal_logged_ = true;
    refusal_logged_at_ = now;
  }
  Log(line);
}

std::string WebHost::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

std::string WebHost::Start(Runtime& runtime) {
  runtime_ = &runtime;
  ServeRequestCheck();
  ServePage();
  ServeState();
  ServeUpdates();
  ServeEvents();
  ServeDialogAnswers();
  ServePicks();
  ServeFolders();
  port_ = server_->http.Bind(options_.port);
  if (port_ <= 0) throw std::runtime_error("the window server cannot bind 127.0.0.1");
  StartWorkers();

  auto previous = runtime.OnRepaint;
  runtime.OnRepaint = [this, previous](const Form& form) {
    if (previous) previous(form);
    Publish();
  };
  Publish();
  server_->http.Start();
  return Address();
}

void WebHost::ServeRequestCheck() {
  server_->http.Filter([this](const HttpRequest& req, HttpResponse& res) {
    if (req.method == "GET" && req.path == "/favicon.ico") {
      return false;  // the icon tells nothing
    }
    const std::string why = RefusalOf(req);
    if (why.empty()) return false;
    NoteRefusal(WebLogText(req.method, 20) + " " + WebLogText(req.path) + " (" + why + ")");
    res.status = 403;
    res.SetContent("Forbidden: open the address the program printed.\n", "text/plain");
    return true;
  });
}

std::string WebHost::RefusalOf(const HttpRequest& req) const {
  const std::string host = req.Header("Host");
  const std::string port = ":" + std::to_string(port_);
  const auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  const bool local_name =
      host == "127.0.0.1" + port || same(host, "localhost" + port) ||
      std::any_of(options_.extra_hosts.begin(), options_.extra_hosts.end(),
                  [&](const std::string& h) { return same(host, h); });
  // A browser names the page that sent a request; only the page's own may act here.
  const bool own_origin =
      !req.HasHeader("Origin") || req.Header("Origin") == "http://" + host;
  const bool reading = req.method == "GET" || req.method == "HEAD";
  std::string given = req.Header("X-KJ-Token");
  if (given.empty() && reading) given = req.Param("token");
  // The page without its token holds nothing secret: a reload takes the token from the tab's
  // session storage, which only this origin can read (a cookie would go to every port).
  const bool bare_page = reading && req.path == "/" && !req.HasParam("token") &&
                         !req.HasHeader("X-KJ-Token");
  std::string why;
  if (!local_name) {
    why = "host";
  } else if (!own_origin) {
    why = "origin";
  } else if (!bare_page && !WebTokenMatches(token_, given)) {
    why = reading ? "no valid token" : "no valid token header";
  }
  return why;
}

// The page with its token, and its icon.
void WebHost::ServePage() {
  WebServer& http = server_->http;
  http.Get("/", [this](const HttpRequest& req, HttpResponse& res) {
    NoStore(res);
    res.SetHeader("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                   "connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    res.SetHeader("Referrer-Policy", "no-referrer");
    // The first load brings the token in its address (checked before this runs) and gets it in
    // the page; a reload gets the page alone.
    res.SetContent(req.HasParam("token") ? WebPageWithToken(kKjWebPage, token_)
                                           : std::string(kKjWebPage),
                    "text/html; charset=utf-8");
  });

  http.Get("/favicon.ico", [](const HttpRequest&, HttpResponse& res) {
    res.SetHeader("Cache-Control", "max-age=86400");
    res.SetContent(std::string(kWebIcon), "image/svg+xml");
  });
}

// The whole state, a shown grid's rows and a shown window's pictures.
void WebHost::ServeState() {
  WebServer& http = server_->http;
  http.Get("/api/state", [this](const HttpRequest& req, HttpResponse& res) {
    NoStore(res);
    const std::string page = PageOf(req);
    std::lock_guard lock(mu_);
    res.SetContent(StateJson(0, page, true), "application/json");
  });

  // Rows of a shown grid, for a page that shows them: {"count":R,"rows":[...]}.
  http.Get("/api/rows", [this](const HttpRequest& req, HttpResponse& res) {
    NoStore(res);
    const auto number = [&](const char* name) {
      const std::string v = req.Param(name);
      int n = -1;
      if (v.empty() || v.size() > 9 || std::from_chars(v.data(), v.data() + v.size(), n).ptr !=
                                           v.data() + v.size()) {
        return -1;
      }
      return n;
    };
    const int from = number("from"), count = number("count");
    if (from < 0 || count < 0) {
      res.status = 400;
      res.SetContent("from and count are numbers\n", "text/plain");
      return;
    }
    std::optional<std::string> rows;
    {
      std::lock_guard lock(mu_);
      rows = grids_.RowsJson(req.Param("grid"), from, count);
    }
    if (!rows) {
      res.status = 404;
      res.SetContent("no such grid is shown\n", "text/plain");
      return;
    }
    res.SetContent(std::move(*rows), "application/json");
  });

  // A picture a shown window holds, for the page to draw: only a file that a shown Image or
  // PictureBox names now (never a path the request makes up), a plain file of a picture type.
  http.Get("/api/picture", [this](const HttpRequest& req, HttpResponse& res) {
    NoStore(res);
    const std::string path = req.Param("path");
    {
      std::lock_guard lock(mu_);
      if (!pictures_.contains(path)) {
        res.status = 404;
        res.SetContent("no such picture\n", "text/plain");
        return;
      }
    }
    constexpr std::uintmax_t kMaxPicture = 32u << 20;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    const std::uintmax_t size = ec ? 0 : std::filesystem::file_size(path, ec);
    std::string bytes;
    if (!ec && std::filesystem::is_regular_file(status) && size <= kMaxPicture) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string type = bytes.size() <= kMaxPicture ? PictureMediaType(bytes) : "";
    if (type.empty()) {
      res.status = 404;
      res.SetContent("no such picture\n", "text/plain");
      return;
    }
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.SetContent(std::move(bytes), type);
  });
}

// The stream of states as they change, for at most kMaxStreams pages.
void WebHost::ServeUpdates() {
  WebServer& http = server_->http;
  http.Get("/api/events", [this](const HttpRequest& req, HttpResponse& res) {
    NoStore(res);
    {
      std::lock_guard lock(mu_);
      if (server_->streams >= kMaxStreams) {
        res.status = 503;
        res.SetContent("too many pages open\n", "text/plain");
        return;
      }
      ++server_->streams;
    }
    auto last = std::make_shared<std::uint64_t>(0);
    auto sent = std::make_shared<std::chrono::steady_clock::time_point>();
    res.SetStream(
        "text/event-stream",
        [this, last, sent, page = PageOf(req)](std::string& message) {
          std::unique_lock lock(mu_);
          // One state per kStateGap at most: a run that publishes at every line (a Refresh
          // each) would otherwise send thousands, and the page would draw them in turn, seconds
          // behind; what changed in the meantime comes in the next state.
          changed_.wait_until(lock, *sent + kStateGap, [&] { return stopping_; });
          changed_.wait_for(lock, kKeepAliveEvery,
                            [&] { return stopping_ || version_ != *last; });
          if (stopping_) return false;
          if (version_ == *last) {
            message = ": still here\n\n";
          } else {
            message = "data: " + StateJson(*last, page) + "\n\n";
            *last = version_;
          }
          *sent = std::chrono::steady_clock::now();
          return true;
        },
        [this] {
          std::lock_guard lock(mu_);
          --server_->streams;
        });
  });
}

// A page's event (a click, a key, a text), run on the runtime's thread.
void WebHost::ServeEvents() {
  WebServer& http = server_->http;
  http.Post("/api/event", [this](const HttpRequest& req, HttpResponse& res) {
    const std::multimap<std::string, std::string> fields = ParseUrlFields(req.body);
    std::string error;
    std::optional<WebEvent> event = ParseWebEvent(fields, error);
    if (!event) {
      res.status = 400;
      res.SetContent(error + "\n", "text/plain");
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        res.status = 503;
        return;
      }
      ++events_waiting_;
      ++version_;
    }
    changed_.notify_all();
    // The page's own number for the event: the state names the last one run, so the page knows
    // when its keys have all arrived.
    std::string seq;
    if (auto it = fields.find("seq"); it != fields.end() && it->second.size() <= 20 &&
                                      it->second.find_first_not_of("0123456789") == std::string::npos) {
      seq = it->second;
    }
    std::weak_ptr<int> alive = alive_;
    runtime_->queue().Post([this, alive, seq, e = std::move(*event)] {
      if (alive.expired()) return;
      std::string outcome;
      try {
        outcome = ApplyWebEvent(*runtime_, e);
      } catch (const std::exception& failure) {
        outcome = std::string("The program failed: ") + failure.what();
      }
      if (!outcome.empty()) {
        Log(WebLogText(e.form, 80) + "." + WebLogText(e.control, 80) + " " +
            WebLogText(e.action, 40) + ": " + WebLogText(outcome, 400));
      }
      // The event's number goes out in the same state as the windows it left: a page that sees
      // its last number applied takes the boxes' texts as final.
      Publish([&] {
        --events_waiting_;
        if (!seq.empty()) {
          applied_[e.page] = {seq, ++applied_count_};
          if (applied_.size() > kMaxPages) {
            applied_.erase(std::min_element(
                applied_.begin(), applied_.end(),
                [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
          }
        }
        error_ = outcome;
      });
    });
    res.status = 202;
    res.SetContent("{}", "application/json");
  });
}

// The answer to the dialog the page shows.
void WebHost::ServeDialogAnswers() {
  WebServer& http = server_->http;
  http.Post("/api/dialog", [this](const HttpRequest& req, HttpResponse& res) {
    const std::multimap<std::string, std::string> fields = ParseUrlFields(req.body);
    const auto get = [&](const char* name) -> std::string {
      auto it = fields.find(name);
      return it == fields.end() ? std::string() : it->second;
    };
    std::unique_lock lock(mu_);
    if (!dialog_ || dialog_->answered || get("id") != std::to_string(dialog_->id)) {
      res.status = 409;
      res.SetContent("that dialog is no longer open\n", "text/plain");
      return;
    }
    const std::string text = get("text");
    if (text.size() > kMaxWebText) {
      res.status = 400;
      return;
    }
    Dialog& d = *dialog_;
    if (d.kind == DialogKind::kMessageBox) {
      const std::vector<int> allowed = MessageBoxAnswers(d.number);
      const std::string answer = get("answer");
      int chosen = 0;
      for (int a : allowed) {
        if (answer == std::to_string(a)) chosen = a;
      }
      if (chosen == 0) {
        res.status = 400;
        res.SetContent("no such button\n", "text/plain");
        return;
      }
      d.number = chosen;
    } else if (d.kind == DialogKind::kInputBox && get("keep") == "1") {
      // The masked default goes back as it came: the page never had it.
    } else if (d.kind == DialogKind::kBrowseForFolder && !text.empty() && FoldersOnly(d.number)) {
      // Only a folder that is there comes back, as from the shell's dialog; one typed that is
      // not there yet is made, and the dialog stays open with the reason when it cannot be.
      const std::string refusal = MakeFolder(text);
      if (!refusal.empty()) {
        Log("folder dialog: " + WebLogText(refusal, 400));
        res.status = 422;
        res.SetContent(refusal, "text/plain; charset=utf-8");
        return;
      }
      d.text = text;
    } else {
      d.text = text;
    }
    d.answered = true;
    lock.unlock();
    changed_.notify_all();
    res.SetContent("{}", "application/json");
  });
}

void WebHost::ServePicks() {
  WebServer& http = server_->http;
  // A menu pick or a device action: a known, enabled entry only; its callback runs later on the
  // pick thread, so the page is answered at once.
  auto pick = [this](bool device) {
    return [this, device](const HttpRequest& req, HttpResponse& res) {
      const std::multimap<std::string, std::string> fields = ParseUrlFields(req.body);
      auto it = fields.find("tag");
      const std::vector<WebMenuItem>& entries = device ? options_.devices : options_.menu;
      const bool known =
          it != fields.end() &&
          std::any_of(entries.begin(), entries.end(), [&](const WebMenuItem& m) {
            return m.tag == it->second && m.text.find_first_not_of('-') != std::string::npos;
          });
      if (!known || !(device ? options_.on_device : options_.on_menu)) {
        res.status = 400;
        res.SetContent(device ? "no such device action\n" : "no such menu item\n",
                        "text/plain");
        return;
      }
      {
        std::lock_guard lock(mu_);
        menu_picks_.push_back({device, it->second});
      }
      work_.notify_all();
      res.status = 202;
      res.SetContent("{}", "application/json");
    };
  };
  http.Post("/api/menu", pick(false));
  http.Post("/api/device", pick(true));
}

void WebHost::ServeFolders() {
  WebServer& http = server_->http;
  // What a file or folder dialog shows of a folder; only while such a dialog is open.
  http.Get("/api/folder", [this](const HttpRequest& req, HttpResponse& res) {
    NoStore(res);
    bool files = false;
    {
      std::lock_guard lock(mu_);
      if (!dialog_ || (dialog_->kind != DialogKind::kOpenFile &&
                       dialog_->kind != DialogKind::kBrowseForFolder)) {
        res.status = 409;
        return;
      }
      files = dialog_->kind == DialogKind::kOpenFile;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = req.Param("path");
    if (dir.empty() || !dir.is_absolute()) dir = fs::current_path(ec);
    dir = fs::weakly_canonical(dir, ec);
    std::vector<std::string> dirs, names;
    bool truncated = false;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (dirs.size() + names.size() >= kMaxListing) {
        truncated = true;
        break;
      }
      std::error_code type_ec;
      const std::string name = it->path().filename().string();
      if (it->is_directory(type_ec)) {
        dirs.push_back(name);
      } else if (files) {
        names.push_back(name);
      }
    }
    std::sort(dirs.begin(), dirs.end());
    std::sort(names.begin(), names.end());
    const auto list = [](const std::vector<std::string>& v) {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + JsonQuote(v[i]);
      return out + "]";
    };
    std::string json = "{" + Field("path", JsonQuote(dir.string())) + "," +
                       Field("parent", JsonQuote(dir.parent_path().string())) + "," +
                       Field("readable", Bool(!ec)) + "," + Field("truncated", Bool(truncated)) +
                       "," + Field("dirs", list(dirs)) + "," + Field("files", list(names)) + "}";
    res.SetContent(json, "application/json");
  });
}

void WebHost::StartWorkers() {
  // Snapshots on the runtime's thread: posted there while the host runs, at most one at a time.
  ticker_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      work_.wait_for(lock, kPublishEvery, [&] { return stopping_; });
      // Refusals counted since the last line, once the period has passed.
      lock.unlock();
      LogRefusals(false);
      lock.lock();
      if (stopping_ || publish_posted_) continue;
      publish_posted_ = true;
      std::weak_ptr<int> alive = alive_;
      runtime_->queue().Post([this, alive] {
        if (!alive.expired()) Publish();
      });
    }
  });
  menu_worker_ = std::thread([this] {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !menu_picks_.empty(); });
      if (stopping_) return;
      const Pick pick = menu_picks_.front();
      menu_picks_.pop_front();
      lock.unlock();
      try {
        (pick.device ? options_.on_device : options_.on_menu)(pick.tag);
      } catch (const std::exception& e) {
        Log((pick.device ? "device " : "menu ") + pick.tag + ": " + e.what());
      }
      lock.lock();
    }
  });
}

void WebHost::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  work_.notify_all();
  server_->http.Stop();
  if (ticker_.joinable()) ticker_.join();
  LogRefusals(true);
  if (menu_worker_.joinable()) menu_worker_.join();
}

void WebHost::Publish(const std::function<void()>& also) {
  if (!runtime_) return;
  ShownForms shown = ShownFormsWithPictures(*runtime_, LongTexts::kByRevision);
  const int mouse = runtime_->MousePointer();
  bool traced = false;
  {
    std::lock_guard lock(mu_);
    publish_posted_ = false;
    // The texts are read under the lock, so no page gets the new version without its parts.
    const bool texts_changed = texts_.Take(shown.long_texts, version_ + 1);
    const bool grids_changed = grids_.Take(shown.grids, version_ + 1);
    if (also) {
      also();
    } else if (!texts_changed && !grids_changed && shown.json == forms_json_ && shown.pictures == pictures_ &&
               mouse == mouse_pointer_) {
      return;
    }
    forms_json_ = std::move(shown.json);
    pictures_ = std::move(shown.pictures);
    mouse_pointer_ = mouse;
    ++version_;
    traced = texts_changed;
  }
  changed_.notify_all();
  if (traced) TraceTopLines(shown.long_texts);
}

std::string WebHost::StateJson(std::uint64_t since, const std::string& page, bool whole_grids) {
  auto entries = [](const std::vector<WebMenuItem>& items) {
    std::string json = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) json += ',';
      json += "{" + Field("text", JsonQuote(items[i].text)) + "," +
              Field("tag", JsonQuote(items[i].tag)) + "}";
    }
    return json + "]";
  };
  const auto mine = applied_.find(page);
  const std::string applied = mine == applied_.end() ? std::string() : mine->second.seq;
  return "{" + Field("version", std::to_string(version_)) + "," +
         Field("title", JsonQuote(options_.title)) + "," +
         Field("menuTitle", JsonQuote(options_.menu_title)) + "," +
         Field("menu", entries(options_.menu)) + "," +
         Field("devicesTitle", JsonQuote(options_.devices_title)) + "," +
         Field("devices", entries(options_.devices)) + "," +
         Field("pictures", PicturesJson(pictures_)) + "," +
         Field("forms", forms_json_) + "," + Field("texts", texts_.Json(since)) + "," +
         Field("grids", whole_grids ? grids_.WholeJson() : grids_.Json(since)) + "," +
         Field("dialog", dialog_ && !dialog_->answered ? dialog_->json : "null") + "," +
         Field("busy", Bool(events_waiting_ > 0)) + "," + Field("applied", JsonQuote(applied)) + "," +
         Field("mouse", std::to_string(mouse_pointer_)) + "," +
         Field("error", JsonQuote(error_)) + "}";
}

WebHost::Dialog WebHost::Ask(Dialog dialog) {
  Publish();  // the windows as they stand under the dialog
  std::unique_lock lock(mu_);
  if (stopping_ || !runtime_) return dialog;
  dialog.id = next_dialog_++;
  dialog.json = "{" + Field("id", std::to_string(dialog.id)) + "," + dialog.json + "}";
  dialog_ = dialog;
  ++version_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopping_ || dialog_->answered; });
  Dialog out = *dialog_;
  dialog_.reset();
  ++version_;
  lock.unlock();
  changed_.notify_all();
  return out;
}

int WebHost::MessageBox(const MessageBoxRequest& request) {
  Dialog d;
  d.kind = DialogKind::kMessageBox;
  d.number = request.buttons;
  std::string buttons = "[";
  for (int a : MessageBoxAnswers(request.buttons)) {
    buttons += (buttons.size() > 1 ? "," : "") + std::to_string(a);
  }
  buttons += "]";
  d.json = Field("kind", "\"MessageBox\"") + "," +
           Field("title", JsonQuote(request.title.value_or(options_.title))) + "," +
           Field("prompt", JsonQuote(request.prompt)) + "," + Field("buttons", buttons) + "," +
           Field("default", std::to_string(MessageBoxDefaultAnswer(request.buttons))) + "," +
           Field("icon", std::to_string(IconOf(request.buttons)));
  Dialog answer = Ask(std::move(d));
  return answer.answered ? answer.number : MessageBoxDefaultAnswer(request.buttons);
}

std::string WebHost::InputBox(const InputBoxRequest& request) {
  Dialog d;
  d.kind = DialogKind::kInputBox;
  // A masked box's default stays here: the page learns only its length.
  d.json = Field("kind", "\"InputBox\"") + "," +
           Field("title", JsonQuote(request.title.value_or(options_.title))) + "," +
           Field("prompt", JsonQuote(request.prompt)) + "," +
           Field("masked", Bool(request.masked)) + "," +
           Field("default", JsonQuote(request.masked ? "" : request.default_text)) + "," +
           Field("defaultLength", std::to_string(request.default_text.size()));
  d.text = request.default_text;
  Dialog answer = Ask(std::move(d));
  return answer.answered ? answer.text : std::string();
}

std::string WebHost::OpenFile(const OpenFileRequest& request) {
  Dialog d;
  d.kind = DialogKind::kOpenFile;
  d.json = Field("kind", "\"OpenFile\"") + "," + Field("title", JsonQuote(request.title)) + "," +
           Field("filter", JsonQuote(request.filter)) + "," +
           Field("start", JsonQuote(request.initial_dir)) + "," +
           Field("file", JsonQuote(request.file_name));
  Dialog answer = Ask(std::move(d));
  return answer.answered ? answer.text : std::string();
}

std::string WebHost::BrowseForFolder(const FolderRequest& request) {
  Dialog d;
  d.kind = DialogKind::kBrowseForFolder;
  d.number = request.flags;
  d.json = Field("kind", "\"BrowseForFolder\"") + "," + Field("title", JsonQuote(request.title)) +
           "," + Field("start", JsonQuote(request.start_folder));
  Dialog answer = Ask(std::move(d));
  return answer.answered ? answer.text : std::string();
}

bool WebHost::OpenDocument(const std::string& path) {
  // A page cannot start a desktop program on this machine: a text file (a batch log, a report)
  // is shown in the page instead, until the person closes it; anything else is "not opened".
  std::string text;
  std::uintmax_t size = 0;
  if (!ReadShownDocument(path, text, size)) {
    Log("the program asked to open " + path + "; only text files are shown in the page");
    return false;
  }
  Dialog d;
  d.kind = DialogKind::kOpenDocument;
  d.json = Field("kind", "\"Document\"") + "," +
           Field("title", JsonQuote(std::filesystem::path(path).filename().string())) + "," +
           Field("path", JsonQuote(path)) + "," + Field("prompt", JsonQuote(text)) + "," +
           Field("size", std::to_string(size)) + "," +
           Field("shown", std::to_string(text.size()));
  Ask(std::move(d));
  return true;
}

}  // namespace platform::ui
