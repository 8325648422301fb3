#include "core/digest/awaiting_digests.h"

#include <string.h>

namespace {

constexpr int kBuckets = 2 * kDigestsAwaitingVerdict;  // a power of two
constexpr int kNone = -1;
static_assert((kBuckets & (kBuckets - 1)) == 0, "the bucket of a hash is its low bits");

unsigned BucketOf(const FileIdentity& file) {
    unsigned h = file.indexLow * 0x9E3779B1u ^ file.indexHigh * 0x85EBCA77u ^ file.volumeSerial * 0xC2B2AE3Du;
    h ^= h >> 15;
    return h & (kBuckets - 1);
}

// A fixed table of places, each in a bucket chain of its file's hash (or in
// the free chain) and in the order of keeping. Submission runs on the work
// thread, verdicts on the checker's threads: every access is under the lock,
// which is held for the table alone, never across a system call, and costs
// the same at any fill.
class AwaitingDigests {
public:
    AwaitingDigests() : places_{}, buckets_{}, free_(0), oldest_(kNone), newest_(kNone) {
        InitializeCriticalSection(&lock_);
        for (int& bucket : buckets_) bucket = kNone;
        for (int i = 0; i < kDigestsAwaitingVerdict; ++i) {
            places_[i].next = i + 1 < kDigestsAwaitingVerdict ? i + 1 : kNone;
        }
    }
    ~AwaitingDigests() { DeleteCriticalSection(&lock_); }
    AwaitingDigests(const AwaitingDigests&) = delete;
    AwaitingDigests& operator=(const AwaitingDigests&) = delete;

    void Keep(const ContentStamp& stamp, const BYTE* digest16) {
        EnterCriticalSection(&lock_);
        int i = Find(stamp.file);
        if (i != kNone) {
            Unqueue(i);
        } else {
            if (free_ == kNone) Remove(oldest_);
            i = free_;
            free_ = places_[i].next;
            const unsigned bucket = BucketOf(stamp.file);
            places_[i].next = buckets_[bucket];
            buckets_[bucket] = i;
        }
        places_[i].stamp = stamp;
        memcpy(places_[i].digest, digest16, 16);
        Enqueue(i);
        LeaveCriticalSection(&lock_);
    }

    bool Claim(const FileIdentity& file, const BYTE* digest16, ContentStamp* kept) {
        EnterCriticalSection(&lock_);
        const int i = Find(file);
        const bool found = i != kNone && memcmp(places_[i].digest, digest16, 16) == 0;
        if (found) {
            *kept = places_[i].stamp;
            Remove(i);
        }
        LeaveCriticalSection(&lock_);
        return found;
    }

private:
    struct Place {
        ContentStamp stamp;
        BYTE digest[16];
        int next;    // the next place in its bucket, or in the free chain
        int older;   // order of keeping
        int newer;
    };

    int Find(const FileIdentity& file) const {
        for (int i = buckets_[BucketOf(file)]; i != kNone; i = places_[i].next) {
            if (SameFile(places_[i].stamp.file, file)) return i;
        }
        return kNone;
    }

    void Enqueue(int i) {
        places_[i].older = newest_;
        places_[i].newer = kNone;
        if (newest_ != kNone) places_[newest_].newer = i;
        newest_ = i;
        if (oldest_ == kNone) oldest_ = i;
    }

    void Unqueue(int i) {
        Place& place = places_[i];
        int& fromOlder = place.older != kNone ? places_[place.older].newer : oldest_;
        int& fromNewer = place.newer != kNone ? places_[place.newer].older : newest_;
        fromOlder = place.newer;
        fromNewer = place.older;
    }

    // Out of its bucket and of the order, into the free chain.
    void Remove(int i) {
        Unqueue(i);
        int* link = &buckets_[BucketOf(places_[i].stamp.file)];
        while (*link != i) link = &places_[*link].next;
        *link = places_[i].next;
        places_[i].next = free_;
        free_ = i;
    }

    CRITICAL_SECTION lock_;
    Place places_[kDigestsAwaitingVerdict];
    int buckets_[kBuckets];
    int free_;
    int oldest_;
    int newest_;
};

// Built with the module's static objects, before any submission or verdict.
AwaitingDigests g_awaiting;

}  // namespace

void KeepAwaitingDigest(const ContentStamp& stamp, const BYTE* digest16) {
    if (digest16 == nullptr || !stamp.taken) return;
    g_awaiting.Keep(stamp, digest16);
}

bool ClaimAwaitingDigest(const FileIdentity& file, const BYTE* digest16, ContentStamp* kept) {
    if (digest16 == nullptr) return false;
    return g_awaiting.Claim(file, digest16, kept);
}

void ForgetAwaitingDigest(const FileIdentity& file, const BYTE* digest16) {
    ContentStamp unused;
    ClaimAwaitingDigest(file, digest16, &unused);
}

void ForgetAwaitingDigestOf(const wchar_t* path, const BYTE* digest16) {
    ContentStamp now;
    if (path != nullptr && ReadContentStampOf(path, &now)) ForgetAwaitingDigest(now.file, digest16);
}
