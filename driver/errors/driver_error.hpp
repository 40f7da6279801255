#pragma once
// The one error type of the driver. Every device, journal, validation and HTTP failure
// is a DriverError passed back to the caller, usually inside a Result<T>.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eovanti {

// Declaration order matters: it is the order of the error table.
enum class ErrorKind {
  DeviceBusy,
  DeviceNotConnected,
  SerialError,
  McfNak,
  McfTimeout,
  DatamegaTimeout,
  McfAppError,
  DatamegaAppError,
  ResultIndeterminate,
  UnsupportedOperation,
  Unauthorized,
  Validation,
  OperationRejected,
  BodyValidation,
  NotFound,
  InternalError,
};

// Field name -> messages in the order they were added; keys in ascending byte order.
using FieldErrors = std::map<std::string, std::vector<std::string>>;

class DriverError {
 public:
  static DriverError device_busy() { return DriverError(ErrorKind::DeviceBusy, {}); }
  static DriverError device_not_connected(std::string text) {
    return DriverError(ErrorKind::DeviceNotConnected, std::move(text));
  }
  static DriverError serial(std::string text) { return DriverError(ErrorKind::SerialError, std::move(text)); }
  static DriverError mcf_nak() { return DriverError(ErrorKind::McfNak, {}); }
  static DriverError mcf_timeout() { return DriverError(ErrorKind::McfTimeout, {}); }
  static DriverError datamega_timeout() { return DriverError(ErrorKind::DatamegaTimeout, {}); }
  static DriverError mcf_app(std::string text) { return DriverError(ErrorKind::McfAppError, std::move(text)); }
  static DriverError datamega_app(std::string text) {
    return DriverError(ErrorKind::DatamegaAppError, std::move(text));
  }
  static DriverError result_indeterminate(std::string text) {
    return DriverError(ErrorKind::ResultIndeterminate, std::move(text));
  }
  static DriverError unsupported(std::string text) {
    return DriverError(ErrorKind::UnsupportedOperation, std::move(text));
  }
  static DriverError unauthorized(std::string text) {
    return DriverError(ErrorKind::Unauthorized, std::move(text));
  }
  static DriverError validation(std::string text) { return DriverError(ErrorKind::Validation, std::move(text)); }
  static DriverError operation_rejected(std::string text) {
    return DriverError(ErrorKind::OperationRejected, std::move(text));
  }
  static DriverError body_validation(std::string text, FieldErrors fields) {
    DriverError e(ErrorKind::BodyValidation, std::move(text));
    e.fields_ = std::move(fields);
    return e;
  }
  static DriverError not_found(std::string text) { return DriverError(ErrorKind::NotFound, std::move(text)); }
  static DriverError internal(std::string text) { return DriverError(ErrorKind::InternalError, std::move(text)); }

  ErrorKind kind() const noexcept { return kind_; }
  // The error's own text (the payload), empty for kinds without one.
  const std::string& text() const noexcept { return text_; }
  const FieldErrors& fields() const noexcept { return fields_; }

  // The API code: the kind's name, or VALIDATION_ERROR for both validation kinds.
  std::string_view code() const noexcept;
  unsigned http_status() const noexcept;

  friend bool operator==(const DriverError&, const DriverError&) = default;

 private:
  DriverError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  FieldErrors fields_;
};

template <class T>
using Result = std::expected<T, DriverError>;
using Status = std::expected<void, DriverError>;

inline std::unexpected<DriverError> fail(DriverError e) { return std::unexpected<DriverError>(std::move(e)); }

// The display form: the kind's fixed text, or its prefix followed by the payload.
std::string error_display(const DriverError& error);

// A complete HTTP reply of the local API for an error.
struct ErrorResponse {
  unsigned status = 500;
  std::string content_type;
  std::string body;
};
ErrorResponse error_into_response(DriverError error);

// The "errors" entry of a Validation reply: {field: [message]} or {"body": [text]}.
FieldErrors validation_field_errors(std::string_view text);

}  // namespace eovanti
