#pragma once
// An install folder for the host-like soak program: the program, speedup.dll,
// its sibling modules, speedup.ini, the checker's rules and log\.
#include <string>

#include "test_support.h"

namespace testing_support {

struct SoakFolder {
    TempDir dir{L"soak"};

    // Overlay 32768 hands every file to submission; IoIdle 0 digests without
    // pauses. The checker stand-in answers verdict 1, which writes no record,
    // so the Windows directory of the prefix is left as it is.
    explicit SoakFolder(const char* ini = "[Performance]\r\nOverlay=32768\r\nIoIdle=0\r\n") {
        const wchar_t* files[] = {L"soak_host.exe", L"speedup.dll", L"qor.dll", L"MOXRep.DLL", L"dorazi2.dll"};
        staged_ = true;
        for (const wchar_t* file : files)
            staged_ = CopyFileW(BinPath(file).c_str(), dir.file(file).c_str(), FALSE) && staged_;
        staged_ = WriteBytes(dir.file(L"speedup.ini"), ini) && staged_;
        staged_ = WriteBytes(dir.file(L"moxrep_rules.txt"), "* 1\r\n") && staged_;
        staged_ = CreateDirectoryW(dir.file(L"log").c_str(), nullptr) && staged_;
    }
    bool staged() const { return staged_; }
    std::wstring host() const { return dir.file(L"soak_host.exe"); }

private:
    bool staged_ = false;
};

}  // namespace testing_support
