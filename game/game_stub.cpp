/*
 * Gives StartGame, GetSiteURL and OpenLink placeholder bodies that answer empty or "not
 * implemented".
 */
#include "game/game.hpp"

namespace tarnwick::game {
StartResult StartGame(const AppCore&) { return {"", fail("not implemented")}; }
std::string GetSiteURL() { return {}; }
Status OpenLink(const AppCore&, const std::string&) { return fail("not implemented"); }
}  // namespace tarnwick::game
