/*
 * Turns the state of loaded forms into JSON for a web page and turns the page's field lists back
 * into actions on controls. Outward, ShownFormsWithPictures snapshots the visible forms and
 * collects their long texts, grids and picture stamps; the two journals Take those lists under a
 * version number and later write only what changed since the version a page has. Inward,
 * ParseWebEvent checks the fields without touching a form, then ApplyWebEvent finds the form,
 * compares the texts the page showed and acts. Take must run before the journal's Json can reflect
 * a change, with versions that do not go down.
 */
#include "platform/ui/web_protocol.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grid.h"
#include "platform/ui/list_controls.h"
#include "platform/ui/runtime.h"
#include "platform/ui/tab_control.h"

namespace platform::ui {

// ---------------------------------------------------------------------------------------------
// Token

std::string NewWebToken() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from what it has until all 32 bytes are filled. Any other error throws, so a partly
  // filled token is not returned.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the page's token");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two digits for each byte, high half first, make 64 characters of lower-case hexadecimal.
  // WebPageWithToken relies on that alphabet when it puts the token into an attribute unescaped.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// An empty expected token matches nothing, not even an empty given one, so a token that was not
// set lets no request through. For equal lengths the differences of all bytes are gathered with
// OR, and the time taken does not tell where the first one lies.
bool WebTokenMatches(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  // Read through a volatile so the loop is not cut short at the first difference.
  volatile unsigned char result = diff;
  return result == 0;
}

namespace {
// The page must hold this text byte for byte, since WebPageWithToken searches for it and cuts out
// exactly its length.
constexpr std::string_view kTokenPlace = R"(<meta name="kj-token" content="">)";
}  // namespace

// Every code point listed lies below 0x10000, which is why WebLogText can write it with four
// hexadecimal digits. A larger one added here would lose its upper bits there.
bool SplitsOrTurnsALine(std::uint32_t cp) {
  return cp == 0x2028 || cp == 0x2029 ||                  // line and paragraph separators
         cp == 0x200E || cp == 0x200F || cp == 0x061C ||  // the direction marks (Arabic letter mark)
         (cp >= 0x202A && cp <= 0x202E) ||                // embeddings, overrides and their end
         (cp >= 0x2066 && cp <= 0x2069);                  // isolates and their end
}

// Makes text fit for one log line. The limit counts input bytes, not output, and is tested before
// each character: a sequence that begins below max is still written whole, and one escaped byte
// takes four characters, so the result can be longer than max even before the dots.
std::string WebLogText(std::string_view text, std::size_t max) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto escape = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (i >= max) {
      out += "...";
      break;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    // Doubling the backslash keeps the output unambiguous: a newline byte becomes \x0A, while the
    // four characters \x0A in the input come out as \\x0A.
    if (b == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7f) {
      escape(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A UTF-8 sequence passes whole when it is well formed (shortest form, no surrogate, at
    // most U+10FFFF) and not a C1 control; any other byte is escaped alone.
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // Keeps the payload bits of the lead byte. With len 0 the value means nothing, but ok is then
    // false and cp is not used.
    std::uint32_t cp = len == 4 ? b & 0x07u : len == 3 ? b & 0x0Fu : b & 0x1Fu;
    // The bounds test has to come before the loop, which reads text[i + 1] up to text[i + len -
    // 1].
    bool ok = len != 0 && b <= 0xF4 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // The two-byte minimum is 0xA0 rather than 0x80, which shuts out the C1 controls together with
    // the overlong forms. For example C2 85 decodes to 0x85, so C2 is escaped alone, and 85, which
    // cannot lead a sequence, is escaped in the next round.
    ok = ok && cp >= (len == 2 ? 0xA0u : len == 3 ? 0x800u : 0x10000u) && cp <= 0x10FFFF &&
         (cp < 0xD800 || cp > 0xDFFF);
    if (!ok) {
      escape(b);
      ++i;
      continue;
    }
    if (SplitsOrTurnsALine(cp)) {
      static constexpr char kHexLower[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHexLower[(cp >> shift) & 15];
      i += len;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// Replaces only the first placeholder and throws when there is none, so a page without its token
// is not sent out unnoticed.
std::string WebPageWithToken(std::string_view page, std::string_view token) {
  const std::size_t at = page.find(kTokenPlace);
  if (at == std::string_view::npos) throw std::logic_error("the page has no place for its token");
  std::string out(page.substr(0, at));
  out += R"(<meta name="kj-token" content=")";
  out += token;  // hexadecimal digits only: nothing to escape
  out += R"(">)";
  out += page.substr(at + kTokenPlace.size());
  return out;
}

const std::string_view kWebIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
    R"(<rect x="1" y="3" width="14" height="10" rx="2" fill="#0a246a"/>)"
    R"(<rect x="1" y="5" width="14" height="2" fill="#ece9d8"/>)"
    R"(<rect x="3" y="9" width="5" height="2" fill="#ece9d8"/></svg>)";

// ---------------------------------------------------------------------------------------------
// State

namespace {

// Length of the UTF-8 sequence starting at `s[i]`, or 0 when it is not a well-formed one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned cp = 0;
  // C0 and C1 could only start overlong forms, and bytes above F4 only code points past U+10FFFF,
  // so neither counts as a lead byte. The overlong forms that E0 and F0 can still start are caught
  // by min below.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed; this test also keeps the loop
  // from reading past the end.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // E0 80 80, for example, decodes to 0, which is below the minimum 0x800 for three bytes.
  // Surrogates are refused too, as UTF-8 does not allow them.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Takes codes up to 0xFF only: the first two of the four digits are fixed at 00.
void AppendEscape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(code >> 4) & 15];
  out += kHex[code & 15];
}

// Writes the properties in the order of the list, and each value as a JSON string, so numbers and
// booleans reach the page as text too.
void AppendProps(std::string& out, const PropertyList& props) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : props.items) {
    if (!first) out += ',';
    first = false;
    out += JsonQuote(name);
    out += ':';
    out += JsonQuote(value);
  }
  out += '}';
}

}  // namespace

// Returns the text with its surrounding quotes, ready to be joined into JSON. Any input bytes are
// accepted: well-formed UTF-8 passes through, and other bytes from 0x80 up are read as Latin-1, so
// the result is valid UTF-8 whatever came in.
std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Kept out of the text so a JSON text can never close a script or start markup.
        case '<': case '>': case '&': AppendEscape(out, c); break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    if (const std::size_t n = Utf8Length(text, i)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      AppendEscape(out, c);  // Latin-1: U+0080..U+00FF
      ++i;
    }
  }
  out += '"';
  return out;
}

