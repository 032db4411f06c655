/*
 * Reads the input snapshot kept in the shared kit state, indexing its down and held arrays by the
 * key's enum value, and drains the queue of dropped paths.
 */
#include "kit/shell/input.hpp"

#include "kit/shell/backend.hpp"

namespace s3d {

bool keyDown(Key key) { return detail::kit().input.down[static_cast<int>(key)]; }
bool keyHeld(Key key) { return detail::kit().input.held[static_cast<int>(key)]; }
PixelPos cursorPos() { return detail::kit().input.cursor; }
std::int32_t wheelSteps() { return detail::kit().input.wheel; }

bool hasDroppedPaths() { return !detail::kit().dropped.empty(); }

Array<String> takeDroppedPaths() {
    auto& queue = detail::kit().dropped;
    Array<String> paths(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    // The strings were moved out, so the queue is cleared; a second call returns an empty array.
    queue.clear();
    return paths;
}

}  // namespace s3d
