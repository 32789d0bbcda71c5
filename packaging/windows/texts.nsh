; The installer's own texts, English and Polish; the system's language picks.
; GAME_SIZE_MB comes from the build (scripts/package-windows.sh --game-size).

LangString DirTop ${LANG_ENGLISH} "Setup will install ${PRODUCT} in this folder. The game's files go into this folder too, beside the launcher: about ${GAME_SIZE_MB} MB, counted in the space required below.$\r$\n$\r$\nTo install in another folder, click Browse."
LangString DirTop ${LANG_POLISH} "Instalator umieści ${PRODUCT} w tym folderze. Pliki gry również trafią do tego folderu, obok launchera: około ${GAME_SIZE_MB} MB, wliczone w wymagane miejsce poniżej.$\r$\n$\r$\nAby wybrać inny folder, kliknij Przeglądaj."

LangString SecLauncher ${LANG_ENGLISH} "Launcher and Start menu shortcut"
LangString SecLauncher ${LANG_POLISH} "Launcher i skrót w menu Start"
LangString SecDesktop ${LANG_ENGLISH} "Desktop shortcut"
LangString SecDesktop ${LANG_POLISH} "Skrót na pulpicie"

LangString FolderIsRoot ${LANG_ENGLISH} "The launcher cannot be installed directly in a drive's top folder. Choose a folder inside it."
LangString FolderIsRoot ${LANG_POLISH} "Launchera nie można zainstalować bezpośrednio w głównym folderze dysku. Wybierz folder wewnątrz niego."
LangString FolderNotOurs ${LANG_ENGLISH} "This folder already holds other files and was not made by this installer. Choose an empty or new folder."
LangString FolderNotOurs ${LANG_POLISH} "Ten folder zawiera już inne pliki i nie został utworzony przez ten instalator. Wybierz pusty lub nowy folder."

LangString ClosingLauncher ${LANG_ENGLISH} "Closing the running launcher..."
LangString ClosingLauncher ${LANG_POLISH} "Zamykanie uruchomionego launchera..."
LangString LauncherStillRuns ${LANG_ENGLISH} "${PRODUCT} is still running. Close it, then click Retry."
LangString LauncherStillRuns ${LANG_POLISH} "${PRODUCT} nadal działa. Zamknij go i kliknij Ponów."

LangString WebView2Missing ${LANG_ENGLISH} "The launcher needs the Microsoft Edge WebView2 runtime, which is not installed.$\r$\n$\r$\nDownload and install it now? (Otherwise the launcher offers it when it first starts.)"
LangString WebView2Missing ${LANG_POLISH} "Launcher potrzebuje środowiska Microsoft Edge WebView2, które nie jest zainstalowane.$\r$\n$\r$\nPobrać je i zainstalować teraz? (W przeciwnym razie launcher zaproponuje to przy pierwszym uruchomieniu.)"
LangString WebView2Downloading ${LANG_ENGLISH} "Downloading the Microsoft Edge WebView2 runtime..."
LangString WebView2Downloading ${LANG_POLISH} "Pobieranie środowiska Microsoft Edge WebView2..."
LangString WebView2Failed ${LANG_ENGLISH} "The WebView2 runtime could not be installed now. The launcher offers it again when it first starts."
LangString WebView2Failed ${LANG_POLISH} "Nie udało się teraz zainstalować środowiska WebView2. Launcher zaproponuje to ponownie przy pierwszym uruchomieniu."
LangString WebView2Later ${LANG_ENGLISH} "The WebView2 runtime is not installed: the launcher offers it when it first starts."
LangString WebView2Later ${LANG_POLISH} "Środowisko WebView2 nie jest zainstalowane: launcher zaproponuje je przy pierwszym uruchomieniu."

LangString UnComponentsHeader ${LANG_ENGLISH} "What to remove"
LangString UnComponentsHeader ${LANG_POLISH} "Co usunąć"
LangString UnComponentsTop ${LANG_ENGLISH} "The launcher is removed with its shortcuts, its log and its settings. Untick the game's files to keep them in this folder."
LangString UnComponentsTop ${LANG_POLISH} "Launcher zostanie usunięty wraz ze skrótami, dziennikiem i ustawieniami. Odznacz pliki gry, aby zachować je w tym folderze."
LangString UnSecLauncher ${LANG_ENGLISH} "Launcher, shortcuts, log and settings"
LangString UnSecLauncher ${LANG_POLISH} "Launcher, skróty, dziennik i ustawienia"
LangString UnSecGame ${LANG_ENGLISH} "The game's files"
LangString UnSecGame ${LANG_POLISH} "Pliki gry"
