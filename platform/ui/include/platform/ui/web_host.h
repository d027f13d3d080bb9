// The interactive host: the program's open windows served to a browser page on this machine.
//
// The page (plain HTML, CSS and script built into the program) draws every shown form from its
// snapshot alone and sends the person's clicks, keys, edits and list choices back; they run as
// the runtime's user actions on its thread, through its message queue. Message boxes, input
// boxes, the open-file dialog and the folder picker are dialogs of the page: the program's
// thread waits in the Host call until the page answers, as it would in a Windows dialog.
//
// Connections: the server (web_server.h) waits on every connection with one thread and hands
// only whole requests to its workers, so idle or slow connections of anyone on this machine do
// not keep the page waiting; every request, its body included (chunked or not), is bounded.
//
// Access: the server binds 127.0.0.1 only, and every request must carry the token made at
// Start, compared in constant time. The page's first load brings it in the address (query field
// `token`) and gets it in the page, which keeps it in the tab's session storage (readable by
// this origin only: no cookie, since browsers send cookies to every port of the host) and
// carries it in its header X-KJ-Token; a reload gets the page alone, which holds no secret, and
// takes the token from the storage. Reads (GET) take the header or the query field;
// every request that changes something (POST) must carry the header, which no form or link of
// another site can set. Refused with 403: a request without the token, one naming another host
// than the loopback address on this port or a host of `extra_hosts` (a page of some other site
// resolved to it), and one whose Origin is not the page's own. No cross-origin headers are sent.
// A request is let in or refused on its head alone, before its body is read: a refused one's
// body is never read nor kept.
//
// Log: one line per call of `log` (the standard error by default). What a request brought (a
// path, a field) reaches it escaped and bounded (WebLogText), so no request starts a line of its
// own. Refusals are counted, not each logged: the first after a quiet spell gives its line at
// once, the others meanwhile one line with their count per `refusal_log_every`, and Stop the
// rest.
//
// Updates: the runtime's thread takes snapshots when it pumps its queue (every 100 ms at most),
// when a form is refreshed and before a dialog; the page is told of the new states by
// server-sent events, one state per 40 ms at most (a run that refreshes at every line sends what
// changed meanwhile in one). A multi-line box's text travels apart from the windows'
// description: the page keeps it, and each event brings only what was put on top of it since
// the page's last state (the whole text when it was replaced), so a progress window's line
// costs the same at any length of its text. A grid's cells travel apart too: a state names the rows changed since
// the page's last one (their cells when few), and the page asks for the rows it shows.
// Each page names itself (a random name of its own, field `page`) in its events and its stream;
// the state tells each page the number of its own last event run, so one page's keys never keep
// another waiting. A page closed or reloaded mid-run changes nothing in the run: a dialog
// stays open until some page answers it.
//
// Secrets: masked boxes and sensitive controls reach the page as their snapshots give them; the
// answer to a masked input box goes to the program only.
//
// Lifetime: create the host, then the Runtime with it, then Start(runtime) on the runtime's
// thread. Stop() (any thread, also from the destructor) ends the server; a dialog waiting then
// is answered as Enter or cancel would answer it, as are dialogs that come later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/host.h"
#include "platform/ui/web_protocol.h"

namespace platform::ui {

struct HttpRequest;

class Runtime;

struct WebMenuItem {
  std::string text;  // "-" and the like: a separator
  std::string tag;
};

struct WebHostOptions {
  int port = 0;                   // 0: any free port
  // A connection that has not sent a whole request within this time (from its opening or the
  // end of its last answer) is closed. Waiting connections hold no thread that serves requests.
  std::chrono::milliseconds request_time{10000};
  // Host header values let in besides 127.0.0.1:PORT and localhost:PORT, for a page reached
  // through a tunnel on another port ("localhost:8080"). Compared without regard to case.
  std::vector<std::string> extra_hosts;
  std::string title = "Program";  // of message boxes without a title of their own
  std::string menu_title = "Menu";
  std::vector<WebMenuItem> menu;
  // Called with the tag of a menu pick, on a thread of the host's own (never the runtime's), in
  // the order of the picks.
  std::function<void(const std::string& tag)> on_menu;
  // What a person does by hand to a simulated device beside the program ("Put a check in the
  // scanner"): shown on the page apart from the windows and the menu, under `devices_title`,
  // never as a control of a window. Called with the device action's tag like on_menu, on the
  // same thread, in the order of the picks and menu picks together.
  std::string devices_title = "Simulated devices";
  std::vector<WebMenuItem> devices;
  std::function<void(const std::string& tag)> on_device;
  // Lines about refused requests and failed events (none carry a secret).
  std::function<void(const std::string& line)> log;
  // The least time between two lines about refused requests.
  std::chrono::milliseconds refusal_log_every{10000};
};

class WebHost : public Host {
 public:
  explicit WebHost(WebHostOptions options = {});
  ~WebHost() override;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Binds 127.0.0.1 and serves `runtime` (whose host this is); returns the page's address with
  // its token. Throws std::runtime_error when no port can be bound.
  std::string Start(Runtime& runtime);
  void Stop();

