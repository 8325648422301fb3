#pragma once
// Which directory a path leads to, whatever links it passes through: the
// volume's serial number and the directory's file index.
#include <windows.h>

#include <string>

struct DirectoryId {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const DirectoryId& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

// false when the directory cannot be opened for its attributes.
bool IdentifyDirectory(const std::wstring& path, DirectoryId* id);
