/*
 * Answers Media Foundation's two IMFAsyncCallback calls from the settings fixed at construction:
 * which work queue to use, and which function gets the result.
 */
#include "host/callback.h"

namespace zrhost {

STDMETHODIMP CFunctionCallback::GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) {
    if (!m_hasParameters) {
        return E_NOTIMPL;
    }
    if (pdwFlags == nullptr || pdwQueue == nullptr) {
        return E_POINTER;
    }
    *pdwFlags = 0;
    *pdwQueue = m_queue;
    return S_OK;
}

STDMETHODIMP CFunctionCallback::Invoke(IMFAsyncResult* pAsyncResult) {
    if (m_invoke) {
        m_invoke(pAsyncResult);
    }
    return S_OK;
}

} // namespace zrhost
