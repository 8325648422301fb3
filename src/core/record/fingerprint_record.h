#pragma once
// The 32-byte fingerprint record kept in a file's "QOR" stream, and every
// operation on that stream. Nothing here logs; results are 1/nonzero or 0 and
// the Win32 last error of a failed call stays for the caller.
#include <windows.h>

#include "core/record/fingerprint_format.h"  // the record's check, VerifyFingerprint

struct FingerprintRecord {
    char magic[4];      // "QOR."
    char tag[4];        // "ZAL."
    DWORD version;      // 1
    BYTE digest[16];    // MD5 of the file's content
    DWORD checksum;     // qorCRCFromBuffer(0, digest + seal, 20)
};
static_assert(sizeof(FingerprintRecord) == 32, "the stream holds exactly 32 bytes");

// "path:QOR" in a MAX_PATH buffer. 0 with ERROR_FILENAME_EXCED_RANGE when it
// does not fit: a path of more than 255 characters carries no record.
constexpr size_t kStreamNameCapacity = MAX_PATH;
int BuildStreamName(const wchar_t* path, wchar_t (&name)[kStreamNameCapacity]);

namespace speedup {

// Owns one open stream handle for one operation; closes it exactly once.
class CStreamHelper {
public:
    CStreamHelper();
    CStreamHelper(const wchar_t* path, int create);  // create: CREATE_ALWAYS, else OPEN_EXISTING
    virtual ~CStreamHelper();
    CStreamHelper(const CStreamHelper&) = delete;
    CStreamHelper& operator=(const CStreamHelper&) = delete;

    int Open(const wchar_t* path);  // existing stream only
    int ReadRecord(void* record32);
    void Close();                   // closes now; the destructor then has nothing left
    HANDLE Handle() const { return m_hStream; }
    int IsOpened() const { return m_bOpened; }

private:
    int OpenStream(const wchar_t* path, DWORD disposition);

    HANDLE m_hStream;
    int m_bOpened;
};

}  // namespace speedup

int ReadFingerprint(const wchar_t* path, BYTE* digest16);
// Onto a file that is there only: for a file that is gone it fails with the
// last error of the file's open (ERROR_FILE_NOT_FOUND) and creates nothing.
int WriteFingerprint(const wchar_t* path, const BYTE* digest16);
int DeleteFingerprint(const wchar_t* path);
// Deletes the stream of the file at path when it holds no byte (an empty
// stream is no record, and stops no later one); 1 when it did, else 0 with
// the last error of the look or the delete (32: a holder of the file or the
// stream shares no deletion).
int DeleteEmptyStream(const wchar_t* path);

// A record's stream held while the record goes in and the caller looks at
// the file once more. Opened only on a file that is there; created when
// missing, an existing stream keeping its bytes until Write; sharing reading
// only, so that no other writer gets into the stream (nor, on a volume that
// keeps share access per file, into the file) while it is held.
class RecordSlot {
public:
    RecordSlot() : m_hStream(nullptr), m_bCreated(false), m_szPath{} {}
    ~RecordSlot() { Close(); }
    RecordSlot(const RecordSlot&) = delete;
    RecordSlot& operator=(const RecordSlot&) = delete;

    int Open(const wchar_t* path);       // 0 with the open's last error
    int Write(const BYTE* digest16);     // exactly the 32 bytes of a record
    // Lets the stream go: one this open created is deleted, through the
    // slot's handle and then by name while it is empty; one that was there
    // keeps its bytes.
    void Abandon();
    void Close();

private:
    HANDLE m_hStream;
    bool m_bCreated;
    wchar_t m_szPath[kStreamNameCapacity];
};
