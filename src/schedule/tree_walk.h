#pragma once
// One depth-first walk of a directory tree, for the module's walker and the
// operator's audit alike: entries in the order the listing gives them, "."
// and ".." skipped, names taken exactly, every path joined within 519
// characters (what does not fit is neither listed nor handed on), and one
// rule for directory links. What is done with each file, and at the start and
// end of each directory, is the user's.
#include <windows.h>

// Pattern and child paths hold at most 519 characters. On XP this walks no
// deeper (no pattern of MAX_PATH characters or more is listed); it is room for
// every entry of a folder that is listed (a path of at most 255 characters, a
// name of at most 255), so that one past MAX_PATH is still handed on by its
// whole path, and refused by that name where it is opened.
constexpr size_t kWalkPathCapacity = 520;

// out (kWalkPathCapacity characters): directory, a backslash unless it already
// ends in one, then tail; false when any part does not fit.
bool JoinWalkPath(wchar_t* out, const wchar_t* directory, const wchar_t* tail);

// Why a directory link was not entered. A link (reparse point) is entered
// only when its target (volume serial and file index) is not on the walk
// path and no link led to it before in this walk.
enum class LinkCut {
    kBackOnWalkPath,  // its target is a directory being walked
    kEnteredBefore,   // its target was entered through a link before
    kUnidentified,    // its target could not be read, or not remembered
};

class TreeWalkUser {
public:
    // The start of a directory, before it is listed; false lists nothing.
    virtual bool BeginLevel(const wchar_t* path) = 0;
    // The end of every directory begun, however it ended.
    virtual void EndLevel(const wchar_t* path) = 0;
    // Asked before each entry that has a path: true lets this entry be
    // neither entered nor handed on, and ends its directory after it.
    virtual bool StopRequested() = 0;
    // An entry without FILE_ATTRIBUTE_DIRECTORY; false ends its directory at
    // once, without fetching another entry.
    virtual bool OnFile(const wchar_t* path, const WIN32_FIND_DATAW& entry) = 0;
    // A listing that could not start (afterEntries false) or ended on an error.
    virtual void OnListingFailed(const wchar_t* path, DWORD error, bool afterEntries) {}
    // onPath: the directory of the walk path the link leads to, if any.
    virtual void OnLinkNotEntered(const wchar_t* path, LinkCut why, const wchar_t* onPath) {}

protected:
    ~TreeWalkUser() = default;
};

// Walks root and everything below it; returns when the walk has ended.
void WalkTree(const wchar_t* root, TreeWalkUser* user);
