#include "platform/ui/snapshot.h"

#include <cstdio>

namespace platform::ui {

namespace {
// Texts are quoted; a property whose value is a number or a truth value is written bare.
bool IsBare(const std::string& v) {
  if (v == "True" || v == "False") return true;
  if (v.empty()) return false;
  std::size_t i = (v[0] == '-') ? 1 : 0;
  if (i == v.size()) return false;
  bool dot = false;
  for (; i < v.size(); ++i) {
    if (v[i] == '.' && !dot) {
      dot = true;
    } else if (v[i] < '0' || v[i] > '9') {
      return false;
    }
  }
  return true;
}

std::string Quote(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

void Write(std::string& out, const PropertyList& list) {
  for (const auto& [name, value] : list.items) {
    out += ' ';
    out += name;
    out += '=';
    out += IsBare(value) ? value : Quote(value);
  }
}
}  // namespace

void PropertyList::Add(std::string name, std::string value) {
  items.emplace_back(std::move(name), std::move(value));
}
void PropertyList::Add(std::string name, bool value) {
  items.emplace_back(std::move(name), value ? "True" : "False");
}
void PropertyList::Add(std::string name, int value) {
  items.emplace_back(std::move(name), std::to_string(value));
}
void PropertyList::Add(std::string name, long long value) {
  items.emplace_back(std::move(name), std::to_string(value));
}
void PropertyList::Add(std::string name, double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  items.emplace_back(std::move(name), buf);
}

const std::string* PropertyList::Find(const std::string& name) const {
  for (const auto& [n, v] : items) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Built by appending: g++ 12 at -O3 warns falsely on "literal" + std::string temporaries.
std::string Indexed(const std::string& name, int i) {
  std::string out = name;
  out += '(';
  out += std::to_string(i);
  out += ')';
  return out;
}

std::string Indexed(const std::string& name, int row, int col) {
  std::string out = name;
  out += '(';
  out += std::to_string(row);
  out += ',';
  out += std::to_string(col);
  out += ')';
  return out;
}

std::string ControlSnapshot::Key() const { return index < 0 ? name : Indexed(name, index); }

const ControlSnapshot* FormSnapshot::Find(const std::string& control, int index) const {
  for (const ControlSnapshot& c : controls) {
    if (c.name == control && c.index == index) return &c;
  }
  return nullptr;
}

std::string FormSnapshot::ToText() const {
  std::string out = "Form " + name;
  Write(out, properties);
  out += '\n';
  for (const ControlSnapshot& c : controls) {
    out += "  " + c.Key() + " " + c.type;
    if (!c.container.empty()) out += " in " + c.container;
    Write(out, c.properties);
    out += '\n';
  }
  return out;
}

}  // namespace platform::ui
