#include "updater/download.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "updater/digest.hpp"
#include "updater/transfer.hpp"

namespace tarnwick::updater {

namespace {

constexpr std::size_t kChunk = 65536;
// Start writing back every 8 MiB as it arrives, so the flush at the end has
// little left to wait for and the disk works while the network does.
constexpr std::int64_t kWritebackStep = 8 << 20;
// A resume note is a few short lines; anything longer is not ours.
constexpr std::size_t kMaxNote = 8192;
constexpr std::string_view kNoteMagic = "tarnwick-resume 1";

// Kept beside an unfinished temporary file: which transfer it came from and
// the validator the server gave that transfer's first response.
struct ResumeNote {
  std::string url;
  std::int64_t size = 0;
  std::string sha;
  std::string validator;
};

std::optional<ResumeNote> readNote(const std::string& p) {
  auto f = fs::ReadFile::open(p);
  if (!f) return std::nullopt;
  std::string text(kMaxNote + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    auto n = f->read(std::span<char>(text.data() + have, text.size() - have));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    have += *n;
    if (have > kMaxNote) return std::nullopt;
  }
  text.resize(have);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() != 5 || lines[0] != kNoteMagic) return std::nullopt;
  ResumeNote note{lines[1], 0, lines[3], lines[4]};
  if (lines[2].empty() || lines[2].size() > 18) return std::nullopt;
  for (char c : lines[2]) {
    if (c < '0' || c > '9') return std::nullopt;
    note.size = note.size * 10 + (c - '0');
  }
  return note;
}

// Best effort: without a note the next pass fetches the file whole.
void writeNote(const std::string& p, const ResumeNote& note) {
  auto f = fs::WriteFile::create(p);
  if (!f) return;
  const std::string text =
      fmt::format("{}\n{}\n{}\n{}\n{}\n", kNoteMagic, note.url, note.size, note.sha, note.validator);
  if (!f->write(text) || !f->close()) (void)fs::remove(p);
}

// A validator that If-Range may carry: a strong ETag, else the modification date.
std::string validatorOf(const http::Response& r) {
  std::string etag = r.header("ETag");
  if (!etag.empty() && !etag.starts_with("W/")) return etag;
  return r.header("Last-Modified");
}

// The first byte of a "Content-Range: bytes FIRST-LAST/LENGTH" answer.
std::optional<std::int64_t> rangeStart(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < v.size() && i < 18 && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + (v[i] - '0');
  if (i == 0 || i >= v.size() || v[i] != '-') return std::nullopt;
  return n;
}

// The kept bytes of an interrupted transfer, opened to continue, with their
// digest so far. Nothing when they cannot be read back whole.
struct Continuation {
  fs::WriteFile file;
  Sha256 sha;
  std::int64_t have = 0;
  std::string validator;
};

std::string partOf(const DownloadJob& job) { return job.part.empty() ? job.target + ".part" : job.part; }

// The kept bytes of the job's temporary file and the validator to send with
// them, when a resume may continue them.
std::optional<std::pair<std::int64_t, std::string>> resumable(const DownloadJob& job) {
  if (job.resume.empty() || job.expectedSize < kResumeMin) return std::nullopt;
  auto note = readNote(job.resume);
  if (!note || note->validator.empty() || note->url != job.url || note->size != job.expectedSize ||
      !sameDigest(note->sha, job.expectedSha))
    return std::nullopt;
  auto st = fs::stat(partOf(job));
  if (!st || st->isDir || st->size <= 0 || st->size >= job.expectedSize) return std::nullopt;
  return std::pair{st->size, std::move(note->validator)};
}

std::unique_ptr<Continuation> prepareResume(const DownloadJob& job, std::span<char> buf) {
  auto kept = resumable(job);
  if (!kept) return nullptr;
  auto file = fs::WriteFile::openToContinue(partOf(job));
  if (!file) return nullptr;
  auto c = std::unique_ptr<Continuation>(new Continuation{std::move(*file), {}, 0, std::move(kept->second)});
  // Read back what the file holds now, never more than the note vouched for.
  while (c->have < kept->first) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kept->first - c->have, static_cast<std::int64_t>(buf.size())));
    auto n = c->file.read(buf.first(want));
    if (!n || *n == 0) return nullptr;
    c->sha.update(std::string_view(buf.data(), *n));
    c->have += static_cast<std::int64_t>(*n);
  }
  // The new bytes go right after these; a file that grew meanwhile would keep a tail no digest saw.
  if (auto more = c->file.read(buf.first(1)); !more || *more != 0) return nullptr;
  return c;
}

}  // namespace

void realSleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Result<std::unique_ptr<http::Response>> httpGETNotSequence(const Context& ctx, const std::string& url) {
  return http::Client::shared().get(ctx, url);
}

Requester sharedRequester(const Context& ctx) {
  return [ctx](const std::string& url, const http::RequestOptions& opts) {
    return http::Client::shared().get(ctx, url, opts);
  };
}

Status ensureDir(const std::string& filePath) { return fs::mkdirAll(path::dir(filePath), 0755); }

Status atomicReplace(const std::string& source, const std::string& target, const SleepFn& sleep) {
  if (auto done = replaceOnly(source, target, sleep); !done) return done;
  // Best effort: the file is in place either way; this only makes the new
  // folder entry survive a power cut.
  (void)fs::syncDir(path::dir(target));
  return {};
}

Status withReplaceRetries(const std::function<Status()>& step, const SleepFn& sleep) {
  Status last;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    last = step();
    if (last) return {};
    sleep(kReplaceWait);
  }
  return last;
}

Status replaceOnly(const std::string& source, const std::string& target, const SleepFn& sleep) {
  auto replaced = withReplaceRetries(
      [&] {
        // One rename puts the new file in place, so the target is never missing.
        Status done = fs::rename(source, target, fs::IfReadOnly::Clear);
        // A rename cannot put a file over a folder; an empty folder gives way,
        // as it would to a removal.
        if (!done)
          if (auto st = fs::stat(target); st && st->isDir && fs::remove(target)) done = fs::rename(source, target);
        return done;
      },
      sleep);
  if (!replaced) return failf("failed to replace {} after {} attempts", target, kReplaceAttempts);
  return {};
}

