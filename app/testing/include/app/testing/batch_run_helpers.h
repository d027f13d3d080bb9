// What the batch run tests share: the program pointed at the loopback gateway simulator for the
// test's length, the program's gateway client with a hook before each post (to spoil the
// simulator at the right moment, as DropNextAnswer does), the clicks a user makes during a run's
// first pause, and the message window's text from its lines.
// Header only: the tests that use it link kj_payments and sim_gateway themselves.
#pragma once

#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/payments/environment.h"
#include "app/testing/gateway_host.h"
#include "platform/ui/controls.h"
#include "platform/ui/runtime.h"
#include "sim/gateway/simulator.h"

namespace kj::testing {

// A gateway client that runs `before_post` before each post it forwards.
class HookedGateway : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  explicit HookedGateway(a_PaymentFunctions::GatewayEnvironment& target)
      : GatewayEnvironmentWrapper(target) {}
  std::function<void(const a_PaymentFunctions::HttpPostRequest&)> before_post;
  a_PaymentFunctions::HttpPostReply HttpPost(
      const a_PaymentFunctions::HttpPostRequest& r) override {
    if (before_post) before_post(r);
    return GatewayEnvironmentWrapper::HttpPost(r);
  }
};

// Makes the simulator take the next ProcessTransaction and break the connection before its
// answer: a charge whose outcome the program cannot know.
inline void DropNextAnswer(sim::gateway::GatewaySimulator& sim) {
  sim::gateway::Rules rules = sim.rules();
  sim::gateway::EndpointFault drop;
  drop.drop_connection = true;
  drop.times = 1;
  rules.faults["ProcessTransaction"] = drop;
  sim.SetRules(rules);
}

// What happened to the clicks made during a run's first pause.
struct ClicksDuringRun {
  std::vector<bool> enabled;  // each of the controls looked at, in order
  int refused = 0;            // the user's clicks the disabled button refused
};
// Queues, for the run's first pause: a look at `controls`, the user's click on `button` (refused
// while it is disabled) and its handler fired as by a click event queued before it was disabled.
inline std::shared_ptr<ClicksDuringRun> QueueClicksDuringRun(
    platform::ui::Runtime& runtime, platform::ui::CommandButton& button,
    std::vector<platform::ui::Control*> controls) {
  auto seen = std::make_shared<ClicksDuringRun>();
  runtime.queue().Post([seen, &button, controls] {
    for (platform::ui::Control* c : controls) seen->enabled.push_back(c->IsEnabledInContainers());
    try {
      button.Click();
    } catch (const platform::ui::UiError&) {
      ++seen->refused;
    }
  });
  runtime.queue().Post([&button] { button.OnClick(); });
  return seen;
}

// The message window's text after these lines were put on top in this order (newest first).
inline std::string MessageLines(const std::vector<std::string>& chronological) {
  std::string text;
  for (const auto& line : chronological) text = line + "\r\n" + text;
  return text;
}

}  // namespace kj::testing
