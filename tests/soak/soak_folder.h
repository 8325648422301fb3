#pragma once
// An install folder for the host-like soak program: the program, speedup.dll,
// its sibling modules, speedup.ini, the checker's rules and log\.
#include <string>

#include "staged_child.h"
#include "test_support.h"

namespace testing_support {

struct SoakFolder : StagedChild {
    // Overlay 32768 hands every file to submission; IoIdle 0 digests without
    // pauses. The checker stand-in answers verdict 1, which writes no record,
    // so the Windows directory of the prefix is left as it is.
    explicit SoakFolder(const char* ini = "[Performance]\r\nOverlay=32768\r\nIoIdle=0\r\n")
        : StagedChild(L"soak", L"soak_host.exe") {
        staged_ = Exists(exe);
        for (const wchar_t* file : {L"speedup.dll", L"qor.dll", L"MOXRep.DLL", L"dorazi2.dll"})
            staged_ = Stage(file) && staged_;
        staged_ = WriteBytes(dir.file(L"speedup.ini"), ini) && staged_;
        staged_ = WriteBytes(dir.file(L"moxrep_rules.txt"), "* 1\r\n") && staged_;
        staged_ = MakeLogFolder() && staged_;
    }
    bool staged() const { return staged_; }

private:
    bool staged_ = false;
};

}  // namespace testing_support