// An activation of 0 leaves the "activated" member out. The controls form one flat list, in which
// nesting shows only through each control's container name.
std::string FormJson(const FormSnapshot& form, std::uint64_t activation) {
  std::string out = "{\"name\":" + JsonQuote(form.name);
  if (activation != 0) out += ",\"activated\":" + std::to_string(activation);
  out += ",\"props\":";
  AppendProps(out, form.properties);
  out += ",\"controls\":[";
  bool first = true;
  for (const ControlSnapshot& c : form.controls) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":" + JsonQuote(c.name);
    out += ",\"index\":" + std::to_string(c.index);
    out += ",\"type\":" + JsonQuote(c.type);
    out += ",\"container\":" + JsonQuote(c.container);
    out += ",\"props\":";
    AppendProps(out, c.properties);
    out += '}';
  }
  out += "]}";
  return out;
}

// Does the complete walk, picture file lookups included, and keeps only the JSON.
std::string ShownFormsJson(const Runtime& runtime) { return ShownFormsWithPictures(runtime).json; }

// The long texts and grids in the result are pointers to the forms' own controls, not copies. They
// must be handed to the journals before any of those forms can be unloaded.
ShownForms ShownFormsWithPictures(const Runtime& runtime, LongTexts texts) {
  ShownForms shown;
  std::string& out = shown.json;
  out = "[";
  bool first = true;
  for (const Form* form : runtime.LoadedForms()) {
    FormSnapshot snap = form->Snapshot(texts);
    const std::string* visible = snap.properties.Find("Visible");
    // A form without a Visible property counts as hidden, and nothing of it is collected, pictures
    // and long texts included.
    if (!visible || *visible != "True") continue;
    if (!first) out += ',';
    first = false;
    out += FormJson(snap, form->Activation());
    for (const ControlSnapshot& c : snap.controls) {
      // The revision property in the snapshot marks a box whose text goes through WebTextJournal.
      // The type name tested here is what justifies the static_cast below, and the key has the
      // "Form.Control" shape that the journals index by.
      if (c.type == "TextBox" && c.Get("TextRevision")) {
        shown.long_texts.push_back(
            {snap.name + "." + c.Key(),
             static_cast<const TextBox*>(form->FindControl(c.name, c.index))});
      }
      if (c.type == "Grid" && c.Get("CellsRevision")) {
        shown.grids.push_back({snap.name + "." + c.Key(),
                               static_cast<const Grid*>(form->FindControl(c.name, c.index))});
      }
    }
    // Here a missing Visible property counts as shown, unlike for forms; only an explicit "False"
    // skips the picture.
    for (const ControlSnapshot& c : snap.controls) {
      // Only a picture the page may draw: the file of a hidden one is looked at when it shows.
      const std::string* visible_picture = c.Get("Visible");
      if (visible_picture && *visible_picture == "False") continue;
      if (c.type != "Image" && c.type != "PictureBox") continue;
      const std::string* picture = c.Get("Picture");
      if (!picture || picture->empty()) continue;
      struct stat st {};
      // The stamp joins size, modification time to the nanosecond and inode, so a file that is
      // edited or replaced normally gets another one: 5120 bytes changed at second 1000 with inode
      // 42 gives "5120-1000.0-42". A path that cannot be read by stat or is no regular file gets
      // an empty stamp. Controls sharing a path share one entry.
      shown.pictures[*picture] =
          ::stat(picture->c_str(), &st) == 0 && S_ISREG(st.st_mode)
              ? std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_ino)
              : "";
    }
  }
  out += ']';
  return shown;
}

