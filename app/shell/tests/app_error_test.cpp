#include "app/shell/app_error.h"

#include <gtest/gtest.h>

#include <new>

#include "platform/base/error.h"
#include "platform/ui/types.h"

namespace kj {
namespace {

// The program's failure reports through the base's accessors, copying none of them.
static_assert(kj::base::kReportsThroughBase<AppError>);

template <typename E>
AppError From(E e) {
  try {
    throw e;
  } catch (...) {
    return AppErrorFrom(std::current_exception());
  }
}

TEST(AppErrorFromTest, EveryFailureGetsANumberSourceAndDescription) {
  const AppError own = From(AppError(3170, "Tessaro", "locked"));
  EXPECT_EQ(own.number(), 3170);
  EXPECT_EQ(own.source(), "Tessaro");
  EXPECT_EQ(own.description(), "locked");

  const AppError ui = From(platform::ui::UiError(400, "Form already displayed"));
  EXPECT_EQ(ui.number(), 400);
  EXPECT_EQ(ui.description(), "Form already displayed");
  EXPECT_EQ(ui.source(), "KJ_ZiraviRirov");  // the runtime's errors carry no source of their own

  // Any library failure (SDK, network, database, TIFF) keeps its own three fields.
  const AppError library = From(kj::base::Error(static_cast<std::int32_t>(0x80040400),
                                                "KJSessionManager", "not connected"));
  EXPECT_EQ(library.number(), static_cast<std::int32_t>(0x80040400));
  EXPECT_EQ(library.source(), "KJSessionManager");
  EXPECT_EQ(library.description(), "not connected");

  const AppError other = From(std::runtime_error("disk"));
  EXPECT_EQ(other.number(), kErrInternal);
  EXPECT_EQ(other.source(), "KJ_ZiraviRirov");
  EXPECT_EQ(other.description(), "disk");

  EXPECT_EQ(From(std::bad_alloc()).number(), 7);
  EXPECT_EQ(From(42).number(), kErrInternal);
}

}  // namespace
}  // namespace kj
