// One object of type T per thread, made on the thread's first use and
// destroyed when the thread ends. Each use site names a type of its own.
//
// MinGW keeps thread_local variables in storage that its runtime frees when
// a thread ends, before the destructors of thread_local objects run: an
// object with a destructor kept there is destroyed after it was freed. Here
// the thread_local storage holds only a pointer, and the object is destroyed
// by a thread-end hook that is handed the object itself.
#pragma once

#if defined(_WIN32)
#include <pthread.h>
#endif

template <class T>
T& ThreadOwned() {
#if defined(_WIN32)
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void* p) { delete static_cast<T*>(p); });
    return k;
  }();
  thread_local T* mine = nullptr;
  if (!mine) {
    mine = new T();
    pthread_setspecific(key, mine);
  }
  return *mine;
#else
  thread_local T mine;
  return mine;
#endif
}
