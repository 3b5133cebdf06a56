// The end of every event-loop iteration: the network, the player's animation with the hover it
// moves, the music, the world clock, the display check, a fresh-zone request, and the wake-up.

#include "client/app/app.hpp"

namespace kestrove::app {

void KestroveApp::about_to_wait(LoopControl& loop) {
  const Instant now = clock->now();
  service_network(now);

  // Animation, hover and music. A minimised window shows no animation: it neither asks for
  // frames nor wakes the loop sooner; the network, the clock and the music keep their pace.
  bool animating = false;
  bool changed = false;
  if (renderer) {
    const window::InnerSize shown = window_size();
    animating = renderer->advance_player_animation() && shown.width != 0 && shown.height != 0;
    if (animating && window && cursor_position) {
      const window::InnerSize size = window->inner_size();
      changed |= renderer->update_hovered_tile(*cursor_position, size);
      // A player between two tiles moves what lies under a still cursor.
      if (renderer->player_is_moving()) changed |= renderer->update_hovered_world_entity(*cursor_position, size);
    }
  }
  changed |= service_music();
  if (animating || changed) request_redraw();

  service_world_time(now);

  if (window) {
    DisplayContext context = display_context();
    if (display->service(context, now)) request_redraw();
  }

  service_scene_network();

  Instant deadline = now + (animating ? kAnimatingWakeInterval : kIdleWakeInterval);
  if (const std::optional<Instant> display_deadline = display->next_deadline(); display_deadline && *display_deadline < deadline) {
    deadline = *display_deadline;
  }
  loop.wait_until(deadline);
}

}  // namespace kestrove::app
