// Process-wide values created on first use and never freed (type objects,
// exception classes, enumeration members). A thread that finds another thread
// mid-initialisation waits with the GIL released, so the initialising thread,
// which needs the GIL to call the interpreter, cannot deadlock against it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <condition_variable>
#include <mutex>

namespace jeq::binding {

class OnceObject {
 public:
  // Returns a borrowed reference, or nullptr with a Python error set when
  // `make` failed; a later call then tries again.
  template <class Make>
  PyObject* get(Make make) {
    std::unique_lock<std::mutex> lock(mu_);
    while (state_ == State::Busy) {
      // Never hold the mutex while taking the GIL back: the thread holding the
      // GIL may be about to lock it.
      lock.unlock();
      Py_BEGIN_ALLOW_THREADS {
        std::unique_lock<std::mutex> wait_lock(mu_);
        cv_.wait(wait_lock, [this] { return state_ != State::Busy; });
      }
      Py_END_ALLOW_THREADS lock.lock();
    }
    if (state_ == State::Ready) return value_;
    state_ = State::Busy;
    lock.unlock();

    PyObject* made = make();  // a new reference, kept for the life of the process
    lock.lock();
    value_ = made;
    state_ = made ? State::Ready : State::Empty;
    lock.unlock();
    cv_.notify_all();
    return made;
  }

  // Fills an empty cell with `value` (a new reference is taken); whether it
  // was empty. Lets a second copy of the binding share the first one's
  // objects.
  bool adopt(PyObject* value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != State::Empty || !value) return false;
    Py_INCREF(value);
    value_ = value;
    state_ = State::Ready;
    return true;
  }

 private:
  enum class State { Empty, Busy, Ready };
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Empty;
  PyObject* value_ = nullptr;
};

}  // namespace jeq::binding
