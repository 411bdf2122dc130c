// The sockets libgit2 talks through: plain TCP whose connect, read and write wait in short
// slices and give up once the operation's context ends, so a stalled server cannot hold a sync
// past its deadline (libgit2 1.5 has no time-outs of its own, and no callback runs while a
// socket read blocks). TLS streams are built on top of these, so https is bounded as well.
#pragma once

#include "base/context/context.h"

namespace ot::labsync {

// Registers the stream with libgit2; once, from InitGit.
void RegisterNetStream();

// While alive, streams opened on this thread end with `ctx`. Network calls into libgit2 run on
// the caller's thread, so the sync wraps each of them in one of these.
class NetContextScope {
 public:
  explicit NetContextScope(const Context& ctx);
  ~NetContextScope();
  NetContextScope(const NetContextScope&) = delete;
  NetContextScope& operator=(const NetContextScope&) = delete;

 private:
  const Context* previous_;
};

}  // namespace ot::labsync
