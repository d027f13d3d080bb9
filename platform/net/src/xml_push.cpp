#include "platform/net/xml_push.h"

#include <algorithm>

#include "platform/win/code_page.h"

namespace platform::net {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool AllBlank(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

// The UTF-8 bytes of a character number, or empty for one XML does not allow.
std::string Utf8(unsigned long cp) {
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  std::string out;
  if (allowed) platform::win::AppendUtf8(out, static_cast<char32_t>(cp));
  return out;
}

// The name at the start of a tag's text (after "<" or "</"), up to a blank, "/" or ">".
std::string_view NameOf(std::string_view tag) {
  std::size_t n = 0;
  while (n < tag.size() && !IsBlank(tag[n]) && tag[n] != '/' && tag[n] != '>') ++n;
  return tag.substr(0, n);
}

constexpr std::size_t kMaxReferenceBytes = 12;  // "&#x10FFFF;" and a little room

}  // namespace

void XmlPushReader::Fail(const std::string& why) const {
  throw XmlPushError(why + " (near byte " + std::to_string(offset_) + ")");
}

void XmlPushReader::Hold() {
  peak_held_ = std::max(peak_held_, markup_.capacity() + open_bytes_ + reference_.capacity());
}

void XmlPushReader::Deliver(std::string_view text, bool cdata) {
  if (text.empty()) return;
  if (open_.empty() && !fragment_) {
    if (cdata || !AllBlank(text)) Fail("text outside the root element");
    return;
  }
  // Short runs (a reference, text between two references) are gathered, so a consumer gets text
  // in pieces of useful length.
  if (!text_.empty() && text_cdata_ != cdata) FlushText();
  if (text_.empty() && text.size() >= kTextRun) {
    visitor_.Text(text, cdata, depth());
    return;
  }
  text_cdata_ = cdata;
  text_.append(text);
  if (text_.size() >= kTextRun) FlushText();
}

void XmlPushReader::FlushText() {
  if (text_.empty()) return;
  peak_held_ = std::max(peak_held_, text_.capacity() + markup_.capacity() + open_bytes_);
  visitor_.Text(text_, text_cdata_, depth());
  text_.clear();
}

void XmlPushReader::EndReference() {
  const std::string_view r = std::string_view(reference_).substr(1, reference_.size() - 2);
  std::string value;
  if (r == "lt") value = "<";
  else if (r == "gt") value = ">";
  else if (r == "amp") value = "&";
  else if (r == "quot") value = "\"";
  else if (r == "apos") value = "'";
  else if (r.size() > 1 && r[0] == '#') {
    const bool hex = r[1] == 'x';
    const std::string_view digits = r.substr(hex ? 2 : 1);
    unsigned long cp = 0;
    for (char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) Fail("a character reference is not a number");
      cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      if (cp > 0x10FFFF) break;
    }
    if (!digits.empty()) value = Utf8(cp);
  }
  if (value.empty()) Fail("an unknown or malformed reference \"" + reference_ + "\"");
  reference_.clear();
  Deliver(value, false);
}

bool XmlPushReader::MarkupByte(char c) {
  markup_ += c;
  const std::size_t n = markup_.size();
  if (n > kMaxMarkupBytes) Fail("a tag, comment or instruction longer than its bound");
  if (kind_ == Markup::kUnknown) {
    if (n < 2) return false;
    if (markup_[1] == '?') {
      kind_ = Markup::kInstruction;
    } else if (markup_[1] == '/') {
      kind_ = Markup::kEndTag;
    } else if (markup_[1] != '!') {
      kind_ = Markup::kTag;
    } else {
      static constexpr std::string_view kComment = "<!--", kCData = "<![CDATA[";
      const std::string_view seen = markup_;
      if (seen == kComment) {
        kind_ = Markup::kComment;
      } else if (seen == kCData) {
        return true;
      } else if (!kComment.starts_with(seen) && !kCData.starts_with(seen)) {
        Fail("a document type declaration or unknown markup");
      }
      return false;
    }
  }
  switch (kind_) {
    case Markup::kTag:
    case Markup::kEndTag:
      if (c == '<') Fail("\"<\" inside a tag");
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
        return false;
      }
      if (c == '"' || c == '\'') {
        quote_ = c;
        return false;
      }
      return c == '>';
    case Markup::kComment:
      return n >= 7 && std::string_view(markup_).ends_with("-->");
    case Markup::kInstruction:
      return n >= 4 && std::string_view(markup_).ends_with("?>");
    case Markup::kUnknown:
      break;
  }
  return false;
}

void XmlPushReader::StartTag(std::string_view tag) {
  const bool empty = tag.ends_with("/>");
  const std::string_view name = NameOf(tag.substr(1));
  if (name.empty()) Fail("a tag without a name");
  if (name.size() > kMaxNameBytes) Fail("an element name longer than its bound");
  if (open_.empty()) {
    if (!fragment_ && root_seen_) Fail("a second root element");
    root_seen_ = true;
  }
  if (open_.size() >= kMaxDepth) Fail("elements nested deeper than " + std::to_string(kMaxDepth));
  const std::size_t colon = name.find(':');
  const std::string_view base = colon == std::string_view::npos ? name : name.substr(colon + 1);
  FlushText();
  open_.emplace_back(name);
  open_bytes_ += name.size();
  Hold();
  visitor_.StartElement(name, base, depth());
  if (empty) EndTag("</" + std::string(name) + ">");
}

