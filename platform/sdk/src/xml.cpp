// Rendering and parsing of message sets, responses and records, driven by the schema tables.
#include "platform/sdk/xml.h"

#include <cstdlib>

#include "xml_tree.h"
#include "platform/sdk/error.h"

namespace platform::sdk {

using internal::XmlNode;
using internal::XmlWriter;

namespace {

constexpr std::string_view kRoot = "TessaroMsgs";
constexpr std::string_view kSubscriptionRoot = "TessaroSubscriptionMsgs";

[[noreturn]] void Bad(const std::string& message) {
  throw SdkError(SdkErrc::kBadXml, message, "XML");
}


std::string ElementName(const FieldDef& field, Form form) {
  std::string name(field.name);
  if (field.suffixed) name += FormSuffix(form);
  return name;
}

void WriteFields(XmlWriter& w, const Record& record, const RenderOptions& options) {
  for (const auto& e : record.entries()) {
    if (e.is_nested()) {
      const Record& nested = e.nested.front();
      w.Open(ElementName(*e.field, nested.form()));
      WriteFields(w, nested, options);
      w.Close();
    } else {
      w.Leaf(e.field->name,
             e.field->secret && options.mask_secrets ? text::Mask(e.text) : e.text);
    }
  }
}

void WriteRecord(XmlWriter& w, const Record& record, std::string_view element,
                 const RenderOptions& options) {
  w.Open(element);
  WriteFields(w, record, options);
  w.Close();
}

const FieldDef* FindElementField(const KindDef& kind, std::string_view element) {
  if (const FieldDef* f = kind.Find(element)) return f;
  for (const auto& f : kind.fields) {
    if (!f.suffixed) continue;
    for (Form form : {Form::kAdd, Form::kMod, Form::kRet}) {
      std::string name = std::string(f.name) + std::string(FormSuffix(form));
      if (name == element) return &f;
    }
  }
  return nullptr;
}

void ReadFields(const XmlNode& node, Record& record) {
  for (const XmlNode& child : node.children) {
    const FieldDef* f = FindElementField(record.kind(), child.name);
    if (!f) Bad("<" + node.name + "> has no element <" + child.name + ">");
    if (f->ret_only && (record.form() == Form::kAdd || record.form() == Form::kMod))
      Bad("<" + child.name + "> is set by the application only");
    if (f->type == FieldType::kAggregate || f->type == FieldType::kList) {
      if (f->type == FieldType::kAggregate && record.Find(f->name))
        Bad("<" + child.name + "> appears twice in <" + node.name + ">");
      ReadFields(child, record.AppendRawNested(*f, record.form()));
      continue;
    }
    if (!child.children.empty()) Bad("<" + child.name + "> must hold a value");
    if (f->type != FieldType::kRepeated && record.Has(f->name))
      Bad("<" + child.name + "> appears twice in <" + node.name + ">");
    if (!text::Valid(f->type, child.text)) Bad("<" + child.name + "> has an invalid value");
    record.AppendRaw(*f, child.text);
  }
}

std::string Version(int major, int minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

std::pair<int, int> ParseVersion(const std::string* v) {
  if (!v) Bad("message set without version");
  auto dot = v->find('.');
  if (dot == std::string::npos) Bad("bad version " + *v);
  auto major = text::ParseInt(std::string_view(*v).substr(0, dot));
  auto minor = text::ParseInt(std::string_view(*v).substr(dot + 1));
  if (!major || !minor) Bad("bad version " + *v);
  return {static_cast<int>(*major), static_cast<int>(*minor)};
}

const RequestDef& DefFromElement(const std::string& element, std::string_view suffix) {
  if (element.size() <= suffix.size() ||
      element.compare(element.size() - suffix.size(), suffix.size(), suffix) != 0)
    Bad("unexpected element <" + element + ">");
  const RequestDef* def = FindRequest(std::string_view(element).substr(0, element.size() - suffix.size()));
  if (!def) Bad("unknown request <" + element + ">");
  return *def;
}

}  // namespace

std::string XmlEscape(std::string_view text) { return internal::XmlEscapeAttr(text); }

std::string RenderMsgSetRequest(const MsgSetRequest& set, RenderOptions options) {
  XmlWriter w;
  if (set.subscription()) {
    w.Open(kSubscriptionRoot, {{"version", Version(set.major_version(), set.minor_version())}});
    w.Open("SubscriptionMsgsRq", {{"onError", set.on_error() == values::kContinueOnError
                                                    ? "continueOnError"
                                                    : "stopOnError"}});
  } else {
    w.Open(kRoot, {{"version", Version(set.major_version(), set.minor_version())},
                   {"country", set.country()}});
    w.Open("MsgsRq", {{"onError", set.on_error() == values::kContinueOnError ? "continueOnError"
                                                                             : "stopOnError"}});
  }
  int id = 0;
  for (const Request& r : set.requests()) {
    w.Open(std::string(r.def().name) + "Rq", {{"requestID", std::to_string(id++)}});
    if (!r.def().wrapper.empty()) {
      WriteRecord(w, r.fields(), r.def().wrapper, options);
    } else {
      WriteFields(w, r.fields(), options);
    }
    w.Close();
  }
  w.Close();
  w.Close();
  return w.Take();
}

MsgSetRequest ParseMsgSetRequest(std::string_view xml) {
  XmlNode root = internal::ParseXmlTree(xml);
  const bool subscription = root.name == kSubscriptionRoot;
  if (!subscription && root.name != kRoot) Bad("unexpected root <" + root.name + ">");
  auto [major, minor] = ParseVersion(root.Attribute("version"));
  std::string country;
  if (!subscription) {
    const std::string* c = root.Attribute("country");
    if (!c) Bad("message set without country");
    country = *c;
  }
  if (root.children.size() != 1 ||
      root.children[0].name != (subscription ? "SubscriptionMsgsRq" : "MsgsRq"))
    Bad("message set must hold one request list");
  const XmlNode& list = root.children[0];
  MsgSetRequest set(country, major, minor, subscription);
  if (const std::string* on_error = list.Attribute("onError")) {
    if (*on_error == "continueOnError") {
      set.set_on_error(values::kContinueOnError);
    } else if (*on_error != "stopOnError") {
      Bad("bad onError " + *on_error);
    }
  }
  for (const XmlNode& rq : list.children) {
    const RequestDef& def = DefFromElement(rq.name, "Rq");
    Record fields(def.payload, PayloadForm(def));
    if (!def.wrapper.empty()) {
      if (rq.children.size() != 1 || rq.children[0].name != def.wrapper)
        Bad("<" + rq.name + "> must hold one <" + std::string(def.wrapper) + ">");
      ReadFields(rq.children[0], fields);
    } else {
      ReadFields(rq, fields);
    }
    set.Append(Request(def.kind, std::move(fields)));
  }
  return set;
}

std::string RenderMsgSetResponse(const MsgSetResponse& set, RenderOptions options) {
  XmlWriter w;
  w.Open(set.subscription() ? kSubscriptionRoot : kRoot);
  w.Open(set.subscription() ? "SubscriptionMsgsRs" : "MsgsRs");
  int id = 0;
  for (const Response& r : set.responses()) {
    w.Open(std::string(r.def().name) + "Rs",
           {{"requestID", std::to_string(id++)},
            {"statusCode", std::to_string(r.status_code())},
            {"statusSeverity", r.status_severity()},
            {"statusMessage", r.status_message()}});
    const std::string ret = std::string(r.def().target) + "Ret";
    if (const Record* rec = r.record()) WriteRecord(w, *rec, ret, options);
    if (const auto* list = r.list())
      for (const Record& rec : *list) WriteRecord(w, rec, ret, options);
    w.Close();
  }
  w.Close();
  w.Close();
  return w.Take();
}

MsgSetResponse ParseMsgSetResponse(std::string_view xml) {
  XmlNode root = internal::ParseXmlTree(xml);
  const bool subscription = root.name == kSubscriptionRoot;
  if (!subscription && root.name != kRoot) Bad("unexpected root <" + root.name + ">");
  if (root.children.size() != 1 ||
      root.children[0].name != (subscription ? "SubscriptionMsgsRs" : "MsgsRs"))
    Bad("response set must hold one response list");
  MsgSetResponse set(subscription);
  for (const XmlNode& rs : root.children[0].children) {
    const RequestDef& def = DefFromElement(rs.name, "Rs");
    const std::string* code = rs.Attribute("statusCode");
    auto status = code ? text::ParseInt(*code) : std::nullopt;
    if (!status) Bad("<" + rs.name + "> without a status code");
    const std::string* severity = rs.Attribute("statusSeverity");
    const std::string* message = rs.Attribute("statusMessage");
    Response response(def.kind, static_cast<int>(*status), severity ? *severity : "",
                      message ? *message : "");
    std::vector<Record> records;
    const std::string ret = std::string(def.target) + "Ret";
    for (const XmlNode& child : rs.children) {
      if (def.target.empty() || child.name != ret)
        Bad("<" + rs.name + "> has no element <" + child.name + ">");
      Record rec(def.target, Form::kRet);
      ReadFields(child, rec);
      records.push_back(std::move(rec));
    }
    if (def.verb == Verb::kQuery) {
      if (!records.empty()) response.set_list(std::move(records));
    } else if (records.size() == 1) {
      response.set_record(std::move(records.front()));
    } else if (records.size() > 1) {
      Bad("<" + rs.name + "> holds more than one record");
    }
    set.responses().push_back(std::move(response));
  }
  return set;
}

std::string RenderRecord(const Record& record, RenderOptions options) {
  XmlWriter w;
  WriteRecord(w, record, std::string(record.kind().name) + std::string(FormSuffix(record.form())),
              options);
  return w.Take();
}

Record ParseRecord(std::string_view xml) {
  XmlNode root = internal::ParseXmlTree(xml);
  for (Form form : {Form::kRet, Form::kAdd, Form::kMod}) {
    std::string_view suffix = FormSuffix(form);
    if (root.name.size() > suffix.size() &&
        root.name.compare(root.name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const KindDef* kind = FindKind(std::string_view(root.name).substr(0, root.name.size() - suffix.size()));
      if (!kind) continue;
      Record rec(kind->name, form);
      ReadFields(root, rec);
      return rec;
    }
  }
  Bad("unknown record <" + root.name + ">");
}

}  // namespace platform::sdk
