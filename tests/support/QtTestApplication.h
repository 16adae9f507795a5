#pragma once
// The QApplication of a GUI test binary: on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.

#include <QApplication>

#include "tests/support/QtAppEnvironment.h"

namespace hmc::test {

class QtApplicationEnvironment : public QtAppEnvironment<QApplication> {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QtAppEnvironment::SetUp();
    }
};

inline ::testing::Environment* const qtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace hmc::test
