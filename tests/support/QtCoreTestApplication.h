#pragma once
// The QCoreApplication of a test binary without windows (the gateway's HTTP and MQTT tests):
// made before the first test and deleted after the last.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

namespace hmc::test {

class QtCoreApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

inline ::testing::Environment* const qtCoreApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtCoreApplicationEnvironment);

}  // namespace hmc::test
