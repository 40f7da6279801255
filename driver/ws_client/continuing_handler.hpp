#pragma once
// A completion handler of the link's socket that declares itself a continuation.
//
// The link reads and writes one step at a time: each socket operation is started by the
// handler of the step before it, on the runtime thread running that step. When such an
// operation completes at once (a write the socket takes whole, a read of bytes already
// there), its handler is queued; as a continuation it stays with the thread that started
// it, instead of waking the other runtime thread (or interrupting the one waiting for the
// network) to take it. An operation that has to wait for the network completes from the
// reactor as before.
//
// Everything else of the handler (its executor, allocator, cancellation slot) is the
// wrapped handler's own.

#include <type_traits>
#include <utility>

#include <boost/asio/associator.hpp>

namespace eovanti {

template <class Handler>
struct ContinuingHandler {
  Handler handler;

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }

  friend bool asio_handler_is_continuation(ContinuingHandler*) { return true; }
};

template <class Handler>
ContinuingHandler<std::decay_t<Handler>> continuing(Handler&& handler) {
  return {std::forward<Handler>(handler)};
}

}  // namespace eovanti

namespace boost::asio {

template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct associator<Associator, eovanti::ContinuingHandler<Handler>, DefaultCandidate> {
  using type = typename Associator<Handler, DefaultCandidate>::type;

  static type get(const eovanti::ContinuingHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const eovanti::ContinuingHandler<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

}  // namespace boost::asio
