#pragma once
// The EDID page: fixed EDIDs, copies of a display's EDID, EDID file upload, the input list.

#include "pages/CPageDlg.h"

namespace hmc {

class CEDIDDlg : public CPageDlg {
public:
    explicit CEDIDDlg(kit::Kit& kit) : CPageDlg(kit, 140) {}
};

}  // namespace hmc
