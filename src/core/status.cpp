/*
 * Keeps the shared JSON document behind one mutex and works out the time-dependent keys on a copy,
 * after the lock is released.
 */
#include "core/status.hpp"

#include "core/clock.hpp"
#include "core/json_number.hpp"

namespace core {

namespace {
constexpr std::uint64_t kStallMs = 3500;
}

StatusDocument::StatusDocument()
    : doc_{{"armed", false}, {"obs", false}, {"ports", Json::object()}, {"rtmp", false}} {}

void StatusDocument::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  doc_[key] = std::move(value);
}

Json StatusDocument::snapshot() const {
  Json copy;
  {
    std::lock_guard lock(mutex_);
    copy = doc_;
  }
  const std::uint64_t now = clock_ms();
  copy["now"] = now;
  copy["stalled"] = stalled(copy, now);
  return copy;
}

bool stalled(const Json& doc, std::uint64_t now) {
  if (!is_true(doc, "input")) return false;
  auto it = doc.find("videoAt");
  if (it == doc.end()) return false;
  const auto video_at = non_negative_integer(*it);
  if (!video_at) return false;  // null, negative, fractional or another type never stalls
  // A videoAt later than now counts as age 0, because the unsigned subtraction would wrap to a
  // huge age. With now at 10000, 6500 gives 3500 and is not stalled; 6499 gives 3501 and is.
  const std::uint64_t age = now > *video_at ? now - *video_at : 0;
  return age > kStallMs;
}

}  // namespace core