Result<Downloaded> runDownload(const Requester& request, const DownloadJob& job, const ProgressFn& progress,
                               const SleepFn& sleep) {
  const std::string part = partOf(job);
  // For what can never verify: nothing of it may stay.
  auto discard = [&] {
    (void)fs::remove(part);
    if (!job.resume.empty()) (void)fs::remove(job.resume);
  };
  auto report = [&](std::int64_t added, std::int64_t received, std::int64_t expected, bool kept = false) {
    if (progress) progress(Received{added, received, expected, kept});
  };
  // A folder where the temporary file goes would fail every attempt, and
  // only after its request: an empty one gives way, anything else is named now.
  if (auto st = fs::stat(part); st && st->isDir && !fs::remove(part))
    return failf("temporary file {} is a folder that is not empty", part);
  // One buffer for the whole download, allocated once.
  auto storage = std::make_unique<char[]>(kChunk);
  const std::span<char> buf(storage.get(), kChunk);

  std::unique_ptr<Continuation> cont = prepareResume(job, buf);
  for (;;) {
    http::RequestOptions opts;
    if (cont) {
      opts.rangeFrom = cont->have;
      opts.ifRange = cont->validator;
    }
    auto resp = request(job.url, opts);
    if (!resp) return fail(resp.error());  // whatever an earlier transfer left stays for the next try
    http::Response& r = **resp;
    const int code = r.status();
    if (cont && code != 200) {
      const auto start = rangeStart(r.header("Content-Range"));
      if (code != 206 || !start || *start != cont->have) {
        // Not the rest of our bytes (416, or a range we did not ask for): fetch the file whole.
        cont.reset();
        discard();
        continue;
      }
    } else {
      // 200 to a resume: the server ignored the range or the file changed; its whole body follows.
      cont.reset();
      if (code != 200) return fail(http::statusError(fmt::format("download {} -> http {}", job.url, code), r));
    }

    std::int64_t expected = job.expectedSize;
    std::optional<fs::WriteFile> file;
    Sha256 fresh;
    Sha256* sha = &fresh;
    std::int64_t received = 0;
    if (cont) {
      file = std::move(cont->file);
      sha = &cont->sha;
      received = cont->have;
      report(received, received, expected, /*kept=*/true);
    } else {
      // A transparently decompressed body is longer than its declared length.
      if (auto declared = r.contentLength(); declared && *declared > 0 && !r.decompressed()) {
        if (job.maxBytes >= 0 && *declared > job.maxBytes)
          return failf("download {} -> more than the {} bytes expected", job.url, job.maxBytes);
        expected = *declared;
      }
      if (auto made = ensureDir(job.target); !made) return fail(made.error());
      if (!job.resume.empty()) (void)fs::remove(job.resume);  // the note of an older transfer
      auto created = fs::WriteFile::create(part);
      if (!created) return fail(created.error());
      file = std::move(*created);
      if (const std::string v = validatorOf(r);
          !job.resume.empty() && job.expectedSize >= kResumeMin && !r.decompressed() && !v.empty())
        writeNote(job.resume, ResumeNote{job.url, job.expectedSize, job.expectedSha, v});
    }
    const bool resumed = static_cast<bool>(cont);
    // Alive until this body ends (its digest is `sha`); a retry starts afresh.
    const std::unique_ptr<Continuation> continuing(cont.release());

    std::int64_t flushedUpTo = received;
    for (;;) {
      auto n = r.read(buf);
      if (!n) {
        (void)file->close();  // the bytes so far stay for a resume
        return fail(n.error());
      }
      if (*n == 0) break;
      if (job.maxBytes >= 0 && received + static_cast<std::int64_t>(*n) > job.maxBytes) {
        (void)file->close();
        discard();
        return failf("download {} -> more than the {} bytes expected", job.url, job.maxBytes);
      }
      if (auto w = file->write(std::string_view(buf.data(), *n)); !w) {
        // Most likely a full disk: what was written only takes room.
        (void)file->close();
        discard();
        return fail(w.error());
      }
      sha->update(std::string_view(buf.data(), *n));
      received += static_cast<std::int64_t>(*n);
      report(static_cast<std::int64_t>(*n), received, expected);
      if (received - flushedUpTo >= kWritebackStep) {
        file->startWriteback(flushedUpTo, received - flushedUpTo);
        flushedUpTo = received;
      }
    }
    // The body has ended: give the connection back before the flush.
    resp->reset();

    std::string digest = sha->finishHex();
    if (!job.expectedSha.empty() && !sameDigest(digest, job.expectedSha)) {
      (void)file->close();
      discard();
      if (resumed) continue;  // the kept bytes were not the file's: fetch it whole
      return fail(!job.mismatchText.empty() ? job.mismatchText : fmt::format("checksum mismatch for {}", job.target));
    }
    if (job.onVerified) job.onVerified();
    if (auto synced = file->sync(); !synced) {
      (void)file->close();
      return fail(synced.error());
    }
    if (auto closed = file->close(); !closed) return fail(closed.error());
    Status replaced = job.syncDir ? atomicReplace(part, job.target, sleep) : replaceOnly(part, job.target, sleep);
    if (!replaced) return fail(replaced.error());
    if (!job.resume.empty()) (void)fs::remove(job.resume);
    return Downloaded{received, std::move(digest), resumed};
  }
}

std::int64_t resumableBytes(const DownloadJob& job) {
  auto kept = resumable(job);
  return kept ? kept->first : 0;
}

Result<Downloaded> downloadWithProgress(const Session& session, const std::string& url, const std::string& target,
                                        std::int64_t expectedSize, std::int64_t downloadTotal,
                                        std::int64_t* runningTotal) {
  DownloadJob job;
  job.url = url;
  job.target = target;
  job.expectedSize = expectedSize;
  TransferReporter transfer(session, downloadTotal > 0 ? downloadTotal : std::max<std::int64_t>(expectedSize, 0));
  transfer.tick();
  auto got = runDownload(sharedRequester(session.ctx), job, [&](const Received& got) {
    if (runningTotal) *runningTotal += got.added;
    if (got.expected > 0)
      session.emit("update:fileProgress", static_cast<double>(got.received) / static_cast<double>(got.expected));
    if (downloadTotal > 0 && runningTotal)
      session.emit("update:totalProgress", static_cast<double>(*runningTotal) / static_cast<double>(downloadTotal));
    if (!got.kept) {
      transfer.fetched(got.added);
      // The player's limit holds for the launcher's own file as for the client's.
      (void)sharedLimiter().take(session.ctx, got.added);
    }
  });
  transfer.finish();
  return got;
}

}  // namespace tarnwick::updater
