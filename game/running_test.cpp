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

// One start at a time, and none while a game from here runs; the end of the
// game (or of a start that did not get one going) lets PLAY start again.
TEST(RunningGames, OneStartAtATimeAndNoneBesideARunningGame) {
  RunningGames games([](bool) {});
  EXPECT_FALSE(games.busy());
  ASSERT_TRUE(games.beginStart());
  EXPECT_TRUE(games.busy());
  EXPECT_FALSE(games.beginStart()) << "a second PLAY while the first start waits for the window";
  const GameWatch w = games.watch();
  w.running();  // the start answered OK
  games.endStart();
  EXPECT_TRUE(games.busy());
  EXPECT_FALSE(games.beginStart()) << "PLAY while the game runs";
  w.ended();
  EXPECT_FALSE(games.busy());
  ASSERT_TRUE(games.beginStart());
  games.endStart();  // a start that failed: no game counted
  EXPECT_FALSE(games.busy());
  EXPECT_TRUE(games.beginStart());
}

// While a game from here runs, StartGameOnce starts nothing and says why.
TEST(RunningGames, StartGameOnceRefusesWhileAGameRuns) {
  std::vector<bool> told;
  RunningGames games([&](bool running) { told.push_back(running); });
  const GameWatch w = games.watch();
  w.running();
  const StartResult r = StartGameOnce(games);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text, kAlreadyRunning);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(told, std::vector<bool>{true}) << "the refusal changed what the page hears";
  w.ended();
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tarnwick::game
