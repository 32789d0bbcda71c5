#pragma once

// Whether a Windows test program runs under wine, for the few tests that
// meet a known gap of wine's; each such skip names the gap, and only a real
// Windows machine runs them. Test code only (tarnwick::httplib on Windows).

namespace tarnwick::testing {

bool underWine();

// WinHTTP's decompression option is not implemented in wine, so a body the
// server sends gzip-encoded arrives as it was sent.
inline constexpr const char* kWineSendsGzipAsIs =
    "wine's WinHTTP does not decompress (WINHTTP_OPTION_DECOMPRESSION is not implemented there), so a gzip body "
    "arrives encoded; Windows decompresses it";

// wine's WinHTTP reads a chunked body whose connection drops between chunks
// to its end without an error, as if the last chunk had come.
inline constexpr const char* kWineEndsCutChunkedBodies =
    "wine's WinHTTP takes a chunked body whose connection drops between two chunks for a complete one, so the "
    "interruption is never seen there";

// Closing a request handle does not end a read another thread is blocked in
// under wine, nor does the receive time-out: a cancelled or stalled transfer
// ends there only once the server lets go of it. The client counts on
// Windows ending the blocked call when the watcher closes the handle.
inline constexpr const char* kWineCloseDoesNotCancel =
    "wine's WinHTTP does not end a read blocked on a request whose handle another thread closes, so a cancelled "
    "or stalled transfer ends only when the server lets go of it";

}  // namespace tarnwick::testing
