import { texts } from "../i18n";
import { failureText, readFailure, rejectionText, type FailureKind } from "./failure";

const FOLDER = "C:\\Games\\client";

// The texts the host sends today for each way a pass fails (updater/failure_net_test.cpp
// makes them for real), the kind the page reads from them, and what each language says.
test.each<[string, string, FailureKind, string, string]>([
  // the disk
  ["a full disk, measured before the pass", "not enough disk space: 73.1 MB needed, 2.1 MB free", "disk",
    "Not enough disk space: 73.1 MB needed, 2.1 MB free for C:\\Games\\client. Free up some space and try again.",
    "Za mało miejsca na dysku: potrzeba 73,1 MB, wolne 2,1 MB (folder C:\\Games\\client). Zwolnij miejsce."],
  ["a disk that filled up during the pass", "write /g/client/world.pak.part: No space left on device", "disk",
    "The disk is full for C:\\Games\\client. Free up some space and try again.",
    "Dysk jest pełny (folder C:\\Games\\client). Zwolnij miejsce."],
  // the line
  ["a refused connection",
    'Get "http://127.0.0.1:1/client/manifest.php": Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn\'t connect to server',
    "connection", "Cannot reach the game server. Check your internet connection and try again.",
    "Nie można połączyć się z serwerem gry. Sprawdź połączenie z internetem i spróbuj ponownie."],
  ["a stalled download", "downloads timed out: all together slower than 1024 bytes/s for 60 s", "connection",
    "Cannot reach the game server. Check your internet connection and try again.",
    "Nie można połączyć się z serwerem gry. Sprawdź połączenie z internetem i spróbuj ponownie."],
  // the server
  ["a server error", "manifest http 500", "server",
    "The update files on the server are broken or incomplete. Try again later.",
    "Pliki aktualizacji na serwerze są uszkodzone lub niepełne. Spróbuj później."],
  ["a busy server", "manifest http 503", "server",
    "The update files on the server are broken or incomplete. Try again later.",
    "Pliki aktualizacji na serwerze są uszkodzone lub niepełne. Spróbuj później."],
  ["a file the server does not have", "download http://127.0.0.1:4/client/files/world.pak -> http 404", "server",
    "The update files on the server are broken or incomplete. Try again later.",
    "Pliki aktualizacji na serwerze są uszkodzone lub niepełne. Spróbuj później."],
  ["a manifest that is not JSON", "json: syntax error: invalid value at offset 0", "server",
    "The update files on the server are broken or incomplete. Try again later.",
    "Pliki aktualizacji na serwerze są uszkodzone lub niepełne. Spróbuj później."],
  ["a damaged file", "checksum mismatch for data/world.pak", "server",
    "The update files on the server are broken or incomplete. Try again later.",
    "Pliki aktualizacji na serwerze są uszkodzone lub niepełne. Spróbuj później."],
  // not genuine
  ["a refused signature", "manifest signature is not valid: base64: invalid character", "refused",
    "The update was refused: it does not look genuine. Try again later.",
    "Aktualizacja odrzucona: nie wygląda na oryginalną. Spróbuj później."],
  ["a manifest replayed from before", "manifest is older than the one already installed", "refused",
    "The update was refused: it does not look genuine. Try again later.",
    "Aktualizacja odrzucona: nie wygląda na oryginalną. Spróbuj później."],
  ["an unsafe path", "unsafe manifest path: ../../evil.dll", "refused",
    "The update was refused: it does not look genuine. Try again later.",
    "Aktualizacja odrzucona: nie wygląda na oryginalną. Spróbuj później."],
  ["a signature that could not be fetched is the line, not a forgery",
    'manifest signature is not valid: Get "http://h/client/manifest.php.sig": Couldn\'t connect to server', "connection",
    "Cannot reach the game server. Check your internet connection and try again.",
    "Nie można połączyć się z serwerem gry. Sprawdź połączenie z internetem i spróbuj ponownie."],
  // files that cannot be written: which one
  ["a locked file after the swap's retries", "failed to replace /g/client/game.exe after 10 attempts", "write",
    "Cannot write game.exe. Close the game, check your antivirus and try again.",
    "Nie można zapisać pliku game.exe. Zamknij grę, sprawdź antywirusa i spróbuj ponownie."],
  ["a folder without permission", "create /g/client/data/world.pak.part: Permission denied", "write",
    "Cannot write world.pak. Close the game, check your antivirus and try again.",
    "Nie można zapisać pliku world.pak. Zamknij grę, sprawdź antywirusa i spróbuj ponownie."],
  ["Windows' words for a file held open",
    "open C:\\Games\\client\\world.pak.part: The process cannot access the file because it is being used by another process.",
    "write", "Cannot write world.pak. Close the game, check your antivirus and try again.",
    "Nie można zapisać pliku world.pak. Zamknij grę, sprawdź antywirusa i spróbuj ponownie."],
  // anything else
  ["the page's own refusal", "install folder not ready", "other", "Could not download the update. Try again.",
    "Nie udało się pobrać aktualizacji. Spróbuj ponownie."],
])("%s", (_, text, kind, en, pl) => {
  const f = readFailure(text);
  expect(f.kind).toBe(kind);
  expect(f.text).toBe(text);
  expect(failureText(f, FOLDER, "en", texts.en)).toBe(en);
  expect(failureText(f, FOLDER, "pl", texts.pl)).toBe(pl);
});

test("a full disk without a known folder leaves the folder out", () => {
  const f = readFailure("not enough disk space: 1.2 GB needed, 0.8 GB free");
  expect(failureText(f, "", "en", texts.en)).toBe(
    "Not enough disk space: 1.2 GB needed, 0.8 GB free. Free up some space and try again.",
  );
});

test("a kind the host names beside the text wins over the text's", () => {
  expect(readFailure({ kind: "write", text: "manifest http 500" }).kind).toBe("write");
  expect(readFailure({ kind: "disk", text: "not enough disk space: 2 MB needed, 1 MB free" })).toEqual({
    kind: "disk",
    text: "not enough disk space: 2 MB needed, 1 MB free",
    needed: "2 MB",
    free: "1 MB",
  });
  // An unknown kind is ignored: the text decides.
  expect(readFailure({ kind: "volcano", text: "manifest http 500" }).kind).toBe("server");
});

test.each<[unknown, string]>([
  ["plain", "plain"],
  [new Error("thrown"), "thrown"],
  [{ text: "t" }, "t"],
  [{ message: "m" }, "m"],
  [undefined, ""],
  [null, ""],
  [42, "42"],
])("the text of the rejection %j", (err, want) => {
  expect(rejectionText(err)).toBe(want);
});
