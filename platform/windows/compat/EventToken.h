// WebView2.h names this header with the capitals of the Windows SDK; MinGW-w64
// ships it in lower case, and Linux file systems tell the two apart.
#include <eventtoken.h>
