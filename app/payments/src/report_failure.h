// How a gateway routine with its own handler reports the failure that ended it.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "app/payments/environment.h"

namespace a_PaymentFunctions {

// Reports "a_PaymentFunctions - Encountered error on <routine>: " and the failure's description,
// with its number and source, for `company`.
inline void ReportFailure(GatewayEnvironment& env, std::string_view routine,
                          const std::string& company, const std::exception_ptr& failure) {
  const kj::AppError e = kj::AppErrorFrom(failure);
  env.ReportError("a_PaymentFunctions - Encountered error on " + std::string(routine) + ": " +
                      e.description(),
                  company, e.number(), e.source());
}

}  // namespace a_PaymentFunctions
