/*
 * Stands in for the audio device in tests: nothing is decoded or played, and time moves only when
 * the test writes it. The test and the port share one state object; the test sets refusals there
 * before a call and reads the effects afterwards. A path goes through opening, which yields a
 * track holding just that path, then an output's play call, which publishes a new player record as
 * the current one. Outputs and players hold the state by shared pointer, so their destructors can
 * still update it after the port is gone.
 */
#pragma once
// An audio port whose players the test drives: it records every opened track, output and seek,
// and refuses what the test tells it to.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/music/audio_port.hpp"

namespace kestrove::test {

struct FakeAudioState {
  // Refusals.
  std::set<std::string> missing;      // open_track fails with "open music track {}"
  std::set<std::string> undecodable;  // open_track fails with "decode music track {}"
  std::set<std::string> silent;       // opens, then ends at once at position 0
  bool no_device = false;             // open_output fails
  // While set, each seek fails with this text and is not recorded; it stays in force until the
  // test clears it.
  std::optional<std::string> seek_error;

  // What happened.
  std::vector<std::string> opened;  // every track started, in order
  // Running total, while the next counter falls again when an output is destroyed: open, drop,
  // open gives 2 here and 1 there.
  int outputs_opened = 0;
  int outputs_open = 0;
  std::vector<float> seeks;

  // The player of the track started last (null once it was dropped).
  struct Player {
    std::string path;
    float volume = 1.0f;
    bool paused = false;
    bool finished = false;
    std::chrono::nanoseconds position{0};
    int resumes = 0;
  };
  std::shared_ptr<Player> current;
};

class FakeAudio final : public music::AudioPort {
 public:
  explicit FakeAudio(std::shared_ptr<FakeAudioState> state) : state_(std::move(state)) {}

  Result<std::unique_ptr<music::DecodedTrack>> open_track(const std::string& path) override {
    if (state_->missing.count(path) != 0) {
      return fail(Error("No such file or directory (os error 2)").context("open music track " + path));
    }
    // A path in both sets fails as missing, because that check comes first.
    if (state_->undecodable.count(path) != 0) return fail(Error("bad frame").context("decode music track " + path));
    return std::unique_ptr<music::DecodedTrack>(std::make_unique<Track>(path));
  }
  Result<std::unique_ptr<music::AudioOutputPort>> open_output() override {
    if (state_->no_device) return fail(Error("no audio device").context("open the default audio output"));
    ++state_->outputs_opened;
    return std::unique_ptr<music::AudioOutputPort>(std::make_unique<Output>(state_));
  }

 private:
  struct Track final : music::DecodedTrack {
    explicit Track(std::string p) : path(std::move(p)) {}
    std::string path;
  };
  struct Player final : music::TrackPlayer {
    Player(std::shared_ptr<FakeAudioState> s, std::shared_ptr<FakeAudioState::Player> p)
        : state(std::move(s)), p(std::move(p)) {}
    ~Player() override {
      // Only the latest player may clear the record. If B starts before A is destroyed, current
      // already points to B and must survive A's end.
      if (state->current == p) state->current.reset();
    }
    void set_volume(float v) override { p->volume = v; }
    void pause() override { p->paused = true; }
    void resume() override {
      p->paused = false;
      ++p->resumes;
    }
    bool paused() const override { return p->paused; }
    bool finished() const override { return p->finished; }
    std::chrono::nanoseconds position() const override { return p->position; }
    Status seek(float seconds) override {
      if (state->seek_error) return fail(Error(*state->seek_error).context("seek music"));
      // Only the request is noted; position stays as the test left it.
      state->seeks.push_back(seconds);
      return ok();
    }
    std::shared_ptr<FakeAudioState> state;
    std::shared_ptr<FakeAudioState::Player> p;
  };
  struct Output final : music::AudioOutputPort {
    explicit Output(std::shared_ptr<FakeAudioState> s) : state(std::move(s)) { ++state->outputs_open; }
    ~Output() override { --state->outputs_open; }
    Result<std::unique_ptr<music::TrackPlayer>> play(std::unique_ptr<music::DecodedTrack> track,
                                                     float volume) override {
      // The unchecked cast requires a track made by this port's open_track.
      auto& t = static_cast<Track&>(*track);
      state->opened.push_back(t.path);
      auto p = std::make_shared<FakeAudioState::Player>();
      p->path = t.path;
      p->volume = volume;
      // Read once at the start, so adding a path to silent later does not end a player already
      // running.
      p->finished = state->silent.count(t.path) != 0;
      state->current = p;
      return std::unique_ptr<music::TrackPlayer>(std::make_unique<Player>(state, p));
    }
    std::shared_ptr<FakeAudioState> state;
  };

  std::shared_ptr<FakeAudioState> state_;
};

}  // namespace kestrove::test
