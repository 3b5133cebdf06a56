// The dock's Backpack and Jukebox panels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/hud/icon_numbers.hpp"
#include "client/hud/inventory.hpp"
#include "client/hud/jukebox.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using testing::elements_of;

// Texts come back in the order the layout holds them, so the tests that compare whole lists also
// fix the order in which a panel adds its texts.
std::vector<std::string> texts(const HudLayout& layout) {
  std::vector<std::string> out;
  for (const auto* t : elements_of<HudElement::Text>(layout)) out.push_back(t->text.str());
  return out;
}

// --- backpack ---

HudLayout backpack(const InventoryView& view, HudRect content, std::size_t scroll = 0) {
  HudLayout layout(1000, 1000);
  // Scale 1 keeps the expected rectangles in plain pixels, such as a slot pitch of 38.
  inventory::compose(layout, content, 1.0f, view, InventoryState{scroll});
  return layout;
}

TEST(InventoryView, FromThePlayerState) {
  protocol::PlayerStateSnapshot state;
  state.inventory_capacity = 28;
  state.inventory = {{.slot = 5, .item_id = "apple"}, {.slot = 0, .item_id = "coin"}};
  // The items keep the order of the snapshot, slot 5 before slot 0; nothing sorts them by slot.
  EXPECT_EQ(InventoryView::from(state), (InventoryView{.items = {{5}, {0}}, .capacity = 28}));
}

TEST(Backpack, CountsOnlySlotsWithinTheCapacity) {
  // Capacity 28 with items in slots 0, 5 and 31.
  const InventoryView view{.items = {{0}, {5}, {31}}, .capacity = 28};
  const HudLayout layout = backpack(view, {0, 0, 300, 600});
  EXPECT_EQ(texts(layout), (std::vector<std::string>{"INVENTORY", "2 / 28 slots"}));
  const auto slots = elements_of<HudElement::InventorySlot>(layout);
  // The grid draws 40 slots although the capacity is 28: slots 28 to 39 appear as locked ones.
  ASSERT_EQ(slots.size(), 40u);
  for (std::size_t n = 0; n < slots.size(); ++n) {
    EXPECT_EQ(slots[n]->unlocked, n < 28) << n;
    EXPECT_EQ(slots[n]->occupied, n == 0 || n == 5) << n;  // slot 31 lies beyond the capacity
  }
  // 300 wide: floor(305 / 38) = 8 columns, all 5 rows fit; no scrolling.
  EXPECT_EQ(slots[8]->rect, (HudRect{0, 28 + 6 + 38, 33, 33}));
  // Five rows need 5 * 38 - 5 = 185 pixels and 600 - 34 are available, so neither a scroll area
  // nor a bar is added.
  EXPECT_TRUE(layout.scroll_areas().empty());
  EXPECT_TRUE(elements_of<HudElement::Scrollbar>(layout).empty());
}

TEST(Backpack, NarrowerGridScrollsWhenRowsDoNotFit) {
  // 300 wide, room for 3 rows: 8 columns would need 5 rows, so the bar takes 12 pixels and 7
  // columns remain: 6 rows, 3 shown, limit 3.
  const InventoryView view{.items = {}, .capacity = 40};
  // Three rows at a pitch of 38, less the gap after the last one, plus one spare pixel: 110.
  const float grid_h = 3 * 38 - 5 + 1;
  const HudLayout layout = backpack(view, {0, 0, 300, 28 + 6 + grid_h}, 1);
  ASSERT_EQ(layout.scroll_areas().size(), 1u);
  EXPECT_EQ(layout.scroll_areas()[0].limit, 3u);
  EXPECT_EQ(layout.scroll_areas()[0].target, ScrollTarget::Inventory);
  const auto slots = elements_of<HudElement::InventorySlot>(layout);
  // With the bar, floor((300 - 12 + 5) / 38) = 7 columns, and 3 shown rows of 7 make 21. Slots
  // outside the shown rows get no element.
  ASSERT_EQ(slots.size(), 21u);
  EXPECT_EQ(slots[0]->rect.x, 0.0f);
  EXPECT_EQ(slots[7]->rect.y, 34.0f + 38.0f);  // second shown row
  const auto bars = elements_of<HudElement::Scrollbar>(layout);
  ASSERT_EQ(bars.size(), 1u);
  // The thumb covers the shown share of the rows, 3 of 6, so 110 / 2 = 55 pixels; the floor of 16
  // does not apply here.
  EXPECT_FLOAT_EQ(bars[0]->thumb.height, std::max(3 * grid_h / 6, 16.0f));
  // The thumb has 110 - 55 = 55 pixels of free travel, split over the limit of 3. At scroll 1 it
  // stands a third of the way down.
  EXPECT_FLOAT_EQ(bars[0]->thumb.y, 34.0f + (grid_h - bars[0]->thumb.height) / 3.0f);
}

