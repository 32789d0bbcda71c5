export function BattleStage() {
  return <div className="bt-stage" />;
}
