#include "app/swipe/swipe_submit.h"

#include "app/engine/form_post.h"
#include "app/shell/brand_profile.h"

namespace kj::swipe {

engine::SendStep SendFor(const std::string& brand, const std::string& company,
                         SwipeWindow& window) {
  if (!kj::BrandProfileOf(brand).form_post) return {};
  return [company, &window](a_PaymentFunctions::GatewayEnvironment& env,
                            const std::string& fragment) {
    return engine::FormPostExchange(env, company, fragment,
                                    [&](const std::string& text) { window.ShowReply(text); });
  };
}

}  // namespace kj::swipe
