#pragma once
// Which directory a path leads to, whatever links it passes through: the
// volume's serial number and the directory's file index.
#include <windows.h>

struct DirectoryId {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const DirectoryId& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

// False when the directory cannot be opened for its attributes. A link on
// the path is followed to its target.
bool ReadDirectoryId(const wchar_t* path, DirectoryId* id);