// Brings the journal up to the boxes now shown and tells whether anything differs from the last
// call. The entries are rebuilt into a new map, so a box that is no longer listed loses its
// history and starts afresh if it returns. Versions must not go down between calls, because Json
// searches them as a sorted list.
bool WebTextJournal::Take(const std::vector<ShownLongText>& boxes, std::uint64_t version) {
  // Catches boxes that only disappeared. When one goes and another comes the counts agree, but the
  // new key is then unknown and sets the flag below.
  bool changed = boxes.size() != entries_.size();
  std::map<std::string, Entry> taken;
  for (const ShownLongText& shown : boxes) {
    auto it = entries_.find(shown.key);
    Entry entry = it == entries_.end() ? Entry{} : std::move(it->second);
    const std::uint64_t revision = shown.box->TextRevision();
    const std::size_t length = shown.box->TextLength();
    // The same revision with a greater length is taken to mean that text was only added at the
    // front.
    const bool known = it != entries_.end() && entry.revision == revision;
    if (known && length == entry.length) {
      // As the page has it.
    } else if (known && length > entry.length) {
      // Only the added part is read: growing from 1000 to 1020 takes a head of 20. heads and
      // versions are pushed together and must stay the same length, as Json uses a position in one
      // as a position in the other.
      entry.heads.push_back(shown.box->TextHead(length - entry.length));
      entry.versions.push_back(version);
      bytes_read_ += entry.heads.back().size();
      entry.length = length;
      changed = true;
    } else {
      // A new box, another revision or a shorter text throws the heads away and reads the whole
      // text again. Setting base_version to the present version makes Json send the full text to
      // every page that is older than this.
      entry = Entry{};
      entry.revision = revision;
      entry.base_version = version;
      entry.base = shown.box->Text();
      entry.length = entry.base.size();
      bytes_read_ += entry.base.size();
      changed = true;
    }
    taken.emplace(shown.key, std::move(entry));
  }
  entries_ = std::move(taken);
  return changed;
}

