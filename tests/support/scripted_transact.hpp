#pragma once
// A transact function that plays a script, for the command sequences of either device
// family: each exchange must be the next expected command with exactly the expected
// DATA, and gets the scripted reply or error. Every exchange is recorded, so a test can
// compare the whole command list. `Reply` is the family's reply (KorvaneReply,
// DatamegaReply): a record with `data`, `seq` and `cmd`.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/errors/driver_error.hpp"

namespace eovanti::testing {

template <class Reply>
using ScriptedTransactFunction = std::function<Result<Reply>(uint8_t command, std::string_view data)>;

template <class Reply>
struct ScriptStep {
  uint8_t cmd;
  std::string data;
  Result<Reply> reply;
};

// The device answers `cmd` sent with `data` by a reply carrying `reply_data` (SEQ 0x20).
template <class Reply>
ScriptStep<Reply> scripted_answer(uint8_t cmd, std::string data, std::string reply_data) {
  Reply reply{};
  reply.data = std::move(reply_data);
  reply.seq = 0x20;
  reply.cmd = cmd;
  return ScriptStep<Reply>{cmd, std::move(data), std::move(reply)};
}

// The exchange of `cmd` sent with `data` fails with `error`.
template <class Reply>
ScriptStep<Reply> scripted_failure(uint8_t cmd, std::string data, DriverError error) {
  return ScriptStep<Reply>{cmd, std::move(data), fail(std::move(error))};
}

template <class Reply>
class ScriptedTransact {
 public:
  explicit ScriptedTransact(std::vector<ScriptStep<Reply>> steps) : steps_(std::move(steps)) {}

  ScriptedTransactFunction<Reply> function() {
    return [this](uint8_t cmd, std::string_view data) -> Result<Reply> {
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
  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> out;
    for (const auto& c : calls_) out.push_back(c.first);
    return out;
  }

 private:
  std::vector<ScriptStep<Reply>> steps_;
  std::size_t next_ = 0;
  std::vector<std::pair<uint8_t, std::string>> calls_;
};

// A transact that answers any command from a function of (command, DATA) and records
// the commands; for sequences whose length matters more than each DATA.
template <class Reply>
class RecordingTransact {
 public:
  using Responder = ScriptedTransactFunction<Reply>;
  explicit RecordingTransact(Responder responder) : responder_(std::move(responder)) {}

  ScriptedTransactFunction<Reply> function() {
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
