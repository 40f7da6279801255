#pragma once

#include <exception>
#include <string>

namespace eovanti {

// The message of a caught exception: what() for a standard one, else "exception inconnue".
std::string exception_message(const std::exception_ptr& error);

}  // namespace eovanti