// Writes for each box what a page at version `since` lacks; 0 asks for everything. Boxes without
// news are listed as well, with an empty head.
std::string WebTextJournal::Json(std::uint64_t since) const {
  std::string out = "{";
  for (const auto& [key, e] : entries_) {
    if (out.size() > 1) out += ',';
    // Part 0 is the base, and part k is heads[k - 1].
    const std::size_t parts = 1 + e.heads.size();
    out += JsonQuote(key) + ":{\"revision\":" + std::to_string(e.revision) +
           ",\"parts\":" + std::to_string(parts);
    // The heads after `since`, newest first: the first of them found by halving, so the cost is
    // that of what is sent.
    const std::size_t from =
        since == 0 || since < e.base_version
            ? 0
            : 1 + static_cast<std::size_t>(
                      std::upper_bound(e.versions.begin(), e.versions.end(), since) -
                      e.versions.begin());
    std::string text;
    // `from` is the first part the page lacks. With the base at version 5 and heads at 7 and 9,
    // since 7 gives from 2 and sends the second head only; since 9 gives from 3, equal to parts,
    // and an empty head; since 4 gives from 0 and the whole text.
    const std::size_t first_head = from == 0 ? 0 : from - 1;
    // Each head stood in front of all the text before it, so joining them newest first and the
    // base last restores the text in reading order.
    for (std::size_t i = e.heads.size(); i > first_head; --i) text += e.heads[i - 1];
    if (from == 0) {
      text += e.base;
      out += ",\"text\":" + JsonQuote(text) + "}";
    } else {
      out += ",\"from\":" + std::to_string(from) + ",\"head\":" + JsonQuote(text) + "}";
    }
  }
  return out + "}";
}

// Works like the text journal, but row by row: each row remembers the version at which it was last
// read. Grids missing from the list are dropped with the old map.
bool WebGridJournal::Take(const std::vector<ShownGrid>& grids, std::uint64_t version) {
  bool changed = grids.size() != entries_.size();
  std::map<std::string, Entry> taken;
  for (const ShownGrid& shown : grids) {
    auto it = entries_.find(shown.key);
    // The key alone is not enough: when a form is loaded again the same name can belong to another
    // Grid object, whose stamps cannot be compared with the old ones. Such a grid is read whole.
    const bool known = it != entries_.end() && it->second.grid == shown.grid;
    Entry entry = known ? std::move(it->second) : Entry{};
    const Grid& grid = *shown.grid;
    const std::uint64_t stamp = grid.CellsStamp();
    if (!known) {
      entry.grid = shown.grid;
      entry.base_version = version;
      changed = true;
    }
    if (!known || stamp != entry.stamp) {
      const auto count = static_cast<std::size_t>(grid.Rows());
      if (count != entry.rows.size()) {
        // The resize must come before the rows are copied, since they are stored by index. Rows
        // cut from the end appear in no list of changes, so the page learns of them from the
        // count, and `changed` is set here for that reason.
        entry.rows.resize(count);
        changed = true;
      }
      std::vector<int> rows;
      if (known) {
        // Asks with the stamp of the last reading, so entry.stamp may be moved forward only after
        // the rows have been fetched.
        rows = grid.RowsChangedSince(entry.stamp);
      } else {
        rows.resize(count);
        for (std::size_t r = 0; r < count; ++r) rows[r] = static_cast<int>(r);
      }
      for (int r : rows) {
        Row& row = entry.rows[static_cast<std::size_t>(r)];
        const std::span<const std::string> cells = grid.RowCells(r);
        row.cells.assign(cells.begin(), cells.end());
        row.bold = grid.BoldColumns(r);
        // Json compares this version with the page's own to decide whether the row must be sent.
        row.version = version;
        cells_read_ += row.cells.size();
        changed = true;
      }
      entry.stamp = stamp;
    }
    taken.emplace(shown.key, std::move(entry));
  }
  entries_ = std::move(taken);
  return changed;
}

// Appends one row as [index,[cells],[bold columns]], for example [3,["a","b"],[1]]. The index is
// included because the rows sent need not be adjacent.
void WebGridJournal::RowJson(std::string& out, const Row& row, std::size_t index) {
  out += '[';
  out += std::to_string(index);
  out += ",[";
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    if (c) out += ',';
    out += JsonQuote(row.cells[c]);
  }
  out += "],[";
  for (std::size_t c = 0; c < row.bold.size(); ++c) {
    if (c) out += ',';
    out += std::to_string(row.bold[c]);
  }
  out += "]]";
}