void XmlPushReader::EndTag(std::string_view tag) {
  std::string_view rest = tag.substr(2, tag.size() - 3);
  const std::string_view name = NameOf(rest);
  if (!AllBlank(rest.substr(name.size()))) Fail("an end tag with more than a name");
  if (open_.empty() || open_.back() != name) {
    Fail("the end tag </" + std::string(name.substr(0, 64)) + "> closes no open element");
  }
  FlushText();
  visitor_.EndElement(name, depth());
  open_bytes_ -= open_.back().size();
  open_.pop_back();
  if (open_.empty()) root_closed_ = true;
}

void XmlPushReader::EndMarkup() {
  const std::string_view m = markup_;
  if (kind_ == Markup::kTag) {
    StartTag(m);
  } else if (kind_ == Markup::kEndTag) {
    EndTag(m);
  } else if (kind_ == Markup::kInstruction) {
    // Only the XML declaration is special, and only before any element.
    const std::string_view target = NameOf(m.substr(2));
    if ((target == "xml" || target == "XML") && root_seen_) {
      Fail("an XML declaration after the start");
    }
  } else if (kind_ == Markup::kComment) {
    if (m.substr(4, m.size() - 7).find("--") != std::string_view::npos) Fail("\"--\" in a comment");
  }
  markup_.clear();
  kind_ = Markup::kUnknown;
  quote_ = 0;
}

void XmlPushReader::Push(std::string_view piece) {
  PushText(piece);
  FlushText();
}

void XmlPushReader::PushText(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    switch (state_) {
      case State::kText: {
        const std::size_t at = piece.find_first_of("<&", i);
        const std::size_t end = at == std::string_view::npos ? piece.size() : at;
        const std::string_view text = piece.substr(i, end - i);
        Deliver(text, false);
        offset_ += end - i;
        i = end;
        if (at == std::string_view::npos) break;
        ++offset_;
        ++i;
        if (piece[at] == '<') {
          state_ = State::kMarkup;
          markup_ = "<";
          break;
        }
        // A reference whole within the piece (the usual case) is read where it stands.
        const std::size_t semi = piece.find(';', i);
        if (semi != std::string_view::npos && semi - at < kMaxReferenceBytes) {
          reference_.assign(piece.substr(at, semi + 1 - at));
          offset_ += semi + 1 - i;
          i = semi + 1;
          EndReference();
          break;
        }
        state_ = State::kReference;
        reference_ = "&";
        break;
      }
      case State::kReference: {
        const char c = piece[i++];
        ++offset_;
        reference_ += c;
        if (c == ';') {
          EndReference();
          state_ = State::kText;
        } else if (reference_.size() > kMaxReferenceBytes) {
          Fail("a reference without its \";\"");
        }
        break;
      }
      case State::kMarkup: {
        // Inside a tag, the run up to the next character that matters goes in at once.
        if ((kind_ == Markup::kTag || kind_ == Markup::kEndTag)) {
          const char* stops = quote_ == '"' ? "\"<" : quote_ == '\'' ? "'<" : "\"'<>";
          const std::size_t stop = std::min(piece.find_first_of(stops, i), piece.size());
          if (stop > i) {
            if (markup_.size() + (stop - i) > kMaxMarkupBytes) {
              Fail("a tag, comment or instruction longer than its bound");
            }
            markup_.append(piece.substr(i, stop - i));
            offset_ += stop - i;
            i = stop;
            if (i == piece.size()) break;
          }
        }
        const char c = piece[i++];
        ++offset_;
        if (!MarkupByte(c)) break;
        {
          if (markup_ == "<![CDATA[") {
            if (open_.empty() && !fragment_) Fail("CDATA outside the root element");
            markup_.clear();
            kind_ = Markup::kUnknown;
            brackets_ = 0;
            state_ = State::kCData;
          } else {
            EndMarkup();
            state_ = State::kText;
          }
        }
        Hold();
        break;
      }
      case State::kCData: {
        // Runs without "]" go out as they are; "]" are counted until what follows tells whether
        // they end the section.
        const std::size_t start = i;
        while (i < piece.size() && piece[i] != ']' && !(piece[i] == '>' && brackets_ >= 2)) {
          if (brackets_ > 0) {
            Deliver(std::string(brackets_, ']'), true);
            brackets_ = 0;
          }
          const std::size_t stop = piece.find(']', i);
          const std::size_t end = stop == std::string_view::npos ? piece.size() : stop;
          Deliver(piece.substr(i, end - i), true);
          i = end;
        }
        offset_ += i - start;
        if (i == piece.size()) break;
        ++offset_;
        if (piece[i] == ']') {
          ++brackets_;
          ++i;
          if (brackets_ > 2) {
            Deliver("]", true);
            brackets_ = 2;
          }
        } else {  // ">" after "]]"
          ++i;
          brackets_ = 0;
          state_ = State::kText;
        }
        break;
      }
    }
  }
}

void XmlPushReader::Finish() {
  FlushText();
  if (state_ != State::kText) Fail("the document ends inside markup or a reference");
  if (!open_.empty()) {
    Fail("the document ends with <" + open_.back().substr(0, 64) + "> still open");
  }
  if (!fragment_ && !root_closed_) Fail("the document has no root element");
}

}  // namespace platform::net
