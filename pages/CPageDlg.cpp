/*
 * Creates a page's window only once and turns on its key filter when it opens.
 */
#include "pages/CPageDlg.h"

namespace hmc {

bool CPageDlg::Create(kit::Window* parent) {
    if (!m_wnd) m_wnd = m_kit.CreateDialog(m_templateId, *this, parent, true);
    return m_wnd != nullptr;
}

void CPageDlg::OnInitDialog(kit::Window& w) { w.SetKeyFilter(true); }

}  // namespace hmc
