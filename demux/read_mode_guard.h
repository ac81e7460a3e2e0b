// SPDX-License-Identifier: LGPL-2.1-or-later
// Switches the host's read mode for the span of a scope and gives back the
// mode it found on every way out, returns and exceptions alike, so that a
// new failure path cannot leave the host in the wrong mode.
#pragma once
#include <utility>
#include <ormex/host_io.h>

namespace ormex {

struct NothingToUndo {
  void operator()() const {}
};

// undo runs first on the way out (it puts the file back where the host
// expects it), then the previous mode is handed back. A null io does
// nothing at all, undo included.
template <typename Undo = NothingToUndo>
class ReadModeGuard {
 public:
  ReadModeGuard(const HostIo* io, int32_t mode, Undo undo = Undo())
      : io_(io), undo_(std::move(undo)), previous_(io ? io->setReadMode(io->handle, mode) : 0) {}
  ~ReadModeGuard() {
    if (!io_) return;
    try {
      undo_();
    } catch (...) {
      // The mode is still given back; the caller's result already says
      // whether the operation worked.
    }
    io_->setReadMode(io_->handle, previous_);
  }
  ReadModeGuard(const ReadModeGuard&) = delete;
  ReadModeGuard& operator=(const ReadModeGuard&) = delete;

  int32_t previous() const { return previous_; }
  // The operation succeeded and the mode it set is the one to keep.
  void Keep() { io_ = nullptr; }

 private:
  const HostIo* io_;
  Undo undo_;
  int32_t previous_;
};

}  // namespace ormex