// A page at version 0, or older than the first reading of this grid, is told "all" and every row
// counts as changed. The row count is sent in each case; a grid without changed rows has neither
// "rows" nor "stale".
std::string WebGridJournal::Json(std::uint64_t since) const {
  std::string out = "{";
  for (const auto& [key, e] : entries_) {
    if (out.size() > 1) out += ',';
    const bool all = since == 0 || since < e.base_version;
    out += JsonQuote(key) + ":{\"count\":" + std::to_string(e.rows.size()) +
           ",\"all\":" + (all ? "true" : "false");
    std::vector<std::size_t> changed;
    for (std::size_t r = 0; r < e.rows.size(); ++r) {
      if (all || e.rows[r].version > since) changed.push_back(r);
    }
    // Up to kRowsInState changed rows travel with the state itself. Beyond that only their numbers
    // go out, which keeps the state small when a large grid is filled.
    if (!changed.empty() && changed.size() <= kRowsInState) {
      out += ",\"rows\":[";
      for (std::size_t i = 0; i < changed.size(); ++i) {
        if (i) out += ',';
        RowJson(out, e.rows[changed[i]], changed[i]);
      }
      out += ']';
    } else if (!changed.empty()) {
      // Runs of changed rows, for the page to ask for those it shows.
      out += ",\"stale\":[";
      // Both ends of a run are inclusive: changed rows 2, 3, 4 and 9 become [2,4],[9,9].
      for (std::size_t i = 0; i < changed.size();) {
        std::size_t j = i;
        while (j + 1 < changed.size() && changed[j + 1] == changed[j] + 1) ++j;
        if (i) out += ',';
        out += '[' + std::to_string(changed[i]) + ',' + std::to_string(changed[j]) + ']';
        i = j + 1;
      }
      out += ']';
    }
    out += '}';
  }
  return out + "}";
}

// Writes every row of every grid, without regard to kRowsInState or versions.
std::string WebGridJournal::WholeJson() const {
  std::string out = "{";
  for (const auto& [key, e] : entries_) {
    if (out.size() > 1) out += ',';
    out += JsonQuote(key) + ":{\"count\":" + std::to_string(e.rows.size()) +
           ",\"all\":true,\"rows\":[";
    for (std::size_t r = 0; r < e.rows.size(); ++r) {
      if (r) out += ',';
      RowJson(out, e.rows[r], r);
    }
    out += "]}";
  }
  return out + "}";
}

// Serves rows from the last Take, not from the live grid. An unknown key gives nullopt, which a
// caller can tell from a known grid with no rows in the range.
std::optional<std::string> WebGridJournal::RowsJson(const std::string& key, int from,
                                                     int count) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const std::vector<Row>& rows = it->second.rows;
  // A negative start counts as 0 and the count is held between 0 and kMaxRowsAsked. A start past
  // the end gives an empty list: with 10 rows, from 50 and count 20, end is 10 and the loop does
  // not run.
  const std::size_t first = static_cast<std::size_t>(std::max(from, 0));
  const std::size_t end =
      std::min(rows.size(), first + static_cast<std::size_t>(std::clamp(count, 0, kMaxRowsAsked)));
  std::string out = "{\"count\":" + std::to_string(rows.size()) + ",\"rows\":[";
  for (std::size_t r = first; r < end; ++r) {
    if (r > first) out += ',';
    RowJson(out, rows[r], r);
  }
  return out + "]}";
}

// The map is sorted by path, so the same pictures and stamps give the same text each time.
std::string PicturesJson(const std::map<std::string, std::string>& pictures) {
  std::string out = "{";
  for (const auto& [path, stamp] : pictures) {
    if (out.size() > 1) out += ',';
    out += JsonQuote(path) + ":" + JsonQuote(stamp);
  }
  return out + "}";
}

// Goes by the leading bytes, not by a file name. Content of any other kind gives an empty string.
std::string PictureMediaType(std::string_view bytes) {
  if (bytes.starts_with("BM")) return "image/bmp";
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  return "";
}

