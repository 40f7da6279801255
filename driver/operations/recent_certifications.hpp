#pragma once
// The results this process certified or read back from its journal lately, kept so that
// a repeated bill can be answered without a journal round trip. A certified row of the
// journal never changes once written: the record is only written after the key's own
// closing mark (which only an "EN_COURS" row takes), every other write of the journal
// leaves "CERTIFIEE" rows alone and nothing deletes them. What is kept here therefore
// stays what the journal holds. The journal stays the source of truth: an entry is added
// only after the journal returned or committed it, and a new process starts empty.
//
// Bounded: past the capacity the oldest entry goes first.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "driver/model/invoice_result.hpp"

namespace eovanti {

class RecentCertifications {
 public:
  // The default capacity: a day's worth of replays of a busy till, a few hundred KiB.
  static constexpr std::size_t kDefaultCapacity = 1024;

  struct Entry {
    std::string request_hash;
    CreateInvoiceResult result;  // as the journal gives it back
  };

  explicit RecentCertifications(std::size_t capacity = kDefaultCapacity);
  RecentCertifications(const RecentCertifications&) = delete;
  RecentCertifications& operator=(const RecentCertifications&) = delete;

  // Keeps the certified result of a key (a key already kept is refreshed in place).
  void remember(std::string_view operation_key, std::string_view request_hash, const CreateInvoiceResult& result);

  // A copy of the key's entry, if it is kept.
  std::optional<Entry> recall(std::string_view operation_key) const;

  std::size_t size() const;
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace eovanti
