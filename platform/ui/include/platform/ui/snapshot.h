// The whole state of a form as plain data: what a front end needs to draw it and what a test
// compares. Taking a snapshot never loads a form and never runs an event.
//
// Secrets stay out: a text box with a PasswordChar shows only that character repeated, and a
// control marked sensitive shows its last four characters at most.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

// Property values are texts: "True"/"False" for truth values, decimal numbers, and texts as they
// stand (ToText quotes them). A list-valued property is one entry per item ("List(0)", ...).
struct PropertyList {
  std::vector<std::pair<std::string, std::string>> items;

  void Add(std::string name, std::string value);
  void Add(std::string name, bool value);
  void Add(std::string name, int value);
  void Add(std::string name, long long value);
  void Add(std::string name, double value);
  void Add(std::string name, const char* value) { Add(std::move(name), std::string(value)); }
  // The value of `name`, or nullptr.
  const std::string* Find(const std::string& name) const;
};

// "name(i)" and "name(r,c)": how indexed properties and array elements are named.
std::string Indexed(const std::string& name, int i);
std::string Indexed(const std::string& name, int row, int col);

// How a snapshot gives the text of a multi-line text box shown in the clear: whole, or as its
// property TextRevision alone, for a front end that keeps such texts itself and asks the box for
// what was put on top (TextBox::TextHead), so that a long progress text is not copied per line.
enum class LongTexts { kWhole, kByRevision };

struct ControlSnapshot {
  std::string name;
  int index = -1;         // element of a control array, -1 when the control is no array member
  std::string type;       // "TextBox", "ComboBox", "Grid", ...
  std::string container;  // "" for the form itself, else "Frame1" or "SSTab1 tab 2"
  PropertyList properties;

  const std::string* Get(const std::string& property) const { return properties.Find(property); }
  std::string Key() const;  // "Name" or "Name(3)"
};

struct FormSnapshot {
  std::string name;
  PropertyList properties;
  std::vector<ControlSnapshot> controls;  // in the order the form declares them

  const ControlSnapshot* Find(const std::string& name, int index = -1) const;
  // One line per form and per control, properties as Name=Value with texts quoted: stable, so
  // tests can compare whole forms and a diff names what changed.
  std::string ToText() const;
};

}  // namespace platform::ui