// ---------------------------------------------------------------------------------------------
// Events

namespace {

using Fields = std::multimap<std::string, std::string>;

// Null means the field is absent, which callers keep apart from present but empty. The pointer
// leads into `fields` and lasts no longer than that entry.
const std::string* Field(const Fields& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

// A decimal number in [min, max]; nullopt when absent. `bad` is set when present and not one.
std::optional<int> Number(const Fields& fields, const std::string& name, int min, int max,
                          bool& bad) {
  const std::string* v = Field(fields, name);
  if (!v) return std::nullopt;
  int n = 0;
  const char* end = v->data() + v->size();
  auto [ptr, ec] = std::from_chars(v->data(), end, n);
  // from_chars accepts neither leading spaces nor a plus sign, and the whole value must be used
  // up: "12x" stops at the x and is bad. The flag is only set, not cleared, so one flag can serve
  // a row of calls.
  if (v->empty() || ec != std::errc() || ptr != end || n < min || n > max) {
    bad = true;
    return std::nullopt;
  }
  return n;
}

// An action has to be listed here to get past ParseWebEvent, and also be handled in ApplyToControl
// or ApplyWebEvent to have an effect. A listed action may still be refused by the control it
// names.
constexpr const char* kActions[] = {"click", "key",   "press",  "paste",  "input",  "choose",
                                    "dblclick", "cell", "tab", "enter", "escape", "tabkey",
                                    "close"};

constexpr std::size_t kMaxName = 256;
constexpr int kMaxIndex = 1 << 20;

}  // namespace

// Stops at the first field that breaks a rule, sets `error` and returns nullopt; on success
// `error` is left as it was. Whether the named form and control exist is settled later, in
// ApplyWebEvent.
std::optional<WebEvent> ParseWebEvent(const Fields& fields, std::string& error) {
  WebEvent e;
  const std::string* form = Field(fields, "form");
  const std::string* action = Field(fields, "action");
  if (!form || form->empty() || form->size() > kMaxName) {
    error = "no form named";
    return std::nullopt;
  }
  if (!action) {
    error = "no action named";
    return std::nullopt;
  }
  bool known = false;
  for (const char* a : kActions) known = known || *action == a;
  if (!known) {
    error = "unknown action";
    return std::nullopt;
  }
  e.form = *form;
  e.action = *action;
  if (const std::string* c = Field(fields, "control")) {
    if (c->size() > kMaxName) {
      error = "control name too long";
      return std::nullopt;
    }
    e.control = *c;
  }
  if (const std::string* t = Field(fields, "text")) {
    if (t->size() > kMaxWebText) {
      error = "text too long";
      return std::nullopt;
    }
    e.text = *t;
  }
  if (const std::string* page = Field(fields, "page")) {
    if (page->size() > kMaxPageName ||
        !std::all_of(page->begin(), page->end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; })) {
      error = "bad page name";
      return std::nullopt;
    }
    e.page = *page;
  }
  // Keys with a common prefix stand together in the sorted map, so the walk can start at the first
  // "box:" key and end at the first other one. The key limit is 4 for the prefix plus 512 for form
  // and control names, 516 bytes in all.
  for (auto it = fields.lower_bound("box:"); it != fields.end() && it->first.starts_with("box:");
       ++it) {
    if (e.shown.size() >= kMaxShownBoxes || it->first.size() > 4 + 2 * kMaxName ||
        it->second.size() > kMaxWebText) {
      error = "too many or too long boxes";
      return std::nullopt;
    }
    e.shown.emplace_back(it->first.substr(4), it->second);
  }
  bool bad = false;
  // An absent index, row or column becomes -1. The caret fields below stay optional instead,
  // because 0 is a real position and absence must leave the caret alone. The shared flag is
  // checked once, after all the numbers are read.
  e.index = Number(fields, "index", -1, kMaxIndex, bad).value_or(-1);
  e.code = Number(fields, "code", 0, 0xFFFF, bad).value_or(0);
  e.shift = Number(fields, "shift", 0, 7, bad).value_or(0);
  e.row = Number(fields, "row", -1, kMaxIndex, bad).value_or(-1);
  e.col = Number(fields, "col", -1, kMaxIndex, bad).value_or(-1);
  e.position = Number(fields, "position", 0, kMaxIndex, bad);
  e.sel_start = Number(fields, "selstart", 0, kMaxIndex, bad);
  e.sel_length = Number(fields, "sellength", 0, kMaxIndex, bad);
  if (bad) {
    error = "a number field is not a number in range";
    return std::nullopt;
  }
  const bool form_action = e.action == "enter" || e.action == "escape" ||
                           e.action == "tabkey" || e.action == "close";
  if (!form_action && e.control.empty()) {
    error = "no control named";
    return std::nullopt;
  }
  return e;
}

