#include "app/batch/report_viewer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/payments/regional.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/modFlexGridSort.h"
#include "app/shell/forms/type_ahead.h"
#include "platform/ui/layout.h"
#include "platform/ui/runtime.h"
#include "platform/ui/types.h"
#include "platform/win/known_folders.h"
#include "platform/win/program_start.h"
#include "report_logos.h"

namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace kj::batch {
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::optional<std::string> BatchLogListText(std::string_view company, std::string_view name) {
  // <company>_<yyyymmdd>_<hhmmss>[_<n>].csv; the "_<n>" is a run's name when its second was
  // taken already.
  if (company.empty() || name.size() < company.size() + 20) return std::nullopt;
  if (name.substr(0, company.size()) != company) return std::nullopt;
  std::string_view s = name.substr(company.size());
  if (!s.ends_with(".csv")) return std::nullopt;
  s.remove_suffix(4);
  if (s.size() < 16 || s[0] != '_' || s[9] != '_') return std::nullopt;
  const std::string_view date = s.substr(1, 8);
  const std::string_view time = s.substr(10, 6);
  if (!AllDigits(date) || !AllDigits(time)) return std::nullopt;
  const std::string_view rest = s.substr(16);
  if (!rest.empty() && (rest[0] != '_' || !AllDigits(rest.substr(1)))) return std::nullopt;
  return regional::DateTimeText(std::string(date).append(time));
}

BatchLogView ReadBatchLogText(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  BatchLogView view;
  view.grid_rows = static_cast<int>(pieces.size()) - 1;
  if (view.grid_rows < 1) view.grid_rows = 1;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view line = pieces[i];
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    BatchLogView::Row row;
    row.index = static_cast<int>(i);
    // Every field is followed by a comma: the text after the last comma is no field.
    std::size_t start = 0;
    std::optional<std::int64_t> amount;
    for (int j = 0;; ++j) {
      const std::size_t comma = line.find(',', start);
      if (comma == std::string_view::npos) break;
      const std::string_view field = line.substr(start, comma - start);
      start = comma + 1;
      if (j == 4) {
        if (regional::ParseNumber(field) == 1.0) {
          ++view.successes;
          view.amount_cents += amount.value_or(0);
        } else {
          ++view.failures;
        }
      }
      if (j >= kBatchLogColumns) continue;  // a comma inside a field pushes the rest out
      if (j == 2) {
        amount = regional::ParseCents(field);
        row.cells.push_back(amount ? regional::Currency(*amount) : std::string());
        row.written.push_back(amount.has_value());
      } else {
        row.cells.emplace_back(field);
        row.written.push_back(true);
      }
    }
    view.rows.push_back(std::move(row));
  }
  return view;
}

}  // namespace kj::batch

