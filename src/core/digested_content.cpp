#include "core/digested_content.h"

#include <string.h>
#include <wchar.h>

#include <new>

#include "common/exact_path.h"

namespace {

bool SameFileObjectAndSize(const ContentStamp& a, const ContentStamp& b) {
    return a.volumeSerial == b.volumeSerial && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow &&
           a.sizeHigh == b.sizeHigh && a.sizeLow == b.sizeLow;
}

bool SameStamp(const ContentStamp& a, const ContentStamp& b) {
    return SameFileObjectAndSize(a, b) && a.lastWrite.dwLowDateTime == b.lastWrite.dwLowDateTime &&
           a.lastWrite.dwHighDateTime == b.lastWrite.dwHighDateTime;
}

wchar_t* CopyOf(const wchar_t* path) {
    const size_t length = wcslen(path);
    wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
    if (copy != nullptr) memcpy(copy, path, (length + 1) * sizeof(wchar_t));
    return copy;
}

// A ring of the digests awaiting their verdict. Submission runs on the work
// thread, verdicts on the checker's threads: every access is under the lock,
// which is held for the table alone, never across a system call on a file.
class AwaitingDigests {
public:
    AwaitingDigests() : next_(0) {
        InitializeCriticalSection(&lock_);
        memset(entries_, 0, sizeof entries_);
    }
    ~AwaitingDigests() {
        for (Entry& entry : entries_) delete[] entry.path;
        DeleteCriticalSection(&lock_);
    }
    AwaitingDigests(const AwaitingDigests&) = delete;
    AwaitingDigests& operator=(const AwaitingDigests&) = delete;

    void Put(const wchar_t* path, const BYTE* digest16, const ContentStamp& stamp) {
        wchar_t* copy = CopyOf(path);
        if (copy == nullptr) return;  // not kept: its verdict writes no record
        wchar_t* dropped = nullptr;
        EnterCriticalSection(&lock_);
        Entry* slot = Find(path);
        if (slot == nullptr) {
            slot = &entries_[next_];
            next_ = (next_ + 1) % kDigestsAwaitingVerdict;
        }
        dropped = slot->path;
        slot->path = copy;
        memcpy(slot->digest, digest16, 16);
        slot->stamp = stamp;
        LeaveCriticalSection(&lock_);
        delete[] dropped;
    }

    // Removes the entry of this path and digest; its stamp goes to *stamp.
    bool Take(const wchar_t* path, const BYTE* digest16, ContentStamp* stamp) {
        wchar_t* dropped = nullptr;
        EnterCriticalSection(&lock_);
        Entry* slot = Find(path);
        if (slot != nullptr && memcmp(slot->digest, digest16, 16) == 0) {
            *stamp = slot->stamp;
            dropped = slot->path;
            slot->path = nullptr;
        }
        LeaveCriticalSection(&lock_);
        delete[] dropped;
        return dropped != nullptr;
    }

private:
    struct Entry {
        wchar_t* path;  // null: free
        BYTE digest[16];
        ContentStamp stamp;
    };

    Entry* Find(const wchar_t* path) {
        for (Entry& entry : entries_) {
            if (entry.path != nullptr && wcscmp(entry.path, path) == 0) return &entry;
        }
        return nullptr;
    }

    CRITICAL_SECTION lock_;
    Entry entries_[kDigestsAwaitingVerdict];
    int next_;
};

// Built with the module's static objects, before any submission or verdict.
AwaitingDigests g_awaiting;

}  // namespace

bool TakeContentStamp(HANDLE file, ContentStamp* stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    stamp->taken = false;
    if (!GetFileInformationByHandle(file, &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    stamp->volumeSerial = info.dwVolumeSerialNumber;
    stamp->indexHigh = info.nFileIndexHigh;
    stamp->indexLow = info.nFileIndexLow;
    stamp->sizeHigh = info.nFileSizeHigh;
    stamp->sizeLow = info.nFileSizeLow;
    stamp->lastWrite = info.ftLastWriteTime;
    stamp->taken = true;
    return true;
}

void RememberDigest(const wchar_t* path, const BYTE* digest16, const ContentStamp& stamp) {
    if (path == nullptr || digest16 == nullptr || !stamp.taken) return;
    g_awaiting.Put(path, digest16, stamp);
}

void ForgetDigest(const wchar_t* path, const BYTE* digest16) {
    if (path == nullptr || digest16 == nullptr) return;
    ContentStamp unused;
    g_awaiting.Take(path, digest16, &unused);
}

DWORD HoldDigestedContent(const wchar_t* path, const BYTE* digest16, UniqueFile* hold, ContentStamp* kept) {
    hold->reset();
    kept->taken = false;
    if (path == nullptr || digest16 == nullptr || !g_awaiting.Take(path, digest16, kept)) {
        return ERROR_FILE_INVALID;
    }
    const ContentStamp& digested = *kept;
    // Backup semantics open a directory too, which then shows as changed
    // rather than as a refused open. Sharing reading only: no writer, no
    // delete, no rename until the hold is closed.
    hold->reset(CreateExactFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!hold->valid()) return GetLastError();
    ContentStamp now;
    if (!TakeContentStamp(hold->get(), &now) || !SameStamp(now, digested)) {
        hold->reset();
        return ERROR_FILE_INVALID;
    }
    return ERROR_SUCCESS;
}

bool SameFileAndSize(const wchar_t* path, const ContentStamp& digested) {
    UniqueFile file(CreateExactFile(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    ContentStamp now;
    return file && TakeContentStamp(file.get(), &now) && SameFileObjectAndSize(now, digested);
}
