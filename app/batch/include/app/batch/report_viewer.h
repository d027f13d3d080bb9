// The batch report viewer ViewReport: lists the company's batch logs (customer and vendor runs
// write the same "<company>_<yyyymmdd>_<hhmmss>.csv" form into its log folder) by the date and
// time in their names, shows the chosen one in a grid with its totals, sorts the grid when a
// heading is clicked, and opens the file with the desktop's application for it.
//
// Only files named exactly in the log form for this company are listed (a file of a company
// whose key merely begins with this one's is not); each entry keeps its real file name, also a
// run's "_2" name, so choosing an entry reads the file it came from. A log is read whole up to
// kMaxBatchLogBytes; a larger or unreadable file shows an empty grid and zero totals.
//
// Forms live in the program's forms runtime; user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/forms/branded_form.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grid.h"
#include "platform/ui/list_controls.h"

namespace kj::batch {

inline constexpr int kBatchLogColumns = 12;
inline constexpr std::uintmax_t kMaxBatchLogBytes = 16u << 20;

// "MM/DD/YYYY hh:mm:ss" for a log file name of `company`; nullopt for any other name.
std::optional<std::string> BatchLogListText(std::string_view company, std::string_view file_name);

// A log's text as the viewer shows it.
struct BatchLogView {
  struct Row {
    int index = 0;  // the row of the grid (the line's position; the heading is line 0)
    std::vector<std::string> cells;  // at most kBatchLogColumns; column 2 already in currency
    std::vector<bool> written;       // a cell that is not written keeps the grid's text
  };
  int grid_rows = 1;  // the heading row and one per CR LF-ended data line
  std::vector<Row> rows;
  int successes = 0;
  int failures = 0;
  std::int64_t amount_cents = 0;
};
// Lines end in CR LF; each data line is fields each followed by ",". Status "1" is a success
// and adds the amount field; any other status is a failure.
BatchLogView ReadBatchLogText(std::string_view text);

}  // namespace kj::batch

class ViewReport : public kj::forms::BrandedForm {
 public:
  explicit ViewReport(platform::ui::Runtime& runtime);

  struct Build {
    std::string brand;
    kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  } build;

  platform::ui::Frame Frame1{this, "Frame1"};
  platform::ui::Label BR_Label{this, "BR_Label"};
  platform::ui::ComboBox BatchList{this, "BatchList"};
  platform::ui::CommandButton Command1{this, "Command1"};
  platform::ui::CommandButton Close{this, "Close"};
  platform::ui::Grid BatchGrid{this, "BatchGrid"};
  platform::ui::Label MessageText{this, "MessageText"};
  platform::ui::Label BatchTotals{this, "BatchTotals"};

  void SetHeadings();
  void PopulateBatchList();
  // The real file name of the chosen entry; empty when none is chosen.
  std::string ChosenFileName() const;

 protected:
  void Form_Load() override;

 private:
  void BatchList_Click();
  void BatchGrid_Click();
  void Command1_Click();
  std::string LogFolder() const;

  std::vector<std::string> files_;  // by list index
};
