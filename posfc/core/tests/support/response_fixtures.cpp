/*
 * Builds XML reply text from the class descriptors, so the fixtures follow the descriptor tables
 * instead of hand-written samples. A walk over a descriptor's child rows writes one element per
 * value and recurses into aggregates. One serial counter is passed by reference through the whole
 * walk and advances with every value, which makes most neighbouring values differ and the output
 * repeatable. Two builders drive the walk: one gives a document per response class, the other a
 * single document of mixed query responses grown to a requested size.
 */
#include "response_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "posfc/core/request_kinds.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"

namespace posfc::core::testing {

namespace {

std::string_view NameOf(std::int32_t tag) { return TagNameTable::Name(tag).value_or("?"); }

// Escapes only the three characters that matter in element content; quotes pass through, so this
// must not be used for attribute values.
void Element(std::string_view name, std::string_view text, std::string& out) {
  out.append("<").append(name).append(">");
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += ch;
    }
  }
  out.append("</").append(name).append(">");
}

// The words of the row's enumeration in turn.
std::string WordOf(const ChildDesc& row, int serial) {
  auto table = static_cast<EnumId>(row.enum_id);
  // Counts words by probing values upward from 0 and stops at the first value without a name, so
  // words after a gap are not used. With 3 words, serial 7 picks value 1.
  std::int32_t count = 0;
  while (EnumNameTable::ValueToName(table, count)) ++count;
  if (count == 0) return {};
  return std::string(*EnumNameTable::ValueToName(table, serial % count));
}

}  // namespace

std::string FixtureValueText(const ChildDesc& row, int serial) {
  char buf[64];
  switch (row.type) {
    case ValueType::kString:
    case ValueType::kBSTRList: {
      // The text carries &, < and > on purpose, so that escaping is exercised. It is cut to the
      // row's maximum here, before Element escapes it, so the limit counts unescaped characters:
      // with a maximum of 5, serial 3 gives "T3 & ", written as "T3 &amp; ".
      std::string text = "T" + std::to_string(serial) + " & <" + std::string(NameOf(row.tag)) + ">";
      if (row.max && *row.max > 0) text.resize(std::min<std::size_t>(text.size(), *row.max));
      return text;
    }
    case ValueType::kID: std::snprintf(buf, sizeof buf, "%X-1734000000", 0x80000000u + serial); break;
    case ValueType::kGUID:
    case ValueType::kUUID:
    case ValueType::kGUIDList:
      std::snprintf(buf, sizeof buf, "{6A1C2E40-0F3B-4D7E-9C11-%012d}", serial);
      break;
    case ValueType::kAmount: std::snprintf(buf, sizeof buf, "%d.25", serial); break;
    case ValueType::kPercent: std::snprintf(buf, sizeof buf, "%d.5", serial % 100); break;
    case ValueType::kQuan: std::snprintf(buf, sizeof buf, "%d.75", serial); break;
    case ValueType::kFloat: std::snprintf(buf, sizeof buf, "%d.125", serial); break;
    // Starts at -7 for serial 0, so low serials also give negative numbers and zero.
    case ValueType::kInt: std::snprintf(buf, sizeof buf, "%d", serial - 7); break;
    case ValueType::kBool: return serial % 2 == 0 ? "true" : "false";
    // The day stays within 01 to 28 whatever the serial: serial 30 gives 2026-12-03.
    case ValueType::kDate: std::snprintf(buf, sizeof buf, "2026-12-%02d", 1 + serial % 28); break;
    case ValueType::kDateTime:
      // The serial is read as seconds past 10:00: 125 gives 10:02:05. Values repeat after 3600.
      std::snprintf(buf, sizeof buf, "2026-12-14T10:%02d:%02d-05:00", serial / 60 % 60, serial % 60);
      break;
    case ValueType::kEnum:
    case ValueType::kEnumList: return WordOf(row, serial);
    case ValueType::kNone: return {};
  }
  return buf;
}

