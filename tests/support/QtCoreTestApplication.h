#pragma once
// The QCoreApplication of a test binary without windows (the gateway's HTTP and MQTT tests).

#include <QCoreApplication>

#include "tests/support/QtAppEnvironment.h"

namespace hmc::test {

inline ::testing::Environment* const qtCoreApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>);

}  // namespace hmc::test
