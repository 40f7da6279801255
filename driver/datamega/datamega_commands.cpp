/*
 * Turns the DATA of Datamega replies into unescaped fields and judges them. It offers a result
 * check any command can use, and the C1h status query, whose reply is cut by its own rule and
 * mapped into the identity and device-information records. The query functions send C1h through
 * the transact callable they are given, so they run the same against the simulator or a port.
 */
#include "driver/datamega/datamega_commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "driver/transport/data_escaping.hpp"

namespace eovanti {

std::vector<std::string> datamega_split_fields(std::string_view data) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Each comma closes one field and the tail after the last comma is the final field, so "a,,b"
  // gives three fields. Each field is unescaped only after it has been cut out.
  for (;;) {
    const auto comma = data.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(datamega_unescape(data.substr(start)));
      return fields;
    }
    fields.push_back(datamega_unescape(data.substr(start, comma - start)));
    start = comma + 1;
  }
}

std::string default_refusal_reason() { return "raison non fournie"; }

DriverError datamega_refusal(uint8_t command, std::string_view reason) {
  return DriverError::datamega_app(fmt::format("commande 0x{:02X} refusée : {}", command, reason));
}

Result<std::vector<std::string>> datamega_check_result(DatamegaReply reply) {
  auto fields = datamega_split_fields(reply.data);
  // front() always exists because the split yields at least one field. Empty DATA gives one empty
  // field, which matches neither "1" nor "0" and falls to the unexpected-result error.
  const std::string& result = fields.front();
  if (result == "1") return fields;
  // A refusal with no second field, for example DATA "0", reports the default reason.
  if (result == "0") return fail(datamega_refusal(reply.cmd, fields.size() > 1 ? fields[1] : default_refusal_reason()));
  return fail(DriverError::serial(fmt::format("Datamega : résultat inattendu pour 0x{:02X} : {}", reply.cmd,
                                              reply.data.empty() ? std::string("réponse vide") : result)));
}

Result<DatamegaIdentity> datamega_query_status(const DatamegaTransact& transact) {
  auto reply = transact(datamega_command::kStatus, {});
  if (!reply) return fail(reply.error());
  const std::string_view data = reply->data;
  // Cut at the first colon anywhere, else at the first comma: a comma-separated reply
  // whose fields hold a colon (a URL) is cut there and refused, as the device's own
  // clients read it.
  auto cut = data.find(':');
  if (cut == std::string_view::npos) cut = data.find(',');
  const std::string_view result = cut == std::string_view::npos ? data : data.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? std::string_view() : data.substr(cut + 1);
  // The refusal reason is the whole unescaped rest, commas included, not just its first field.
  if (result != "1") return fail(datamega_refusal(datamega_command::kStatus, datamega_unescape(rest)));
  auto fields = datamega_split_fields(rest);
  // Fields beyond six are accepted and ignored.
  if (fields.size() < 6)
    return fail(DriverError::serial(
        fmt::format("Datamega : réponse C1h incomplète ({} champs, 6 attendus)", fields.size())));
  // Aggregate order: ifu, nim, the T, R and E rates, then the QR URL prefix as the sixth field.
  return DatamegaIdentity{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                          std::move(fields[3]), std::move(fields[4]), std::move(fields[5])};
}

Result<DeviceInfo> datamega_get_info(const DatamegaTransact& transact) {
  auto identity = datamega_query_status(transact);
  if (!identity) return fail(identity.error());
  DeviceInfo info;
  // DeviceInfo's mid takes the nim. The QR prefix is dropped, and the other DeviceInfo fields keep
  // their defaults.
  info.mid = std::move(identity->nim);
  info.ifu = std::move(identity->ifu);
  info.tax_a = std::move(identity->rate_t);
  info.tax_b = std::move(identity->rate_r);
  info.tax_c = std::move(identity->rate_e);
  return info;
}

Status datamega_check_status(const DatamegaTransact& transact) {
  auto identity = datamega_query_status(transact);
  if (!identity) return fail(identity.error());
  return {};
}

}  // namespace eovanti