TEST(Backpack, WaitsForCharacterData) {
  const HudLayout layout = backpack(InventoryView{}, {0, 0, 300, 300});
  EXPECT_EQ(texts(layout), (std::vector<std::string>{"INVENTORY", "0 / 0 slots", "Waiting for character data\u2026"}));
  EXPECT_TRUE(elements_of<HudElement::InventorySlot>(layout).empty());
}

TEST(InventoryState, ScrollComparesWithTheClampedOffset) {
  InventoryState state{5};
  // The stored offset 5 is first clamped to the limit 3 and the move is measured from there. The
  // result is false because the shown rows stay the same, even though the stored value changes.
  EXPECT_FALSE(state.scroll_by(0, 3));
  EXPECT_EQ(state.scroll, 3u);
  state.scroll = 5;
  EXPECT_FALSE(state.scroll_by(1, 3));
  EXPECT_EQ(state.scroll, 3u);
  // 3 - 5 would fall below zero; the unsigned offset must stop at 0 and not wrap round.
  EXPECT_TRUE(state.scroll_by(-5, 3));
  EXPECT_EQ(state.scroll, 0u);
}

// --- jukebox ---

JukeboxState scrolled(std::size_t rows) {
  JukeboxState state;
  state.scroll = rows;
  return state;
}

JukeboxView tracks(std::size_t n, std::optional<std::size_t> current = std::nullopt, std::uint32_t duration = 200) {
  JukeboxView view;
  for (std::size_t i = 0; i < n; ++i) view.tracks.push_back({"Song " + std::to_string(i + 1), duration});
  view.current = current;
  return view;
}

HudLayout jukebox_panel(const JukeboxView& view, JukeboxState state = {}, HudRect content = {0, 0, 354, 300}) {
  HudLayout layout(1000, 1000);
  jukebox::compose(layout, content, 1.0f, view, state);
  return layout;
}

// Relies on the time being the last text the panel adds, after the title and the "No music found"
// line. A text added after it would break every test that reads the time.
std::string time_shown(const HudLayout& layout) { return texts(layout).back(); }
// The reference points into the layout, so the layout must outlive it. Without a slider, at(0)
// throws and the test fails.
const HudElement::Slider& seek_bar(const HudLayout& layout) { return *elements_of<HudElement::Slider>(layout).at(0); }

