// Default sanitizer options of every test program, so that a test run straight
// from the build tree behaves as under CTest. Leaks reported from system
// libraries are suppressed by the list in tests/lsan.supp; our own never are.
extern "C" {

const char* __lsan_default_options() { return "suppressions=" KVMAIL_LSAN_SUPPRESSIONS; }

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

}
