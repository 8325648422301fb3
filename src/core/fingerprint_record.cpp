#include "core/fingerprint_record.h"

#include <string.h>

#include "common/bounded_string.h"
#include "common/exact_path.h"
#include "common/close_and_clear.h"
#include "common/unique_handles.h"
#include "core/qor_checksum.h"

namespace {

DWORD SealedChecksum(const BYTE* digest16) {
    BYTE sealed[20];
    memcpy(sealed, digest16, 16);
    memcpy(sealed + 16, kFingerprintSeal, 4);
    return qorCRCFromBuffer(0, sealed, sizeof sealed);
}

}  // namespace

int BuildStreamName(const wchar_t* path, wchar_t (&name)[kStreamNameCapacity]) {
    if (FAILED(CopyBounded(name, kStreamNameCapacity, path)) ||
        FAILED(AppendBounded(name, kStreamNameCapacity, L":QOR"))) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    return 1;
}

namespace speedup {

CStreamHelper::CStreamHelper() : m_hStream(nullptr), m_bOpened(0) {}

CStreamHelper::CStreamHelper(const wchar_t* path, int create) : m_hStream(nullptr), m_bOpened(0) {
    OpenStream(path, create ? CREATE_ALWAYS : OPEN_EXISTING);
}

CStreamHelper::~CStreamHelper() { Close(); }

int CStreamHelper::Open(const wchar_t* path) { return OpenStream(path, OPEN_EXISTING); }

// Full access and no sharing even for reading: a stream that another
// operation holds cannot be opened at the same time.
int CStreamHelper::OpenStream(const wchar_t* path, DWORD disposition) {
    Close();
    wchar_t name[kStreamNameCapacity];
    if (path == nullptr || !BuildStreamName(path, name)) return 0;
    HANDLE h = CreateExactFile(name, FILE_ALL_ACCESS, 0, disposition, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return 0;
    m_hStream = h;
    m_bOpened = 1;
    return 1;
}

int CStreamHelper::ReadRecord(void* record32) {
    if (m_hStream == nullptr) return 0;
    if (SetFilePointer(m_hStream, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
    if (record32 == nullptr) return 0;
    DWORD read = 0;
    if (!ReadFile(m_hStream, record32, sizeof(FingerprintRecord), &read, nullptr)) return 0;
    return read == sizeof(FingerprintRecord) ? 1 : 0;
}

void CStreamHelper::Close() {
    CloseAndClear(&m_hStream);
    m_bOpened = 0;
}

}  // namespace speedup

int ReadFingerprint(const wchar_t* path, BYTE* digest16) {
    speedup::CStreamHelper stream;
    if (!stream.Open(path)) return 0;
    FingerprintRecord record;
    if (!stream.ReadRecord(&record) || !VerifyFingerprint(&record)) return 0;
    if (digest16 == nullptr) return 0;
    memcpy(digest16, record.digest, 16);
    return 1;
}

namespace {

// CREATE_ALWAYS empties a longer stream, so exactly the 32 bytes remain.
int WriteRecord(const wchar_t* path, const FingerprintRecord& record, FingerprintCondition stillWanted,
                void* context) {
    speedup::CStreamHelper stream(path, 1);
    if (!stream.IsOpened()) return 0;
    if (stillWanted != nullptr && !stillWanted(context)) {
        stream.Close();
        DeleteFingerprint(path);  // the open emptied it
        SetLastError(ERROR_FILE_INVALID);
        return 0;
    }
    SetFilePointer(stream.Handle(), 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    const BOOL ok = WriteFile(stream.Handle(), &record, sizeof record, &written, nullptr);
    stream.Close();
    return ok;
}

}  // namespace

int WriteFingerprint(const wchar_t* path, const BYTE* digest16) {
    return WriteFingerprintIf(path, digest16, nullptr, nullptr);
}

int WriteFingerprintIf(const wchar_t* path, const BYTE* digest16, FingerprintCondition stillWanted, void* context) {
    if (path == nullptr || digest16 == nullptr) return 0;
    // A path too long for the stream name fails first, with the error it always had.
    wchar_t name[kStreamNameCapacity];
    if (!BuildStreamName(path, name)) return 0;
    FingerprintRecord record;
    memcpy(record.magic, kFingerprintMagic, 4);
    memcpy(record.tag, kFingerprintTag, 4);
    record.version = kFingerprintVersion;
    memcpy(record.digest, digest16, 16);
    record.checksum = SealedChecksum(digest16);

    // Creating a stream would create a file that is gone (as an empty file on
    // NTFS): the stream is written only onto a file that is there, and held
    // meanwhile. No access asked, so the hold stops no other open.
    UniqueFile file(CreateExactFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0));
    if (!file) return 0;
    const int written = WriteRecord(path, record, stillWanted, context);
    file.reset();
    return written;
}

int DeleteFingerprint(const wchar_t* path) {
    if (path == nullptr) return 0;
    wchar_t name[kStreamNameCapacity];
    if (!BuildStreamName(path, name)) return 0;
    const ExactPath exact(name);
    return DeleteFileW(exact.get()) ? 1 : 0;
}

bool StreamRefusedByFileHold(const wchar_t* path) {
    wchar_t name[kStreamNameCapacity];
    if (path == nullptr || !BuildStreamName(path, name)) return false;
    const DWORD everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile reader(CreateExactFile(name, GENERIC_READ, everything, OPEN_EXISTING, 0));
    if (!reader) return GetLastError() == ERROR_FILE_NOT_FOUND;
    reader.reset();
    UniqueFile writer(CreateExactFile(name, GENERIC_WRITE, everything, OPEN_EXISTING, 0));
    return !writer && GetLastError() == ERROR_SHARING_VIOLATION;
}
