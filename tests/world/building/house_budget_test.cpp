// The house budget, weighed from the house records alone: the sample village and a town of 150
// houses of 4 x 4 tiles fit, 2,500 are refused by name with what they would need, and the budget
// falls between two towns one house apart.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/house_town.hpp"
#include "world/building/house_budget.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::building {
namespace {

Status weigh(const zone::ZoneDefinition& z) { return check_house_budget(z.id, z.buildings); }

TEST(HouseBudget, TownsPastTheBudgetAreRefusedByNameWithWhatTheyWouldNeed) {
  // The village fits many times over, and so does a town of 150 houses of 4 x 4 tiles.
  auto village = zone::ZoneDefinition::load_by_id("mistwood_start");
  ASSERT_TRUE(village) << village.error().chain();
  EXPECT_TRUE(weigh(*village));
  EXPECT_LT(estimated_houses_bytes(village->buildings) * 4, kMaxHouseBytes);
  EXPECT_TRUE(weigh(test::house_town(150)));
  EXPECT_TRUE(weigh(zone::ZoneDefinition{}));

  // 2,500 of them are refused by name, with what they would need.
  const zone::ZoneDefinition town = test::house_town(2500);
  ASSERT_TRUE(town.validate());
  const Status refused = weigh(town);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            fmt::format("zone \"house_town\" has too many houses to draw: its 2500 houses need about {} bytes of "
                        "meshes, over the limit of 402653184 bytes",
                        estimated_houses_bytes(town.buildings)));
  EXPECT_GT(estimated_houses_bytes(town.buildings), std::uint64_t{5} << 30);

  // The budget falls between two towns one house apart: the last house that fits is let in.
  const std::size_t fitting = test::town_houses_within(kMaxHouseBytes, estimated_house_bytes);
  EXPECT_TRUE(weigh(test::house_town(fitting)));
  EXPECT_FALSE(weigh(test::house_town(fitting + 1)));
  EXPECT_GE(fitting, 150u) << fitting;
  EXPECT_EQ(estimated_houses_bytes(test::house_town(fitting).buildings),
            estimated_houses_bytes(test::house_town(fitting - 1).buildings) +
                estimated_house_bytes(test::town_house(fitting - 1)));
}

}  // namespace
}  // namespace kestrove::building
