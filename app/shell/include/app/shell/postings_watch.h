// The watch over one payment's postings in the accounting application. The request layer marks
// it when the application does not answer a request in time; from then on, for the rest of those
// postings, no request is sent (each would wait its own time-out) and no helper shows a box of
// its own for what follows from it (the failures still go to the error log): the caller that set
// the watch says once that the charge was made and not recorded.
//
//   kj::PostingsWatch watch;      // this thread's postings start
//   ... the postings' requests ...
//   if (watch.stalled()) { ... one box: charged, not posted ... }
//
// Watches nest (the innermost is current); one per thread, user-interface thread only.
#pragma once

namespace kj {

class PostingsWatch {
 public:
  PostingsWatch();
  ~PostingsWatch();
  PostingsWatch(const PostingsWatch&) = delete;
  PostingsWatch& operator=(const PostingsWatch&) = delete;

  bool stalled() const { return stalled_; }
  void MarkStalled() { stalled_ = true; }

  // The watch of this thread's postings; null outside postings.
  static PostingsWatch* Current();
  // Whether this thread's postings met a stalled application.
  static bool CurrentStalled();

 private:
  PostingsWatch* previous_;
  bool stalled_ = false;
};

}  // namespace kj
