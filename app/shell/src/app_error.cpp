#include "app/shell/app_error.h"

#include <new>
#include <utility>

#include "platform/ui/types.h"

namespace kj {

AppError::AppError(std::int32_t number, std::string source, std::string description)
    : std::runtime_error(description),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

AppError AppErrorFrom(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const AppError& err) {
    return err;
  } catch (const platform::ui::UiError& err) {
    // The forms runtime numbers its failures as the Windows runtime does.
    return AppError(err.number(), "KJ_ZiraviRirov", err.what());
  } catch (const std::bad_alloc&) {
    return AppError(7, "KJ_ZiraviRirov", "Out of memory");
  } catch (const std::exception& err) {
    return AppError(kErrInternal, "KJ_ZiraviRirov", err.what());
  } catch (...) {
    return AppError(kErrInternal, "KJ_ZiraviRirov", "Unknown failure");
  }
}

}  // namespace kj
