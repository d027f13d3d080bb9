#include "app/batch/batch_window.h"

#include <utility>

#include "app/shell/build_constants.h"

namespace kj::batch {

BatchWindow::BatchWindow(platform::ui::Runtime& runtime, std::string name, std::string object)
    : BrandedForm(runtime, std::move(name), std::move(object)),
      build{a_GlobalFunctions::BrandName(), a_GlobalFunctions::GatewayKind()} {}

std::string& BatchWindow::PadFrontZeroes(std::string& value, std::size_t length) {
  while (value.size() < length) value.insert(value.begin(), '0');
  return value;
}

void BatchWindow::HideAndUnload() {
  Hide();
  Unload();
}

}  // namespace kj::batch
