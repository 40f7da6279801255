/*
 * Answers each Datamega command code with a fixed DATA text and ignores the request; only the 41h
 * article read depends on state, which the caller keeps for one operation.
 */
#include "driver/datamega/datamega_simulator.hpp"

#include <fmt/format.h>

#include <string>

namespace eovanti {

Result<DatamegaReply> datamega_mock_reply(uint8_t command, uint64_t& mock_article_sent) {
  std::string data;
  switch (command) {
    case 0xC1:
      data = fmt::format("1:MOCK-NIU,MOCK-DATAMEGA,18,5,0,{}", kDatamegaMockQrPrefix);
      break;
    case 0xC0:
    case 0xC3:
    case 0x35:
    case 0xC9:
      data = "1";
      break;
    case 0xC4:
      data = "1,1,Client mock,,,,,,0";
      break;
    case 0x31:
      data = "1,100.00,100.00,18.00,118.00";
      break;
    case 0x33:
    case 0x43:
      data = "1,100.00,18.00,0.00,0.00,18.00,0.00,0.00,0.00,0.00,118.00,118.00";
      break;
    case 0x41:
      // A fresh operation starts at 0, so its first 41h gets one article and sets 1, and its
      // second gets the finish text that ends the read.
      if (mock_article_sent == 0) {
        mock_article_sent = 1;
        data = "1,Article mock,,product,100.00,1,0,fixed,T,100.00,100.00,18.00,118.00";
      } else {
        data = "2,finish";
      }
      break;
    case 0x38:
      data = "1,MOCK-RECEIPT-1,?sign=MOCK^amp;hmac=MOCK";
      break;
    default:
      // An unknown code gives an error and no reply, so the mock transact wrapper leaves the
      // device-answered flag as it was.
      return fail(DriverError::datamega_app(fmt::format("commande mock inconnue 0x{:02X}", command)));
  }
  return DatamegaReply{std::move(data), 0x20, command};
}

}  // namespace eovanti
