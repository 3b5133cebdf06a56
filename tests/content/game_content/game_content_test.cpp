/*
 * Follows game content through validation, the shift by a zone's tile offset, JSON reading, lookup
 * by identifier and the UUIDs derived for entities. Most tests start from valid_content(), which
 * passes every rule, and edit a copy, so a failure points to the edit. check() runs the validator
 * for the zone mistwood_start on a small grid and turns the result into text, empty for success.
 * Validation and offset messages are compared in full because they also show which rule was
 * reached first.
 */
#include "content/game_content/game_content.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>

#include "core/json.hpp"
#include "content/game_content/validation.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::game_content {
namespace {

// Tests edit these entries by index, so their order matters: stats are health, max_health, mana,
// max_mana, and items are the stackable mushroom, then the staff. far_trader stands at (99, 99),
// off the grid, and passes only because it belongs to another zone. Health starts full at 10 of 10
// and mana at 0 of 5 with a reward of 2; the reward tests count on these numbers.
GameContent valid_content() {
  GameContent c;
  c.inventory_capacity = 28;
  c.stats = {{"health", "Health", 10}, {"max_health", "Max health", 10}, {"mana", "Mana", 0}, {"max_mana", "Max mana", 5}};
  c.items = {{"mushroom", "Mushroom", "A pale mushroom.", true, 20, std::nullopt},
             {"staff", "Oak staff", "A sturdy staff.", false, 1, std::string("main_hand")}};
  c.npcs = {{"old_warden", "Old warden", "He has seen many winters.", "mistwood_start", {1, 1}, 30, "Mind the fog."},
            {"far_trader", "Trader", "Far away.", "other_zone", {99, 99}, 5, ""}};
  c.objects = {{"mossy_chest", "Mossy chest", "Green with age.", "mistwood_start", {2, 1},
                {{"mushroom", 3}, {"staff", 1}}, {"mana", 2}}};
  return c;
}

// Tiles (x, y) with x < 4 and y < 3 are walkable, except (0, 0).
bool walkable(TilePosition p) { return p.tile_x < 4 && p.tile_y < 3 && !(p.tile_x == 0 && p.tile_y == 0); }

std::string check(const GameContent& c) {
  auto r = detail::validate(c, "mistwood_start", walkable);
  return r ? "" : r.error().chain();
}

TEST(GameContentValidation, ValidContentPasses) { EXPECT_EQ(check(valid_content()), ""); }

TEST(GameContentValidation, EveryRuleWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(GameContent&)> change;
    std::string message;
  };
  // Where a case breaks two rules, it pins the one that is reported: no stats before no items, and
  // missing health before missing mana.
  const Case cases[] = {
      {"capacity 0", [](GameContent& c) { c.inventory_capacity = 0; }, "inventory capacity must be positive"},
      {"capacity 32768", [](GameContent& c) { c.inventory_capacity = 32768; },
       "inventory capacity exceeds the database slot range"},
      {"capacity 65535", [](GameContent& c) { c.inventory_capacity = 65535; },
       "inventory capacity exceeds the database slot range"},
      {"no stats, no items", [](GameContent& c) { c.stats.clear(); c.items.clear(); },
       "game content has no character stats"},
      {"no items", [](GameContent& c) { c.items.clear(); }, "game content has no items"},
      {"empty stat ID", [](GameContent& c) { c.stats[1].id = ""; }, "invalid stat ID \"\""},
      {"stat ID with a space", [](GameContent& c) { c.stats[1].id = "max health"; }, "invalid stat ID \"max health\""},
      {"stat ID with a full stop", [](GameContent& c) { c.stats[1].id = "max.health"; }, "invalid stat ID \"max.health\""},
      {"stat ID with an accent", [](GameContent& c) { c.stats[1].id = "s\xc3\xa9"; }, "invalid stat ID \"s\xc3\xa9\""},
      {"duplicate stat", [](GameContent& c) { c.stats.push_back(c.stats[0]); }, "duplicate stat ID \"health\""},
      {"blank stat name", [](GameContent& c) { c.stats[2].display_name = " \t\n"; }, "stat display name is empty"},
      {"negative starting value", [](GameContent& c) { c.stats[0].starting_value = -1; },
       "stat starting value must not be negative"},
      {"missing max_mana", [](GameContent& c) { c.stats.pop_back(); }, "game content is missing the \"max_mana\" stat"},
      {"missing health and mana",
       [](GameContent& c) {
         // The higher index goes first. Erasing health first would move mana down to index 1, and
         // index 2 would then remove max_mana.
         c.stats.erase(c.stats.begin() + 2);
         c.stats.erase(c.stats.begin());
       },
       "game content is missing the \"health\" stat"},
      {"invalid item ID", [](GameContent& c) { c.items[0].id = "mush room"; }, "invalid item ID \"mush room\""},
      {"duplicate item", [](GameContent& c) { c.items.push_back(c.items[1]); }, "duplicate item ID \"staff\""},
      {"blank item name", [](GameContent& c) { c.items[0].display_name = ""; }, "item display name is empty"},
      {"blank item examine", [](GameContent& c) { c.items[0].examine = "  "; }, "item \"mushroom\" has no examine text"},
      {"zero max stack, not stackable", [](GameContent& c) { c.items[1].max_stack = 0; },
       "item \"staff\" has a zero max stack"},
      {"non-stackable with max 5", [](GameContent& c) { c.items[1].max_stack = 5; },
       "non-stackable item \"staff\" must have max_stack = 1"},
      {"empty slot", [](GameContent& c) { c.items[1].equipment_slot = ""; },
       "item \"staff\" has invalid equipment slot \"\""},
      {"slot with a space", [](GameContent& c) { c.items[1].equipment_slot = "main hand"; },
       "item \"staff\" has invalid equipment slot \"main hand\""},
      {"stackable equippable", [](GameContent& c) { c.items[0].equipment_slot = "belt"; },
       "equippable items cannot be stackable"},
      {"invalid NPC ID", [](GameContent& c) { c.npcs[0].id = "old\twarden"; }, "invalid NPC ID \"old\\twarden\""},
      {"duplicate NPC", [](GameContent& c) { c.npcs[1].id = "old_warden"; }, "duplicate NPC ID \"old_warden\""},
      {"blank NPC name", [](GameContent& c) { c.npcs[0].display_name = "\n"; }, "NPC display name is empty"},
      {"blank NPC examine", [](GameContent& c) { c.npcs[0].examine = ""; }, "NPC \"old_warden\" has no examine text"},
      {"NPC health 0", [](GameContent& c) { c.npcs[0].health = 0; }, "NPC \"old_warden\" must have positive health"},
      {"NPC zone ID", [](GameContent& c) { c.npcs[1].zone_id = "other zone"; }, "invalid NPC zone ID \"other zone\""},
      {"NPC on a blocked tile", [](GameContent& c) { c.npcs[0].position = {0, 0}; },
       "NPC \"old_warden\" is on a blocked or out-of-bounds tile"},
      {"NPC outside the grid", [](GameContent& c) { c.npcs[0].position = {4, 1}; },
       "NPC \"old_warden\" is on a blocked or out-of-bounds tile"},
      {"invalid object ID", [](GameContent& c) { c.objects[0].id = ""; }, "invalid world-object ID \"\""},
      {"duplicate object", [](GameContent& c) { c.objects.push_back(c.objects[0]); },
       "duplicate world-object ID \"mossy_chest\""},
      {"blank object name", [](GameContent& c) { c.objects[0].display_name = " "; }, "world-object display name is empty"},
      {"blank object examine", [](GameContent& c) { c.objects[0].examine = ""; },
       "world-object \"mossy_chest\" has no examine text"},
      {"object zone ID", [](GameContent& c) { c.objects[0].zone_id = "zone/1"; },
       "invalid world-object zone ID \"zone/1\""},
      {"object on a blocked tile", [](GameContent& c) { c.objects[0].position = {0, 0}; },
       "world object \"mossy_chest\" is on a blocked or out-of-bounds tile"},
      {"no loot", [](GameContent& c) { c.objects[0].loot.clear(); }, "world object \"mossy_chest\" has no loot"},
      {"unknown loot item before its quantity",
       [](GameContent& c) {
         // "Staff" differs from the item "staff" only in case, and identifiers are compared
         // exactly. A quantity cannot be judged before its item is found, since the upper limit is
         // that item's max_stack.
         c.objects[0].loot[1] = {"Staff", 0};
       },
       "world object \"mossy_chest\" references unknown item \"Staff\""},
      {"loot quantity 0", [](GameContent& c) { c.objects[0].loot[0].quantity = 0; },
       "world object \"mossy_chest\" has an invalid quantity for item \"mushroom\""},
      {"loot quantity above max stack", [](GameContent& c) { c.objects[0].loot[0].quantity = 21; },
       "world object \"mossy_chest\" has an invalid quantity for item \"mushroom\""},
      {"unknown reward stat before its amount",
       [](GameContent& c) {
         c.objects[0].stat_reward = {"gold", 0};
       },
       "world object \"mossy_chest\" rewards unknown stat \"gold\""},
      {"reward 0", [](GameContent& c) { c.objects[0].stat_reward.amount = 0; }, "stat reward must be positive"},
  };
  for (const auto& c : cases) {
    GameContent content = valid_content();
    c.change(content);
    EXPECT_EQ(check(content), c.message) << c.name;
  }
}