  const std::string& token() const { return token_; }
  int port() const { return port_; }
  std::string Address() const;

  int MessageBox(const MessageBoxRequest& request) override;
  std::string InputBox(const InputBoxRequest& request) override;
  std::string OpenFile(const OpenFileRequest& request) override;
  std::string BrowseForFolder(const FolderRequest& request) override;
  bool OpenDocument(const std::string& path) override;

 private:
  struct Dialog {
    std::uint64_t id = 0;
    DialogKind kind = DialogKind::kMessageBox;
    std::string json;  // what the page draws
    bool answered = false;
    int number = 0;
    std::string text;
  };
  class Server;

  // Start's steps: the routes, each group registered on the server before it binds, then the
  // host's own threads (the publishing ticker, the menu and device worker).
  // Every request: the host name, the origin and the token, before any route runs; a refusal
  // is counted (NoteRefusal), never logged with what the request brought unescaped.
  void ServeRequestCheck();
  // Why the request is refused ("host", "origin", "no valid token", "no valid token header");
  // empty when it may go on.
  std::string RefusalOf(const HttpRequest& req) const;
  void ServePage();
  void ServeState();
  void ServeUpdates();
  void ServeEvents();
  void ServeDialogAnswers();
  // A menu pick or a device action: a known, enabled entry only, run later on the pick thread.
  void ServePicks();
  // What a file or folder dialog shows of a folder; only while such a dialog is open.
  void ServeFolders();
  void StartWorkers();

  // Runtime thread: snapshot the shown forms and publish them when they changed; with `also`,
  // publish in any case, `also` run under the lock with the new snapshot.
  void Publish(const std::function<void()>& also = nullptr);
  // Runtime thread: show `dialog` on the page and wait for the answer (or Stop).
  Dialog Ask(Dialog dialog);
  // The state for page `page` that has version `since` (0: a page that has nothing yet; its
  // grids then come whole).
  std::string StateJson(std::uint64_t since, const std::string& page, bool whole_grids = false);
  void Log(const std::string& line) const;
  // Counts a refused request (`what`: already fit for a log); logs when the period allows.
  void NoteRefusal(std::string what);
  // With `all`, whatever is counted; else only when the period has passed.
  void LogRefusals(bool all);

  WebHostOptions options_;
  std::string token_;
  int port_ = 0;
  Runtime* runtime_ = nullptr;
  std::unique_ptr<Server> server_;

  mutable std::mutex mu_;
  std::condition_variable changed_;  // a new state, a dialog answered: pages and dialogs wait
  std::condition_variable work_;     // a menu pick, Stop: the host's own threads wait
  bool stopping_ = false;
  std::uint64_t version_ = 0;
  std::string forms_json_ = "[]";  // multi-line boxes' texts kept apart, in texts_
  WebTextJournal texts_;
  WebGridJournal grids_;
  std::map<std::string, std::string> pictures_;  // the shown pictures' files and stamps
  int mouse_pointer_ = 0;
  std::string error_;    // the last refused action, shown on the page
  // Per page, its number of the last event run, and when (kMaxPages at most, the oldest go).
  struct Applied {
    std::string seq;
    std::uint64_t at = 0;
  };
  std::map<std::string, Applied> applied_;
  std::uint64_t applied_count_ = 0;
  std::optional<Dialog> dialog_;
  std::uint64_t next_dialog_ = 1;
  int events_waiting_ = 0;  // posted to the runtime's thread, not yet run
  bool publish_posted_ = false;
  struct Pick {
    bool device = false;  // a device action, else a menu pick
    std::string tag;
  };
  std::deque<Pick> menu_picks_;
  std::thread ticker_;
  std::thread menu_worker_;
  // Tasks posted to the runtime's thread hold this weakly: they do nothing once the host is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::mutex refusals_mu_;
  std::uint64_t refusals_ = 0;  // not yet logged
  std::string last_refusal_;
  bool refusal_logged_ = false;
  std::chrono::steady_clock::time_point refusal_logged_at_{};
};

}  // namespace platform::ui