namespace {

constexpr char kObject[] = "ViewReport";
constexpr char kNoBatchChosen[] = "You must select a batch from the batch selection drop down.";

const ui::Font kLabelFont{"Arial", 9.75, true};
const ui::Font kTotalsFont{"Arial", 9, true};

using K = ui::ControlKind;
using ui::Bounds;

// clang-format off
const ui::LayoutRow kViewReportLayout[] = {
    {.control = "CompanyName", .kind = K::kTextBox, .at = Bounds{9000, 120, 700, 285}, .state = ui::kHidden},
    {.control = "Frame1", .kind = K::kFrame, .at = Bounds{120, 900, 9600, 735}},
    {.control = "BR_Label", .kind = K::kLabel, .caption = "Select the Batch Report to View", .at = Bounds{120, 300, 3200, 255}, .container = "Frame1", .font = &kLabelFont},
    {.control = "BatchList", .kind = K::kComboBox, .at = Bounds{3400, 240, 3000, 315}, .container = "Frame1"},
    {.control = "Command1", .kind = K::kCommandButton, .caption = "Show File", .at = Bounds{6600, 210, 1300, 375}, .container = "Frame1"},
    {.control = "Close", .kind = K::kCommandButton, .caption = "Close", .at = Bounds{8100, 210, 1300, 375}, .container = "Frame1"},
    {.control = "BatchGrid", .kind = K::kGrid, .at = Bounds{120, 1740, 19800, 5400}},
    {.control = "BatchTotals", .kind = K::kLabel, .at = Bounds{120, 7260, 9600, 255}, .font = &kTotalsFont},
    {.control = "MessageText", .kind = K::kLabel, .at = Bounds{120, 7620, 9600, 1095}},
};
// clang-format on

constexpr std::array<const char*, kj::batch::kBatchLogColumns> kHeadings{
    "Customer", "Preferred Method", "Amount",   "Vault ID", "Status Code", "Status Msg",
    "Trans ID", "Auth Code",        "AVS Code", "AVS Msg",  "CVV2 Code",   "CVV2 Msg"};
constexpr std::array<int, kj::batch::kBatchLogColumns> kWidths{2850, 1600, 1400, 1200, 1450, 2800,
                                                               1250, 1250, 1150, 1850, 1300, 2500};

std::optional<std::string> ReadWhole(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size > kj::batch::kMaxBatchLogBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

ViewReport::ViewReport(ui::Runtime& runtime)
    : BrandedForm(runtime, "ViewReport", kObject),
      build{a_GlobalFunctions::BrandName(), a_GlobalFunctions::GatewayKind()} {
  Move(0, 0, 20280, 9300);
  SetBackColor(ui::vbWhite);
  ui::ApplyLayout(*this, kj::batch::kReportLogoLayout);
  ui::ApplyLayout(*this, kViewReportLayout);
  BatchList.OnClick = [this] { BatchList_Click(); };
  BatchList.OnKeyPress = [this](int& key) { kj::AutoCompleteDropDown(BatchList, key); };
  BatchGrid.OnClick = [this] { BatchGrid_Click(); };
  Command1.OnClick = [this] { Command1_Click(); };
  Close.OnClick = [this] { Hide(); };
}

void ViewReport::Form_Load() {
  try {
    SetCaption(build.brand + " KJ - Batch Reports");
    ShowBrandLogos(build.brand);
    SetHeadings();
    PopulateBatchList();
  } catch (...) {
    ReportFailure("Form_Load");
  }
}

std::string ViewReport::LogFolder() const {
  return a_GlobalFunctions::LookupLogDir(CompanyName.Text());
}

void ViewReport::SetHeadings() {
  try {
    BatchGrid.Clear();
    BatchGrid.SetCols(kj::batch::kBatchLogColumns);
    BatchGrid.SetRows(1);
    BatchGrid.SetFixedRows(1);
    BatchGrid.SetFixedCols(0);
    const bool velt =
        kj::GatewayProfileOf(build.gateway_kind).stored_records == kj::StoredRecords::kVelt;
    for (int col = 0; col < kj::batch::kBatchLogColumns; ++col) {
      BatchGrid.SetTextMatrix(0, col, col == 3 && velt ? "Velt ID" : kHeadings[col]);
      BatchGrid.SetRow(0);
      BatchGrid.SetCol(col);
      BatchGrid.SetCellFontBold(true);
      BatchGrid.SetColWidth(col, kWidths[col]);
    }
    for (int col : {2, 3, 6, 7}) BatchGrid.SetColAlignment(col, ui::flexAlignRightTop);
    BatchGrid.SetColAlignment(4, ui::flexAlignCenterTop);
    // The folder as this system names it, where a person finds the files.
    MessageText.SetCaption(
        "You can access electronic versions of these report at:\r\n" +
        (platform::win::ToNativePath(LogFolder()) / "").string() +
        "\r\n\r\nNOTE:  If you remove the files from this location, they will no longer "
        "appear in this report dialog box.");
    BatchTotals.SetCaption("");
  } catch (...) {
    ReportFailure("SetHeadings");
  }
}

void ViewReport::PopulateBatchList() {
  BatchList.Clear();
  files_.clear();
  const std::string company = CompanyName.Text();
  std::vector<std::pair<std::string, std::string>> found;  // file name, list text
  std::error_code ec;
  for (fs::directory_iterator it(platform::win::ToNativePath(LogFolder()), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (auto text = kj::batch::BatchLogListText(company, name)) found.emplace_back(name, *text);
  }
  // By name, which is by date and time: the order a Windows folder listing gives.
  std::sort(found.begin(), found.end());
  for (auto& [name, text] : found) {
    BatchList.AddItem(text);
    files_.push_back(std::move(name));
  }
}

std::string ViewReport::ChosenFileName() const {
  const int index = BatchList.ListIndex();
  if (BatchList.Text().empty() || index < 0 || index >= static_cast<int>(files_.size())) {
    return {};
  }
  return files_[static_cast<std::size_t>(index)];
}

void ViewReport::BatchList_Click() {
  const std::string file = ChosenFileName();
  if (file.empty()) return;
  const std::string folder = LogFolder();
  kj::batch::BatchLogView view;
  if (auto text = ReadWhole(platform::win::ToNativePath(folder) / file)) {
    view = kj::batch::ReadBatchLogText(*text);
  }
  // Empty the rows of a log shown before, so a skipped line or an unwritten cell shows nothing.
  BatchGrid.SetRows(1);
  BatchGrid.SetRows(view.grid_rows);
  for (const auto& row : view.rows) {
    if (row.index >= view.grid_rows) continue;  // a last line without CR LF has no row
    for (std::size_t j = 0; j < row.cells.size(); ++j) {
      if (row.written[j]) BatchGrid.SetTextMatrix(row.index, static_cast<int>(j), row.cells[j]);
    }
  }
  MessageText.SetCaption(
      "You can access an electronic version of this report at:\r\n" +
      (platform::win::ToNativePath(folder) / file).string() +
      "\r\n\r\nNOTE:  If you remove the file from this location, it will no longer appear in "
      "this report dialog box.");
  BatchTotals.SetCaption("Total Successes: " + std::to_string(view.successes) +
                         "  Total Failures: " + std::to_string(view.failures) +
                         "  Total Amount Processed: " + kj::regional::Currency(view.amount_cents));
}

void ViewReport::BatchGrid_Click() {
  try {
    if (BatchGrid.MouseRow() != 0) return;
    const int col = BatchGrid.Col();
    modFlexGridSort::SortGrid(BatchGrid, {col}, {false}, {col == 2});
  } catch (...) {
    ReportFailure("BatchGrid_Click");
  }
}

void ViewReport::Command1_Click() {
  const std::string file = ChosenFileName();
  if (file.empty()) {
    runtime().MsgBox(kNoBatchChosen, ui::vbOKOnly, build.brand + " KJ");
    return;
  }
  // Only a plain name inside the company's own log folder is handed to the opener.
  const fs::path folder = platform::win::ToNativePath(LogFolder());
  const fs::path path = folder / file;
  std::error_code ec;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec || real.parent_path() != real_folder || real.filename() != file) return;
  // The front end shows the file where it can (the browser page); else the desktop opens it.
  if (runtime().host().OpenDocument(real.string())) return;
  platform::win::OpenWithDefaultApplication(real);
}
