// The window "Possibly Charged Twice": the charge ledger's list of sales that may have charged a
// payer a second time (kj::ledger::ChargeLedger::ChargedTwice), one grid row each: when it was
// found, the payer, the amount, the charge already recorded and the sale that may be the second
// one (both gateway transaction ids where the ledger knows them), and what was found. A person
// checks each with the gateway and the payer, refunds a second charge where it is one, and
// marks the row seen (Mark Seen); a row stays listed, in every window opened on the ledger, until
// it is marked seen.
//
// Opened from the reconciliation window (its Charged Twice button), on the ledger that window was
// given. Forms live in the program's forms runtime; user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/forms/branded_form.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grid.h"

namespace kj::ledger {
class ChargeLedger;
}

class ChargedTwiceForm : public kj::forms::BrandedForm {
 public:
  explicit ChargedTwiceForm(platform::ui::Runtime& runtime);

  std::string brand;
  // The ledger the window lists and marks; without one it lists nothing and says why.
  void UseLedger(kj::ledger::ChargeLedger& ledger) { ledger_ = &ledger; }

  static constexpr int kColWhen = 0;
  static constexpr int kColPayer = 1;
  static constexpr int kColAmount = 2;
  static constexpr int kColFirst = 3;
  static constexpr int kColSecond = 4;
  static constexpr int kColText = 5;
  static constexpr int kColId = 6;  // the list's own id, hidden

  platform::ui::Label Label1{this, "Label1"};
  platform::ui::Grid ChargeGrid{this, "ChargeGrid"};
  platform::ui::Label NoEntries{this, "NoEntries"};
  // The whole text of what was found for the chosen row (the first when none is chosen): too
  // long for its cell, it is read here.
  platform::ui::Label Found{this, "Found"};
  platform::ui::CommandButton MarkSeen{this, "MarkSeen"};
  platform::ui::CommandButton Close{this, "Close"};

  // Lists the company's sales not yet marked seen, oldest first.
  void FillGrid(const std::string& company);
  void SetHeadings();

 protected:
  void Form_Load() override;

 private:
  void ChargeGrid_Click();
  // Shows row `row`'s text of what was found under the grid.
  void ShowFound(int row);
  void MarkSeen_Click();

  kj::ledger::ChargeLedger* ledger_ = nullptr;
};
