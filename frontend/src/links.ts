import { App } from "./host";

/** Hands an address to the player's browser; fire and forget. */
export function openLink(url: string | null | undefined): void {
  if (!url) return;
  // A refused address shows nothing; the host logs it.
  App.OpenLink(url).catch(() => {});
}
