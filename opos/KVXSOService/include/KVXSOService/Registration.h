// The host's classes in the registry: ServiceInterface and EventSrc, each with the in-process
// handler (libKVXSOServiceClient.so beside the program) that connects a client to the running
// host, and the program itself as their local server.
#pragma once

#include <string>

#include "platform/base/status.h"

namespace kvxsoservice {

inline constexpr char kHandlerLibrary[] = "libKVXSOServiceClient.so";

kj::base::Status RegisterHost(const std::string& program_path, bool as_service);
kj::base::Status UnregisterHost(const std::string& program_path);

}  // namespace kvxsoservice
