// Fuzz target of the gateway imports: any bytes as a query reply and as a transaction list,
// written into one side database. Whatever the input, the imports end normally and every row
// they leave holds numbers in transaction_id and success and text in the other columns. The list
// is also read as it arrives, in pieces whose length the input's first byte picks: the
// transactions handed out are those the whole-text reading gives (all of them when the list
// reads to its end, the first ones when it is refused), and the import of the pieces ends
// normally or with the list's own refusal.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "app/ledger/charge_ledger.h"
#include "app/reconcile/gateway_import.h"
#include "app/shell/settings.h"
#include "app/gateway_list/list_reply.h"
#include "app/gateway_list/list_stream.h"
#include "app/shell/app_error.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace {

class NoMessages : public kj::reconcile::SyncMessages {
 public:
  void Show(const std::string&) override {}
  void Replace(const std::string&) override {}
};

// Memory-backed when the machine has it: every import commits, and a thousand commits to disk
// would spend the replay's time in fsync.
const char* UseMemoryTemp() {
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
  return nullptr;
}

struct Env {
  Env() {
    std::filesystem::create_directories(root.path() / "logs");
    a_GlobalFunctions::SaveCompanySetting("FuzzBooks", "LogDir", (root.path() / "logs").string());
    side.CreateSQLiteDB("FuzzBooks");
  }
  const char* unused = UseMemoryTemp();
  platform::win::ScopedTempDataRoot root;
  kj::sidedb::SideDatabase side{true};
  NoMessages messages;
  kj::ledger::ChargeLedger ledger{root.path() / "charges.db"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The one-pass element index reads what the literal search reads, for every column name.
  static kj::gateway_list::ElementIndex index(kj::reconcile::kImportedColumns);
  index.Scan(text);
  for (std::size_t i = 0; i < kj::reconcile::kImportedColumnCount; ++i) {
    bool a = false, b = false;
    if (index.Value(i, a) !=
            kj::gateway_list::Element(text, kj::reconcile::kImportedColumns[i], b) ||
        a != b) {
      std::abort();
    }
  }

  // The list in pieces against the whole-text reading.
  const std::size_t step = size > 0 ? 1 + data[0] % 97 : 1;
  std::vector<std::string> whole;
  kj::gateway_list::ForEachBefore(text, kj::gateway_list::kTransactionEnd,
                                      [&](std::string_view t) { whole.emplace_back(t); });
  std::vector<std::string> streamed;
  bool refused = false;
  kj::gateway_list::TransactionListStream list(
      [&](std::string_view t) { streamed.emplace_back(t); }, 4096);
  try {
    for (std::size_t at = 0; at < size; at += step) list.Push(text.substr(at, step));
    list.Finish();
  } catch (const kj::AppError&) {
    refused = true;
  }
  if (streamed.size() > whole.size() || (!refused && streamed.size() != whole.size()) ||
      !std::equal(streamed.begin(), streamed.end(), whole.begin())) {
    std::abort();
  }
  // One transaction, one tag, the open elements' names: never near the list's own length.
  if (list.peak_held() > 1024 * 1024) {
    std::abort();
  }
  {
    kj::reconcile::QvzListImport streaming(env.side, env.messages, env.ledger, "FuzzBooks");
    try {
      for (std::size_t at = 0; at < size; at += step) {
        if (!streaming.Push(text.substr(at, step))) break;
      }
      streaming.Finish();
    } catch (const kj::AppError&) {
      streaming.Abandon();
    }
  }

  const kj::reconcile::GatewayImport import(env.side, env.messages, env.ledger);
  import.WriteDataSetTOSQLite(text, "FuzzBooks");
  import.WriteDataSetTOSQLiteQVZ(text, "FuzzBooks");

  auto db = platform::db::Database::Open(env.root.path() / "logs" / "fuzzbooks_kj.db");
  const auto bad = db.OpenRecordset(
      "select count(*) as n from gatewaydata where typeof(transaction_id) not in "
      "('integer','real') or typeof(success) not in ('integer','real') or typeof(amount)<>'text'"
      " or typeof(customername)<>'text' or shipping_phone is not null");
  if (bad.Text("n") != "0") std::abort();
  db.Execute("delete from gatewaydata");
  return 0;
}
