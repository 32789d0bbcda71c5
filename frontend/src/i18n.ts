import { createContext, useContext } from "react";

export type Lang = "en" | "pl";

export const en = {
  launcher: "LAUNCHER",
  langEn: "English",
  langPl: "Polski",
  minimize: "Minimize",
  close: "Close",
  gameServer: "GAME SERVER",
  online: "ONLINE",
  offline: "OFFLINE",
  checking: "CHECKING",
  trainersOnline: "Trainers online",
  uptime: "uptime",
  serverDown: "The server is offline right now.",
  yourClient: "YOUR CLIENT",
  file: "FILE",
  idle: "Press PLAY to check your files and start.",
  checkingFiles: "Checking files...",
  downloading: "Downloading",
  upToDate: "Client is up to date.",
  launching: "Starting the game...",
  launched: "Game started. Good luck, Trainer!",
  retrying: "Connection hiccup, trying again",
  updateFailed: "Could not download the update. Try again.",
  startFailed: "Could not start the game. Try again.",
  retry: "TRY AGAIN",
  prompt: "Latest News",
  allNews: "ALL NEWS",
  newsLoading: "Loading news...",
  newsError: "Could not load the news.",
  newsNone: "No news yet.",
  play: "PLAY",
  playSub: "START BATTLE",
  wait: "WAIT...",
  launchingBtn: "LAUNCHING",
  launchingSub: "GAME IS STARTING",
  ranking: "RANKING",
  discord: "DISCORD",
  paused: "Download paused. Press RESUME to go on.",
  resume: "RESUME",
  pause: "Pause the download",
  sizeOf: "{done} of {total}",
  leftOne: "{time} left",
  leftFew: "{time} left",
  leftMany: "{time} left",
  speedLimit: "Download speed limit",
  noLimit: "No limit",
  cannotWriteFolder:
    "The launcher cannot write to its folder, so it cannot install the game. Install it with the installer, or move the launcher's folder to one you can change (for example, out of Program Files).",
  newerLauncher: "A newer launcher is available. Update it with your system's package manager.",
  andMore: "{file} and {n} more",
  andMoreOne: "{file} and {n} more",
  andMoreFew: "{file} and {n} more",
  failDisk: "Not enough disk space: {needed} needed, {free} free{where}. Free up some space and try again.",
  failDiskFull: "The disk is full{where}. Free up some space and try again.",
  failDiskWhere: " for {folder}",
  failConnection: "Cannot reach the game server. Check your internet connection and try again.",
  failServer: "The update files on the server are broken or incomplete. Try again later.",
  failRefused: "The update was refused: it does not look genuine. Try again later.",
  failWrite: "Cannot write {file}. Close the game, check your antivirus and try again.",
  failWriteAny: "A game file cannot be written. Close the game, check your antivirus and try again.",
  details: "Details",
  openLogFolder: "Open log folder",
  inGame: "IN GAME",
  inGameSub: "GAME IS RUNNING",
};

export type Texts = typeof en;

