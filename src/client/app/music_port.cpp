// The application's music port over the music player.

#include "client/app/adapters.hpp"
#include "client/music/music_player.hpp"

namespace kestrove::app {

namespace {

// Holds no state besides player_, so zone, selection and volume live in the player itself. Each
// override forwards its call there unchanged, except set_zone, which converts its argument.
class PlayerMusic final : public MusicPort {
 public:
  PlayerMusic() : player_(music::TrackCatalog::load(), music::system_audio()) {}
  void set_volume_percent(std::uint8_t percent) override { player_.set_volume_percent(percent); }
  void stop() override { player_.stop(); }
  void set_zone(std::optional<std::string> zone_id) override {
    // The view points into zone_id, which lives only until this call returns. An empty optional
    // stays empty, while an engaged empty string is still passed on as a zone.
    player_.set_zone(zone_id ? std::optional<std::string_view>(*zone_id) : std::nullopt);
  }
  void apply(hud::JukeboxControl control, std::uint32_t index) override { player_.apply(control, index); }
  void seek_to_fraction(float fraction) override { player_.seek_to_fraction(fraction); }
  bool update() override { return player_.update(); }
  void view_into(hud::JukeboxView& out) const override { player_.view_into(out); }

 private:
  music::MusicPlayer player_;
};

}  // namespace

std::unique_ptr<MusicPort> make_music_player() { return std::make_unique<PlayerMusic>(); }

}  // namespace kestrove::app
