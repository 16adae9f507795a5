#pragma once
// The matrix page: routing of the four inputs to outputs A and B, ARC and output enable.

#include "pages/CPageDlg.h"

namespace hmc {

class CMatrixDlg : public CPageDlg {
public:
    explicit CMatrixDlg(kit::Kit& kit) : CPageDlg(kit, 134) {}
};

}  // namespace hmc