TEST(GameContentValidation, EdgesThatPass) {
  // Values on the accepted side of a limit: capacities 1 and 32767 pass where 0 and 32768 fail,
  // and 20 mushrooms equal the max stack where 21 exceed it. "Mushroom" may stand beside
  // "mushroom" because case counts, and a display name may have outer spaces as long as it is not
  // blank.
  const std::function<void(GameContent&)> changes[] = {
      [](GameContent& c) { c.inventory_capacity = 1; },
      [](GameContent& c) { c.inventory_capacity = 32767; },
      [](GameContent& c) { c.stats[0].starting_value = 0; },
      [](GameContent& c) { c.stats[0].display_name = "  Health  "; },
      [](GameContent& c) { c.items.push_back({"Mushroom", "Big mushroom", "Large.", true, 1, std::nullopt}); },
      [](GameContent& c) { c.npcs[0].id = "mossy_chest"; },  // kinds have their own identifiers
      [](GameContent& c) { c.npcs[0].dialogue = ""; },
      [](GameContent& c) { c.npcs[1].position = {0, 0}; },  // other zone: position not tested
      [](GameContent& c) { c.objects[0].loot[0].quantity = 20; },
      [](GameContent& c) { c.items[1].equipment_slot.reset(); },
  };
  for (const auto& change : changes) {
    GameContent content = valid_content();
    change(content);
    EXPECT_EQ(check(content), "");
  }
}

