// Undefined behaviour on request, for the clang build's sanitizer in trap
// mode: "overflow" adds one to INT_MAX, anything else exits 0.
#include <limits.h>
#include <string.h>

int main(int argc, char** argv) {
    volatile int value = INT_MAX;
    if (argc > 1 && strcmp(argv[1], "overflow") == 0) value = value + 1;
    return value == INT_MAX ? 0 : 3;
}
