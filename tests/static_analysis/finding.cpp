// A kept finding for the static analysis: a memset fill value out of the
// byte range, truncated to 0. Both clang-tidy and cppcheck must report it
// (cmake/static_analysis.sh); never linked into anything.
#include <string.h>

void ClearRecord(unsigned char* record) { memset(record, 0x120, 32); }