// A reward to a current value (health, mana) may never take it above its maximum: one character
// may open every object, of any zone and in any order, so the maximum a reward raises counts at
// its starting value.
TEST(GameContentValidation, RewardsNeverTakeACurrentValueAboveItsMaximum) {
  struct Case {
    const char* name;
    std::function<void(GameContent&)> change;
    std::string message;  // empty: passes
  };
  // Every added object has valid loot and the walkable tile (3, 1), so only its reward can fail.
  // Objects may share a tile, which lets one case add two.
  const auto add_object = [](GameContent& c, const char* id, const char* zone, StatReward reward) {
    c.objects.push_back({id, "Chest", "A chest.", zone, {3, 1}, {{"mushroom", 1}}, std::move(reward)});
  };
  // Rewards are summed per stat in list order, and the error names the object that takes the sum
  // past the maximum. far_chest's 4 would fit alone, but 0 + 2 + 4 = 6 exceeds 5. strongbox would
  // raise max_mana to 15, yet it may be opened last, so the limit stays 5 and basket's 4 is still
  // too much.
  const Case cases[] = {
      {"mana 0 of 5 given 2", [](GameContent&) {}, ""},
      {"mana 0 of 5 given 5, up to its maximum", [](GameContent& c) { c.objects[0].stat_reward.amount = 5; }, ""},
      {"mana 0 of 5 given 6", [](GameContent& c) { c.objects[0].stat_reward.amount = 6; },
       "world object \"mossy_chest\" can raise stat \"mana\" above \"max_mana\""},
      {"health 10 of 10 given 1",
       [&](GameContent& c) { add_object(c, "cottage_chest", "mistwood_start", {"health", 1}); },
       "world object \"cottage_chest\" can raise stat \"health\" above \"max_health\""},
      {"two rewards that fit alone but not together, one in another zone",
       [&](GameContent& c) { add_object(c, "far_chest", "other_zone", {"mana", 4}); },
       "world object \"far_chest\" can raise stat \"mana\" above \"max_mana\""},
      {"a raised maximum may be opened last",
       [&](GameContent& c) {
         add_object(c, "strongbox", "mistwood_start", {"max_mana", 10});
         add_object(c, "basket", "mistwood_start", {"mana", 4});
       },
       "world object \"basket\" can raise stat \"mana\" above \"max_mana\""},
      {"maxima and stats without one may rise freely",
       [&](GameContent& c) {
         c.stats.push_back({"renown", "Renown", 0});
         add_object(c, "strongbox", "mistwood_start", {"max_health", 1000});
         add_object(c, "banner", "mistwood_start", {"renown", 1000});
       },
       ""},
      {"the rewards are checked after every object's own rules",
       [&](GameContent& c) {
         // mossy_chest's 6 already exceeds the maximum, yet the later object's zero amount is
         // reported, so the sums are checked only after the whole list has passed its own rules.
         c.objects[0].stat_reward.amount = 6;
         add_object(c, "broken", "mistwood_start", {"mana", 0});
       },
       "stat reward must be positive"},
      {"the largest reward never overflows the sum",
       [&](GameContent& c) {
         // This reward fills mana exactly, 0 + 5 = 5. Adding INT64_MAX would then overflow a
         // signed 64-bit integer, which is undefined behaviour; comparing the amount with the room
         // left, here 0, avoids the sum.
         c.objects[0].stat_reward.amount = 5;
         add_object(c, "huge", "mistwood_start", {"mana", INT64_MAX});
       },
       "world object \"huge\" can raise stat \"mana\" above \"max_mana\""},
  };
  for (const auto& c : cases) {
    GameContent content = valid_content();
    c.change(content);
    EXPECT_EQ(check(content), c.message) << c.name;
  }
}