namespace {

// Looks among all loaded forms, hidden ones too, which is why ShownBoxThatDiffers asks for Visible
// itself. Null when no form has exactly this name.
Form* FindShownForm(const Runtime& runtime, const std::string& name) {
  for (Form* f : runtime.LoadedForms()) {
    if (f->Name() == name) return f;
  }
  return nullptr;
}

// Where the caret stood on the page, put in before the key acts on it.
template <typename Box>
void PlaceSelection(Box& box, const WebEvent& e) {
  if (e.sel_start) box.SetSelStart(*e.sel_start);
  if (e.sel_length) box.SetSelLength(*e.sel_length);
}

std::string Unsupported(const WebEvent& e, const Control& c) {
  return std::string(ControlKindName(c.Kind())) + " " + c.Name() + " takes no " + e.action;
}

// Returns an empty string when the action was carried out and a message for the page otherwise.
// Each static_cast rests on the kind tested by its case, so a new case must pair the right class
// with its kind. The comma in the returns runs the call first and then yields the empty string; a
// break leads to the refusal at the end.
std::string ApplyToControl(Control& c, const WebEvent& e) {
  const std::string& a = e.action;
  switch (c.Kind()) {
    case ControlKind::kCommandButton:
      if (a == "click") return static_cast<CommandButton&>(c).Click(), "";
      break;
    case ControlKind::kCheckBox:
      if (a == "click") return static_cast<CheckBox&>(c).Click(), "";
      break;
    case ControlKind::kOptionButton:
      if (a == "click") return static_cast<OptionButton&>(c).Click(), "";
      break;
    case ControlKind::kLabel:
      if (a == "click") return static_cast<Label&>(c).Click(), "";
      break;
    case ControlKind::kImage:
      if (a == "click") return static_cast<Image&>(c).Click(), "";
      break;
    case ControlKind::kPictureBox:
      if (a == "click") return static_cast<PictureBox&>(c).Click(), "";
      break;
    case ControlKind::kTextBox: {
      auto& box = static_cast<TextBox&>(c);
      if (a == "click") {
        if (e.position) {
          box.ClickAt(*e.position);
        } else {
          box.Click();
        }
        return "";
      }
      if (a == "input") {
        // The box's whole text, changed on the page without keys; then the page's caret.
        if (box.Text() != e.text) box.EnterText(e.text);
        PlaceSelection(box, e);
        return "";
      }
      if (a == "key" || a == "press" || a == "paste") {
        // The caret is placed only when the box already has the focus: a key into another box
        // first moves the focus there, whose handlers may have set its own selection.
        if (box.HasFocus()) PlaceSelection(box, e);
        if (a == "key") box.TypeKey(e.code);
        if (a == "press") box.PressKey(e.code, e.shift);
        if (a == "paste") box.Paste(e.text);
        return "";
      }
      break;
    }
    case ControlKind::kComboBox: {
      auto& box = static_cast<ComboBox&>(c);
      if (a == "click") return box.Click(), "";
      if (a == "choose") return box.Choose(e.row), "";
      if (a == "input") {
        if (box.Text() != e.text) box.EnterText(e.text);
        return "";
      }
      if (a == "key" || a == "press") {
        // A dropdown list has no editable text in which a caret could stand, so the page's
        // selection is left aside for that style.
        if (box.HasFocus() && box.Style() != vbComboDropdownList) PlaceSelection(box, e);
        if (a == "key") box.TypeKey(e.code);
        if (a == "press") box.PressKey(e.code, e.shift);
        return "";
      }
      break;
    }
    case ControlKind::kListBox: {
      auto& list = static_cast<ListBox&>(c);
      // The row field carries the item's number here; it is -1 when the page sent none, and is
      // passed on as it is.
      if (a == "choose") return list.Choose(e.row), "";
      if (a == "dblclick") return list.DoubleClick(e.row), "";
      if (a == "key") return list.TypeKey(e.code), "";
      if (a == "press") return list.PressKey(e.code, e.shift), "";
      break;
    }
    case ControlKind::kGrid: {
      auto& grid = static_cast<Grid&>(c);
      if (a == "cell") return grid.ClickCell(e.row, e.col), "";
      if (a == "dblclick") return grid.DoubleClickCell(e.row, e.col), "";
      break;
    }
    case ControlKind::kTabControl:
      // For a tab control the row field holds the number of the tab.
      if (a == "tab") return static_cast<TabControl&>(c).ClickTab(e.row), "";
      break;
    default:
      break;
  }
  return Unsupported(e, c);
}

}  // namespace

