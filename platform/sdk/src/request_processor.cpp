/*
 * Keeps one process-wide factory and creates processors from it. Replacing the factory is a swap
 * under a mutex, and creation copies it under the same mutex before calling it. The scoped
 * override saves the earlier factory and restores it on destruction, so nested overrides must end
 * in reverse order.
 */
#include "platform/sdk/request_processor.h"

#include <mutex>

#include "platform/sdk/error.h"

namespace platform::sdk {

namespace {
std::mutex& FactoryMutex() {
  static std::mutex mu;
  return mu;
}
ProcessorFactory& Factory() {
  static ProcessorFactory factory;
  return factory;
}
ProcessorFactory Swap(ProcessorFactory next) {
  std::lock_guard lock(FactoryMutex());
  std::swap(Factory(), next);
  return next;
}
}  // namespace

void SetProcessorFactory(ProcessorFactory factory) { Swap(std::move(factory)); }

std::string RequestProcessor::GetCurrentCompanyFileName(const std::string&) {
  throw SdkError(SdkErrc::kRefused, "the application does not tell its company file", "Tessaro");
}

std::unique_ptr<RequestProcessor> CreateProcessor() {
  ProcessorFactory factory;
  {
    // The lock covers the copy alone, so a factory that itself installs another one does not
    // deadlock.
    std::lock_guard lock(FactoryMutex());
    factory = Factory();
  }
  std::unique_ptr<RequestProcessor> processor = factory ? factory() : nullptr;
  if (!processor)
    throw SdkError(SdkErrc::kNoProcessor, "The accounting application's SDK is not available");
  return processor;
}

ScopedProcessorFactory::ScopedProcessorFactory(ProcessorFactory factory)
    : previous_(Swap(std::move(factory))) {}

ScopedProcessorFactory::~ScopedProcessorFactory() { Swap(std::move(previous_)); }

}  // namespace platform::sdk