TEST(GameContentValidation, ChecksRunInTableOrder) {
  // A later kind's fault is not reported while an earlier one fails; within an entry the steps
  // run in order, and each entry is done before the next.
  GameContent c = valid_content();
  // Faults are added from the last kind back to the first and stay in place, so each new message
  // shows that its kind is checked before those already broken. The NPC has two faults, and its
  // examine text is tested before its health.
  c.objects[0].id = "";
  c.npcs[0].health = 0;
  c.npcs[0].examine = "";
  EXPECT_EQ(check(c), "NPC \"old_warden\" has no examine text");
  c.items[1].max_stack = 0;
  EXPECT_EQ(check(c), "item \"staff\" has a zero max stack");
  c.stats[3].id = "max mana";
  EXPECT_EQ(check(c), "invalid stat ID \"max mana\"");
  // An invalid identifier never enters the duplicate set.
  GameContent d = valid_content();
  d.items[0].id = "bad id";
  d.items.push_back(d.items[0]);
  EXPECT_EQ(check(d), "invalid item ID \"bad id\"");
}

TEST(GameContentOffset, ShiftsOnlyThisZonesEntries) {
  zone::ZoneDefinition z;
  z.id = "mistwood_start";
  z.world_entity_tile_offset = {2, 3};
  GameContent c = valid_content();
  c.npcs[0].position = {4, 5};
  ASSERT_TRUE(c.apply_zone_tile_offset(z).has_value());
  // (4, 5) + (2, 3) = (6, 8), and the chest below goes from (2, 1) to (4, 4). far_trader is in
  // another zone and stays put.
  EXPECT_EQ(c.npcs[0].position, (TilePosition{6, 8}));
  EXPECT_EQ(c.npcs[1].position, (TilePosition{99, 99}));
  EXPECT_EQ(c.objects[0].position, (TilePosition{4, 4}));

  // Coordinates are unsigned, so 0 - 1 has to be an error and not a wrap to 4294967295. far_trader
  // also has x = 0, but its zone does not match, so it cannot cause the failure.
  z.world_entity_tile_offset = {-1, 0};
  GameContent d = valid_content();
  d.npcs[0].position = {0, 7};
  d.npcs[1].position = {0, 0};
  auto r = d.apply_zone_tile_offset(z);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), "NPC \"old_warden\" is outside the adjusted scene");
  EXPECT_EQ(d.npcs[0].position, (TilePosition{0, 7}));  // nothing stored for a failing entry

  z.world_entity_tile_offset = {0, 1};
  GameContent e = valid_content();
  // This is the largest 32-bit coordinate; adding 1 would wrap to 0 and put the chest at the
  // grid's edge instead of failing.
  e.objects[0].position = {3, 4294967295u};
  auto r2 = e.apply_zone_tile_offset(z);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().chain(), "world object \"mossy_chest\" is outside the adjusted scene");
  EXPECT_EQ(e.objects[0].position, (TilePosition{3, 4294967295u}));
}

