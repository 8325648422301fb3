#include <doctest/doctest.h>

#include "components/ipc_channel.h"
#include "components/mox_ipc.h"
#include "double_fixture.h"
#include "shell/speedup_service.h"
#include "test_support.h"

using namespace testing_support;

namespace {
typedef std::vector<std::wstring> Calls;

// A service object whose host module sits in a folder with the IPC double
// (or another dorazi2.dll). What LoadIpcModule leaves loaded is freed at the
// end, as the end of the process would.
struct IpcFixture {
    // First member, so the control block is published before the constructor loads a module and is
    // still there when the destructor unloads the last one.
    DoubleFixture doubles;
    CSpeedupService service;
    std::wstring folder;

    explicit IpcFixture(const wchar_t* dir = L"ipc_double") : folder(BinPath(dir)) {
        service.m_hModule = LoadLibraryW((folder + L"\\host_marker.dll").c_str());
        REQUIRE(service.m_hModule != nullptr);
    }
    // The interface goes before its module because its code lies in that DLL. After a failed load
    // both members are null and only the host module is freed.
    ~IpcFixture() {
        if (service.m_pIpc != nullptr) ReleaseIpcModule(&service.m_pIpc);
        if (service.m_hIpcModule != nullptr) FreeLibrary(service.m_hIpcModule);
        FreeLibrary(service.m_hModule);
    }
    bool IpcLoaded() const { return GetModuleHandleW((folder + L"\\dorazi2.dll").c_str()) != nullptr; }
    DoubleControl& control() { return doubles.control(); }
    Calls& calls() { return doubles.calls(); }
};
}  // namespace

