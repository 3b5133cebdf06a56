/*
 * Sorts each model's kept instances into runs by level. Between begin_model and end_model, add
 * only parks instances in a pending list; end_model moves them to the shared transform array and
 * records where each run lies, so a model that is never ended leaves no batch.
 */
#include "client/renderer/instance_batches.hpp"

#include <algorithm>

namespace kestrove::renderer {

void InstanceBatcher::reserve(std::size_t instances, std::size_t batches) {
  pending_.reserve(instances);
  transforms_.reserve(instances);
  batches_.reserve(batches);
}

void InstanceBatcher::clear() {
  pending_.clear();
  batches_.clear();
  transforms_.clear();
}

void InstanceBatcher::begin_model(std::uint32_t model, std::size_t levels) {
  pending_.clear();
  model_ = model;
  levels_ = static_cast<std::uint32_t>(std::clamp<std::size_t>(levels, 1, UINT32_MAX));
}

void InstanceBatcher::add(std::size_t level, const math::Mat4& transform) {
  // levels_ is at least 1, so the subtraction cannot wrap: with 3 levels, level 7 is stored as 2.
  const auto clamped = static_cast<std::uint32_t>(std::min<std::size_t>(level, levels_ - 1));
  pending_.push_back({clamped, transform});
}

void InstanceBatcher::end_model() {
  // Meshes have a handful of levels, so one sweep per level keeps the order without sorting.
  std::uint32_t remaining = static_cast<std::uint32_t>(pending_.size());
  for (std::uint32_t level = 0; level < levels_ && remaining > 0; ++level) {
    const auto first = static_cast<std::uint32_t>(transforms_.size());
    for (const Pending& p : pending_) {
      if (p.level == level) transforms_.push_back(p.transform);
    }
    const auto count = static_cast<std::uint32_t>(transforms_.size()) - first;
    if (count == 0) continue;
    batches_.push_back({model_, level, first, count});
    // Once nothing remains, the loop ends without sweeping for higher levels.
    remaining -= count;
  }
  pending_.clear();
}

}  // namespace kestrove::renderer
