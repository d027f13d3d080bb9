#include "app/shell/app_error.h"

#include <new>
#include <utility>


namespace kj {

AppError::AppError(std::int32_t number, std::string source, std::string description)
    : kj::base::Error(number, std::move(source), std::move(description)) {}

AppError::AppError(kj::base::StatusKind kind, std::int32_t number, std::string source,
                   std::string description)
    : kj::base::Error(kind, number, std::move(source), std::move(description)) {}

AppError AppErrorFrom(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const AppError& err) {
    return err;
  } catch (const kj::base::Error& err) {
    return AppError(err.kind(), err.number32(),
                    err.source().empty() ? "KJ_ZiraviRirov" : err.source(),
                    err.description());
  } catch (const std::bad_alloc&) {
    return AppError(kj::base::StatusKind::kResourceExhausted, 7, "KJ_ZiraviRirov", "Out of memory");
  } catch (const std::exception& err) {
    return AppError(kErrInternal, "KJ_ZiraviRirov", err.what());
  } catch (...) {
    return AppError(kErrInternal, "KJ_ZiraviRirov", "Unknown failure");
  }
}

}  // namespace kj
