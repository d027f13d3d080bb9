// kj-swipe-demo: the swipe window opened by a "SwipePayment" menu event against the accounting
// application reached over its local socket, with a simulated encrypting card reader. A card is
// swiped and the window shows what it took from the read (masked); the payment itself is not
// sent yet.
//
//   kj-swipe-demo pay COMPANY_KEY COMPANY_FILE_PATH
//
// Answers 0 when the read reached the window and Cancel wiped it. (The demo company lists "Visa",
// not the reader's card-type name "VISA", so no payment method is chosen there.)
#include <iostream>
#include <memory>
#include <string>

#include "app/listener/menu_listener.h"
#include "app/shell/program_ui.h"
#include "app/swipe/swipe_form.h"
#include "platform/devices/simulated_card_reader.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;
namespace dev = platform::devices;

int Pay(const std::string& company_path) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);

  auto reader = std::make_shared<dev::SimulatedCardReader>();
  runtime.Get<SwipeForm>().UseReader(reader);
  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "SwipePayment"}};
  listener.inform(sdk::RenderEventXml(event));
  SwipeForm& f = runtime.Get<SwipeForm>();
  std::cout << "  window: " << f.Caption() << "; " << f.CustomerList.ListCount() - 1
            << " customers, " << f.PaymentMethods.ListCount() - 1 << " card payment methods\n";

  f.CustomerList.ChooseText("Corner Cafe");
  f.Amount.TypeText("42.00");
  reader->Swipe(dev::EncryptingCardRead("4012888888881881", "2811", "SILVA/ANA"));
  std::cout << "  swiped: track data box " << f.SwipeData.Text().size() << " characters shown as '"
            << f.SwipeData.PasswordChar() << "', encrypted read "
            << (f.Encrypted().empty() ? "missing" : "held") << ", payment method '"
            << f.PaymentMethods.Text() << "'\n";
  const bool read = !f.SwipeData.Text().empty() && !f.Encrypted().empty();
  f.Cancelbutton.Click();
  std::cout << "  cancelled: encrypted read " << (f.Encrypted().empty() ? "wiped" : "still held")
            << "\n";
  return read && f.Encrypted().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pay" && argc == 4) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Pay(argv[3]);
  }
  std::cerr << "usage: kj-swipe-demo pay COMPANY_KEY COMPANY_FILE_PATH\n";
  return 2;
}
