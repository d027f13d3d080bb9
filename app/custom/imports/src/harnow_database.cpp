#include "app/custom/imports/harnow_database.h"

#include <exception>

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/text_helpers.h"
#include "platform/base/text.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace a_CustomerSpecific {

namespace {

using kj::base::LowerAscii;

}  // namespace

std::string HarnowDatabasePath(const std::string& company) {
  return a_GlobalFunctions::LookupLogDir(company) + "\\" + LowerAscii(company) + "_harnow_kj.db";
}

std::string CreateHarnowDatabaseFor(bool sync_available, const std::string& company) {
  if (!sync_available) return {};
  try {
    const std::string path = HarnowDatabasePath(company);
    a_GlobalFunctions::WriteVerboseLog(path, company, 0, "Create / Open Database Begin");
    if (!a_GlobalFunctions::FileExists(path)) {
      platform::db::Database db =
          platform::db::Database::Create(platform::win::ToNativePath(path));
      a_GlobalFunctions::WriteVerboseLog(path, company, 0, "Create / Open Database Mid");
      for (std::string_view statement : kHarnowCreateStatements) db.Execute(statement);
      a_GlobalFunctions::WriteVerboseLog(path, company, 0, "Create / Open Database End");
    }
    return path;
  } catch (const platform::db::Error& e) {
    kj::ReportHandledError("a_CustomerSpecific", "CreateHarnowDatabase", company,
                           std::make_exception_ptr(
                               kj::AppError(e.number(), e.source(), e.description())));
  } catch (...) {
    kj::ReportHandledError("a_CustomerSpecific", "CreateHarnowDatabase", company,
                           std::current_exception());
  }
  return {};
}

std::string CreateHarnowDatabase(const std::string& company) {
  return CreateHarnowDatabaseFor(a_GlobalFunctions::IsSyncAvailable(), company);
}

}  // namespace a_CustomerSpecific
