// SPDX-License-Identifier: LGPL-2.1-or-later
// Failures injected into the calls a test program makes to Vellum and to
// malloc: while armed, every call is counted and the chosen one fails.
#pragma once
#include <cstdint>
#include "tests/support/malloc/counting_malloc.h"

namespace ormex::test {

class FailingCalls {
 public:
  // Counts from 1; fail 0 fails none (a clean run, to count the calls).
  void Arm(int64_t fail) {
    calls_ = 0;
    fail_ = fail;
    failed_ = false;
    armed_ = true;
    marks_ = 0;
  }
  void Disarm() { armed_ = false; }
  // Whether this call is the one to fail. Allocates nothing.
  bool NextFails() {
    if (!armed_) return false;
    if (++calls_ != fail_) return false;
    failed_ = true;
    return true;
  }
  int64_t calls() const { return calls_; }
  // Notes the number of the call just counted (a point of interest in the
  // run, such as the start of a rebuild); the first few are kept.
  void Mark() {
    if (armed_ && marks_ < kMarks) mark_[marks_++] = calls_;
  }
  // The call noted by the k-th Mark of the last run (from 0), or 0.
  int64_t MarkAt(int k) const { return k < marks_ ? mark_[k] : 0; }
  bool failed() const { return failed_; }

 private:
  bool armed_ = false;
  int64_t calls_ = 0;
  int64_t fail_ = 0;
  bool failed_ = false;
  static constexpr int kMarks = 8;
  int64_t mark_[kMarks] = {};
  int marks_ = 0;
};

// Vellum's calls that may return null: all but MFIRelease and FreeExtraData.
// Every MFICreate is marked: the first makes the probe's description, each
// later one starts a rebuild.
FailingCalls& VellumCalls();
// Descriptions made and not yet released.
int64_t LiveDescriptions();

FailingCalls& Allocations();
// Blocks allocated and not yet freed, counted whether armed or not.
int64_t LiveBlocks();

}  // namespace ormex::test
