// Fixture of the reconciliation tests: a private data root with the company's log folder, the
// side database with its guard on, a recorder in place of the message window, and a scripted
// host that keeps the error boxes. The sqlite3 shell reads the results back.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app/reconcile/customer_directory.h"
#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "platform/db/database.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "app/testing/shell_fixture.h"

namespace kj::testing {

// Every line in the order shown (oldest first); `window` is what the message window would hold
// now, newest line first.
class RecordingMessages : public kj::reconcile::SyncMessages {
 public:
  void Show(const std::string& line) override {
    shown.push_back(line);
    window.push_front(line);
  }
  void Replace(const std::string& text) override {
    shown.push_back("[replace] " + text);
    window = {text};
  }
  std::vector<std::string> shown;
  std::deque<std::string> window;
};

class ReconcileFixture : public ShellFixture {
 protected:
  static constexpr char kCompany[] = "AcmeBooks";

  ReconcileFixture() {
    logs_ = root() / "logs";
    std::filesystem::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs_.string());
  }

  std::filesystem::path DbFile() const { return logs_ / "acmebooks_kj.db"; }

  // The sqlite3 shell's answer (rows on lines, columns joined by "|").
  std::string Sql(const std::string& sql) const {
    auto out = Sqlite3(DbFile(), sql);
    if (!out) ADD_FAILURE() << "sqlite3 shell missing";
    return out.value_or("");
  }

  static std::string Fixture(const std::string& name) {
    return ReadFileBytes(std::filesystem::path(KJ_RECONCILE_TESTDATA) / name);
  }

  // Copies `customers` into kjcustomers as a run does.
  void Copy(const std::vector<kj::reconcile::DirectoryCustomer>& customers,
            bool account_numbers = false) {
    kj::reconcile::CustomerCopy copy(side_, messages_, kCompany, account_numbers);
    for (std::size_t i = 0; i < customers.size(); ++i) copy.Add(i, customers.size(), customers[i]);
  }

  // The error boxes shown so far.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& d : host_.Shown()) out.push_back(d.text);
    return out;
  }

  std::filesystem::path logs_;
  platform::ui::ScriptedHost host_;
  platform::ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
  kj::sidedb::SideDatabase side_{true};
  RecordingMessages messages_;
};

// A customer of the company file as the copy gets it.
inline kj::reconcile::DirectoryCustomer Customer(std::string full_name, std::string company,
                                                 std::string first, std::string last,
                                                 std::string phone, std::string email = "",
                                                 std::string account = "") {
  static int next = 1;
  kj::reconcile::DirectoryCustomer c;
  c.full_name = std::move(full_name);
  c.list_id = "80000" + std::to_string(next++) + "-1";
  c.company_name = std::move(company);
  c.first_name = std::move(first);
  c.last_name = std::move(last);
  c.phone = std::move(phone);
  c.email = std::move(email);
  c.account_number = std::move(account);
  return c;
}

}  // namespace kj::testing
