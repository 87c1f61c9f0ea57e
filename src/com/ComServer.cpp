#include "com/ComServer.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "com/oleMain.h"
#include "comm/CUCommDevTCPClient.h"
#include "platform/CodePage.h"
#include "support/KdrLog.h"
#include "support/cuErrors.h"

namespace vnkm::com {
namespace {

// Stopped: nothing started, or all ended at unload. Running: the log open. Told: DllCanUnloadNow
// answered S_OK and the module did its last work; the log object lives on with its file closed.
enum class State { Stopped, Running, Told };

std::mutex g_startMutex;
State g_state = State::Stopped;
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// One factory for the module's life; its references do not keep the module loaded, the host's
// locks do (LockServer).
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ServerStart();
    TVN80* created = nullptr;
    try {
      created = new TVN80();
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    ServerLock(lock != FALSE);
    return S_OK;
  }
};

ClassFactory g_factory;

}  // namespace

void ServerStart() {
  std::lock_guard<std::mutex> lock(g_startMutex);
  if (g_state == State::Running) return;
  if (g_state == State::Told) {
    // Not unloaded after all: the same log goes on.
    if (TKdrThreadLog* log = ProcessLog()) log->Resume();
  } else {
    InitLog();
  }
  g_state = State::Running;
}

HRESULT CanUnloadNow() {
  if (!ServerIdle()) return S_FALSE;
  std::lock_guard<std::mutex> lock(g_startMutex);
  if (g_state == State::Running) {
    g_state = State::Told;
    WinsockCleanup();
    // The line DoneLog writes; the log itself stays for a call that may yet come.
    LogWrite(true, false, platform::Utf8ToCp1251("Завершаем запись в лог..."));
    if (TKdrThreadLog* log = ProcessLog()) log->Pause();
  }
  return S_OK;
}

void ServerUnload() {
  std::lock_guard<std::mutex> lock(g_startMutex);
  if (g_state == State::Running) WinsockCleanup();
  // A module that was told has its log file closed already: no second closing line.
  if (g_state != State::Stopped) DoneLog();
  g_state = State::Stopped;
}

void ServerExit() {
  // A thread that held this when it was ended never gives it back.
  std::unique_lock<std::mutex> lock(g_startMutex, std::try_to_lock);
  if (!lock.owns_lock() || g_state != State::Running) return;
  if (TKdrThreadLog* log = ProcessLog()) log->ProcessEnding();
  DoneLog();
  g_state = State::Stopped;
}

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
void ServerLock(bool lock) {
  if (lock) {
    ++g_locks;
  } else if (g_locks > 0) {
    --g_locks;
  }
}
bool ServerIdle() { return g_objects == 0 && g_locks == 0; }

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ServerStart();
  if (!(clsid == CLSID_VNKM80)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, object);
}

}  // namespace vnkm::com
