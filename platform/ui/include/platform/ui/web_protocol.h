// What the browser page and the interactive host exchange, as pure functions the host and its
// tests share: the access token, the state of the open windows as JSON, and the person's actions
// (events) decoded from the page's form fields and run against the forms.
//
// The state carries only what snapshots carry, so masked boxes reach the page masked and
// sensitive texts as their last four characters at most.
//
// ApplyWebEvent runs on the user-interface thread; the rest on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/snapshot.h"

namespace platform::ui {

class Runtime;

// --- Access token ---
// 32 random bytes from the kernel, as 64 hexadecimal digits.
std::string NewWebToken();
// Compares in time that depends only on the lengths, so a wrong guess tells nothing about how
// much of it was right. An empty expected token matches nothing.
bool WebTokenMatches(std::string_view expected, std::string_view given);

// Whether a character would end a line in a reader (U+2028, U+2029) or turn the order in which
// a line shows (the direction marks, embeddings, overrides and isolates), so that a log line
// could be made to look like another.
bool SplitsOrTurnsALine(std::uint32_t cp);

// Text a request brought, fit for one line of a log: control characters (line ends included),
// DEL, the C1 controls and bytes that are not UTF-8 as \xHH, the characters of
// SplitsOrTurnsALine as \uhhhh, a backslash as "\\", and at most `max` bytes of the text, the
// rest shown as "...". Never starts a line of its own.
std::string WebLogText(std::string_view text, std::size_t max = 200);

// The page with its token put in (the page reads it from its meta element "kj-token" and keeps
// it in the tab's session storage). Throws std::logic_error when the page has no place.
std::string WebPageWithToken(std::string_view page, std::string_view token);
// The page's icon (SVG).
extern const std::string_view kWebIcon;

// --- State ---
// `text` as a JSON string (quotes included). Bytes that are not UTF-8 are read as Latin-1, so
// any text the forms hold gives valid JSON.
std::string JsonQuote(std::string_view text);
// {"name":..., "props":{...}, "controls":[{"name","index","type","container","props"}...]},
// with "activated": `activation` (Form::Activation) after the name when it is not 0.
std::string FormJson(const FormSnapshot& form, std::uint64_t activation = 0);
// The forms a person sees (loaded and visible), oldest first, as a JSON array, each with its
// "activated" number (the one shown or brought forward last has the greatest); the modal one on
// top is marked by its "Modal" property. Takes snapshots only: loads nothing, runs no event.
std::string ShownFormsJson(const Runtime& runtime);
// The same, with the files the shown pictures (Image and PictureBox "Picture") name, each with
// a stamp that changes when the file does (its size and time of change; "" when it is not there).
// With LongTexts::kByRevision the multi-line boxes shown in the clear carry TextRevision in
// place of Text, and are listed in `long_texts` for a WebTextJournal.
// With it too, grids carry CellsRevision in place of their cells, and are listed in `grids` for a
// WebGridJournal.
class TextBox;
class Grid;
struct ShownLongText {
  std::string key;  // "Form.Box" or "Form.Box(2)"
  const TextBox* box = nullptr;
};
struct ShownGrid {
  std::string key;  // "Form.Grid" or "Form.Grid(2)"
  const Grid* grid = nullptr;
};
struct ShownForms {
  std::string json;
  std::map<std::string, std::string> pictures;  // path -> stamp
  std::vector<ShownLongText> long_texts;
  std::vector<ShownGrid> grids;
};
ShownForms ShownFormsWithPictures(const Runtime& runtime, LongTexts texts = LongTexts::kWhole);

// The long texts of the shown windows (their multi-line boxes) as the page holds them: each
// box's text at its last replacement and what was put on top of it since, each part by the
// version of the state that first carried it. A page that has a version gets only the parts that
// came after it, so a progress window's new line costs the same however many lines stand below.
class WebTextJournal {
 public:
  // The runtime's thread, with the boxes as they stand: reads from each only what was put on top
  // since the last call, or its whole text when it was replaced (or is new here); `version` is
  // the state's version that will carry the change. True when a text changed, came or went.
  bool Take(const std::vector<ShownLongText>& boxes, std::uint64_t version);
  // For a page that has the state of version `since` (0: none): per box,
  //   {"revision":R,"parts":N,"text":T}            the whole text (the page has none, or an
  //                                                older revision), or
  //   {"revision":R,"from":K,"parts":N,"head":H}   H goes on top of the K parts the page has.
  std::string Json(std::uint64_t since) const;
  // Bytes read from the boxes in all: the work of Take.
  std::uint64_t BytesRead() const { return bytes_read_; }

 private:
  struct Entry {
    std::uint64_t revision = 0;
    std::uint64_t base_version = 0;  // when `base` was taken
    std::string base;                // the text at its revision
    std::vector<std::uint64_t> versions;  // of each head, rising
    std::vector<std::string> heads;       // put on top of the base, oldest first
    std::size_t length = 0;
  };
  std::map<std::string, Entry> entries_;
  std::uint64_t bytes_read_ = 0;
};
// The cells of the shown grids as the pages hold them: each row's cells and bold columns, with the
// version of the state that first carried them, read from a grid only where it changed, so
// filling a grid a row at a time is linear and a state that changes no cell sends none. A page
// is told which rows changed since its version: their cells when few, else only the ranges, and
// it asks for the rows it shows (RowsJson). A row in JSON is [index, [cells...], [bold cols...]].
class WebGridJournal {
 public:
  // The most rows whose cells a state carries; beyond it the state names ranges.
  static constexpr std::size_t kRowsInState = 256;
  // The most rows one request may ask for.
  static constexpr int kMaxRowsAsked = 2000;

