/*
 * Holds one process-wide plan, change permit and session record, each built on first use.
 */
#include "core/session.hpp"

namespace core {

Watch<Modes>& plan_watch() {
  static Watch<Modes> plan{Modes{}};
  return plan;
}

OnePermit& change_permit() {
  static OnePermit permit;
  return permit;
}

SessionCell& session_cell() {
  static SessionCell cell;
  return cell;
}

}  // namespace core
