/*
 * Supplies what a link inherits when it has no read timeouts, driver calls or status of its own,
 * and the shared step that turns a platform error into a thrown CzqErr.
 */
#include "comm_dev.h"

#include "qor/io/error.h"

HRESULT CCommDev::SetReadTimeouts(LinkCount, LinkCount) {
    return S_OK;
}

HRESULT CCommDev::SetTerminator(char c) {
    m_terminator = c;
    return S_OK;
}

HRESULT CCommDev::GetTerminator(char* out) {
    if (!out) return E_POINTER;
    *out = m_terminator;
    return S_OK;
}

HRESULT CCommDev::ReadDevice(LinkCount, void*, LinkCount, void*, LinkCount) {
    return E_NOTIMPL;
}
HRESULT CCommDev::WriteDevice(LinkCount, void*, LinkCount, void*, LinkCount) {
    return E_NOTIMPL;
}

HRESULT CCommDev::GetStatus(VARIANT* out) {
    if (!out) return E_POINTER;
    // The caller has to pass an initialised VARIANT, since its old content is freed.
    VariantClear(out);
    out->vt = VT_I4;
    out->lVal = 0;
    return S_OK;
}

void CCommDev::Raise(CzqErr& err, const qor::io::IoError& e) {
    err.Set(e.what(), e.hresult());
    throw CzqErr(err);
}