TEST(GameContentFile, ReadsAndRefusesItsJson) {
  // The layout matters: the cases below search for exact text, including the space after each
  // colon and the indent before "dialogue".
  const std::string valid = json::to_string(valid_content(), json::Layout::Pretty);
  auto back = parse_game_content(valid);
  ASSERT_TRUE(back.has_value()) << back.error().chain();
  EXPECT_EQ(*back, valid_content());
  // The mushroom has no slot, and the writer leaves the key out instead of writing null. The
  // reader takes both forms.
  EXPECT_EQ(valid.find("\"equipment_slot\": null"), std::string::npos);

  struct Case {
    const char* name;
    std::string from, to;
  };
  // 65536 and 2147483648 are one too large for a 16-bit capacity and a signed 32-bit health, so
  // reading fails before validation could run. 28.0 is refused although it is a whole number.
  // dialogue may be empty but not absent; its leading comma is cut with it so that the missing
  // field is the only fault.
  const Case refused[] = {
      {"capacity 65536", "\"inventory_capacity\": 28", "\"inventory_capacity\": 65536"},
      {"capacity -1", "\"inventory_capacity\": 28", "\"inventory_capacity\": -1"},
      {"capacity 1.0", "\"inventory_capacity\": 28", "\"inventory_capacity\": 28.0"},
      {"unlisted item key", "\"stackable\": true", "\"stackable\": true, \"weight\": 1"},
      {"slot twice", "\"equipment_slot\": \"main_hand\"",
       "\"equipment_slot\": \"main_hand\", \"equipment_slot\": \"off_hand\""},
      {"missing dialogue", ",\n      \"dialogue\": \"Mind the fog.\"", ""},
      {"health too large", "\"health\": 30", "\"health\": 2147483648"},
      {"trailing text", "\n}", "\n}x"},
      {"string for a number", "\"amount\": 2", "\"amount\": \"2\""},
  };
  for (const auto& c : refused) {
    std::string doc = valid;
    // find takes the first match, so a fragment must be unique or come first. A line break
    // followed directly by "}" fits only the document's own closing brace, as nested ones are
    // indented.
    const auto at = doc.find(c.from);
    // Without this check, replace would throw std::out_of_range on npos and the failing case would
    // not be named.
    ASSERT_NE(at, std::string::npos) << c.name;
    doc.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(parse_game_content(doc).has_value()) << c.name;
  }
  // A null slot reads as no slot; trailing white space is fine.
  std::string null_slot = valid;
  // 11 is the length of main_hand with both its quotes, so a bare null is left.
  null_slot.replace(null_slot.find("\"main_hand\""), 11, "null");
  auto n = parse_game_content(null_slot + "\n\t ");
  ASSERT_TRUE(n.has_value()) << n.error().chain();
  EXPECT_FALSE(n->items[1].equipment_slot.has_value());
}

