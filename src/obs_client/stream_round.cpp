// One look at OBS's stream output for a watcher that must not miss a state:
// the request's own loop keeps only the last `outputActive`, this keeps every
// StreamStateChanged `outputState` met on the way, in order.
#include "obs_client/json_path.hpp"
#include "obs_client/obs_client.hpp"

namespace obs_client {

namespace {

constexpr int kEvent = 5;
constexpr int kRequest = 6;
constexpr int kRequestResponse = 7;

bool op_is(const Json& m, int op) {
  const Json* at = find(m, {"op"});
  return at && at->is_number_integer() && at->get<std::int64_t>() == op;
}

Json stream_status_request() {
  return {{"op", kRequest},
          {"d",
           {{"requestType", "GetStreamStatus"},
            {"requestId", "GetStreamStatus"},
            {"requestData", Json::object()}}}};
}

}  // namespace

core::Task<core::Result<StreamRound>> stream_round(Connection& conn) {
  if (auto sent = co_await send(conn, stream_status_request()); !sent) co_return sent.take_error();
  StreamRound round;
  for (;;) {
    auto next = co_await read(conn);
    if (!next) co_return next.take_error();
    const Json& m = *next;
    if (op_is(m, kEvent)) {
      const std::string* type = string_at(find(m, {"d", "eventType"}));
      const std::string* state = string_at(find(m, {"d", "eventData", "outputState"}));
      if (type && *type == "StreamStateChanged" && state) round.states.push_back(*state);
    } else if (op_is(m, kRequestResponse)) {
      if (!boolean_is(m, {"d", "requestStatus", "result"}, true))
        co_return core::fail("OBS_REQUEST");
      const Json* active = find(m, {"d", "responseData", "outputActive"});
      if (!active || !active->is_boolean()) co_return core::fail("OBS_REQUEST");
      round.active = active->get<bool>();
      co_return round;
    }
  }
}

}  // namespace obs_client
