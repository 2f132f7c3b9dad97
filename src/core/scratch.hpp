// Per-thread working storage kept between calls.
#pragma once

#include <memory>

namespace vortan {

/// A `T` of this thread's, kept between calls so the room of its buffers is reused; a fresh one when this
/// thread's is in use already (a call started from inside another on the same thread).
template <class T>
class Scratch {
 public:
  Scratch() {
    Slot& slot = this_thread();
    if (!slot.busy) {
      slot.busy = true;
      value_ = &slot.value;
    } else {
      own_ = std::make_unique<T>();
      value_ = own_.get();
    }
  }
  ~Scratch() {
    if (!own_) this_thread().busy = false;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T& operator*() { return *value_; }
  T* operator->() { return value_; }

 private:
  struct Slot {
    T value;
    bool busy = false;
  };
  static Slot& this_thread() {
    thread_local Slot slot;
    return slot;
  }

  T* value_ = nullptr;
  std::unique_ptr<T> own_;
};

}  // namespace vortan
