#pragma once
// A transact function that plays a script: each exchange must be the next expected
// command with exactly the expected DATA, and gets the scripted reply or error.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/errors/driver_error.hpp"
#include "driver/korvane/korvane_reply.hpp"

namespace eovanti::testing {

struct ScriptStep {
  uint8_t cmd;
  std::string data;
  Result<KorvaneReply> reply;
};

inline ScriptStep answer(uint8_t cmd, std::string data, std::string reply_data) {
  return ScriptStep{cmd, std::move(data), KorvaneReply{std::move(reply_data), {}, 0x20, cmd}};
}

inline ScriptStep failure(uint8_t cmd, std::string data, DriverError error) {
  return ScriptStep{cmd, std::move(data), fail(std::move(error))};
}

class ScriptedTransact {
 public:
  explicit ScriptedTransact(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}

  KorvaneTransact function() {
    return [this](uint8_t cmd, std::string_view data) -> Result<KorvaneReply> {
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

  // Every step of the script was played.
  void expect_done() const { EXPECT_EQ(next_, steps_.size()) << "exchanges left unplayed"; }
  const std::vector<std::pair<uint8_t, std::string>>& calls() const { return calls_; }

 private:
  std::vector<ScriptStep> steps_;
  std::size_t next_ = 0;
  std::vector<std::pair<uint8_t, std::string>> calls_;
};

}  // namespace eovanti::testing
