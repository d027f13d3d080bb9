// The magnetic readers' slot rule of a character (E13BDrawing.h) as two sets, for the checks
// that put measured or drawn edges against it.
#pragma once

#include <set>

#include "E13BDrawing/E13BDrawing.h"

namespace e13b {

struct SlotSets {
  std::set<int> allowed;   // signed slots an edge other than the first may lie on
  std::set<int> required;  // slots that must hold an edge
};

inline SlotSets SlotSetsOf(char code) {
  SlotSets s;
  const SlotRule* rule = RuleOf(code);
  if (rule == nullptr) return s;
  for (int a : rule->allowed) {
    if (a != 0) s.allowed.insert(a);
  }
  for (int r : rule->required) {
    if (r != 0) s.required.insert(r);
  }
  return s;
}

}  // namespace e13b