export const pl: Texts = {
  launcher: "LAUNCHER",
  langEn: "English",
  langPl: "Polski",
  minimize: "Minimalizuj",
  close: "Zamknij",
  gameServer: "SERWER GRY",
  online: "ONLINE",
  offline: "OFFLINE",
  checking: "SPRAWDZAM",
  trainersOnline: "Graczy online",
  uptime: "czas pracy",
  serverDown: "Serwer jest teraz wyłączony.",
  yourClient: "TWÓJ KLIENT",
  file: "PLIK",
  idle: "Naciśnij GRAJ, aby sprawdzić pliki i zacząć.",
  checkingFiles: "Sprawdzanie plików...",
  downloading: "Pobieranie",
  upToDate: "Klient jest aktualny.",
  launching: "Uruchamianie gry...",
  launched: "Gra uruchomiona. Powodzenia, Trenerze!",
  retrying: "Chwilowy problem, ponawiam",
  updateFailed: "Nie udało się pobrać aktualizacji. Spróbuj ponownie.",
  startFailed: "Nie udało się uruchomić gry. Spróbuj ponownie.",
  retry: "PONÓW",
  prompt: "Najnowsze wieści",
  allNews: "WSZYSTKIE",
  newsLoading: "Wczytywanie newsów...",
  newsError: "Nie udało się wczytać newsów.",
  newsNone: "Na razie brak newsów.",
  play: "GRAJ",
  playSub: "DO WALKI!",
  wait: "CZEKAJ...",
  launchingBtn: "URUCHAMIANIE",
  launchingSub: "GRA SIĘ WŁĄCZA",
  ranking: "RANKING",
  discord: "DISCORD",
  paused: "Pobieranie wstrzymane. Naciśnij WZNÓW.",
  resume: "WZNÓW",
  pause: "Wstrzymaj pobieranie",
  sizeOf: "{done} z {total}",
  leftOne: "została {time}",
  leftFew: "zostały {time}",
  leftMany: "zostało {time}",
  speedLimit: "Limit prędkości pobierania",
  noLimit: "Bez limitu",
  cannotWriteFolder:
    "Launcher nie może zapisywać w swoim folderze, więc nie zainstaluje gry. Zainstaluj go instalatorem albo przenieś folder launchera tam, gdzie możesz zmieniać pliki (na przykład poza Program Files).",
  newerLauncher: "Dostępna jest nowsza wersja launchera. Zaktualizuj go menedżerem pakietów systemu.",
  andMore: "{file} i {n} innych",
  andMoreOne: "{file} i {n} inny",
  andMoreFew: "{file} i {n} inne",
  failDisk: "Za mało miejsca na dysku: potrzeba {needed}, wolne {free}{where}. Zwolnij miejsce.",
  failDiskFull: "Dysk jest pełny{where}. Zwolnij miejsce.",
  failDiskWhere: " (folder {folder})",
  failConnection: "Nie można połączyć się z serwerem gry. Sprawdź połączenie z internetem i spróbuj ponownie.",
  failServer: "Pliki aktualizacji na serwerze są uszkodzone lub niepełne. Spróbuj później.",
  failRefused: "Aktualizacja odrzucona: nie wygląda na oryginalną. Spróbuj później.",
  failWrite: "Nie można zapisać pliku {file}. Zamknij grę, sprawdź antywirusa i spróbuj ponownie.",
  failWriteAny: "Nie można zapisać pliku gry. Zamknij grę, sprawdź antywirusa i spróbuj ponownie.",
  details: "Szczegóły",
  openLogFolder: "Otwórz folder logów",
  inGame: "W GRZE",
  inGameSub: "GRA JEST URUCHOMIONA",
};

export const texts: Record<Lang, Texts> = { en, pl };

export const LANG_KEY = "launcher.lang";

/** Picks the language at start: the stored choice, else the browser's language. */
export function resolveLanguage(): Lang {
  try {
    const stored = window.localStorage.getItem(LANG_KEY);
    if (stored === "en" || stored === "pl") return stored;
  } catch {
    // Storage refused or missing: the browser's language decides.
  }
  let tag = "";
  try {
    tag = navigator.language ?? "";
  } catch {
    tag = "";
  }
  return String(tag ?? "").toLowerCase().startsWith("pl") ? "pl" : "en";
}

/** Keeps the player's choice for the next start; a refused write only costs that. */
export function saveLanguage(lang: Lang): void {
  try {
    window.localStorage.setItem(LANG_KEY, lang);
  } catch {
    // Full or refused storage: this run keeps the choice anyway.
  }
}

export interface LanguageValue {
  lang: Lang;
  t: Texts;
}

export const LanguageContext = createContext<LanguageValue>({ lang: "en", t: en });

export function useLanguage(): LanguageValue {
  return useContext(LanguageContext);
}
