/*
 * Keeps a bounded set of certified results under one mutex: entries_ holds them by key, and order_
 * lists the keys oldest first, driving eviction.
 */
#include "driver/operations/recent_certifications.hpp"

namespace eovanti {

// A capacity of zero becomes 1, so remember can always keep the latest entry.
RecentCertifications::RecentCertifications(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void RecentCertifications::remember(std::string_view operation_key, std::string_view request_hash,
                                    const CreateInvoiceResult& result) {
  std::lock_guard lock(mutex_);
  // A refreshed key keeps its place in order_, so it is still evicted by the age of its first
  // insertion.
  if (auto found = entries_.find(operation_key); found != entries_.end()) {
    found->second = Entry{std::string(request_hash), result};
    return;
  }
  // With capacity 2, remembering A, B then C erases A, the front of order_, before C goes in.
  if (entries_.size() >= capacity_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.emplace_back(operation_key);
  entries_.emplace(std::string(operation_key), Entry{std::string(request_hash), result});
}

std::optional<RecentCertifications::Entry> RecentCertifications::recall(std::string_view operation_key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(operation_key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::size_t RecentCertifications::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace eovanti
