// kj-sync-demo: the reconciliation window used as a person would, against the accounting
// application reached over its local socket and the gateway named by the program's settings. The
// window is opened by a "GatewaySync" menu event; Automatic Linking with Link To Customer is
// chosen, the revenue account typed (and the demo company's asset, A/R and bank accounts where
// the set-up stored no default), Start Sync pressed and confirmed. The message window's lines
// and what the run posted (the side database's rows of its batch) are printed.
//
//   kj-sync-demo run COMPANY_KEY COMPANY_FILE_PATH START_DATE [REVENUE_ACCOUNT]
//
// Answers 0 when the run read the gateway.
#include <iostream>
#include <string>

#include "app/listener/menu_listener.h"
#include "app/reconcile/gateway_sync_form.h"
#include "app/reconcile/side_database.h"
#include "app/shell/message_form.h"
#include "app/shell/program_ui.h"
#include "platform/db/database.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/known_folders.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

void PrintRows(platform::db::Database& db, const std::string& title, const std::string& sql,
               std::initializer_list<const char*> columns, std::int64_t batch) {
  std::cout << title << ":\n";
  auto rs = db.OpenRecordset(sql, {batch});
  int n = 0;
  for (; !rs.Eof(); rs.MoveNext()) {
    std::cout << "  ";
    for (const char* c : columns) std::cout << c << "=" << rs.Text(c) << " ";
    std::cout << "\n";
    ++n;
  }
  if (n == 0) std::cout << "  (none)\n";
}

int Run(const std::string& company, const std::string& company_path, const std::string& start,
        const std::string& revenue) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "GatewaySync"}};
  listener.inform(sdk::RenderEventXml(event));
  if (!runtime.IsLoaded<GatewaySyncForm>()) {
    std::cout << "The reconciliation window did not open (set-up missing?).\n";
    return 1;
  }
  GatewaySyncForm& f = runtime.Get<GatewaySyncForm>();
  std::cout << "Window \"" << f.Caption() << "\" for company " << f.CompanyName.Text() << "; "
            << f.LastSyncDate.Caption() << "\n";
  f.SyncStartDate.SetText(start);
  f.AccountList.SetText(revenue);
  // The demo company's accounts where the set-up stored no default.
  if (f.AssetAccountList.Text().empty()) f.AssetAccountList.SetText("Undeposited Funds");
  if (f.ARList.Text().empty()) f.ARList.SetText("Accounts Receivable");
  if (f.BankAccountList.Text().empty()) f.BankAccountList.SetText("Checking");
  f.LinkOption[0].Click();
  f.LinkToCustomer.Click();
  std::cout << "Start Sync from " << start << ": revenue \"" << f.AccountList.Text()
            << "\", asset \"" << f.AssetAccountList.Text() << "\", bank \""
            << f.BankAccountList.Text() << "\", A/R \"" << f.ARList.Text() << "\"\n";
  f.RunSync.Click();

  std::cout << "Message window (newest line on top):\n";
  const std::string& text = runtime.Get<MessageForm>().MessageArea.Text();
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    std::cout << "  | " << text.substr(from, end - from) << "\n";
    from = end + 2;
  }
  const auto& run = f.LastRun();
  std::cout << "Batch " << run.batch_id << (run.gateway_read ? "" : " (gateway read failed)")
            << "\n";
  auto db = platform::db::Database::Open(platform::win::ToNativePath(
      kj::reconcile::SideDatabase::ReturnSQLiteDBPath(company)));
  PrintRows(db, "Entries posted (transactions)",
            "select transid, reftype, refnum, amount, ifnull(voided,'') voided, "
            "ifnull(return,'') returned, ifnull(settled,'') settled from transactions "
            "where batchid=cast(? as text) order by id",
            {"transid", "reftype", "refnum", "amount", "voided", "returned", "settled"},
            run.batch_id);
  PrintRows(db, "Sync detail log", "select record, identifier from syncdetaillog where batchid=?",
            {"record", "identifier"}, run.batch_id);
  return run.gateway_read ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && (argc == 5 || argc == 6)) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Run(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "Sales");
  }
  std::cerr << "usage: kj-sync-demo run COMPANY_KEY COMPANY_FILE_PATH START_DATE "
               "[REVENUE_ACCOUNT]\n";
  return 2;
}
