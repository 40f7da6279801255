#pragma once
// A Datamega transact function that plays a script: each exchange must be the next
// expected command with exactly the expected DATA, and gets the scripted reply DATA or
// error. Every exchange is recorded, so a test can compare the whole command list.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/datamega/datamega_reply.hpp"
#include "driver/errors/driver_error.hpp"

namespace eovanti::testing {

struct DatamegaStep {
  uint8_t cmd;
  std::string data;
  Result<DatamegaReply> reply;
};

inline DatamegaStep dm_answer(uint8_t cmd, std::string data, std::string reply_data) {
  return DatamegaStep{cmd, std::move(data), DatamegaReply{std::move(reply_data), 0x20, cmd}};
}

inline DatamegaStep dm_failure(uint8_t cmd, std::string data, DriverError error) {
  return DatamegaStep{cmd, std::move(data), fail(std::move(error))};
}

class ScriptedDatamegaTransact {
 public:
  explicit ScriptedDatamegaTransact(std::vector<DatamegaStep> steps) : steps_(std::move(steps)) {}

  DatamegaTransact function() {
    return [this](uint8_t cmd, std::string_view data) -> Result<DatamegaReply> {
      calls_.emplace_back(cmd, std::string(data));
      if (next_ >= steps_.size()) {
        ADD_FAILURE() << "unexpected exchange 0x" << std::hex << int(cmd) << " DATA '" << data << "'";
        return fail(DriverError::internal("script exhausted"));
      }
      const auto& step = steps_[next_++];
      EXPECT_EQ(int(cmd), int(step.cmd)) << "exchange " << next_;
      EXPECT_EQ(std::string(data), step.data) << "exchange " << next_;
      return step.reply;
    };
  }

  void expect_done() const { EXPECT_EQ(next_, steps_.size()) << "exchanges left unplayed"; }
  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> out;
    for (const auto& c : calls_) out.push_back(c.first);
    return out;
  }

 private:
  std::vector<DatamegaStep> steps_;
  std::size_t next_ = 0;
  std::vector<std::pair<uint8_t, std::string>> calls_;
};

// A transact that answers any command from a function of (command, DATA) and records
// the commands; for sequences whose length matters more than each DATA.
class RecordingDatamegaTransact {
 public:
  using Responder = std::function<Result<DatamegaReply>(uint8_t, std::string_view)>;
  explicit RecordingDatamegaTransact(Responder responder) : responder_(std::move(responder)) {}

  DatamegaTransact function() {
    return [this](uint8_t cmd, std::string_view data) {
      commands_.push_back(cmd);
      return responder_(cmd, data);
    };
  }
  const std::vector<uint8_t>& commands() const { return commands_; }

 private:
  Responder responder_;
  std::vector<uint8_t> commands_;
};

}  // namespace eovanti::testing
