#include "app/shell/postings_watch.h"

namespace kj {
namespace {

thread_local PostingsWatch* current_watch = nullptr;

}  // namespace

PostingsWatch::PostingsWatch() : previous_(current_watch) { current_watch = this; }

PostingsWatch::~PostingsWatch() {
  // What the inner postings met holds the outer ones too.
  if (previous_ != nullptr && stalled_) previous_->MarkStalled();
  current_watch = previous_;
}

PostingsWatch* PostingsWatch::Current() { return current_watch; }

bool PostingsWatch::CurrentStalled() {
  return current_watch != nullptr && current_watch->stalled();
}

}  // namespace kj
