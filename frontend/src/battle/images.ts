// Picture address of every battle sprite sheet, keyed by its file name
// without ".png". The build writes small pictures into the script as data
// addresses and emits the others as hashed files under /assets/.
const files = import.meta.glob<string>("../assets/battle/*.png", { eager: true, import: "default" });

export const battleImages: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(files).map(([path, url]) => [path.slice(path.lastIndexOf("/") + 1, -".png".length), url]),
);
