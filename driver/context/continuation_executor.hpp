#pragma once
// An executor whose work always continues the handler that submits it.
//
// A runtime thread that posts a continuation keeps it for itself once its handler ends;
// any other post wakes a second runtime thread (or interrupts the one waiting for the
// network) to take it. The link's strand is a chain of such continuations: a message
// read, its command, its reply written, the next read. But the strand hands itself back
// to the runtime through the executor of whichever copy queued its first handler, and
// `asio::post`, `co_spawn` and the coroutine machinery all ask for `relationship.fork`
// on the copies they use. So each message woke the other runtime thread, mostly to find
// the work taken already: one more wake-up in every round trip of the link.
//
// This adapter forwards every query, requirement and preference to the executor it wraps
// except `relationship.fork`, which it ignores (a preference may be ignored), so that
// the continuation it was made with stays set. Work submitted from a thread outside the
// runtime (the blocking pool handing back a result) still wakes a runtime thread, as
// it must: only a runtime thread can keep a continuation for itself.

#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace eovanti {

template <typename Inner>
class ContinuationExecutor {
  using InnerType = std::decay_t<typename boost::asio::prefer_result<
      const Inner&, boost::asio::execution::relationship_t::continuation_t>::type>;

 public:
  explicit ContinuationExecutor(const Inner& inner)
      : inner_(boost::asio::prefer(inner, boost::asio::execution::relationship.continuation)) {}

  template <typename Function>
  void execute(Function&& f) const {
    boost::asio::execution::execute(inner_, std::forward<Function>(f));
  }

  template <typename Property>
    requires boost::asio::can_query<const InnerType&, Property>::value
  decltype(auto) query(const Property& p) const
      noexcept(boost::asio::is_nothrow_query<const InnerType&, Property>::value) {
    return boost::asio::query(inner_, p);
  }

  template <typename Property>
    requires boost::asio::can_require<const InnerType&, Property>::value
  auto require(const Property& p) const {
    using Next = std::decay_t<typename boost::asio::require_result<const InnerType&, Property>::type>;
    return ContinuationExecutor<Next>(boost::asio::require(inner_, p));
  }

  template <typename Property>
    requires(boost::asio::can_prefer<const InnerType&, Property>::value &&
             !std::is_same_v<Property, boost::asio::execution::relationship_t::fork_t>)
  auto prefer(const Property& p) const {
    using Next = std::decay_t<typename boost::asio::prefer_result<const InnerType&, Property>::type>;
    return ContinuationExecutor<Next>(boost::asio::prefer(inner_, p));
  }

  friend bool operator==(const ContinuationExecutor& a, const ContinuationExecutor& b) noexcept {
    return a.inner_ == b.inner_;
  }
  friend bool operator!=(const ContinuationExecutor& a, const ContinuationExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  InnerType inner_;

  template <typename>
  friend class ContinuationExecutor;
};

}  // namespace eovanti
