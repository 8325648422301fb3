#pragma once
// How a host steers the hostile checker double (staged as MOXRep.DLL) and
// reads what it did. The host owns one HostileControl and puts its address,
// in hex, into SPEEDUP_HOSTILE_CONTROL; the double reads it when its list is
// created. Every verdict the double gives is drawn from a seeded generator:
// one stream per source (each worker thread, Flush, Commit, CheckFile), so a
// seed gives the same verdicts per source, whatever the interleaving.
#include <windows.h>

#include "control_address.h"

// One path a verdict may name, as the host built it: null, empty, a buffer
// that ends at a guard page, a name of the tree or outside it.
struct HostileForm {
    const wchar_t* path;
    BYTE digest[16];  // the content's digest when `known`
    LONG known;       // 1: `digest` is the content of the file the path names
};

struct HostileControl {
    unsigned seed;
    const HostileForm* forms;
    LONG formCount;
    const BYTE* guardDigest;  // 16 bytes that end at a guard page

    LONG workers;          // threads of the list that deliver at random until its last Release
    LONG flushBurst;       // at most this many verdicts per ordinary Flush or Commit
    LONG bigBurst;         // verdicts of a list's one big burst; 0: none
    LONG bigBurstInCommit; // the big burst comes in a Commit rather than a Flush
    LONG plentyAt;         // the big burst comes at the first Flush (or Commit) once this many verdicts were given
    HANDLE plenty;         // set when the plentyAt-th verdict has been given
    HANDLE burstBegun;     // set when the big burst starts (the host waits on it to Stop)
    HANDLE checked;        // set at every CheckFile (the walk is under way)

    volatile LONG delivered;     // verdicts given
    volatile LONG checks;        // CheckFile calls
    volatile LONG flushes;       // Flush calls
    volatile LONG commits;       // Commit calls
    volatile LONG listsMade;     // checker lists created
    volatile LONG listsFreed;    // checker lists whose last Release ran
    volatile LONG joinTimeouts;  // workers that did not end within the bound at the last Release
    volatile LONG bigBursts;     // big bursts given
};

inline HostileControl* FindHostileControl() { return static_cast<HostileControl*>(PublishedControlAddress("SPEEDUP_HOSTILE_CONTROL")); }
