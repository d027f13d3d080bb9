// The interactive host over real HTTP on loopback: who is let in, events run on the runtime's
// thread, and dialogs answered by the page (a masked answer never in the state stream).
#include "platform/ui/web_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <unistd.h>

#include "platform/ui/ui.h"
#include "platform/win/testing/wait_for.h"

namespace platform::ui {
namespace {

using namespace std::chrono_literals;

class Till : public Form {
 public:
  explicit Till(Runtime& rt) : Form(rt, "Till") {
    Go.SetCaption("Go");
    Go.OnClick = [this] { ++clicks; };
  }
  CommandButton Go{this, "Go"};
  PictureBox Thumb{this, "Thumb"};
  TextBox Amount{this, "Amount"};
  int clicks = 0;
};

class WebHostTest : public ::testing::Test {
 protected:
  WebHostTest() {
    options.title = "KJ";
    options.menu = {{"Process Payment", "ProcessPayment"}, {"-", "-"}};
    options.on_menu = [this](const std::string& tag) {
      picked = tag;
      ++menu_calls;
    };
    options.devices = {{"Put a check in the scanner", "feed"}};
    options.on_device = [this](const std::string& tag) {
      device_action = tag;
      ++device_calls;
    };
    options.log = [](const std::string&) {};
    host = std::make_unique<WebHost>(options);
    rt = std::make_unique<Runtime>(*host);
    host->Start(*rt);
  }
  ~WebHostTest() override {
    host->Stop();
    rt.reset();
  }

  httplib::Client Client() {
    httplib::Client c("127.0.0.1", host->port());
    // A request's own bound is the tests' hang guard: on a loaded machine the host may take
    // seconds to answer and still be right.
    c.set_connection_timeout(platform::win::testing::kHangGuard);
    c.set_read_timeout(platform::win::testing::kHangGuard);
    return c;
  }
  // Pumps the runtime (its timers too) until `done()` holds.
  bool PumpFor(const std::function<bool()>& done) {
    return platform::win::testing::WaitFor(done, [&] {
      rt->DoEvents();
      std::this_thread::sleep_for(platform::win::testing::kLookAgain);
    });
  }
  httplib::Headers Token() { return {{"X-KJ-Token", host->token()}}; }
  std::string State(const std::string& page = "") {
    auto c = Client();
    auto res = c.Get("/api/state" + (page.empty() ? "" : "?page=" + page), Token());
    return res && res->status == 200 ? res->body : std::string();
  }
  // Waits (on another thread than the runtime's) until the state shows a dialog; its id.
  std::string WaitForDialog(std::vector<std::string>* seen = nullptr) {
    static const std::regex id(R"re("dialog":\{"id":(\d+))re");
    std::string found;
    const bool shown = platform::win::testing::WaitFor([&] {
      const std::string s = State();
      if (seen) seen->push_back(s);
      std::smatch m;
      if (!std::regex_search(s, m, id)) return false;
      found = m[1];
      return true;
    });
    return shown ? found : "";
  }
  int Answer(const std::string& fields) {
    auto c = Client();
    auto res = c.Post("/api/dialog", Token(), fields, "application/x-www-form-urlencoded");
    return res ? res->status : -1;
  }

