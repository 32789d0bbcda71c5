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

}  // namespace tarnwick::testing