// Returns the key of the first box whose text is not what the page showed, or an empty string when
// all agree. Keys that cannot be resolved, hidden forms and controls without text are passed over
// and do not block the action.
std::string ShownBoxThatDiffers(const Runtime& runtime, const WebEvent& e) {
  for (const auto& [key, shown] : e.shown) {
    // "Form.Box" or "Form.Box(i)"
    const std::size_t dot = key.find('.');
    if (dot == std::string::npos) continue;
    Form* form = FindShownForm(runtime, key.substr(0, dot));
    if (!form || !form->Visible()) continue;
    std::string name = key.substr(dot + 1);
    // -1 stands for a control named without an index. For "Form1.Text1(2)" the name part is
    // "Text1(2)", the digits between the brackets give 2, and the name is cut back to "Text1" for
    // the lookup.
    int index = -1;
    if (name.ends_with(')')) {
      const std::size_t open = name.rfind('(');
      if (open == std::string::npos) continue;
      const char* first = name.data() + open + 1;
      const char* last = name.data() + name.size() - 1;
      if (std::from_chars(first, last, index).ptr != last) continue;
      name.resize(open);
    }
    const Control* c = form->FindControl(name, index);
    if (!c) continue;
    std::string text;
    if (c->Kind() == ControlKind::kTextBox) {
      text = static_cast<const TextBox*>(c)->Text();
    } else if (c->Kind() == ControlKind::kComboBox) {
      text = static_cast<const ComboBox*>(c)->Text();
    } else {
      continue;
    }
    if (text == shown) continue;
    // A masked box shows what snapshots show of it once it has not the focus.
    const ControlSnapshot snapshot = c->Snapshot();
    const std::string* masked = snapshot.Get("Text");
    if (masked && *masked == shown) continue;
    return key;
  }
  return "";
}

// Returns an empty string on success, or the message to show. A UiError thrown by the form or by a
// control's action becomes such a message; other exceptions pass on to the caller.
std::string ApplyWebEvent(Runtime& runtime, const WebEvent& e) {
  Form* form = FindShownForm(runtime, e.form);
  if (!form) return "no window " + e.form + " is open";
  try {
    // This comparison must come before any action, so that a page with outdated texts changes
    // nothing.
    if (const std::string box = ShownBoxThatDiffers(runtime, e); !box.empty()) {
      return box + " holds another text than this page shows (changed on another page): "
                   "look at it again, then act";
    }
    // Only an event without a control goes to the window itself. If a control is named, even
    // "enter" or "close" is handed to that control, and ApplyToControl refuses it.
    if (e.control.empty()) {
      if (e.action == "enter") return form->PressEnter(), "";
      if (e.action == "escape") return form->PressEscape(), "";
      if (e.action == "tabkey") return form->PressTab(e.shift != 0), "";
      if (e.action == "close") return form->UserClose(), "";
      return "the window takes no " + e.action;
    }
    Control* c = form->FindControl(e.control, e.index);
    if (!c) return "no control " + e.control + " on " + e.form;
    return ApplyToControl(*c, e);
  } catch (const UiError& error) {
    return error.description();
  }
}

}  // namespace platform::ui