  WebHostOptions options;
  std::unique_ptr<WebHost> host;
  std::unique_ptr<Runtime> rt;
  std::string picked;
  std::atomic<int> menu_calls{0};
  std::string device_action;
  std::atomic<int> device_calls{0};
};

TEST_F(WebHostTest, RefusesRequestsWithoutTheTokenOrFromAnotherHostName) {
  auto c = Client();
  const std::string good = host->token();
  std::string bad = good;
  bad[10] = bad[10] == 'a' ? 'b' : 'a';
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"/?token=", {}, 403},
      {"/?token=" + bad, {}, 403},
      {"/?token=" + good.substr(0, 63), {}, 403},
      {"/api/state", {}, 403},
      {"/api/state", {{"X-KJ-Token", bad}}, 403},
      {"/api/state", {{"X-KJ-Token", good}, {"Host", "evil.example:" + std::to_string(host->port())}}, 403},
      {"/", {{"Host", "evil.example:" + std::to_string(host->port())}}, 403},
      {"/?token=" + good, {}, 200},
      {"/api/state", {{"X-KJ-Token", good}}, 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = c.Get(k.path, k.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
  // Actions without the token change nothing.
  rt->Get<Till>().Show();
  auto res = c.Post("/api/event", "form=Till&control=Go&action=click",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  rt->DoEvents();
  EXPECT_EQ(rt->Get<Till>().clicks, 0);
  // The page itself comes with its token only.
  auto page = c.Get("/?token=" + good);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("EventSource"), std::string::npos);
}

// The token is never put in a cookie: browsers send cookies to every port of the host, so any
// local server would receive it. The first load gets it in the page; a reload gets the page
// alone, which holds no token, and nothing is let in by a cookie.
TEST_F(WebHostTest, TheTokenIsInThePageOfTheFirstLoadAndInNoCookie) {
  auto c = Client();
  auto first = c.Get("/?token=" + host->token());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_FALSE(first->has_header("Set-Cookie"));
  // The page carries its token for the header of its requests.
  EXPECT_NE(first->body.find(R"(<meta name="kj-token" content=")" + host->token() + R"(">)"),
            std::string::npos);

  // A reload: the page, without the token.
  auto reload = c.Get("/");
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->status, 200);
  EXPECT_FALSE(reload->has_header("Set-Cookie"));
  EXPECT_EQ(reload->body.find(host->token()), std::string::npos);
  EXPECT_NE(reload->body.find(R"(<meta name="kj-token" content="">)"), std::string::npos);

  // A cookie holding the token lets nothing in.
  const httplib::Headers cookie = {
      {"Cookie", "kj_session_" + std::to_string(host->port()) + "=" + host->token()}};
  for (const char* path : {"/api/state", "/api/events"}) {
    auto res = c.Get(path, cookie);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << path;
  }
  // The event stream takes the token in its address, as an EventSource cannot set a header.
  auto state = c.Get("/api/state?token=" + host->token());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
}

TEST_F(WebHostTest, ChangesNeedTheTokenHeaderAndThePagesOwnOrigin) {
  Till& till = rt->Get<Till>();
  till.Show();
  auto c = Client();
  const std::string own = "http://127.0.0.1:" + std::to_string(host->port());
  const std::string name = "kj_session_" + std::to_string(host->port());
  struct Case {
    std::string what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      // A form of another site posts with the session cookie and a leaked token in its fields.
      {"cookie only", "/api/event", {{"Cookie", name + "=" + host->token()}}, 403},
      {"token in the address", "/api/event?token=" + host->token(), {}, 403},
      {"another site's page", "/api/event",
       {{"X-KJ-Token", host->token()}, {"Origin", "http://evil.example"}}, 403},
      {"same host, another port", "/api/event",
       {{"X-KJ-Token", host->token()}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"the page", "/api/event", {{"X-KJ-Token", host->token()}, {"Origin", own}}, 202},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto res = c.Post(k.path, k.headers, "form=Till&control=Go&action=click",
                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
  }
  EXPECT_TRUE(PumpFor([&] { return till.clicks == 1; }));
  rt->DoEvents();
  EXPECT_EQ(till.clicks, 1);
  // Reads from another site's page are refused as well.
  auto read = c.Get("/api/state", {{"X-KJ-Token", host->token()}, {"Origin", "http://evil.example"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 403);
}

TEST(WebHostTunnelTest, AConfiguredHostNameIsLetIn) {
  WebHostOptions options;
  options.extra_hosts = {"localhost:8080"};
  std::vector<std::string> log;
  options.log = [&](const std::string& line) { log.push_back(line); };
  WebHost host(options);
  Runtime rt(host);
  host.Start(rt);
  httplib::Client c("127.0.0.1", host.port());
  const httplib::Headers token = {{"X-KJ-Token", host.token()}};
  auto through = c.Get("/api/state", {{"X-KJ-Token", host.token()}, {"Host", "LocalHost:8080"}});
  ASSERT_TRUE(through);
  EXPECT_EQ(through->status, 200);
  auto page_post = c.Post("/api/menu",
                          {{"X-KJ-Token", host.token()}, {"Host", "localhost:8080"},
                           {"Origin", "http://localhost:8080"}},
                          "tag=Nothing", "application/x-www-form-urlencoded");
  ASSERT_TRUE(page_post);
  EXPECT_EQ(page_post->status, 400);  // let in: the menu knows no such item
  auto other = c.Get("/api/state", {{"X-KJ-Token", host.token()}, {"Host", "localhost:8081"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
  // The icon is served to anyone and leaves no line about a refusal.
  log.clear();
  auto icon = c.Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_TRUE(log.empty());
  host.Stop();
}

TEST_F(WebHostTest, EventsRunOnTheRuntimeThreadAndTheStateFollows) {
  Till& till = rt->Get<Till>();
  till.Show();
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id ran_on;
  till.Go.OnClick = [&] {
    ++till.clicks;
    ran_on = std::this_thread::get_id();
  };
  std::thread page([&] {
    auto c = Client();
    auto res = c.Post("/api/event", Token(), "form=Till&control=Go&action=click",
                      "application/x-www-form-urlencoded");
    EXPECT_TRUE(res && res->status == 202);
    auto bad = c.Post("/api/event", Token(), "form=Till&action=click",
                      "application/x-www-form-urlencoded");
    EXPECT_TRUE(bad && bad->status == 400);
  });
  EXPECT_TRUE(PumpFor([&] { return till.clicks == 1; }));
  page.join();
  EXPECT_EQ(ran_on, ui);

  till.SetCaption("After the click");
  till.Refresh();  // a repaint publishes at once
  EXPECT_NE(State().find(R"("Caption":"After the click")"), std::string::npos);
}

// Two pages on one window: each is told the number of its own last event run, so a page whose
// keys have all arrived takes the program's text even while another page types.
TEST_F(WebHostTest, EachPageIsToldTheNumberOfItsOwnLastEventRun) {
  Till& till = rt->Get<Till>();
  till.Show();
  std::thread pages([&] {
    auto c = Client();
    for (const char* fields : {"form=Till&control=Amount&action=input&text=25.00&seq=10&page=A",
                               "form=Till&control=Amount&action=input&text=9100.00&seq=500&page=B"}) {
      auto res = c.Post("/api/event", Token(), fields, "application/x-www-form-urlencoded");
      EXPECT_TRUE(res && res->status == 202);
    }
  });
  EXPECT_TRUE(PumpFor([&] { return till.Amount.Text() == "9100.00"; }));
  pages.join();
  EXPECT_NE(State("A").find(R"("applied":"10")"), std::string::npos) << State("A");
  EXPECT_NE(State("B").find(R"("applied":"500")"), std::string::npos) << State("B");
  EXPECT_NE(State().find(R"("applied":"")"), std::string::npos) << "a page that sent nothing";
}

class Ledger : public Form {
 public:
  explicit Ledger(Runtime& rt) : Form(rt, "Ledger") {}
  Grid Lines{this, "Lines"};
};

// A page asks for the rows of a shown grid it shows; the whole state gives every row.
TEST_F(WebHostTest, APageAsksForTheGridRowsItShows) {
  Ledger& f = rt->Get<Ledger>();
  f.Lines.SetCols(2);
  f.Lines.SetRows(300);
  for (int r = 0; r < 300; ++r) f.Lines.SetTextMatrix(r, 1, "line " + std::to_string(r));
  f.Show();
  f.Refresh();
  auto c = Client();
  auto rows = c.Get("/api/rows?grid=Ledger.Lines&from=298&count=5", Token());
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->status, 200);
  EXPECT_EQ(rows->body, R"({"count":300,"rows":[[298,["","line 298"],[]],[299,["","line 299"],[]]]})");
  for (const char* refused : {"/api/rows?grid=Ledger.Other&from=0&count=5",
                              "/api/rows?grid=Ledger.Lines&from=-1&count=5",
                              "/api/rows?grid=Ledger.Lines&from=0&count=9999999999"}) {
    auto res = c.Get(refused, Token());
    ASSERT_TRUE(res);
    EXPECT_NE(res->status, 200) << refused;
  }
  auto without_token = c.Get("/api/rows?grid=Ledger.Lines&from=0&count=5");
  ASSERT_TRUE(without_token);
  EXPECT_EQ(without_token->status, 403);
  const std::string state = State();
  EXPECT_NE(state.find(R"([299,["","line 299"],[]])"), std::string::npos);
  EXPECT_EQ(state.find("TextMatrix"), std::string::npos);
}

class Progress : public Form {
 public:
  explicit Progress(Runtime& rt) : Form(rt, "Progress") { Messages.SetMultiLine(true); }
  TextBox Messages{this, "Messages"};
};

// A page's event stream carries a progress window's whole text once, then each new line alone;
// a page that loads the state afresh gets the whole text.
TEST_F(WebHostTest, TheEventStreamSendsAProgressWindowsNewLinesAlone) {
  Progress& f = rt->Get<Progress>();
  f.Show();
  f.Messages.PrependText("first line\r\n");
  f.Refresh();
  std::mutex mu;
  std::vector<std::string> messages;
  std::atomic<bool> done{false};
  std::thread page([&] {
    auto c = Client();
    c.set_read_timeout(10);
    std::string buffer;
    c.Get("/api/events?token=" + host->token(), [&](const char* data, std::size_t n) {
      buffer.append(data, n);
      for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        if (buffer.starts_with("data: ")) {
          std::lock_guard lock(mu);
          messages.push_back(buffer.substr(6, end - 6));
        }
        buffer.erase(0, end + 2);
      }
      return !done;
    });
  });
  const auto wait_for = [&](std::size_t count) {
    return platform::win::testing::WaitFor([&] {
      std::lock_guard lock(mu);
      return messages.size() >= count;
    });
  };
  ASSERT_TRUE(wait_for(1));
  f.Messages.PrependText("second line\r\n");
  f.Refresh();
  const bool second = wait_for(2);
  done = true;
  f.Messages.PrependText("third line\r\n");
  f.Refresh();  // wakes the stream, which then ends
  page.join();
  ASSERT_TRUE(second);
  EXPECT_NE(messages[0].find(R"("parts":1,"text":"first line\r\n")"), std::string::npos)
      << messages[0];
  EXPECT_NE(messages[1].find(R"("parts":2,"from":1,"head":"second line\r\n")"), std::string::npos)
      << messages[1];
  EXPECT_EQ(messages[1].find("first line"), std::string::npos);
  EXPECT_NE(State().find(R"("text":"third line\r\nsecond line\r\nfirst line\r\n")"),
            std::string::npos);
}

TEST_F(WebHostTest, MessageBoxWaitsForThePagesAnswerAndRefusesOtherButtons) {
  int answer = 0;
  std::thread page([&] {
    const std::string id = WaitForDialog();
    ASSERT_FALSE(id.empty());
    EXPECT_NE(State().find(R"("prompt":"Void it?")"), std::string::npos);
    EXPECT_EQ(Answer("id=" + id + "&answer=1"), 400);  // vbOK is no button of Yes/No
    EXPECT_EQ(Answer("id=999&answer=6"), 409);          // another dialog
    EXPECT_EQ(Answer("id=" + id + "&answer=7"), 200);
  });
  answer = rt->MsgBox("Void it?", vbYesNo + vbQuestion);
  page.join();
  EXPECT_EQ(answer, vbNo);
  EXPECT_NE(State().find(R"("dialog":null)"), std::string::npos);
}

TEST_F(WebHostTest, MaskedInputBoxAnswerNeverReachesTheStateStream) {
  std::vector<std::string> seen;
  std::thread page([&] {
    const std::string id = WaitForDialog(&seen);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Answer("id=" + id + "&text=hunter2%26more"), 200);
    for (int i = 0; i < 5; ++i) seen.push_back(State());
  });
  const std::string entry = rt->InputBox("Enter the password", std::string("Enter Password"),
                                         "old-secret", /*masked=*/true);
  page.join();
  EXPECT_EQ(entry, "hunter2&more");
  bool masked_seen = false;
  for (const std::string& s : seen) {
    EXPECT_EQ(s.find("hunter2"), std::string::npos);
    EXPECT_EQ(s.find("old-secret"), std::string::npos);
    masked_seen = masked_seen || s.find(R"("masked":true)") != std::string::npos;
  }
  EXPECT_TRUE(masked_seen);

  // Taking the masked default untouched gives it back; the page never had it.
  std::thread keep([&] { EXPECT_EQ(Answer("id=" + WaitForDialog() + "&keep=1"), 200); });
  EXPECT_EQ(rt->InputBox("Password", std::nullopt, "old-secret", true), "old-secret");
  keep.join();
}

// A document the program opens is shown in the page as its text, bounded; anything but a text
// file is "not opened".
TEST_F(WebHostTest, ADocumentIsShownInThePageUntilClosed) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kj_web_doc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "DemoCo_20240131_142305.csv";
  std::ofstream(log, std::ios::binary) << "Customer,Amount\r\nAcme \"Tools\",5.00\r\n";
  std::string seen;
  std::thread page([&] {
    const std::string id = WaitForDialog();
    ASSERT_FALSE(id.empty());
    seen = State();
    EXPECT_EQ(Answer("id=" + id), 200);
  });
  EXPECT_TRUE(host->OpenDocument(log.string()));
  page.join();
  EXPECT_NE(seen.find(R"("kind":"Document","title":"DemoCo_20240131_142305.csv")"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find(R"("prompt":"Customer,Amount\r\nAcme \"Tools\",5.00\r\n")"),
            std::string::npos)
      << seen;

  // A large file: its first megabyte, and the page is told how much there is.
  const auto big = dir / "big.txt";
  std::ofstream(big, std::ios::binary) << std::string(1024 * 1024 + 10, 'x');
  std::thread page2([&] {
    const std::string id = WaitForDialog();
    seen = State();
    EXPECT_EQ(Answer("id=" + id), 200);
  });
  EXPECT_TRUE(host->OpenDocument(big.string()));
  page2.join();
  EXPECT_NE(seen.find(R"("size":1048586,"shown":1048576)"), std::string::npos);

  // Not text, a folder, nothing there: not opened, and no dialog waits.
  std::ofstream(dir / "image.bin", std::ios::binary) << std::string("PK\0\3", 4);
  EXPECT_FALSE(host->OpenDocument((dir / "image.bin").string()));
  EXPECT_FALSE(host->OpenDocument(dir.string()));
  EXPECT_FALSE(host->OpenDocument((dir / "missing.csv").string()));
  EXPECT_NE(State().find(R"("dialog":null)"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(WebHostTest, FolderListingOnlyWhileAFolderDialogIsOpen) {
  const std::filesystem::path root = ::testing::TempDir() + "/web-folder-test";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "logs");
  std::filesystem::create_directories(root / "b-archive");
  std::ofstream(root / "note.txt") << "x";
  const std::string query = "/api/folder?path=" + root.string();

  auto closed = Client().Get(query, Token());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 409);  // no dialog asks: nothing of the disk is shown

  std::string listing;
  std::thread page([&] {
    const std::string id = WaitForDialog();
    auto res = Client().Get(query, Token());
    if (res) listing = res->body;
    EXPECT_EQ(Answer("id=" + id + "&text=" + (root / "logs").string()), 200);
  });
  const std::string chosen = host->BrowseForFolder({"Please select a folder:", root.string(), 0});
  page.join();
  EXPECT_EQ(chosen, (root / "logs").string());
  EXPECT_NE(listing.find(R"("dirs":["b-archive","logs"])"), std::string::npos) << listing;
  EXPECT_NE(listing.find(R"("files":[])"), std::string::npos) << listing;  // folders only
  std::filesystem::remove_all(root);
}

TEST_F(WebHostTest, AFolderTypedInThePickerIsMadeOrRefusedWithItsReason) {
  const std::filesystem::path root = ::testing::TempDir() + "/web-folder-make";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::ofstream(root / "a-file") << "x";
  const std::filesystem::path wanted = root / "logs" / "2026";
  std::vector<std::pair<int, std::string>> answers;
  std::thread page([&] {
    const std::string id = WaitForDialog();
    for (const std::string& text : {std::string("relative/logs"), (root / "a-file" / "x").string(),
                                    wanted.string()}) {
      auto res = Client().Post("/api/dialog", Token(), "id=" + id + "&text=" + text,
                               "application/x-www-form-urlencoded");
      answers.emplace_back(res ? res->status : -1, res ? res->body : "");
    }
  });
  // The set-up window's flags: file-system folders only.
  const std::string chosen = host->BrowseForFolder({"Please select a folder:", root.string(), 5});
  page.join();
  EXPECT_EQ(chosen, wanted.string());
  EXPECT_TRUE(std::filesystem::is_directory(wanted));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].first, 422);
  EXPECT_NE(answers[0].second.find("is not a full path"), std::string::npos) << answers[0].second;
  EXPECT_EQ(answers[1].first, 422);
  EXPECT_NE(answers[1].second.find("cannot be made"), std::string::npos) << answers[1].second;
  EXPECT_EQ(answers[2].first, 200);
  std::filesystem::remove_all(root);
}

TEST_F(WebHostTest, StopAnswersAWaitingDialogAsEnterWould) {
  std::thread page([&] {
    ASSERT_FALSE(WaitForDialog().empty());
    host->Stop();
  });
  EXPECT_EQ(rt->MsgBox("Keep going?", vbYesNo + vbDefaultButton2), vbNo);
  page.join();
  EXPECT_EQ(rt->InputBox("Anything?"), "");  // later dialogs: at once, cancelled
}

TEST_F(WebHostTest, MenuPicksReachTheHandlerOffTheRuntimeThread) {
  auto c = Client();
  auto unknown = c.Post("/api/menu", Token(), "tag=FormatDisk", "application/x-www-form-urlencoded");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  auto separator = c.Post("/api/menu", Token(), "tag=-", "application/x-www-form-urlencoded");
  ASSERT_TRUE(separator);
  EXPECT_EQ(separator->status, 400);
  auto res = c.Post("/api/menu", Token(), "tag=ProcessPayment", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202);
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return menu_calls > 0; }));
  EXPECT_EQ(menu_calls, 1);
  EXPECT_EQ(picked, "ProcessPayment");
}

// A simulated device's control is no menu item, nor the other way round; each goes to its own
// handler, and the page is told of the devices apart from the menu.
TEST_F(WebHostTest, DeviceActionsReachTheirOwnHandlerNotTheMenus) {
  EXPECT_NE(State().find(R"("devices":[{"text":"Put a check in the scanner","tag":"feed"}])"),
            std::string::npos);
  auto c = Client();
  const char* form = "application/x-www-form-urlencoded";
  auto without_token = c.Post("/api/device", "tag=feed", form);
  ASSERT_TRUE(without_token);
  EXPECT_EQ(without_token->status, 403);
  auto menu_tag = c.Post("/api/device", Token(), "tag=ProcessPayment", form);
  ASSERT_TRUE(menu_tag);
  EXPECT_EQ(menu_tag->status, 400);
  auto device_tag = c.Post("/api/menu", Token(), "tag=feed", form);
  ASSERT_TRUE(device_tag);
  EXPECT_EQ(device_tag->status, 400);
  auto res = c.Post("/api/device", Token(), "tag=feed", form);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202);
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return device_calls > 0; }));
  EXPECT_EQ(device_calls, 1);
  EXPECT_EQ(device_action, "feed");
  EXPECT_EQ(menu_calls, 0);
}

