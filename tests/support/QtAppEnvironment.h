#pragma once
// The Qt application object of a test binary: made before the first test and deleted after the
// last. QtTestApplication.h and QtCoreTestApplication.h register one each; include one of them.

#include <gtest/gtest.h>

#include <memory>

namespace hmc::test {

template <typename App>
class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<App>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<App> app_;
};

}  // namespace hmc::test
