// doctest's own main, after the check that the test bed asked for is there.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include "test_support.h"

int main(int argc, char** argv) {
    if (!testing_support::TestBedReady()) return testing_support::kSkipped;
    return doctest::Context(argc, argv).run();
}
