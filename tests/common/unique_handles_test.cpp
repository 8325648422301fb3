// The owners' close keeps the caller's last error.
#include <doctest/doctest.h>

#include "common/unique_handles.h"

TEST_CASE("an owner's close keeps the last error of the failure before it, also when the close itself fails") {
    // No handle table reaches this value: its close fails with ERROR_INVALID_HANDLE.
    const HANDLE neverOpen = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFFFFFC));
    SUBCASE("reset") {
        UniqueFile file(neverOpen);
        // Set after the owner has taken the handle, so that the close is the one step left that
        // could replace the error.
        SetLastError(ERROR_SHARING_VIOLATION);
        file.reset();
        CHECK(GetLastError() == ERROR_SHARING_VIOLATION);
        CHECK_FALSE(file.valid());
    }
    SUBCASE("end of scope") {
        {
            // The inner block makes the destructor run before the check that follows it.
            UniqueHandle handle(neverOpen);
            SetLastError(ERROR_ACCESS_DENIED);
        }
        CHECK(GetLastError() == ERROR_ACCESS_DENIED);
    }
    SUBCASE("a close that succeeds") {
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        REQUIRE(event.valid());
        // CreateEventW may itself change the last error, so the value to be kept is set after it.
        SetLastError(ERROR_FILE_NOT_FOUND);
        event.reset();
        CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    }
}
