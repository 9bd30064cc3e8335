/*
 * Holds a log region in named shared memory and guards it with a named mutex. Construction maps
 * the region and hands it to the buffer; Write and FlushToFile then take the mutex, let the buffer
 * do the work and release it. If the mapping or mutex could not be had, the object still exists,
 * but both calls return FALSE.
 */
#include "launcher/file_mapping_log.h"

#include "platform/kelmtrace/shared_log.h"

CFileMappingLog::CFileMappingLog(BOOL bCreate)
    : m_hMapping(nullptr), m_pView(nullptr), m_hMutex(nullptr), m_bCreate(bCreate) {
  m_buffer.Clear();
  OpenMapping(bCreate);
  m_hMutex = CreateMutexA(nullptr, FALSE, LMX_SHARED_LOG_MUTEX);
}

CFileMappingLog::~CFileMappingLog() {
  if (m_pView) UnmapViewOfFile(m_pView);
  if (m_hMapping) CloseHandle(m_hMapping);
  if (m_hMutex) CloseHandle(m_hMutex);
}

void CFileMappingLog::OpenMapping(BOOL bCreate) {
  if (bCreate)
    m_hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSharedLogSize,
                                    LMX_SHARED_LOG_NAME);
  else
    m_hMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, LMX_SHARED_LOG_NAME);
  if (!m_hMapping) {
    OutputDebugStringA("Failed to create map file!\n");
    return;
  }
  m_pView = static_cast<DWORD*>(MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, kSharedLogSize));
  if (!m_pView) {
    // Cleared after closing so that the destructor does not close the handle a second time.
    CloseHandle(m_hMapping);
    m_hMapping = nullptr;
    OutputDebugStringA("Failed to map the map file!\n");
    return;
  }
  m_buffer.Attach(m_pView, kSharedLogSize);
}

BOOL CFileMappingLog::Prepare(DWORD) { return TRUE; }

bool CFileMappingLog::LockRegion() {
  if (!m_pView || !m_hMutex) return false;
  // The wait is bounded, so a holder that hangs costs the caller this one write or flush, not its
  // progress.
  DWORD w = WaitForSingleObject(m_hMutex, kSharedLogMutexWaitMs);
  if (w == WAIT_OBJECT_0) return true;
  // An abandoned wait still grants ownership; without the release, other waiters would stay locked
  // out.
  if (w == WAIT_ABANDONED) ReleaseMutex(m_hMutex);
  return false;
}

BOOL CFileMappingLog::Write(const char* data, unsigned length) {
  if (!LockRegion()) {
    OutputDebugStringA("Failed to request the permission to write to buffer!\n");
    return FALSE;
  }
  BOOL ok = m_buffer.Append(data, length);
  ReleaseMutex(m_hMutex);
  return ok;
}

BOOL CFileMappingLog::FlushToFile(HANDLE file) {
  // Checked before locking, so text stays in the region when there is no log file.
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return FALSE;
  if (!LockRegion()) {
    OutputDebugStringA("Failed to request the permission to write to log file!\n");
    return FALSE;
  }
  BOOL ok = FlushLogBuffer(m_buffer, file);
  ReleaseMutex(m_hMutex);
  return ok;
}
