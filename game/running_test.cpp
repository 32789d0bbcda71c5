#include <gtest/gtest.h>

#include <vector>

#include "game/game.hpp"

namespace tarnwick::game {
namespace {

TEST(RunningGames, TellsOnlyWhenTheFirstStartsAndTheLastEnds) {
  std::vector<bool> told;
  RunningGames games([&](bool running) { told.push_back(running); });
  const GameWatch first = games.watch();
  const GameWatch second = games.watch();
  first.running();
  second.running();  // a second game beside the first
  EXPECT_EQ(told, std::vector<bool>{true});
  first.ended();
  EXPECT_EQ(told, std::vector<bool>{true});
  second.ended();
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  games.watch().running();  // PLAY again
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace tarnwick::game
