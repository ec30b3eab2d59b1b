// The sanitizer builds' worker runs with an empty environment and its
// standard error discarded: its reports go to files the tests inspect.
#ifdef JEQ_WORKER_SANITIZER_LOG

extern "C" const char* __asan_default_options() {
  return "log_path=" JEQ_WORKER_SANITIZER_LOG ":detect_leaks=1:abort_on_error=1";
}

extern "C" const char* __ubsan_default_options() {
  return "log_path=" JEQ_WORKER_SANITIZER_LOG ":print_stacktrace=1:halt_on_error=1";
}

extern "C" const char* __tsan_default_options() { return "log_path=" JEQ_WORKER_SANITIZER_LOG ":halt_on_error=1"; }

#endif
