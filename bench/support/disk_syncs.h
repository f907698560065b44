#pragma once
// Counts the syncs this process asks of the disk (SQLite's commits, the
// program's other files): a benchmark that links this library has fsync and
// fdatasync pass through it on their way to the C library.

namespace bench {

// The syncs asked for so far; the difference across a stretch is its count.
[[nodiscard]] long disk_syncs();

}  // namespace bench
