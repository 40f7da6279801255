/*
 * Rethrows the stored exception only to catch it again and read its message by type.
 */
#include "driver/common/exception_text.hpp"

namespace eovanti {

std::string exception_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "exception inconnue";
  }
}

}  // namespace eovanti
