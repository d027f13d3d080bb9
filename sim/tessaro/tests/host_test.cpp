// The host tool as a separate process: a program subscribes over the socket, a listener process
// registers, and the host delivers menu events and the company-file close to it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sdk/session_manager.h"
#include "platform/sdk/socket_processor.h"
#include "platform/win/testing/temp_folder.h"
#include "platform/win/testing/wait_for.h"

extern char** environ;

namespace sim::tessaro::test {
namespace {

using namespace platform::sdk;  // NOLINT: test brevity

// A child process with its standard output on a pipe; killed and reaped on destruction.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ), 0) << argv[0];
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The next line of output, or "<timeout>" (none by the hang guard) / "<eof>".
  std::string Line(int timeout_ms = static_cast<int>(
                       std::chrono::milliseconds(platform::win::testing::kHangGuard).count())) {
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return "<timeout>";
      char buf[512];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "<eof>";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Terminate() { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

constexpr const char* kProgId = "KJ_ZiraviRirov.KJMenuListener";

TEST(HostTest, DeliversMenuEventsAndTheCloseToASubscribedListenerProcess) {
  // The company file gets the demo's card: it goes with the folder, however the test ends.
  const platform::win::testing::TempFolder home("kj-host", sizeof "/sock/tessaro.sock" - 1);
  ASSERT_FALSE(home.path().empty());
  const std::string root = home.path().string();
  const std::string dir = root + "/sock";
  const std::string company_file = root + "/demo.db";
  ::unlink(company_file.c_str());
  const std::string reported = "D:\\Books\\Acme Tools-West, Ltd.dat";
  // A registry of its own: no program is registered for the listener's ProgID, so the host
  // cannot start one and the first event reaches nobody.
  ::setenv("KJ_DATA_ROOT", (root + "/data").c_str(), 1);

  Child host({KJ_TESSARO_HOST, "serve", "--company", company_file, "--create-demo", "--socket", dir,
              "--reported-path", reported});
  ASSERT_EQ(host.Line(), "ready " + wire::SocketPath(dir));

  // The program's set-up action: subscriptions over the socket, no company session.
  ScopedProcessorFactory factory(SocketProcessorFactory(dir));
  {
    KJSessionManager sm;
    sm.OpenConnection("{APP-ID}", "Plenar");
    MsgSetRequest set = sm.CreateSubscriptionMsgSetRequest(6, 0);
    set.Append(RequestKind::kSubscriptionDel).fields().Set("SubscriberID", "{APP-ID}").SetInt("SubscriptionType", 2);
    Record& ui = set.Append(RequestKind::kCompanyFileEventSubscriptionAdd).fields();
    ui.Set("SubscriberID", "{APP-ID}").Set("CallbackAppName", "Plenar").Set("CallbackProgID", kProgId);
    ui.SetInt("DeliveryPolicy", 0).Add("CompanyFileEventOperation", "0");
    Record& menu = set.Append(RequestKind::kMenuSubscriptionAdd).fields();
    menu.Set("SubscriberID", "{APP-ID}").Set("CallbackAppName", "Plenar").Set("CallbackProgID", kProgId);
    menu.SetInt("MenuCode", values::kMenuCodeCustomers);
    menu.Append("MenuItem").Set("DisplayText", "Process Payment").Set("EventTag", "ProcessPayment");
    menu.Append("MenuItem").Set("DisplayText", std::string(34, '-')).Set("EventTag", "-");
    set.set_on_error(values::kContinueOnError);
    MsgSetResponse rs = sm.DoSubscriptionRequests(set);
    EXPECT_NE(rs.at(0).status_code(), 0);  // nothing to delete the first time
    EXPECT_EQ(rs.at(1).status_code(), 0);
    EXPECT_EQ(rs.at(2).status_code(), 0);
    sm.CloseConnection();
  }
  // A company session over the socket reads the demo company.
  {
    KJSessionManager sm;
    sm.OpenConnection("{APP-ID}", "Plenar");
    sm.BeginSession("", values::kOpenModeDoNotCare);
    MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
    set.Append(RequestKind::kCustomerQuery).Include("FullName");
    MsgSetResponse rs = sm.DoRequests(set);
    ASSERT_TRUE(rs.at(0).list());
    EXPECT_EQ(rs.at(0).list()->front().Get("FullName"), "Acme Tools");
    EXPECT_EQ(rs.at(0).response_type(), values::kResponseCustomerQuery);
    sm.EndSession();
    sm.CloseConnection();
  }

  EXPECT_EQ(TriggerEvent(dir, "ProcessPayment"), 0);  // no listener yet
  Child listener({KJ_TESSARO_TEST_LISTENER, dir, kProgId});
  ASSERT_EQ(listener.Line(), "listening");
  Child other({KJ_TESSARO_TEST_LISTENER, dir, "Other.Listener"});
  ASSERT_EQ(other.Line(), "listening");

  EXPECT_EQ(TriggerEvent(dir, "ProcessPayment"), 1);
  EXPECT_EQ(listener.Line(), "menu " + reported + "|ProcessPayment");
  EXPECT_EQ(TriggerEvent(dir, "-"), 1);  // a separator's tag goes to the listener too
  EXPECT_EQ(listener.Line(), "menu " + reported + "|-");
  EXPECT_EQ(TriggerEvent(dir, "processpayment"), 0);  // tags match exactly
  EXPECT_EQ(TriggerEvent(dir, ""), 1);
  EXPECT_EQ(listener.Line(), "company 0");
  EXPECT_EQ(listener.Wait(), 0);
  EXPECT_EQ(other.Line(200), "<timeout>");  // never subscribed: got nothing

  host.Terminate();
  EXPECT_EQ(host.Wait(), 0);
}

TEST(HostTest, ToolDumpsAndLoadsCompanyFiles) {
  const platform::win::testing::TempFolder home("kj-host-dump");
  ASSERT_FALSE(home.path().empty());
  const std::string root = home.path().string();
  const std::string company_file = root + "/c.db";
  ::unlink(company_file.c_str());
  Child load({KJ_TESSARO_HOST, "load", "--company", company_file, std::string(KJ_TESSARO_TESTDATA) + "/demo-company.xml"});
  EXPECT_EQ(load.Wait(), 0);
  Child dump({KJ_TESSARO_HOST, "dump", "--company", company_file});
  std::string text;
  for (std::string line = dump.Line(); line != "<eof>" && line != "<timeout>"; line = dump.Line()) text += line + "\n";
  EXPECT_EQ(dump.Wait(), 0);
  EXPECT_THAT(text, ::testing::HasSubstr("<Name>Acme Tools</Name>"));
  EXPECT_THAT(text, ::testing::HasSubstr("<CreditCardNumber>************1111</CreditCardNumber>"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("4111111111111111")));
  // The company file itself is plain SQLite for an independent reader.
  std::string cmd = "sqlite3 '" + company_file + "' \"SELECT count(*) FROM records WHERE kind='Customer'\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf), "4\n");
}

}  // namespace
}  // namespace sim::tessaro::test