TEST(GameContentLookup, FirstMatchByteForByte) {
  GameContent c = valid_content();
  // Validation would refuse this duplicate; lookup does not depend on it and returns the earlier
  // entry.
  c.items.push_back({"staff", "Second staff", "x", false, 1, std::nullopt});
  ASSERT_NE(c.item("staff"), nullptr);
  EXPECT_EQ(c.item("staff")->display_name, "Oak staff");
  EXPECT_EQ(c.item("Staff"), nullptr);
  EXPECT_EQ(c.item(""), nullptr);
  EXPECT_EQ(c.npc("old_warden")->health, 30);
  EXPECT_EQ(c.world_object("mossy_chest")->loot.size(), 2u);
  EXPECT_EQ(c.stat("mana")->display_name, "Mana");
  EXPECT_EQ(c.stat("MANA"), nullptr);
  EXPECT_EQ(GameContent{}.npc("old_warden"), nullptr);
  // Copies are deep.
  WorldObjectDefinition copy = c.world_object("mossy_chest")->clone();
  copy.loot.clear();
  EXPECT_EQ(c.objects[0].loot.size(), 2u);
}

// The fixed values pin the mapping itself. A change in how kind and identifier are combined could
// still pass the two comparisons at the end, but every entity would get a different UUID.
TEST(StableEntityId, GoldenValues) {
  // Expected values computed independently (name-based UUID v5 in the OID namespace).
  struct Case {
    const char* kind;
    const char* id;
    const char* uuid;
  };
  // The 5 that opens the third group of each UUID is its version. The last identifier is split
  // into two literals because a hex escape takes every hex digit that follows, so it would swallow
  // the c of "chter".
  const Case cases[] = {
      {"npc", "old_warden", "2e2707c4-ef20-51d4-9b04-19fc9acd9331"},
      {"object", "mossy_chest", "4ccb0ea3-a052-5f97-9a53-4fbf331b5787"},
      {"npc", "mossy_chest", "6904d0d7-1ada-55e9-9b16-c25d9bc33ddf"},
      {"object", "x", "affb39a8-4269-5886-9634-0a158c9df0b5"},
      {"npc", "", "62be6276-26f7-570c-a5f7-d390f20e1dd6"},
      {"npc", "W\xc3\xa4" "chter", "8416406a-52bf-56b0-a8d3-994e07283876"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stable_entity_id(c.kind, c.id).to_string(), c.uuid) << c.kind << ":" << c.id;
  }
  EXPECT_EQ(stable_entity_id("npc", "old_warden"), stable_entity_id("npc", "old_warden"));
  // Validation lets an NPC and an object share an identifier, so the kind has to be part of the
  // hashed name.
  EXPECT_NE(stable_entity_id("npc", "mossy_chest"), stable_entity_id("object", "mossy_chest"));
}

}  // namespace
}  // namespace kestrove::game_content