// The page draws a picture from the program's file only while a shown window names it: no other
// path, nothing that is not a picture, and a new file under the same name has a new stamp.
TEST_F(WebHostTest, PicturesAreServedOnlyWhileAShownWindowNamesThem) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kj_web_picture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bmp = (dir / "thumb.bmp").string();
  const std::string other = (dir / "other.bmp").string();
  const std::string bytes = std::string("BM") + std::string(60, '\x01');
  std::ofstream(bmp, std::ios::binary) << bytes;
  std::ofstream(other, std::ios::binary) << bytes;
  auto get = [&](const std::string& path) {
    auto c = Client();
    return c.Get("/api/picture?path=" + httplib::detail::encode_query_param(path), Token());
  };
  auto not_shown = get(bmp);
  ASSERT_TRUE(not_shown);
  EXPECT_EQ(not_shown->status, 404);

  Till& till = rt->Get<Till>();
  till.Thumb.SetPicture(bmp);
  till.Show();
  till.Refresh();
  const std::string state = State();
  EXPECT_NE(state.find("\"pictures\":{\"" + bmp + "\":\""), std::string::npos) << state;
  auto shown = get(bmp);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 200);
  EXPECT_EQ(shown->get_header_value("Content-Type"), "image/bmp");
  EXPECT_EQ(shown->body, bytes);
  auto beside = get(other);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->status, 404);

  // The same name, another picture: the page is given another stamp to fetch it again.
  std::ofstream(bmp, std::ios::binary) << bytes << "more";
  till.Refresh();
  EXPECT_NE(State(), state);
  // Not a picture's bytes: refused though the window names it.
  std::ofstream(bmp, std::ios::binary) << "#!/bin/sh\n";
  till.Refresh();
  auto text = get(bmp);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 404);

  till.Thumb.SetPicture("");
  till.Refresh();
  std::ofstream(bmp, std::ios::binary) << bytes;
  auto cleared = get(bmp);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 404);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::ui