// Rows are written in descriptor order, and serial is left at the next unused number for the
// caller.
void WriteFixtureChildren(const ClassDesc& desc, int& serial, std::string& out) {
  const bool choice = desc.kind == ObjectKind::kOrChoice;
  for (const ChildDesc& row : desc.children) {
    const std::string_view name = NameOf(row.tag);
    switch (row.registration) {
      case Registration::kAttribute:
        break;  // no response record has attributes
      case Registration::kElement:
        Element(name, FixtureValueText(row, serial++), out);
        break;
      case Registration::kValueList:
        for (int i = 0; i < 2; ++i) Element(name, FixtureValueText(row, serial++), out);
        break;
      case Registration::kAggregate:
        // Only an element-kind child gets a tag of its own, named by the row; the children of any
        // other kind are written straight into the parent.
        if (row.child->kind == ObjectKind::kElement) {
          out.append("<").append(name).append(">");
          WriteFixtureChildren(*row.child, serial, out);
          out.append("</").append(name).append(">");
        } else {
          WriteFixtureChildren(*row.child, serial, out);
        }
        break;
      case Registration::kAggregateList:
        for (int i = 0; i < 2; ++i) {
          out.append("<").append(name).append(">");
          WriteFixtureChildren(*row.child->item, serial, out);
          out.append("</").append(name).append(">");
        }
        break;
    }
    // A choice holds one alternative, so only its first row is written.
    if (choice) break;
  }
}

void WriteFixtureRecord(const ClassDesc& desc, int& serial, std::string& out) {
  const bool own = desc.kind == ObjectKind::kElement;
  if (own) out.append("<").append(desc.element).append(">");
  WriteFixtureChildren(desc, serial, out);
  if (own) out.append("</").append(desc.element).append(">");
}

std::string ResponseDocument(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n"
         "<KJPOSXML><KJPOSXMLMsgsRs>" + std::string(body) + "</KJPOSXMLMsgsRs></KJPOSXML>\r\n";
}

std::vector<ResponseFixture> AllFieldResponseFixtures() {
  std::vector<ResponseFixture> out;
  DetailCatalog catalog = BuiltInDetailCatalog();
  for (const DetailEntry& e : DetailTable()) {
    const std::string_view envelope = NameOf(e.tag);
    // A tag without a name comes back as "?" and is dropped here too.
    if (!envelope.ends_with("Rs")) continue;
    const DetailClass* cls = nullptr;
    for (const DetailClass& c : catalog) {
      if (c.name == e.class_name) cls = &c;
    }
    if (cls == nullptr) continue;
    std::string body = "<" + std::string(envelope) +
                       " requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" "
                       "statusMessage=\"Status OK\">";
    int serial = 0;
    const ClassDesc& record = cls->list ? *cls->desc->item : *cls->desc;
    // A list class gets two records, and the serial runs on from the first into the second.
    for (int i = 0; i < (cls->list ? 2 : 1); ++i) WriteFixtureRecord(record, serial, body);
    body.append("</").append(envelope).append(">");
    out.push_back({std::string(envelope), std::string(e.class_name), ResponseDocument(body)});
  }
  return out;
}

// Takes the query responses in rotation, with requestID counting up from 0. Size is checked only
// before a response starts, so the body ends on a whole response and may pass the requested bytes;
// the document wrapper is not counted.
std::string MixedQueryReply(std::size_t bytes, int per_response) {
  // The Query responses, whose details are record lists.
  std::vector<std::pair<std::string_view, const ClassDesc*>> queries;
  for (const DetailEntry& e : DetailTable()) {
    const std::string_view envelope = NameOf(e.tag);
    if (!envelope.ends_with("QueryRs")) continue;
    for (const DetailClass& c : BuiltInDetailCatalog()) {
      if (c.name == e.class_name && c.list) queries.emplace_back(envelope, c.desc->item);
    }
  }
  std::string body;
  int serial = 0;
  for (int id = 0; body.size() < bytes; ++id) {
    const auto& [envelope, record] = queries[static_cast<std::size_t>(id) % queries.size()];
    body.append("<").append(envelope).append(" requestID=\"").append(std::to_string(id));
    body.append("\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n");
    for (int i = 0; i < per_response; ++i) {
      WriteFixtureRecord(*record, serial, body);
      body += "\r\n";
    }
    body.append("</").append(envelope).append(">\r\n");
  }
  return ResponseDocument(body);
}

}  // namespace posfc::core::testing