TEST_CASE("LoadIpcModule fails on each faulty IPC module and releases what it got") {
    struct Case {
        const char* name;
        HRESULT exportResult;
        int gives;
        LONG init;
        Calls calls;
    } cases[] = {
        {"export fails", E_FAIL, 0, 1, {L"DllGetClassObject IID_IMoxIpc", L"~module"}},
        {"export answers S_FALSE", S_FALSE, 1, 1, {L"DllGetClassObject IID_IMoxIpc", L"~ipc", L"~module"}},
        {"export answers 0 without an object", S_OK, 0, 1, {L"DllGetClassObject IID_IMoxIpc", L"~module"}},
        {"Init answers 0", S_OK, 1, 0, {L"DllGetClassObject IID_IMoxIpc", L"Init 7 0", L"~ipc", L"~module"}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        IpcFixture fx;
        fx.control().exportResult = c.exportResult;
        fx.control().exportGivesObject = c.gives;
        fx.control().initResult = c.init;
        CHECK(LoadIpcModule(fx.service.m_hModule, &fx.service.m_hIpcModule, &fx.service.m_pIpc) == 0);
        CHECK_MESSAGE(fx.calls() == c.calls, fx.doubles.Dump());
        CHECK(fx.service.m_pIpc == nullptr);
        CHECK(fx.service.m_hIpcModule == nullptr);
        CHECK_FALSE(fx.IpcLoaded());
    }
}

TEST_CASE("LoadIpcModule without a usable dorazi2.dll holds nothing") {
    SUBCASE("no export") {
        IpcFixture fx(L"ipc_noexport");
        CHECK(LoadIpcModule(fx.service.m_hModule, &fx.service.m_hIpcModule, &fx.service.m_pIpc) == 0);
        CHECK(fx.service.m_hIpcModule == nullptr);
        CHECK_FALSE(fx.IpcLoaded());
    }
    SUBCASE("no file") {
        // Holds a host DLL and no dorazi2.dll. The host is freed at the end of the subcase, before
        // the folder is removed, since a mapped DLL cannot be deleted.
        TempDir dir(L"ipc");
        CopyFileW(BinPath(L"no_export_double.dll").c_str(), dir.file(L"lonely_host.dll").c_str(), FALSE);
        CSpeedupService service;
        service.m_hModule = LoadLibraryW(dir.file(L"lonely_host.dll").c_str());
        REQUIRE(service.m_hModule != nullptr);
        CHECK(LoadIpcModule(service.m_hModule, &service.m_hIpcModule, &service.m_pIpc) == 0);
        CHECK(service.m_hIpcModule == nullptr);
        CHECK(service.m_pIpc == nullptr);
        FreeLibrary(service.m_hModule);
    }
}

TEST_CASE("a negative Init is success; release calls Uninit and keeps the module") {
    IpcFixture fx;
    // Only 0 from Init means failure, unlike an HRESULT, where a negative value would.
    fx.control().initResult = -1;
    REQUIRE(LoadIpcModule(fx.service.m_hModule, &fx.service.m_hIpcModule, &fx.service.m_pIpc) == 1);
    CHECK(fx.service.m_pIpc != nullptr);
    CHECK(fx.service.m_hIpcModule != nullptr);
    CHECK(fx.calls() == Calls{L"DllGetClassObject IID_IMoxIpc", L"Init 7 0"});

    fx.doubles.Clear();
    // Release takes the interface pointer alone: it calls Uninit, releases the object and nulls
    // the pointer. The module handle stays with the caller, who has to free it.
    ReleaseIpcModule(&fx.service.m_pIpc);
    CHECK(fx.calls() == Calls{L"Uninit", L"~ipc"});
    CHECK(fx.service.m_pIpc == nullptr);
    CHECK(fx.IpcLoaded());
    ReleaseIpcModule(&fx.service.m_pIpc);  // nothing more to do
    CHECK(fx.calls().size() == 2);
}

TEST_CASE("MOXIpcSendStringToProc tries every monitor process and always closes") {
    const wchar_t* text = L"add_proc_id 77";
    struct Case {
        const char* name;
        LONG open;
        LONG find;
        ULONG count;
        // Answers of the processes 11, 12 and 13. The sign decides: 0 and 5 are acceptances,
        // negative values refusals. One acceptance makes the whole send return 1, so {0, -1, 5}
        // gives 1. Entries beyond count are not used.
        LONG results[3];
        // Which send raises an access violation, counted from 1; 0 means none. With 2, the first
        // process has accepted already, yet the result is 0, the third is not asked, and Close
        // still runs.
        LONG violationAt;
        int expected;
        Calls calls;
    } cases[] = {
        {"the second of three refuses", 1, 1, 3, {0, -1, 5}, 0, 1,
         {L"Open", L"FindProcesses PelionSvc 256", L"SendString 11 add_proc_id 77",
          L"SendString 12 add_proc_id 77", L"SendString 13 add_proc_id 77", L"Close"}},
        {"all refuse", 1, 1, 2, {-1, static_cast<LONG>(0x80004005L), 0}, 0, 0,
         {L"Open", L"FindProcesses PelionSvc 256", L"SendString 11 add_proc_id 77",
          L"SendString 12 add_proc_id 77", L"Close"}},
        {"no process", 1, 1, 0, {0, 0, 0}, 0, 0, {L"Open", L"FindProcesses PelionSvc 256", L"Close"}},
        {"FindProcesses fails", 1, 0, 3, {0, 0, 0}, 0, 0, {L"Open", L"FindProcesses PelionSvc 256", L"Close"}},
        {"Open fails", 0, 1, 3, {0, 0, 0}, 0, 0, {L"Open"}},
        {"access violation after a success", 1, 1, 3, {0, 0, 0}, 2, 0,
         {L"Open", L"FindProcesses PelionSvc 256", L"SendString 11 add_proc_id 77",
          L"SendString 12 add_proc_id 77", L"Close"}},
    };
    IpcFixture fx;
    REQUIRE(LoadIpcModule(fx.service.m_hModule, &fx.service.m_hIpcModule, &fx.service.m_pIpc) == 1);
    for (const Case& c : cases) {
        CAPTURE(c.name);
        fx.doubles.Clear();
        DoubleControl& control = fx.control();
        control.openResult = c.open;
        control.findResult = c.find;
        control.pidCount = c.count;
        for (ULONG i = 0; i < 3; ++i) {
            // Distinct identifiers 11 to 13, so that the recorded lines show which processes were
            // asked and in what order.
            control.pids[i] = 11 + i;
            control.sendResults[i] = c.results[i];
        }
        control.violationAtSend = c.violationAt;
        CHECK(MOXIpcSendStringToProc(fx.service.m_pIpc, text) == c.expected);
        CHECK_MESSAGE(fx.calls() == c.calls, fx.doubles.Dump());
    }
    // The guard leaves the thread's exception chain as it found it: the
    // next send works, and a second violation is caught as well.
    fx.doubles.Clear();
    fx.control().violationAtSend = 0;
    // The last case left three accepting processes in the control block, so with the violation
    // switched off this send returns 1.
    CHECK(MOXIpcSendStringToProc(fx.service.m_pIpc, text) == 1);
    fx.control().violationAtSend = 1;
    CHECK(MOXIpcSendStringToProc(fx.service.m_pIpc, text) == 0);
}

TEST_CASE("MOXIpcSendStringToProc guards its arguments and the table's bounds") {
    IpcFixture fx;
    REQUIRE(LoadIpcModule(fx.service.m_hModule, &fx.service.m_hIpcModule, &fx.service.m_pIpc) == 1);
    fx.doubles.Clear();
    CHECK(MOXIpcSendStringToProc(nullptr, L"add_proc_id 1") == 0);
    CHECK(MOXIpcSendStringToProc(fx.service.m_pIpc, nullptr) == 0);
    // Both null arguments are turned away before Open.
    CHECK(fx.calls().empty());

    // A count beyond the table's 256 entries is cut to them.
    fx.control().pidCount = 1000;
    fx.control().pids[0] = 11;
    fx.control().sendResults[0] = 0;
    CHECK(MOXIpcSendStringToProc(fx.service.m_pIpc, L"x") == 1);
    size_t sends = 0;
    // Each line that starts with the ten characters "SendString" adds 1.
    for (const std::wstring& line : fx.calls()) sends += line.compare(0, 10, L"SendString") == 0;
    CHECK(sends == 256);
    CHECK(fx.calls().back() == L"Close");
}