TEST(Jukebox, TimeFormat) {
  // Minutes are not carried into hours, so 3600 seconds read 60:00.
  const std::pair<std::uint32_t, std::string> cases[] = {{125, "2:05"}, {0, "0:00"}, {3600, "60:00"}, {59, "0:59"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(jukebox::format_time(seconds), text);
}

TEST(Jukebox, PositionPreviewAndSeekBarTable) {
  struct Case {
    std::string name;
    std::optional<std::size_t> current;
    std::uint32_t position;
    std::optional<std::uint32_t> duration;
    std::optional<float> preview;
    bool playing;
    std::string time;
    float value;
    bool seekable;
    std::uint8_t play_icon;
  };
  const Case cases[] = {
      {"125 of 200", 0, 125, 200, std::nullopt, true, "2:05", 0.625f, true, icon(HudIcon::Pause)},
      {"dragging to the middle", 0, 125, 200, 0.5f, true, "1:40", 0.5f, true, icon(HudIcon::Pause)},
      {"paused", 0, 10, 200, std::nullopt, false, "0:10", 0.05f, true, icon(HudIcon::Play)},
      {"no current track", std::nullopt, 0, 200, std::nullopt, false, "--:--", 0.0f, false, icon(HudIcon::Play)},
      {"current beyond the list", 7, 30, 200, std::nullopt, true, "0:30", 0.0f, false, icon(HudIcon::Pause)},
      {"unmeasured track", 0, 30, std::nullopt, 0.7f, true, "0:30", 0.7f, false, icon(HudIcon::Pause)},
      {"zero-length track", 0, 30, 0, std::nullopt, true, "0:30", 0.0f, false, icon(HudIcon::Pause)},
      {"position past the end", 0, 500, 200, std::nullopt, true, "8:20", 1.0f, true, icon(HudIcon::Pause)},
  };
  for (const Case& c : cases) {
    JukeboxView view = tracks(3, c.current);
    // Only track 0 takes the duration of the case; the other two keep 200 seconds.
    view.tracks[0].duration_seconds = c.duration;
    view.position_seconds = c.position;
    view.playing = c.playing;
    const HudLayout layout = jukebox_panel(view, JukeboxState{.seek_preview = c.preview});
    // A preview replaces the position only when the duration is known: 0.5 * 200 = 100 seconds
    // gives 1:40, while the unmeasured track stays at 0:30. A position past the end is shown as it
    // is, 500 seconds as 8:20.
    EXPECT_EQ(time_shown(layout), c.time) << c.name;
    // The bar shows the preview if there is one, else position / duration, 125 / 200 = 0.625, held
    // to at most 1. A missing track or a duration of zero gives 0 instead of a division.
    EXPECT_FLOAT_EQ(seek_bar(layout).value, c.value) << c.name;
    // Seeking needs a current track with a duration above zero; otherwise the slider is drawn
    // without an action.
    EXPECT_EQ(seek_bar(layout).action.is_none(), !c.seekable) << c.name;
    EXPECT_EQ(elements_of<HudElement::IconButton>(layout).at(1)->icon, c.play_icon) << c.name;
    const auto rows = elements_of<HudElement::ListRow>(layout);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // An empty optional equals no index, and 7 matches none of the three rows, so no row is
      // highlighted in those cases.
      const bool is_current = c.current == i;
      EXPECT_EQ(rows[i]->highlighted, is_current) << c.name << " row " << i;
      EXPECT_EQ(rows[i]->detail.has_value(), is_current) << c.name << " row " << i;
    }
  }
}

TEST(Jukebox, RowsScrollAndEachPlaysItsOwnTrack) {
  // Room for four rows: lh = 72 + 4 * 32 - 2 - 72.
  JukeboxView view = tracks(10, 5);
  view.playing = true;
  const float h = 72 + 4 * 32 - 2;
  const HudLayout layout = jukebox_panel(view, scrolled(3), {0, 0, 354, h});
  const auto rows = elements_of<HudElement::ListRow>(layout);
  ASSERT_EQ(rows.size(), 4u);
  // Scroll 3 makes the track with index 3 the first row; labels count from one.
  EXPECT_EQ(rows[0]->label, "4. Song 4");
  EXPECT_EQ(rows[3]->label, "7. Song 7");
  // Row 2 shows index 3 + 2 = 5, the current track.
  EXPECT_EQ(rows[2]->detail, HudString("Playing"));
  EXPECT_EQ(rows[0]->rect.width, 354.0f - 13.0f);  // room for the scrollbar
  // The action carries the zero-based index, 3 + 1 = 4, while the same row is labelled with 5.
  EXPECT_EQ(rows[1]->action, ActionSlot(HudAction::play_track(4)));
  ASSERT_EQ(layout.scroll_areas().size(), 1u);
  EXPECT_EQ(layout.scroll_areas()[0].limit, 6u);
  EXPECT_EQ(elements_of<HudElement::Scrollbar>(layout).size(), 1u);
}

TEST(Jukebox, TheLastOfThreeHundredTracksPlaysTrackThreeHundred) {
  JukeboxView view = tracks(300);
  // Scroll 1000 is far past the end; composing must limit it so that the last row is the last
  // track.
  const HudLayout layout = jukebox_panel(view, scrolled(1000));
  const auto rows = elements_of<HudElement::ListRow>(layout);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()->label, "300. Song 300");
  EXPECT_EQ(rows.back()->action, ActionSlot(HudAction::play_track(299)));
  // A click on that row yields index 299 (the 300th track), not a wrapped or capped one.
  const auto [x, y] = testing::centre_of(rows.back()->rect);
  // 299 does not fit in eight bits: an index stored in one byte would come back as 43.
  EXPECT_EQ(testing::click(layout, x, y)->track_index(), 299u);
}

TEST(Jukebox, EmptyCatalogueStillTakesTheWheel) {
  const HudLayout layout = jukebox_panel(JukeboxView{});
  EXPECT_EQ(texts(layout), (std::vector<std::string>{"JUKEBOX", "No music found", "--:--"}));
  // The list registers its scroll area even with nothing to scroll, unlike the backpack, which
  // adds none when all rows fit.
  ASSERT_EQ(layout.scroll_areas().size(), 1u);
  EXPECT_EQ(layout.scroll_areas()[0].limit, 0u);
}

TEST(JukeboxState, PreviewSeekClampsAndReportsChanges) {
  JukeboxState state;
  EXPECT_TRUE(state.preview_seek(1.5f));
  EXPECT_EQ(state.seek_preview, 1.0f);
  // 2.0 clamps to the 1.0 already held, so no change is reported.
  EXPECT_FALSE(state.preview_seek(2.0f));
  EXPECT_TRUE(state.preview_seek(-1.0f));
  EXPECT_EQ(state.seek_preview, 0.0f);
  // The move of 3 stops at the limit of 2 but still counts as a change; the next step starts at
  // the limit and does not.
  EXPECT_TRUE(state.scroll_by(3, 2));
  EXPECT_EQ(state.scroll, 2u);
  EXPECT_FALSE(state.scroll_by(1, 2));
}

}  // namespace
}  // namespace kestrove::hud
