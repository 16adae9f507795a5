#pragma once
// The firmware upgrade page: identification, firmware file, block transfer, restart.

#include "pages/CPageDlg.h"

namespace hmc {

class CFWDlg : public CPageDlg {
public:
    explicit CFWDlg(kit::Kit& kit) : CPageDlg(kit, 144) {}
};

}  // namespace hmc