  // The runtime's thread, with the grids as they stand; `version` is the state's that will carry
  // the change. True when a cell changed, or a grid came or went.
  bool Take(const std::vector<ShownGrid>& grids, std::uint64_t version);
  // For a page that has the state of version `since` (0: none): per grid
  //   {"count":R,"all":B,"rows":[row...]}         the changed rows' cells (B: drop what you hold)
  //   {"count":R,"all":B,"stale":[[a,b]...]}      rows a..b changed: ask for those shown
  // (neither "rows" nor "stale" when no row changed).
  std::string Json(std::uint64_t since) const;
  // Every row of every grid: {"Form.Grid":{"count":R,"all":true,"rows":[...]}}.
  std::string WholeJson() const;
  // {"count":R,"rows":[...]} for rows [from, from+count) of grid `key`; nullopt for no such grid.
  std::optional<std::string> RowsJson(const std::string& key, int from, int count) const;
  // Cells read from the grids in all: the work of Take.
  std::uint64_t CellsRead() const { return cells_read_; }

 private:
  struct Row {
    std::vector<std::string> cells;
    std::vector<int> bold;
    std::uint64_t version = 0;
  };
  struct Entry {
    const Grid* grid = nullptr;
    std::uint64_t stamp = 0;         // the grid's CellsStamp when last taken
    std::uint64_t base_version = 0;  // when the grid was first taken
    std::vector<Row> rows;
  };
  static void RowJson(std::string& out, const Row& row, std::size_t index);
  std::map<std::string, Entry> entries_;
  std::uint64_t cells_read_ = 0;
};

// The pictures as the page's state gives them: {"<path>":"<stamp>",...}.
std::string PicturesJson(const std::map<std::string, std::string>& pictures);
// The media type of a picture file's bytes (BMP, PNG, JPEG, GIF), or "" for any other.
std::string PictureMediaType(std::string_view bytes);

// --- Events ---
// One action of the person on the page. `action` names it:
//   click           a control (buttons, check and option boxes, labels, pictures; a text box at
//                   `position` when given; a combo box opens its list)
//   key             `code` typed into a text or combo box or a list (KeyPress first)
//   press           `code` without a character (caret keys, Delete, F-keys), `shift` state
//   paste           `text` into a text box
//   choose          entry `row` of a combo or list box
//   dblclick        entry `row` of a list box, or cell `row`,`col` of a grid
//   cell            cell `row`,`col` of a grid
//   tab             page `row` of a tab control
//   enter, escape   the form's Enter and Esc
//   tabkey          the form's Tab (`shift` 1: backwards)
//   close           the form's close box
// Text and combo boxes take `selstart`/`sellength` first when given: where the caret stood on
// the page when the person acted. A button's click and the form's Enter carry, as fields
// `box:Form.Box` or `box:Form.Box(i)`, the text each box shows on the page: the action is
// refused when one differs from what the program holds (another page changed it), so a button
// acts only on what the person sees. `page` names the page that sent the event.
struct WebEvent {
  std::string form;
  std::string control;  // empty for form actions
  int index = -1;
  std::string action;
  int code = 0;
  int shift = 0;
  int row = -1;
  int col = -1;
  std::optional<int> position;
  std::optional<int> sel_start;
  std::optional<int> sel_length;
  std::string text;
  std::string page;
  std::vector<std::pair<std::string, std::string>> shown;  // "Form.Box(i)" -> text on the page
};

// The most boxes an event may name, and the longest name of a page.
inline constexpr std::size_t kMaxShownBoxes = 256;
inline constexpr std::size_t kMaxPageName = 40;

// Longest text a paste or a dialog answer may carry.
inline constexpr std::size_t kMaxWebText = 32 * 1024;

// Decodes the page's fields; nullopt (with `error` set) when a field is missing, not a number,
// out of range or too long.
std::optional<WebEvent> ParseWebEvent(const std::multimap<std::string, std::string>& fields,
                                      std::string& error);

// Runs the event as the person's action on the form's thread. Returns "" when it ran, else why
// it could not (a box the page shows otherwise than the program holds it, no such form or
// control, an action the control does not take, or the runtime's refusal: a hidden or disabled
// control, a form under a modal one; any UiError on the way).
// Other exceptions of the program's handlers pass to the caller.
std::string ApplyWebEvent(Runtime& runtime, const WebEvent& event);
// The first of `event.shown` whose text the program holds otherwise (neither its text nor its
// text as snapshots show it, masked), as "Form.Box"; "" when all agree. Boxes of windows no
// longer shown are passed over.
std::string ShownBoxThatDiffers(const Runtime& runtime, const WebEvent& event);

}  // namespace platform::ui
