#include "core/record/fingerprint_record.h"

#include <string.h>
#include <wchar.h>

#include "common/bounded_string.h"
#include "common/close_and_clear.h"
#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/record/qor_checksum.h"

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

FingerprintRecord SealedRecord(const BYTE* digest16) {
    FingerprintRecord record;
    memcpy(record.magic, kFingerprintMagic, 4);
    memcpy(record.tag, kFingerprintTag, 4);
    record.version = kFingerprintVersion;
    memcpy(record.digest, digest16, 16);
    record.checksum = SealedChecksum(digest16);
    return record;
}

// From the start, exactly the 32 bytes: a longer stream is cut after them.
int WriteWhole(HANDLE stream, const FingerprintRecord& record) {
    if (SetFilePointer(stream, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
    DWORD written = 0;
    if (!WriteFile(stream, &record, sizeof record, &written, nullptr) || written != sizeof record) return 0;
    return SetEndOfFile(stream) ? 1 : 0;
}

// Creating a stream would create a file that is gone (as an empty file on
// NTFS): a stream is written only onto a file that is there, held meanwhile.
// No access asked, so the hold stops no other open.
UniqueFile HoldExistingFile(const wchar_t* path) {
    return UniqueFile(CreateExactFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0));
}

// Marks an open stream to go when its last handle closes. XP's kernel32 has
// no call for it on a handle; ntdll, in every process, has.
bool DeleteWithHandle(HANDLE stream) {
    struct IoStatus {
        LONG status;
        ULONG_PTR information;
    };
    typedef LONG(WINAPI * SetInformationFile)(HANDLE, IoStatus*, void*, ULONG, int);
    const int kFileDispositionInformation = 13;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    SetInformationFile set = ntdll != nullptr ? reinterpret_cast<SetInformationFile>(reinterpret_cast<void*>(
                                                    GetProcAddress(ntdll, "NtSetInformationFile")))
                                              : nullptr;
    if (set == nullptr) return false;
    IoStatus status = {};
    BOOLEAN deleteFile = TRUE;
    return set(stream, &status, &deleteFile, sizeof deleteFile, kFileDispositionInformation) >= 0;
}

}  // namespace

int WriteFingerprint(const wchar_t* path, const BYTE* digest16) {
    if (path == nullptr || digest16 == nullptr) return 0;
    // A path too long for the stream name fails first, with the error it always had.
    wchar_t name[kStreamNameCapacity];
    if (!BuildStreamName(path, name)) return 0;
    UniqueFile file = HoldExistingFile(path);
    if (!file) return 0;
    speedup::CStreamHelper stream(path, 1);  // CREATE_ALWAYS: exactly the 32 bytes remain
    if (!stream.IsOpened()) return 0;
    return WriteWhole(stream.Handle(), SealedRecord(digest16));
}

int DeleteFingerprint(const wchar_t* path) {
    if (path == nullptr) return 0;
    wchar_t name[kStreamNameCapacity];
    if (!BuildStreamName(path, name)) return 0;
    const ExactPath exact(name);
    return DeleteFileW(exact.get()) ? 1 : 0;
}

int DeleteEmptyStream(const wchar_t* path) {
    wchar_t name[kStreamNameCapacity];
    if (path == nullptr || !BuildStreamName(path, name)) return 0;
    UniqueFile look(
        CreateExactFile(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0));
    if (!look) return 0;
    DWORD high = 0;
    if (GetFileSize(look.get(), &high) != 0 || high != 0) return 0;
    look.reset();
    // By name, as DeleteFingerprint deletes: ntfs-3g under Wine kept a stream
    // deleted through a handle opened beside another. A record written in
    // the moment between is lost, a digest not cached, never a wrong one.
    return DeleteFingerprint(path);
}

int RecordSlot::Open(const wchar_t* path) {
    Close();
    wchar_t name[kStreamNameCapacity];
    if (path == nullptr || !BuildStreamName(path, name)) return 0;
    UniqueFile file = HoldExistingFile(path);
    if (!file) return 0;
    HANDLE h = CreateExactFile(name, FILE_ALL_ACCESS, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    m_bCreated = h != INVALID_HANDLE_VALUE;
    if (!m_bCreated && GetLastError() == ERROR_FILE_EXISTS) {
        h = CreateExactFile(name, FILE_ALL_ACCESS, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    }
    if (h == INVALID_HANDLE_VALUE) return 0;
    m_hStream = h;
    wmemcpy(m_szPath, path, wcslen(path) + 1);  // shorter than the stream's name, which fit
    return 1;
}

int RecordSlot::Write(const BYTE* digest16) {
    if (m_hStream == nullptr || digest16 == nullptr) return 0;
    return WriteWhole(m_hStream, SealedRecord(digest16));
}

// Deleted through the slot's own handle, so that no writer gets in between;
// and by name after, where a system kept it.
void RecordSlot::Abandon() {
    const bool created = m_hStream != nullptr && m_bCreated;
    if (created) DeleteWithHandle(m_hStream);
    Close();
    if (created) DeleteEmptyStream(m_szPath);
}

void RecordSlot::Close() {
    CloseAndClear(&m_hStream);
    m_bCreated = false;
}
