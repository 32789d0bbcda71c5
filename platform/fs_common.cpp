/*
 * Replaces a state file in one step. The contents go to FILE.tmp, which is flushed and closed,
 * then renamed over FILE; any failure removes the temporary.
 */
#include "platform/fs.hpp"
#include "platform/path.hpp"

namespace tarnwick::fs {

Status writeFileAtomically(const std::string& file, std::string_view contents) {
  const std::string dir = path::dir(file);
  if (Status made = mkdirAll(dir, 0755); !made) return made;
  const std::string tmp = file + ".tmp";
  auto f = WriteFile::create(tmp);
  if (!f) return fail(f.error());
  Status st = f->write(contents);
  if (st) st = f->sync();
  // A failed close counts only when nothing failed before it.
  if (Status closed = f->close(); st && !closed) st = closed;
  if (st) st = rename(tmp, file);
  if (!st) {
    (void)remove(tmp);
    return st;
  }
  (void)syncDir(dir);
  return {};
}

}  // namespace tarnwick::fs
